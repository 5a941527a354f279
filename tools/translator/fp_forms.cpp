// The emitted C++ of the floating-point-unit instructions: the fixed form of
// each mode, and the generic form that tests FPSCR.PR or FPSCR.SZ when the
// mode is not known at translation time.

#include <cctype>
#include <string_view>

#include "tools/translator/forms.hpp"

namespace vorda::xlate {

using sh4::Instruction;
using sh4::Kind;

namespace {

std::string R(unsigned i) { return "r" + std::to_string(i); }
std::string num(unsigned i) { return std::to_string(i); }
// FRn as an operand of arithmetic is `frN`, as one of moves `fmN` (see
// fp_locals); XFn stays in the context.
std::string F(unsigned i) { return "fr" + num(i); }
std::string M(unsigned i) { return "fm" + num(i); }
std::string word(const std::string& r) { return "vorda::sh4::float_bits(" + r + ")"; }
std::string put(const std::string& r, const std::string& w) { return r + " = vorda::sh4::as_float(" + w + ");"; }
std::string bits(unsigned i) { return word(M(i)); }
std::string set_bits(unsigned i, const std::string& w) { return put(M(i), w); }
std::string DR(unsigned i) { return "vorda::sh4::dr(" + F(i & 14) + ", " + F((i & 14) | 1) + ")"; }
std::string set_dr(unsigned i, const std::string& v) {
  return "vorda::sh4::set_dr(" + F(i & 14) + ", " + F((i & 14) | 1) + ", " + v + ");";
}
// Pair r with SZ set: DRr for an even r, XD(r-1) for an odd one. Where SZ is
// known a pair moves whole as `pairN`, its raw 64 bits (see fp_locals); a
// generic form moves the two halves wherever they are kept.
std::string P(unsigned r) { return "pair" + num(r); }
std::string half(unsigned r, unsigned low) {
  return (r & 1) ? "ctx.xf[" + num((r & 14) | low) + "]" : M((r & 14) | low);
}
std::string halves(unsigned r) { return half(r, 0) + ", " + half(r, 1); }
std::string move_pair(unsigned n, unsigned m, bool fixed) {
  if (fixed) return P(n) + " = " + P(m) + ";";
  return put(half(n, 0), word(half(m, 0))) + " " + put(half(n, 1), word(half(m, 1)));
}

// The form of `mode`'s bit `bit`, or a test of that FPSCR bit between the two.
std::string choose(FpMode mode, FpMode bit, const std::string& clear, const std::string& set) {
  if (mode != kModeUnknown) return (mode & bit) ? set : clear;
  const char* test = bit == kModePr ? "fp_mode & 0x00080000u" : "fp_mode & 0x00100000u";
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

// FMOV between FRn/pair n and memory at `a`: inside RAM after the range
// test, or through the span or group `span` when it is given (which only
// fixed-size forms are). Outside RAM the registers are written back first and
// the head read again after.
using Span = const SpanAccess*;
std::string ram_test(Span span, const std::string& bias, unsigned size) {
  if (span) return span_test(*span);
  return "uint64_t o_; if (vorda::mem::ram_offset(head." + bias + ", a_, " + num(size) + ", o_)) [[likely]] ";
}
std::string ram_at(Span span) { return span ? span_address(*span) : "head.ram + o_"; }

std::string load_pair(unsigned n, const std::string& a, bool fixed, Span span) {
  const std::string slow = fixed ? P(n) + " = vorda::sh4::swap_halves(vorda::sh4::read64(mem, a_));"
                                 : "const uint64_t v_ = vorda::sh4::read64(mem, a_); " +
                                       put(half(n, 0), "uint32_t(v_ >> 32)") + " " + put(half(n, 1), "uint32_t(v_)");
  return "{ const uint32_t a_ = " + a + "; " + ram_test(span, "read_bias", 8) + "vorda::sh4::load_pair_at(" +
         ram_at(span) + ", " + (fixed ? P(n) : halves(n)) + "); else { spill(); " + slow +
         " head = vorda::mem::head(mem); } }";
}
std::string store_pair(unsigned m, const std::string& a, bool fixed, Span span) {
  return "{ const uint32_t a_ = " + a + "; " + ram_test(span, "write_bias", 8) + "vorda::sh4::store_pair_at(" +
         ram_at(span) + ", " + (fixed ? P(m) : halves(m)) + "); else { spill(); vorda::sh4::write64(mem, a_, " +
         (fixed ? "vorda::sh4::swap_halves(" + P(m) + ")" : "vorda::sh4::pair_bits(" + halves(m) + ")") +
         "); head = vorda::mem::head(mem); } }";
}
// A word loaded straight into the register's float, so that it can stay in
// a floating-point register; through a span, the word its bytes keep when
// the span forwards it, and kept for the loads after it.
std::string load_word(unsigned n, const std::string& a, Span span) {
  const bool forwarded = span && span->forwarded;
  std::string s = "{ const uint32_t a_ = " + a + "; " + ram_test(span, "read_bias", 4) + M(n) + " = " +
                  (forwarded ? "vorda::sh4::as_float(" + span->local + ")"
                             : "vorda::mem::load_le<float>(" + ram_at(span) + ")") +
                  "; else { spill(); " + set_bits(n, "mem.read32(a_)") + " head = vorda::mem::head(mem); }";
  if (span && !span->local.empty() && !forwarded) s += " " + span->local + " = " + bits(n) + ";";
  return s + " }";
}
std::string store_word(unsigned m, const std::string& a, Span span) { return store32(a, bits(m), span); }
std::string fmov_load(FpMode mode, unsigned n, const std::string& a, Span span = nullptr) {
  return by_sz(mode, load_word(n, a, span), load_pair(n, a, mode != kModeUnknown, span));
}
std::string fmov_store(FpMode mode, unsigned m, const std::string& a, Span span = nullptr) {
  return by_sz(mode, store_word(m, a, span), store_pair(m, a, mode != kModeUnknown, span));
}

}  // namespace

bool fp_form(const Instruction& in, FpMode mode, std::string& out, const SpanAccess* span) {
  if (mode == kModeUnknown) span = nullptr;  // a generic form has two sizes
  const unsigned n = in.n, m = in.m;
  switch (in.kind) {
    case Kind::FLDI0: out = set_bits(n, "0u"); break;
    case Kind::FLDI1: out = set_bits(n, "0x3F800000u"); break;
    case Kind::FMOV:  // a float copy keeps every bit, signalling NaNs included
      out = by_sz(mode, M(n) + " = " + M(m) + ";", move_pair(n, m, mode != kModeUnknown));
      break;
    case Kind::FMOV_LOAD: out = fmov_load(mode, n, R(m), span); break;
    case Kind::FMOV_STORE: out = fmov_store(mode, m, R(n), span); break;
    case Kind::FMOV_LOAD_R0: out = fmov_load(mode, n, R(0) + " + " + R(m)); break;
    case Kind::FMOV_STORE_R0: out = fmov_store(mode, m, R(0) + " + " + R(n)); break;
    case Kind::FMOV_LOAD_INC:
      out = by_sz(mode, load_word(n, R(m), span) + " " + R(m) + " += 4;",
                  load_pair(n, R(m), mode != kModeUnknown, span) + " " + R(m) + " += 8;");
      break;
    case Kind::FMOV_STORE_DEC:  // Rn is lowered before the store
      out = by_sz(mode, "const uint32_t a = " + R(n) + " - 4; " + R(n) + " = a; " + store_word(m, "a", span),
                  "const uint32_t a = " + R(n) + " - 8; " + R(n) + " = a; " +
                      store_pair(m, "a", mode != kModeUnknown, span));
      if (mode != kModeUnknown) out = "{ " + out + " }";
      break;
    case Kind::FLDS: out = "ctx.fpul = " + bits(n) + ";"; break;
    case Kind::FSTS: out = set_bits(n, "vorda::xlate::opaque(ctx.fpul)"); break;
    // Sign moves hidden from the compiler, which would fold a negation into
    // the next operation and change the sign of a NaN it passes on.
    case Kind::FABS: out = F(n) + " = vorda::xlate::opaque(vorda::sh4::as_float(" + bits(n) + " & 0x7FFFFFFFu));"; break;
    case Kind::FNEG: out = F(n) + " = vorda::xlate::opaque(vorda::sh4::as_float(" + bits(n) + " ^ 0x80000000u));"; break;
    case Kind::FADD: out = binary(mode, "+", n, m); break;
    case Kind::FSUB: out = binary(mode, "-", n, m); break;
    case Kind::FMUL: out = binary(mode, "*", n, m); break;
    case Kind::FDIV: out = binary(mode, "/", n, m); break;
    case Kind::FCMP_EQ: out = compare(mode, "==", n, m); break;
    case Kind::FCMP_GT: out = compare(mode, ">", n, m); break;
    case Kind::FSQRT: out = by_pr(mode, F(n) + " = vorda::xlate::sqrt(" + F(n) + ");", set_dr(n, "vorda::xlate::sqrt(" + DR(n) + ")")); break;
    case Kind::FLOAT:
      out = by_pr(mode, F(n) + " = float(int32_t(ctx.fpul));", set_dr(n, "double(int32_t(ctx.fpul))"));
      break;
    case Kind::FTRC:
      out = by_pr(mode, "ctx.fpul = vorda::sh4::ftrc(double(" + F(n) + "));",
                  "ctx.fpul = vorda::sh4::ftrc(" + DR(n) + ");");
      break;
    // One form whatever the mode.
    case Kind::FMAC: out = F(n) + " = vorda::xlate::fmac(" + F(0) + ", " + F(m) + ", " + F(n) + ");"; break;
    case Kind::FSRRA: out = F(n) + " = 1.0f / vorda::xlate::sqrt(" + F(n) + ");"; break;
    case Kind::FCNVDS: out = "ctx.fpul = vorda::sh4::float_bits(float(" + DR(n) + "));"; break;
    case Kind::FCNVSD: out = set_dr(n, "double(vorda::sh4::as_float(vorda::xlate::opaque(ctx.fpul)))"); break;
    case Kind::FIPR:
      out = "{ const float a_[4] = {" + F(m) + ", " + F(m + 1) + ", " + F(m + 2) + ", " + F(m + 3) + "}, b_[4] = {" +
            F(n) + ", " + F(n + 1) + ", " + F(n + 2) + ", " + F(n + 3) + "}; " + F(n + 3) +
            " = vorda::sh4::fipr(a_, b_); }";
      break;
    case Kind::FTRV:
      out = "{ float v_[4] = {" + F(n) + ", " + F(n + 1) + ", " + F(n + 2) + ", " + F(n + 3) +
            "}; vorda::sh4::ftrv(ctx.xf, v_); ";
      for (unsigned i = 0; i < 4; ++i) out += F(n + i) + " = v_[" + num(i) + "]; ";
      out += "}";
      break;
    case Kind::FSCA:
      out = "{ const vorda::sh4::FscaPair& p_ = vorda::sh4::fsca_table()[ctx.fpul & 0xFFFFu]; " + F(n & 14) +
            " = p_.sin; " + F((n & 14) | 1) + " = p_.cos; }";
      break;
    case Kind::FSCHG: out = "ctx.fpscr ^= 0x00100000u; fp_mode = ctx.fpscr;"; break;
    // A bank exchange or an FPSCR write (which may exchange the banks and
    // changes the host mode) sees the registers in the context, and every
    // value computed before it is in place first.
    case Kind::FRCHG: out = "fr_write_back(); vorda::sh4::frchg(ctx); fr_read();"; break;
    // T is stored too, so that a comparison is made under the old mode.
    case Kind::LDS_FPSCR: out = "ctx.t = t; fr_write_back(); vorda::sh4::set_fpscr(ctx, " + R(m) + "); fr_read();"; break;
    case Kind::LDS_L_FPSCR:
      out = "{ const uint32_t v = " + load32(R(m)) + "; ctx.t = t; fr_write_back(); vorda::sh4::set_fpscr(ctx, v); " +
            "fr_read(); " + R(m) + " += 4; }";
      break;
    default: return false;
  }
  return true;
}

namespace {

// Whether `text` names a register at `i`: a prefix of `prefix` characters
// and a number up to 15, neither inside a longer name nor after a member
// access; `end` is then just past the number.
bool register_name_at(std::string_view text, size_t i, size_t prefix, unsigned& reg, size_t& end) {
  auto word = [](char c) { return std::isalnum(uint8_t(c)) || c == '_'; };
  if (i > 0 && (word(text[i - 1]) || text[i - 1] == '.')) return false;
  size_t j = i + prefix;
  reg = 0;
  while (j < text.size() && std::isdigit(uint8_t(text[j])) && j < i + prefix + 2) reg = reg * 10 + unsigned(text[j++] - '0');
  if (j == i + prefix || reg > 15 || (j < text.size() && word(text[j]))) return false;
  end = j;
  return true;
}

// `text` with the registers of the pairs in `doubled` (a mask of both
// registers of each) as views of their double local `drN`: a pair's double
// as the local itself, a half read or written through `vorda::sh4::high_of`,
// `set_high` and the like, a half copied from the same half of another such
// pair as a masked move, and both halves copied in a row as one move.
std::string as_doubles(std::string_view text, uint32_t doubled) {
  auto token = [&](size_t i, unsigned& reg, size_t& end) {
    if (text[i] != 'f' || i + 2 >= text.size() || (text[i + 1] != 'r' && text[i + 1] != 'm')) return false;
    return register_name_at(text, i, 2, reg, end) && (doubled & (1u << reg));
  };
  auto local = [](unsigned reg) { return "dr" + num(reg & 14); };
  auto half = [](unsigned reg) { return std::string((reg & 1) ? "low" : "high"); };
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    bool matched = false;
    for (unsigned r = 0; r < 16 && !matched && (text[i] == 'v' || text[i] == ','); r += 2) {
      if (!(doubled & (1u << r))) continue;
      const std::string pair = F(r) + ", " + F(r + 1), moved = ", " + M(r) + ", " + M(r + 1) + ")";
      const std::string value = "vorda::sh4::dr(" + pair + ")", set = "vorda::sh4::set_dr(" + pair + ", ";
      if (text.substr(i).starts_with(value)) {
        out += local(r), i += value.size(), matched = true;
      } else if (text.substr(i).starts_with(set)) {
        out += "vorda::sh4::set_dr(" + local(r) + ", ", i += set.size(), matched = true;
      } else if (text.substr(i).starts_with(moved)) {
        // Only a load takes the halves to write them; a store reads them.
        const size_t call = text.rfind("_pair_at(", i);
        if (call != std::string_view::npos && call >= 4 && text.substr(call - 4, 4) == "load" &&
            text.substr(call, i - call).find(';') == std::string_view::npos)
          out += ", " + local(r) + ")", i += moved.size(), matched = true;
      }
    }
    if (matched) continue;
    unsigned reg;
    size_t end;
    if (!token(i, reg, end)) {
      out += text[i++];
      continue;
    }
    if (text.substr(end, 3) != " = ") {
      out += "vorda::sh4::" + half(reg) + "_of(" + local(reg) + ")";
      i = end;
      continue;
    }
    // An assignment: its value runs to the statement's end.
    size_t stop = end + 3;
    for (int depth = 0; stop < text.size() && (depth > 0 || text[stop] != ';'); ++stop)
      depth += std::string_view("({[").find(text[stop]) != std::string_view::npos  ? 1
               : std::string_view(")}]").find(text[stop]) != std::string_view::npos ? -1
                                                                                   : 0;
    const std::string_view value = text.substr(end + 3, stop - end - 3);
    unsigned from;
    size_t from_end;
    if (token(end + 3, from, from_end) && from_end == stop && (from & 1) == (reg & 1))
      out += "vorda::sh4::copy_" + half(reg) + "(" + local(reg) + ", " + local(from) + ")";
    else
      out += "vorda::sh4::set_" + half(reg) + "(" + local(reg) + ", " + as_doubles(value, doubled) + ")";
    i = stop;
  }
  // Both halves copied one after the other (FMOV FRm,FRn twice).
  for (size_t at = out.find("vorda::sh4::copy_"); at != std::string::npos; at = out.find("vorda::sh4::copy_", at + 1)) {
    const size_t open = out.find('(', at), close = out.find(");", at);
    const bool low = out.compare(at + 17, 4, "low(") == 0;
    const std::string other = std::string("vorda::sh4::copy_") + (low ? "high" : "low") +
                              out.substr(open, close + 2 - open);
    size_t next = close + 2;
    while (next < out.size() && (out[next] == ' ' || out[next] == '\n')) ++next;
    if (out.compare(next, other.size(), other) != 0) continue;
    const std::string args = out.substr(open + 1, close - open - 1);  // "drA, drB"
    const size_t comma = args.find(", ");
    out.replace(at, next + other.size() - at, args.substr(0, comma) + " = " + args.substr(comma + 2) + ";");
  }
  return out;
}

// The end of the braced statement that opens at `open`, or npos.
size_t block_end(std::string_view text, size_t open) {
  int depth = 0;
  for (size_t i = open; i < text.size(); ++i) {
    if (text[i] == '{') ++depth;
    if (text[i] == '}' && --depth == 0) return i + 1;
  }
  return std::string_view::npos;
}

// Whether `text` names the local `name` (not a longer name).
bool names_local(std::string_view text, const std::string& name) {
  for (size_t at = text.find(name); at != std::string_view::npos; at = text.find(name, at + 1)) {
    const size_t end = at + name.size();
    const bool inside = (at > 0 && (std::isalnum(uint8_t(text[at - 1])) || text[at - 1] == '_')) ||
                        (end < text.size() && (std::isalnum(uint8_t(text[end])) || text[end] == '_'));
    if (!inside) return true;
  }
  return false;
}

// A double local's two halves loaded by two word loads through one span, the
// low half's word first and the high half's from the next word after
// straight-line code that leaves the local alone: the first load takes both
// words at once, so that the local's new value does not wait on its old one
// (the load of one half would merge into it). The high half is not loaded
// before the second load: every write-back in between, the second load's
// slow path included, first puts back its old value, kept in `keepN_`. The
// second load reads its word again.
void fuse_double_loads(std::string& body, uint32_t doubled, std::string& declare) {
  const std::string likely = ") [[likely]] vorda::sh4::set_", opens = "{ const uint32_t a_ = ";
  for (unsigned r = 0; r < 16; r += 2) {
    if (!(doubled & (1u << r))) continue;
    const std::string local = "dr" + num(r), keep = "keep" + num(r) + "_";
    bool kept = false;
    for (size_t at = body.find(likely); at != std::string::npos; at = body.find(likely, at + 1)) {
      // The first load: `{ const uint32_t a_ = X; if (uint8_t* const s_ = SPAN) [[likely]] vorda::sh4::set_low(drN, ...`
      const size_t half_at = at + likely.size();
      const std::string loaded = "low(" + local + ", vorda::mem::load_le<float>(s_";
      if (body.compare(half_at, loaded.size(), loaded) != 0) continue;
      size_t after = half_at + loaded.size();
      unsigned offset = 0;
      if (body.compare(after, 3, " + ") == 0) {
        after += 3;
        while (after < body.size() && std::isdigit(uint8_t(body[after]))) offset = offset * 10 + unsigned(body[after++] - '0');
      }
      if (body.compare(after, 2, "))") != 0) continue;
      const size_t start = body.rfind(opens, at);
      const std::string test = "; if (uint8_t* const s_ = ";
      const size_t test_at = body.find(test, start);
      if (start == std::string::npos || test_at == std::string::npos || test_at > at) continue;
      const std::string span_expr = body.substr(test_at + test.size(), at - test_at - test.size());
      const size_t index_at = span_expr.find("head.span[");
      if (index_at == std::string::npos) continue;
      const std::string span = span_expr.substr(index_at, span_expr.find(']', index_at) + 1 - index_at);
      if (span_expr != span && span_expr != "vorda::mem::span_for_access(" + span + ")") continue;
      const size_t end = block_end(body, start);
      if (end == std::string::npos) continue;
      // The second load, through the same span, of the high half from the next word.
      // Its test hidden from the optimiser or, close after another, carried over.
      const std::string high = ")) [[likely]] vorda::sh4::set_high(" + local + ", vorda::mem::load_le<float>(s_ + " +
                               num(offset + 4) + "));";
      const size_t hidden_at = body.find("; if (uint8_t* const s_ = vorda::mem::span_for_access(" + span + high, end);
      const size_t carried_at = body.find("; if (uint8_t* const s_ = " + span + high.substr(1), end);
      const size_t second_at = std::min(hidden_at, carried_at);
      if (second_at == std::string::npos) continue;
      const size_t second_start = body.rfind(opens, second_at);
      if (second_start == std::string::npos || second_start < end) continue;
      const size_t second_end = block_end(body, second_start);
      if (second_end == std::string::npos) continue;
      const std::string_view between = std::string_view(body).substr(end, second_start - end);
      const std::string_view address = std::string_view(body).substr(second_start + opens.size(), second_at - second_start - opens.size());
      // Straight-line code that neither reads the local nor reloads any register.
      bool straight = address.find(';') == std::string_view::npos && !names_local(between, local) &&
                      !names_local(address, local) && between.find(span + " =") == std::string_view::npos;
      for (const char* stop : {"goto ", "return", "reload();", "fr_read();", "fr_write_back();", "case ", "L_", "switch"})
        straight = straight && between.find(stop) == std::string_view::npos;
      if (!straight) continue;
      const std::string restore = "vorda::sh4::set_high(" + local + ", " + keep + "); ";
      auto restored = [&](std::string text) {
        for (size_t i = text.find("spill"); i != std::string::npos; i = text.find("spill", i + 5)) {
          if (i > 0 && (std::isalnum(uint8_t(text[i - 1])) || text[i - 1] == '_')) continue;
          text.insert(i, restore);
          i += restore.size();
        }
        return text;
      };
      std::string first = body.substr(start, end - start);
      const std::string at_offset = offset ? "s_ + " + num(offset) : "s_";
      const std::string fast = "vorda::sh4::set_low(" + local + ", vorda::mem::load_le<float>(" + at_offset + "))";
      const size_t fast_at = first.find(fast);
      if (fast_at == std::string::npos) continue;
      first.replace(fast_at, fast.size(),
                    "vorda::sh4::set_dr(" + local + ", vorda::mem::load_le<double>(" + at_offset + "))");
      const std::string fused = keep + " = vorda::sh4::high_of(" + local + "); " + first +
                                restored(std::string(between)) + restored(body.substr(second_start, second_end - second_start));
      body.replace(start, second_end - start, fused);
      at = start + fused.size() - 1;
      kept = true;
    }
    if (kept) declare += "  float " + keep + ";\n";
  }
}

}  // namespace

// Registers that the body names are locals `frN`, written back and read
// again around runtime code; `fmN` names a register in moves, the same local
// (a value only copied, such as a sum carried through a register that no
// arithmetic names, stays out of memory too). A pair that double arithmetic
// names is one double local `drN`, the body rewritten to reach its registers
// as views of its halves. A pair that fixed 64-bit FMOVs move is a 64-bit
// local `pairN` of its raw bits when the body reaches none of its registers
// otherwise; else `pairN` reads and writes it in the context, where its
// registers stay as well.
FpLocals fp_locals(std::string& body) {
  uint32_t computed = 0, moved = 0, written = 0, pairs = 0, pairs_written = 0;
  for (size_t i = body.find('f'); i != std::string::npos; i = body.find('f', i + 1)) {
    if (i + 2 >= body.size() || (body[i + 1] != 'r' && body[i + 1] != 'm')) continue;
    unsigned reg;
    size_t j;
    if (!register_name_at(body, i, 2, reg, j)) continue;
    (body[i + 1] == 'r' ? computed : moved) |= 1u << reg;
    if (body.compare(j, 3, " = ") == 0) written |= 1u << reg;
    if (i >= 7 && body.compare(i - 7, 7, "set_dr(") == 0) written |= 3u << reg;
  }
  for (size_t i = body.find("pair"); i != std::string::npos; i = body.find("pair", i + 4)) {
    unsigned reg;
    size_t j;
    if (!register_name_at(body, i, 4, reg, j)) continue;
    pairs |= 1u << reg;
    if (body.compare(j, 3, " = ") == 0 || (i >= 20 && body.compare(i - 20, 20, "load_pair(head, a_, ") == 0))
      pairs_written |= 1u << reg;
  }
  // A pair's registers reached one by one: FRn and FRn+1 as operands, or the
  // XF bank in the context.
  const bool xf_reached = body.find("ctx.xf") != std::string::npos;
  uint32_t pair_refs = 0, paired = 0;
  for (unsigned r = 0; r < 16; ++r) {
    if (!(pairs & (1u << r))) continue;
    const bool reached = (r & 1) ? xf_reached : ((computed | moved) & (3u << r)) != 0;
    if (!reached) continue;
    pair_refs |= 1u << r;
    if (!(r & 1)) paired |= 3u << r;
  }
  const bool syncs = body.find("fr_write_back();") != std::string::npos;
  const bool tests = body.find("fp_mode") != std::string::npos;
  FpLocals out;
  if (!computed && !moved && !pairs && !syncs && !tests) return out;
  std::string declare, spill, reload;
  if (tests) {
    out.declare = "  uint32_t fp_mode = ctx.fpscr;\n";
    reload = "fp_mode = ctx.fpscr; ";
  }
  uint32_t doubled = 0;
  for (unsigned r = 0; r < 16; r += 2) {
    if (paired & (3u << r)) continue;
    const std::string p = F(r) + ", " + F(r + 1);
    if (body.find("dr(" + p + ")") != std::string::npos || body.find("set_dr(" + p + ", ") != std::string::npos)
      doubled |= 3u << r;
  }
  const uint32_t local = (computed | moved) & ~paired & ~doubled;
  for (unsigned r = 0; r < 16; ++r) {
    if (!(local & (1u << r))) continue;
    const std::string field = "ctx.fr[" + num(r) + "]";
    declare += (declare.empty() ? "float " : ", ") + F(r) + " = " + field;
    if (written & (1u << r)) spill += field + " = " + F(r) + "; ";
    reload += F(r) + " = " + field + "; ";
  }
  if (!declare.empty()) out.declare += "  " + declare + ";\n";
  std::string doubles;
  for (unsigned r = 0; r < 16; r += 2) {
    if (!(doubled & (1u << r))) continue;
    const std::string d = "dr" + num(r), raw = "vorda::sh4::dr_raw(ctx, " + num(r) + ")";
    doubles += (doubles.empty() ? "double " : ", ") + d + " = " + raw;
    if (written & (3u << r)) spill += "vorda::sh4::set_dr_raw(ctx, " + num(r) + ", " + d + "); ";
    reload += d + " = " + raw + "; ";
  }
  if (!doubles.empty()) out.declare += "  " + doubles + ";\n";
  if (doubled) {
    body = as_doubles(body, doubled);
    fuse_double_loads(body, doubled, out.declare);
  }
  std::string pair_locals;
  for (unsigned r = 0; r < 16; ++r) {
    if (!(pairs & ~pair_refs & (1u << r))) continue;
    const std::string raw = "vorda::sh4::pair_raw(ctx, " + num(r) + ")";
    pair_locals += (pair_locals.empty() ? "uint64_t " : ", ") + P(r) + " = " + raw;
    if (pairs_written & (1u << r)) spill += "vorda::sh4::set_pair_raw(ctx, " + num(r) + ", " + P(r) + "); ";
    reload += P(r) + " = " + raw + "; ";
  }
  if (!pair_locals.empty()) out.declare += "  " + pair_locals + ";\n";
  for (unsigned r = 0; r < 16; ++r)
    if (pair_refs & (1u << r))
      out.declare += "  const vorda::sh4::PairRef " + P(r) + "{ctx, " + num(r) + "};\n";
  std::string alias;
  for (unsigned r = 0; r < 16; ++r) {
    const std::string field = "ctx.fr[" + num(r) + "]";
    if ((computed & paired) & (1u << r)) alias += (alias.empty() ? "float " : ", ") + ("&" + F(r)) + " = " + field;
    if ((moved & ~doubled) & (1u << r))
      alias += (alias.empty() ? "float " : ", ") + ("&" + M(r)) + " = " + ((local & (1u << r)) ? F(r) : field);
  }
  if (!alias.empty()) out.declare += "  [[maybe_unused]] " + alias + ";\n";
  out.spill = spill;
  out.reload = reload;
  return out;
}

}  // namespace vorda::xlate
