/*
 * Logs mixer state as text for a window of samples chosen through an environment variable.
 * probe_init fills one process-wide state, and probe_for then decides for each sample whether to
 * hand out the file, null meaning log nothing. For a logged sample the mixer calls probe_changes
 * first, then builds a ProbeVoice before each voice step and prints it afterwards.
 */
#include "aica/probe.hpp"

#include <cstdlib>
#include <cstring>

#include "aica/channels.hpp"

namespace vorda::aica {

namespace {

constexpr uint32_t kChannelBytes = 0x2000;

struct ProbeState {
  bool initialised = false;
  std::FILE* file = nullptr;
  uint64_t first = 0;
  uint64_t count = 0;
  bool has_snapshot = false;
  uint8_t snapshot[kChannelBytes] = {};
};

ProbeState& state() {
  static ProbeState s;
  return s;
}

}  // namespace

void probe_init() {
  ProbeState& s = state();
  if (s.initialised) return;
  // Set before the variable is examined, so a missing or malformed value is not tried again.
  s.initialised = true;
  const char* env = std::getenv("VORDA_AICA_PROBE");
  if (!env || !*env) return;
  unsigned long long first = 0, count = 0;
  char path[260] = "aica_probe.txt";
  // Two matches are enough, as the path then keeps its default.
  if (std::sscanf(env, "%llu,%llu,%259s", &first, &count, path) < 2) return;
  s.file = std::fopen(path, "w");  // an unwritable path leaves the probe off
  s.first = first;
  s.count = count;
}

std::FILE* probe_for(uint64_t k) {
  const ProbeState& s = state();
  // Comparing the difference avoids overflow in first + count. With first 100 and count 3, samples
  // 100 to 102 pass.
  return s.file && k >= s.first && k - s.first < s.count ? s.file : nullptr;
}

// Call only with the file open, as it is not checked here. The first call logs nothing and just
// takes the snapshot.
void probe_changes(const uint8_t* regs) {
  ProbeState& s = state();
  if (s.has_snapshot) {
    for (uint32_t i = 0; i < kChannelBytes; ++i)
      if (regs[i] != s.snapshot[i])
        std::fprintf(s.file, "    changed ch%02u +%02X: %02X -> %02X\n", i >> 7, i & 0x7F, s.snapshot[i], regs[i]);
  }
  std::memcpy(s.snapshot, regs, kChannelBytes);
  s.has_snapshot = true;
}

void probe_write(uint32_t channel, uint32_t reg, uint32_t size, uint32_t value, uint64_t next_sample) {
  std::FILE* f = probe_for(next_sample);
  if (!f) return;
  std::fprintf(f, "    write ch%02u +%02X size %u -> %04X (before sample %llu)\n", channel, reg, size, value,
               static_cast<unsigned long long>(next_sample));
  std::fflush(f);
}

ProbeVoice::ProbeVoice(const Channel& ch)
    : position(ch.position),
      lsa(ch.lsa),
      lea(ch.lea),
      phase(ch.phase),
      s0(ch.s0),
      s1(ch.s1),
      attenuation(ch.envelope_level >> 16),
      state(ch.envelope_state) {}

void ProbeVoice::print(std::FILE* f, const Channel& ch, int32_t left, int32_t right, int32_t send) const {
  const uint32_t r0 = ch.reg16(0x00);
  std::fprintf(f,
               "  ch%02d fmt%u lp%u CA %5u LSA %5u LEA %5u s0 %6d s1 %6d fp %4u aeg %3d/%d TL %3u flt%d L %6d R %6d "
               "dsp %7d\n",
               int(ch.index), (r0 >> 7) & 3, (r0 >> 9) & 1, position, lsa, lea, s0, s1, phase, attenuation, state,
               unsigned(ch.regs[0x29]), int(ch.filter_on), left, right, send);
}

}  // namespace vorda::aica
