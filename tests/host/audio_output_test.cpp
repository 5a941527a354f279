// The host audio output against a fake queue: where a batch is put or dropped,
// the underrun count, the steered ratio and its threshold; and the resampler's
// output measured on a sine.

#include "host/audio/audio_output.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <numbers>
#include <vector>

#include "host/audio/resampler.hpp"
#include "tests/host/audio_fake_queue.hpp"

namespace vorda::host {
namespace {

using test::FakeQueue;
using test::FakeQueueState;

class AudioOutputTest : public ::testing::Test {
 protected:
  FakeQueueState queue;
  AudioOutput output{std::make_unique<FakeQueue>(queue)};

  void push_frames(uint32_t n, int16_t value = 100) {
    for (uint32_t i = 0; i < n; ++i) output.push(value, int16_t(-value));
  }
  // One whole batch with the queue reporting `queued` frames.
  void batch_at(uint32_t queued) {
    queue.queued_bytes = 4 * queued;
    push_frames(AudioOutput::kBatchFrames);
  }
};

// One row per batch, in order, each from the state the rows before it left.
struct Row {
  uint32_t queued_bytes;
  bool put;
  float ratio;
  uint64_t underruns, dropped;
};

void run_rows(FakeQueueState& queue, AudioOutput& output, const std::vector<Row>& rows) {
  size_t puts = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    const Row& r = rows[i];
    SCOPED_TRACE("row " + std::to_string(i) + ", " + std::to_string(r.queued_bytes) + " bytes queued");
    queue.queued_bytes = r.queued_bytes;
    for (uint32_t k = 0; k < AudioOutput::kBatchFrames; ++k) output.push(1, 1);
    puts += r.put;
    EXPECT_EQ(queue.puts.size(), puts);
    EXPECT_FLOAT_EQ(output.ratio, r.ratio);
    EXPECT_EQ(output.underruns, r.underruns);
    EXPECT_EQ(output.frames_dropped, r.dropped);
    EXPECT_EQ(output.batches_put, puts);
  }
}

TEST_F(AudioOutputTest, SteeringDropAndUnderrunRules) {
  ASSERT_TRUE(output.open(44100));
  EXPECT_EQ(queue.rate, 44100);
  run_rows(queue, output,
           {
               {0, true, 0.995f, 0, 0},               // first batch into an empty queue: no underrun
               {0, true, 0.995f, 1, 0},               // later empty queues count
               {3, true, 0.995f, 2, 0},               // under one frame is empty
               {4 * 3072, true, 1.0f, 2, 0},          // at the target
               {4 * (3072 + 62), true, 1.0f, 2, 0},   // 1.0001: below the threshold, not applied
               {4 * (3072 + 120), true, 1.0f, 2, 0},  // 1.000195: still not applied
               {4 * (3072 + 130), true, 1.0002116f, 2, 0},
               {4 * 1536, true, 0.9975f, 2, 0},
               {4 * 6144, true, 1.005f, 2, 0},
               {4 * 8192, true, 1.005f, 2, 0},    // at the maximum: put
               {4 * 8193, false, 1.005f, 2, 512},  // one more: dropped, ratio still steered
               {4 * 20000, false, 1.005f, 2, 1024},  // clamped to the maximum adjustment
               {4 * 8192, true, 1.005f, 2, 1024},
               {4 * 4, true, 0.99500650f, 2, 1024},  // a queue of 4 frames is not an underrun
           });
  EXPECT_EQ(output.frames_pushed, 14u * 512);
}

TEST_F(AudioOutputTest, SteeringOffOrNoTargetKeepsTheRatio) {
  for (int variant = 0; variant < 2; ++variant) {
    SCOPED_TRACE(variant);
    FakeQueueState q;
    AudioOutput out(std::make_unique<FakeQueue>(q));
    if (variant == 0)
      out.steering = false;
    else
      out.target_queued_frames = 0;
    ASSERT_TRUE(out.open(44100));
    for (uint32_t queued : {0u, 100u, 9000u, 3000u}) {
      q.queued_bytes = 4 * queued;
      for (uint32_t k = 0; k < AudioOutput::kBatchFrames; ++k) out.push(7, 7);
    }
    EXPECT_EQ(out.ratio, 1.0f);
    EXPECT_EQ(out.batches_put, 3u);  // the 9000-frame queue still drops
    EXPECT_EQ(out.frames_dropped, 512u);
  }
}

// At ratio 1 a batch goes out unchanged, except that the last two frames wait
// for the next batch.
TEST_F(AudioOutputTest, BatchesReachTheQueueAtRatioOne) {
  output.steering = false;
  ASSERT_TRUE(output.open(44100));
  std::vector<int16_t> sent;
  for (int i = 0; i < 3 * 512; ++i) {
    const int16_t l = int16_t(i * 13 - 9000), r = int16_t(5000 - i * 7);
    sent.push_back(l);
    sent.push_back(r);
    output.push(l, r);
  }
  std::vector<int16_t> got;
  for (const auto& p : queue.puts) got.insert(got.end(), p.begin(), p.end());
  ASSERT_EQ(queue.puts.size(), 3u);
  EXPECT_EQ(queue.puts[0].size(), 2u * 510);
  ASSERT_EQ(got.size(), sent.size() - 4);
  EXPECT_TRUE(std::equal(got.begin(), got.end(), sent.begin()));
}

TEST_F(AudioOutputTest, FlushPutsOnlyAPartialBatch) {
  ASSERT_TRUE(output.open(44100));
  output.flush();
  EXPECT_EQ(output.batches_put, 0u);
  EXPECT_TRUE(queue.puts.empty());
  push_frames(100);
  EXPECT_TRUE(queue.puts.empty());
  output.flush();
  EXPECT_EQ(output.batches_put, 1u);
  ASSERT_EQ(queue.puts.size(), 1u);
  output.flush();
  EXPECT_EQ(output.batches_put, 1u);
  push_frames(412);  // a new batch starts from empty
  EXPECT_EQ(queue.puts.size(), 1u);
  EXPECT_EQ(output.frames_pushed, 512u);
}

TEST_F(AudioOutputTest, ClosedAndFailedOutputsIgnoreSamples) {
  push_frames(2000);
  EXPECT_EQ(output.frames_pushed, 0u);
  EXPECT_EQ(output.queued_frames(), 0u);
  output.flush();
  EXPECT_TRUE(queue.puts.empty());

  queue.fail_open = true;
  EXPECT_FALSE(output.open(44100));
  EXPECT_EQ(output.error(), "SDL_OpenAudioDevice: no playback device");
  EXPECT_FALSE(output.is_open());
  push_frames(2000);
  EXPECT_EQ(output.frames_pushed, 0u);

  queue.fail_open = false;
  ASSERT_TRUE(output.open(48000));
  EXPECT_EQ(output.rate(), 48000);
  queue.queued_bytes = 4 * 1000 + 3;
  EXPECT_EQ(output.queued_frames(), 1000u);
  push_frames(300);
  output.close();
  EXPECT_FALSE(queue.is_open);
  EXPECT_EQ(output.queued_frames(), 0u);
  push_frames(600);
  output.flush();  // the partial batch went with the close
  EXPECT_TRUE(queue.puts.empty());
  EXPECT_EQ(output.frames_pushed, 300u);
}

TEST_F(AudioOutputTest, ReopenStartsTheUnderrunRuleAfresh) {
  ASSERT_TRUE(output.open(44100));
  batch_at(0);
  batch_at(0);
  EXPECT_EQ(output.underruns, 1u);
  ASSERT_TRUE(output.open(44100));
  EXPECT_EQ(queue.opens, 2);
  batch_at(0);
  EXPECT_EQ(output.underruns, 1u);
  batch_at(0);
  EXPECT_EQ(output.underruns, 2u);
}

TEST_F(AudioOutputTest, DropTraceLine) {
  ASSERT_TRUE(output.open(44100));
  queue.ticks = 1234;
  ::testing::internal::CaptureStderr();
  batch_at(9000);
  const std::string quiet = ::testing::internal::GetCapturedStderr();
  setenv("VORDA_AUDIO_TRACE", "", 1);
  ::testing::internal::CaptureStderr();
  batch_at(9000);
  const std::string traced = ::testing::internal::GetCapturedStderr();
  unsetenv("VORDA_AUDIO_TRACE");
  EXPECT_EQ(quiet, "");
  EXPECT_EQ(traced, "audio: drop at 1234 ms, 9000 queued\n");
  EXPECT_EQ(output.frames_dropped, 1024u);
}

// --- Resampler ---

constexpr double kRate = 44100;

// Frequency from the first to the last rising zero crossing, each placed by
// linear interpolation.
double measured_frequency(const std::vector<int16_t>& stereo, int channel) {
  double first = -1, last = -1;
  int crossings = 0;
  for (size_t n = 1; n < stereo.size() / 2; ++n) {
    const double a = stereo[2 * (n - 1) + size_t(channel)], b = stereo[2 * n + size_t(channel)];
    if (a < 0 && b >= 0) {
      const double t = double(n - 1) + a / (a - b);
      if (first < 0) first = t;
      last = t;
      ++crossings;
    }
  }
  return (crossings - 1) * kRate / (last - first);
}

struct Resampled {
  std::vector<int16_t> frames;   // interleaved
  std::vector<double> position;  // input position of each output frame
};

// A sine (left) and cosine (right) fed in 512-frame batches, `batches` per ratio.
Resampled resample_sine(double frequency, double amplitude, const std::vector<double>& ratios, size_t batches) {
  StereoResampler resampler;
  Resampled out;
  std::vector<int16_t> batch(2 * 512);
  size_t n = 0;
  double position = 0;
  for (double ratio : ratios) {
    resampler.set_ratio(ratio);
    for (size_t b = 0; b < batches; ++b) {
      for (size_t k = 0; k < 512; ++k, ++n) {
        const double phase = 2 * std::numbers::pi * frequency * double(n) / kRate;
        batch[2 * k] = int16_t(std::lrint(amplitude * std::sin(phase)));
        batch[2 * k + 1] = int16_t(std::lrint(amplitude * std::cos(phase)));
      }
      resampler.process(batch.data(), 512, out.frames);
      while (out.position.size() < out.frames.size() / 2) {
        out.position.push_back(position);
        position += ratio;
      }
    }
  }
  return out;
}

// The largest difference between the output and the sine at each frame's input position.
double worst_error(const Resampled& r, double frequency, double amplitude) {
  double worst = 0;
  for (size_t n = 0; n < r.position.size(); ++n) {
    const double phase = 2 * std::numbers::pi * frequency * r.position[n] / kRate;
    worst = std::max(worst, std::fabs(r.frames[2 * n] - amplitude * std::sin(phase)));
    worst = std::max(worst, std::fabs(r.frames[2 * n + 1] - amplitude * std::cos(phase)));
  }
  return worst;
}

TEST(Resampler, SineFrequencyFollowsTheRatio) {
  for (double frequency : {440.0, 1000.0, 5000.0}) {
    for (double ratio : {0.995, 0.9975, 1.0, 1.0002116, 1.005}) {
      SCOPED_TRACE(std::to_string(frequency) + " Hz at ratio " + std::to_string(ratio));
      const Resampled out = resample_sine(frequency, 20000, {ratio}, 86);  // about 1 s
      EXPECT_NEAR(double(out.frames.size()) / 2, 86 * 512 / ratio, 3);
      EXPECT_NEAR(measured_frequency(out.frames, 0) / (frequency * ratio), 1.0, 2e-6);
      EXPECT_NEAR(measured_frequency(out.frames, 1) / (frequency * ratio), 1.0, 2e-6);
      // Rounding of the input and the output; at 5 kHz the cubic itself is off by up to 0.7 %.
      EXPECT_LT(worst_error(out, frequency, 20000), frequency < 2000 ? 3.0 : 150.0);
    }
  }
}

// The steered ratio changes between batches: the phase runs on without a jump.
TEST(Resampler, RatioChangesKeepThePhase) {
  const Resampled out = resample_sine(1000, 20000, {1.0, 0.995, 1.005, 0.9975, 1.0}, 10);
  EXPECT_NEAR(double(out.frames.size()) / 2, 10 * 512 * (2 + 1 / 0.995 + 1 / 1.005 + 1 / 0.9975), 4);
  EXPECT_LT(worst_error(out, 1000, 20000), 3.0);
}

// A two-frame pulse at full scale: the cubic overshoots between the two peaks,
// and the output saturates there instead of wrapping around.
TEST(Resampler, OvershootSaturates) {
  StereoResampler r;
  r.set_ratio(0.995);
  std::vector<int16_t> in, out;
  for (int k = 0; k < 512; ++k) {
    const int16_t v = (k % 4 == 1 || k % 4 == 2) ? 32767 : -32768;
    in.push_back(v);
    in.push_back(v);
  }
  r.process(in.data(), 512, out);
  int between = 0;
  for (size_t n = 0; n < out.size() / 2; ++n) {
    const double x = double(n) * 0.995, phase = x - 4 * std::floor(x / 4);
    if (phase > 1.3 && phase < 1.7) {
      EXPECT_EQ(out[2 * n], 32767) << n;
      ++between;
    }
  }
  EXPECT_GT(between, 40);
}

}  // namespace
}  // namespace vorda::host
