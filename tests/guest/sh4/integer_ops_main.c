/*
 * Prints each word integer_ops stores and returns their count from main.
 */
#include "guest.h"

u32* integer_ops(u32* out);

int main(void) {
  static u32 out[128];
  u32* end = integer_ops(out);
  for (u32* p = out; p < end; ++p) put_hex("w", *p);
  return (int)(end - out);
}
