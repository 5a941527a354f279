// The execution core end to end: the same guest programs under the System,
// once interpreted and once translated (handlers included), reach the same
// final state.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "mem/mmio.hpp"
#include "sh4/registry.hpp"
#include "sh4/runtime.hpp"
#include "sh4/system.hpp"
#include "tools/elf_image.hpp"

namespace {

using namespace vorda;

// Keeps the written codes in order and withdraws the source mapped to each, so the two runs can be
// compared by the sequence in which their interrupts were served.
struct AckDevice : mem::MmioHandler {
  sh4::Intc* intc = nullptr;
  std::map<uint32_t, uint32_t> source_of;
  std::vector<uint32_t> seen;
  uint32_t read(uint32_t, uint32_t) override { return 0; }
  void write(uint32_t, uint32_t value, uint32_t) override {
    seen.push_back(value);
    auto it = source_of.find(value);
    if (it != source_of.end()) intc->set_pending(it->second, false);
  }
};

// What is kept of a run once its System is gone: the final registers, the guest's record block,
// the acknowledge order and two counters.
struct Outcome {
  sh4::Context cpu;
  std::vector<uint8_t> records;
  std::vector<uint32_t> acks;
  uint64_t interrupts, interp_runs;
};

// One run of a scenario on a fresh System; `interpreted` keeps every guest
// address out of translated code.
template <typename Scenario>
Outcome run(bool interpreted, Scenario scenario) {
  System sys;
  sys.install();
  auto image = tools::read_elf(SYSTEM_FIXTURE_ELF, tools::kElfMachineSh);
  std::map<std::string, uint32_t> symbols;
  for (const auto& seg : image.segments)
    for (size_t i = 0; i < seg.bytes.size(); ++i) sys.memory.write8(uint32_t(seg.address + i), seg.bytes[i]);
  for (const auto& f : image.functions) symbols[f.name] = f.address;
  AckDevice ack;
  ack.intc = &sys.intc;
  sys.memory.map(0x005F7000, 0x005F7004, &ack);
  sys.cpu.vbr = 0x0C020000;
  sys.cpu.r[15] = 0x0C0F0000;
  sys.cpu.pr = 0x0C0FFFF0;
  if (interpreted) sh4::set_interpret_range(0, 0x1FFFFFFF);
  scenario(sys, ack, symbols);
  // The range is not part of the System, so it is emptied here; otherwise the translated run that
  // follows an interpreted one would be interpreted as well.
  sh4::set_interpret_range(0, 0);
  Outcome o{sys.cpu, std::vector<uint8_t>(0x200), ack.seen, sys.interrupts, sys.interp_runs};
  // The 0x200 bytes cover the handlers' records and the tick words at 0x100 and 0x108.
  for (uint32_t i = 0; i < 0x200; ++i) o.records[i] = sys.memory.read8(0x0C030000 + i);
  return o;
}

void expect_same(const Outcome& interpreted, const Outcome& translated) {
  // Comparing word by word lets a mismatch name its byte offset, and a field added to Context is
  // compared without any change here.
  const auto* a = reinterpret_cast<const uint32_t*>(&interpreted.cpu);
  const auto* b = reinterpret_cast<const uint32_t*>(&translated.cpu);
  // Every field but PC, which translated code stores only where the runtime
  // or an exception needs it (the interpreter leaves it at the final RTS).
  constexpr size_t kPcWord = offsetof(sh4::Context, pc) / 4;
  for (size_t i = 0; i < sizeof(sh4::Context) / 4; ++i)
    if (i != kPcWord) {
      EXPECT_EQ(a[i], b[i]) << "context word " << i << " (byte offset " << 4 * i << ")";
    }
  EXPECT_EQ(interpreted.records, translated.records);
  EXPECT_EQ(interpreted.acks, translated.acks);
  EXPECT_EQ(interpreted.interrupts, translated.interrupts);
  // These two checks prove that the runs took different paths; without them the interpreter could
  // be compared with itself and still pass.
  EXPECT_GT(interpreted.interp_runs, 0u);
  EXPECT_EQ(translated.interp_runs, 0u) << "everything ran translated";
}

TEST(TranslatedUnderTheSystem, TimerDrivenProgram) {
  auto scenario = [](System& sys, AckDevice&, std::map<std::string, uint32_t>& symbols) {
    // The guest stops after 7 ticks. A count of 499 at 16 cycles a step underflows every 500 * 16
    // = 8,000 cycles, so the last tick is due at 56,000.
    sys.memory.write32(0x0C030108, 7);  // ticks wanted
    sys.intc.ipra = 0x5000;
    sys.memory.write32(0xFFD80008, 499);
    sys.memory.write32(0xFFD8000C, 499);
    sys.memory.write16(0xFFD80010, 0x20);
    sys.memory.write8(0xFFD80004, 1);
    sys.cpu.sr = 0x40000000;
    sh4::run_guest_at(sys.cpu, sys.memory, symbols["spin_main"]);
  };
  Outcome a = run(true, scenario), b = run(false, scenario);
  EXPECT_EQ(a.interrupts, 7u);
  expect_same(a, b);
}

TEST(TranslatedUnderTheSystem, TwoPendingInterruptsInALoop) {
  auto scenario = [](System& sys, AckDevice& ack, std::map<std::string, uint32_t>& symbols) {
    // TMU1 gets level 9 and TMU2 level 3, so 0x0420 must be acknowledged before 0x0440 in both
    // runs.
    sys.intc.ipra = 0x0930;
    ack.source_of = {{0x0440, sh4::Intc::kTuni0 + 2}, {0x0420, sh4::Intc::kTuni0 + 1}};
    sys.intc.set_pending(sh4::Intc::kTuni0 + 1, true);
    sys.intc.set_pending(sh4::Intc::kTuni0 + 2, true);
    sys.cpu.sr = 0x40000000;
    // The loop has many rounds left after both interrupts, so an error in cycle counting or
    // register restoring has room to show up in the final context.
    sys.cpu.r[5] = 1000;
    sys.cpu.deadline = 0;
    sh4::run_guest_at(sys.cpu, sys.memory, symbols["count_main"]);
  };
  Outcome a = run(true, scenario), b = run(false, scenario);
  EXPECT_EQ(a.acks, (std::vector<uint32_t>{0x0420, 0x0440}));
  expect_same(a, b);
}

}  // namespace
