// The device path of the memory: a 32-bit read through the slow path to a
// status register, as a vblank poll makes it, through a bare memory with a sync
// hook and through the System; and the decode of the console's device regions.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "mem/dc_memory.hpp"
#include "mem/register_file.hpp"
#include "sh4/system.hpp"

namespace {

using vorda::mem::DcMemory;
using vorda::mem::MmioHandler;
using vorda::mem::RegisterFile;

constexpr uint32_t kIstnrm = 0xA05F6900;

// The device regions of the console in their mapping order, all register files.
struct ConsoleMap {
  std::vector<std::unique_ptr<RegisterFile>> devices;
  std::vector<uint32_t> addresses;  // one register of each physical region

  void add(DcMemory& m, uint32_t start, uint32_t end, bool p4 = false) {
    devices.push_back(std::make_unique<RegisterFile>(start, (end - start) / 4));
    (p4 ? m.map_p4(start, end, devices.back().get()) : m.map(start, end, devices.back().get()));
    addresses.push_back(p4 ? start : start | 0xA0000000);
  }
  explicit ConsoleMap(DcMemory& m) {
    add(m, 0xFFD00000, 0xFFD00010, true);
    add(m, 0xFFD80000, 0xFFD80030, true);
    add(m, 0x005F6900, 0x005F6940);
    add(m, 0x005F80C8, 0x005F80E4);
    add(m, 0x005F810C, 0x005F8110);
    add(m, 0x005F8000, 0x005FA000);
    add(m, 0x10000000, 0x10000100);
    add(m, 0xFFA00000, 0xFFA00044, true);
    add(m, 0x005F6800, 0x005F6900);
    add(m, 0x005F6940, 0x005F6960);
    add(m, 0x005F7400, 0x005F7500);
    add(m, 0x005F7800, 0x005F7900);
    add(m, 0x005F7C00, 0x005F7D00);
    add(m, 0xFF800000, 0xFF800050, true);
    add(m, 0xFF200000, 0xFF200024, true);
    add(m, 0xFFC00000, 0xFFC00010, true);
    add(m, 0xFFC80000, 0xFFC80040, true);
    add(m, 0xFFE80000, 0xFFE80028, true);
    add(m, 0x005F6C00, 0x005F6D00);
    add(m, 0x00700000, 0x00708000);
    add(m, 0x00710000, 0x00710100);
  }
};

void BM_DeviceReadWithSync(benchmark::State& state) {
  DcMemory m;
  ConsoleMap map(m);
  uint64_t now = 10, cycles = 0;
  m.sync_hook = [&] {
    if (now < cycles) now = cycles;
  };
  for (auto _ : state) benchmark::DoNotOptimize(m.read32(kIstnrm));
}
BENCHMARK(BM_DeviceReadWithSync);

// The poll of a real System: sync, scheduler and the Holly controller.
void BM_SystemIstnrmRead(benchmark::State& state) {
  vorda::System system;
  system.install();
  for (uint32_t i = 0; i < 16; ++i)
    system.scheduler.add_event("e", [&system, i](uint64_t, uint64_t) { system.scheduler.schedule(i, 4535); });
  for (uint32_t i = 0; i < 16; ++i) system.scheduler.schedule(i, 4535 + i);
  for (auto _ : state) {
    system.cpu.cycles += 3;  // the poll loop's iteration
    benchmark::DoNotOptimize(system.memory.read32(kIstnrm));
  }
}
BENCHMARK(BM_SystemIstnrmRead);

// Reads spread over every device region, in a random order.
void BM_DeviceDecode(benchmark::State& state) {
  DcMemory m;
  ConsoleMap map(m);
  std::vector<uint32_t> order(4096);
  std::mt19937 rng(3);
  for (uint32_t& a : order) a = map.addresses[rng() % map.addresses.size()];
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(m.read32(order[i]));
    i = (i + 1) & 4095;
  }
}
BENCHMARK(BM_DeviceDecode);

}  // namespace

BENCHMARK_MAIN();
