#include "rt.h"
/* Computes a table-driven reflected CRC-32 over 600 generated bytes and prints it. */
static uint32_t table[256];
int main(void) {
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    /* Eight steps, one per bit of the index, so the later loop can consume a whole byte per
       lookup. */
    for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[i] = c;
  }
  static unsigned char data[600];
  uint32_t s = 7;
  for (int i = 0; i < 600; ++i) data[i] = (unsigned char)(rng_next(&s) >> 24);
  uint32_t crc = 0xFFFFFFFFu;
  for (int i = 0; i < 600; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  put_hex(~crc);
  put_nl();
  return 0;
}
