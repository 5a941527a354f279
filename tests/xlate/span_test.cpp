// Translated code tests the address range of a run of accesses at fixed
// offsets from one register value once and then goes into RAM directly. Every
// access must still do what the interpreter's does: reach a device when the
// range is no RAM, wrap into RAM's mirror at its end, and reach the memory's
// operations once a device has switched inline access off in the middle of a
// run. A load that takes the value an earlier access of its bytes kept must
// see every change of those bytes in between. Accesses grouped inside
// straight-line code keep to the same.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <tuple>
#include <vector>

#include "mem/bare_memory.hpp"
#include "sh4/runtime.hpp"
#include "tests/xlate/guest_call.hpp"

namespace {

using namespace vorda::sh4;

constexpr uint32_t kDevice = 0xA4000000;  // area 1
constexpr uint32_t kSwitch = kDevice + 60;  // a write switches inline access off
constexpr uint32_t kBuffer = 0x8C200000;
constexpr uint32_t kDma = kDevice + 40;  // a read writes kDmaValue into RAM at kDmaTarget
constexpr uint32_t kDmaTarget = kBuffer + 8, kDmaValue = 0x5A5A5A5A;
constexpr uint32_t kReturn = 0x8C000100;
constexpr uint32_t kCode = 0x8C010000, kCodeEnd = 0x8C011000;

// (operation, size, address, value)
using Access = std::tuple<char, int, uint32_t, uint32_t>;

// RAM plus devices (the window at kDevice and area 4); records every device
// access, and once inline access is off every access but instruction fetches.
// While it is on, translated code may also reach RAM through the operations
// (after a slow path), which no one observes.
class RecordingMemory : public vorda::mem::BareMemory {
 public:
  uint8_t read8(uint32_t a) override { return uint8_t(read(a, 1, [&] { return BareMemory::read8(a); })); }
  uint16_t read16(uint32_t a) override { return uint16_t(read(a, 2, [&] { return BareMemory::read16(a); })); }
  uint32_t read32(uint32_t a) override { return read(a, 4, [&] { return BareMemory::read32(a); }); }
  void write8(uint32_t a, uint8_t v) override { write(a, 1, v, [&] { BareMemory::write8(a, v); }); }
  void write16(uint32_t a, uint16_t v) override { write(a, 2, v, [&] { BareMemory::write16(a, v); }); }
  void write32(uint32_t a, uint32_t v) override { write(a, 4, v, [&] { BareMemory::write32(a, v); }); }

  std::vector<Access> log;

