#pragma once
// Checks a 44.1 kHz 16-bit stereo recording of a tone (raw, or after a
// header): the silence before and after it is cut, silent stretches inside
// it are counted, and sox measures the frequency of the rest. sox's rough frequency is a
// slope estimate, true for a sine only, so a low-pass below the second
// harmonic of the expected tone keeps its fundamental alone. Also runs the
// commands of the audio tests.

#include <cstdint>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/host/platform/command_output.hpp"

namespace vorda::host::test {

// A path in the test temporary folder, unique to this process: other test
// runs may share the folder.
inline std::string temp_path(const std::string& name) {
  return (std::filesystem::path(::testing::TempDir()) / (std::to_string(getpid()) + "_" + name)).string();
}

using vorda::test::command_output;

struct ToneCheck {
  std::string error;
  uint32_t frames = 0;  // from the first to the last non-silent frame
  uint32_t lead = 0;    // silent frames before the first
  uint32_t total = 0;   // frames in the recording
  uint32_t gaps = 0;    // runs of 32 or more silent frames inside
  double frequency = 0;  // of the left channel
};

// `measured_frames`, when not 0, limits the frequency measurement to the
// tone's first frames.
inline ToneCheck check_tone(const std::string& raw_path, const std::string& sox, double expected,
                            size_t header_bytes = 0, size_t measured_frames = 0) {
  ToneCheck check;
  std::ifstream in(raw_path, std::ios::binary);
  std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
  if (bytes.size() <= header_bytes + 4) {
    check.error = "no samples in " + raw_path;
    return check;
  }
  std::vector<int16_t> s((bytes.size() - header_bytes) / 2);
  for (size_t i = 0; i < s.size(); ++i)
    s[i] = int16_t(uint8_t(bytes[header_bytes + 2 * i]) | uint8_t(bytes[header_bytes + 2 * i + 1]) << 8);
  const size_t frames = s.size() / 2;
  auto silent = [&](size_t f) { return s[2 * f] == 0 && s[2 * f + 1] == 0; };
  size_t first = 0, last = frames;
  while (first < frames && silent(first)) ++first;
  while (last > first && silent(last - 1)) --last;
  if (first == last) {
    check.error = "only silence in " + raw_path;
    return check;
  }
  check.frames = uint32_t(last - first);
  check.lead = uint32_t(first);
  check.total = uint32_t(frames);
  for (size_t f = first, run = 0; f < last; ++f) {
    run = silent(f) ? run + 1 : 0;
    if (run == 32) ++check.gaps;
  }
  // The frequency is that of what was played: the gaps a starved device put in are left out.
  std::vector<int16_t> tone;
  tone.reserve(2 * (last - first));
  for (size_t f = first, run = 0; f < last; ++f) {
    if (silent(f)) {
      ++run;
      continue;
    }
    if (run < 32) tone.insert(tone.end(), 2 * run, 0);
    run = 0;
    tone.insert(tone.end(), {s[2 * f], s[2 * f + 1]});
  }
  const std::string cut = raw_path + ".tone.raw";
  {
    std::ofstream out(cut, std::ios::binary);
    const size_t measured = measured_frames ? std::min(measured_frames, tone.size() / 2) : tone.size() / 2;
    out.write(reinterpret_cast<const char*>(tone.data()), std::streamsize(4 * measured));
  }
  const std::string command = sox + " -t raw -r 44100 -e signed -b 16 -c 2 -L '" + cut + "' -n remix 1 sinc -" +
                              std::to_string(int(1.5 * expected)) + " stat 2>&1";
  const std::string text = command_output(command);
  std::filesystem::remove(cut);
  const size_t at = text.find("Rough   frequency:");
  if (at == std::string::npos) {
    check.error = "sox stat gave no frequency:\n" + text;
    return check;
  }
  check.frequency = std::stod(text.substr(at + 18));
  return check;
}

}  // namespace vorda::host::test
