/*
 * Computes and checks the two layers of parity in a raw CD sector using tables built at compile
 * time. Checking and generating share parity(), which walks a codeword's byte offsets and solves
 * for its two parity bytes; one compares them with the stored bytes, the other writes them.
 */
#include "chd/cd_ecc.hpp"

#include <array>
#include <cstring>

namespace vorda::chd {

const uint8_t kCdSync[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

namespace {

constexpr uint32_t kPOffset = 0x81C;  // 2 x 86 P bytes
constexpr uint32_t kQOffset = 0x8C8;  // 2 x 52 Q bytes

// GF(2^8) with polynomial 0x11D.
constexpr uint8_t gf_mul2(uint8_t v) { return uint8_t((v << 1) ^ ((v & 0x80) ? 0x1D : 0)); }

constexpr uint8_t gf_mul(uint8_t a, uint8_t b) {
  uint8_t r = 0;
  while (b) {
    if (b & 1) r ^= a;
    a = gf_mul2(a);
    b >>= 1;
  }
  return r;
}

// Tries every candidate, which is cheap enough at compile time; zero has no inverse and yields 0.
constexpr uint8_t gf_inverse(uint8_t v) {
  for (uint32_t x = 1; x < 256; ++x)
    if (gf_mul(v, uint8_t(x)) == 1) return uint8_t(x);
  return 0;
}

// Division by (1 + alpha) = 3, as a table.
constexpr std::array<uint8_t, 256> make_div3() {
  std::array<uint8_t, 256> t{};
  const uint8_t inv3 = gf_inverse(3);
  for (uint32_t i = 0; i < 256; ++i) t[i] = gf_mul(uint8_t(i), inv3);
  return t;
}

constexpr std::array<uint8_t, 256> make_mul2() {
  std::array<uint8_t, 256> t{};
  for (uint32_t i = 0; i < 256; ++i) t[i] = gf_mul2(uint8_t(i));
  return t;
}

constexpr std::array<uint8_t, 256> kDiv3 = make_div3();
constexpr std::array<uint8_t, 256> kMul2 = make_mul2();

// Offsets of the bytes of P codeword k (24 bytes) and Q codeword k (43 bytes), from the sector start.
struct Layout {
  std::array<std::array<uint16_t, 24>, 86> p{};
  std::array<std::array<uint16_t, 43>, 52> q{};
};

// P codewords run down columns 86 bytes apart: k = 3, r = 1 gives 12 + 2 + 1 + 86 = 101. Q
// codewords run diagonally and wrap at 2236: k = 0, j = 26 gives 2288 % 2236 = 52, so offset 64.
constexpr Layout make_layout() {
  Layout l{};
  for (uint32_t k = 0; k < 86; ++k)
    for (uint32_t r = 0; r < 24; ++r) l.p[k][r] = uint16_t(12 + 2 * (k >> 1) + (k & 1) + 86 * r);
  for (uint32_t k = 0; k < 52; ++k)
    for (uint32_t j = 0; j < 43; ++j) l.q[k][j] = uint16_t(12 + ((86 * (k >> 1) + (k & 1) + 88 * j) % 2236));
  return l;
}

constexpr Layout kLayout = make_layout();

// The two parity bytes of one codeword. `zero_header` makes bytes 12-15 count as zero.
template <size_t N>
void parity(const uint8_t* sector, const std::array<uint16_t, N>& offsets, bool zero_header, uint8_t& p0,
            uint8_t& p1) {
  // e is the plain XOR and a the weighted sum. If only the last data byte is 1, then e = 1 and a =
  // 2, so p0 = (4 ^ 1) / 3 = 3 and p1 = 2, and all bytes XOR to zero.
  uint8_t e = 0, a = 0;
  for (uint16_t off : offsets) {
    const uint8_t v = (zero_header && off < 16) ? 0 : sector[off];
    e ^= v;
    a = kMul2[a ^ v];
  }
  p0 = kDiv3[kMul2[a] ^ e];
  p1 = p0 ^ e;
}

}  // namespace

bool cd_ecc_valid(const uint8_t* sector) {
  if (std::memcmp(sector, kCdSync, sizeof kCdSync) != 0) return false;
  const bool zero_header = sector[15] == 0x02;
  uint8_t p0, p1;
  for (uint32_t k = 0; k < 86; ++k) {
    parity(sector, kLayout.p[k], zero_header, p0, p1);
    if (sector[kPOffset + k] != p0 || sector[kPOffset + 86 + k] != p1) return false;
  }
  for (uint32_t k = 0; k < 52; ++k) {
    parity(sector, kLayout.q[k], zero_header, p0, p1);
    if (sector[kQOffset + k] != p0 || sector[kQOffset + 52 + k] != p1) return false;
  }
  return true;
}

void cd_ecc_generate(uint8_t* sector) {
  std::memcpy(sector, kCdSync, sizeof kCdSync);
  const bool zero_header = sector[15] == 0x02;
  for (uint32_t k = 0; k < 86; ++k)
    parity(sector, kLayout.p[k], zero_header, sector[kPOffset + k], sector[kPOffset + 86 + k]);
  // Must follow the P loop, whose results it reads. Q's own output starts at 2248, just past the
  // last byte it covers.
  for (uint32_t k = 0; k < 52; ++k)
    parity(sector, kLayout.q[k], zero_header, sector[kQOffset + k], sector[kQOffset + 52 + k]);
}

}  // namespace vorda::chd
