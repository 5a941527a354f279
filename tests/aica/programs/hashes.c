/*
 * Hashes 512 generated bytes with two byte-wise hashes, then chains an integer mixer 128 times,
 * and prints all three results.
 */
#include "rt.h"
static uint32_t fnv1a(const unsigned char* p, int n) {
  uint32_t h = 2166136261u;
  /* XOR comes before the multiply; swapping them gives a different hash. */
  while (n--) { h ^= *p++; h *= 16777619u; }
  return h;
}
static uint32_t djb2(const unsigned char* p, int n) {
  uint32_t h = 5381;
  while (n--) h = h * 33 + *p++;
  return h;
}
static uint32_t murmur_mix(uint32_t h) {
  h ^= h >> 16; h *= 0x85EBCA6Bu; h ^= h >> 13; h *= 0xC2B2AE35u; h ^= h >> 16;
  return h;
}
int main(void) {
  static unsigned char data[512];
  uint32_t s = 23;
  for (int i = 0; i < 512; ++i) data[i] = (unsigned char)rng_next(&s);
  put_hex(fnv1a(data, 512)); put_hex(djb2(data, 512));
  uint32_t m = 0;
  /* The running sum feeds the next input. The first round mixes 0, which stays 0. */
  for (int i = 0; i < 128; ++i) m += murmur_mix(m + (uint32_t)i);
  put_hex(m); put_nl();
  return 0;
}
