/*
 * Gathers pushed frames in batch_ and, when a batch is full, measures the queue, adjusts the
 * ratio, and then converts and queues the batch or drops it. steer runs before send_batch, so a
 * batch is converted at the ratio its own measurement gave. flush skips both the steering and the
 * length check.
 */
#include "host/audio/audio_output.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace vorda::host {

AudioOutput::AudioOutput() : AudioOutput(make_sdl_audio_queue()) {}

AudioOutput::AudioOutput(std::unique_ptr<AudioQueue> queue) : queue_(std::move(queue)) {}

AudioOutput::~AudioOutput() { close(); }

bool AudioOutput::open(int32_t rate) {
  close();
  rate_ = rate;
  if (!queue_->open(rate, error_)) return false;
  open_ = true;
  put_since_open_ = false;
  resampler_.reset();
  // The ratio outlives close, so a reopened stream starts at the last steered value.
  resampler_.set_ratio(ratio);
  batch_.reserve(2 * kBatchFrames);
  resampler_.reserve(kBatchFrames);
  // The most a batch can become at the lowest ratio, with a little slack.
  converted_.reserve(2 * size_t(double(kBatchFrames) / (1.0 - double(max_ratio_adjustment)) + 4));
  return true;
}

void AudioOutput::push(int16_t left, int16_t right) {
  if (!open_) return;
  batch_.push_back(left);
  batch_.push_back(right);
  ++frames_pushed;
  if (batch_.size() < 2 * kBatchFrames) return;

  const uint32_t bytes = queue_->queued_bytes();
  uint32_t queued = 0;
  // An empty queue counts as an underrun only once this stream has been given data; before the
  // first batch it is normal.
  if (bytes >= 4)
    queued = bytes / 4;
  else if (put_since_open_)
    ++underruns;
  steer(queued);
  if (queued > max_queued_frames) {
    if (std::getenv("VORDA_AUDIO_TRACE"))
      std::fprintf(stderr, "audio: drop at %llu ms, %u queued\n", static_cast<unsigned long long>(queue_->ticks_ms()),
                   queued);
    frames_dropped += kBatchFrames;
    batch_.clear();
    return;
  }
  send_batch();
}

void AudioOutput::steer(uint32_t queued) {
  if (!steering || target_queued_frames == 0) return;
  const float target = float(target_queued_frames);
  // At the default settings 4608 queued frames give 1.0025, and 6144 or more reach the 1.005
  // limit.
  float adjustment = (float(queued) - target) / target * max_ratio_adjustment;
  if (adjustment > max_ratio_adjustment) adjustment = max_ratio_adjustment;
  if (adjustment < -max_ratio_adjustment) adjustment = -max_ratio_adjustment;
  const float next = 1.0f + adjustment;
  if (std::fabs(next - ratio) <= kRatioThreshold) return;
  ratio = next;
  resampler_.set_ratio(next);
}

void AudioOutput::send_batch() {
  converted_.clear();
  resampler_.process(batch_.data(), batch_.size() / 2, converted_);
  queue_->put(converted_.data(), converted_.size() / 2);
  ++batches_put;
  put_since_open_ = true;
  batch_.clear();
}

void AudioOutput::flush() {
  if (open_ && !batch_.empty()) send_batch();
}

uint32_t AudioOutput::queued_frames() const { return open_ ? queue_->queued_bytes() / 4 : 0; }

// Discards a partial batch, so call flush first to have it played. Closing twice does no harm.
void AudioOutput::close() {
  if (open_) queue_->close();
  open_ = false;
  batch_.clear();
}

}  // namespace vorda::host
