// P and Q parity (the Reed-Solomon product code) of a raw 2,352-byte CD-ROM sector.
#pragma once

#include <cstdint>

namespace vorda::chd {

constexpr uint32_t kCdSectorBytes = 2352;
constexpr uint32_t kCdSubcodeBytes = 96;
constexpr uint32_t kCdFrameBytes = kCdSectorBytes + kCdSubcodeBytes;

// The 12-byte sync pattern that opens every data sector.
extern const uint8_t kCdSync[12];

// True when the sector starts with the sync pattern and its stored P and Q parity are correct.
bool cd_ecc_valid(const uint8_t* sector);

// Writes the sync pattern, then computes P and Q (Q covers P) into the sector. A sector whose mode byte
// (byte 15) is 2 has its header bytes 12-15 counted as zero, as mode 2 requires.
void cd_ecc_generate(uint8_t* sector);

}  // namespace vorda::chd
