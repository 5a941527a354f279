// The DXGI present path's policy driven through a scripted backend and a fake clock.
#include <gtest/gtest.h>

#include <deque>

#include "render/vk/dxgi.hpp"

namespace vorda::render::vk {
namespace {

constexpr std::int64_t s = 1'000'000'000;
constexpr std::int64_t ms = 1'000'000;

// Shared by a test and its backend: the test sets what the calls return and cost, and the backend
// advances the clock and writes back what happened. Time passes only when a test or one of the
// costs moves clock.
struct Script {
  std::int64_t clock = 1000 * s;
  std::deque<std::int64_t> pending;  // per present; -1: the census fails
  std::uint32_t acquire_result = dxgi_s_ok;
  std::int64_t acquire_cost = 0, copy_cost = 0;
  std::deque<std::int64_t> present_costs;
  bool tearing = true;
  int presents = 0, copies = 0;
  std::vector<std::uint64_t> released_keys;
  std::uint32_t last_sync_interval = 99;
  bool last_tearing = false;
};

class ScriptedBackend : public DxgiBackend {
 public:
  explicit ScriptedBackend(Script& script) : s_(script) {}
  bool resize(std::uint32_t, std::uint32_t, std::vector<VkImage>& images, std::string&) override {
    images = {reinterpret_cast<VkImage>(std::uintptr_t{0x10}), reinterpret_cast<VkImage>(std::uintptr_t{0x20})};
    return true;
  }
  void release_images() override {}
  // Only the addresses matter: 0 and 1 are the submit records, 2 and 3 the readback records. Index
  // 2 here would give the first readback record, so the presenter has to check the range before it
  // asks.
  const void* submit_info(std::uint32_t index) const override { return &records_[index]; }
  const void* readback_info(std::uint32_t index) const override { return &records_[2 + index]; }
  bool pending_frames(std::int64_t& pending) override {
    // An empty queue reads as 0 pending frames; a negative reading is reported as a failed census.
    pending = s_.pending.empty() ? 0 : s_.pending.front();
    if (!s_.pending.empty()) s_.pending.pop_front();
    return pending >= 0;
  }
  std::uint32_t acquire_sync(std::uint32_t, std::uint64_t key, std::uint32_t timeout_ms) override {
    EXPECT_EQ(key, 1u);
    EXPECT_EQ(timeout_ms, 1000u);
    // The cost is charged whether the scripted result is a success or not.
    s_.clock += s_.acquire_cost;
    return s_.acquire_result;
  }
  void release_sync(std::uint32_t, std::uint64_t key) override { s_.released_keys.push_back(key); }
  void copy_to_back_buffer(std::uint32_t) override {
    ++s_.copies;
    s_.clock += s_.copy_cost;
  }
  std::uint32_t present(std::uint32_t sync_interval, bool allow_tearing) override {
    ++s_.presents;
    s_.last_sync_interval = sync_interval;
    s_.last_tearing = allow_tearing;
    if (!s_.present_costs.empty()) {
      s_.clock += s_.present_costs.front();
      s_.present_costs.pop_front();
    }
    return dxgi_s_ok;
  }
  bool tearing_supported() const override { return s_.tearing; }
  std::string adapter_name() const override { return "Test Adapter"; }
  std::int64_t now_ns() const override { return s_.clock; }

