// The sleepers: the precise sleeper's timer, spin and fallback rules over a
// scripted clock, and the real sleepers never waking early, even when signals
// interrupt them.

#include "host/platform/precise_sleep.hpp"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace vorda::host {
namespace {

// A clock that moves by 10 ns at each read (1 us once the spin phase has
// begun) and by the whole wait when the sleeper waits or sleeps.
struct Script {
  int64_t t = 0;
  // Left at the maximum, no read reaches it and each read costs 10 ns; the spin cases lower it to
  // the moment the spin should begin.
  int64_t spin_from = INT64_MAX;
  bool timer = true;
  bool arm_ok = true;
  int64_t armed_until = 0;
  std::vector<std::string> calls;

  static Script& of(void* self) { return *static_cast<Script*>(self); }
  PreciseSleepOps ops() {
    return {
        [](void* s) {
          Script& x = of(s);
          int64_t now = x.t;
          // The read returns the time before this step, so the first one sees 0, and a loop of
          // reads gets past the deadline in the end.
          x.t += x.t >= x.spin_from ? 1000 : 10;
          return now;
        },
        [](void* s) {
          of(s).calls.push_back("timer");
          return of(s).timer;
        },
        [](void* s, int64_t due) {
          Script& x = of(s);
          x.calls.push_back("arm " + std::to_string(due));
          // The due time is negative, in units of 100 ns from now: -94999 ends the wait 9,499,900
          // ns after the current reading.
          x.armed_until = x.t - due * 100;
          return x.arm_ok;
        },
        [](void* s) {
          Script& x = of(s);
          x.calls.push_back("wait");
          x.t = x.armed_until;
        },
        [](void* s, int64_t deadline) {
          Script& x = of(s);
          // The time left is logged, not the deadline, so the text shows how many reads came
          // first: 1999990 of 2000000 means one read of 10 ns.
          x.calls.push_back("sleep " + std::to_string(deadline - x.t));
          x.t = deadline;
        },
        this,
    };
  }
};

struct SleepCase {
  const char* name;
  int64_t deadline;  // from t = 0, in ns
  int64_t spin_us;
  bool timer, arm_ok;
  std::vector<std::string> calls;
  int64_t spun_ns;  // clock time passed while spinning
};

TEST(PreciseSleep, FollowsTheTimerSpinAndFallbackRules) {
  // The call lists must match exactly. A 150 ns wait arms one 100 ns unit, rounding down, so the
  // timer alone ends too early and the clock has to be read on up to the deadline.
  const SleepCase cases[] = {
      {"past deadline", -5, 0, true, true, {}, 0},
      {"deadline now", 0, 0, true, true, {}, 0},
      {"timer wait", 10'000'000, 0, true, true, {"timer", "arm -100000", "wait"}, 0},
      {"150 ns ahead arms one unit", 150, 0, true, true, {"timer", "arm -1", "wait"}, 0},
      {"spin 0.5 ms of 10 ms", 10'000'000, 500, true, true, {"timer", "arm -94999", "wait"}, 500'000},
      {"spin longer than the wait", 300'000, 500, true, true, {}, 300'000},
      {"spin with a past deadline", -1, 500, true, true, {}, 0},
      {"no timer sleeps", 2'000'000, 0, false, true, {"timer", "sleep 1999990"}, 0},
      {"failed arm sleeps the rest", 2'000'000, 0, true, false, {"timer", "arm -20000", "sleep 1999980"}, 0},
  };
  for (const SleepCase& c : cases) {
    SCOPED_TRACE(c.name);
    Script s;
    s.timer = c.timer;
    s.arm_ok = c.arm_ok;
    // For 10 ms with 500 us of spin this is 9,500,000. A spin longer than the wait makes it
    // negative (300,000 - 500,000), so reads cost 1 us from the start.
    if (c.spin_us > 0) s.spin_from = c.deadline - c.spin_us * 1000;
    precise_sleep(c.deadline, c.spin_us, s.ops());
    EXPECT_EQ(s.calls, c.calls);
    EXPECT_GE(s.t, c.deadline);
    if (c.spun_ns) {
      // The clock starts at 0, so a negative spin start counts from there. The tolerance covers
      // two spin reads of 1 us.
      int64_t spin_start = std::max<int64_t>(0, s.spin_from);
      EXPECT_NEAR(static_cast<double>(s.t - spin_start), static_cast<double>(c.spun_ns), 2000.0);
    }
  }
}

TEST(PreciseSleep, SpinTimeIsReadAsDecimalMilliseconds) {
  // Fractions of a microsecond are cut off, so 1.2345 ms gives 1234, and a negative value comes
  // through as it is.
  const struct {
    const char* text;
    int64_t us;
  } cases[] = {
      {nullptr, 0}, {"", 0}, {"abc", 0}, {"0.5", 500}, {"2", 2000}, {"0.0004", 0}, {"1.2345", 1234}, {"-1", -1000},
  };
  for (const auto& c : cases) EXPECT_EQ(spin_microseconds_from(c.text), c.us) << (c.text ? c.text : "null");
}

TEST(PreciseSleep, APastDeadlineCreatesNoTimerAndAFutureOneArmsItOnce) {
  // Filled in on the thread below and read after the join. The arm count adds up over calls, hence
  // 1 and then 2.
  PreciseTimerState past, future, again;
  std::thread t([&] {
    sleep_until_precise(steady_now_ns() - 1000);
    past = precise_timer_state();
    sleep_until_precise(steady_now_ns() + 200'000);
    future = precise_timer_state();
    sleep_until_precise(steady_now_ns() + 200'000);
    again = precise_timer_state();
  });
  t.join();
  EXPECT_FALSE(past.created);
  EXPECT_EQ(past.arms, 0u);
  EXPECT_TRUE(future.created && future.usable);
  EXPECT_EQ(future.arms, 1u);
  EXPECT_EQ(again.arms, 2u);
}

// At namespace scope because the handler is a plain function pointer, so its lambda cannot
// capture.
std::atomic<int> interruptions{0};

// A thread that interrupts the sleeper with a signal every 200 us.
class Interrupter {
 public:
  explicit Interrupter(pthread_t target) : target_(target) {
    struct sigaction sa {};
    sa.sa_handler = [](int) { ++interruptions; };
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no restart: interrupted waits see EINTR
    // Installed before the thread starts, since the default action of SIGUSR2 ends the process.
    sigaction(SIGUSR2, &sa, &old_);
    thread_ = std::thread([this] {
      while (!done_) {
        pthread_kill(target_, SIGUSR2);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
  }
  ~Interrupter() {
    // The sender must have stopped before the old action is put back, or a late signal would meet
    // that action.
    done_ = true;
    thread_.join();
    sigaction(SIGUSR2, &old_, nullptr);
  }

 private:
  pthread_t target_;
  struct sigaction old_ {};
  std::atomic<bool> done_{false};
  std::thread thread_;
};

TEST(PreciseSleep, NeitherSleeperWakesBeforeTheDeadlineEvenWhenInterrupted) {
  using Sleeper = void (*)(int64_t);
  const struct {
    const char* name;
    Sleeper sleep;
  } sleepers[] = {{"sleep_until", sleep_until}, {"sleep_until_precise", sleep_until_precise}};
  for (const auto& s : sleepers) {
    SCOPED_TRACE(s.name);
    for (int64_t ahead : {0, 1000, 150'000, 2'000'000}) {
      int64_t deadline = steady_now_ns() + ahead;
      s.sleep(deadline);
      EXPECT_GE(steady_now_ns(), deadline) << ahead;
    }
    interruptions = 0;
    {
      Interrupter interrupter(pthread_self());
      for (int i = 0; i < 5; ++i) {
        int64_t deadline = steady_now_ns() + 5'000'000;
        s.sleep(deadline);
        EXPECT_GE(steady_now_ns(), deadline);
      }
    }
    // Without a delivered signal the sleeps above would show nothing about interruption.
    EXPECT_GT(interruptions.load(), 0);
  }
}

}  // namespace
}  // namespace vorda::host
