/*
 * Packs commands into units of eight 32-bit words and collects them in a Stream, whose calls
 * chain; the helpers just OR fields together, so arguments must fit.
 */
#pragma once
// Builders for TA parameter units in display-list tests.

#include <array>
#include <bit>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace vorda::render::test {

using Unit = std::array<uint32_t, 8>;

inline uint32_t f2w(float f) { return std::bit_cast<uint32_t>(f); }

// PCW fields.
inline constexpr uint32_t kEndOfStrip = 1u << 28;
// A `list` above 15 would reach bit 28, which is kEndOfStrip. pcw_of(7) is 0xE0000000.
inline uint32_t pcw_of(uint32_t type, uint32_t list = 0, uint32_t flags = 0) {
  return type << 29 | list << 24 | flags;
}
inline uint32_t poly_flags(uint32_t colour_type, bool textured, bool uv16, bool offset, bool two_volumes) {
  return uint32_t{two_volumes} << 6 | colour_type << 4 | uint32_t{textured} << 3 | uint32_t{offset} << 2 |
         uint32_t{uv16};
}

struct Stream {
  std::vector<uint32_t> words;
  Stream& add(const Unit& u) {
    words.insert(words.end(), u.begin(), u.end());
    return *this;
  }
  // Only the first word is given; aggregate initialisation zeroes the other seven.
  Stream& end_of_list() { return add({pcw_of(0)}); }
  // A 32-byte packed-colour vertex.
  Stream& vertex(float x, float y, float z, bool end = false, uint32_t colour = 0xFF000000) {
    return add({pcw_of(7) | (end ? kEndOfStrip : 0), f2w(x), f2w(y), f2w(z), 0, 0, colour, 0});
  }
  size_t units() const { return words.size() / 8; }
};

}  // namespace vorda::render::test
