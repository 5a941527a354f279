/*
 * Appends each input batch to the frames kept from the last one, then steps position_ through them
 * by the ratio, interpolating at each stop.
 */
#include "host/audio/resampler.hpp"

#include <algorithm>
#include <cmath>

namespace vorda::host {
namespace {

int16_t to_sample(float v) { return int16_t(std::clamp(std::lrint(v), -32768L, 32767L)); }

// Runs from p1 at f = 0 to p2 at f = 1; p0 and p3 only shape the curve.
float cubic(float p0, float p1, float p2, float p3, float f) {
  return p1 + 0.5f * f * (p2 - p0 + f * (2.0f * p0 - 5.0f * p1 + 4.0f * p2 - p3 + f * (3.0f * (p1 - p2) + p3 - p0)));
}

}  // namespace

void StereoResampler::reset() {
  frames_.assign(2, 0.0f);  // one silent frame before the first input frame
  position_ = 1.0;
}

void StereoResampler::reserve(size_t frames) { frames_.reserve(2 * (frames + 4)); }

void StereoResampler::process(const int16_t* in, size_t frames, std::vector<int16_t>& out) {
  for (size_t k = 0; k < 2 * frames; ++k) frames_.push_back(float(in[k]));
  const size_t count = frames_.size() / 2;
  for (;;) {
    const size_t i = size_t(position_);
    // Frames i - 1 to i + 2 are needed. After a reset, 512 frames at ratio 1 yield 510; three stay
    // in frames_ and position_ returns to 1.
    if (i + 2 >= count) break;
    const float f = float(position_ - double(i));
    const float* p = &frames_[2 * (i - 1)];
    out.push_back(to_sample(cubic(p[0], p[2], p[4], p[6], f)));
    out.push_back(to_sample(cubic(p[1], p[3], p[5], p[7], f)));
    position_ += ratio_;
  }
  // Keep the frame before the next position and everything after it.
  const size_t keep_from = std::min(size_t(position_) - 1, count);
  frames_.erase(frames_.begin(), frames_.begin() + long(2 * keep_from));
  position_ -= double(keep_from);
}

}  // namespace vorda::host
