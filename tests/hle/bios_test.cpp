// The machine state after boot, the vector table, the flash check and the
// system-information, ROM-font, flash and system-misc calls, driven from the host.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "hle/bios.hpp"
#include "mem/flash.hpp"
#include "sh4/registry.hpp"
#include "sh4/system.hpp"
#include "tests/gdrom/support.hpp"

namespace vorda::hle {
namespace {

using gdrom::test::MemDisc;

// Builds an emulated console on the host, runs the BIOS code against it and compares registers,
// RAM and flash with fixed values. The boot tests prepare CPU, flash and disc first and then call
// boot, which acts on what it finds there. The tests of single calls install the BIOS without
// booting and hand one method a fresh register context, so the CPU's own state stays out of the
// result. The entry functions take no BIOS argument and find it through one shared current
// instance, so a test must not leave one behind for the next.
constexpr uint32_t kEntry = 0x8C010000;

// The BIOS is built on a reference to the system, so sys has to be declared first: it is then
// constructed before bios and destroyed after it.
struct Console {
  std::unique_ptr<System> sys = std::make_unique<System>();
  std::unique_ptr<Bios> bios = std::make_unique<Bios>(*sys);
  Console() { sys->install(); }
  // Reads the RAM buffer directly, with the address cut to its low 24 bits: 0x8C010000 becomes
  // offset 0x010000. word() goes through the memory's read path instead.
  uint8_t ram(uint32_t address) const { return sys->memory.main_ram[address & 0xFFFFFF]; }
  uint32_t word(uint32_t address) { return sys->memory.read32(address); }
  // Calls the handler as a plain member function, bypassing the vectors and the entry table.
  // Registers not listed are 0, and the returned context starts at 0 cycles, so its cycle count is
  // the cost of this call alone.
  sh4::Context call(void (Bios::*fn)(sh4::Context&, Memory&), std::vector<std::pair<int, uint32_t>> regs) {
    sh4::Context c{};
    for (auto [r, v] : regs) c.r[r] = v;
    (bios.get()->*fn)(c, sys->memory);
    return c;
  }
};

// A data track whose sectors carry their index in every byte.
std::unique_ptr<MemDisc> numbered_disc(uint32_t sectors, uint32_t start = 45000) {
  std::vector<uint8_t> image(size_t{sectors} * 2048);
  // Sector 0 is filled with 0x40, sector 5 with 0x45. The value stays clear of the 0xFF that marks
  // unloaded RAM for the small discs used here, but would reach it at sector 191.
  for (size_t i = 0; i < image.size(); ++i) image[i] = uint8_t(0x40 + i / 2048);
  return std::make_unique<MemDisc>(std::move(image), start);
}

TEST(BiosBoot, RegistersRamPatternAndVectors) {
  Console m;
  // Dirty an integer register, a float register and the cycle count, so that the checks below fail
  // if boot leaves old CPU state in place.
  m.sys->cpu.r[3] = 0x1234;
  m.sys->cpu.fr[2] = 1.5f;
  m.sys->cpu.cycles = 999;
  m.bios->boot(kEntry);
  const sh4::Context& c = m.sys->cpu;
  const std::pair<uint32_t, uint32_t> regs[] = {
      {c.r[0], 0xAC0005D8}, {c.r[1], 9},           {c.r[2], 0xAC00940C}, {c.r[3], 0},
      {c.r[4], 0xAC008300}, {c.r[5], 0xF4000000},  {c.r[6], 0xF4002000}, {c.r[7], 0x70},
      {c.r[15], 0x8C00F400}, {c.pc, kEntry},       {c.pr, 0xAC00043C},   {c.gbr, 0x8C000000},
      {c.vbr, 0x8C000000}, {c.sr, 0x400000F1},     {c.ssr, 0x40000001},  {c.spc, 0x8C000776},
      {c.sgr, 0x8D000000}, {c.dbr, 0x8C000010},    {c.fpscr, 0x00040001}, {c.t, 1},
  };
  // The rows have no names, so the index is what leads from a failure back to its register: row 8
  // is r15, row 9 is pc.
  for (size_t i = 0; i < std::size(regs); ++i) EXPECT_EQ(regs[i].first, regs[i].second) << "register row " << i;
  EXPECT_EQ(c.fr[2], 0.0f);
  EXPECT_EQ(c.cycles, 0u) << "the identity call's cycles stay on its copy";
  EXPECT_EQ(c.deadline, 0u);
  EXPECT_EQ(m.bios->counters.at("sysinfo"), 1u);

  const std::pair<uint32_t, uint32_t> vectors[] = {
      {kSysinfoVector, kSysinfoEntry}, {kRomfontVector, kRomfontEntry}, {kFlashromVector, kFlashromEntry},
      {kGdromVector, kGdromEntry},     {kGdromVector2, kGdromEntry2},   {kSysmiscVector, kSysmiscEntry},
  };
  for (auto [vector, entry] : vectors) {
    EXPECT_EQ(m.word(vector), entry) << std::hex << vector;
    // A vector that holds the right address is of use only if a host function is registered there,
    // so both are checked.
    EXPECT_NE(sh4::find_entry(entry, &m.sys->memory), nullptr) << std::hex << entry;
  }
  // Without a disc every byte of the first 64 KB outside the vectors and the identity is 0xFF.
  for (uint32_t a = 0x8C000000; a < 0x8C010000; ++a) {
    // Five 4-byte vectors fill 0xB0 to 0xC3 and the sixth sits alone at 0xE0. A new vector needs
    // its range added here, or the 0xFF check fails on it.
    const bool vector = (a >= 0x8C0000B0 && a < 0x8C0000C4) || (a >= 0x8C0000E0 && a < 0x8C0000E4);
    const bool identity = a >= kIdentityAddress && a < kIdentityAddress + 24;
    if (!vector && !identity) {
      // ASSERT ends the test at the first wrong byte; EXPECT could print a failure for each of
      // 65,536 addresses.
      ASSERT_EQ(m.ram(a), 0xFF) << std::hex << a;
    }
  }
  const uint8_t* f = m.sys->memory.flash.get();
  // The identity is put together from two places in flash: 8 bytes from 0x1A056, then 5 from
  // 0x1A000, then 11 zero bytes, 24 in all.
  for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(m.ram(kIdentityAddress + i), f[0x1A056 + i]) << i;
  for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(m.ram(kIdentityAddress + 8 + i), f[0x1A000 + i]) << i;
  for (uint32_t i = 13; i < 24; ++i) EXPECT_EQ(m.ram(kIdentityAddress + i), 0) << i;
}

TEST(BiosBoot, BootSectorsComeFromTheBootTrack) {
  struct Case {
    const char* what;
    uint32_t sectors;  // data sectors on the disc; 0 = no disc
    uint32_t loaded;
  };
  const Case cases[] = {
      {"no disc", 0, 0},
      {"a short boot track ends the loading at its end", 6, 6},
      {"a full boot area", 20, 16},
  };
  for (const Case& k : cases) {
    Console m;
    std::unique_ptr<MemDisc> disc;
    if (k.sectors) {
      disc = numbered_disc(k.sectors);
      // The BIOS gets a plain pointer while the unique_ptr here keeps ownership, so the disc has
      // to stay alive through boot.
      m.bios->disc = disc.get();
    }
    m.bios->boot(kEntry);
    for (uint32_t i = 0; i < 16; ++i) {
      // With 6 data sectors, sector 5 must read 0x45 and sector 6 must still be 0xFF. With 20,
      // loading stops after 16 sectors, which is 32 KB.
      const uint8_t expected = i < k.loaded ? uint8_t(0x40 + i) : 0xFF;
      EXPECT_EQ(m.ram(kBootSectorsAddress + i * 2048), expected) << k.what << ", sector " << i;
      // The last byte of each sector is checked as well as the first, so a sector copied only in
      // part does not pass.
      EXPECT_EQ(m.ram(kBootSectorsAddress + i * 2048 + 2047), expected) << k.what << ", sector " << i;
    }
  }
}

TEST(BiosBoot, FlashIsKeptOnlyWithTheFactoryName) {
  // A flash with the factory name stays byte for byte; any other is replaced
  // by the default image with the three digits.
  for (bool valid : {true, false}) {
    Console m;
    uint8_t* f = m.sys->memory.flash.get();
    std::vector<uint8_t> expected(f, f + flash::kImageSize);
    if (valid) {
      std::memcpy(f + 0x1A005, "Dreamcast  ", 11);
      // A marker outside the factory name: it shows that the whole image is left alone and not
      // just the name.
      f[0x100] = 0x5A;
      expected.assign(f, f + flash::kImageSize);
    } else {
      // Only the eleventh and last character differs from the accepted name, so a comparison that
      // stops short would wrongly keep this flash.
      std::memcpy(f + 0x1A005, "Dreamcast !", 11);
      m.bios->flash_language = 4;
      m.bios->flash_region = 2;
      m.bios->flash_broadcast = 1;
      flash::make_default(expected.data(), 4, 2, 1, "00000Dreamcast  ");
    }
    m.bios->boot(kEntry);
    EXPECT_TRUE(std::memcmp(f, expected.data(), expected.size()) == 0) << (valid ? "kept" : "replaced");
    if (!valid) {
      // The digits are stored as region, language, broadcast: region 2, language 4 and broadcast 1
      // give "241" after two zeros.
      EXPECT_EQ(std::string(reinterpret_cast<char*>(f + 0x1A000), 5), "00241");
      // Bytes 8 to 12 of the identity come from flash 0x1A000 onwards, so byte 10 is the digit at
      // 0x1A002. This also shows that the identity is read after the flash was replaced.
      EXPECT_EQ(m.ram(kIdentityAddress + 10), '2') << "the identity carries the region digit";
    }
  }
}

TEST(BiosBoot, ASecondBiosTakesOverTheCallsAndItsDestructorLeavesNone) {
  Console m;
  m.bios->boot(kEntry);
  auto second = std::make_unique<Bios>(*m.sys);
  second->boot(kEntry);
  EXPECT_EQ(current_bios(), second.get());
  sh4::Context c{};
  c.r[7] = 3;
  // Goes through the registered entry, not through a method of either BIOS, because the choice of
  // the current instance is what is tested.
  sh4::find_entry(kSysinfoEntry, &m.sys->memory)(c, m.sys->memory);
  EXPECT_EQ(c.r[0], kIdentityAddress);
  EXPECT_EQ(second->counters["sysinfo"], 2u) << "boot's identity call and this one";
  EXPECT_EQ(m.bios->counters["sysinfo"], 1u);
  second.reset();
  // Destroying the current BIOS leaves none; the first one, though still alive, does not become
  // current again.
  EXPECT_EQ(current_bios(), nullptr);
  m.bios.reset();
}

TEST(BiosCalls, WithoutACurrentBiosEveryEntryFaultsWithItsName) {
  const struct {
    sh4::EntryFn fn;
    const char* message;
  } cases[] = {
      {&sysinfo_entry, "BIOS system information call at 0x8c001000 with no BIOS installed"},
      {&romfont_entry, "BIOS ROM font call at 0x8c001002 with no BIOS installed"},
      {&flashrom_entry, "BIOS flash call at 0x8c001004 with no BIOS installed"},
      {&gdrom_entry, "BIOS GD-ROM call at 0x8c001006 with no BIOS installed"},
      {&sysmisc_entry, "BIOS system misc call at 0x8c001008 with no BIOS installed"},
  };
  // The messages appear only while no BIOS is current, so an instance left over from an earlier
  // test is reported here and not as a puzzling mismatch below.
  ASSERT_EQ(current_bios(), nullptr);
  System sys;
  for (const auto& k : cases) {
    sh4::Context c{};
    try {
      k.fn(c, sys.memory);
      // Reached only when the entry returns normally; without it a missing exception would pass
      // unnoticed.
      ADD_FAILURE() << k.message;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), k.message);
    }
  }
}

