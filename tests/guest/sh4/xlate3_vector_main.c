// Runs the edge cases of xlate3_vector.S, prints every word and checks the
// values that follow from the instruction set: exit status 0 when all hold.
#include "guest.h"

u32* v_ftrc(u32* unused, u32* out);
u32* v_roots(u32* unused, u32* out);
u32* v_float(u32* unused, u32* out);
u32* v_single_only(u32* unused, u32* out);
u32* v_vector(u32* unused, u32* out);
u32* v_double(u32 fpscr, u32* out, s32 a);

static u32 out[64];
static int failures;

// Always prints the value obtained. A mismatch adds a line with the wanted value and is counted,
// and the run goes on, so one run reports all failures.
static void expect(const char* label, u32 got, u32 want) {
  put_hex(label, got);
  if (got != want) {
    put_hex("  expected", want);
    ++failures;
  }
}

// A NaN has all exponent bits set and a nonzero fraction; 0x7F800000 has a zero fraction and is
// infinity, so it yields 0.
static int is_nan(u32 w) { return (w & 0x7F800000u) == 0x7F800000u && (w & 0x007FFFFFu); }

int main(void) {
  static const u32 ftrc[] = {0x80000000u, 0x7FFFFFFFu, 0x80000000u, 0x80000000u, 0xFFFFFFFFu, 1u, 0, 0, 0, 1};
  u32* end = v_ftrc(0, out);
  for (u32 i = 0; i < 10; ++i) expect("ftrc_fcmp", out[i], ftrc[i]);
  // Only printed: a wrong count does not raise failures.
  put_hex("count", (u32)(end - out));
  end = v_roots(0, out);
  put_hex("sqrt_neg_nan", (u32)is_nan(out[0]));
  // For the first word any NaN is accepted, whatever its fraction bits. The table loop below
  // therefore starts at 1, and roots[0] is just a filler.
  failures += !is_nan(out[0]);
  static const u32 roots[] = {0, 0x80000000u, 0x3F000000u, 0x7F800000u, 0x3F3504F3u, 0x33800000u};
  for (u32 i = 1; i < 6; ++i) expect("roots", out[i], roots[i]);
  end = v_float(0, out);
  static const u32 floats[] = {0x4F000000u, 0x4EFFFFFFu, 0x41DFFFFFu, 0xFFC00000u,
                               0, 0, 0x36A00000u, 0, 0x4F000000u};
  for (u32 i = 0; i < 9; ++i) expect("float", out[i], floats[i]);
  end = v_single_only(0, out);
  static const u32 single_only[] = {0, 0x3F800000u, 0xBF800000u, 0x3F800000u, 0x3F800000u, 0x80000000u,
                                    0x3F800000u, 0x80000000u, 0x00040001u, 0x3F800000u};
  for (u32 i = 0; i < 10; ++i) expect("single_only", out[i], single_only[i]);
  end = v_vector(0, out);
  for (u32* p = out; p < end; ++p) put_hex("vector", *p);
  // All three values have PR set; they differ in the rounding and denormal bits.
  static const u32 modes[] = {0x00080000u, 0x00080001u, 0x000C0000u};
  for (u32 m = 0; m < 3; ++m) {
    // The integer argument is 1000, 1007 and 1014 in turn.
    end = v_double(modes[m], out, 1000 + 7 * (s32)m);
    for (u32* p = out; p < end; ++p) put_hex("double", *p);
    // The four sequences in double precision agree with each other.
    for (u32 i = 0; i < 4; ++i) {
      // Words 0-3 are compared with words 4-7 and 8-11; a position that differs in either group,
      // or both, counts as one failure.
      if (out[i] != out[4 + i] || out[i] != out[8 + i]) ++failures;
    }
  }
  put_hex("failures", (u32)failures);
  return failures;
}
