/*
 * Prints each word random_ops stores, one per line.
 */
#include "guest.h"

u32* random_ops(u32* out);

int main(void) {
  static u32 out[96];
  u32* end = random_ops(out);
  for (u32* p = out; p < end; ++p) put_hex("w", *p);
  return 0;
}
