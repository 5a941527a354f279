// Every variant of a translated program against its body. From the same
// context and memory, with PR and SZ as the variant's entry mode has them,
// the entry (which runs the variant) and the body entered with resume 0 must
// end with the same context, cycle count and memory, or stop at the same
// point the same way.
// The program and its report come from VORDA_VARIANT_ELF and
// VORDA_VARIANT_REPORT; the translated shards are linked in.

#include <gtest/gtest.h>

#include <cfenv>
#include <cstdio>
#include <cstdlib>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "mem/bare_memory.hpp"
#include "sh4/helpers.hpp"
#include "sh4/registry.hpp"
#include "sh4/runtime.hpp"
#include "tools/elf_image.hpp"

namespace {

using vorda::Memory;
using vorda::mem::BareMemory;
using namespace vorda::sh4;

constexpr uint32_t kRamMask = 0xFFFFFF;
constexpr uint32_t kData = 0x8C800000;  // random words the registers point into
constexpr uint32_t kDataBytes = 0x10000;
constexpr uint32_t kReturn = 0x8C000100;  // PR at the call

struct Stop {
  std::string why;
};

// Records the PC of every poll and moves the deadline on; ends a run at its
// third poll, or at a trap or call that needs the console.
class StopHooks : public Hooks {
 public:
  uint64_t poll(Context& ctx, Memory&) override {
    polls.push_back(ctx.pc);
    if (polls.size() == 3) throw Stop{"deadline"};
    return ctx.deadline = ctx.cycles + 2000;
  }
  uint64_t trapa(Context&, Memory&, uint32_t imm) override { throw Stop{"trapa " + std::to_string(imm)}; }
  void rte(Context&, Memory&) override { throw Stop{"rte"}; }
  void call_untranslated(Context&, Memory&, uint32_t target) override { throw Stop{"call " + hex32(target)}; }

  std::vector<uint32_t> polls;
};

std::string env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) throw std::runtime_error(std::string(name) + " is not set");
  return v;
}

struct VariantStart {
  uint32_t start;
  uint32_t mode;  // FPSCR's PR and SZ bits of the variant's entry mode
};

// The functions the report lists with a variant, with its entry mode.
std::vector<VariantStart> variant_starts(const std::string& report) {
  std::ifstream in(report);
  if (!in) throw std::runtime_error("cannot read " + report);
  std::vector<VariantStart> out;
  const std::string start = "\"start\": \"0x", mode = "\"variant_mode\": \"pr";
  for (std::string s; std::getline(in, s);) {  // one function per line
    const size_t at = s.find(start), m = s.find(mode);
    if (at == std::string::npos || s.find("\"translated\": true") == std::string::npos ||
        s.find("\"variant\": true") == std::string::npos)
      continue;
    if (m == std::string::npos || s.compare(m + mode.size() + 1, 2, "sz") != 0)
      throw std::runtime_error("no variant mode in: " + s);
    const uint32_t pr = s[m + mode.size()] == '1' ? kFpscrPr : 0, sz = s[m + mode.size() + 3] == '1' ? kFpscrSz : 0;
    out.push_back({uint32_t(std::stoul(s.substr(at + start.size(), 8), nullptr, 16)), pr | sz});
  }
  return out;
}

struct Outcome {
  std::string stop;  // empty: returned normally
  Context ctx;
  bool made_nan;     // an invalid operation made a NaN
  std::vector<uint32_t> polls;
};

// Whether an FR or XF word, or a register pair, holds a NaN.
bool holds_nan(Context& c) {
  for (unsigned i = 0; i < 16; ++i) {
    for (uint32_t w : {uint32_t(frw(c, i)), uint32_t(xfw(c, i))}) {
      if ((w & 0x7F800000u) == 0x7F800000u && (w & 0x007FFFFFu)) return true;
      if ((i & 1) == 0 && (w & 0x7FF00000u) == 0x7FF00000u) return true;
    }
  }
  return false;
}

Outcome run(StopHooks& hooks, const Context& start, BareMemory& mem, bool variant, uint32_t address) {
  Outcome o{"", start, false, {}};
  hooks.polls.clear();
  apply_fpscr_mode(packed_fp_mode(o.ctx.fpscr));
  std::feclearexcept(FE_ALL_EXCEPT);
  try {
    if (variant) find_entry(address, &mem)(o.ctx, mem);
    else find_containing_function(address, &mem)->body(o.ctx, mem, 0);
  } catch (const Stop& s) {
    o.stop = s.why;
  } catch (const NonLocalReturn& n) {
    o.stop = "non-local return to " + hex32(n.target);
  } catch (const std::exception& e) {
    o.stop = e.what();
  }
  o.made_nan = std::fetestexcept(FE_INVALID) || holds_nan(o.ctx);
  o.polls = hooks.polls;
  reset_host_fp_mode();
  return o;
}

// The byte offset of the first byte that differs, or -1.
long first_difference(const void* x, const void* y, size_t size) {
  const auto* p = static_cast<const uint8_t*>(x);
  const auto* q = static_cast<const uint8_t*>(y);
  for (size_t i = 0; i < size; ++i)
    if (p[i] != q[i]) return long(i);
  return -1;
}

class VariantCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    set_hooks(&hooks_);
    elf_ = vorda::tools::read_elf(env("VORDA_VARIANT_ELF"), vorda::tools::kElfMachineSh);
    starts_ = variant_starts(env("VORDA_VARIANT_REPORT"));
  }
  void TearDown() override { set_hooks(nullptr); }

  void load(BareMemory& mem, std::mt19937& rng) const {
    std::memset(mem.data(), 0, kRamMask + 1);
    for (const auto& seg : elf_.segments)
      for (size_t i = 0; i < seg.bytes.size(); ++i) mem.data()[(seg.address + i) & kRamMask] = seg.bytes[i];
    for (uint32_t a = 0; a < kDataBytes; a += 4) {
      const uint32_t w = value(rng);
      std::memcpy(mem.data() + ((kData + a) & kRamMask), &w, 4);
    }
  }

  // Finite floats, small integers and pointers into the data area.
  static uint32_t value(std::mt19937& rng) {
    static const uint32_t floats[] = {0x3F800000u, 0xBFC00000u, 0x40490FDBu, 0x3DCCCCCDu, 0x00000000u,
                                      0x80000000u, 0x42C80000u, 0x4F000000u, 0x3F000000u, 0xC1200000u};
    switch (rng() % 4) {
      case 0: return floats[rng() % 10];
      case 1: return rng() % 64;
      case 2: return kData + (rng() % (kDataBytes / 16)) * 8;
      default: return 0x3F000000u + (rng() & 0x00FFFFFFu);
    }
  }

  Context context(std::mt19937& rng, uint32_t mode) const {
    Context c{};
    for (auto& r : c.r) r = value(rng);
    for (auto& r : c.r_bank) r = value(rng);
    for (unsigned i = 0; i < 16; ++i) {
      frw(c, i) = value(rng);
      xfw(c, i) = value(rng);
    }
    c.r[15] = 0x8CF00000;
    c.pr = kReturn;
    c.gbr = kData;
    c.fpul = value(rng);
    c.t = rng() & 1;
    c.sr = 0x40000000u | (c.t & 1);
    c.mach = rng();
    c.macl = rng();
    static const uint32_t modes[] = {kResetFpscr, 0, 1, 0x00240000u, 0x0004FFFCu};  // PR = SZ = 0
    c.fpscr = modes[rng() % 5] | mode;
    c.cycles = 1000;
    c.deadline = rng() % 4 == 0 ? c.cycles : c.cycles + rng() % 3000;  // sometimes due at the start
    return c;
  }

  StopHooks hooks_;
  vorda::tools::ElfImage elf_;
  std::vector<VariantStart> starts_;
};

TEST_F(VariantCheck, EveryVariantMatchesItsBody) {
  ASSERT_FALSE(starts_.empty()) << "the report lists no variant";
  BareMemory a, b;
  unsigned compared = 0;  // runs compared in full
  unsigned polled = 0;    // runs that went on after a deadline test
  for (const auto& [start, mode] : starts_) {
    ASSERT_NE(find_entry(start, &a), nullptr) << hex32(start);
    // Runs that make a NaN are compared in their control flow and integer
    // state only: NaN payloads are the host's, and the compiler may order the
    // operands of a commutative operation differently in the two.
    int exact = 0;
    for (uint32_t seed = 0; seed < 32 && exact < 6; ++seed) {
      SCOPED_TRACE(hex32(start) + " seed " + std::to_string(seed));
      std::mt19937 rng(start ^ (seed * 2654435761u));
      const Context c = context(rng, mode);
      std::mt19937 fill = rng;
      load(a, fill);
      fill = rng;
      load(b, fill);
      const Outcome v = run(hooks_, c, a, true, start);
      const Outcome w = run(hooks_, c, b, false, start);
      EXPECT_EQ(v.stop, w.stop);
      EXPECT_EQ(v.polls, w.polls) << "the deadline tests fired at other places";
      polled += !v.polls.empty();
      if (c.deadline <= c.cycles) {
        EXPECT_EQ(v.polls.empty() ? 0 : v.polls[0], start) << "the variant's first test";
      }
      EXPECT_EQ(v.ctx.cycles, w.ctx.cycles);
      EXPECT_EQ(first_difference(&v.ctx, &w.ctx, offsetof(Context, fpul)), -1) << "integer registers differ";
      if (v.made_nan || w.made_nan) continue;
      ++exact;
      ++compared;
      EXPECT_EQ(first_difference(&v.ctx, &w.ctx, sizeof(Context)), -1) << "context byte differs";
      EXPECT_EQ(first_difference(a.data(), b.data(), kRamMask + 1), -1) << "RAM byte differs";
    }
  }
  EXPECT_GT(compared, 0u) << "every run made a NaN";
  std::printf("%zu variants, %u runs compared in full, %u through a deadline test\n", starts_.size(), compared, polled);
}

}  // namespace
