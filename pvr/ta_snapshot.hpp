#pragma once
// Process-wide TA list snapshots: a finished list set aside at TA list init
// and handed to the host instead of the current one at STARTRENDER, so that a
// split-screen frame built as two lists reaches the host as one. The PowerVR
// core applies the rules; the widescreen extension sets the mode and flags.

#include <cstdint>
#include <vector>

namespace vorda::pvr {

extern uint32_t ta_snapshot_mode;  // 0 none; 1, 2 the first and second view of a split frame
extern std::vector<uint32_t> ta_held_list;   // complete list set aside while the mode is 1
extern std::vector<uint32_t> ta_saved_list;  // complete list set aside while ta_save_next is set
extern bool ta_full_view;
extern bool ta_prefer_snapshot;
extern bool ta_save_next;
extern bool ta_list_continued;  // TA_LIST_CONT written since the last TA list init

// Gives `from`'s words to `to` (dropping what `to` held) without copying;
// `from` ends up empty.
void move_list(std::vector<uint32_t>& from, std::vector<uint32_t>& to);

// At TA list init, before the parser's counters are cleared: keeps `current`
// aside or drops it. `current` is empty afterwards.
void snapshot_list_init(std::vector<uint32_t>& current, bool complete);

// At STARTRENDER: the list to hand over, or null when nothing is handed over.
// `translucent_end`: the current list has a translucent list end;
// `same_buffers`: PARAM_BASE equals TA_ISP_BASE.
std::vector<uint32_t>* choose_render_list(std::vector<uint32_t>& current, bool translucent_end,
                                          bool same_buffers);

// After the hand-off of the chosen list (the held, the saved or the current one).
void finish_render(std::vector<uint32_t>& handed);

}  // namespace vorda::pvr
