#pragma once
// Builds TA parameter streams: control words and vertices of every type, each
// object in the unit sizes the hardware gives it. The sizes follow the
// hardware's polygon and vertex type tables: a header is 64 bytes for
// intensity colour with two volumes or with a textured offset colour; a vertex
// is 64 bytes when textured with floating colour or two volumes, and for
// sprites and modifier volumes.

#include <array>
#include <cstdint>
#include <vector>

namespace vorda::test {

using Unit = std::array<uint32_t, 8>;

struct Polygon {
  uint32_t list = 0;  // list type, PCW bits 24-26
  bool textured = false;
  bool offset = false;
  uint32_t colour = 0;  // 0 packed, 1 floating, 2 intensity, 3 intensity from the previous face
  bool two_volumes = false;
  bool uv16 = false;
};

namespace pcw {
constexpr uint32_t kEndOfStrip = 1u << 28;
constexpr uint32_t type(uint32_t t) { return t << 29; }
constexpr uint32_t list(uint32_t l) { return l << 24; }
inline uint32_t polygon(const Polygon& p) {
  return type(4) | list(p.list) | (p.two_volumes ? 1u << 6 : 0) | (p.colour & 3) << 4 |
         (p.textured ? 1u << 3 : 0) | (p.offset ? 1u << 2 : 0) | (p.uv16 ? 1u : 0);
}
}  // namespace pcw

inline bool is_modifier_list(uint32_t list) { return list == 1 || list == 3; }

inline uint32_t header_units(const Polygon& p) {
  if (is_modifier_list(p.list)) return 1;
  const bool intensity = p.colour == 2;
  return intensity && (p.two_volumes || (p.textured && p.offset)) ? 2 : 1;
}

inline uint32_t vertex_units(const Polygon& p) {
  if (is_modifier_list(p.list)) return 2;
  return p.textured && (p.colour == 1 || p.two_volumes) ? 2 : 1;
}

class TaStream {
 public:
  // The second half of every 64-byte unit starts with 0, which read as a
  // control word would be an end of list.
  static constexpr uint32_t kSecondHalf = 0;

  TaStream& polygon(const Polygon& p) {
    emit(pcw::polygon(p), header_units(p));
    vertex_size_ = vertex_units(p);
    return *this;
  }
  TaStream& sprite(uint32_t list) {
    emit(pcw::type(5) | pcw::list(list), 1);
    vertex_size_ = 2;
    return *this;
  }
  TaStream& vertices(uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) emit(pcw::type(7) | (i + 1 == count ? pcw::kEndOfStrip : 0), vertex_size_);
    return *this;
  }
  TaStream& end_of_list(uint32_t list = 0) { return control(pcw::type(0) | pcw::list(list)); }
  TaStream& user_clip() { return control(pcw::type(1)); }
  // Object list set, with `tag` in its second word.
  TaStream& object_list_set(uint32_t tag = 0) {
    Unit u{pcw::type(2), tag};
    units.push_back(u);
    return *this;
  }
  TaStream& control(uint32_t word) {
    emit(word, 1);
    return *this;
  }

  size_t words() const { return units.size() * 8; }

  std::vector<Unit> units;

 private:
  void emit(uint32_t first, uint32_t size) {
    Unit u{first, 0x3F800000, 0x40000000, 0x3F000000, 0x11223344, 0x55667788, 0x99AABBCC, 0xDDEEFF00};
    units.push_back(u);
    if (size == 2) units.push_back(Unit{kSecondHalf, 0x3F800000, 0, 0, 0, 0, 0, 0});
  }
  uint32_t vertex_size_ = 1;
};

}  // namespace vorda::test
