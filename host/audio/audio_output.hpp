#pragma once
// Plays the AICA's samples on the host. The game thread pushes one stereo
// frame per AICA sample; every 512 frames the batch goes to the platform's
// queue, converted by a playback ratio steered toward a target queue depth.
// Batches are dropped while the queue is too long.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/audio/audio_queue.hpp"
#include "host/audio/resampler.hpp"

namespace vorda::host {

class AudioOutput {
 public:
  static constexpr uint32_t kBatchFrames = 512;
  // Ratio changes this small are not applied.
  static constexpr float kRatioThreshold = 0.0002f;

  // On the default playback device through SDL.
  AudioOutput();
  explicit AudioOutput(std::unique_ptr<AudioQueue> queue);
  ~AudioOutput();
  AudioOutput(const AudioOutput&) = delete;
  AudioOutput& operator=(const AudioOutput&) = delete;

  // Closes any open stream and opens one at `rate`; false with error() set.
  bool open(int32_t rate);
  // One frame; ignored while closed.
  void push(int16_t left, int16_t right);
  // Puts a partial batch.
  void flush();
  uint32_t queued_frames() const;
  void close();

  bool is_open() const { return open_; }
  int32_t rate() const { return rate_; }
  const std::string& error() const { return error_; }

  uint32_t max_queued_frames = 8192;
  uint32_t target_queued_frames = 3072;
  float max_ratio_adjustment = 0.005f;
  bool steering = true;
  uint64_t frames_pushed = 0;
  uint64_t frames_dropped = 0;
  uint64_t batches_put = 0;
  uint64_t underruns = 0;
  float ratio = 1.0f;  // the playback ratio in effect

 private:
  void send_batch();
  void steer(uint32_t queued);

  std::unique_ptr<AudioQueue> queue_;
  bool open_ = false;
  bool put_since_open_ = false;
  std::vector<int16_t> batch_;      // interleaved left, right
  std::vector<int16_t> converted_;  // the batch at the playback ratio
  StereoResampler resampler_;
  int32_t rate_ = 0;
  std::string error_;
};

}  // namespace vorda::host
