// One output sample with all 64 channels sounding: 16-bit, 8-bit and ADPCM
// loops at varied pitches, with filter and LFO on half of them; with the DSP
// stopped, and with the DSP running a full reverb-like program whose outputs
// are mixed. Each sample by itself (`mix`), and in runs of kMaxRun samples
// (`mix_run`, the "Run" cases, timed per run: divide by kMaxRun); and the
// device's sample ticks, kMaxRun of them per iteration, mixing tick by tick
// ("Device") or in blocks ("Blocks").

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "aica/aica.hpp"
#include "aica/channels.hpp"
#include "holly/intc.hpp"
#include "mem/dc_memory.hpp"
#include "sched/scheduler.hpp"
#include "sh4/intc.hpp"
#include "tests/aica/dsp_asm.hpp"

namespace vorda::aica {
namespace {

// The 64 voices, and the DSP's program and ring when asked, through a 16-bit
// register write `w(offset, value)`; `ram` is the audio RAM they play from.
template <typename Write>
void set_up(uint8_t* ram, bool with_dsp, const Write& w) {
  std::mt19937 rng(7);
  for (uint32_t i = 0; i < 0x200000; ++i) ram[i] = uint8_t(rng());
  w(0x2800, 15);
  w(0x2804, (2 << 5 | 0x02) << 8);  // the DSP's 32K-word ring at 0x100000, clear of the voices' samples
  for (uint32_t ch = 0; ch < 64; ++ch) {
    const uint32_t base = 128 * ch;
    w(base + 0x04, 0x4000 * (ch & 7));
    w(base + 0x08, 100);
    w(base + 0x0C, 30000);
    w(base + 0x10, 31);
    w(base + 0x14, 15 << 10 | 0x1F << 5);
    w(base + 0x18, (ch & 1) << 11 | (ch * 37) % 1024);
    w(base + 0x1C, (ch & 1) ? 20 << 10 | 2 << 8 | 3 << 5 | 2 << 3 | 3 : 0);
    w(base + 0x20, 0xF0 | (ch & 15));
    w(base + 0x24, 0x0C00 | (ch & 31));
    w(base + 0x28, (ch & 1) ? 0x0008 : 0x0020);
    for (uint32_t r = 0x2C; r <= 0x3C; r += 4) w(base + r, 0x0800 + 0x100 * (r - 0x2C));
    w(base + 0x00, 0x4200 | (ch % 3) << 7);
  }
  if (with_dsp) {
    std::vector<uint8_t> dsp(0x8000);
    test::write_reverb_program(dsp);
    for (uint32_t off = 0x3000; off < 0x3C00; off += 4) w(off, uint32_t(dsp[off] | dsp[off + 1] << 8));
    for (uint32_t n = 0; n < 16; ++n) w(0x2000 + 4 * n, 0x0A00 | (n & 1) << 4 | n);
  }
  w(0x00, 0xC200);
}

void mix64(benchmark::State& state, bool with_dsp, bool in_runs) {
  std::vector<uint8_t> regs(0x8000);
  std::vector<uint8_t> ram(0x200000);
  Synth synth;
  synth.init(regs.data(), ram.data());
  set_up(ram.data(), with_dsp, [&](uint32_t offset, uint32_t v) {
    regs[offset] = uint8_t(v);
    regs[offset + 1] = uint8_t(v >> 8);
    if (offset < 0x2000) synth.write_channel(offset >> 7, offset & 0x7F, 2);
    if (offset == 0x2804) synth.update_ring_buffer();
    if (offset >= 0x3400 && offset < 0x3C00) synth.mark_program_changed();
  });
  int16_t out[2 * kMaxRun];
  const uint32_t per_iteration = in_runs ? kMaxRun : 1;
  for (auto _ : state) {
    if (in_runs)
      synth.mix_run(kMaxRun, out);
    else
      synth.mix(out[0], out[1]);
    benchmark::DoNotOptimize(out);
  }
  state.counters["samples"] = benchmark::Counter(static_cast<double>(state.iterations() * per_iteration),
                                                 benchmark::Counter::kIsRate);
  state.counters["active"] = double(synth.active_channels());
}

// The same through the device: kMaxRun sample ticks of the scheduler, the
// ARM7 held, mixing each tick's own sample or in blocks of kMaxRun.
void device64(benchmark::State& state, bool with_dsp, uint32_t batch) {
  sched::Scheduler scheduler;
  sh4::Intc sh4_intc;
  holly::Intc holly{sh4_intc};
  mem::DcMemory memory;
  Aica aica(scheduler, holly, memory);
  aica.set_batch(batch);
  uint64_t sum = 0;
  aica.sink = [&sum](int16_t l, int16_t r) { sum += uint16_t(l) + uint16_t(r); };
  set_up(memory.audio_ram.get(), with_dsp, [&](uint32_t offset, uint32_t v) { aica.write(offset, v, 2); });
  for (auto _ : state) {
    scheduler.advance_to(scheduler.now + kMaxRun * kSamplePeriod);
    benchmark::DoNotOptimize(sum);
  }
  state.counters["samples"] = benchmark::Counter(static_cast<double>(state.iterations() * kMaxRun),
                                                 benchmark::Counter::kIsRate);
  state.counters["active"] = double(aica.synth.active_channels());
}

void BM_Mix64(benchmark::State& state) { mix64(state, false, false); }
void BM_Mix64Dsp(benchmark::State& state) { mix64(state, true, false); }
void BM_Mix64Run(benchmark::State& state) { mix64(state, false, true); }
void BM_Mix64DspRun(benchmark::State& state) { mix64(state, true, true); }
void BM_Device64(benchmark::State& state) { device64(state, false, 1); }
void BM_Device64Dsp(benchmark::State& state) { device64(state, true, 1); }
void BM_Device64Blocks(benchmark::State& state) { device64(state, false, kMaxRun); }
void BM_Device64DspBlocks(benchmark::State& state) { device64(state, true, kMaxRun); }
BENCHMARK(BM_Mix64);
BENCHMARK(BM_Mix64Dsp);
BENCHMARK(BM_Mix64Run);
BENCHMARK(BM_Mix64DspRun);
BENCHMARK(BM_Device64);
BENCHMARK(BM_Device64Dsp);
BENCHMARK(BM_Device64Blocks);
BENCHMARK(BM_Device64DspBlocks);

}  // namespace
}  // namespace vorda::aica

BENCHMARK_MAIN();