 private:
  static bool device(uint32_t a) { return (a & ~0xFFFu) == kDevice || (a & 0x1C000000u) == 0x10000000u; }
  static bool fetch(uint32_t a) { return (a & 0x1FFFFFFFu) >= (kCode & 0x1FFFFFFFu) && (a & 0x1FFFFFFFu) < (kCodeEnd & 0x1FFFFFFFu); }
  template <typename F>
  uint32_t read(uint32_t a, int size, F ram) {
    const uint32_t v = device(a) ? 0x40u + a % 64 : uint32_t(ram());
    if (a == kDma) BareMemory::write32(kDmaTarget, kDmaValue);
    if (device(a) || (!this->ram && !fetch(a))) log.emplace_back('r', size, a, v);
    return v;
  }
  template <typename F>
  void write(uint32_t a, int size, uint32_t v, F ram) {
    if (device(a) || !this->ram) log.emplace_back('w', size, a, v);
    if (a == kSwitch) {
      this->ram = nullptr;
      fast_writes = 0;
    } else if (!device(a)) {
      ram();
    }
  }
};

struct Outcome {
  std::vector<Access> log;
  Context end;
  std::vector<uint8_t> ram;
};

Outcome run(bool translated, uint32_t entry = kCode) {
  Context ctx{};
  RecordingMemory mem;
  vorda::test::load_elf(mem, SPANS_ELF);
  mem.log.clear();
  vorda::test::call_guest(ctx, mem, entry, kDevice, kBuffer, kReturn, translated);
  Outcome o{mem.log, ctx, {}};
  o.ram.assign(mem.data(), mem.data() + vorda::mem::kRamSize);
  return o;
}

TEST(Spans, EveryAccessOfARunAsTheInterpreterMakesIt) {
  const Outcome interpreted = run(false), translated = run(true);
  // The device window, area 4, and all of the last function and the return
  // after the switch.
  ASSERT_GE(interpreted.log.size(), 15u);
  ASSERT_EQ(translated.log.size(), interpreted.log.size());
  for (size_t i = 0; i < interpreted.log.size(); ++i) {
    const auto& [op, size, address, value] = interpreted.log[i];
    SCOPED_TRACE(testing::Message() << "access " << i << ": " << op << size << " at 0x" << std::hex << address);
    EXPECT_EQ(translated.log[i], interpreted.log[i]);
  }
  for (int i = 0; i < 16; ++i) EXPECT_EQ(translated.end.r[i], interpreted.end.r[i]) << "R" << i;
  EXPECT_EQ(translated.end.cycles, interpreted.end.cycles);
  EXPECT_TRUE(translated.ram == interpreted.ram) << "RAM differs";
  // The loop across the end of RAM doubled its sum into RAM's first word.
  uint32_t first;
  std::memcpy(&first, translated.ram.data(), 4);
  EXPECT_EQ(first, 8u);
}

uint32_t function(const char* name) {
  for (const auto& f : vorda::tools::read_elf(SPANS_ELF, vorda::tools::kElfMachineSh).functions)
    if (f.name == name) return f.address;
  ADD_FAILURE() << "no function " << name;
  return 0;
}

// The function `name` run translated, after checking that it did what the
// interpreter's run did: the same device accesses, registers (FR, XF as bits),
// FPSCR, cycle count and RAM.
Outcome translated_as_interpreted(const char* name) {
  const uint32_t entry = function(name);
  const Outcome interpreted = run(false, entry), translated = run(true, entry);
  EXPECT_EQ(translated.log, interpreted.log);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(translated.end.r[i], interpreted.end.r[i]) << "R" << i;
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(float_bits(translated.end.fr[i]), float_bits(interpreted.end.fr[i])) << "FR" << i;
    EXPECT_EQ(float_bits(translated.end.xf[i]), float_bits(interpreted.end.xf[i])) << "XF" << i;
  }
  EXPECT_EQ(translated.end.fpscr, interpreted.end.fpscr);
  EXPECT_EQ(translated.end.cycles, interpreted.end.cycles);
  EXPECT_TRUE(translated.ram == interpreted.ram) << "RAM differs";
  return translated;
}

TEST(Spans, AccessesFarAfterASwitchOffReachTheOperations) {
  // (function, the store and the load after the switch, in that order and nothing else)
  const std::tuple<const char*, std::vector<Access>> cases[] = {
      {"switched_off_far", {{'w', 4, kBuffer + 4, 3}, {'r', 4, kBuffer, 1}}},
      {"switched_off_group", {{'w', 4, kBuffer + 4, 28}, {'r', 4, kBuffer, 5}}},
  };
  for (const auto& [name, after] : cases) {
    SCOPED_TRACE(name);
    const Outcome translated = translated_as_interpreted(name);
    ASSERT_GE(translated.log.size(), after.size());
    EXPECT_EQ(std::vector<Access>(translated.log.end() - after.size(), translated.log.end()), after);
    EXPECT_EQ(translated.end.r[3], std::get<3>(after.back()));
  }
}

TEST(Spans, KeptValuesSeeEveryChangeOfTheirBytes) {
  const Outcome translated = translated_as_interpreted("kept_values");
  // (register, what it loaded, the change before the load)
  const std::tuple<int, uint32_t, const char*> cases[] = {
      {2, 0x11223344, "none: the value stored just before"},
      {11, 0x11225544, "a byte stored through the frame register into the word"},
      {6, 0x11227744, "a byte stored through an index into the word"},
      {10, 0x00120000, "a byte stored through an index after an earlier load of the word"},
      {12, 0x2B, "a word stored through a second frame register at the same address"},
      {7, kDmaValue, "a device that wrote RAM when it was read"},
      {8, 0x66, "a call that stored to the word"},
      {3, 0x11227744, "a move of the frame register by one word"},
  };
  for (const auto& [reg, value, change] : cases)
    EXPECT_EQ(translated.end.r[reg], value) << "R" << reg << ", after " << change;
}

