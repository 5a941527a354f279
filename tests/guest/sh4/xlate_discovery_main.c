// Calls the routines of xlate_discovery.S and prints their results.
#include "guest.h"

u32 d_far_branch(u32 x);
u32 d_tail_jump(u32 x);
u32 d_pointer_loop(u32 count);
u32 d_slot_read(void);
void d_slot_write(u32 value);
u32 d_switch_outer(u32 index, u32 skip);
u32 d_switch_inner(u32 index);
// The table is defined outside this program file, and main reaches its routines only through these
// pointers.
extern u32 (*d_handlers[3])(u32);

int main(void) {
  put_hex("far_branch", d_far_branch(9));
  put_hex("tail_jump", d_tail_jump(0x21));
  put_hex("pointer_loop", d_pointer_loop(5));
  for (u32 i = 0; i < 3; ++i) put_hex("handler", d_handlers[i](0x1234abcd));
  // Both calls are folded into one printed sum, as are the two of the next line.
  put_hex("switch_outer", d_switch_outer(5, 0) + d_switch_outer(7, 1));
  put_hex("switch_inner", d_switch_inner(0) + d_switch_inner(1));
  // The read before the write records the initial value, so the order of these three steps
  // matters.
  put_hex("slot_before", d_slot_read());
  d_slot_write(0xcafe0042);
  put_hex("slot_after", d_slot_read());
  return 0;
}
