// Calls the routines of xlate_flow.S and divides 64-bit values: libgcc's
// helpers reach __udiv_qrnnd_16 at an address computed from R12.
#include "guest.h"

u32 f_branch_pointer(u32 which, u32 x);
u32 f_spilled_pointer(u32 x);
u32 f_inner_target(u32 x);
u32 f_inner_routine(u32 x);

static void put_u64(const char* label, u64 v) {
  put_hex(label, (u32)(v >> 32));
  put_hex(label, (u32)v);
}

int main(void) {
  put_hex("branch_pointer_add", f_branch_pointer(0, 0x100));
  put_hex("branch_pointer_xor", f_branch_pointer(1, 0x100));
  put_hex("spilled_pointer", f_spilled_pointer(0x21));
  put_hex("inner_target", f_inner_target(0) + f_inner_routine(0x40));
  u64 n = 0x123456789abcdef1ull;
  long long s = -0x0fedcba987654321ll;
  for (u32 d = 3; d < 0x40000000u; d = d * 7 + 1) {
    put_u64("udiv", n / ((u64)d * d + 5));
    put_u64("umod", n % ((u64)d << 9 | 1));
    put_u64("sdiv", (u64)(s / (long long)(d + 11)));
    put_u64("smod", (u64)(s % (long long)d));
    n = n * 0x9e3779b97f4a7c15ull + d;
  }
  return 0;
}
