#pragma once
// The sample probe: with VORDA_AICA_PROBE="first,count[,path]" the mixer logs its
// inner values for samples first to first + count - 1 into a file.

#include <cstdint>
#include <cstdio>

namespace vorda::aica {

struct Channel;

// Reads the switch and opens the file, once per process.
void probe_init();
// The open probe file when sample index k lies in the window, else null.
std::FILE* probe_for(uint64_t k);
// Register-change lines against the last snapshot of the channel registers; then a new snapshot.
void probe_changes(const uint8_t* regs);
void probe_write(uint32_t channel, uint32_t reg, uint32_t size, uint32_t value, uint64_t next_sample);

// The channel's values before its voice steps, for its probe line.
struct ProbeVoice {
  uint32_t position, lsa, lea, phase;
  int32_t s0, s1, attenuation, state;
  explicit ProbeVoice(const Channel& ch);
  void print(std::FILE* f, const Channel& ch, int32_t left, int32_t right, int32_t send) const;
};

}  // namespace vorda::aica
