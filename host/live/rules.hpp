#pragma once
// The live shell's arithmetic, kept apart from the window so that it can be checked alone:
// render sizes, the video-RAM page runs that invalidate textures, frame pacing, the present-rate
// limiter, the unlocked mode's line period, host-service clamps, controller words and the
// end-of-run order statistics.

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace vorda::host::live {

inline constexpr double kGuestHz = 200000000.0;  // SH-4 cycles per second

struct Size {
  uint32_t width = 0, height = 0;
  bool operator==(const Size&) const = default;
};

// The render target: the settings height (0 = developer mode, use `scale`) and the aspect
// (0 or less = 4:3).
Size render_size(int settings_height, uint32_t scale, float aspect);
// The window's client size: 720 lines at the aspect (4:3 when 0 or less).
Size window_size(float aspect);

// Calls `invalidate(start, end)` (bytes) for every maximal run of set bits in the 2,048-bit map
// of 4,096-byte video-memory pages.
void for_each_page_run(const uint64_t* map, uint32_t pages, const std::function<void(uint32_t, uint32_t)>& invalidate);

// The smoothed guest frame period: the first sample, then 5% of each new one.
double smooth_period(double period, double sample);
// The pacing clock after one frame of `period_ns`: starts at now, and jumps to now when it has
// fallen more than 50 ms behind.
int64_t advance_pacing(int64_t next, int64_t now, int64_t period_ns);
// Display sync: the factor the guest clock is divided by when the display's rate is within 0.5%
// of the guest's; false (guest clock) otherwise.
bool display_sync_factor(double display_hz, double guest_period_s, double& factor);

// The present-rate limiter of one frame: true to present. `credit` carries over.
bool present_credit_step(double& credit, double display_hz, double seconds);

// One step of the unlocked mode's line-period steering; `current` 0 is the hardware period.
uint64_t unlocked_line_period(uint64_t current, int64_t hardware, uint32_t lines, double display_hz,
                              double host_frame_s);

// Host-service clamps.
uint32_t volume_percent(float value);   // 0..1 -> 0..100, rounded
uint32_t clamp_render_scale(unsigned value);  // 1..8
float clamp_rumble(float value);        // 0..1
float aspect_of(int width, int height);  // 0 for no height

// Port A's benchmark drive at frame counter f (> 1,899).
struct BenchmarkInput {
  uint8_t right_trigger, stick_x, stick_y;
};
BenchmarkInput benchmark_input(uint64_t frame);

// The controller word of the pad actions a, b, x, y, start, d-pad up/down/left/right (active low).
uint16_t controller_buttons(const bool down[9]);

// --- statistics ---
// Sorted copy of a sample vector.
std::vector<float> sorted(const std::vector<float>& samples);
// Appends to a bounded vector (2,000,000 entries).
void append_bounded(std::vector<float>& samples, float value);

// The first free number from `counter` on for which none of the names made by `name_of` exists;
// the counter moves past every number tried.
uint32_t next_free_number(uint32_t& counter, const std::function<std::vector<std::string>(uint32_t)>& name_of,
                          const std::function<bool(const std::string&)>& exists);

// "P6" header and the RGB bytes of RGBA words (R in bits 0-7).
bool write_ppm(std::FILE* file, uint32_t width, uint32_t height, const uint32_t* rgba);

// Milliseconds in an environment text (atof) as nanoseconds; `fallback` when unset.
int64_t env_ms_as_ns(const char* text, int64_t fallback);
// Set, not empty and not beginning with "0".
bool switch_on(const char* text);

}  // namespace vorda::host::live
