// Floating-point C code for the translator: single-precision functions that
// switch FPSCR.PR around their arithmetic, double-precision ones, copies of
// doubles (pair moves with -mfmovd) and conversions. Prints raw bits.
#include "guest.h"

// Keeps each function a real call, so that its arguments, result and arithmetic are not merged
// into main.
#define NOINLINE __attribute__((noinline))

typedef struct {
  double x, y, z;
  float w;
} Vec;

static u32 bits_f(float f) {
  union { float f; u32 u; } v = {f};
  return v.u;
}
// Prints the high word first, then the low word, under the same label.
static void put_double(const char* label, double d) {
  union { double d; u64 u; } v = {d};
  put_hex(label, (u32)(v.u >> 32));
  put_hex(label, (u32)v.u);
}

NOINLINE float dotf(const float* a, const float* b, int n) {
  float s = 0;
  for (int i = 0; i < n; ++i) s += a[i] * b[i];
  return s;
}

// The coefficients run from the highest power down: n = 3 gives k[0]*x*x + k[1]*x + k[2]. With n =
// 0 the result is 0.
NOINLINE float hornerf(float x, const float* k, int n) {
  float y = 0;
  for (int i = 0; i < n; ++i) y = y * x + k[i];
  return y;
}

NOINLINE double hornerd(double x, const double* k, int n) {
  double y = 0;
  for (int i = 0; i < n; ++i) y = y * x + k[i];
  return y;
}

NOINLINE float clampf(float v, float lo, float hi) { return v < lo ? lo : v > hi ? hi : v; }

// A negative input has its sign flipped first, so -9 gives 3. Negative zero is not less than 0 and
// goes to the root unchanged.
NOINLINE float rootf(float v) { return __builtin_sqrtf(v < 0 ? -v : v); }
NOINLINE double rootd(double v) { return __builtin_sqrt(v < 0 ? -v : v); }

NOINLINE s32 to_int(float f) { return (s32)f; }
NOINLINE float from_int(s32 i) { return (float)i; }
NOINLINE double widen(float f) { return f; }
NOINLINE float narrow(double d) { return (float)d; }

NOINLINE void copy_doubles(double* d, const double* s, int n) {
  for (int i = 0; i < n; ++i) d[i] = s[i];
}

// The structure is passed by value, so the caller's copy keeps its old members. The float member
// is multiplied in single precision by a narrowed k.
NOINLINE Vec scale(Vec v, double k) {
  v.x *= k;
  v.y *= k;
  v.z *= k;
  v.w *= (float)k;
  return v;
}

// The sum and product are done in double, then narrowed before the single-precision division.
NOINLINE float mixed(float a, double b, int c) { return (float)((a + b) * c) / (a - 0.5f); }

static volatile float fa[6] = {1.5f, -2.25f, 0.125f, 1024.0f, -0.0f, 3.1415927f};
static volatile float fb[6] = {0.5f, 4.0f, -8.0f, 0.001f, 7.0f, -1.0f};
static volatile double dk[5] = {1.0 / 3.0, -2.5, 0.75, 1.0e-3, 6.0};

int main(void) {
  float a[6], b[6];
  double k[5], c[5];
  // Copying out of the volatile arrays gives the functions plain pointers while the compiler still
  // cannot know the values.
  for (int i = 0; i < 6; ++i) {
    a[i] = fa[i];
    b[i] = fb[i];
  }
  for (int i = 0; i < 5; ++i) k[i] = dk[i];
  put_hex("dotf", bits_f(dotf(a, b, 6)));
  put_hex("hornerf", bits_f(hornerf(1.25f, a, 6)));
  put_double("hornerd", hornerd(-0.75, k, 5));
  for (int i = 0; i < 6; ++i) put_hex("clampf", bits_f(clampf(a[i], -1.0f, 2.0f)));
  for (int i = 0; i < 6; ++i) put_hex("rootf", bits_f(rootf(a[i] * b[i])));
  // The product is -2.5 * 6.0 = -15, which takes the negating path in rootd.
  put_double("rootd", rootd(k[1] * k[4]));
  static const float ints[] = {0.9f, -0.9f, 3.0e9f, -3.0e9f, 123456.7f, -2147483648.0f};
  // Entries from the third on are halved to fit an s32: 3.0e9 becomes 1.5e9. The first two stay at
  // 0.9 and -0.9, which both truncate to 0.
  for (int i = 0; i < 6; ++i) put_hex("to_int", (u32)to_int(ints[i] * (i < 2 ? 1.0f : 0.5f)));
  // 16777217 is 2^24 + 1, the first positive integer a float cannot hold exactly, so its
  // conversion has to round.
  static const s32 is[] = {0, -1, 16777217, 0x7FFFFFFF, (s32)0x80000000, 99};
  for (int i = 0; i < 6; ++i) put_hex("from_int", bits_f(from_int(is[i])));
  for (int i = 0; i < 6; ++i) put_double("widen", widen(a[i]));
  for (int i = 0; i < 5; ++i) put_hex("narrow", bits_f(narrow(k[i] * 1.0e10)));
  copy_doubles(c, k, 5);
  // Adding 1.0 uses each copied value in double arithmetic instead of only printing its words.
  for (int i = 0; i < 5; ++i) put_double("copy", c[i] + 1.0);
  Vec v = {k[0], k[1], k[2], a[5]};
  Vec s = scale(v, 3.0);
  put_double("scale", s.x);
  // The two members are -7.5 and 2.25, so the sum is -5.25.
  put_double("scale", s.y + s.z);
  put_hex("scale", bits_f(s.w));
  put_hex("mixed", bits_f(mixed(a[5], k[0], 3)));
  return 0;
}