TEST(BiosCalls, ResultsCyclesAndCounters) {
  struct Case {
    const char* what;
    void (Bios::*fn)(sh4::Context&, Memory&);
    std::vector<std::pair<int, uint32_t>> regs;
    uint32_t r0;
    const char* counted;  // the case's own counter, besides the call's
  };
  const uint32_t kNo = 0xFFFFFFFF;
  const Case cases[] = {
      {"sysinfo 0", &Bios::sysinfo, {{7, 0}}, 0, "sysinfo"},
      {"sysinfo 2, r4 9", &Bios::sysinfo, {{7, 2}, {4, 9}}, 704, "sysinfo"},
      {"sysinfo 2, r4 10", &Bios::sysinfo, {{7, 2}, {4, 10}}, kNo, "sysinfo"},
      {"sysinfo 3", &Bios::sysinfo, {{7, 3}}, kIdentityAddress, "sysinfo"},
      {"sysinfo 1", &Bios::sysinfo, {{7, 1}}, kNo, "sysinfo.unknown"},
      {"font 0", &Bios::romfont, {{1, 0}}, 0xA0100020, "font"},
      {"font 1", &Bios::romfont, {{1, 1}}, 0, "font"},
      {"font 2", &Bios::romfont, {{1, 2}}, 0, "font"},
      {"font 3", &Bios::romfont, {{1, 3}}, kNo, "font"},
      {"flash partition 5", &Bios::flashrom, {{7, 0}, {4, 5}, {5, 0x8C020000}}, kNo, "flashrom"},
      {"flash read", &Bios::flashrom, {{7, 1}, {4, 0x1A000}, {5, 0x8C020000}, {6, 16}}, 0, "flashrom"},
      {"flash write of 0 bytes", &Bios::flashrom, {{7, 2}, {6, 0}}, 0, "flashrom"},
      {"flash delete outside every partition", &Bios::flashrom, {{7, 3}, {4, 0x1FFFF + 1 + 0x1A000}}, 0, "flashrom"},
      {"flash function 4", &Bios::flashrom, {{7, 4}}, kNo, "flashrom.unknown"},
      {"misc 0", &Bios::sysmisc, {{4, 0}}, 0x00C0BEBC, "sysmisc"},
      {"misc 2 without a disc", &Bios::sysmisc, {{4, 2}}, kNo, "sysmisc"},
      {"misc 1", &Bios::sysmisc, {{4, 1}}, 0, "sysmisc"},
  };
  for (const Case& k : cases) {
    // Each row has its own console, so its counter starts at 0 and must be exactly 1 after the
    // call.
    Console m;
    // install, not boot: boot makes a system-information call of its own, which would bring the
    // "sysinfo" rows to 2.
    m.bios->install();
    const sh4::Context c = m.call(k.fn, k.regs);
    EXPECT_EQ(c.r[0], k.r0) << k.what;
    EXPECT_EQ(c.cycles, 100u) << k.what;
    EXPECT_EQ(m.bios->counters[k.counted], 1u) << k.what;
  }
}

