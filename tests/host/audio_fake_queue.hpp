#pragma once
// A playback queue for tests: its depth is whatever the test sets, and every
// put is recorded.

#include <string>
#include <vector>

#include "host/audio/audio_queue.hpp"

namespace vorda::host::test {

struct FakeQueueState {
  bool fail_open = false;
  bool is_open = false;
  int opens = 0;
  int32_t rate = 0;
  uint32_t queued_bytes = 0;
  uint64_t ticks = 0;
  std::vector<std::vector<int16_t>> puts;  // interleaved frames of each put
};

class FakeQueue final : public AudioQueue {
 public:
  explicit FakeQueue(FakeQueueState& state) : s_(state) {}
  bool open(int32_t rate, std::string& error) override {
    ++s_.opens;
    s_.rate = rate;
    if (s_.fail_open) {
      error = "SDL_OpenAudioDevice: no playback device";
      return false;
    }
    s_.is_open = true;
    return true;
  }
  uint32_t queued_bytes() override { return s_.queued_bytes; }
  void put(const int16_t* samples, size_t frames) override { s_.puts.emplace_back(samples, samples + 2 * frames); }
  void close() override { s_.is_open = false; }
  uint64_t ticks_ms() override { return s_.ticks; }

 private:
  FakeQueueState& s_;
};

}  // namespace vorda::host::test
