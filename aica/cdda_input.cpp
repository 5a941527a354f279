/*
 * Plays one stereo frame per call from the drive's shared state, loading a sector whenever the
 * byte position is 0 and wrapping at the track's end.
 */
#include "aica/cdda_input.hpp"

#include <cstdio>

#include "hle/cdda.hpp"
#include "mem/memory.hpp"

namespace vorda::aica {

void cdda_input(int16_t& left, int16_t& right) {
  hle::CddaState& s = hle::cdda;
  left = right = 0;
  if (!s.track || s.paused) return;
  if (s.position == 0 && (!s.disc || !s.disc->read_sector(s.lba, s.sector))) {
    std::fprintf(stderr, "CDDA: cannot read track %u sector %u\n", uint32_t(s.track->number), s.lba);
    s.stop();
    return;
  }
  left = mem::load_le<int16_t>(s.sector + s.position);
  right = mem::load_le<int16_t>(s.sector + s.position + 2);
  if (s.position + 4 < gdrom::kRawSectorBytes) {
    s.position += 4;
    return;
  }
  s.position = 0;
  if (++s.lba < s.track->start + s.track->frames) return;
  if (s.repeat == 0) {
    s.stop();
    return;
  }
  // A finite count holds the replays left, so 2 plays the track three times in all.
  if (s.repeat != hle::kCddaRepeatForever) --s.repeat;
  s.lba = s.track->start;
}

}  // namespace vorda::aica
