/*
 * Collects the TA stream in 32-byte units and tracks whether the next one starts with a control
 * word or is the second half of a 64-byte header or vertex. The counters it keeps per list decide
 * in complete() whether a list init may keep the list as a snapshot.
 */
#include "pvr/ta_state.hpp"

#include "pvr/ta_snapshot.hpp"

namespace vorda::pvr {

namespace {

// PCW fields.
constexpr bool textured(uint32_t pcw) { return pcw & (1u << 3); }
constexpr bool offset(uint32_t pcw) { return pcw & (1u << 2); }
constexpr uint32_t colour_type(uint32_t pcw) { return (pcw >> 4) & 3; }
constexpr bool two_volumes(uint32_t pcw) { return pcw & (1u << 6); }
constexpr uint32_t kFloatColour = 1, kIntensity = 2;

// State after a polygon header outside a modifier-volume list.
uint32_t polygon_state(uint32_t pcw) {
  // The result is 1 for 32-byte vertices and 2 for 64-byte ones; 4 and 5 first expect a second
  // header half, then go on as 1 and 2. A low byte of 0x2C (textured, offset, intensity) gives 4.
  const uint32_t colour = colour_type(pcw);
  if (textured(pcw)) {
    if (colour == kFloatColour) return 2;
    if (two_volumes(pcw)) return colour == kIntensity ? 5 : 2;
    return colour == kIntensity && offset(pcw) ? 4 : 1;
  }
  return two_volumes(pcw) && colour == kIntensity ? 4 : 1;
}

}  // namespace

void TaState::push_parameter(const uint32_t unit[8]) {
  ++parameters;
  words.insert(words.end(), unit, unit + 8);
  // States 4 to 7 take this unit as a second half. Its first word is data, so it must not be
  // decoded as a control word.
  switch (state) {
    case 4: state = 1; return;
    case 5:
    case 6: state = 2; return;
    case 7: state = 3; return;
    default: break;
  }
  const uint32_t pcw = unit[0];
  // An open list keeps its type until its end; the control word's own type counts only when none
  // is open.
  const uint32_t list = list_type != ta::kNoList ? list_type : (pcw >> 24) & 7;
  switch (pcw >> 29) {
    case ta::kEndOfList:
      count(list, ta::kListEnds);
      if (list_end) list_end(list);
      list_type = ta::kNoList;
      state = 0;
      break;
    case ta::kUserTileClip:
    case ta::kObjectListSet:
      count(list_type, ta::kParameters);
      break;
    case ta::kPolygonHeader:
      list_type = list;
      count(list, ta::kParameters);
      if (list & 1) {  // modifier-volume lists (and the odd values beyond them)
        count(list, ta::kModifierVolumes);
        state = 3;
      } else {
        count(list, ta::kPolygons);
        state = polygon_state(pcw);
      }
      break;
    case ta::kSprite:
      list_type = list;
      count(list, ta::kSprites);
      count(list, ta::kParameters);
      state = 2;
      break;
    case ta::kVertex:
      count(list_type, ta::kVertices);
      count(list_type, ta::kParameters);
      if (state == 2) state = 6;
      else if (state == 3) state = 7;
      else if (state == 0) ++skipped;
      break;
    default:  // reserved types 3 and 6
      ++skipped;
      break;
  }
}

void TaState::reset_parser() {
  // Leaves words alone, so after list_cont new parameters join the same list.
  state = 0;
  list_type = ta::kNoList;
  for (auto& list : counters) {
    for (uint32_t& c : list) c = 0;
  }
}

void TaState::list_init() {
  // Has to run before reset_parser, because complete() reads the counters.
  snapshot_list_init(words, complete());
  words.clear();
  reset_parser();
}

void TaState::list_cont() {
  reset_parser();
  ta_list_continued = true;
}

bool TaState::complete() const {
  // Seven translucent vertices and a list end are the minimum, counted since the last init or
  // continuation.
  return counters[ta::kTranslucent][ta::kVertices] > 6 && counters[ta::kTranslucent][ta::kListEnds] > 0;
}

}  // namespace vorda::pvr
