/*
 * Decides which TA list a render receives: the current, the held or the saved one. A list init may
 * set a complete list aside, STARTRENDER chooses, and finish_render then updates the mode, flags
 * and lists for the next frame. These steps share the process-wide variables below, so their order
 * matters.
 */
#include "pvr/ta_snapshot.hpp"

#include <utility>

namespace vorda::pvr {

uint32_t ta_snapshot_mode = 0;
std::vector<uint32_t> ta_held_list;
std::vector<uint32_t> ta_saved_list;
bool ta_full_view = false;
bool ta_prefer_snapshot = false;
bool ta_save_next = false;
bool ta_list_continued = false;

void move_list(std::vector<uint32_t>& from, std::vector<uint32_t>& to) {
  // Swapping before clearing lets both vectors keep their storage for reuse.
  to.swap(from);
  from.clear();
}

void snapshot_list_init(std::vector<uint32_t>& current, bool complete) {
  ta_list_continued = false;
  if (!complete || current.empty()) {
    current.clear();
    return;
  }
  if (ta_snapshot_mode == 1 && ta_held_list.empty()) {
    move_list(current, ta_held_list);
  } else if (ta_save_next) {
    move_list(current, ta_saved_list);
    // One request saves one list.
    ta_save_next = false;
  } else {
    current.clear();
  }
}

std::vector<uint32_t>* choose_render_list(std::vector<uint32_t>& current, bool translucent_end,
                                          bool same_buffers) {
  if (ta_snapshot_mode != 0 || same_buffers) return ta_held_list.empty() ? &current : &ta_held_list;
  if (!translucent_end || (ta_full_view && !ta_list_continued)) {
    // The current list is not ready, so the next complete one is requested and the previously
    // saved one, if present, stands in.
    ta_save_next = true;
    return ta_saved_list.empty() ? nullptr : &ta_saved_list;
  }
  if (ta_prefer_snapshot) {
    for (std::vector<uint32_t>* list : {&ta_held_list, &ta_saved_list}) {
      if (!list->empty()) return list;
    }
  }
  return &current;
}

void finish_render(std::vector<uint32_t>& list) {
  if (!ta_held_list.empty()) {
    if (ta_snapshot_mode == 1) ta_snapshot_mode = 0;
    list.clear();
  } else if (ta_snapshot_mode != 0) {
    ta_snapshot_mode = 0;
    list.clear();
  } else {
    // After a saved list the request stays set, so the next complete list is saved too.
    if (&list != &ta_saved_list) {
      ta_full_view = false;
      ta_save_next = false;
    }
    ta_saved_list.clear();
  }
}

}  // namespace vorda::pvr
