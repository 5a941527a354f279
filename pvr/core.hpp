#pragma once
// The PowerVR2 core as the guest sees it: the register file (with fog table
// and palette RAM), the TA FIFO feeding the parameter parser, the YUV420
// macroblock converter, the direct texture path, and the render hand-off to
// the host with its simulated render time.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "holly/intc.hpp"
#include "mem/memory.hpp"
#include "mem/mmio.hpp"
#include "pvr/registers.hpp"
#include "pvr/spg.hpp"
#include "pvr/ta_state.hpp"
#include "sched/scheduler.hpp"

namespace vorda::pvr {


// Register offsets named by a watch list: hexadecimal numbers separated by any
// one character; parsing stops at the first item that is not a number.
std::vector<uint32_t> parse_watch_list(const char* text);

class Core : public mem::MmioHandler {
 public:
  static constexpr uint32_t kRegBase = 0x005F8000;
  static constexpr uint32_t kRegEnd = 0x005FA000;
  static constexpr uint32_t kRegWords = 2048;
  static constexpr uint32_t kTaFifo = 0x10000000;
  static constexpr uint32_t kYuv = 0x10800000;
  static constexpr uint32_t kTexture = 0x11000000;
  static constexpr uint32_t kEnd = 0x12000000;
  static constexpr uint32_t kYuvMacroblockBytes = 384;

  Core(sched::Scheduler& scheduler, holly::Intc& intc, Spg& spg, Memory& memory);
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;

  uint32_t read(uint32_t address, uint32_t size) override;
  void write(uint32_t address, uint32_t value, uint32_t size) override;
  void write_block32(uint32_t address, const uint32_t words[8]) override;
  void reset();

  // "PVR: ... yuv words\n", the statistics line of a run.
  std::string stats_line() const;

  TaState ta;
  std::function<void()> first_data_hook;
  std::function<void(const std::vector<uint32_t>&)> render_hook;
  uint64_t renders = 0;        // STARTRENDER writes
  uint64_t renders_done = 0;   // "pvr-render" events
  uint64_t frame_swaps = 0;    // FB_R_SOF1 writes
  uint64_t yuv_words = 0;      // words written into the YUV window
  uint64_t texture_words = 0;  // words stored by the direct texture path and the YUV converter
  uint64_t list_inits = 0;     // TA_LIST_INIT writes with bit 31
  int64_t render_base_cycles = 200'000;
  int64_t render_cycles_per_word = 4;
  // The console's own render timing, or the short one of a raised frame rate.
  void set_fast_render_timing(bool fast) {
    render_base_cycles = fast ? 20'000 : 200'000;
    render_cycles_per_word = fast ? 0 : 4;
  }
  uint8_t yuv_buffer[kYuvMacroblockBytes] = {};
  uint32_t yuv_position = 0;
  uint32_t yuv_macroblocks = 0;
  sched::Scheduler& scheduler;
  holly::Intc& intc;
  Spg& spg;
  Memory& memory;
  uint32_t regs[kRegWords] = {};  // indexed by (address - kRegBase) / 4
  uint32_t fifo[8] = {};
  uint32_t render_event;
  bool first_data_seen = false;

 private:
  void load_reset_values();
  void write_register(uint32_t address, uint32_t value, uint32_t size);
  void push_parameter(const uint32_t words[8]);
  void start_render();
  void render_done();
  void write_yuv(uint32_t value);
  void convert_macroblock();
  void write_texture(uint32_t address, uint32_t value);
  uint32_t& r(uint32_t offset) { return regs[offset >> 2]; }
};

}  // namespace vorda::pvr
