#pragma once
// The tile accelerator's parameter parser: collects every 32-byte unit of a
// render into one word list, follows the 32/64-byte unit sizes of headers and
// vertices, and counts parameters per list type.

#include <cstdint>
#include <functional>
#include <vector>

namespace vorda::pvr {

namespace ta {
// List types.
inline constexpr uint32_t kOpaque = 0;
inline constexpr uint32_t kOpaqueModifier = 1;
inline constexpr uint32_t kTranslucent = 2;
inline constexpr uint32_t kTranslucentModifier = 3;
inline constexpr uint32_t kPunchThrough = 4;
inline constexpr uint32_t kListTypes = 5;
inline constexpr uint32_t kNoList = 7;
// Per-list counters.
inline constexpr uint32_t kPolygons = 0;
inline constexpr uint32_t kSprites = 1;
inline constexpr uint32_t kModifierVolumes = 2;
inline constexpr uint32_t kVertices = 3;
inline constexpr uint32_t kParameters = 4;
inline constexpr uint32_t kListEnds = 5;
inline constexpr uint32_t kCounters = 6;
// Parameter types (PCW bits 29-31).
inline constexpr uint32_t kEndOfList = 0;
inline constexpr uint32_t kUserTileClip = 1;
inline constexpr uint32_t kObjectListSet = 2;
inline constexpr uint32_t kPolygonHeader = 4;
inline constexpr uint32_t kSprite = 5;
inline constexpr uint32_t kVertex = 7;
}  // namespace ta

class TaState {
 public:
  // Parser states: 0 no object, 1 polygon with 32-byte vertices, 2 polygon or
  // sprite with 64-byte vertices, 3 modifier volume; 4-7 expect the second
  // half of a 64-byte unit and then return to 1, 2, 2, 3.
  void push_parameter(const uint32_t words[8]);
  // Parser reset, snapshot policy on the current words, counters cleared;
  // the words end up empty.
  void list_init();
  // Parser and counters reset as by list_init; the words and the snapshots
  // stay, and the list counts as continued.
  void list_cont();
  // A translucent list of more than 6 vertices with at least one list end.
  bool complete() const;

  std::function<void(uint32_t)> list_end;  // called with the list type
  uint32_t counters[ta::kListTypes][ta::kCounters] = {};
  uint64_t parameters = 0;  // every 32-byte unit pushed since construction
  uint64_t skipped = 0;     // reserved types 3 and 6, vertices outside an object
  uint32_t list_type = ta::kNoList;
  std::vector<uint32_t> words;  // the current list, 8 words per unit
  uint32_t state = 0;

 private:
  void reset_parser();
  void count(uint32_t list, uint32_t counter) {
    if (list < ta::kListTypes) ++counters[list][counter];
  }
};

}  // namespace vorda::pvr