TEST(Spans, KeptFloatsSeeEveryChangeOfTheirBytes) {
  const Outcome translated = translated_as_interpreted("kept_floats");
  // (register, its bits, what it loaded after)
  const std::tuple<int, uint32_t, const char*> cases[] = {
      {1, 0x11223344, "an integer store of the word"},
      {3, 0x3F800000, "a float store of the word"},
      {4, 0x3F805500, "a byte stored through an index into the word"},
      {5, 0x3F800000, "a 64-bit store over the word"},
      {8, 0x00000000, "a 64-bit store of its bytes (high word)"},
      {9, 0x3F800000, "a 64-bit store of its bytes (low word)"},
      {10, kDmaValue, "a device that wrote RAM when it was read"},
      {11, 0x66, "a call that stored to the word (a denormal's bits, moved as they are)"},
      {12, 0x3F800000, "an FPSCR write"},
  };
  for (const auto& [reg, bits, change] : cases)
    EXPECT_EQ(float_bits(translated.end.fr[reg]), bits) << "FR" << reg << ", after " << change;
  EXPECT_EQ(translated.end.r[2], 0x3F800000u) << "R2, the word a float store kept";
  EXPECT_EQ(float_bits(translated.end.xf[2]), 0x3F800000u) << "XF2, loaded in the other bank";
}

// Accesses through one register value grouped inside straight-line code:
// each must see what the interpreter's sees, whatever runs between two of them.
TEST(Spans, GroupedAccessesAsTheInterpreterMakesThem) {
  const Outcome translated = translated_as_interpreted("groups");
  // (register, value, what it shows)
  const std::tuple<int, uint32_t, const char*> cases[] = {
      {9, 0x11223344, "a push popped"},
      {10, 0x21, "a load in a delay slot after a store in the same run"},
      {12, kDmaValue, "a load after a device wrote its word"},
      {8, 0x21, "a load of a word the slot's value was stored to"},
      {14, 0x11223344 + 0x21 + kDmaValue + 0x21, "a loop through a pointer moved each round"},
  };
  for (const auto& [reg, value, what] : cases) EXPECT_EQ(translated.end.r[reg], value) << "R" << reg << ": " << what;
}

// An event that stores into RAM each time the event check runs.
class StoringEvents : public Hooks {
 public:
  uint64_t poll(Context& ctx, vorda::Memory& mem) override {
    ++polls;
    mem.write32(kBuffer, 5);
    ctx.deadline = ctx.cycles;  // due again at once
    return ctx.deadline;
  }
  uint64_t trapa(Context&, vorda::Memory&, uint32_t) override { ADD_FAILURE() << "trapa"; return 0; }
  void rte(Context&, vorda::Memory&) override { ADD_FAILURE() << "rte"; }
  void call_untranslated(Context&, vorda::Memory&, uint32_t target) override { ADD_FAILURE() << "call " << target; }
  int polls = 0;
};

Context loop_context(uint32_t rounds) {
  Context ctx{};
  ctx.sr = kResetSr;
  ctx.fpscr = kResetFpscr;
  ctx.r[5] = kBuffer;
  ctx.r[7] = rounds;
  ctx.r[15] = 0x8C100000;
  ctx.pr = kReturn;
  ctx.deadline = kNoDeadline;
  return ctx;
}

TEST(Spans, KeptValuesAreReadAgainAfterAnEventCheck) {
  RecordingMemory mem;
  vorda::test::load_elf(mem, SPANS_ELF);
  const EntryFn entry = find_entry(function("kept_loop"), &mem);
  ASSERT_NE(entry, nullptr);
  Context ctx = loop_context(4);
  ctx.deadline = 0;
  StoringEvents events;
  set_hooks(&events);
  entry(ctx, mem);
  set_hooks(nullptr);
  // Each round after the first back edge's event check loads the event's 5.
  EXPECT_GE(events.polls, 3);
  EXPECT_GE(ctx.r[2], 15u);
  EXPECT_EQ(ctx.r[2] % 5, 0u);
}

TEST(Spans, KeptValuesAreReadOnResumingInsideABody) {
  RecordingMemory mem;
  vorda::test::load_elf(mem, SPANS_ELF);
  const uint32_t head = function("kept_loop") + 6;
  const TranslatedFunction* f = find_containing_function(head, &mem);
  ASSERT_NE(f, nullptr);
  ASSERT_NE(f->body, nullptr);
  mem.write32(kBuffer, 7);
  Context ctx = loop_context(2);
  f->body(ctx, mem, head);
  EXPECT_EQ(ctx.r[2], 14u);
  EXPECT_EQ(ctx.r[3], 7u);
}

}  // namespace
