/*
 * Sorts guest writes by address into register writes, 32-byte TA parameters, YUV macroblock data
 * and direct texture words. Parameters go through push_parameter into ta, which reports list ends
 * as it parses. A STARTRENDER write picks one of the collected lists, hands it to render_hook at
 * once and schedules an event; the render interrupts wait for that event. YUV and texture data
 * both end in write_texture. Register words live in regs, apart from the timing registers, which
 * spg keeps.
 */
#include "pvr/core.hpp"

#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "pvr/ta_snapshot.hpp"

namespace vorda::pvr {

namespace {

// Indexed by list type, so the order must follow the type numbers the parser passes to list_end.
constexpr uint32_t kListEndIrq[ta::kListTypes] = {
    holly::irq::kTaOpaque, holly::irq::kTaOpaqueModifier, holly::irq::kTaTranslucent,
    holly::irq::kTaTranslucentModifier, holly::irq::kTaPunchThrough};

struct ResetValue {
  uint32_t offset;
  uint32_t value;
};

constexpr ResetValue kResetValues[] = {
    {0x000, 0x17FD11DB},  // ID
    {0x004, 0x00000011},  // REVISION
    {0x008, 0x00000007},  // SOFTRESET
    {0x07C, 0x0007DF77},  // FPU_PARAM_CFG
    {0x080, 0x00000007},  // HALF_OFFSET
    {0x098, 0x00402000},  // ISP_FEED_CFG
    {0x0A0, 0x00000020},  // SDRAM_REFRESH
    {0x0A4, 0x0000001F},  // SDRAM_ARB_CFG
    {0x0A8, 0x15F28997},  // SDRAM_CFG
    {0x0E8, 0x00000108},  // VO_CONTROL
    {0x0EC, 0x0000009D},  // VO_STARTX
    {0x0F0, 0x00150015},  // VO_STARTY
    {0x0F4, 0x00000400},  // SCALER_CTL
    {0x110, 0x00090639},  // FB_BURSTCTRL
    {0x11C, 0x000000FF},  // PT_ALPHA_REF
};

constexpr uint32_t kPixelClock27 = 1u << 23;  // FB_R_CTRL
constexpr uint32_t kVideoRam64 = 0x04000000;
constexpr size_t kWatchLineCap = 2000;

bool is_spg(uint32_t address) {
  return (address >= Spg::kHblankInt && address < Spg::kWidth + 4) || (address & ~3u) == Spg::kStatus;
}

// VORDA_PVR_WATCH, read at the first register write of the process.
struct Watch {
  std::vector<uint32_t> offsets;
  size_t printed = 0;
};

Watch& watch() {
  static Watch w{parse_watch_list(std::getenv("VORDA_PVR_WATCH"))};
  return w;
}

}  // namespace

// "50,60" gives 0x50 and 0x60, while "50, 60" gives only 0x50, because the space after the comma
// is no hexadecimal digit. Null text gives an empty list.
std::vector<uint32_t> parse_watch_list(const char* text) {
  std::vector<uint32_t> out;
  if (!text) return out;
  const char* p = text;
  while (std::isxdigit(static_cast<unsigned char>(*p))) {
    char* end = nullptr;
    out.push_back(static_cast<uint32_t>(std::strtoul(p, &end, 16)));
    p = end;
    if (*p == '\0') break;
    ++p;  // the separator, whatever it is
  }
  return out;
}

Core::Core(sched::Scheduler& s, holly::Intc& i, Spg& video, Memory& mem)
    : scheduler(s),
      intc(i),
      spg(video),
      memory(mem),
      render_event(s.add_event("pvr-render", [this](uint64_t, uint64_t) { render_done(); })) {
  ta.list_end = [this](uint32_t list) {
    // The type comes from three bits of a control word and can exceed the table. The call arrives
    // while push_parameter is still running, before TA_ITP_CURRENT moves.
    if (list < ta::kListTypes) intc.raise(kListEndIrq[list]);
  };
  load_reset_values();
  ta.list_init();
  first_data_seen = false;
}

// Zeroes the whole array first, so an offset missing from the table resets to 0. The stores bypass
// write_register, so SOFTRESET takes its 7 without restarting the TA list.
void Core::load_reset_values() {
  for (uint32_t& word : regs) word = 0;
  for (const ResetValue& rv : kResetValues) r(rv.offset) = rv.value;
}

void Core::reset() {
  // FB_R_CTRL returns to 0: a 27 MHz clock selected before goes back to 13.5 MHz, as any write clearing
  // bit 23 would do.
  const bool clock_27mhz = (r(reg::kFbRCtrl) & kPixelClock27) != 0;
  // Must follow the test above, since it clears FB_R_CTRL.
  load_reset_values();
  if (clock_27mhz) spg.set_pixel_clock(false);
  ta.list_init();
  first_data_seen = false;
}

uint32_t Core::read(uint32_t address, uint32_t size) {
  if (is_spg(address)) return spg.read(address, size);
  if (address >= kRegBase && address < kRegEnd) return regs[(address - kRegBase) >> 2];
  return 0;
}

void Core::write(uint32_t address, uint32_t value, uint32_t size) {
  if (address >= kRegBase && address < kRegEnd) {
    write_register(address, value, size);
  } else if (address >= kTaFifo && address < kYuv) {
    // Address bits 2 to 4 pick the slot, and slot 7 sends the parameter, so the eighth word has to
    // come last: 0x1000003C fills slot 7 and pushes.
    fifo[(address >> 2) & 7] = value;
    if ((address & 0x1C) == 0x1C) push_parameter(fifo);
  } else if (address >= kYuv && address < kTexture) {
    write_yuv(value);
  } else if (address >= kTexture && address < kEnd) {
    ++texture_words;
    write_texture(address, value);
  }
}

void Core::write_block32(uint32_t address, const uint32_t words[8]) {
  if (address >= kTaFifo && address < kYuv) {
    push_parameter(words);
  } else {
    MmioHandler::write_block32(address, words);
  }
}

void Core::push_parameter(const uint32_t words[8]) {
  // The hook runs once after construction or a reset, before the first parameter is parsed.
  if (!first_data_seen) {
    first_data_seen = true;
    if (first_data_hook) first_data_hook();
  }
  ta.push_parameter(words);
  r(reg::kTaItpCurrent) += 32;
}

void Core::write_register(uint32_t address, uint32_t value, uint32_t size) {
  const uint32_t offset = address - kRegBase;
  Watch& w = watch();
  // Prints the value as written, before any masking, and for read-only registers too.
  if (w.printed < kWatchLineCap) {
    for (uint32_t o : w.offsets) {
      if (o != offset) continue;
      std::fprintf(stderr, "pvr watch: +%03X <- %08X (size %u, renders %llu)\n", offset, value, size,
                   static_cast<unsigned long long>(renders));
      ++w.printed;
      break;
    }
  }
  if (is_spg(address)) {
    spg.write(address, value, size);
    return;
  }
  switch (offset & ~3u) {
    case reg::kId:
    case reg::kRevision:
    case reg::kTaYuvTexCnt:
      break;
    case reg::kSoftReset:
      r(reg::kSoftReset) = value;
      if (value & 1) ta.list_init();
      break;
    case reg::kStartRender:
      start_render();
      break;
    case reg::kFbRCtrl: {
      const uint32_t old = r(reg::kFbRCtrl);
      r(reg::kFbRCtrl) = value;
      // set_pixel_clock restarts the current scanline, so it is called only when bit 23 changes.
      if ((old ^ value) & kPixelClock27) spg.set_pixel_clock((value & kPixelClock27) != 0);
      break;
    }
    case reg::kFbRSof1:
      r(reg::kFbRSof1) = value & 0x00FFFFFC;
      ++frame_swaps;
      break;
    case reg::kFbRSof2:
      r(reg::kFbRSof2) = value & 0x00FFFFFC;
      break;
    case reg::kFbWSof1:
    case reg::kFbWSof2:
      r(offset) = value & 0x01FFFFFC;
      break;
    case reg::kTaListInit:
      if (value & 0x80000000u) {
        ++list_inits;
        ta.list_init();
        r(reg::kTaNextOpb) = r(reg::kTaNextOpbInit);
        r(reg::kTaItpCurrent) = r(reg::kTaIspBase);
      }
      break;
    case reg::kTaYuvTexBase:
    case reg::kTaYuvTexCtrl:
      r(offset) = value;
      // Either write restarts the picture and drops a partly received macroblock.
      yuv_position = 0;
      yuv_macroblocks = 0;
      r(reg::kTaYuvTexCnt) = 0;
      break;
    case reg::kTaListCont:
      ta.list_cont();
      break;
    default:
      r(offset) = value;
      break;
  }
}

void Core::start_render() {
  // A null list skips the hook, yet the render is still timed, by the current list's size, and
  // completes. With the default timing 10,000 words take 200,000 + 4 * 10,000 = 240,000 cycles.
  ++renders;
  const bool translucent_end = ta.counters[ta::kTranslucent][ta::kListEnds] > 0;
  const bool same_buffers = r(reg::kParamBase) == r(reg::kTaIspBase);
  std::vector<uint32_t>* list = choose_render_list(ta.words, translucent_end, same_buffers);
  // Timed by the chosen list as handed over, before the clean-up may empty it.
  const size_t words = list ? list->size() : ta.words.size();
  if (list) {
    if (render_hook) render_hook(*list);
    finish_render(*list);
  }
  const int64_t delay = render_base_cycles + render_cycles_per_word * static_cast<int64_t>(words);
  scheduler.schedule(render_event, delay > 0 ? static_cast<uint64_t>(delay) : 0);
}

void Core::render_done() {
  ++renders_done;
  intc.raise(holly::irq::kRenderTsp);
  intc.raise(holly::irq::kRenderIsp);
  intc.raise(holly::irq::kRenderVideo);
}

void Core::write_yuv(uint32_t value) {
  ++yuv_words;
  // Low byte first. The position moves in fours from 0 and 384 is a multiple of 4, so the equality
  // test below cannot be stepped over.
  for (uint32_t i = 0; i < 4; ++i) yuv_buffer[yuv_position++] = static_cast<uint8_t>(value >> (8 * i));
  if (yuv_position == kYuvMacroblockBytes) {
    yuv_position = 0;
    convert_macroblock();
  }
}

void Core::convert_macroblock() {
  // Turns 64 bytes of U, 64 of V and four 8x8 luma blocks into 16 lines of U, Y0, V, Y1 words. A
  // control value of 0x0E13 means 20 across and 15 down, a 320x240 picture with a 640-byte pitch;
  // with 21 macroblocks done, the next is column 1, row 1 and starts at (1 + 320) * 32 = 10,272
  // bytes.
  const uint32_t ctrl = r(reg::kTaYuvTexCtrl);
  const uint32_t across = (ctrl & 0x3F) + 1;
  const uint32_t down = ((ctrl >> 8) & 0x3F) + 1;
  const uint32_t column = yuv_macroblocks % across;
  const uint32_t row = (yuv_macroblocks / across) % down;
  const uint32_t pitch = across * 32;
  const uint32_t out = (r(reg::kTaYuvTexBase) & 0x00FFFFF8) + (column + row * across * 16) * 32;
  const uint8_t* u = yuv_buffer;
  const uint8_t* v = yuv_buffer + 64;
  const uint8_t* luma = yuv_buffer + 128;
  for (uint32_t y = 0; y < 16; ++y) {
    for (uint32_t x = 0; x < 16; x += 2) {
      // Two lines and two pixels share a chroma sample. For x = 10, y = 5 that is sample 21, with
      // luma bytes 42 and 43 of the upper right block.
      const uint32_t chroma = (y / 2) * 8 + x / 2;
      const uint8_t* block = luma + 64 * ((x > 7) + 2 * (y > 7));
      const uint32_t y0 = block[(y % 8) * 8 + x % 8];
      const uint32_t y1 = block[(y % 8) * 8 + (x + 1) % 8];
      ++texture_words;
      write_texture(out + y * pitch + x * 2, u[chroma] | y0 << 8 | uint32_t{v[chroma]} << 16 | y1 << 24);
    }
  }
  // Wraps after the last macroblock, so TA_YUV_TEX_CNT reads 0 once the picture is complete and
  // the next one starts again at the base.
  if (++yuv_macroblocks == across * down) yuv_macroblocks = 0;
  r(reg::kTaYuvTexCnt) = yuv_macroblocks;
}

void Core::write_texture(uint32_t address, uint32_t value) {
  // Only address bits 2 to 23 count, so 0x11012344 and a plain offset of 0x00012344 both store at
  // 0x04012344.
  memory.write32(kVideoRam64 | (address & 0x00FFFFFC), value);
}

std::string Core::stats_line() const {
  char line[256];
  std::snprintf(line, sizeof line,
                "PVR: %llu TA chunks, %llu list inits, %llu renders (%llu done), %llu frame swaps, "
                "%llu texture words, %llu yuv words\n",
                static_cast<unsigned long long>(ta.parameters), static_cast<unsigned long long>(list_inits),
                static_cast<unsigned long long>(renders), static_cast<unsigned long long>(renders_done),
                static_cast<unsigned long long>(frame_swaps), static_cast<unsigned long long>(texture_words),
                static_cast<unsigned long long>(yuv_words));
  return line;
}

}  // namespace vorda::pvr
