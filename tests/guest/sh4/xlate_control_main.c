// Calls the control-flow cases of xlate_control.S and prints their results.
#include "guest.h"

u32 t_fall(void);
u32 t_fall_call(void);
u32 t_escape(void);
u32 t_mode(const u32* pair);
u32 t_tail(void);
u32 t_resume(void);
u32 t_resume_inside(void);
u32 t_jmp_reload(void);
u32 t_jsr_pr(void);
u32 t_self(u32 count);
u32 t_switch(u32 index);
u32 t_literal(u32 value);
u32 t_literal_far(u32 value);
u32 t_switch_jmp(u32 index);
u32 t_switch_byte(u32 index);
u32 t_loop_call(u32 branch_in);
u32 t_span_move(u32* words);
// The attribute warns the compiler that control can come back here a second time, so it must not
// assume values survive as after an ordinary call.
u32 t_setjmp(u32* buf) __attribute__((returns_twice));
void t_longjmp(u32* buf, u32 value) __attribute__((noreturn));

static u32 jump_buffer[9];
static u32 span_words[5];
// Volatile forces the store in deep to happen before the jump and the value to be read afresh
// afterwards.
static volatile u32 depth_reached;

static u32 __attribute__((noinline)) deep(u32 level) {
  depth_reached = level;
  if (level == 5) t_longjmp(jump_buffer, 0x77);
  // The addition after the call keeps this from being a plain tail call, so the frames of levels 0
  // to 5 are to be abandoned by the jump.
  return deep(level + 1) + 1;
}

// A zero from t_setjmp starts the recursion. When control returns with 0x77, the depth is 5 and
// the result is 0x77 + 0x500 = 0x577. The final return of 0 would mean that deep had come back
// normally.
static u32 __attribute__((noinline)) try_longjmp(void) {
  u32 value = t_setjmp(jump_buffer);
  if (value != 0) return value + (depth_reached << 8);
  deep(0);
  return 0;
}

int main(void) {
  put_hex("fall", t_fall());
  put_hex("fall_call", t_fall_call());
  put_hex("escape", t_escape());
  static const u32 pair[2] __attribute__((aligned(8))) = {0x40490fdbu, 0x40490fdbu};
  put_hex("mode", t_mode(pair));
  put_hex("tail", t_tail());
  put_hex("resume", t_resume());
  put_hex("resume_inside", t_resume_inside());
  put_hex("jmp_reload", t_jmp_reload());
  put_hex("jsr_pr", t_jsr_pr());
  put_hex("self", t_self(1000));
  for (u32 i = 0; i < 4; ++i) put_hex("switch", t_switch(i));
  put_hex("literal", t_literal(0x1000));
  put_hex("literal", t_literal(0x2000));
  put_hex("literal_far", t_literal_far(41));
  put_hex("literal_far", t_literal_far(0x99));
  for (u32 i = 0; i < 4; ++i) put_hex("switch_jmp", t_switch_jmp(i));
  for (u32 i = 0; i < 4; ++i) put_hex("switch_byte", t_switch_byte(i));
  put_hex("longjmp", try_longjmp());
  put_hex("loop_call", t_loop_call(0));
  put_hex("loop_call", t_loop_call(1));
  // The five words are static and not written before this call, so the routine receives zeros.
  put_hex("span_move", t_span_move(span_words));
  return 0;
}
