// tests/hle/guest/bios_calls.c on the real System: every system call made
// through its vector by guest code, interpreted and translated, prints the
// results the calls are specified to give.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

#include "tests/hle/guest_run.hpp"
#include "tests/hle/support.hpp"

namespace vorda::hle {
namespace {

using test::GuestRun;

// Two digits and the terminator fit in b. With n = 0 the result is an empty string.
std::string hex_bytes(const uint8_t* p, size_t n) {
  std::string s;
  char b[4];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02x", p[i]);
    s += b;
  }
  return s;
}

// What the program must print; the identity comes from the flash it booted with.
std::string expected_text(const uint8_t* flash, bool with_disc) {
  // Eight bytes from one flash area are followed by five from another; the remaining 11 of the 24
  // stay zero and are printed as such.
  uint8_t identity[24] = {};
  std::memcpy(identity, flash + 0x1A056, 8);
  std::memcpy(identity + 8, flash + 0x1A000, 5);
  std::string t = "sysinfo0=00000000\nidentity=" + hex_bytes(identity, 24) + "\n";
  t += "sysinfo2.9=000002c0\nsysinfo2.10=ffffffff\nsysinfo3=8c000068\nsysinfo4=ffffffff\n";
  t += "font0=a0100020\nfont1=00000000\nfont2=00000000\nfont3=ffffffff\n";
  // Offset and size alternate, so partition p uses entries 2p and 2p + 1: partition 1 has offset
  // 00018000 and size 00002000.
  const char* partitions[] = {"0001a000", "00002000", "00018000", "00002000", "0001c000", "00004000",
                              "00010000", "00008000", "00000000", "00010000"};
  for (int p = 0; p < 5; ++p)
    t += std::string("partition=00000000\n offset=") + partitions[2 * p] + "\n size=" + partitions[2 * p + 1] + "\n";
  // The sixth query must fail, and both of its output words must read eeeeeeee.
  t += "partition=ffffffff\n offset=eeeeeeee\n size=eeeeeeee\n";
  // The literal is exactly 16 characters long without its terminator, two trailing spaces
  // included.
  t += "read=00000000\nfactory=" + hex_bytes(reinterpret_cast<const uint8_t*>("00110Dreamcast  "), 16) + "\n";
  t += "write=00000002\nwritten=0c30\ndelete=00000000\ndeleted=ffff\nflash5=ffffffff\n";
  t += "misc0=00000000\nmisc1=00000000\nmisc2=ffffffff\ninit=00000000\n";
  t += "send=00000001\nbusy=00000001\nmainloop=00000000\ncheck=00000002\nagain=00000000\n";
  t += "version=GDC Version 1.102\n";
  // Only the drive state, the disc type and the sysmisc2 result depend on the disc.
  t += with_disc ? "status=00000000\n drive=00000001\n type=00000080\n" : "status=00000000\n drive=00000007\n type=00000000\n";
  t += "stream=ffffffff\nfn20=ffffffff\n";
  t += std::string("sysmisc0=00c0bebc\nsysmisc1=00000000\nsysmisc2=") + (with_disc ? "00000000" : "ffffffff") + "\n";
  return t;
}

// For each disc state the program runs once interpreted and once translated, each time on a new
// machine. Text, return value and call counters are checked per run; the cycle counts can be
// compared only when both runs are done.
TEST(BiosCallsFromGuestCode, InterpretedAndTranslatedPrintTheSpecifiedResults) {
  for (bool with_disc : {true, false}) {
    // Indexed by the interpreted flag: runs[1] is the interpreted run, runs[0] the translated one.
    GuestRun runs[2];
    for (bool interpreted : {true, false}) {
      test::GuestMachine m(BIOS_CALLS_ELF);
      auto disc = test::gd_disc();
      // The BIOS gets the pointer from disc.get(), while the local variable keeps the disc, which
      // has to stay alive until the run is over.
      if (with_disc) m.bios->disc = disc.get();
      GuestRun r = m.run(interpreted);
      const char* what = interpreted ? "interpreted" : "translated";
      // The flash is read after the run, so the comparison relies on the guest's own flash writes
      // leaving the identity bytes alone.
      EXPECT_EQ(r.text, expected_text(m.sys->memory.flash.get(), with_disc)) << what;
      EXPECT_EQ(r.r0, 0x5Au) << what << ": main returned to the BIOS";
      if (interpreted)
        EXPECT_GT(r.interpreted_runs, 0u);
      else
        EXPECT_EQ(r.interpreted_runs, 0u) << "every guest function ran translated";
      // Every call the program makes, and the identity call of the boot.
      const std::pair<const char*, uint64_t> counts[] = {
          {"sysinfo", 6}, {"sysinfo.unknown", 1}, {"font", 4}, {"flashrom", 13}, {"flashrom.unknown", 1},
          {"misc", 3},    {"gdrom", 9},          {"gdrom.streaming_unsupported", 1}, {"gdrom.unknown_fn", 1},
          {"sysmisc", 3},
      };
      // The counters tie in with the text: font0 to font3 are the four font calls, and flash5 is
      // the one unknown flashrom call.
      for (auto [name, n] : counts) EXPECT_EQ(m.bios->counters[name], n) << what << " " << name;
      runs[interpreted] = r;
    }
    EXPECT_EQ(runs[0].cycles, runs[1].cycles) << "the same guest time both ways";
  }
}

// Both ways of running must throw a std::runtime_error with exactly the same message, including
// the address. ADD_FAILURE is reached only if the run returns normally; an exception of another
// type is not caught here and fails the test too.
TEST(BiosCallsFromGuestCode, ACallWithNoBiosEndsTheRunWithAFault) {
  for (bool interpreted : {true, false}) {
    test::GuestMachine m(BIOS_CALLS_ELF);
    try {
      m.run(interpreted, true);
      ADD_FAILURE() << "the run went on";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "BIOS system information call at 0x8c001000 with no BIOS installed");
    }
  }
}

}  // namespace
}  // namespace vorda::hle
