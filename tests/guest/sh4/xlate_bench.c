// Benchmark workload for the SH-4 runners: sieve, CRC-32, insertion sort and a
// small state machine, repeated. Built for the guest, and natively with
// -DVORDA_NATIVE for the host upper bound.
#ifdef VORDA_NATIVE
#include <stdio.h>
typedef unsigned int u32;
typedef unsigned char u8;
// Prints the same eight lower-case digits as the guest version, so the two outputs can be compared
// directly.
static void put_hex(const char* label, u32 v) { printf("%s=%08x\n", label, v); }
#else
#include "guest.h"
#endif

#ifndef ROUNDS
#define ROUNDS 40
#endif

static u8 sieve[8192];
static u32 data[512];

// Counts the primes below 8192, which are 1028. Entries 0 and 1 stay 1 because the scan starts at
// 2; crc32 later reads them with the rest.
static u32 primes(void) {
  u32 count = 0;
  for (u32 i = 0; i < sizeof sieve; ++i) sieve[i] = 1;
  for (u32 i = 2; i < sizeof sieve; ++i) {
    if (!sieve[i]) continue;
    ++count;
    for (u32 j = i * 2; j < sizeof sieve; j += i) sieve[j] = 0;
  }
  return count;
}

static u32 crc32(const u8* p, u32 n) {
  u32 crc = 0xFFFFFFFFu;
  while (n--) {
    crc ^= *p++;
    // The subtraction turns the low bit into a mask of all ones or all zeros, applying the
    // polynomial without a branch.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

static u32 sort(u32 seed) {
  for (u32 i = 0; i < 512; ++i) {
    seed = seed * 1103515245u + 12345u;
    // Drops the low eight bits, which repeat with short periods in a generator modulo 2^32.
    data[i] = seed >> 8;
  }
  for (u32 i = 1; i < 512; ++i) {
    u32 v = data[i], j = i;
    // The test of j comes first so that data[j - 1] is never read at j = 0.
    while (j > 0 && data[j - 1] > v) {
      data[j] = data[j - 1];
      --j;
    }
    data[j] = v;
  }
  return data[0] ^ data[255] ^ data[511];
}

// From state 0 the path is 0, 2, 1, 3. An odd acc then returns to 0; an even one passes through 4,
// which rotates acc right by one bit, and rejoins at 1.
static u32 machine(u32 steps) {
  u32 state = 0, acc = 0;
  for (u32 i = 0; i < steps; ++i) {
    switch (state) {
      case 0: acc += i; state = 2; break;
      case 1: acc ^= i << 3; state = 3; break;
      case 2: acc = acc * 3 + 1; state = 1; break;
      case 3: acc -= i; state = (acc & 1) ? 0 : 4; break;
      case 4: acc = (acc >> 1) | (acc << 31); state = 1; break;
    }
  }
  return acc;
}

int main(void) {
  u32 total = 0;
  for (u32 r = 0; r < ROUNDS; ++r) {
    total += primes();
    // Must follow primes, which leaves in sieve the flags hashed here.
    total ^= crc32(sieve, sizeof sieve);
    total += sort(r);
    total ^= machine(20000);
  }
  put_hex("bench", total);
  return 0;
}