 private:
  // A reference, so the Script has to outlive the presenter that owns this backend; the tests
  // declare it first.
  Script& s_;
  int records_[4]{};
};

std::unique_ptr<DxgiPresenter> make(Script& script, int min_depth = 1) {
  auto p = std::make_unique<DxgiPresenter>(std::make_unique<ScriptedBackend>(script), min_depth);
  std::string error;
  EXPECT_TRUE(p->resize(64, 64, error));
  return p;
}

TEST(DxgiSettings, MinDepthFromEnvironment) {
  struct Case {
    const char* value;
    int depth;
  };
  // Values are held to 1..3: "7" gives 3 and "-4" gives 1. Text without a leading number gives the
  // minimum, and "2x" is read as 2.
  const Case cases[] = {{nullptr, 1}, {"0", 1}, {"1", 1}, {"2", 2}, {"3", 3}, {"7", 3}, {"-4", 1}, {"abc", 1}, {"2x", 2}};
  for (const Case& c : cases) EXPECT_EQ(dxgi_min_depth(c.value), c.depth) << (c.value ? c.value : "unset");
}

TEST(DxgiSettings, Texts) {
  EXPECT_EQ(dxgi_hresult_error("ResizeBuffers", 0x887A0005u), "ResizeBuffers failed (0x887a0005)");
  const std::string long_name(200, 'n');
  EXPECT_EQ(dxgi_hresult_error(long_name.c_str(), 1).size(), 95u);
  EXPECT_EQ(dxgi_describe("GPU", true), "DXGI flip model (D3D11 on GPU, tearing allowed)");
  EXPECT_EQ(dxgi_describe("GPU", false), "DXGI flip model (D3D11 on GPU)");
}

TEST(DxgiPolicy, DropsWhenTheQueueIsTooLong) {
  Script script;
  // At depth 1 a reading of 2 is over the limit and the frame is dropped; the next reading, 0,
  // lets a frame through with sync interval 1.
  script.pending = {2, 0};
  auto p = make(script);
  EXPECT_TRUE(p->present(0, 0)) << "a dropped frame is not a failure";
  EXPECT_EQ(p->skipped(), 1u);
  EXPECT_EQ(script.presents, 0);
  EXPECT_EQ(script.copies, 0);
  // A dropped frame is neither copied nor presented, yet its image still has to be released with
  // key 0, or the Vulkan side could not take it again.
  EXPECT_EQ(script.released_keys, (std::vector<std::uint64_t>{0})) << "handed back to Vulkan";
  EXPECT_EQ(p->queue_depth(), 1) << "one drop does not deepen";
  EXPECT_TRUE(p->present(1, 0));
  EXPECT_EQ(script.presents, 1);
  EXPECT_EQ(script.last_sync_interval, 1u);
  EXPECT_FALSE(script.last_tearing);
}

TEST(DxgiPolicy, DeepensOnRepeatedDropsUpToThree) {
  Script script;
  auto p = make(script);
  struct Step {
    std::int64_t advance;
    std::int64_t pending;
    bool dropped;
    int depth;
  };
  // It takes two drops within 30 s to deepen, and growing starts the count afresh: the drop with 3
  // pending comes only 2 s after the one that deepened to 2, and still leaves the depth at 2. The
  // next drop makes it 3.
  const Step steps[] = {
      {0, 2, true, 1},        // first drop
      {40 * s, 2, true, 1},   // the first is more than 30 s old: still one recent drop
      {5 * s, 2, true, 2},    // second within 30 s: deeper
      {1 * s, 2, false, 2},   // 2 queued is allowed now
      {1 * s, 3, true, 2},
      {1 * s, 3, true, 3},
      {1 * s, 4, true, 3},
      {1 * s, 4, true, 3},    // never beyond 3
      {1 * s, 4, true, 3},
  };
  std::uint64_t drops = 0;
  for (const Step& st : steps) {
    script.clock += st.advance;
    script.pending = {st.pending};
    const int before = script.presents;
    EXPECT_TRUE(p->present(0, 0));
    EXPECT_EQ(script.presents - before, st.dropped ? 0 : 1);
    drops += st.dropped;
    EXPECT_EQ(p->queue_depth(), st.depth) << st.advance << " " << st.pending;
  }
  EXPECT_EQ(p->skipped(), drops);
  EXPECT_EQ(p->policy().deepened, 2u);
  EXPECT_EQ(p->policy().max_depth, 3);
}

// Drives the policy without a presenter: on_present takes the time, the pending count and the
// policy number, and returns true when the frame is to be dropped.
TEST(DxgiPolicy, ShrinksAfterTheHoldWhichDoubles) {
  DxgiQueuePolicy q;
  const std::int64_t t0 = 500 * s;
  EXPECT_TRUE(q.on_present(t0, 2, 0));
  const std::int64_t grown = t0 + 1 * s;
  EXPECT_TRUE(q.on_present(grown, 2, 0));
  ASSERT_EQ(q.allowed_depth, 2);
  // Growth at 501 s uses the hold of 10 s, which gives 511 s, and only then doubles the stored
  // hold to 20 for the next use.
  EXPECT_EQ(q.next_decrease, grown + 10 * s);
  EXPECT_EQ(q.hold_s, 20);
  // One nanosecond short of the time nothing changes; at the exact time the depth shrinks.
  EXPECT_FALSE(q.on_present(grown + 10 * s - 1, 0, 0));
  EXPECT_EQ(q.allowed_depth, 2);
  EXPECT_FALSE(q.on_present(grown + 10 * s, 0, 0));
  EXPECT_EQ(q.allowed_depth, 1);
  EXPECT_EQ(q.last_decrease, grown + 10 * s);
  EXPECT_EQ(q.next_decrease, grown + 30 * s) << "the doubled hold";
  // Time presented deeper than 1: from the growth to the shrink.
  EXPECT_NEAR(q.seconds_deeper, 10.0, 1e-9);

  // A growth soon after: the hold keeps doubling (20 used, then 40).
  const std::int64_t t1 = grown + 40 * s;
  q.on_present(t1, 2, 0);
  // Growth at 542 s is 31 s after the shrink at 511 s, so the stored 20 is used, which gives 562
  // s, and 40 is kept.
  q.on_present(t1 + s, 2, 0);
  ASSERT_EQ(q.allowed_depth, 2);
  EXPECT_EQ(q.next_decrease, t1 + s + 20 * s);
  EXPECT_EQ(q.hold_s, 40);
}

TEST(DxgiPolicy, HoldResetsWhenTheLastShrinkIsOld) {
  DxgiQueuePolicy q;
  q.on_present(100 * s, 2, 0);
  q.on_present(101 * s, 2, 0);  // depth 2, hold 20
  q.on_present(111 * s, 0, 0);  // shrink at 111 s
  ASSERT_EQ(q.allowed_depth, 1);
  ASSERT_EQ(q.hold_s, 20);
  // 120 s after the shrink is not "more than": the hold stays.
  q.on_present(230 * s, 2, 0);
  // 231 s is exactly 120 s after the shrink at 111 s, so the hold of 20 is used and the next
  // decrease falls at 251 s.
  q.on_present(231 * s, 2, 0);
  ASSERT_EQ(q.allowed_depth, 2);
  EXPECT_EQ(q.next_decrease, 231 * s + 20 * s);
  EXPECT_EQ(q.hold_s, 40);
  q.on_present(251 * s, 0, 0);  // shrink at 251 s
  ASSERT_EQ(q.allowed_depth, 1);
  q.on_present(400 * s, 2, 0);
  q.on_present(401 * s + 1, 2, 0);  // growth more than 120 s after the shrink
  EXPECT_EQ(q.next_decrease, 401 * s + 1 + 10 * s) << "hold back at 10 before use";
  EXPECT_EQ(q.hold_s, 20);
}

TEST(DxgiPolicy, LatestAndTearingNeverDropButStillShrink) {
  for (int policy : {1, 2}) {
    SCOPED_TRACE(policy);
    Script script;
    auto p = make(script, 1);
    // Deepen first under policy 0.
    script.pending = {2, 2};
    // Both drops fall at the same clock time, 1000 s, which counts as within 30 s; the depth
    // becomes 2 and may shrink from 1010 s.
    p->present(0, 0);
    p->present(0, 0);
    ASSERT_EQ(p->queue_depth(), 2);
    for (int i = 0; i < 5; ++i) {
      script.pending = {5};
      script.clock += s;
      const int before = script.presents;
      EXPECT_TRUE(p->present(1, policy));
      EXPECT_EQ(script.presents - before, 1);
      EXPECT_EQ(script.last_sync_interval, 0u);
      EXPECT_EQ(script.last_tearing, policy == 2);
    }
    EXPECT_EQ(p->queue_depth(), 2);
    // The loop ended at 1005 s, still short of 1010 s; this step reaches 1015 s, so the next
    // present brings the depth down to 1.
    script.clock += 10 * s;
    p->present(1, policy);
    EXPECT_EQ(p->queue_depth(), 1) << "shrinks toward the minimum";
    EXPECT_EQ(p->policy().deepened, 1u);
  }
}

TEST(DxgiPolicy, TearingOnlyWhereSupported) {
  Script script;
  script.tearing = false;
  auto p = make(script);
  EXPECT_TRUE(p->present(0, 2));
  EXPECT_EQ(script.last_sync_interval, 0u);
  EXPECT_FALSE(script.last_tearing);
  EXPECT_EQ(p->describe(), "DXGI flip model (D3D11 on Test Adapter)");
  script.tearing = true;
  EXPECT_EQ(p->describe(), "DXGI flip model (D3D11 on Test Adapter, tearing allowed)");
}

TEST(DxgiPolicy, MinimumDepthIsTheFloor) {
  Script script;
  auto p = make(script, 3);
  EXPECT_EQ(p->queue_depth(), 3);
  // 3 pending equals the depth and is not over it, so the frame goes out. Even 100 s later the
  // depth stays at the minimum the presenter was made with.
  script.pending = {3};
  script.clock += 100 * s;
  EXPECT_TRUE(p->present(0, 0));
  EXPECT_EQ(script.presents, 1);
  EXPECT_EQ(p->queue_depth(), 3);
}

TEST(DxgiPresenterTest, RecordsAndIndices) {
  Script script;
  auto p = make(script);
  EXPECT_NE(p->keyed_mutex_info(0), nullptr);
  EXPECT_NE(p->keyed_mutex_info(1), p->keyed_mutex_info(0));
  EXPECT_EQ(p->keyed_mutex_info(2), nullptr);
  EXPECT_NE(p->readback_mutex_info(1), nullptr);
  EXPECT_EQ(p->readback_mutex_info(2), nullptr);
  EXPECT_FALSE(p->present(2, 0)) << "no third image";
  EXPECT_EQ(script.presents, 0);
}

TEST(DxgiPresenterTest, AcquireTimeoutSkipsTheFrame) {
  Script script;
  script.acquire_result = dxgi_wait_timeout;
  auto p = make(script);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(p->present(1, 0));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "dxgi: shared image 1 not handed over (0x00000102); frame skipped\n");
  EXPECT_EQ(script.presents, 0);
  // No key is released, since the mutex was not obtained. The call returns false, unlike a frame
  // dropped by the policy.
  EXPECT_TRUE(script.released_keys.empty());
}

TEST(DxgiPresenterTest, StatisticsLine) {
  Script script;
  script.acquire_cost = 1 * ms;
  // Multiplied before it is divided, so the integer result is 2,500,000 ns and not 2 ms.
  script.copy_cost = 5 * ms / 2;
  script.present_costs = {16 * ms, 8 * ms, 9 * ms};
  // Readings 0 and 1 fit depth 1, 2 is dropped, and the failed census lets its frame through as
  // unknown. That leaves three presents costing 16, 8 and 9 ms: mean 33/3 = 11, max 16.
  script.pending = {0, 2, 1, -1};
  testing::internal::CaptureStdout();
  {
    // The inner scope ends the presenter's life while stdout is still captured, because the line
    // is also printed on destruction.
    auto p = make(script);
    for (int i = 0; i < 4; ++i) {
      script.clock += 16 * ms;
      EXPECT_TRUE(p->present(i & 1, 0));
    }
    EXPECT_EQ(p->statistics_line(),
              "dxgi: 3 presents, 1 skipped (queue too long), queue deepened 0 times (to 1 at most), 0 s deeper "
              "than 1, ending at 1; game thread in AcquireSync mean 1.00 max 1.0 ms copy mean 2.50 max 2.5 ms "
              "Present mean 11.00 max 16.0 ms; pending at present 0:1 1:1 2:1 3+:0 unknown:1\n");
  }
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(printed.rfind("dxgi: 3 presents, 1 skipped", 0), 0u) << printed;

  Script idle;
  testing::internal::CaptureStdout();
  { auto p = make(idle); }
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "nothing presented, no line";
}

TEST(DxgiPresenterTest, SecondsDeeperAndDepthInTheLine) {
  Script script;
  auto p = make(script);
  script.pending = {2, 2};
  p->present(0, 0);
  script.clock += s;
  p->present(0, 0);  // depth 2
  // The depth grew at 1001 s, and four steps of 0.5 s give the 2 s deeper. The shrink is not due
  // until 1011 s, so the depth is still 2 at the end.
  for (int i = 0; i < 4; ++i) {
    script.clock += s / 2;
    script.pending = {0};
    p->present(0, 0);
  }
  const std::string line = p->statistics_line();
  EXPECT_NE(line.find("queue deepened 1 times (to 2 at most), 2 s deeper than 1, ending at 2;"), std::string::npos)
      << line;
}

}  // namespace
}  // namespace vorda::render::vk
