// Quicksort through a comparison function pointer, as a C library's qsort
// sorts: every comparison an indirect call.
#include "bench.h"

#ifndef ROUNDS
// Refills the array with fresh pseudo-random words each round and sorts it, alternating between
// two comparison functions so that the indirect call changes target. A sample of every 13th
// element goes into the printed total.
#define ROUNDS 12
#endif

enum { kCount = 8192 };
static u32 data[kCount];

typedef int (*Compare)(const void*, const void*);

static int by_value(const void* a, const void* b) {
  const u32 x = *(const u32*)a, y = *(const u32*)b;
  return x < y ? -1 : x > y;
}

static int by_low_bits(const void* a, const void* b) {
  const u32 x = *(const u32*)a & 0xFFFF, y = *(const u32*)b & 0xFFFF;
  return x < y ? -1 : x > y;
}

static void swap(u32* a, u32* b) {
  const u32 t = *a;
  *a = *b;
  *b = t;
}

__attribute__((noinline)) static void sort(u32* v, s32 lo, s32 hi, Compare cmp) {
  while (lo < hi) {
    // Parks the middle element at hi as the pivot; the loop then keeps everything in
    // v[lo..store-1] below it.
    swap(&v[(lo + hi) / 2], &v[hi]);
    s32 store = lo;
    for (s32 i = lo; i < hi; ++i)
      if (cmp(&v[i], &v[hi]) < 0) swap(&v[i], &v[store++]);
    swap(&v[store], &v[hi]);
    // Recurses into the smaller side only, which bounds the stack depth. Signed bounds let hi drop
    // to -1 and end the loop.
    if (store - lo < hi - store) {
      sort(v, lo, store - 1, cmp);
      lo = store + 1;
    } else {
      sort(v, store + 1, hi, cmp);
      hi = store - 1;
    }
  }
}

int main(void) {
  u32 seed = 3, total = 0;
  for (u32 r = 0; r < ROUNDS; ++r) {
    for (u32 i = 0; i < kCount; ++i) {
      seed = seed * 1103515245u + 12345u;
      data[i] = seed;
    }
    sort(data, 0, kCount - 1, (r & 1) ? by_low_bits : by_value);
    for (u32 i = 0; i < kCount; i += 13) total = total * 31u + data[i];
  }
  put_hex("qsort", total);
  return 0;
}
