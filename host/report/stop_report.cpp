/*
 * Builds the stop report as one string by appending to it section by section, reading the counters
 * that the emulated parts kept during the run. Most lines go through append_format, which handles
 * pieces of any length. Two sections work on RAM instead of counters: changed_ranges compares the
 * loaded image with RAM at its link address, and longest_image_match looks up the code at
 * untranslated call targets in the image, to tell code that was missed in place from code that was
 * copied elsewhere. Device registers are read with guest_read32. The order of the appends is the
 * order of the report, and some lines are ended by the newline that begins the next format.
 */
#include <cstdarg>
#include <cstring>

#include "aica/aica.hpp"
#include "hle/bios.hpp"
#include "holly/g2dma.hpp"
#include "holly/sysblock.hpp"
#include "host/report/report.hpp"
#include "maple/bus.hpp"
#include "maple/controller.hpp"
#include "maple/memory_card.hpp"
#include "pvr/core.hpp"
#include "sh4/dmac.hpp"
#include "sh4/system.hpp"

namespace vorda::host {
namespace {

using ull = unsigned long long;

// Must agree with the 24-bit offset masks below: 16 MB is 0x1000000, so a masked address is always
// below it.
constexpr uint32_t kRamBytes = 16u << 20;
constexpr size_t kRangeLines = 24;
constexpr size_t kMatchWindow = 32;

// The length of the longest run of image bytes that the RAM at `ram` repeats,
// starting at an even image offset with at least 32 equal bytes; 0 when none.
// `offset` receives the lowest image offset of that length.
size_t longest_image_match(const std::vector<uint8_t>& image, const uint8_t* ram, size_t ram_left, size_t& offset) {
  size_t best = 0;
  // The first 32 bytes are loaded without a further check, so a target too close to the end of RAM
  // counts as no match.
  if (ram_left < kMatchWindow) return 0;
  uint64_t want[4];
  // memcpy, because neither the target in RAM nor the image offset has to be aligned for 64-bit
  // loads.
  std::memcpy(want, ram, sizeof want);
  // Steps by 2, the size of an SH-4 instruction. The bound keeps the 32-byte copy inside the
  // image, and an image shorter than that gives no pass at all.
  for (size_t k = 0; k + kMatchWindow <= image.size(); k += 2) {
    uint64_t have[4];
    std::memcpy(have, image.data() + k, sizeof have);
    if (have[0] != want[0] || have[1] != want[1] || have[2] != want[2] || have[3] != want[3]) continue;
    // The window is already known to be equal, so the byte comparison goes on from there until a
    // difference, the end of the image or the end of RAM.
    size_t n = kMatchWindow;
    while (k + n < image.size() && n < ram_left && image[k + n] == ram[n]) ++n;
    // Strictly greater, so among equally long matches the first and lowest offset stays. offset is
    // not touched when nothing matches.
    if (n > best) {
      best = n;
      offset = k;
    }
  }
  return best;
}

// Indexed by the list type, so it needs one name for each of the pvr::ta::kListTypes types, in
// their order.
const char* const kListNames[] = {"opaque", "opaque-mod", "translucent", "translucent-mod", "punch-through"};

}  // namespace

void append_format(std::string& out, const char* format, ...) {
  va_list args;
  va_start(args, format);
  // The first vsnprintf uses up args, so the copy for a second pass has to be taken before it.
  va_list again;
  va_copy(again, args);
  char small[512];
  const int n = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  // A formatting error leaves out as it was; the copied list still has to be ended.
  if (n < 0) {
    va_end(again);
    return;
  }
  // n does not count the NUL, so 511 characters still fit in the small buffer, while 512 take the
  // second pass.
  if (size_t(n) < sizeof small) {
    out.append(small, size_t(n));
  } else {
    const size_t at = out.size();
    // Room for the NUL that vsnprintf also writes, taken off again afterwards: a piece of 600
    // characters grows the string by 601 and then shrinks it by 1.
    out.resize(at + size_t(n) + 1);
    std::vsnprintf(out.data() + at, size_t(n) + 1, format, again);
    out.resize(at + size_t(n));
  }
  va_end(again);
}

// Only the image's length bounds the comparison, so ram_at_image must have at least image.size()
// readable bytes behind it.
std::vector<ChangedRange> changed_ranges(const std::vector<uint8_t>& image, const uint8_t* ram_at_image) {
  std::vector<ChangedRange> ranges;
  for (size_t i = 0; i < image.size(); ++i) {
    if (image[i] == ram_at_image[i]) continue;
    // After a difference at 100, one at 108 has 7 equal bytes before it and extends the range; one
    // at 109 starts a new range.
    if (ranges.empty() || i > size_t(ranges.back().last) + 8)
      ranges.push_back({uint32_t(i), uint32_t(i)});
    else
      ranges.back().last = uint32_t(i);
  }
  return ranges;
}

std::string format_stop_report(System& system, const hle::Bios& bios, const pvr::Core& core, const char* stop_reason,
                               double host_seconds, const std::vector<uint8_t>& image, uint32_t link_address,
                               const maple::Bus& maple_bus, const maple::Controller& port_a,
                               const maple::MemoryCard* memory_card, const aica::Aica& aica,
                               const holly::G2Dma& g2dma, const holly::SysBlock& sysblock, const sh4::Dmac& dmac,
                               const ThreadWork& game_thread) {
  std::string r;
  mem::DcMemory& memory = system.memory;
  const uint8_t* ram = memory.main_ram.get();

  // 200,000,000 cycles make one guest second: 500,000,000 cycles are 2.5 s, and if the host took
  // 1.25 s the line says 2.0x. A host time of zero prints 0.0x instead of dividing by it.
  const double guest_seconds = double(system.cpu.cycles) / 200'000'000.0;
  append_format(r, "stop: %s\nguest: %.3f s (%llu cycles), %llu frames, pc 0x%08x\nhost: %.2f s (%.1fx real time)\n",
                stop_reason, guest_seconds, ull(system.cpu.cycles), ull(system.spg.frames), system.cpu.pc,
                host_seconds, host_seconds > 0 ? guest_seconds / host_seconds : 0.0);
  // amount is in CPU cycles or in nanoseconds, depending on the cycles flag; the same factor turns
  // 2,500,000,000 into 2.500 G cycles or 2.500 s.
  if (game_thread.amount != 0) {
    if (game_thread.cycles)
      append_format(r, "game thread: %.3f G CPU cycles\n", double(game_thread.amount) * 1e-9);
    else
      append_format(r, "game thread: %.3f s CPU time\n", double(game_thread.amount) * 1e-9);
  }
  append_format(r, "interrupts delivered: %llu (max nesting %u), traps: %llu\n", ull(system.interrupts),
                system.max_nesting, ull(system.traps));
  append_format(r, "task-switching RTEs: %llu\n", ull(system.task_switches));
  for (const System::RteRecord& e : system.rte_log)
    append_format(r, "  rte from pc 0x%08x sp 0x%08x -> pc 0x%08x sp 0x%08x\n", e.entered_spc, e.entered_r15, e.spc,
                  e.r15);
  const sh4::FastForward& ff = system.fast_forward;
  if (ff.enabled)
    append_format(r, "fast-forward: %llu poll-loop iterations in %llu jumps, %llu loops refused\n", ull(ff.iterations),
                  ull(ff.skips), ull(ff.refusals));

  // The line stays open while the counters are added; the newline at the start of the next format
  // ends it, also when there are no counters.
  r += "syscalls:";
  for (const auto& [name, count] : bios.counters) append_format(r, " %s=%llu", name.c_str(), ull(count));
  append_format(r, "\nGD-ROM sectors read: %llu\n", ull(bios.sectors_read));

  r += core.stats_line();
  for (uint32_t type = 0; type < pvr::ta::kListTypes; ++type) {
    const uint32_t* c = core.ta.counters[type];
    // A list type that got neither parameters nor a list end is left out; one that was only ended,
    // with nothing in it, is still shown.
    if (c[pvr::ta::kParameters] == 0 && c[pvr::ta::kListEnds] == 0) continue;
    append_format(r, "  %s: %u polygons, %u sprites, %u modvols, %u vertices, %u ends\n", kListNames[type],
                  c[pvr::ta::kPolygons], c[pvr::ta::kSprites], c[pvr::ta::kModifierVolumes], c[pvr::ta::kVertices],
                  c[pvr::ta::kListEnds]);
  }

  if (memory_card)
    append_format(r, "memory card: %llu block reads, %llu block writes, %llu media-info reads, %llu screen writes\n",
                  ull(memory_card->block_reads), ull(memory_card->block_writes), ull(memory_card->media_info_reads),
                  ull(memory_card->screen_writes));
  r += "maple frames by recipient:";
  // One counter for each value of a byte; only those that are not zero are printed, with the value
  // in hexadecimal and the count in decimal.
  for (int i = 0; i < 256; ++i)
    if (maple_bus.frames_by_recipient[i]) append_format(r, " %02x:%llu", i, ull(maple_bus.frames_by_recipient[i]));
  r += "\nmaple frames by command:";
  for (int i = 0; i < 256; ++i)
    if (maple_bus.frames_by_command[i]) append_format(r, " %02x:%llu", i, ull(maple_bus.frames_by_command[i]));
  r += "\n";
  append_format(r, "maple: %llu transfers, %llu frames, %llu to empty ports, %llu pad polls\n",
                ull(maple_bus.transfers), ull(maple_bus.frames), ull(maple_bus.empty_frames), ull(port_a.polls));

  append_format(r,
                "ch2 DMA: %llu transfers (%llu TA bytes, %llu texture bytes, %llu refused), %llu sort-DMA starts, "
                "%llu manual DMAC transfers\n",
                ull(sysblock.transfers), ull(sysblock.ta_bytes), ull(sysblock.texture_bytes), ull(sysblock.refused),
                ull(sysblock.sort_dma_starts), ull(dmac.manual_transfers));
  if (sysblock.refused != 0) {
    for (const auto& [which, e] : {std::pair{"first", sysblock.first_refusal}, std::pair{"last", sysblock.last_refusal}})
      append_format(r, "  %s refused: DMAOR 0x%08x SAR2 0x%08x C2DSTAT 0x%08x C2DLEN 0x%x\n", which, e.dmaor, e.sar2,
                    e.c2dstat, e.c2dlen);
  }

  // The low 24 bits of the link address are the offset in RAM, 0x10000 for 0x8C010000. The whole
  // image must fit between there and the end of RAM, since changed_ranges does not check it.
  const uint8_t* ram_at_image = ram + (link_address & 0x00FFFFFFu);
  const std::vector<ChangedRange> ranges = changed_ranges(image, ram_at_image);
  append_format(r, "image bytes changed in RAM: %zu range(s)\n", ranges.size());
  // The line above gives the full number of ranges, but at most 24 are listed. last is inclusive
  // and the printed end is not: with link address 0x8C010000, first 0x10 and last 0x13 print as
  // 0x8c010010..0x8c010014 (4 bytes).
  for (size_t i = 0; i < ranges.size() && i < kRangeLines; ++i)
    append_format(r, "  0x%08x..0x%08x (%u bytes)\n", link_address + ranges[i].first, link_address + ranges[i].last + 1,
                  ranges[i].last - ranges[i].first + 1);

  append_format(r, "G2 DMA: %llu transfers (%llu bytes, %llu to sound RAM), %llu refused\n", ull(g2dma.transfers),
                ull(g2dma.bytes), ull(g2dma.sound_ram_bytes), ull(g2dma.refused));
  const aica::Arm7& arm = aica.arm;
  const aica::Synth& synth = aica.synth;
  append_format(r,
                "AICA: arm7 %s at pc 0x%08x, %llu samples, %llu ARM instructions, %llu FIQs, %llu SWIs, %llu "
                "undefined, %llu timer irqs, %llu SH-4 irq raises, %llu channel writes, %llu dsp writes (%llu to its "
                "work registers); mixer: %llu key-ons, %u channels active, %llu of %llu samples non-zero, dsp %s; "
                "SCPU sh4->arm %llu, arm->sh4 %llu; reg writes sh4 %llu arm %llu\n",
                arm.running ? "running" : "held", arm.pc, ull(aica.samples), ull(arm.instruction_count),
                ull(arm.fiq_count), ull(arm.swi_count), ull(arm.undefined_count), ull(aica.timer_interrupts),
                ull(aica.sh4_interrupt_raises), ull(aica.channel_writes), ull(aica.dsp_writes),
                ull(synth.dsp_work_writes), ull(synth.key_ons), synth.active_channels(), ull(synth.loud_samples),
                ull(synth.samples_mixed), synth.dsp.stopped ? "stopped" : "running", ull(aica.sh4_to_arm_interrupts),
                ull(aica.arm_to_sh4_interrupts), ull(aica.sh4_register_writes), ull(aica.arm_register_writes));

  // In the order of the labels in the format below, not by address: the three NRM masks come
  // before the three EXT masks. Keep the two lists in step. These addresses fail guest_read32's
  // RAM test, so they are read through the memory's handlers.
  static constexpr uint32_t kHolly[] = {0xA05F6900, 0xA05F6904, 0xA05F6910, 0xA05F6920,
                                        0xA05F6930, 0xA05F6914, 0xA05F6924, 0xA05F6934};
  uint32_t holly[8];
  for (int i = 0; i < 8; ++i) holly[i] = guest_read32(memory, kHolly[i]);
  append_format(r,
                "holly: ISTNRM %08x ISTEXT %08x IML2NRM %08x IML4NRM %08x IML6NRM %08x IML2EXT %08x IML4EXT %08x "
                "IML6EXT %08x; GD-ROM DMA irq %s\n",
                holly[0], holly[1], holly[2], holly[3], holly[4], holly[5], holly[6], holly[7],
                system.holly_intc.pending(14) ? "raised" : "clear");

  append_format(r, "untranslated call targets: %llu\n", ull(system.untranslated_targets.total));
  r += system.untranslated_targets.report();
  for (const System::UntranslatedRecord& u : system.untranslated_log)
    append_format(r, "  0x%08x called from 0x%08x\n", u.target, u.pc);
  // A smaller image cannot hold a single match window, so the search is left out.
  if (image.size() >= kMatchWindow) {
    for (const mem::FaultLog::Entry& e : system.untranslated_targets.entries()) {
      const uint32_t t = e.address;
      // Only targets in main RAM have bytes that can be compared with the image.
      if ((t & 0x1C000000u) != 0x0C000000u) continue;
      const uint32_t at = t & 0x00FFFFFFu;
      size_t k = 0;
      // The RAM left after the target bounds the match; it is at least 1, as at is at most
      // 0xFFFFFF.
      const size_t length = longest_image_match(image, ram + at, kRamBytes - at, k);
      if (length == 0) continue;
      // With link address 0x8C010000 and a match at k = 0x2000, target 0x8C012000 is image code in
      // its own place. The same match for target 0x8C001000 means the bytes also lie outside their
      // place in the image, so the line gives 0x8C012000 as source and the target as dest.
      if (t == link_address + k)
        append_format(r, "  0x%08x: in the image, %zu bytes of it, but discovery never reached it (add to [functions] extra)\n",
                      t, length);
      else
        append_format(r,
                      "  0x%08x: bytes match the image at 0x%08x for %zu bytes (relocation source = 0x%08x, dest = "
                      "0x%08x)\n",
                      t, uint32_t(link_address + k), length, uint32_t(link_address + k), t);
    }
  }

  append_format(r, "unmapped memory accesses: %llu\n", ull(memory.faults.total));
  r += memory.faults.report();
  return r;
}

}  // namespace vorda::host
