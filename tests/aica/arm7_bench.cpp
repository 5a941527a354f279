// Speed of the sound CPU's run loop on compiled ARM programs, granted 512
// cycles per call as the sample tick does. Each program restarts from its
// entry whenever it makes a system call (the SWI vector jumps back to it).

#include <benchmark/benchmark.h>

#include <string>

#include "aica/arm7.hpp"
#include "tests/aica/arm_oracle.hpp"
#include "tests/aica/arm_test_bus.hpp"

namespace vorda::aica {
namespace {

void run_program(benchmark::State& state, const std::string& name) {
  test::TestBus bus;
  uint32_t entry = test::load_elf(std::string(VORDA_ARM_PROGRAM_DIR) + "/" + name + ".elf", bus);
  bus.set_word(0x08, 0xE59FF000);  // ldr pc, [pc, #0]: jump to the entry stored at 0x10
  bus.set_word(0x10, entry);
  Arm7 cpu;
  cpu.init(&bus);
  cpu.reset();
  cpu.set_running(true);
  cpu.pc = entry;
  for (auto _ : state) cpu.run(512);
  state.counters["instructions"] =
      benchmark::Counter(static_cast<double>(cpu.instruction_count), benchmark::Counter::kIsRate);
  state.counters["cycles_per_instruction"] = static_cast<double>(state.iterations()) * 512.0 /
                                             static_cast<double>(cpu.instruction_count);
}

BENCHMARK_CAPTURE(run_program, crc32, std::string("crc32"));
BENCHMARK_CAPTURE(run_program, quicksort, std::string("quicksort"));
BENCHMARK_CAPTURE(run_program, matmul, std::string("matmul"));
BENCHMARK_CAPTURE(run_program, hashes, std::string("hashes"));
BENCHMARK_CAPTURE(run_program, interpreter, std::string("interpreter"));
BENCHMARK_CAPTURE(run_program, division, std::string("division"));

}  // namespace
}  // namespace vorda::aica

BENCHMARK_MAIN();
