#pragma once
// The CD-audio playback state: the GD-ROM driver starts, pauses and stops a
// track here, and the sound chip's mixer plays it sample by sample. Both run
// on the thread that runs the guest; there is one state per process.

#include <cstdint>

#include "gdrom/disc.hpp"

namespace vorda::hle {

inline constexpr uint32_t kCddaRepeatForever = 15;

struct CddaState {
  gdrom::Disc* disc = nullptr;                // the disc being played; not owned
  const gdrom::TrackRecord* track = nullptr;  // the playing track; null = stopped
  uint32_t lba = 0;                           // sector in `sector` (the next to read while position is 0)
  uint32_t position = 0;                      // byte of the next stereo sample: 0-2,348 in steps of 4
  uint32_t repeat = 0;                        // passes left after this one; 15 = forever
  uint8_t paused = 0;
  uint8_t sector[gdrom::kRawSectorBytes] = {};  // 16-bit little-endian samples, left then right
  // The mixer, told before the driver looks at or changes the playback: it
  // mixes the samples it holds first.
  void (*sync_hook)(void*) = nullptr;
  void* sync_object = nullptr;

  void sync() const {
    if (sync_hook) sync_hook(sync_object);
  }

  // Clears the disc, the track and the pause flag; the hook stays.
  void stop() {
    disc = nullptr;
    track = nullptr;
    paused = 0;
  }
  bool playing() const { return track && !paused; }
};

extern CddaState cdda;

}  // namespace vorda::hle
