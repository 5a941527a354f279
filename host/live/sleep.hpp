#pragma once
// Sleeping until a moment of the steady clock (nanoseconds, std::chrono::steady_clock).

#include <cstdint>

namespace vorda::host::live {

int64_t steady_ns();
// Plain sleep; returns at once when the deadline has passed.
void sleep_until(int64_t deadline);
// An absolute wait on the monotonic clock, optionally finished by spinning the last
// VORDA_SPIN_MS milliseconds (read once).
void sleep_until_precise(int64_t deadline);
// Spin time in microseconds from a VORDA_SPIN_MS text (null: 0).
int64_t spin_microseconds(const char* text);

}  // namespace vorda::host::live
