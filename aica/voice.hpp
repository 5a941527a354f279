#pragma once
// Tables shared by the register decode and the per-sample voice code.

#include <array>
#include <cstdint>

namespace vorda::aica {

// Envelope and filter rate increments, by rate index 0-63.
extern const uint32_t kIncrementTable[64];
// Filter Q values, by Q.
extern const int32_t kQTable[32];
// Pitch-LFO factors (1024 = unity): 8 depths of 256 entries.
extern const std::array<std::array<int32_t, 256>, 8> kPitchLfo;
// Q15 gains of attenuations in steps of 2^(-1/16), 0-255.
extern const std::array<int32_t, 256> kAttenuationGain;
// The same indexed by the sum of an envelope-and-LFO attenuation (up to 510) and
// a level attenuation (up to 765): sums from 255 up take the gain of 255.
inline constexpr uint32_t kSummedAttenuations = 1280;
extern const std::array<int32_t, kSummedAttenuations> kSummedAttenuationGain;
// Q15 gains of 3 dB level steps, 0 (off) to 15.
extern const int32_t kLevelGain[16];

}  // namespace vorda::aica
