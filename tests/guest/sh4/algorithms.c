// Integer C code: sorting, CRC-32, matrix products, a byte-code machine and
// libgcc's division helpers. Prints what it computes.
#include "guest.h"

// Runs small integer workloads one after another and prints each result through put_hex. The
// sorts, the CRC buffer and the matrix entries all draw from the one generator state kept here, so
// the order of the steps in main fixes the printed values: an extra draw anywhere changes every
// random input after it. The byte-code and division steps use constants only and do not depend on
// that order.
static u32 seed = 12345;
static u32 next_random(void) {
  seed = seed * 1103515245u + 12345u;
  return seed >> 8;
}

static void insertion_sort(s32* a, int n) {
  for (int i = 1; i < n; ++i) {
    s32 v = a[i];
    int j = i - 1;
    while (j >= 0 && a[j] > v) {
      a[j + 1] = a[j];
      --j;
    }
    a[j + 1] = v;
  }
}

// Sorts a[lo..hi], both ends included. The pivot is held by value because the swaps may move its
// element. Recursing into the smaller part and looping on the larger keeps the depth logarithmic.
static void quick_sort(u16* a, int lo, int hi) {
  while (lo < hi) {
    u16 p = a[(lo + hi) / 2];
    int i = lo, j = hi;
    while (i <= j) {
      while (a[i] < p) ++i;
      while (a[j] > p) --j;
      if (i <= j) {
        u16 t = a[i];
        a[i] = a[j];
        a[j] = t;
        ++i;
        --j;
      }
    }
    if (j - lo < hi - i) {
      quick_sort(a, lo, j);
      lo = i;
    } else {
      quick_sort(a, i, hi);
      hi = j;
    }
  }
}

static u32 crc32(const u8* p, u32 n) {
  u32 c = 0xFFFFFFFFu;
  for (u32 i = 0; i < n; ++i) {
    c ^= p[i];
    // -(c & 1) is either zero or all ones, so the polynomial is applied only when the bit shifted
    // out is set, without a branch.
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & -(c & 1));
  }
  return ~c;
}

static void matrix(void) {
  s32 a[4][4], b[4][4], c[4][4];
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      // Entries lie in -1000..999, so a sum of four products stays within 4,000,000 and cannot
      // overflow s32.
      a[i][j] = (s32)(next_random() % 2000) - 1000;
      b[i][j] = (s32)(next_random() % 2000) - 1000;
    }
  u32 sum = 0;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      s32 s = 0;
      for (int k = 0; k < 4; ++k) s += a[i][k] * b[k][j];
      c[i][j] = s;
      sum = sum * 31 + (u32)s;
    }
  put_hex("matrix", sum);
  put_hex("c00", (u32)c[0][0]);
}

// A tiny stack machine: push, add, mul, sub, dup, swap, jump-if-not-zero, halt.
static s32 run_bytecode(const u8* code, int length) {
  s32 stack[32];
  int sp = 0, pc = 0;
  for (int steps = 0; steps < 10000 && pc < length; ++steps) {
    u8 op = code[pc++];
    // Checks the stack depth before the switch, so the cases can index without tests of their own;
    // swap alone needs a second check for two values.
    if ((op >= 1 && op <= 3 && sp < 2) || (op >= 4 && sp < 1) || (op <= 4 && sp >= 32)) return -2;
    switch (op) {
      case 0: stack[sp++] = (s8)code[pc++]; break;
      case 1: --sp; stack[sp - 1] += stack[sp]; break;
      case 2: --sp; stack[sp - 1] *= stack[sp]; break;
      case 3: --sp; stack[sp - 1] -= stack[sp]; break;
      case 4: stack[sp] = stack[sp - 1]; ++sp; break;
      case 5: { if (sp < 2) return -2; s32 t = stack[sp - 1]; stack[sp - 1] = stack[sp - 2]; stack[sp - 2] = t; } break;
      // The value is popped whether or not the jump is taken, and the offset counts from the byte
      // after the operand. In main's program the -6 sits at index 15, so pc goes from 16 back to
      // 10.
      case 6: { s8 off = (s8)code[pc++]; if (stack[--sp] != 0) pc += off; } break;
      default: return stack[sp - 1];
    }
  }
  // Reached when the step limit or the end of the code comes before a halt.
  return -1;
}

static void divisions(void) {
  static const u32 values[] = {0, 1, 7, 100, 0x7FFFFFFF, 0x80000000u, 0xFFFFFFFFu, 123456789, 0xDEADBEEFu};
  static const u32 divisors[] = {1, 2, 3, 7, 10, 255, 0x10000, 0x7FFFFFFF, 0xFFFFFFFFu, 12345};
  u32 acc = 0;
  for (unsigned i = 0; i < sizeof values / sizeof values[0]; ++i)
    for (unsigned j = 0; j < sizeof divisors / sizeof divisors[0]; ++j) {
      u32 a = values[i], b = divisors[j];
      acc = acc * 33 + a / b;
      acc = acc * 33 + a % b;
      s32 sa = (s32)a, sb = (s32)b;
      // The quotient 2147483648 does not fit in s32, so this one signed pair is left out.
      if (!(sa == (s32)0x80000000 && sb == -1)) {
        acc = acc * 33 + (u32)(sa / sb);
        acc = acc * 33 + (u32)(sa % sb);
      }
    }
  put_hex("div", acc);
  u64 x = 0x123456789ABCDEFull, y = 0x1000003;
  put_hex("div64lo", (u32)(x / y));
  put_hex("mod64lo", (u32)(x % y));
  u64 m = x * 0xFEDCBA987ull;
  put_hex("mul64hi", (u32)(m >> 32));
  put_hex("mul64lo", (u32)m);
  {
    long long s = -0x123456789ll;
    put_hex("sar64", (u32)(s >> 13));
    // Shifted as unsigned because a left shift of a negative value is undefined in C. The count
    // above 32 moves bits of the low word into the printed high word.
    put_hex("shl64", (u32)((u64)s << 37 >> 32));
  }
}

int main(void) {
  s32 a[40];
  for (int i = 0; i < 40; ++i) a[i] = (s32)next_random() - 0x400000;
  insertion_sort(a, 40);
  u32 h = 0;
  for (int i = 0; i < 40; ++i) h = h * 7 + (u32)a[i];
  put_hex("isort", h);
  put_hex("min", (u32)a[0]);

  static u16 b[300];
  for (int i = 0; i < 300; ++i) b[i] = (u16)next_random();
  quick_sort(b, 0, 299);
  h = 0;
  for (int i = 0; i < 300; ++i) h = h * 7 + b[i];
  put_hex("qsort", h);

  static u8 buf[1024];
  for (int i = 0; i < 1024; ++i) buf[i] = (u8)next_random();
  put_hex("crc", crc32(buf, sizeof buf));
  // The usual CRC-32 check string, whose result is 0xCBF43926.
  put_hex("crc_check", crc32((const u8*)"123456789", 9));

  matrix();

  // 5 * 7 - 3, then a count-down loop from 10, then the sum of both: 32
  static const u8 code[] = {0, 5, 0, 7, 2, 0, 3, 3, 0, 10, 0, 1, 3, 4, 6, (u8)-6, 1, 7};
  put_hex("bytecode", (u32)run_bytecode(code, sizeof code));
  divisions();
  return 0;
}
