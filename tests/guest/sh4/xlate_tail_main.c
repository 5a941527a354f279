// Calls through the table of xlate_tail.S, whose routines lie past every
// other function of the program: the table's words are their only trace.
#include "guest.h"

typedef u32 (*op_fn)(u32, u32);

extern op_fn const tail_ops[2];

int main(void) {
  u32 x = 0x12345678u;
  for (u32 i = 0; i < 12; ++i) {
    x = tail_ops[i & 1](x, i + 3) + 0x9e3779b9u;
    put_hex("tail", x);
  }
  return 0;
}
