// The end-of-run reports over a console built in the test: stop-report
// sections, the image-change ranges and target lines, the suggested
// [functions] and [[relocations]] fragments, the render-dump modes, the
// memory listing and the CPU-sample listing.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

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
#include "tests/host/capture.hpp"
#include "tests/host/files.hpp"
#include "tests/host/files/limited_child.hpp"

namespace vorda::host {
namespace {

namespace fs = std::filesystem;
using test::Capture;

// The low 24 bits, 0x10000, are the image's offset in main RAM; the tests use that number directly
// when they change image bytes there.
constexpr uint32_t kLink = 0x8C010000;

// Every object the stop report reads, wired as the shell wires them.
struct Machine {
  // The members below hold references into this one and into each other, so the order of
  // declaration matters: system comes first, and dmac and core come before sysblock.
  System system;
  hle::Bios bios{system};
  pvr::Core core{system.scheduler, system.holly_intc, system.spg, system.memory};
  sh4::Dmac dmac{system.memory};
  holly::SysBlock sysblock{dmac, system.holly_intc, system.memory, core};
  holly::G2Dma g2dma{system.scheduler, system.holly_intc, system.memory};
  maple::Bus bus{system.scheduler, system.holly_intc, system.memory};
  maple::Controller pad;
  aica::Aica aica{system.scheduler, system.holly_intc, system.memory};
  std::vector<uint8_t> image;

