// The emitted C++ of the floating-point-unit instructions: the fixed form of
// each mode, and the generic form that tests FPSCR.PR or FPSCR.SZ when the
// mode is not known at translation time.

#include "tools/translator/forms.hpp"

namespace vorda::xlate {

using sh4::Instruction;
using sh4::Kind;

namespace {

std::string R(unsigned i) { return "r" + std::to_string(i); }
std::string F(unsigned i) { return "ctx.fr[" + std::to_string(i) + "]"; }
std::string FW(unsigned i) { return "vorda::sh4::frw(ctx, " + std::to_string(i) + ")"; }
std::string DR(unsigned i) { return "vorda::sh4::drf(ctx, " + std::to_string(i) + ")"; }
std::string set_dr(unsigned i, const std::string& v) {
  return "vorda::sh4::set_drf(ctx, " + std::to_string(i) + ", " + v + ");";
}
std::string pair(unsigned i) { return "vorda::sh4::get_pair(ctx, " + std::to_string(i) + ")"; }
std::string set_pair(unsigned i, const std::string& v) {
  return "vorda::sh4::set_pair(ctx, " + std::to_string(i) + ", " + v + ");";
}

// The form of `mode`'s bit `bit`, or a test of that FPSCR bit between the two.
std::string choose(FpMode mode, FpMode bit, const std::string& clear, const std::string& set) {
  if (mode != kModeUnknown) return (mode & bit) ? set : clear;
  const char* test = bit == kModePr ? "ctx.fpscr & 0x00080000u" : "ctx.fpscr & 0x00100000u";
  return std::string("if (") + test + ") { " + set + " } else { " + clear + " }";
}

std::string by_pr(FpMode mode, const std::string& single, const std::string& dbl) {
  return choose(mode, kModePr, single, dbl);
}
std::string by_sz(FpMode mode, const std::string& word, const std::string& pair_form) {
  return choose(mode, kModeSz, word, pair_form);
}

std::string binary(FpMode mode, const char* op, unsigned n, unsigned m) {
  return by_pr(mode, F(n) + " = " + F(n) + " " + op + " " + F(m) + ";", set_dr(n, DR(n) + " " + op + " " + DR(m)));
}

std::string compare(FpMode mode, const char* op, unsigned n, unsigned m) {
  return by_pr(mode, "t = " + F(n) + " " + op + " " + F(m) + ";", "t = " + DR(n) + " " + op + " " + DR(m) + ";");
}

// FMOV between FRn/pair n and memory at `a`.
// Outside RAM the registers are written back first and the head read again after.
std::string load_pair(unsigned n, const std::string& a) {
  const std::string r = std::to_string(n);
  return "{ const uint32_t a_ = " + a + "; if (!vorda::sh4::load_pair(head, ctx, " + r +
         ", a_)) [[unlikely]] { spill(); vorda::sh4::set_pair(ctx, " + r +
         ", vorda::sh4::read64(mem, a_)); head = vorda::mem::head(mem); } }";
}
std::string store_pair(unsigned m, const std::string& a) {
  const std::string r = std::to_string(m);
  return "{ const uint32_t a_ = " + a + "; if (!vorda::sh4::store_pair(head, ctx, " + r +
         ", a_)) [[unlikely]] { spill(); vorda::sh4::write64(mem, a_, vorda::sh4::get_pair(ctx, " + r +
         ")); head = vorda::mem::head(mem); } }";
}
// A register as a word moved through its float field, bit for bit: a float
// store cannot change FPSCR, so a test of SZ stays valid across FMOVs.
std::string load_word(unsigned n, const std::string& a) {
  return F(n) + " = vorda::sh4::as_float(" + load32(a) + ");";
}
std::string store_word(unsigned m, const std::string& a) {
  return store32(a, "vorda::sh4::float_bits(" + F(m) + ")");
}
std::string fmov_load(FpMode mode, unsigned n, const std::string& a) {
  return by_sz(mode, load_word(n, a), load_pair(n, a));
}
std::string fmov_store(FpMode mode, unsigned m, const std::string& a) {
  return by_sz(mode, store_word(m, a), store_pair(m, a));
}

}  // namespace

bool fp_form(const Instruction& in, FpMode mode, std::string& out) {
  const unsigned n = in.n, m = in.m;
  switch (in.kind) {
    case Kind::FLDI0: out = FW(n) + " = 0;"; break;
    case Kind::FLDI1: out = FW(n) + " = 0x3F800000u;"; break;
    case Kind::FMOV: out = by_sz(mode, FW(n) + " = " + FW(m) + ";", set_pair(n, pair(m))); break;
    case Kind::FMOV_LOAD: out = fmov_load(mode, n, R(m)); break;
    case Kind::FMOV_STORE: out = fmov_store(mode, m, R(n)); break;
    case Kind::FMOV_LOAD_R0: out = fmov_load(mode, n, R(0) + " + " + R(m)); break;
    case Kind::FMOV_STORE_R0: out = fmov_store(mode, m, R(0) + " + " + R(n)); break;
    case Kind::FMOV_LOAD_INC:
      out = by_sz(mode, load_word(n, R(m)) + " " + R(m) + " += 4;",
                  load_pair(n, R(m)) + " " + R(m) + " += 8;");
      break;
    case Kind::FMOV_STORE_DEC:  // Rn is lowered before the store
      out = by_sz(mode, "const uint32_t a = " + R(n) + " - 4; " + R(n) + " = a; " + store_word(m, "a"),
                  "const uint32_t a = " + R(n) + " - 8; " + R(n) + " = a; " + store_pair(m, "a"));
      if (mode != kModeUnknown) out = "{ " + out + " }";
      break;
    case Kind::FLDS: out = "ctx.fpul = " + FW(n) + ";"; break;
    case Kind::FSTS: out = FW(n) + " = vorda::xlate::opaque(ctx.fpul);"; break;
    case Kind::FABS: out = FW(n) + " &= 0x7FFFFFFFu;"; break;
    case Kind::FNEG: out = FW(n) + " ^= 0x80000000u;"; break;
    case Kind::FADD: out = binary(mode, "+", n, m); break;
    case Kind::FSUB: out = binary(mode, "-", n, m); break;
    case Kind::FMUL: out = binary(mode, "*", n, m); break;
    case Kind::FDIV: out = binary(mode, "/", n, m); break;
    case Kind::FCMP_EQ: out = compare(mode, "==", n, m); break;
    case Kind::FCMP_GT: out = compare(mode, ">", n, m); break;
    case Kind::FSQRT: out = by_pr(mode, F(n) + " = std::sqrt(" + F(n) + ");", set_dr(n, "std::sqrt(" + DR(n) + ")")); break;
    case Kind::FLOAT:
      out = by_pr(mode, F(n) + " = float(int32_t(ctx.fpul));", set_dr(n, "double(int32_t(ctx.fpul))"));
      break;
    case Kind::FTRC:
      out = by_pr(mode, "ctx.fpul = vorda::sh4::ftrc(double(" + F(n) + "));",
                  "ctx.fpul = vorda::sh4::ftrc(" + DR(n) + ");");
      break;
    // One form whatever the mode.
    case Kind::FMAC: out = F(n) + " = vorda::xlate::fmac(" + F(0) + ", " + F(m) + ", " + F(n) + ");"; break;
    case Kind::FSRRA: out = F(n) + " = 1.0f / std::sqrt(" + F(n) + ");"; break;
    case Kind::FCNVDS: out = "ctx.fpul = vorda::sh4::float_bits(float(" + DR(n) + "));"; break;
    case Kind::FCNVSD: out = set_dr(n, "double(vorda::sh4::as_float(vorda::xlate::opaque(ctx.fpul)))"); break;
    case Kind::FIPR: out = "vorda::sh4::fipr(ctx, " + std::to_string(m) + ", " + std::to_string(n) + ");"; break;
    case Kind::FTRV: out = "vorda::sh4::ftrv(ctx, " + std::to_string(n) + ");"; break;
    case Kind::FSCA:
      out = "std::memcpy(&ctx.fr[" + std::to_string(n & 14) + "], &vorda::sh4::fsca_table()[ctx.fpul & 0xFFFFu], 8);";
      break;
    case Kind::FSCHG: out = "ctx.fpscr ^= 0x00100000u;"; break;
    case Kind::FRCHG: out = "vorda::sh4::frchg(ctx);"; break;
    default: return false;
  }
  return true;
}

}  // namespace vorda::xlate
