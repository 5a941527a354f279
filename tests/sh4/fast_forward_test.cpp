// Poll loops under the System, interpreted and translated, with the
// fast-forward on and off: the guest ends in the same state, with the same
// write hash and the same event order, and only loops whose iteration is a
// fixed point are jumped over.
#include <gtest/gtest.h>

#include <cstddef>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "sh4/registry.hpp"
#include "sh4/runtime.hpp"
#include "sh4/system.hpp"
#include "tools/elf_image.hpp"

namespace {

using namespace vorda;

constexpr uint32_t kFrames = 0x0C030000;
constexpr uint32_t kCount = 0x0C030004;
constexpr uint32_t kBit3 = 3;  // the ISTNRM bit the loops wait for

struct Mode {
  bool interpreted, fast_forward, hash;
};

struct Outcome {
  sh4::Context cpu;
  uint32_t frames, count;
  uint64_t hash, stores, now;
  std::vector<std::pair<uint64_t, uint64_t>> ticks;  // (now, late) of every tick event
  uint64_t skips, iterations, refusals;
};

Outcome run(const std::string& function, Mode mode) {
  System sys;
  sys.install();
  sys.fast_forward.enabled = mode.fast_forward;
  auto image = tools::read_elf(POLL_FIXTURE_ELF, tools::kElfMachineSh);
  std::map<std::string, uint32_t> symbols;
  for (const auto& seg : image.segments)
    for (size_t i = 0; i < seg.bytes.size(); ++i) sys.memory.write8(uint32_t(seg.address + i), seg.bytes[i]);
  for (const auto& f : image.functions) symbols[f.name] = f.address;
  sys.memory.hash_enabled = mode.hash;
  sys.memory.update_fast_paths();

  // The bit rises every 400,000 cycles; an unrelated event ticks in between.
  Outcome o{};
  uint32_t rise = 0, tick = 0;
  rise = sys.scheduler.add_event("rise", [&](uint64_t, uint64_t) {
    sys.holly_intc.raise(kBit3);
    sys.scheduler.schedule(rise, 400000);
  });
  tick = sys.scheduler.add_event("tick", [&](uint64_t now, uint64_t late) {
    o.ticks.emplace_back(now, late);
    sys.scheduler.schedule(tick, 9973);
  });
  sys.scheduler.schedule(rise, 300000);
  sys.scheduler.schedule(tick, 9973);

  sys.cpu.r[15] = 0x0C0F0000;
  sys.cpu.pr = 0x0C0FFFF0;
  sys.cpu.deadline = 0;
  if (mode.interpreted) sh4::set_interpret_range(0, 0x1FFFFFFF);
  for (int i = 0; i < 3; ++i) {
    sys.cpu.r[4] = 1000000;  // the timeout shape's read limit
    sh4::run_guest_at(sys.cpu, sys.memory, symbols.at(function));
  }
  sh4::set_interpret_range(0, 0);
  o.cpu = sys.cpu;
  o.frames = sys.memory.read32(kFrames);
  o.count = sys.memory.read32(kCount);
  o.hash = sys.memory.store_hash;
  o.stores = sys.memory.store_count;
  o.now = sys.scheduler.now;
  o.skips = sys.fast_forward.skips;
  o.iterations = sys.fast_forward.iterations;
  o.refusals = sys.fast_forward.refusals;
  return o;
}

void expect_same(const Outcome& want, const Outcome& got, bool hashed) {
  const auto* a = reinterpret_cast<const uint32_t*>(&want.cpu);
  const auto* b = reinterpret_cast<const uint32_t*>(&got.cpu);
  // PC is stored by translated code only where the runtime needs it.
  constexpr size_t kPcWord = offsetof(sh4::Context, pc) / 4;
  for (size_t i = 0; i < sizeof(sh4::Context) / 4; ++i)
    if (i != kPcWord) {
      EXPECT_EQ(a[i], b[i]) << "context word " << i;
    }
  EXPECT_EQ(want.frames, got.frames);
  EXPECT_EQ(want.count, got.count);
  EXPECT_EQ(want.now, got.now);
  EXPECT_EQ(want.ticks, got.ticks);
  if (hashed) {
    EXPECT_EQ(want.hash, got.hash);
    EXPECT_EQ(want.stores, got.stores);
  }
}

TEST(FastForward, PollLoopsRunAsIfEveryIterationRan) {
  struct Shape {
    const char* function;
    bool jumped;  // whether its iteration is a fixed point
  };
  const Shape shapes[] = {
      {"wait_call", true},      // a call to a leaf that pushes and pops a register
      {"wait_inline", true},    // read, test, branch
      {"wait_twice", true},     // the register read at two instructions
      {"wait_counted", false},  // a counter in memory
      {"wait_timeout", false},  // a timeout in a register
  };
  const Mode modes[] = {
      {true, true, true}, {false, false, true}, {false, true, true}, {false, true, false}, {true, true, false},
  };
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.function);
    const Outcome reference = run(shape.function, {true, false, true});
    EXPECT_EQ(reference.skips, 0u);
    ASSERT_GE(reference.ticks.size(), 100u);
    for (const Mode& mode : modes) {
      SCOPED_TRACE(std::string(mode.interpreted ? "interpreted" : "translated") +
                   (mode.fast_forward ? ", fast-forward" : "") + (mode.hash ? ", hashed" : ""));
      const Outcome o = run(shape.function, mode);
      expect_same(reference, o, mode.hash);
      if (!mode.fast_forward) {
        EXPECT_EQ(o.skips, 0u);
      } else if (shape.jumped) {
        // About one jump per event, each over most of the iterations.
        EXPECT_GE(o.skips, reference.ticks.size() / 2);
        EXPECT_GT(o.iterations, 100 * o.skips);
      } else {
        EXPECT_EQ(o.skips, 0u);
        EXPECT_GT(o.refusals, 0u) << "the dry run was tried and refused";
      }
    }
  }
}

}  // namespace
