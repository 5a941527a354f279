// Calls the floating-point mode cases of xlate3_modes.S and prints every
// word they produce. Runs with FPSCR = 0x00040001 (PR = SZ = 0).
#include "guest.h"

void m_copy8(void* dst, const void* src, u32 bytes);
void m_copy8_sz(void* dst, const void* src, u32 bytes);
s32 m_div(s32 a, s32 b);
u32* m_poly(const u32* in, u32* out);
u32* m_after_unknown(s32 a, u32* out);
u32* m_join(u32 flag, u32 fpscr, const u32* in, u32* out);
u32* m_const_mode(u32* out);
u32* m_no_modes(u32* out);
u32* m_frchg(const u32* in, u32* out);
void m_sz_or(void* dst, const void* src, u32 bytes);
u32* m_sz_and(const u32* in, u32* out);
void m_sz_xor(void* dst, const void* src);
u32* m_pair_sum(const u32* in, u32* out);
void m_keep_call(void);

// Moves of register pairs need 8-byte aligned addresses, hence the alignment here and on dst.
static u32 src[16] __attribute__((aligned(8)));
static u32 dst[20] __attribute__((aligned(8)));
static u32 out[64];

// Prints the half-open range from..to. Callers pass a routine's returned end pointer as to; that
// call completes before dump starts, so the words are in place when they are read.
static void dump(const char* label, const u32* from, const u32* to) {
  for (const u32* p = from; p < to; ++p) put_hex(label, *p);
}

// The whole destination is refilled and printed, so a store outside the requested range shows up
// as a changed 0xEEEEEEEE. The offset applies to both buffers, and offset + bytes must stay within
// the 64 bytes of src.
static void copy_case(const char* label, void (*copy)(void*, const void*, u32), u32 offset, u32 bytes) {
  for (u32 i = 0; i < 20; ++i) dst[i] = 0xEEEEEEEEu;
  copy((u8*)dst + offset, (const u8*)src + offset, bytes);
  dump(label, dst, dst + 20);
}

int main(void) {
  // Every word is different, so a swapped or misplaced one is visible. The values run from 1.0
  // upwards and are all ordinary floats.
  for (u32 i = 0; i < 16; ++i) src[i] = 0x3F800000u + i * 0x00123457u;
  copy_case("copy8", m_copy8, 0, 48);
  // Offset 4 is only word-aligned, and 20 bytes are an odd number of words: words 1 to 5 of dst
  // should change.
  copy_case("copy4", m_copy8, 4, 20);
  copy_case("copy8_sz", m_copy8_sz, 8, 32);
  put_hex("div", (u32)m_div(1000, 7));
  put_hex("div", (u32)m_div(-99999, 13));
  // Each row holds x followed by four more floats, in the first row 1.0, -2.0, 3.0 and 0.25.
  static const u32 poly_in[][5] = {
      {0x3FC00000u, 0x3F800000u, 0xC0000000u, 0x40400000u, 0x3E800000u},  // x = 1.5
      {0xC0200000u, 0x3DCCCCCDu, 0x41200000u, 0xBF000000u, 0x42C80000u},  // x = -2.5
  };
  for (u32 i = 0; i < 2; ++i) dump("poly", out, m_poly(poly_in[i], out));
  dump("after_unknown", out, m_after_unknown(12345, out));
  dump("after_unknown", out, m_after_unknown(-3, out));
  static const u32 join_in[2] = {0x3FC00000u, 0x40490FDBu};
  // PR is bit 19, so the first and third values select double precision, the other two single.
  static const u32 join_fpscr[] = {0x00080000u, 0x00000001u, 0x00280000u, 0x00040000u};
  dump("join", out, m_join(0, 0, join_in, out));
  for (u32 i = 0; i < 4; ++i) {
    dump("join1", out, m_join(1, join_fpscr[i], join_in, out));
    dump("join2", out, m_join(2, join_fpscr[i], join_in, out));
  }
  dump("const_mode", out, m_const_mode(out));
  dump("no_modes", out, m_no_modes(out));
  static const u32 frchg_in[2] = {0x40A00000u, 0x40400000u};
  dump("frchg", out, m_frchg(frchg_in, out));
  copy_case("sz_or", m_sz_or, 0, 48);
  static const u32 and_in = 0x3FC00000u;
  dump("sz_and", out, m_sz_and(&and_in, out));
  // m_sz_xor takes no length and so does not fit copy_case; the fill is repeated here. Both
  // pointers are still 8-byte aligned, and the dump includes the two words in front of the target.
  for (u32 i = 0; i < 20; ++i) dst[i] = 0xEEEEEEEEu;
  m_sz_xor(dst + 2, src + 4);
  dump("sz_xor", dst, dst + 6);
  static const u32 pair_in[2] __attribute__((aligned(8))) = {0x3FC00000u, 0x40490FDBu};
  dump("pair_sum", dst, m_pair_sum(pair_in, dst));
  m_keep_call();
  // Repeats the earlier no_modes call after m_keep_call, so the two groups of lines can be
  // compared.
  dump("keep_call", out, m_no_modes(out));
  return 0;
}
