// The audio output on SDL2's disk driver: a tone pushed at the rate the
// device plays reaches the file without gaps while the feeder keeps ahead, at
// its frequency as sox measures it; a missing driver fails the open with SDL's message.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numbers>
#include <thread>

#include "host/audio/audio_output.hpp"
#include "tests/host/audio_tone.hpp"

namespace vorda::host {
namespace {

TEST(AudioSdl, ToneReachesTheDiskDevice) {
  const std::string file = test::temp_path("audio_sdl_disk.raw");
  std::filesystem::remove(file);
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
  unsetenv("SDL_DISKAUDIODELAY");  // plays in real time

  AudioOutput output;
  ASSERT_TRUE(output.open(44100)) << output.error();
  // One second of 440 Hz, pushed like a paced game: a batch whenever the queue
  // is below 4,096 frames.
  const double frequency = 440;
  uint32_t n = 0;
  // The shallowest queue seen once it first filled: how far ahead this feeder kept.
  uint32_t lowest = UINT32_MAX;
  bool filled = false;
  const auto start = std::chrono::steady_clock::now();
  while (n < 44100 && std::chrono::steady_clock::now() - start < std::chrono::seconds(10)) {
    const uint32_t queued = output.queued_frames();
    filled = filled || queued >= 4096;
    if (filled) lowest = std::min(lowest, queued);
    if (queued >= 4096) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      continue;
    }
    for (uint32_t k = 0; k < AudioOutput::kBatchFrames; ++k, ++n) {
      const double phase = 2 * std::numbers::pi * frequency * n / 44100;
      output.push(int16_t(std::lrint(12000 * std::sin(phase))), int16_t(std::lrint(-9000 * std::sin(phase))));
    }
  }
  output.flush();
  for (int wait = 0; wait < 500 && output.queued_frames() > 0; ++wait)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  const float ratio = output.ratio;
  output.close();
  EXPECT_GE(n, 44100u);
  EXPECT_EQ(output.frames_dropped, 0u);
  EXPECT_NEAR(ratio, 1.0f, 0.005f);

  const test::ToneCheck tone = test::check_tone(file, VORDA_SOX, frequency);
  ASSERT_TRUE(tone.error.empty()) << tone.error;
  // A feeder that kept a batch or more queued throughout leaves no silence inside the tone; one
  // that a loaded host held back is held only to what was played, its silences left out.
  if (lowest >= AudioOutput::kBatchFrames)
    EXPECT_EQ(tone.gaps, 0u) << "silent stretches inside the tone";
  else
    std::printf("note: the queue ran down to %u frames; gaps are not held\n", lowest);
  std::printf("disk device: the queue held %u frames at the least\n", lowest);
  EXPECT_GE(tone.frames, 44000u);
  EXPECT_NEAR(tone.frequency / frequency, 1.0, 0.01) << tone.frequency;
  std::printf("disk device: %u frames of tone, %.1f Hz by sox, playback ratio %.4f, %llu underruns\n", tone.frames,
              tone.frequency, double(ratio), static_cast<unsigned long long>(output.underruns));
  std::filesystem::remove(file);
}

TEST(AudioSdl, MissingDriverFailsTheOpen) {
  setenv("SDL_AUDIODRIVER", "no_such_driver", 1);
  AudioOutput output;
  EXPECT_FALSE(output.open(44100));
  EXPECT_EQ(output.error().rfind("SDL_InitSubSystem(audio): ", 0), 0u) << output.error();
  EXPECT_FALSE(output.is_open());
  output.push(1, 1);
  EXPECT_EQ(output.frames_pushed, 0u);
}

}  // namespace
}  // namespace vorda::host