TEST(BiosCalls, FlashPartitionsReadWriteAndDelete) {
  Console m;
  m.bios->install();
  uint8_t* f = m.sys->memory.flash.get();
  for (uint32_t p = 0; p < 5; ++p) {
    uint32_t offset, size;
    ASSERT_TRUE(flash::partition(p, offset, size));
    // The call writes two words at the address in r5: the partition's offset, then its size.
    const sh4::Context c = m.call(&Bios::flashrom, {{7, 0}, {4, p}, {5, 0x8C020000}});
    EXPECT_EQ(c.r[0], 0u);
    EXPECT_EQ(m.word(0x8C020000), offset) << p;
    EXPECT_EQ(m.word(0x8C020004), size) << p;
  }
  // Programming only clears bits; offsets wrap at 128 KB.
  f[0x10000] = 0xF0;
  f[0x10001] = 0xFF;
  m.sys->memory.write8(0x8C020000, 0x0F);
  m.sys->memory.write8(0x8C020001, 0x3C);
  // 0x30000 wraps to 0x10000. There 0xF0 programmed with 0x0F leaves 0x00, and 0xFF programmed
  // with 0x3C leaves 0x3C; r0 returns the 2 bytes written.
  sh4::Context c = m.call(&Bios::flashrom, {{7, 2}, {4, 0x30000}, {5, 0x8C020000}, {6, 2}});
  EXPECT_EQ(c.r[0], 2u);
  EXPECT_EQ(f[0x10000], 0x00);
  EXPECT_EQ(f[0x10001], 0x3C);
  // Read back through the wrapped offset at the top of the flash.
  f[0x1FFFF] = 0x11;
  f[0] = 0x22;
  // The first byte comes from 0x1FFFF, the last of the flash, and the second wraps round to offset
  // 0.
  c = m.call(&Bios::flashrom, {{7, 1}, {4, 0x1FFFF}, {5, 0x8C020010}, {6, 2}});
  EXPECT_EQ(m.sys->memory.read8(0x8C020010), 0x11);
  EXPECT_EQ(m.sys->memory.read8(0x8C020011), 0x22);
  // Delete erases the partition that holds the offset, and only it.
  f[0x17FFF] = 0x00;
  c = m.call(&Bios::flashrom, {{7, 3}, {4, 0x10004}});
  EXPECT_EQ(c.r[0], 0u);
  // All three bytes had cleared bits before the call, so 0xFF can only come from the erase. The
  // offset given, 0x10004, is none of them.
  for (uint32_t a : {0x10000u, 0x10001u, 0x17FFFu}) EXPECT_EQ(f[a], 0xFF) << std::hex << a;
  EXPECT_EQ(f[0], 0x22) << "partition 4 untouched";
}

TEST(BiosCalls, SysmiscSeesTheDisc) {
  Console m;
  auto disc = numbered_disc(1);
  m.bios->disc = disc.get();
  m.bios->install();
  // The same call answers 0xFFFFFFFF without a disc, as the table of results above shows.
  EXPECT_EQ(m.call(&Bios::sysmisc, {{4, 2}}).r[0], 0u);
}

}  // namespace
}  // namespace vorda::hle
