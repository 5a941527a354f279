/*
 * Takes each sample from the AICA, counts where the ARM7 was at that moment, passes the sample to
 * the output at the current volume and optionally keeps it for a WAV file. After the run, the
 * formatting and writing functions turn the histogram and the capture into text and a file. The
 * sink reads the program counter and volume through pointers on every sample, so both must outlive
 * it.
 */
#include "host/audio/sample_sink.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <utility>

#include "aica/aica.hpp"
#include "host/audio/audio_output.hpp"
#include "host/output_file.hpp"

namespace vorda::host {

SampleSink::SampleSink(const uint32_t* arm7_pc_, const int32_t* volume_, AudioOutput* output_, bool capture_wav_)
    : arm7_pc_histogram(0x80000, 0), arm7_pc(arm7_pc_), volume(volume_), output(output_), capture_wav(capture_wav_) {}

void SampleSink::sample(int16_t left, int16_t right) {
  // The mask wraps the address to 2 MiB and drops the low two bits, so the index is at most
  // 0x7FFFF, the last entry.
  ++arm7_pc_histogram[(*arm7_pc & 0x1FFFFC) / 4];
  const int32_t v = std::clamp(*volume, 0, 100);
  if (v == 100)
    output->push(left, right);
  else
    output->push(int16_t(v * left / 100), int16_t(v * right / 100));
  // The capture takes the samples before volume is applied, so muting the output does not silence
  // the file.
  if (capture_wav && wav_capture.size() * 2 <= kWavCaptureMaxBytes - 2) {
    wav_capture.push_back(left);
    wav_capture.push_back(right);
  }
}

int32_t volume_percent(float value) {
  // Written as a negated comparison so that NaN also gives 0. Otherwise the result is rounded:
  // 0.126 becomes 13.
  if (!(value > 0)) return 0;
  return int32_t(std::min(value, 1.0f) * 100 + 0.5f);
}

void install_sample_sink(aica::Aica& aica, SampleSink& sink, const uint8_t* soft_clip) {
  aica.synth.soft_clip = soft_clip;
  // The callback holds a reference, so the sink must live as long as the AICA can call it.
  aica.sink = [&sink](int16_t left, int16_t right) { sink.sample(left, right); };
}

std::string format_arm7_histogram(const std::vector<uint32_t>& histogram) {
  std::vector<std::pair<uint64_t, uint32_t>> entries;  // count, pc
  for (size_t i = 0; i < histogram.size(); ++i)
    if (histogram[i]) entries.emplace_back(histogram[i], uint32_t(4 * i));
  const size_t shown = std::min<size_t>(12, entries.size());
  // Pairs compare by count first and then by pc, so equal counts list the higher address first.
  // Only the shown entries need sorting.
  std::partial_sort(entries.begin(), entries.begin() + long(shown), entries.end(),
                    [](const auto& a, const auto& b) { return a > b; });
  std::string text = "ARM7 pc histogram (per sample tick):";
  char item[40];
  for (size_t i = 0; i < shown; ++i) {
    std::snprintf(item, sizeof item, " %08x:%llu", entries[i].second, static_cast<unsigned long long>(entries[i].first));
    text += item;
  }
  return text + "\n";
}

namespace {

// Shifting the bytes out low end first gives the little-endian order WAV requires on any host.
void put_u32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(char(v >> (8 * i)));
}
void put_u16(std::string& out, uint16_t v) {
  out.push_back(char(v));
  out.push_back(char(v >> 8));
}

}  // namespace

std::string wav_header(uint32_t data_bytes) {
  std::string h = "RIFF";
  // The RIFF size leaves out its own 8 bytes of the 44-byte header: 4 data bytes give 40.
  put_u32(h, data_bytes + 36);
  h += "WAVEfmt ";
  put_u32(h, 16);
  put_u16(h, 1);  // PCM
  put_u16(h, 2);  // channels
  put_u32(h, kWavRate);
  put_u32(h, kWavRate * 4);
  put_u16(h, 4);   // bytes per frame
  put_u16(h, 16);  // bits per sample
  h += "data";
  put_u32(h, data_bytes);
  return h;
}

bool write_wav(const std::string& path, const std::vector<int16_t>& capture, std::string& error) {
  return write_output_file(
      path,
      [&capture](std::FILE* f) {
        const std::string header = wav_header(uint32_t(capture.size() * 2));
        bool ok = std::fwrite(header.data(), 1, header.size(), f) == header.size();
        uint8_t block[65536];
        // Each pass converts up to 32768 samples into the 64 KiB block, and a short write ends the
        // loop with ok false.
        for (size_t at = 0; ok && at < capture.size(); at += sizeof block / 2) {
          const size_t n = std::min(capture.size() - at, sizeof block / 2);
          for (size_t i = 0; i < n; ++i) {
            block[2 * i] = uint8_t(capture[at + i]);
            block[2 * i + 1] = uint8_t(uint16_t(capture[at + i]) >> 8);
          }
          ok = std::fwrite(block, 1, 2 * n, f) == 2 * n;
        }
        return ok;
      },
      error);
}

void finish_wav_capture(const std::string& path, const std::vector<int16_t>& capture, std::FILE* out,
                        std::FILE* err) {
  // An empty path means that no file was asked for.
  if (path.empty()) return;
  std::string error;
  if (!write_wav(path, capture, error)) {
    std::fprintf(err, "cannot write %s: %s\n", path.c_str(), error.c_str());
    return;
  }
  const size_t frames = capture.size() / 2;
  std::fprintf(out, "wrote %s: %zu frames (%.1f s)\n", path.c_str(), frames, double(frames) / double(kWavRate));
}

}  // namespace vorda::host
