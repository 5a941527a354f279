// The emitted C++ of every straight-line SH-4 instruction: statements in guest
// order on the body's copies of R0-R15 and T (`r0`...`r15`, `t`) and on the
// other context fields, memory through the body's copy of the memory head. Where
// runtime code may see the context, `spill()` writes the copies back to it and
// `reload()` reads them again.

#include <cstdio>
#include <stdexcept>

#include "tools/translator/exact_access.hpp"
#include "tools/translator/forms.hpp"

namespace vorda::xlate {

using sh4::Instruction;
using sh4::Kind;

// The `u` suffix makes the emitted constant unsigned, so arithmetic built on it wraps modulo 2^32:
// 12 becomes `0x0000000cu`. The text takes eleven characters and its terminator, which fits the
// buffer.
std::string hex(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08xu", v);
  return text;
}

namespace {

std::string R(unsigned i) { return "r" + std::to_string(i); }
std::string num(unsigned i) { return std::to_string(i); }

// Memory accesses as plain statements on the body's copy of the memory head
// (`head`): RAM inline after one range test, else the runtime's operation at
// the instruction's PC and count (kSlowAt, filled in by exact_slow_paths) with
// the registers written back first and the head read again after it.
const char* const kSlowEnd = " head = vorda::mem::head(mem); }";


// Builds a statement expression, so a load can stand inside a larger expression. The address is
// copied to `a_` first, which evaluates it once and keeps it fixed even when the result overwrites
// the register it came from. The range or span test ends as an open `if`, and the `else` added
// below must follow its single statement directly. A forwarded load still makes the span test but
// takes its value from the span's local instead of memory.
std::string load(const std::string& a, unsigned size, const std::string& type, const std::string& op,
                 const SpanAccess* span) {
  std::string s = "({ const uint32_t a_ = " + a + "; " + type + " v_; ";
  if (span) {
    const std::string at = span_address(*span);
    s += span_test(*span) + "v_ = " +
         (span->forwarded ? type + "(" + span->local + ")"
          : size == 1 ? "*(" + at + ")"
                      : "vorda::mem::load_le<" + type + ">(" + at + ")");
  } else {
    s += "uint64_t o_; if (vorda::mem::ram_offset(head.read_bias, a_, " + num(size) + ", o_)) [[likely]] v_ = " +
         (size == 1 ? "head.ram[o_]" : "vorda::mem::load_le<" + type + ">(head.ram + o_)");
  }
  // The registers go back to the context before the runtime call, and `head` is read again after
  // it, so later inline accesses do not use pointers from before the call.
  s += std::string("; else { spill_registers(); v_ = vorda::sh4::") + op + "_at(ctx, mem, a_, " + std::string(kSlowAt) + ");" + kSlowEnd;
  // Runs after both branches, so the local holds the loaded value whichever path was taken, and a
  // later forwarded load can use it.
  if (span && !span->local.empty() && !span->forwarded) s += " " + span->local + " = v_;";
  return s + " v_; })";
}
// The value is converted to the access type once, before any test: storing 0x12345678 as `uint8_t`
// writes 0x78. Since `a_` and `v_` are declared in this order, callers must not pass text that
// itself uses those names from outside; they pass registers, or locals named `a` and `v`.
std::string store(const std::string& a, const std::string& v, unsigned size, const std::string& type,
                  const std::string& op, const SpanAccess* span) {
  std::string s = "{ const uint32_t a_ = " + a + "; const " + type + " v_ = " + type + "(" + v + "); ";
  // The span's local is set before the test, so it matches memory on the inline and the runtime
  // path alike.
  if (span && !span->local.empty()) s += span->local + " = v_; ";
  if (span)
    s += span_test(*span) + "vorda::mem::store_ram<" + type + ">(" + span_address(*span) + ", v_); else ";
  else
    s += "uint64_t o_; if (vorda::mem::ram_offset(head.write_bias, a_, " + num(size) + ", o_)) [[likely]] " +
         "vorda::mem::store_ram<" + type + ">(head.ram + o_, v_); else ";
  return s + "{ spill_registers(); vorda::sh4::" + op + "_at(ctx, mem, a_, v_, " + std::string(kSlowAt) + ");" + kSlowEnd + " }";
}

using Span = const SpanAccess*;
// The casts sign-extend the byte: 0x80 becomes 0xFFFFFF80. `ld16` does the same for a word.
std::string ld8(const std::string& a, Span s = nullptr) {
  return "uint32_t(int32_t(int8_t(" + load(a, 1, "uint8_t", "read8", s) + ")))";
}
// Zero-extends, for the read-modify-write and test forms that want the plain byte: 0x80 stays
// 0x80.
std::string ld8u(const std::string& a) { return "uint32_t(" + load(a, 1, "uint8_t", "read8", nullptr) + ")"; }
std::string ld16(const std::string& a, Span s = nullptr) {
  return "uint32_t(int32_t(int16_t(" + load(a, 2, "uint16_t", "read16", s) + ")))";
}
std::string ld32(const std::string& a, Span s = nullptr) { return load(a, 4, "uint32_t", "read32", s); }
// `st8`, `st16` and `st32` share one signature because `store_dec` takes one of them as a function
// pointer.
std::string st8(const std::string& a, const std::string& v, Span s = nullptr) {
  return store(a, v, 1, "uint8_t", "write8", s);
}
std::string st16(const std::string& a, const std::string& v, Span s = nullptr) {
  return store(a, v, 2, "uint16_t", "write16", s);
}
std::string st32(const std::string& a, const std::string& v, Span s = nullptr) {
  return store(a, v, 4, "uint32_t", "write32", s);
}

// Post-increment load into Rn from @Rm+ (Rn == Rm keeps the loaded value).
std::string load_inc(const std::string& load, unsigned n, unsigned m, unsigned size) {
  // The load finishes before Rm moves, so a slow path writes back the register as it was before
  // the increment. With n == m the increment is left out, because the assignment at the end would
  // overwrite it anyway.
  std::string s = "{ const uint32_t v = " + load + "; ";
  if (n != m) s += R(m) + " += " + num(size) + "; ";
  return s + R(n) + " = v; }";
}

// The value is captured before Rn changes, so with n == m and R4 = 0x1000 a long store puts 0x1000
// at 0x0FFC. Rn is lowered before the access, so the registers a slow path writes back already
// hold the new address.
std::string store_dec(unsigned n, unsigned size, const std::string& value,
                      std::string (*store)(const std::string&, const std::string&, Span), Span span) {
  return "{ const uint32_t v = " + value + ", a = " + R(n) + " - " + num(size) + "; " + R(n) + " = a; " +
         store("a", "v", span) + " }";
}

// 32-bit load into a control register from @Rm+.
std::string load_ctl(const std::string& field, unsigned m, Span span) {
  // Emits two statements without braces. The increment comes after the load, so the address used
  // is the old Rm.
  return field + " = " + ld32(R(m), span) + "; " + R(m) + " += 4;";
}

}  // namespace

// Through a span (spans.hpp) while it is set, else the memory's operation: a
// span is null while inline access is off, after a slow path, or when its
// range is not all RAM.
std::string span_test(const SpanAccess& span) {
  // Returns an unfinished `if`: the caller adds one statement and may add an `else`, and `s_` is
  // in scope in both. `tested` selects the bare slot instead of `span_for_access`.
  // `fuse_double_loads` in fp_forms.cpp searches the body for this exact wording, so a change here
  // has to be made there too, or its matches silently stop.
  const std::string slot = "head.span[" + num(unsigned(span.slot)) + "]";
  return "if (uint8_t* const s_ = " + (span.tested ? slot : "vorda::mem::span_for_access(" + slot + ")") +
         ") [[likely]] ";
}
// The offset is in bytes from the span's pointer. A zero offset is left out of the text, and
// `fuse_double_loads` relies on both spellings, `s_` and `s_ + 4`.
std::string span_address(const SpanAccess& span) { return span.offset ? "s_ + " + num(span.offset) : "s_"; }

// Takes no span, so this load makes the range test on `head`. The FPSCR load from memory in
// fp_forms.cpp is built on it.
std::string load32(const std::string& address) { return ld32(address); }
std::string store32(const std::string& address, const std::string& value, const SpanAccess* span) {
  return st32(address, value, span);
}

// What counts is writing T, not reading it: MOVT and STC_SR use T and are listed. A kind that
// falls to the default is treated as a possible writer, so a new kind belongs here only once its
// form is known to leave `t` unassigned.
bool keeps_t(Kind k) {
  switch (k) {
    case Kind::MOV_IMM: case Kind::MOV_W_PC: case Kind::MOV_L_PC: case Kind::MOV:
    case Kind::MOV_B_STORE: case Kind::MOV_W_STORE: case Kind::MOV_L_STORE:
    case Kind::MOV_B_LOAD: case Kind::MOV_W_LOAD: case Kind::MOV_L_LOAD:
    case Kind::MOV_B_STORE_DEC: case Kind::MOV_W_STORE_DEC: case Kind::MOV_L_STORE_DEC:
    case Kind::MOV_B_LOAD_INC: case Kind::MOV_W_LOAD_INC: case Kind::MOV_L_LOAD_INC:
    case Kind::MOV_L_STORE_DISP: case Kind::MOV_L_LOAD_DISP: case Kind::MOV_B_STORE_DISP: case Kind::MOV_W_STORE_DISP:
    case Kind::MOV_B_LOAD_DISP: case Kind::MOV_W_LOAD_DISP:
    case Kind::MOV_B_STORE_R0: case Kind::MOV_W_STORE_R0: case Kind::MOV_L_STORE_R0:
    case Kind::MOV_B_LOAD_R0: case Kind::MOV_W_LOAD_R0: case Kind::MOV_L_LOAD_R0:
    case Kind::MOV_B_STORE_GBR: case Kind::MOV_W_STORE_GBR: case Kind::MOV_L_STORE_GBR:
    case Kind::MOV_B_LOAD_GBR: case Kind::MOV_W_LOAD_GBR: case Kind::MOV_L_LOAD_GBR:
    case Kind::MOVA: case Kind::MOVT: case Kind::SWAP_B: case Kind::SWAP_W: case Kind::XTRCT:
    case Kind::ADD: case Kind::ADD_IMM: case Kind::SUB: case Kind::NEG: case Kind::NOT:
    case Kind::AND: case Kind::AND_IMM: case Kind::OR: case Kind::OR_IMM: case Kind::XOR: case Kind::XOR_IMM:
    case Kind::EXTS_B: case Kind::EXTS_W: case Kind::EXTU_B: case Kind::EXTU_W:
    case Kind::DMULS_L: case Kind::DMULU_L: case Kind::MUL_L: case Kind::MULS_W: case Kind::MULU_W:
    case Kind::SHAD: case Kind::SHLD: case Kind::SHLL2: case Kind::SHLL8: case Kind::SHLL16:
    case Kind::SHLR2: case Kind::SHLR8: case Kind::SHLR16: case Kind::CLRMAC: case Kind::NOP:
    case Kind::LDS_MACH: case Kind::LDS_MACL: case Kind::LDS_PR: case Kind::LDS_L_MACH: case Kind::LDS_L_MACL:
    case Kind::LDS_L_PR: case Kind::STS_MACH: case Kind::STS_MACL: case Kind::STS_PR:
    case Kind::STS_L_MACH: case Kind::STS_L_MACL: case Kind::STS_L_PR:
    case Kind::LDC_GBR: case Kind::LDC_L_GBR: case Kind::STC_GBR: case Kind::STC_L_GBR: case Kind::STC_SR:
    case Kind::FMOV: case Kind::FMOV_LOAD: case Kind::FMOV_STORE: case Kind::FMOV_LOAD_INC:
    case Kind::FMOV_STORE_DEC: case Kind::FMOV_LOAD_R0: case Kind::FMOV_STORE_R0:
    case Kind::FLDI0: case Kind::FLDI1: case Kind::FLDS: case Kind::FSTS: case Kind::FABS: case Kind::FNEG:
    case Kind::FADD: case Kind::FSUB: case Kind::FMUL: case Kind::FDIV: case Kind::FLOAT:
    case Kind::LDS_FPUL: case Kind::LDS_L_FPUL: case Kind::STS_FPUL: case Kind::STS_L_FPUL:
      return true;
    default: return false;
  }
}

// Floating-point kinds go to `fp_form` first, and `mode` matters only there. The address `a`
// serves the PC-relative forms and TRAPA. The span is used only by the cases that pass `s` on; the
// others ignore it. The result may be bare statements, a braced block or an empty string.
std::string straight_line_form(const Instruction& in, uint32_t a, const LiteralFolder& folder, FpMode mode,
                               const SpanAccess* s) {
  if (std::string fp; fp_form(in, mode, fp, s)) return fp;
  const unsigned n = in.n, m = in.m;
  // A negative immediate becomes its two's complement: -1 is emitted as `0xffffffffu`, and adding
  // that to a register subtracts one by wrapping.
  const uint32_t imm = uint32_t(in.imm);
  const std::string I = hex(imm);
  switch (in.kind) {
    case Kind::MOV_IMM: return R(n) + " = " + I + ";";
    // When `fold` supplies a constant it is emitted exactly as returned, while the run-time load
    // sign-extends through `ld16`. The two agree only if `fold` returns a two-byte literal already
    // extended to 32 bits.
    case Kind::MOV_W_PC: {
      const uint32_t at = sh4::pc_relative_target(in, a);
      uint32_t value;
      if (folder.fold(at, 2, value)) return R(n) + " = " + hex(value) + ";";
      return R(n) + " = " + ld16(hex(at)) + ";";
    }
    case Kind::MOV_L_PC: {
      const uint32_t at = sh4::pc_relative_target(in, a);
      uint32_t value;
      if (folder.fold(at, 4, value)) return R(n) + " = " + hex(value) + ";";
      return R(n) + " = " + ld32(hex(at)) + ";";
    }
    case Kind::MOV: return R(n) + " = " + R(m) + ";";
    case Kind::MOV_B_STORE: return st8(R(n), R(m), s);
    case Kind::MOV_W_STORE: return st16(R(n), R(m), s);
    case Kind::MOV_L_STORE: return st32(R(n), R(m), s);
    case Kind::MOV_B_LOAD: return R(n) + " = " + ld8(R(m), s) + ";";
    case Kind::MOV_W_LOAD: return R(n) + " = " + ld16(R(m), s) + ";";
    case Kind::MOV_L_LOAD: return R(n) + " = " + ld32(R(m), s) + ";";
    case Kind::MOV_B_STORE_DEC: return store_dec(n, 1, R(m), st8, s);
    case Kind::MOV_W_STORE_DEC: return store_dec(n, 2, R(m), st16, s);
    case Kind::MOV_L_STORE_DEC: return store_dec(n, 4, R(m), st32, s);
    case Kind::MOV_B_LOAD_INC: return load_inc(ld8(R(m), s), n, m, 1);
    case Kind::MOV_W_LOAD_INC: return load_inc(ld16(R(m), s), n, m, 2);
    case Kind::MOV_L_LOAD_INC: return load_inc(ld32(R(m), s), n, m, 4);
    // Displacements arrive unscaled and are multiplied by the access size here, so 3 in a long
    // access becomes `0x0000000cu`.
    case Kind::MOV_L_STORE_DISP: return st32(R(n) + " + " + hex(imm * 4), R(m), s);
    case Kind::MOV_L_LOAD_DISP: return R(n) + " = " + ld32(R(m) + " + " + hex(imm * 4), s) + ";";
    // In the byte and word displacement forms the base is Rm for stores as well as loads, and the
    // data register is fixed to R0.
    case Kind::MOV_B_STORE_DISP: return st8(R(m) + " + " + I, R(0), s);
    case Kind::MOV_W_STORE_DISP: return st16(R(m) + " + " + hex(imm * 2), R(0), s);
    case Kind::MOV_B_LOAD_DISP: return R(0) + " = " + ld8(R(m) + " + " + I, s) + ";";
    case Kind::MOV_W_LOAD_DISP: return R(0) + " = " + ld16(R(m) + " + " + hex(imm * 2), s) + ";";
    // The R0-indexed and GBR-relative forms pass no span, so they are emitted with the range test
    // on `head`.
    case Kind::MOV_B_STORE_R0: return st8(R(0) + " + " + R(n), R(m));
    case Kind::MOV_W_STORE_R0: return st16(R(0) + " + " + R(n), R(m));
    case Kind::MOV_L_STORE_R0: return st32(R(0) + " + " + R(n), R(m));
    case Kind::MOV_B_LOAD_R0: return R(n) + " = " + ld8(R(0) + " + " + R(m)) + ";";
    case Kind::MOV_W_LOAD_R0: return R(n) + " = " + ld16(R(0) + " + " + R(m)) + ";";
    case Kind::MOV_L_LOAD_R0: return R(n) + " = " + ld32(R(0) + " + " + R(m)) + ";";
    case Kind::MOV_B_STORE_GBR: return st8("ctx.gbr + " + I, R(0));
    case Kind::MOV_W_STORE_GBR: return st16("ctx.gbr + " + hex(imm * 2), R(0));
    case Kind::MOV_L_STORE_GBR: return st32("ctx.gbr + " + hex(imm * 4), R(0));
    case Kind::MOV_B_LOAD_GBR: return R(0) + " = " + ld8("ctx.gbr + " + I) + ";";
    case Kind::MOV_W_LOAD_GBR: return R(0) + " = " + ld16("ctx.gbr + " + hex(imm * 2)) + ";";
    case Kind::MOV_L_LOAD_GBR: return R(0) + " = " + ld32("ctx.gbr + " + hex(imm * 4)) + ";";
    // Only the address is computed, as a constant at translation time; no memory is read.
    case Kind::MOVA: return R(0) + " = " + hex(sh4::pc_relative_target(in, a)) + ";";
    // Relies on `t` being exactly 0 or 1, which the other forms keep by assigning comparisons or
    // single masked bits.
    case Kind::MOVT: return R(n) + " = t;";
    // Exchanges the two low bytes and keeps the upper half: 0x11223344 becomes 0x11224433.
    case Kind::SWAP_B:
      return "{ const uint32_t v = " + R(m) + "; " + R(n) +
             " = (v & 0xFFFF0000u) | ((v & 0xFFu) << 8) | ((v >> 8) & 0xFFu); }";
    case Kind::SWAP_W: return "{ const uint32_t v = " + R(m) + "; " + R(n) + " = (v >> 16) | (v << 16); }";
    // Joins the low half of Rm to the high half of Rn: Rn = 0x11112222 and Rm = 0x33334444 give
    // 0x44441111.
    case Kind::XTRCT: return R(n) + " = (" + R(n) + " >> 16) | (" + R(m) + " << 16);";
    case Kind::ADD: return R(n) + " += " + R(m) + ";";
    case Kind::ADD_IMM: return R(n) + " += " + I + ";";
    // Either of the two additions can carry, so both are checked. With Rn = 0xFFFFFFFF, Rm = 0 and
    // T = 1, `s` does not wrap but `r` becomes 0, which is below `s`, so T is 1. `r` must take the
    // old `t` before `t` is assigned.
    case Kind::ADDC:
      return "{ const uint32_t a = " + R(n) + ", s = a + " + R(m) + ", r = s + t; t = (s < a) | (r < s); " +
             R(n) + " = r; }";
    // Overflow means operands of equal sign and a result of the other sign. 0x7FFFFFFF + 1 gives
    // 0x80000000: bit 31 is set in both `~(a ^ b)` and `a ^ r`, so T is 1.
    case Kind::ADDV:
      return "{ const uint32_t a = " + R(n) + ", b = " + R(m) + ", r = a + b; t = ((~(a ^ b) & (a ^ r)) >> 31) & 1u; " +
             R(n) + " = r; }";
    case Kind::CMP_EQ_IMM: return "t = " + R(0) + " == " + I + ";";
    case Kind::CMP_EQ: return "t = " + R(n) + " == " + R(m) + ";";
    // HS and HI compare unsigned, GE and GT signed. For Rn = 0xFFFFFFFF and Rm = 1, HI sets T
    // while GT clears it, since Rn then counts as -1.
    case Kind::CMP_HS: return "t = " + R(n) + " >= " + R(m) + ";";
    case Kind::CMP_GE: return "t = int32_t(" + R(n) + ") >= int32_t(" + R(m) + ");";
    case Kind::CMP_HI: return "t = " + R(n) + " > " + R(m) + ";";
    case Kind::CMP_GT: return "t = int32_t(" + R(n) + ") > int32_t(" + R(m) + ");";
    case Kind::CMP_PZ: return "t = int32_t(" + R(n) + ") >= 0;";
    case Kind::CMP_PL: return "t = int32_t(" + R(n) + ") > 0;";
    // T is set if at least one byte position matches, since equal bytes XOR to zero. 0x11223344
    // and 0xAA22BBCC give 0xBB008888, whose second byte is zero, so T is 1.
    case Kind::CMP_STR:
      return "{ const uint32_t x = " + R(n) + " ^ " + R(m) +
             "; t = !(x & 0xFFu) || !(x & 0xFF00u) || !(x & 0xFF0000u) || !(x & 0xFF000000u); }";
    case Kind::DIV1: return R(n) + " = vorda::sh4::div1(ctx.sr, t, " + R(n) + ", " + R(m) + ");";
    // Prepares signed division: the sign of Rn goes to bit 8 of SR (Q), the sign of Rm to bit 9
    // (M), and T tells whether they differ. For -7 and 2 this leaves Q = 1, M = 0, T = 1. DIV1 is
    // then handed `ctx.sr` and `t`.
    case Kind::DIV0S:
      return "{ const uint32_t q = " + R(n) + " >> 31, mb = " + R(m) +
             " >> 31; ctx.sr = (ctx.sr & ~0x300u) | (q << 8) | (mb << 9); t = q ^ mb; }";
    case Kind::DIV0U: return "ctx.sr &= ~0x300u; t = 0;";
    // Both operands are sign-extended before multiplying: 0xFFFFFFFF times 2 gives MACH 0xFFFFFFFF
    // and MACL 0xFFFFFFFE. The unsigned form below gives MACH 1 for the same inputs.
    case Kind::DMULS_L:
      return "{ const uint64_t p = uint64_t(int64_t(int32_t(" + R(n) + ")) * int64_t(int32_t(" + R(m) +
             "))); ctx.mach = uint32_t(p >> 32); ctx.macl = uint32_t(p); }";
    case Kind::DMULU_L:
      return "{ const uint64_t p = uint64_t(" + R(n) + ") * " + R(m) +
             "; ctx.mach = uint32_t(p >> 32); ctx.macl = uint32_t(p); }";
    // The decrement comes first, so 1 becomes 0 and sets T, while 0 wraps to 0xFFFFFFFF and clears
    // it.
    case Kind::DT: return "t = --" + R(n) + " == 0;";
    case Kind::EXTS_B: return R(n) + " = uint32_t(int32_t(int8_t(" + R(m) + ")));";
    case Kind::EXTS_W: return R(n) + " = uint32_t(int32_t(int16_t(" + R(m) + ")));";
    case Kind::EXTU_B: return R(n) + " = " + R(m) + " & 0xFFu;";
    case Kind::EXTU_W: return R(n) + " = " + R(m) + " & 0xFFFFu;";
    // Rn is read and advanced before Rm, so with n == m two successive longs are multiplied and
    // the register moves by 8. With the S bit (mask 2) set, the accumulator is sign-extended from
    // bit 47 and the sum clamped to the signed 48-bit range; the sum cannot overflow 64 bits, as
    // the product is at most 2^62 in size. Without S the addition is unsigned, so that it wraps.
    case Kind::MAC_L:
      return "{ const int64_t b = int32_t(" + ld32(R(n)) + "); " + R(n) + " += 4; const int64_t a = int32_t(" +
             ld32(R(m)) + "); " + R(m) +
             " += 4; const int64_t mac = int64_t((uint64_t(ctx.mach) << 32) | ctx.macl); const int64_t p = a * b; "
             "uint64_t res; if (ctx.sr & 2u) { const int64_t sum = ((mac << 16) >> 16) + p; "
             "const int64_t hi = (int64_t(1) << 47) - 1, lo = -(int64_t(1) << 47); "
             "res = uint64_t(sum > hi ? hi : sum < lo ? lo : sum); } else { res = uint64_t(mac) + uint64_t(p); } "
             "ctx.mach = uint32_t(res >> 32); ctx.macl = uint32_t(res); }";
    // With S set only MACL accumulates, clamped to 32 bits, and bit 0 of MACH records an overflow:
    // MACL = 0x7FFFFFFF plus a product of 1 leaves MACL unchanged and sets that bit. Without S the
    // full 64-bit pair accumulates.
    case Kind::MAC_W:
      return "{ const int32_t b = int16_t(" + ld16(R(n)) + "); " + R(n) + " += 2; const int32_t a = int16_t(" +
             ld16(R(m)) + "); " + R(m) +
             " += 2; const int64_t p = int64_t(a) * b; if (ctx.sr & 2u) { const int64_t sum = int64_t(int32_t(ctx.macl)) + p; "
             "if (sum > INT32_MAX || sum < INT32_MIN) { ctx.macl = sum > INT32_MAX ? 0x7FFFFFFFu : 0x80000000u; "
             "ctx.mach |= 1u; } else { ctx.macl = uint32_t(int32_t(sum)); } } else { "
             "const uint64_t res = ((uint64_t(ctx.mach) << 32) | ctx.macl) + uint64_t(p); "
             "ctx.mach = uint32_t(res >> 32); ctx.macl = uint32_t(res); } }";
    case Kind::MUL_L: return "ctx.macl = " + R(n) + " * " + R(m) + ";";
    case Kind::MULS_W:
      return "ctx.macl = uint32_t(int32_t(int16_t(" + R(n) + ")) * int32_t(int16_t(" + R(m) + ")));";
    // The masks keep both operands unsigned 32-bit, so 0xFFFF times 0xFFFF gives 0xFFFE0001
    // without passing through a signed `int`.
    case Kind::MULU_W: return "ctx.macl = (" + R(n) + " & 0xFFFFu) * (" + R(m) + " & 0xFFFFu);";
    case Kind::NEG: return R(n) + " = 0u - " + R(m) + ";";
    // Two borrows are possible: `0u < z` holds for a nonzero Rm, and `z < r` catches the one made
    // by subtracting T. Rm = 0 with T = 1 gives 0xFFFFFFFF and T = 1.
    case Kind::NEGC:
      return "{ const uint32_t z = 0u - " + R(m) + ", r = z - t; t = (0u < z) | (z < r); " + R(n) +
             " = r; }";
    case Kind::SUB: return R(n) + " -= " + R(m) + ";";
    case Kind::SUBC:
      return "{ const uint32_t a = " + R(n) + ", d = a - " + R(m) + ", r = d - t; t = (a < d) | (d < r); " +
             R(n) + " = r; }";
    // Overflow here needs operands of different sign and a result whose sign differs from Rn:
    // 0x80000000 - 1 gives 0x7FFFFFFF and T = 1.
    case Kind::SUBV:
      return "{ const uint32_t a = " + R(n) + ", b = " + R(m) + ", r = a - b; t = (((a ^ b) & (a ^ r)) >> 31) & 1u; " +
             R(n) + " = r; }";
    case Kind::AND: return R(n) + " &= " + R(m) + ";";
    case Kind::AND_IMM: return R(0) + " &= " + I + ";";
    case Kind::OR: return R(n) + " |= " + R(m) + ";";
    case Kind::OR_IMM: return R(0) + " |= " + I + ";";
    case Kind::XOR: return R(n) + " ^= " + R(m) + ";";
    case Kind::XOR_IMM: return R(0) + " ^= " + I + ";";
    case Kind::NOT: return R(n) + " = ~" + R(m) + ";";
    // The address is fixed in `a`, and the load sits inside the value passed to the store. It
    // therefore completes, slow path and new `head` included, before the store makes its own range
    // test. The inner `a_` is initialised from `a`, not from the outer `a_` it hides.
    case Kind::AND_B_GBR:
      return "{ const uint32_t a = ctx.gbr + " + R(0) + "; " + st8("a", ld8u("a") + " & " + I) + " }";
    case Kind::OR_B_GBR:
      return "{ const uint32_t a = ctx.gbr + " + R(0) + "; " + st8("a", ld8u("a") + " | " + I) + " }";
    case Kind::XOR_B_GBR:
      return "{ const uint32_t a = ctx.gbr + " + R(0) + "; " + st8("a", ld8u("a") + " ^ " + I) + " }";
    case Kind::TST_B_GBR: return "t = (" + ld8u("ctx.gbr + " + R(0)) + " & " + I + ") == 0;";
    // T reflects the byte as read, before bit 7 is set: a 0 gives T = 1 and writes 0x80, and a
    // second run gives T = 0.
    case Kind::TAS_B:
      return "{ const uint32_t a = " + R(n) + ", v = " + ld8u("a") + "; t = v == 0; " + st8("a", "v | 0x80u") +
             " }";
    case Kind::TST: return "t = (" + R(n) + " & " + R(m) + ") == 0;";
    case Kind::TST_IMM: return "t = (" + R(0) + " & " + I + ") == 0;";
    case Kind::ROTL: return "t = " + R(n) + " >> 31; " + R(n) + " = (" + R(n) + " << 1) | t;";
    case Kind::ROTR: return "t = " + R(n) + " & 1u; " + R(n) + " = (" + R(n) + " >> 1) | (t << 31);";
    // The old T enters at bit 0, so the bit leaving at the top waits in `out`. With Rn =
    // 0x80000000 and T = 0 the result is 0 and T = 1, whereas ROTL would give 1.
    case Kind::ROTCL:
      return "{ const uint32_t out = " + R(n) + " >> 31; " + R(n) + " = (" + R(n) + " << 1) | t; t = out; }";
    case Kind::ROTCR:
      return "{ const uint32_t out = " + R(n) + " & 1u; " + R(n) + " = (" + R(n) + " >> 1) | (t << 31); t = out; }";
    // A negative Rm shifts right by `(~s & 31) + 1`: -4 gives 4. When the low five bits are zero,
    // as for -32, that would be 32, which C++ leaves undefined for a 32-bit value, so the register
    // is filled with its sign instead.
    case Kind::SHAD:
      return "{ const int32_t s = int32_t(" + R(m) + "); if (s >= 0) " + R(n) + " <<= (s & 31); else if ((s & 31) == 0) " +
             R(n) + " = uint32_t(int32_t(" + R(n) + ") >> 31); else " + R(n) + " = uint32_t(int32_t(" + R(n) +
             ") >> ((~s & 31) + 1)); }";
    // As SHAD, but the right shift brings in zeros, so a shift by 32 yields 0.
    case Kind::SHLD:
      return "{ const int32_t s = int32_t(" + R(m) + "); if (s >= 0) " + R(n) + " <<= (s & 31); else if ((s & 31) == 0) " +
             R(n) + " = 0; else " + R(n) + " >>= ((~s & 31) + 1); }";
    case Kind::SHAL:
    case Kind::SHLL: return "t = " + R(n) + " >> 31; " + R(n) + " <<= 1;";
    case Kind::SHAR: return "t = " + R(n) + " & 1u; " + R(n) + " = uint32_t(int32_t(" + R(n) + ") >> 1);";
    case Kind::SHLR: return "t = " + R(n) + " & 1u; " + R(n) + " >>= 1;";
    case Kind::SHLL2: return R(n) + " <<= 2;";
    case Kind::SHLL8: return R(n) + " <<= 8;";
    case Kind::SHLL16: return R(n) + " <<= 16;";
    case Kind::SHLR2: return R(n) + " >>= 2;";
    case Kind::SHLR8: return R(n) + " >>= 8;";
    case Kind::SHLR16: return R(n) + " >>= 16;";
    case Kind::CLRMAC: return "ctx.mach = 0; ctx.macl = 0;";
    case Kind::CLRS: return "ctx.sr &= ~2u;";
    case Kind::CLRT: return "t = 0;";
    case Kind::SETS: return "ctx.sr |= 2u;";
    case Kind::SETT: return "t = 1;";
    // `set_sr` works on the context, and an SR write can switch the R0-R7 bank and change T. The
    // body's copies are therefore written out first and read again afterwards.
    case Kind::LDC_SR: return "spill(); vorda::sh4::set_sr(ctx, " + R(m) + "); reload();";
    case Kind::LDC_GBR: return "ctx.gbr = " + R(m) + ";";
    case Kind::LDC_VBR: return "ctx.vbr = " + R(m) + ";";
    case Kind::LDC_SSR: return "ctx.ssr = " + R(m) + ";";
    case Kind::LDC_SPC: return "ctx.spc = " + R(m) + ";";
    case Kind::LDC_DBR: return "ctx.dbr = " + R(m) + ";";
    case Kind::LDC_BANK: return "ctx.r_bank[" + num(in.bank) + "] = " + R(m) + ";";
    case Kind::LDC_L_SR:
      return "{ const uint32_t v = " + ld32(R(m)) + "; spill(); vorda::sh4::set_sr(ctx, v); reload(); " + R(m) + " += 4; }";
    case Kind::LDC_L_GBR: return load_ctl("ctx.gbr", m, s);
    case Kind::LDC_L_VBR: return load_ctl("ctx.vbr", m, s);
    case Kind::LDC_L_SSR: return load_ctl("ctx.ssr", m, s);
    case Kind::LDC_L_SPC: return load_ctl("ctx.spc", m, s);
    case Kind::LDC_L_DBR: return load_ctl("ctx.dbr", m, s);
    case Kind::LDC_L_BANK: return load_ctl("ctx.r_bank[" + num(in.bank) + "]", m, s);
    case Kind::LDS_MACH: return "ctx.mach = " + R(m) + ";";
    case Kind::LDS_MACL: return "ctx.macl = " + R(m) + ";";
    case Kind::LDS_PR: return "ctx.pr = " + R(m) + ";";
    case Kind::LDS_L_MACH: return load_ctl("ctx.mach", m, s);
    case Kind::LDS_L_MACL: return load_ctl("ctx.macl", m, s);
    case Kind::LDS_L_PR: return load_ctl("ctx.pr", m, s);
    case Kind::MOVCA_L: return st32(R(n), R(0), s);
    // The cache block operations produce no statements, like NOP; callers must accept an empty
    // form.
    case Kind::NOP:
    case Kind::OCBI:
    case Kind::OCBP:
    case Kind::OCBWB: return "";
    // Only addresses from 0xE0000000 to 0xE3FFFFFF, the store queue area, have an effect:
    // 0xE2000040 masks to 0xE0000000 and flushes, while 0x8C010000 does nothing.
    case Kind::PREF:
      return "if ((" + R(n) + " & 0xFC000000u) == 0xE0000000u) { spill(); mem.flush_sq(" + R(n) + "); reload(); }";
    // While a body runs, T lives in `t` and bit 0 of `ctx.sr` may be out of date, so it is masked
    // off and replaced. STC_L_SR merges T the same way.
    case Kind::STC_SR: return R(n) + " = (ctx.sr & ~1u) | t;";
    case Kind::STC_GBR: return R(n) + " = ctx.gbr;";
    case Kind::STC_VBR: return R(n) + " = ctx.vbr;";
    case Kind::STC_SSR: return R(n) + " = ctx.ssr;";
    case Kind::STC_SPC: return R(n) + " = ctx.spc;";
    case Kind::STC_SGR: return R(n) + " = ctx.sgr;";
    case Kind::STC_DBR: return R(n) + " = ctx.dbr;";
    case Kind::STC_BANK: return R(n) + " = ctx.r_bank[" + num(in.bank) + "];";
    case Kind::STC_L_SR: return store_dec(n, 4, "((ctx.sr & ~1u) | t)", st32, s);
    case Kind::STC_L_GBR: return store_dec(n, 4, "ctx.gbr", st32, s);
    case Kind::STC_L_VBR: return store_dec(n, 4, "ctx.vbr", st32, s);
    case Kind::STC_L_SSR: return store_dec(n, 4, "ctx.ssr", st32, s);
    case Kind::STC_L_SPC: return store_dec(n, 4, "ctx.spc", st32, s);
    case Kind::STC_L_SGR: return store_dec(n, 4, "ctx.sgr", st32, s);
    case Kind::STC_L_DBR: return store_dec(n, 4, "ctx.dbr", st32, s);
    case Kind::STC_L_BANK: return store_dec(n, 4, "ctx.r_bank[" + num(in.bank) + "]", st32, s);
    case Kind::STS_MACH: return R(n) + " = ctx.mach;";
    case Kind::STS_MACL: return R(n) + " = ctx.macl;";
    case Kind::STS_PR: return R(n) + " = ctx.pr;";
    case Kind::STS_L_MACH: return store_dec(n, 4, "ctx.mach", st32, s);
    case Kind::STS_L_MACL: return store_dec(n, 4, "ctx.macl", st32, s);
    case Kind::STS_L_PR: return store_dec(n, 4, "ctx.pr", st32, s);
    // The PC is set to the instruction's own address before the call, so that the runtime finds it
    // in the context along with the spilled registers.
    case Kind::TRAPA: return "ctx.pc = " + hex(a) + "; spill(); vorda::sh4::trapa(ctx, mem, " + I + "); reload();";
    case Kind::LDS_FPUL: return "ctx.fpul = " + R(m) + ";";
    case Kind::LDS_L_FPUL: return load_ctl("ctx.fpul", m, s);
    case Kind::STS_FPUL: return R(n) + " = ctx.fpul;";
    // Reads the context directly, since `fp_mode` is just a copy of it. The FPSCR writes are
    // emitted by `fp_form`.
    case Kind::STS_FPSCR: return R(n) + " = ctx.fpscr;";
    case Kind::STS_L_FPUL: return store_dec(n, 4, "ctx.fpul", st32, s);
    case Kind::STS_L_FPSCR: return store_dec(n, 4, "ctx.fpscr", st32, s);

    // Reached by branches and by kinds without a case. Throwing stops the translation instead of
    // emitting a body that lacks an instruction.
    default:
      throw std::logic_error("no straight-line form for kind " + std::to_string(int(in.kind)));
  }
}

}  // namespace vorda::xlate
