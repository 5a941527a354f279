#pragma once
// Stereo rate conversion by a ratio near 1 for the audio output's steering: a
// ratio above 1 consumes the input faster (the sound plays higher and the
// queue fills more slowly), below 1 slower. Four-point cubic (Catmull-Rom)
// interpolation; state carries across calls, so a stream cut into batches
// comes out as if converted in one piece: output frame n is the input at
// position n x ratio. The last two frames of a call wait for the next one.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vorda::host {

class StereoResampler {
 public:
  StereoResampler() { reset(); }

  // Forgets the history; the next frame starts a new stream.
  void reset();
  // Room for `frames` input frames per call without reallocation.
  void reserve(size_t frames);
  void set_ratio(double ratio) { ratio_ = ratio; }
  double ratio() const { return ratio_; }

  // Converts `frames` interleaved input frames and appends the result to `out`.
  void process(const int16_t* in, size_t frames, std::vector<int16_t>& out);

 private:
  std::vector<float> frames_;  // interleaved: history, then the new input
  double position_ = 1.0;      // of the next output frame, in frames of frames_
  double ratio_ = 1.0;
};

}  // namespace vorda::host