  Machine() {
    system.install();
    // Only the system block is mapped here. Tests that read the G2 DMA registers through memory
    // map that device themselves.
    system.memory.map(0x005F6900, 0x005F6940, &sysblock);
  }
  uint8_t* ram() { return system.memory.main_ram.get(); }
  // The image placed at its link offset, as start-up copies it.
  void place(std::vector<uint8_t> bytes) {
    // The untouched copy stays in image and goes to the report, which compares it with RAM; tests
    // therefore change RAM after this call, not the vector.
    image = std::move(bytes);
    std::memcpy(ram() + (kLink & 0xFFFFFF), image.data(), image.size());
  }
  std::string report(const maple::MemoryCard* card = nullptr, double host_seconds = 1.0,
                     vorda::host::ThreadWork thread = {}) {
    // The image and its link address are passed along with the devices; an unplaced image is
    // empty, and a null card leaves out the memory card line.
    return format_stop_report(system, bios, core, "frame limit", host_seconds, image, kLink, bus, pad, card, aica,
                              g2dma, sysblock, dmac, thread);
  }
};

// Bytes that no 32-byte window repeats.
std::vector<uint8_t> noise(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) {
    // A linear congruential step, of which only the top byte is used because the low bits of such
    // a generator repeat after short periods. The same seed gives the same bytes: seed 1 starts
    // with 0x3C.
    seed = seed * 1664525u + 1013904223u;
    v[i] = uint8_t(seed >> 24);
  }
  return v;
}

// Returns the text from the first marker up to, but not including, the next one. A missing first
// marker gives an empty string, a missing second one the rest of the text.
std::string section(const std::string& text, const std::string& first, const std::string& next) {
  const size_t a = text.find(first);
  if (a == std::string::npos) return "";
  const size_t b = text.find(next, a);
  return text.substr(a, b == std::string::npos ? std::string::npos : b - a);
}

TEST(StopReport, HeadLines) {
  // 400,000,000 cycles make 2.000 s of guest time, so the guest clock counts 200 MHz, and 2 s in 1
  // s of host time reads as 2.0x. A host time of zero prints 0.0x instead of a quotient.
  const struct {
    uint64_t cycles;
    double host;
    // The flag picks the unit: true prints the count as G CPU cycles, false as seconds from
    // nanoseconds. A default value prints no game thread line.
    vorda::host::ThreadWork thread;
    // Each text runs on into the interrupts line, so an extra line slipped in before it would fail
    // the comparison.
    const char* head;
  } cases[] = {
      {400'000'000, 1.0, {},
       "stop: frame limit\nguest: 2.000 s (400000000 cycles), 0 frames, pc 0x00000000\nhost: 1.00 s (2.0x real "
       "time)\ninterrupts delivered"},
      {400'000'000, 0.0, {2'500'000'000, true},
       "stop: frame limit\nguest: 2.000 s (400000000 cycles), 0 frames, pc 0x00000000\nhost: 0.00 s (0.0x real "
       "time)\ngame thread: 2.500 G CPU cycles\ninterrupts delivered"},
      // Without a cycle counter the thread's CPU time, in its own unit.
      {400'000'000, 1.0, {1'250'000'000, false},
       "stop: frame limit\nguest: 2.000 s (400000000 cycles), 0 frames, pc 0x00000000\nhost: 1.00 s (2.0x real "
       "time)\ngame thread: 1.250 s CPU time\ninterrupts delivered"},
  };
  for (const auto& c : cases) {
    Machine m;
    m.system.cpu.cycles = c.cycles;
    m.system.cpu.pc = 0;
    const std::string r = m.report(nullptr, c.host, c.thread);
    EXPECT_EQ(r.substr(0, std::strlen(c.head)), c.head);
  }
}

TEST(StopReport, OptionalLines) {
  Machine m;
  // Taken before anything is set. The maple headings are there even with empty lists, while the
  // card, refusal and per-list lines are absent.
  const std::string bare = m.report();
  EXPECT_EQ(bare.find("memory card:"), std::string::npos);
  EXPECT_NE(bare.find("\nmaple frames by recipient:\nmaple frames by command:\nmaple: 0 transfers"), std::string::npos);
  EXPECT_EQ(bare.find("refused: DMAOR"), std::string::npos);
  EXPECT_EQ(bare.find("  opaque:"), std::string::npos);

  // The card is not plugged into the bus; passing it to the report is enough to get its line, with
  // all counts at zero.
  maple::MemoryCard card;
  m.sysblock.refused = 1;
  m.sysblock.first_refusal = m.sysblock.last_refusal = {0x8201, 0x0C100000, 0x10000000, 0x40};
  // Recipients and commands are printed as two hex digits, so 0x20 with three frames becomes 20:3.
  m.bus.frames_by_recipient[0x20] = 3;
  m.bus.frames_by_command[0x09] = 3;
  // One nonzero counter is enough to bring out the line for its list, with the other counts shown
  // as zero.
  m.core.ta.counters[pvr::ta::kPunchThrough][pvr::ta::kListEnds] = 1;
  m.system.rte_log.push_back({0x8C0100A0, 0x8CFFFF00, 0x8C0200B0, 0x8CEEEE00});
  const std::string r = m.report(&card);
  EXPECT_NE(r.find("\nmemory card: 0 block reads, 0 block writes, 0 media-info reads, 0 screen writes\n"),
            std::string::npos);
  EXPECT_NE(r.find("\nmaple frames by recipient: 20:3\nmaple frames by command: 09:3\n"), std::string::npos);
  EXPECT_NE(r.find("  first refused: DMAOR 0x00008201 SAR2 0x0c100000 C2DSTAT 0x10000000 C2DLEN 0x40\n"
                   "  last refused: DMAOR 0x00008201 SAR2 0x0c100000 C2DSTAT 0x10000000 C2DLEN 0x40\n"),
            std::string::npos);
  EXPECT_NE(r.find("\n  punch-through: 0 polygons, 0 sprites, 0 modvols, 0 vertices, 1 ends\n"), std::string::npos);
  EXPECT_NE(r.find("\n  rte from pc 0x8c0100a0 sp 0x8cffff00 -> pc 0x8c0200b0 sp 0x8ceeee00\n"), std::string::npos);
}

// A line longer than any fixed buffer arrives whole.
// A run that stopped mid-slice leaves events due before the CPU's count: the
// report and the dumps read the registers as they stand, running none of them
// (their hooks may point at objects already gone).
TEST(StopReport, ReadsRegistersWithoutAdvancingGuestTime) {
  Machine m;
  // Needed for the read of 0xA05F7800 below, which the constructor's mapping does not cover.
  m.system.memory.map(holly::G2Dma::kBase, holly::G2Dma::kEnd, &m.g2dma);
  bool ran = false;
  const uint32_t id = m.system.scheduler.add_event("due", [&ran](uint64_t, uint64_t) { ran = true; });
  m.system.scheduler.schedule(id, 100);
  // The CPU count is now far past the event's due time of 100, so anything that let the scheduler
  // catch up would run the hook and set the flag.
  m.system.cpu.cycles = 1'000'000;
  const uint64_t now = m.system.scheduler.now;
  EXPECT_NE(m.report().find("\nholly: ISTNRM "), std::string::npos);
  std::FILE* dump = std::tmpfile();
  ASSERT_NE(dump, nullptr);
  print_memory_dump(m.system.memory, 0xA05F6900, 8, dump);
  // The line is 28 characters: eight digits and a colon, two words of a space and eight digits
  // each, and the newline. The size shows that the dump did read the registers.
  EXPECT_EQ(std::ftell(dump), 28);
  std::fclose(dump);
  guest_read32(m.system.memory, 0xA05F7800);
  EXPECT_FALSE(ran);
  EXPECT_EQ(m.system.scheduler.now, now);
  // The device path still catches up for the guest's own reads.
  m.system.memory.read32(0xA05F6900);
  EXPECT_TRUE(ran);
}

TEST(StopReport, LongLinesWhole) {
  Machine m;
  std::string expected = "syscalls:";
  for (char c = 'a'; c <= 'z'; ++c) {
    // Each entry takes 43 characters, a space, 40 letters and =7, so 26 of them after the heading
    // make 1127. The names are made in alphabetical order, the order in which the report lists
    // them.
    const std::string name = std::string(40, c);
    m.bios.counters[name] = 7;
    expected += " " + name + "=7";
  }
  expected += "\nGD-ROM sectors read: 0\n";
  // Guards the test itself: a shorter line would no longer show that long ones come through whole.
  ASSERT_GT(expected.size(), 1024u);
  EXPECT_EQ(section(m.report(), "syscalls:", "PVR:"), expected);
}

TEST(StopReport, ImageChanges) {
  // Changes up to 8 bytes apart join into one range, so 0 and 8 give 9 bytes including the
  // unchanged ones between; 17 is 9 past 8 and starts a new range. The end address is exclusive,
  // which is why a change at 1023 ends at 0x8c010400.
  const struct {
    std::vector<uint32_t> changed;
    std::string lines;
  } cases[] = {
      {{}, "image bytes changed in RAM: 0 range(s)\n"},
      {{10, 15, 30},
       "image bytes changed in RAM: 2 range(s)\n  0x8c01000a..0x8c010010 (6 bytes)\n  0x8c01001e..0x8c01001f (1 "
       "bytes)\n"},
      {{0, 8, 17}, "image bytes changed in RAM: 2 range(s)\n  0x8c010000..0x8c010009 (9 bytes)\n  0x8c010011..0x8c010012 (1 bytes)\n"},
      {{1023}, "image bytes changed in RAM: 1 range(s)\n  0x8c0103ff..0x8c010400 (1 bytes)\n"},
  };
  for (const auto& c : cases) {
    Machine m;
    m.place(noise(1024, 1));
    // Flipping all bits makes the byte differ from the image whatever the noise put there.
    for (uint32_t at : c.changed) m.ram()[0x10000 + at] ^= 0xFF;
    EXPECT_EQ(section(m.report(), "image bytes changed", "G2 DMA:"), c.lines);
  }
  Machine many;
  many.place(noise(1024, 2));
  // Spaced 20 bytes apart, the changes cannot join and give 30 ranges. The heading counts them
  // all, but only 24 are listed, which makes 25 lines.
  for (uint32_t i = 0; i < 30; ++i) many.ram()[0x10000 + i * 20] ^= 1;
  const std::string lines = section(many.report(), "image bytes changed", "G2 DMA:");
  EXPECT_EQ(lines.rfind("image bytes changed in RAM: 30 range(s)\n", 0), 0u);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 25);
  // The 24th range has index 23, at 23 * 20 = 460 = 0x1cc; the next would be at 480 = 0x1e0.
  EXPECT_NE(lines.find("  0x8c0101cc..0x8c0101cd (1 bytes)\n"), std::string::npos);  // the 24th
  EXPECT_EQ(lines.find("0x8c0101e0"), std::string::npos);                          // the 25th
}

TEST(StopReport, TargetLines) {
  Machine m;
  m.place(noise(4096, 3));
  // In place, called without translated code: matches up to the first changed byte.
  m.ram()[0x10000 + 0x100 + 200] ^= 0xFF;
  m.system.untranslated_targets.record(kLink + 0x100, 4, false);
  // 48 bytes of the image copied to low RAM.
  std::memcpy(m.ram() + 0x4000, m.image.data() + 0x800, 48);
  m.system.untranslated_targets.record(0x8C004000, 4, false);
  // RAM that matches nothing, and a target outside system RAM.
  m.system.untranslated_targets.record(0x8C200000, 4, false);
  // This target and the one before it are counted and listed, but get no explanation line of their
  // own.
  m.system.untranslated_targets.record(0x80001000, 4, false);
  // The log pairs a target with its call site. Only this target has an entry, so only it gets a
  // "called from" line.
  m.system.untranslated_log.push_back({0x8C004000, 0x8C010200});
  const std::string r = section(m.report(), "untranslated call targets:", "unmapped memory");
  // The targets come out in address order, not in the order they were recorded above.
  EXPECT_EQ(r,
            "untranslated call targets: 4\n"
            "0x80001000 r4 x1\n0x8c004000 r4 x1\n0x8c010100 r4 x1\n0x8c200000 r4 x1\n"
            "  0x8c004000 called from 0x8c010200\n"
            "  0x8c004000: bytes match the image at 0x8c010800 for 48 bytes (relocation source = 0x8c010800, dest = "
            "0x8c004000)\n"
            "  0x8c010100: in the image, 200 bytes of it, but discovery never reached it (add to [functions] extra)\n");
}

// The targets fragment: link space, the image's bounds, [functions] extra.
TEST(SuggestedConfig, Targets) {
  const std::string head =
      "# Call targets this run reached that the translator had not found. Paste into the game's\n"
      "# TOML, rebuild, and run again: each one seeds discovery, which usually finds more than\n"
      "# the one function. Addresses are in link space, which is what [functions] expects.\n"
      "[functions]\n";
  const struct {
    const char* name;
    // The target as called and how often. An uncached address such as 0xAC05CDC0 is written in
    // link space as 0x8C05CDC0; called in both forms, it gives two entries, the one with fewer
    // calls first.
    std::vector<std::pair<uint32_t, int>> calls;
    // Addresses the description already lists. They are compared in link space too, so 0xAC05CDC0
    // here suppresses a call to 0x8C05CDC0.
    std::vector<uint32_t> extra;
    std::string lines;  // after the head; empty: no fragment
  } cases[] = {
      {"one, three calls", {{0x8C05CDC0, 3}}, {}, "extra = [0x8C05CDC0]  # called 3 times\n"},
      {"uncached alias", {{0xAC05CDC0, 3}}, {}, "extra = [0x8C05CDC0]  # called 3 times\n"},
      {"both forms",
       {{0x8C05CDC0, 3}, {0xAC05CDC0, 1}},
       {},
       "extra = [0x8C05CDC0,  # called 1 time\n         0x8C05CDC0]  # called 3 times\n"},
      {"two",
       {{0x8C020000, 2}, {0x8C010100, 1}},
       {},
       "extra = [0x8C010100,  # called 1 time\n         0x8C020000]  # called 2 times\n"},
      {"already in extra", {{0x8C05CDC0, 3}}, {0xAC05CDC0}, ""},
      {"below the link address", {{0x8C00FFFE, 1}}, {}, ""},
      {"at the image's end", {{0x8C010000 + 0x50000, 1}}, {}, ""},
      {"none", {}, {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    System system;
    for (const auto& [target, n] : c.calls)
      for (int i = 0; i < n; ++i) system.untranslated_targets.record(target, 4, false);
    // The image size of 0x50000 puts the end at 0x8C060000, which is itself outside. When no
    // target is left the result is empty, without even the heading.
    EXPECT_EQ(format_untranslated_targets(system, kLink, 0x50000, c.extra), c.lines.empty() ? "" : head + c.lines);
  }
}

std::string relocation(uint32_t dest, uint32_t source, size_t length) {
  char text[512];
  std::snprintf(text, sizeof text,
                "  [[relocations]]  # RAM 0x%08x reproduces image 0x%08x for %zu bytes\n  source = 0x%08X\n  size = "
                "0x%zX\n  dest = 0x%08X\n",
                dest, source, length, source, (length + 3) & ~size_t(3), dest);
  return text;
}

TEST(SuggestedConfig, Relocations) {
  // Describes 0x34 bytes at the bottom of RAM. The 64-byte copy at 0x10 starts inside it and has
  // only 28 bytes beyond its end, fewer than the 48 a match needs; the copy at 0x100 lies clear of
  // it.
  const std::vector<Relocation> builtin = {{0x8C010000, 0x34, 0x8C000000, {}, false, false}};
  const struct {
    const char* name;
    uint32_t ram_offset;
    size_t length;
    // Copies are looked for below this address only: with a load address of 0x8C002000 the one at
    // 0x3000 is ignored. A load offset of 8 leaves nothing to find.
    uint32_t load;
    bool in_boot_copy;  // the bytes were already there after the boot
    std::vector<Relocation> described;
    std::string expected;
  } cases[] = {
      {"47 bytes", 0x100, 47, kLink, false, {}, ""},
      {"48 bytes", 0x100, 48, kLink, false, {}, relocation(0x8C000100, kLink + 0x400, 48)},
      {"50 bytes", 0x100, 50, kLink, false, {}, relocation(0x8C000100, kLink + 0x400, 50)},
      {"inside a described block", 0x10, 64, kLink, false, builtin, ""},
      {"after a described block", 0x100, 64, kLink, false, builtin, relocation(0x8C000100, kLink + 0x400, 64)},
      {"there since the boot", 0x9000, 64, kLink, true, {}, ""},
      {"copied over other boot bytes", 0x9000, 64, kLink, false, {}, relocation(0x8C009000, kLink + 0x400, 64)},
      {"load offset below 16", 0x100, 64, 0x8C000008, false, {}, ""},
      {"above the load offset", 0x3000, 64, 0x8C002000, false, {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    System system;
    const std::vector<uint8_t> image = noise(0x2000, 4);
    uint8_t* ram = system.memory.main_ram.get();
    // The source is image offset 0x400 in every case, hence the kLink + 0x400 in the expected
    // fragments.
    std::memcpy(ram + c.ram_offset, image.data() + 0x400, c.length);
    // Stands for RAM from offset 0x8000 to 0x10000 as the boot left it. Left at zero, it differs
    // from the copied noise, so the copy counts as made during the run.
    std::vector<uint8_t> boot(0x8000, 0);
    // Only valid for RAM offsets from 0x8000 up, since the subtraction would otherwise wrap
    // around; the one case that sets the flag uses 0x9000, index 0x1000 here.
    if (c.in_boot_copy) std::memcpy(boot.data() + (c.ram_offset - 0x8000), ram + c.ram_offset, c.length);
    EXPECT_EQ(find_relocations(system, image, kLink, c.load, boot, c.described), c.expected);
  }
}

// After a block is taken the scan goes on at its end rounded down to words.
TEST(SuggestedConfig, RelocationsInRamOrder) {
  System system;
  const std::vector<uint8_t> image = noise(0x2000, 5);
  uint8_t* ram = system.memory.main_ram.get();
  // The next copy overwrites the last two of these 50 bytes, so the first block matches for 48 and
  // ends at 0x230, just where the second begins. Resuming any later would miss the start of the
  // second block.
  std::memcpy(ram + 0x200, image.data() + 0x100, 50);
  std::memcpy(ram + 0x200 + 48, image.data() + 0x800, 64);  // starts in the first block's last two bytes
  std::memcpy(ram + 0x1000, image.data() + 0x1000, 52);
  EXPECT_EQ(find_relocations(system, image, kLink, kLink, std::vector<uint8_t>(0x8000), {}),
            relocation(0x8C000200, kLink + 0x100, 48) + relocation(0x8C000230, kLink + 0x800, 64) +
                relocation(0x8C001000, kLink + 0x1000, 52));
}

TEST(SuggestedConfig, Output) {
  const std::string dir = ::testing::TempDir();
  // The process id keeps test processes that run at the same time from writing the same file.
  const std::string path = dir + "/suggest_" + std::to_string(::getpid()) + ".toml";
  {
    Capture out, err;
    // With nothing to suggest the file is still written, and says so, so that a reader can tell an
    // empty result from a run that wrote no file.
    output_suggested_config("", "", path, "vorda", "frame limit", out.get(), err.get());
    EXPECT_EQ(test::read_text(path),
              "# Suggested by vorda from a run that stopped: frame limit.\n"
              "# Nothing to add: every call target this run reached was already translated.\n");
    EXPECT_EQ(out.text(), "wrote " + path + ": nothing to add\n");
    EXPECT_EQ(err.text(), "");
  }
  {
    Capture out, err;
    // An empty path sends both fragments to the output stream, relocations first, each under its
    // own heading.
    output_suggested_config("R\n", "T\n", "", "vorda", "fault", out.get(), err.get());
    EXPECT_EQ(out.text(),
              "run-time copies of image code below the load address (candidate relocations):\nR\n"
              "call targets discovery never reached (--suggest-config FILE writes this as TOML):\nT\n");
  }
  {
    Capture out, err;
    // The folder does not exist, so the file cannot be opened. The message goes to the error
    // stream and the output stream stays empty.
    const std::string bad = dir + "/absent_" + std::to_string(::getpid()) + "/s.toml";
    output_suggested_config("", "T\n", bad, "vorda", "fault", out.get(), err.get());
    EXPECT_EQ(out.text(), "");
    EXPECT_EQ(err.text().rfind("cannot write " + bad + ": ", 0), 0u);
  }
  fs::remove(path);
}

TEST(MemoryDump, Listing) {
  Machine m;
  for (uint32_t i = 0; i < 64; ++i) m.ram()[0x10000 + i] = uint8_t(i);
  // Words are little-endian, so bytes 00 01 02 03 print as 03020100. A length that is not a
  // multiple of 4 is rounded up, 6 bytes giving two words, and the address is printed in the form
  // it was given.
  const struct {
    uint32_t address, length;
    std::string text;
  } cases[] = {
      {0x8C010000, 0, ""},
      {0x8C010000, 6, "8c010000: 03020100 07060504\n"},
      {0xAC010004, 20, "ac010004: 07060504 0b0a0908 0f0e0d0c 13121110\nac010014: 17161514\n"},
      {0x8C010000, 16, "8c010000: 03020100 07060504 0b0a0908 0f0e0d0c\n"},
  };
  for (const auto& c : cases) {
    Capture out;
    print_memory_dump(m.system.memory, c.address, c.length, out.get());
    EXPECT_EQ(out.text(), c.text);
  }
  // A listing of many output blocks, ending in a short line, as printf formats it line by line;
  // the range wraps at the top of the address space.
  for (uint32_t i = 0; i < 0x30000; ++i) m.ram()[i] = uint8_t(i * 7 + (i >> 8));
  const struct {
    uint32_t address, length;
  } long_cases[] = {{0x8C000004, 0x2FFF6}, {0xFFFFFFF0, 0x40}};
  // 0x2FFF6 bytes leave 6 for the last line, which therefore has two words. The other range starts
  // 16 bytes below the top, so its second line is at address 0.
  for (const auto& c : long_cases) {
    std::string expected;
    char line[64];
    for (uint64_t offset = 0; offset < c.length; offset += 16) {
      int n = std::snprintf(line, sizeof line, "%08x:", uint32_t(c.address + offset));
      for (uint64_t k = 0; k < 16 && offset + k < c.length; k += 4)
        n += std::snprintf(line + n, sizeof line - size_t(n), " %08x",
                           m.system.memory.read32(uint32_t(c.address + offset + k)));
      expected.append(line, size_t(n)).push_back('\n');
    }
    Capture out;
    print_memory_dump(m.system.memory, c.address, c.length, out.get());
    EXPECT_EQ(out.text(), expected) << std::hex << c.address;
  }
  // All of RAM is 48 MB of text: it streams through a child whose address
  // space has room for far less.
  std::FILE* null = std::fopen("/dev/null", "w");
  ASSERT_NE(null, nullptr);
  const auto streamed = vorda::test::run_limited(
      [&] {
        // One million lines of 46 characters each are written. A write error is turned into the
        // returned text, because the stream belongs to the child process.
        print_memory_dump(m.system.memory, 0x8C000000, 16u << 20, null);
        return std::string(std::ferror(null) ? "write error" : "listed");
      },
      16u << 20);
  std::fclose(null);
  EXPECT_EQ(streamed.value, "listed");
  // Outside RAM the read goes through the memory's handlers (the G2 DMA registers here).
  m.system.memory.map(holly::G2Dma::kBase, holly::G2Dma::kEnd, &m.g2dma);
  EXPECT_EQ(guest_read32(m.system.memory, 0xA05F7800), m.system.memory.read32(0xA05F7800));
}

TEST(Samples, Listing) {
  std::vector<CpuSample> samples;
  // Thirty samples are fewer than 40 but more than 24, so the two parts of the listing overlap and
  // both limits can be seen.
  for (uint32_t i = 1; i <= 30; ++i) samples.push_back({i * 1000ull, 0x8C010000 + i, 0x8CFF0000, i, 0x40000000, 0x8C020000});
  const std::string text = format_sample_listing(samples);
  EXPECT_EQ(text.rfind("samples (first 40):\n          1000 pc 8c010001 r15 8cff0000 r10 00000001 sr 40000000 pr 8c020000\n", 0), 0u);
  // The last 24 of 30 begin with sample 7, at cycle 7000.
  const size_t last = text.find("samples (last 24):\n          7000 pc 8c010007 ");
  ASSERT_NE(last, std::string::npos);
  // The heading and all 30 samples come before this point, then a heading and 24 samples after it.
  EXPECT_EQ(std::count(text.begin(), text.begin() + long(last), '\n'), 31);
  EXPECT_EQ(std::count(text.begin() + long(last), text.end(), '\n'), 25);
  EXPECT_EQ(format_sample_listing({}), "");
  // The file form has the same fields in the same order, without labels, padding or a heading.
  EXPECT_EQ(format_sample_file({samples[0]}), "1000 8c010001 8cff0000 00000001 40000000 8c020000\n");
}

class RenderDumps : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(::testing::TempDir()) / ("render_dumps_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // The state holds plain pointers to the fixture's own members, which outlive each call that
    // uses it.
    state_.system = &m_.system;
    state_.core = &m_.core;
    state_.path = (dir_ / "ta").string();
    state_.out = out_.get();
    state_.err = err_.get();
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Renders of the given sizes, each at the given frame; words hold their render number.
  void renders(const std::vector<std::pair<size_t, uint64_t>>& list) {
    uint32_t n = 0;
    for (const auto& [words, frame] : list) {
      m_.system.spg.frames = frame;
      // Numbering starts at 1 on each call, and each word holds the number, so a file's content
      // tells which render it came from.
      write_render_dump(state_, std::vector<uint32_t>(words, ++n));
    }
  }
  std::vector<std::string> files() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
    // Directory order is unspecified, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string bytes(const char* name) { return test::read_text(dir_ / name); }
  static std::string words(size_t count, uint32_t value) {
    std::string s;
    for (size_t i = 0; i < count; ++i) s.append(reinterpret_cast<const char*>(&value), 4);
    return s;
  }

  Machine m_;
  RenderDumpState state_;
  Capture out_, err_;
  fs::path dir_;
};

TEST_F(RenderDumps, DefaultModeSkipsSmallRendersAndStopsAt64) {
  // 512 words are still skipped and 513 are written, so ta.000 holds render 2. With the 70 that
  // follow, 71 renders qualify and the limit of 64 is reached.
  std::vector<std::pair<size_t, uint64_t>> list = {{512, 0}, {513, 0}};
  for (int i = 0; i < 70; ++i) list.push_back({600, 1});
  renders(list);
  const std::vector<std::string> names = files();
  ASSERT_EQ(names.size(), 64u);
  EXPECT_EQ(names.front(), "ta.000");
  EXPECT_EQ(names.back(), "ta.063");
  EXPECT_EQ(bytes("ta.000"), words(513, 2));
  EXPECT_EQ(bytes("ta.001"), words(600, 3));
  // The chunk count is the word count divided by 8 and rounded down, 513 giving 64.
  EXPECT_EQ(out_.text().rfind("wrote " + (dir_ / "ta.000").string() + ": render 2 at frame 0, 513 parameter words (64 chunks)\n", 0), 0u);
}

TEST_F(RenderDumps, Modes) {
  const struct {
    // The first field picks one render by its number, the second starts at a frame of the guest.
    // Count is in renders, not frames: from frame 100, three are renders 3 and 4 of that frame and
    // 5 of the next.
    uint64_t frame, at_frame;
    uint32_t count;
    std::vector<std::pair<std::string, uint32_t>> files;  // name, render number
  } cases[] = {
      {3, 0, 1, {{"ta", 3}}},
      {0, 100, 3, {{"ta.000", 3}, {"ta.001", 4}, {"ta.002", 5}}},
      {0, 100, 1, {{"ta", 3}}},
  };
  for (const auto& c : cases) {
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // Rebuilding the whole state clears the counts left by the previous case; only the path is
    // carried over.
    state_ = RenderDumpState{0, false, false, c.frame, c.at_frame, c.count, 0, 0, state_.path, "", &m_.system,
                             &m_.core, out_.get(), err_.get()};
    // Each render has 8 words times its number. All are far below 512 words, so they also show
    // that the size limit does not apply when a render or frame is chosen.
    renders({{8, 98}, {16, 99}, {24, 100}, {32, 100}, {40, 101}, {48, 102}});
    std::vector<std::string> expected;
    for (const auto& [name, number] : c.files) {
      expected.push_back(name);
      EXPECT_EQ(bytes(name.c_str()), words(8 * number, number)) << name;
    }
    EXPECT_EQ(files(), expected);
  }
}

TEST_F(RenderDumps, VideoMemoryWithTheFirstWrittenRender) {
  state_.frame = 2;
  // Setting this asks for the video memory, but the files are named after the render file, ta.vram
  // and ta.vram.regs, not after the path given here.
  state_.vram_path = (dir_ / "v").string();
  m_.system.memory.video_ram[5] = 0x5A;
  m_.core.regs[1] = 0x11223344;
  renders({{8, 0}, {8, 0}, {8, 0}});
  EXPECT_EQ(files(), (std::vector<std::string>{"ta", "ta.vram", "ta.vram.regs"}));
  const std::string vram = bytes("ta.vram"), regs = bytes("ta.vram.regs");
  EXPECT_EQ(vram.size(), 8388608u);
  EXPECT_EQ(vram[5], '\x5A');
  ASSERT_EQ(regs.size(), 8192u);
  // Register 1 is at byte offset 4 of the dump, lowest byte first.
  EXPECT_EQ(regs.substr(4, 4), "\x44\x33\x22\x11");
  EXPECT_NE(out_.text().find("wrote " + (dir_ / "ta.vram").string() + ": video memory as it was for that render\n"),
            std::string::npos);
}

// A file that cannot be written says so and gets no "wrote" line.
TEST_F(RenderDumps, FailedWrite) {
  // Choosing render 1 makes the single small render below due for writing, so the missing folder
  // is what stops it.
  state_.frame = 1;
  state_.path = (dir_ / "absent" / "ta").string();
  renders({{8, 0}});
  EXPECT_EQ(out_.text(), "");
  EXPECT_EQ(err_.text().rfind("cannot write " + state_.path + ": ", 0), 0u);
  Capture out, err;
  // The same rule holds for a dump written directly; fresh captures keep its messages apart from
  // those of the render.
  write_dump((dir_ / "absent" / "f").string(), "x", 1, "flash", out.get(), err.get());
  EXPECT_EQ(out.text(), "");
  EXPECT_NE(err.text().find("cannot write"), std::string::npos);
}

}  // namespace
}  // namespace vorda::host
