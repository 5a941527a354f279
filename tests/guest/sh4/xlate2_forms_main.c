// Runs the forms of xlate2_forms.S and prints every result word; a word that
// differs from its architectural value is marked and counted in the status.
#include "guest.h"

void f_flags(u32* out);
void f_shifts(u32* out);
void f_mac(u32* out);
void f_div(u32* out);
void f_system(u32* out);
void f_memory(u32* out);
void f_branch_t(u32* out);

struct Case {
  void (*fn)(u32*);
  const char* name;
  // How many leading words of expected are compared; it must not exceed 16, the size of both
  // expected and out.
  u32 count;
  u32 expected[16];
};

static const struct Case cases[] = {
    {f_flags, "flags", 15,
     {0, 1, 0xFFFFFFFF, 1, 0xFFFFFFFF, 1, 0x80000000, 1, 0x7FFFFFFF, 1, 0xFFFFFFFF, 1, 1, 0x80000001, 3}},
    {f_shifts, "shifts", 11,
     {0, 0xFFFFFFFF, 0, 0xFFFFFFCE, 5, 0xBBCC1234, 0xAA34CCBB, 0xBBCCAA34, 0xFFFFFFFE, 0x0001FFFE, 2}},
    {f_mac, "mac", 10, {0x00008000, 3, 0x00007FFF, 0xFFFFFFFF, 6, 8, 0, 0x00015F90, 1, 0x7FFFFFFF}},
    {f_div, "div", 2, {0x00000100, 0x101}},
    {f_system, "system", 9, {1, 0x5A, 0x5A, 1, 0xBC32000A, 0x18140001, 0, 0x20000000, 0x8C0A0000}},
    {f_memory, "memory", 14,
     {0xFFFFFFFF, 0xFFFF8000, 0x800000FF, 4, 0x0000FF80, 1, 0x77, 1, 0xFEF00D00, 0xCA, 0xCAFEF00D, 0xCAFEF00D,
      0xCAFEF00D, 0xCAFEF00D}},
    {f_branch_t, "branch_t", 9, {0, 1, 0, 1, 1, 1, 0, 1, 1}},
};

static u32 out[16];

int main(void) {
  int bad = 0;
  for (u32 c = 0; c < sizeof cases / sizeof cases[0]; ++c) {
    // Every case starts from the same buffer, zero except for out[1], so nothing left by the
    // previous case can pass for a result.
    for (u32 i = 0; i < 16; ++i) out[i] = 0;
    out[1] = 0x5A5A5A5A;
    cases[c].fn(out);
    for (u32 i = 0; i < cases[c].count; ++i) {
      const int differs = out[i] != cases[c].expected[i];
      // On a mismatch the label replaces the case name, while the value printed is still the one
      // obtained. The case must then be told from the position in the output.
      put_hex(differs ? "DIFFERS" : cases[c].name, out[i]);
      bad += differs;
    }
  }
  // The number of differing words: 0 when all match, at most 70, the sum of the counts.
  return bad;
}
