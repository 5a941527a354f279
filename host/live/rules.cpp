/*
 * Works out the live shell's sizes, timing steps, clamps and output as free functions that hold no
 * state of their own. Whatever must last between frames, such as the pacing time, the present
 * credit or the name counter, is passed in and handed back through the result or a reference.
 * Pacing counts in nanoseconds, display sync in seconds and the line period in guest cycles, so
 * callers convert.
 */
#include "host/live/rules.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace vorda::host::live {

namespace {
uint32_t round_float(float value) { return uint32_t(value + 0.5f); }
}  // namespace

Size render_size(int settings_height, uint32_t scale, float aspect) {
  if (settings_height != 0) {
    const uint32_t h = uint32_t(settings_height);
    return {aspect > 0 ? round_float(float(h) * aspect) : h * 4 / 3, h};
  }
  const float s = float(scale);
  // The base is 640x480 per scale step and the aspect stretches only the width: scale 2 at 16:9
  // gives 1707 by 960.
  return {aspect > 0 ? round_float(s * 640.0f * (aspect / (4.0f / 3.0f))) : round_float(s * 640.0f), scale * 480};
}

Size window_size(float aspect) {
  const float a = aspect > 0 ? aspect : 4.0f / 3.0f;
  return {uint32_t(a * 720.0f), 720};
}

void for_each_page_run(const uint64_t* map, uint32_t pages, const std::function<void(uint32_t, uint32_t)>& invalidate) {
  uint32_t page = 0;
  while (page < pages) {
    const uint64_t word = map[page / 64];
    if (word == 0 && page % 64 == 0) {
      page += 64;
      continue;
    }
    if (!((word >> (page % 64)) & 1)) {
      ++page;
      continue;
    }
    // A run may cross words: bits 63 and 64 set make one call, from 63 * 4096 to 65 * 4096, the
    // end being exclusive.
    const uint32_t start = page;
    while (page < pages && ((map[page / 64] >> (page % 64)) & 1)) ++page;
    invalidate(start * 4096u, page * 4096u);
  }
}

double smooth_period(double period, double sample) { return period == 0 ? sample : 0.05 * sample + 0.95 * period; }

int64_t advance_pacing(int64_t next, int64_t now, int64_t period_ns) {
  if (next == 0) return now;
  next += period_ns;
  // A long stall is forgiven instead of repaid with a burst of short frames: 60 ms behind restarts
  // at now, 30 ms behind is still caught up.
  if (now - next > 50000000) next = now;
  return next;
}

bool display_sync_factor(double display_hz, double guest_period_s, double& factor) {
  if (!(guest_period_s > 0) || !(display_hz > 0)) return false;
  const double guest_hz = 1.0 / guest_period_s;
  if (std::fabs(display_hz - guest_hz) / guest_hz >= 0.005) return false;
  // The 0.9999 keeps the guest just slower than the display: 60 Hz against 59.94 Hz gives about
  // 1.0009, turning a 16.683 ms frame into 16.668 ms.
  factor = 0.9999 * display_hz / guest_hz;
  return true;
}

bool present_credit_step(double& credit, double display_hz, double seconds) {
  if (display_hz < 1.0 || display_hz >= 59.9 || seconds <= 0) {
    credit = 0;
    return true;
  }
  // A frame earns the part of a refresh it covers, at most one, so a long frame cannot bank
  // several presents. At 30 Hz, frames of 1/60 s earn 0.5 each and every second one is shown.
  credit += std::min(display_hz * seconds, 1.0);
  if (credit < 1.0) return false;
  credit -= 1.0;
  return true;
}

uint64_t unlocked_line_period(uint64_t current, int64_t hardware, uint32_t lines, double display_hz,
                              double host_frame_s) {
  const double hw = double(hardware);
  const double n = double(lines ? lines : 1);
  double floor = 1;
  // At the floor a frame lasts slightly more than one refresh: 100 Hz and 500 lines give 4004
  // cycles per line.
  if (display_hz >= 1) floor = std::min(hw, std::max(1.0, kGuestHz * 1.001 / (display_hz * n)));
  const double goal = std::min(hw, std::max(floor, kGuestHz * host_frame_s * 1.08 / n));
  const double cur = current != 0 ? double(current) : hw;
  // A longer period is approached faster (22% of the gap) than a shorter one (8%), so slow host
  // frames are answered quickly.
  const double next = goal > cur ? cur + (goal - cur) * 0.22 : cur + (goal - cur) * 0.08;
  return uint64_t(std::max(next, floor) + 0.5);
}

uint32_t volume_percent(float value) {
  const float v = std::clamp(value, 0.0f, 1.0f);
  return uint32_t(int(v * 100.0f + 0.5f));
}

uint32_t clamp_render_scale(unsigned value) { return std::clamp(value, 1u, 8u); }

float clamp_rumble(float value) { return std::clamp(value, 0.0f, 1.0f); }

float aspect_of(int width, int height) { return height == 0 ? 0.0f : float(width) / float(height); }

BenchmarkInput benchmark_input(uint64_t frame) {
  const uint64_t e = (frame - 1900) % 480;
  BenchmarkInput in;
  // 480 is not a multiple of 90, so the 30 held frames that end a cycle join the next 60 into one
  // press.
  in.right_trigger = e % 90 <= 59 ? 0xFF : 0;
  in.stick_y = e <= 149 ? 48 : 128;
  in.stick_x = (e >= 161 && e <= 209) ? 190 : 128;
  return in;
}

uint16_t controller_buttons(const bool down[9]) {
  // a, b, x, y, start, up, down, left, right
  static constexpr int kBit[9] = {2, 1, 10, 9, 3, 4, 5, 6, 7};
  uint32_t pressed = 0;
  for (int i = 0; i < 9; ++i)
    if (down[i]) pressed |= 1u << kBit[i];
  // Unassigned bits read as released too: a alone gives 0xFFFB.
  return uint16_t(~pressed);
}

std::vector<float> sorted(const std::vector<float>& samples) {
  std::vector<float> copy = samples;
  std::sort(copy.begin(), copy.end());
  return copy;
}

void append_bounded(std::vector<float>& samples, float value) {
  if (samples.size() <= 1999999) samples.push_back(value);
}

uint32_t next_free_number(uint32_t& counter, const std::function<std::vector<std::string>(uint32_t)>& name_of,
                          const std::function<bool(const std::string&)>& exists) {
  for (;;) {
    const uint32_t n = counter++;
    bool taken = false;
    for (const std::string& name : name_of(n))
      if (exists(name)) {
        taken = true;
        break;
      }
    if (!taken) return n;
  }
}

bool write_ppm(std::FILE* file, uint32_t width, uint32_t height, const uint32_t* rgba) {
  if (std::fprintf(file, "P6\n%u %u\n255\n", width, height) < 0) return false;
  if (!rgba) return true;
  std::vector<uint8_t> row(size_t(width) * 3);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      const uint32_t p = rgba[size_t(y) * width + x];
      row[x * 3] = uint8_t(p);
      row[x * 3 + 1] = uint8_t(p >> 8);
      row[x * 3 + 2] = uint8_t(p >> 16);
    }
    if (std::fwrite(row.data(), 1, row.size(), file) != row.size()) return false;
  }
  return true;
}

int64_t env_ms_as_ns(const char* text, int64_t fallback) {
  if (!text) return fallback;
  return int64_t(std::atof(text) * 1000000.0);
}

bool switch_on(const char* text) { return text && text[0] != '\0' && text[0] != '0'; }

}  // namespace vorda::host::live
