// Overshoot of the two sleepers: how late each wakes after a 1 ms sleep.
// VORDA_SPIN_MS applies to the precise sleeper as in the shell; compare
// runs side by side, e.g. with and without it.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "host/platform/precise_sleep.hpp"

int main(int argc, char** argv) {
  using namespace vorda::host;
  int rounds = argc > 1 ? std::atoi(argv[1]) : 300;
  const struct {
    const char* name;
    void (*sleep)(int64_t);
  } sleepers[] = {{"sleep_until", sleep_until}, {"sleep_until_precise", sleep_until_precise}};
  const char* spin = std::getenv("VORDA_SPIN_MS");
  std::printf("VORDA_SPIN_MS=%s, %d sleeps of 1 ms each\n", spin ? spin : "(unset)", rounds);
  for (const auto& s : sleepers) {
    std::vector<double> late;
    for (int i = 0; i < rounds; ++i) {
      int64_t deadline = steady_now_ns() + 1'000'000;
      s.sleep(deadline);
      late.push_back((steady_now_ns() - deadline) / 1000.0);
    }
    std::sort(late.begin(), late.end());
    std::printf("%-20s overshoot us: median %7.1f  p90 %7.1f  p99 %7.1f  max %7.1f\n", s.name,
                late[late.size() / 2], late[late.size() * 9 / 10], late[late.size() * 99 / 100], late.back());
  }
  return 0;
}
