#pragma once
// The AICA's sample sink: per sample it counts where the sound CPU was,
// applies the master volume, queues the frame on the audio output and keeps
// the unscaled frame for the WAV capture. The end-of-run pieces print the
// sound CPU's histogram and write the WAV file.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace vorda::aica {
class Aica;
}

namespace vorda::host {

class AudioOutput;

inline constexpr uint32_t kWavRate = 44100;
// 600 seconds of 4-byte frames.
inline constexpr size_t kWavCaptureMaxBytes = 105'840'000;

struct SampleSink {
  // `arm7_pc` and `volume` (percent) are read on every sample; `output` may be
  // closed. With `capture_wav` the unscaled samples are kept.
  SampleSink(const uint32_t* arm7_pc, const int32_t* volume, AudioOutput* output, bool capture_wav);

  void sample(int16_t left, int16_t right);

  std::vector<uint32_t> arm7_pc_histogram;  // one counter per word of sound RAM
  std::vector<int16_t> wav_capture;         // left, right interleaved
  const uint32_t* arm7_pc;
  const int32_t* volume;
  AudioOutput* output;
  bool capture_wav;
};

// The master volume percentage for a volume of 0 to 1 (the host service's
// set_volume): clamped, rounded to the nearest percent; not a number gives 0.
int32_t volume_percent(float value);

// Makes the sink the AICA's and points the synthesis core's soft clip at `soft_clip`.
void install_sample_sink(aica::Aica& aica, SampleSink& sink, const uint8_t* soft_clip);

// "ARM7 pc histogram (per sample tick):" and the twelve most frequent
// addresses, most frequent first (ties: higher address first), then "\n".
std::string format_arm7_histogram(const std::vector<uint32_t>& histogram);

// The 44-byte header of a 44.1 kHz 16-bit stereo WAV file with `data_bytes` of samples.
std::string wav_header(uint32_t data_bytes);

// Writes the capture as a WAV file through a ".tmp" sibling; false with `error`.
bool write_wav(const std::string& path, const std::vector<int16_t>& capture, std::string& error);

// The end-of-run WAV step: with a path, writes the file and prints
// "wrote PATH: N frames (S s)" on `out`, or "cannot write PATH: why" on `err`.
void finish_wav_capture(const std::string& path, const std::vector<int16_t>& capture, std::FILE* out,
                        std::FILE* err);

}  // namespace vorda::host
