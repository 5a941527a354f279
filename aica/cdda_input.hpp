#pragma once
// The CD-audio input of the mix: the next stereo sample of the track the
// GD-ROM drive plays, read sector by sector from the disc.

#include <cstdint>

namespace vorda::aica {

// The next left and right samples, 0 without playback or while paused;
// moves the playback position on, repeats or stops at the track's end, and
// stops with a line on stderr when a sector cannot be read.
void cdda_input(int16_t& left, int16_t& right);

}  // namespace vorda::aica
