/*
 * Tests the console's address decoding from the outside: an access goes to a host buffer, a
 * control register, a mapped device or the fault log. Most tests build a fresh memory for each
 * table row, so counters and buffers start clean, and look at the raw buffers rather than trusting
 * a read to confirm a write. Recording handlers show which device was called and with what
 * address. Sync hooks, dirty video pages and the inline fast paths are checked against the same
 * decoding rules.
 */
#include "mem/dc_memory.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "mem/null_region.hpp"
#include "mem/register_file.hpp"
#include "tests/mem/recording_handler.hpp"

namespace {

using vorda::mem::DcMemory;
using vorda::mem::FaultLog;
using vorda::mem::MmioHandler;
using vorda::mem::NullRegion;
using vorda::mem::RegisterFile;
using vorda::mem::Resolved;
using vorda::mem::test::Access;
using vorda::mem::test::RecordingHandler;

// Names the buffer a test address should reach. kUnmapped has no buffer, so the lookup below
// returns null for it and callers must test for it before indexing.
enum Buf { kRam, kVram, kAudio, kBios, kFlash, kOcRam, kSq, kUnmapped };

uint8_t* buffer(DcMemory& m, Buf b) {
  switch (b) {
    case kRam: return m.main_ram.get();
    case kVram: return m.video_ram.get();
    case kAudio: return m.audio_ram.get();
    case kBios: return m.bios.get();
    case kFlash: return m.flash.get();
    case kOcRam: return m.oc_ram.get();
    case kSq: return reinterpret_cast<uint8_t*>(m.sq);
    default: return nullptr;
  }
}

// Builds one line of the fault report: eight hex digits, a space, the given rest and a newline. It
// lets a table row state only its address and access.
std::string fault_line(uint32_t address, const char* rest) {
  char text[48];
  std::snprintf(text, sizeof text, "0x%08x %s\n", address, rest);
  return text;
}

// Where a single byte lands, for every kind of address the decode knows.
TEST(DcMemoryDecode, ByteAddressesReachTheirBuffers) {
  // Some rows are not plain mirrors. 0xE3FFFFFD ends at offset 60 because store-queue accesses
  // work on whole words. 0x7C001004 repeats offset 4, while 0x7C002004 gives 0x1004, since bit 13
  // and not bit 12 selects the upper half of that RAM.
  struct Case {
    uint32_t address;
    Buf buf;
    uint32_t offset;
  } cases[] = {
      {0x0C000000, kRam, 0},        {0x8C000000, kRam, 0},          {0xAC000000, kRam, 0},
      {0x0D000000, kRam, 0},        {0x2C000000, kRam, 0},          {0xCFFFFFFF, kRam, 0xFFFFFF},
      {0xEC000000, kUnmapped, 0},   {0xFC000000, kUnmapped, 0},     {0x04000010, kVram, 0x10},
      {0x04800010, kVram, 0x10},    {0xA6000010, kVram, 0x10},      {0x05000004, kVram, 8},
      {0x05400000, kVram, 4},       {0x05C00001, kVram, 5},         {0x07000005, kVram, 9},
      {0x00000000, kBios, 0},       {0xA01FFFFF, kBios, 0x1FFFFF},  {0x00200000, kFlash, 0},
      {0x00220005, kFlash, 5},      {0x803FFFFF, kFlash, 0x1FFFF},  {0x00800000, kAudio, 0},
      {0x00A00003, kAudio, 3},      {0x00E00001, kAudio, 1},        {0x00FFFFFF, kAudio, 0x1FFFFF},
      {0x00400000, kUnmapped, 0},   {0x01000000, kUnmapped, 0},     {0x08000000, kUnmapped, 0},
      {0x10000000, kUnmapped, 0},   {0x7C000004, kOcRam, 4},        {0x7C001004, kOcRam, 4},
      {0x7C002004, kOcRam, 0x1004}, {0x7FFFFFFF, kOcRam, 0x1FFF},   {0xE0000003, kSq, 0},
      {0xE3FFFFFD, kSq, 60},        {0xE4000000, kUnmapped, 0},     {0xFF000020, kUnmapped, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "address 0x" << c.address);
    DcMemory m;
    m.write8(c.address, 0x5A);
    if (c.buf == kUnmapped) {
      EXPECT_EQ(m.read8(c.address), 0);
      EXPECT_EQ(m.faults.total, 2u);
      // The read is listed first although the write came first, because the report puts reads
      // before writes at the same address.
      EXPECT_EQ(m.faults.report(), fault_line(c.address, "r1 x1") + fault_line(c.address, "w1 x1"));
      continue;
    }
    EXPECT_EQ(buffer(m, c.buf)[c.offset], 0x5A);
    EXPECT_EQ(m.read8(c.address), 0x5A);
    EXPECT_EQ(m.faults.total, 0u);
  }
}

TEST(DcMemoryDecode, ControlRegisterWindowIsWordSizedAndMasked) {
  // Each row writes a pattern and reads back what the register keeps: 0xFFFFFFFF at 0xFF000020
  // returns 0x3FC. A fresh memory is used per row, so no earlier register can supply the value.
  struct Case {
    uint32_t address;
    uint32_t written;
    uint32_t read_back;
  } cases[] = {
      {0xFF000020, 0xFFFFFFFF, 0x3FC},      // TRA
      {0xFF000024, 0xFFFFFFFF, 0xFFF},      // EXPEVT
      {0xFF000028, 0xFFFFFFFF, 0xFFF},      // INTEVT
      {0xFF000038, 0xFF, 0x1C},             // QACR0
      {0xFF00003C, 0xFFFFFFFF, 0x1C},       // QACR1
      {0xFF00001C, 0x12345678, 0x12345678}, // CCR: plain word
      {0xFF000002, 0x87654321, 0x87654321}, // low bits ignored: PTEH
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "address 0x" << c.address);
    DcMemory m;
    m.write32(c.address, c.written);
    EXPECT_EQ(m.read32(c.address), c.read_back);
    EXPECT_EQ(m.faults.total, 0u);
  }
  DcMemory m;
  m.write32(0xFF000020, 0x100);
  m.write32(0xFF000038, 0x0C);
  m.write32(0xFF00003C, 0x10);
  EXPECT_EQ(m.tra, 0x100u);
  EXPECT_EQ(m.qacr[0], 0x0Cu);
  EXPECT_EQ(m.qacr[1], 0x10u);
  m.write32(0xFF00001C, 7);
  EXPECT_EQ(m.read8(0xFF00001C), 0);  // narrow and 64-bit accesses are unmapped
  m.write16(0xFF00001C, 1);
  EXPECT_EQ(m.read64(0xFF000018), 0u);
  // Offset 0x1C is word 7. The value 7 is still there, so the refused halfword store of 1 did not
  // reach the register.
  EXPECT_EQ(m.ccn[7], 7u);
  EXPECT_EQ(m.faults.report(), "0xff000018 r8 x1\n0xff00001c r1 x1\n0xff00001c w2 x1\n");
}

TEST(DcMemoryDecode, StoreQueueWordsReachedByEveryWidth) {
  DcMemory m;
  m.write32(0xE0000004, 0x11223344);
  // The address is rounded down to its word, so a halfword read at offset 6 returns the low half
  // 0x3344 and not 0x1122.
  EXPECT_EQ(m.read16(0xE0000006), 0x3344);
  // A byte store replaces the whole word in the same way: word 0 becomes 0xAB and keeps nothing of
  // its former upper bytes.
  m.write8(0xE0000003, 0xAB);
  EXPECT_EQ(m.sq[0], 0xABu);
  m.write_sq(0xE3FFFFFC, 0xCAFEF00D);
  EXPECT_EQ(m.sq[15], 0xCAFEF00Du);
  EXPECT_EQ(m.read64(0xE000003C), 0xABCAFEF00Dull);  // word 15, then word 0
}

// The view at 0x05000000 spreads its two 4 MB halves over alternate words of the buffer. Offset 4
// lands at 8, and offset 0x400000 lands at 4, which the view at 0x04000000 shows directly.
TEST(DcMemoryDecode, VideoRamViews) {
  DcMemory m;
  m.write32(0x05000004, 0x11111111);
  m.write32(0x05400000, 0x22222222);
  m.write32(0x04000000, 0x33333333);
  EXPECT_EQ(m.read32(0x04000008), 0x11111111u);
  EXPECT_EQ(m.read32(0x04000004), 0x22222222u);
  // In this view the second word comes from buffer offset 8. The same read through 0x04000000
  // takes it from offset 4, hence the different upper halves.
  EXPECT_EQ(m.read64(0x05000000), 0x1111111133333333ull);
  EXPECT_EQ(m.read64(0x04000000), 0x2222222233333333ull);
  // For 0x123457 the word part 0x123454 doubles to 0x2468A8, the bank bit is 0 and the byte bits
  // add 3, giving 0x2468AB.
  for (uint32_t a : {0x000000u, 0x000004u, 0x3FFFFCu, 0x400000u, 0x7FFFFCu, 0x123457u})
    EXPECT_EQ(vorda::mem::vram32_to_64(0x05000000 | a), ((a & 0x3FFFFC) << 1) | ((a >> 20) & 4) | (a & 3));
}

// Accesses at the last bytes of every buffer: each byte goes to a location
// inside its buffer (wrapping within the area) and nothing past the end is
// touched; the sanitizer build checks the latter.
TEST(DcMemoryBounds, AccessesAtBufferEndsStayInside) {
  // The offsets list where each byte must land, since they need not be consecutive. At 0x053FFFFF
  // the first byte goes to 0x7FFFFB, and the next one, in the other half of the view, to 4.
  struct Case {
    uint32_t address;
    uint32_t size;
    Buf buf;
    std::vector<uint32_t> offsets;  // of each byte, low byte first
  } cases[] = {
      {0x8CFFFFFF, 2, kRam, {0xFFFFFF, 0}},
      {0x8CFFFFFD, 4, kRam, {0xFFFFFD, 0xFFFFFE, 0xFFFFFF, 0}},
      {0x0FFFFFFE, 4, kRam, {0xFFFFFE, 0xFFFFFF, 0, 1}},
      {0x8CFFFFFC, 8, kRam, {0xFFFFFC, 0xFFFFFD, 0xFFFFFE, 0xFFFFFF, 0, 1, 2, 3}},
      {0x8CFFFFFA, 8, kRam, {0xFFFFFA, 0xFFFFFB, 0xFFFFFC, 0xFFFFFD, 0xFFFFFE, 0xFFFFFF, 0, 1}},
      {0x047FFFFF, 2, kVram, {0x7FFFFF, 0}},
      {0x04FFFFFE, 4, kVram, {0x7FFFFE, 0x7FFFFF, 0, 1}},
      {0x047FFFFD, 8, kVram, {0x7FFFFD, 0x7FFFFE, 0x7FFFFF, 0, 1, 2, 3, 4}},
      {0x057FFFFE, 4, kVram, {0x7FFFFE, 0x7FFFFF, 0, 1}},
      {0x05000002, 4, kVram, {2, 3, 8, 9}},
      {0x053FFFFF, 2, kVram, {0x7FFFFB, 0x4}},
      {0x057FFFFC, 8, kVram, {0x7FFFFC, 0x7FFFFD, 0x7FFFFE, 0x7FFFFF, 0, 1, 2, 3}},
      {0x057FFFFA, 8, kVram, {0x7FFFF6, 0x7FFFF7, 0x7FFFFC, 0x7FFFFD, 0x7FFFFE, 0x7FFFFF, 0, 1}},
      {0x009FFFFF, 2, kAudio, {0x1FFFFF, 0}},
      {0x00FFFFFE, 4, kAudio, {0x1FFFFE, 0x1FFFFF, 0, 1}},
      {0x00FFFFFC, 8, kAudio, {0x1FFFFC, 0x1FFFFD, 0x1FFFFE, 0x1FFFFF, 0, 1, 2, 3}},
      {0x001FFFFF, 4, kBios, {0x1FFFFF, 0, 1, 2}},
      {0x0021FFFF, 2, kFlash, {0x1FFFF, 0}},
      {0x003FFFFE, 4, kFlash, {0x1FFFE, 0x1FFFF, 0, 1}},
      {0x003FFFFD, 8, kFlash, {0x1FFFD, 0x1FFFE, 0x1FFFF, 0, 1, 2, 3, 4}},
      {0x7C000FFF, 2, kOcRam, {0xFFF, 0}},
      {0x7C002FFE, 4, kOcRam, {0x1FFE, 0x1FFF, 0x1000, 0x1001}},
      {0x7FFFFFFE, 4, kOcRam, {0x1FFE, 0x1FFF, 0, 1}},
      {0xE000003E, 2, kSq, {60, 61}},
      {0xE3FFFFFF, 4, kSq, {60, 61, 62, 63}},
      {0xE3FFFFFC, 8, kSq, {60, 61, 62, 63, 0, 1, 2, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "address 0x" << c.address << " size " << c.size);
    ASSERT_EQ(c.offsets.size(), c.size);
    DcMemory m;
    uint8_t* b = buffer(m, c.buf);
    uint64_t expected = 0;
    // Plants the bytes straight into the buffer, so the read is checked without relying on a
    // write. The cast to 64 bits comes before the shift because i reaches 7, and a 32-bit value
    // cannot be shifted that far.
    for (uint32_t i = 0; i < c.size; ++i) {
      b[c.offsets[i]] = uint8_t(0xA0 + i);
      expected |= uint64_t(0xA0 + i) << (8 * i);
    }
    switch (c.size) {
      case 2: EXPECT_EQ(m.read16(c.address), expected); break;
      case 4: EXPECT_EQ(m.read32(c.address), expected); break;
      default: EXPECT_EQ(m.read64(c.address), expected); break;
    }
    uint64_t value = 0x0102030405060708ull;
    switch (c.size) {
      case 2: m.write16(c.address, uint16_t(value)); break;
      case 4: m.write32(c.address, uint32_t(value)); break;
      default: m.write64(c.address, value); break;
    }
    // Checks the write against the raw buffer, lowest byte first, using the same list of offsets.
    for (uint32_t i = 0; i < c.size; ++i) EXPECT_EQ(b[c.offsets[i]], uint8_t(value >> (8 * i))) << "byte " << i;
    EXPECT_EQ(m.faults.total, 0u);
  }
}

// The high word of a 64-bit access goes where address + 4 decodes when that
// is host memory, else it wraps inside the low word's buffer.
TEST(DcMemoryBounds, SixtyFourBitAccessesAcrossAreaEnds) {
  // Examples of both rules: 0x801FFFFC plus 4 decodes to flash, so the high word goes there.
  // 0x0FFFFFFC plus 4 leaves RAM for an address with no host memory, so the high word wraps to RAM
  // offset 0.
  struct Case {
    uint32_t address;
    Buf low, high;
    uint32_t low_offset, high_offset;
  } cases[] = {
      {0x801FFFFC, kBios, kFlash, 0x1FFFFC, 0},    {0x7FFFFFFC, kOcRam, kBios, 0x1FFC, 0},
      {0x003FFFFC, kFlash, kFlash, 0x1FFFC, 0},    {0x00FFFFFC, kAudio, kAudio, 0x1FFFFC, 0},
      {0x0FFFFFFC, kRam, kRam, 0xFFFFFC, 0},       {0x07FFFFFC, kVram, kVram, 0x7FFFFC, 0},
      {0x007FFFFC, kUnmapped, kAudio, 0, 0},       {0x005FFFFC, kUnmapped, kBios, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "address 0x" << c.address);
    DcMemory m;
    m.write64(c.address, 0x1111111122222222ull);
    if (c.low == kUnmapped) {  // the low word decides: the whole access is unmapped
      EXPECT_EQ(m.faults.report(), fault_line(c.address, "w8 x1"));
      // The high word's address does have a buffer here, yet it must stay zero, and the log holds
      // one 8-byte fault rather than two halves.
      EXPECT_EQ(buffer(m, c.high)[0], 0);
      continue;
    }
    EXPECT_EQ(vorda::mem::load_le<uint32_t>(buffer(m, c.low) + c.low_offset), 0x22222222u);
    EXPECT_EQ(vorda::mem::load_le<uint32_t>(buffer(m, c.high) + c.high_offset), 0x11111111u);
    EXPECT_EQ(m.read64(c.address), 0x1111111122222222ull);
  }
}

// PREF targets: address bits 5-25 under the area bits from QACR bits 2-4, for
// every QACR value and both queues.
TEST(DcMemoryStoreQueue, FlushForEveryQacrSetting) {
  // The target joins QACR bits 2-4, moved up to bits 26-28, with the low 26 bits of the PREF
  // address. 0x0C with 0xE3FFFFE0 gives 0x0C000000 + 0x03FFFFE0 = 0x0FFFFFE0, the last 32 bytes of
  // RAM.
  struct Case {
    uint32_t qacr;
    uint32_t pref;
    Buf buf;  // kUnmapped: handed to the device (or unmapped without one)
    uint32_t offset;
    uint32_t target;
  } cases[] = {
      {0x00, 0xE0000040, kBios, 0x40, 0x00000040},      {0x00, 0xE0200020, kFlash, 0x20, 0x00200020},
      {0x00, 0xE0A00000, kAudio, 0x000, 0x00A00000},    {0x00, 0xE0600000, kUnmapped, 0, 0x00600000},
      {0x04, 0xE0000FE0, kVram, 0xFE0, 0x04000FE0},     {0x04, 0xE1000020, kVram, 0x40, 0x05000020},
      {0x08, 0xE0000100, kUnmapped, 0, 0x08000100},     {0x0C, 0xE0000020, kRam, 0x20, 0x0C000020},
      {0x0C, 0xE3FFFFE0, kRam, 0xFFFFE0, 0x0FFFFFE0},   {0x10, 0xE1000000, kUnmapped, 0, 0x11000000},
      {0x10, 0xE0000000, kUnmapped, 0, 0x10000000},     {0x14, 0xE0000060, kUnmapped, 0, 0x14000060},
      {0x18, 0xE0000080, kUnmapped, 0, 0x18000080},     {0x1C, 0xE00000A0, kUnmapped, 0, 0x1C0000A0},
  };
  for (const Case& c : cases) {
    for (bool with_device : {false, true}) {
      SCOPED_TRACE(testing::Message() << std::hex << "qacr 0x" << c.qacr << " pref 0x" << c.pref
                                      << (with_device ? " with device" : ""));
      DcMemory m;
      RecordingHandler dev;
      int syncs = 0;
      m.sync_hook = [&] { ++syncs; };
      // The device covers the whole physical range, so an empty log proves that host buffers are
      // chosen before mapped regions.
      if (with_device) m.map(0x00000000, 0x20000000, &dev);  // behind every buffer
      // Address bit 5 picks the queue, and with it the QACR register and the group of eight words.
      uint32_t q = (c.pref >> 5) & 1;
      m.write32(0xFF000038 + 4 * q, c.qacr);
      // The other queue's register gets the inverted area bits, so a flush that used the wrong
      // register would go to a different area and fail.
      m.write32(0xFF000038 + 4 * (1 - q), 0x1C ^ c.qacr);
      // Fills both queues with sixteen distinct values, such as 0x1000 for word 0 and 0x9008 for
      // word 8, so a mix-up of queues or words is visible.
      for (uint32_t i = 0; i < 16; ++i) m.write_sq(0xE0000000 + 4 * i, 0x1000 * (i + 1) + i);
      m.flush_sq(c.pref);
      uint32_t first = 8 * q;
      if (c.buf != kUnmapped) {
        uint8_t* b = buffer(m, c.buf);
        for (uint32_t i = 0; i < 8; ++i) {
          uint32_t off = c.offset + 4 * i;
          // In the 32-bit view neighbouring words are 8 bytes apart in the buffer, so each word's
          // offset has to be converted on its own.
          if (c.buf == kVram && (c.target & 0x01000000)) off = vorda::mem::vram32_to_64(c.target + 4 * i);
          uint32_t word;
          std::memcpy(&word, b + off, 4);
          EXPECT_EQ(word, m.sq[first + i]) << "word " << i;
        }
        EXPECT_TRUE(dev.log.empty());
        EXPECT_EQ(syncs, 0);
      } else if (with_device) {
        ASSERT_EQ(dev.log.size(), 1u);
        // The device receives the flush as one 32-byte block rather than eight word writes, after
        // a single sync. The log entry carries the first word and the full contents are kept in
        // blocks.
        EXPECT_EQ(dev.log[0], (Access{'b', c.target, m.sq[first], 32}));
        EXPECT_EQ(dev.blocks[0], std::vector<uint32_t>(m.sq + first, m.sq + first + 8));
        EXPECT_EQ(syncs, 1);
      } else {
        EXPECT_EQ(m.faults.entries().size(), 1u);
        // An unmapped flush leaves one log entry, under the computed target and not the PREF
        // address, listed as a 4-byte write.
        EXPECT_EQ(m.faults.entries()[0].address, c.target);
        EXPECT_EQ(m.faults.report(), fault_line(c.target, "w4 x1"));
      }
      EXPECT_EQ(m.sq[first + 7], 0x1000 * (first + 8) + first + 7) << "the queue keeps its contents";
    }
  }
}

TEST(DcMemoryDirtyPages, StoresMarkTheLinearPagesTheyTouch) {
  // Page numbers are 4 KB steps in the linear buffer, 2048 for the 8 MB, not in the address used.
  // Offset 0x800 of the 32-bit view is linear 0x1000 and so page 1. The row at 0x050007FC touches
  // linear 0xFF8 and 0x1000, hence pages 0 and 1.
  struct Case {
    const char* what;
    void (*store)(DcMemory&);
    std::vector<uint32_t> pages;
  } cases[] = {
      {"misaligned word at 0xFFE", [](DcMemory& m) { m.write32(0x04000FFE, 1); }, {0, 1}},
      {"byte at the last page", [](DcMemory& m) { m.write8(0xA47FFFFF, 1); }, {2047}},
      {"halfword across the end", [](DcMemory& m) { m.write16(0x047FFFFF, 1); }, {0, 2047}},
      {"32-bit view word", [](DcMemory& m) { m.write32(0x05000800, 1); }, {1}},
      {"32-bit view upper half", [](DcMemory& m) { m.write32(0x05400800, 1); }, {1}},
      {"64-bit store across a page", [](DcMemory& m) { m.write64(0x04001FFC, 1); }, {1, 2}},
      {"64-bit store in the 32-bit view", [](DcMemory& m) { m.write64(0x050007FC, 1); }, {0, 1}},
      {"flush into the 64-bit view at 0xFE0",
       [](DcMemory& m) {
         // The flush address 0xE0000FE0 has bit 5 set, so it is the second queue's register that
         // needs the area bits. The 32 bytes end at 0xFFF and stay in page 0.
         m.write32(0xFF00003C, 0x04);
         m.flush_sq(0xE0000FE0);
       },
       {0}},
      {"flush into the 32-bit view",
       [](DcMemory& m) {
         m.write32(0xFF000038, 0x04);
         m.flush_sq(0xE17FFFC0);
       },
       {2047}},
      {"RAM store", [](DcMemory& m) { m.write32(0x8C000000, 1); }, {}},
      {"device store",
       [](DcMemory& m) {
         // Static, because the memory keeps a pointer to the handler after this function has
         // returned.
         static RecordingHandler dev;
         m.map(0x10000000, 0x12000000, &dev);
         m.write32(0x11000000, 1);
       },
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DcMemory m;
    c.store(m);
    std::vector<uint32_t> pages;
    for (uint32_t p = 0; p < 2048; ++p)
      if (m.vram_dirty[p / 64] >> (p % 64) & 1) pages.push_back(p);
    EXPECT_EQ(pages, c.pages);
    // The summary flag must agree with the bit map, so code that tests the flag alone misses no
    // dirty page.
    EXPECT_EQ(m.vram_dirty_any, c.pages.empty() ? 0 : 1);
  }
}

// Handlers in physical areas see the address without its segment bits, so 0xA05F6901 arrives as
// 0x005F6901. Handlers mapped with map_p4 get the full address.
TEST(DcMemoryDevices, HandlersSeeDeviceAddressesAfterTheSync) {
  DcMemory m;
  RecordingHandler phys(0xAABBCCDD), p4(0x11223344);
  std::vector<std::string> order;
  m.sync_hook = [&] { order.push_back("sync"); };
  m.map(0x005F6900, 0x005F6940, &phys);
  m.map_p4(0xFFD80000, 0xFFD80030, &p4);
  EXPECT_EQ(m.read8(0xA05F6901), 0xDD);
  EXPECT_EQ(m.read16(0x805F6902), 0xCCDD);
  EXPECT_EQ(m.read32(0x005F6904), 0xAABBCCDDu);
  // A 64-bit access reaches the device as two 32-bit calls, low word first. Both return the same
  // value here, so it appears twice.
  EXPECT_EQ(m.read64(0xA05F6908), 0xAABBCCDDAABBCCDDull);
  m.write8(0xA05F6910, 0xF1);
  m.write16(0xA05F6912, 0xF2F3);
  m.write32(0xA05F6914, 0xF4F5F6F7);
  m.write64(0xA05F6918, 0x0102030405060708ull);
  EXPECT_EQ(m.read32(0xFFD80004), 0x11223344u);
  m.write16(0xFFD8000C, 0xBEEF);
  std::vector<Access> want_phys = {
      {'r', 0x005F6901, 0, 1}, {'r', 0x005F6902, 0, 2}, {'r', 0x005F6904, 0, 4},
      {'r', 0x005F6908, 0, 4}, {'r', 0x005F690C, 0, 4}, {'w', 0x005F6910, 0xF1, 1},
      {'w', 0x005F6912, 0xF2F3, 2}, {'w', 0x005F6914, 0xF4F5F6F7, 4}, {'w', 0x005F6918, 0x05060708, 4},
      {'w', 0x005F691C, 0x01020304, 4},
  };
  EXPECT_EQ(phys.log, want_phys);
  EXPECT_EQ(p4.log, (std::vector<Access>{{'r', 0xFFD80004, 0, 4}, {'w', 0xFFD8000C, 0xBEEF, 2}}));
  EXPECT_EQ(order.size(), 10u) << "one sync per access, 64-bit ones included";
  EXPECT_EQ(m.faults.total, 0u);
  EXPECT_EQ(m.journal_touched_device, 0) << "only while the journal is on";
}

TEST(DcMemoryDevices, FirstMatchWinsAndHolesAreUnmapped) {
  DcMemory m;
  RecordingHandler inner, outer;
  m.map(0x005F8000, 0x005F8010, &inner);
  // A null handler makes a hole: the range counts as matched, so the wider region mapped after it
  // is not consulted and the access is logged as a fault.
  m.map(0x005F8010, 0x005F8020, nullptr);
  m.map(0x005F8000, 0x005FA000, &outer);
  m.read32(0x005F800C);
  m.read32(0x005F8010);
  m.read32(0x005F801C);
  m.read32(0x005F8020);
  EXPECT_EQ(inner.log, (std::vector<Access>{{'r', 0x005F800C, 0, 4}}));
  EXPECT_EQ(outer.log, (std::vector<Access>{{'r', 0x005F8020, 0, 4}}));
  EXPECT_EQ(m.faults.report(), "0x005f8010 r4 x1\n0x005f801c r4 x1\n");
  EXPECT_EQ(vorda::mem::find_region(m.regions, 0x005F8015), nullptr);
  // The end address is exclusive: 0x005F9FFF still belongs to the outer region and 0x005FA000 does
  // not.
  EXPECT_EQ(vorda::mem::find_region(m.regions, 0x005F9FFF), &outer);
  EXPECT_EQ(vorda::mem::find_region(m.regions, 0x005FA000), nullptr);
}

// Random overlapping lists with holes, grown between lookups: the memory's
// lookup agrees with the first-match rule of find_region. Bounds fall on
// 256-byte steps, on odd bytes inside a page, and on whole pages.
TEST(DcMemoryDevices, LookupFollowsTheFirstMatchRule) {
  // The fixed seed makes mt19937 give the same lists on each run, so a failure can be repeated.
  std::mt19937 rng(5);
  RecordingHandler handlers[4];
  for (uint32_t grain : {0x100u, 1u, 0x1000u}) {
    SCOPED_TRACE(grain);
    for (int round = 0; round < 50; ++round) {
      DcMemory m;
      // Each step adds three ranges and then looks up 200 addresses, so any lookup data built in
      // an earlier step has to take in ranges mapped later.
      for (int step = 0; step < 6; ++step) {
        for (int n = 0; n < 3; ++n) {
          uint32_t start = 0x10000000 + (rng() % 64) * grain;
          uint32_t end = start + (rng() % 16) * grain;  // empty ranges included
          MmioHandler* h = rng() % 4 == 0 ? nullptr : &handlers[rng() % 4];
          m.map(start, end, h);
          // The OR turns 0x10000000 into 0xF8000000, which gives a parallel list of P4 regions
          // with the same order, bounds and holes.
          m.map_p4(start | 0xE8000000, end | 0xE8000000, h);
        }
        for (int k = 0; k < 200; ++k) {
          uint32_t physical = 0x10000000 + rng() % (80 * grain);
          // Logs are cleared for each address, so the counts below belong to this pair of reads
          // alone.
          for (auto& h : handlers) h.log.clear();
          m.read8(physical | 0xA0000000);
          m.read8(physical | 0xE8000000);
          MmioHandler* want = vorda::mem::find_region(m.regions, physical);
          for (RecordingHandler& h : handlers) {
            // The expected handler is called twice, once through the physical region and once
            // through the P4 one. When the rule finds no handler, all four must stay silent.
            size_t calls = &h == want ? 2 : 0;
            ASSERT_EQ(h.log.size(), calls) << std::hex << physical;
          }
        }
      }
    }
  }
}

// The console's region table in its mapping order, with a recording stand-in
// for every device not built here.
TEST(DcMemoryDevices, ConsoleRegionTable) {
  DcMemory m;
  RecordingHandler intc, tmu, holly_intc, spg, core, dmac, sysblock, g2dma, serial, maple, aica, rtc;
  // The second argument counts 32-bit words, not bytes: 64 words fill the 0x100 bytes mapped for
  // g1, and 20 words fill the 0x50 bytes of bsc.
  RegisterFile g1_ext(0x005F6940, 8), g1(0x005F7400, 64), g2_ext(0x005F7C00, 64), bsc(0xFF800000, 20),
      ubc(0xFF200000, 9), cpg(0xFFC00000, 4), sh4_rtc(0xFFC80000, 16);
  NullRegion cache;
  m.map_p4(0xFFD00000, 0xFFD00010, &intc);
  m.map_p4(0xFFD80000, 0xFFD80030, &tmu);
  m.map(0x005F6900, 0x005F6940, &holly_intc);
  // Both spg windows lie inside the core range that follows, so they must be mapped first. In the
  // other order core would take 0x005F80C8 and the rest of the two windows.
  m.map(0x005F80C8, 0x005F80E4, &spg);
  m.map(0x005F810C, 0x005F8110, &spg);
  m.map(0x005F8000, 0x005FA000, &core);
  m.map(0x10000000, 0x12000000, &core);
  m.map_p4(0xFFA00000, 0xFFA00044, &dmac);
  m.map(0x005F6800, 0x005F6900, &sysblock);
  m.map(0x005F6940, 0x005F6960, &g1_ext);
  m.map(0x005F7400, 0x005F7500, &g1);
  m.map(0x005F7800, 0x005F7900, &g2dma);
  m.map(0x005F7C00, 0x005F7D00, &g2_ext);
  m.map_p4(0xF0000000, 0xF8000000, &cache);
  m.map_p4(0xFF800000, 0xFF800050, &bsc);
  m.map_p4(0xFF200000, 0xFF200024, &ubc);
  m.map_p4(0xFFC00000, 0xFFC00010, &cpg);
  m.map_p4(0xFFC80000, 0xFFC80040, &sh4_rtc);
  m.map_p4(0xFFE80000, 0xFFE80028, &serial);
  m.map(0x005F6C00, 0x005F6D00, &maple);
  m.map(0x00700000, 0x00708000, &aica);
  m.map(0x00710000, 0x00710100, &rtc);

  // The rows probe region edges. 0x005F80E0 is the last word of a window and goes to spg, while
  // 0x005F80E4 just after it falls through to core. Rows with a null handler lie outside the
  // mapped ranges.
  struct Case {
    uint32_t address;
    RecordingHandler* handler;  // null: unmapped or a stock handler
    uint32_t device_address;
  } cases[] = {
      {0xFFD0000C, &intc, 0xFFD0000C},  {0xFFD80020, &tmu, 0xFFD80020},   {0xA05F6900, &holly_intc, 0x005F6900},
      {0xA05F80C8, &spg, 0x005F80C8},   {0xA05F80E0, &spg, 0x005F80E0},   {0xA05F80E4, &core, 0x005F80E4},
      {0xA05F810C, &spg, 0x005F810C},   {0xA05F8110, &core, 0x005F8110},  {0xA05F8000, &core, 0x005F8000},
      {0xB0000000, &core, 0x10000000},  {0x91FFFFFC, &core, 0x11FFFFFC},  {0xFFA00040, &dmac, 0xFFA00040},
      {0xA05F6800, &sysblock, 0x005F6800}, {0xA05F7800, &g2dma, 0x005F7800}, {0xFFE80010, &serial, 0xFFE80010},
      {0xA05F6C18, &maple, 0x005F6C18}, {0xA0700000, &aica, 0x00700000},  {0xA0710008, &rtc, 0x00710008},
      {0xA05F7900, nullptr, 0},         {0xFFA00044, nullptr, 0},         {0xA0708000, nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "address 0x" << c.address);
    // One memory serves all rows, so each row compares against the fault count taken just before
    // its own write.
    uint64_t faults = m.faults.total;
    m.write32(c.address, 0x1234);
    if (c.handler) {
      // Must stop the test when the log is empty, because back() on an empty vector is undefined.
      ASSERT_FALSE(c.handler->log.empty());
      EXPECT_EQ(c.handler->log.back(), (Access{'w', c.device_address, 0x1234, 4}));
      EXPECT_EQ(m.faults.total, faults);
    } else {
      EXPECT_EQ(m.faults.total, faults + 1);
    }
  }
  // Stock handlers keep their words, each based at its region's start.
  m.write32(0xFF80001C, 0xCAFE);
  // A halfword at offset 2 belongs in the upper half of word 0, so 0xABCD is stored as 0xABCD0000.
  m.write16(0xA05F7C02, 0xABCD);
  EXPECT_EQ(bsc.words[7], 0xCAFEu);
  EXPECT_EQ(m.read32(0xFF80001C), 0xCAFEu);
  EXPECT_EQ(g2_ext.words[0], 0xABCD0000u);
  // The null region reads as zero and takes writes without effect.
  EXPECT_EQ(m.read32(0xF4000000), 0u);
  m.write32(0xF4000000, 1);
  EXPECT_EQ(m.read32(0xFF200020), 0u);
}

TEST(RegisterFile, NarrowAccessesMergeIntoWords) {
  RegisterFile r(0x005F7C00, 2);
  r.write(0x005F7C02, 0xABCD, 2);
  EXPECT_EQ(r.words[0], 0xABCD0000u);
  // The masks here and below limit the check of a narrow read to the bytes that were asked for.
  EXPECT_EQ(r.read(0x005F7C02, 2) & 0xFFFF, 0xABCDu);
  // Only the low byte of 0x1EF is stored. It goes to byte 1 of the word, so 0xABCD0000 becomes
  // 0xABCDEF00 and the neighbouring bytes are kept.
  r.write(0x005F7C01, 0x1EF, 1);
  EXPECT_EQ(r.words[0], 0xABCDEF00u);
  EXPECT_EQ(r.read(0x005F7C03, 1) & 0xFF, 0xABu);
  r.write(0x005F7C04, 0x12345678, 4);
  EXPECT_EQ(r.read(0x005F7C04, 4), 0x12345678u);
  r.write(0x005F7C08, 1, 4);                      // beyond the words
  r.write(0x005F7BFC, 1, 4);                      // below the base wraps to a huge index
  EXPECT_EQ(r.read(0x005F7C08, 4), 0u);
  EXPECT_EQ(r.read(0x005F7BFC, 4), 0u);
  EXPECT_EQ(r.words, (std::vector<uint32_t>{0xABCDEF00u, 0x12345678u}));
}

TEST(DcMemoryUnmapped, HookSeesTheFullAddressBeforeTheCount) {
  DcMemory m;
  std::vector<std::string> calls;
  m.unmapped_hook = [&](uint32_t address, uint32_t size, bool is_write) {
    char t[48];
    // Records the fault total as the hook sees it. The values 0, 1 and 2 in the expected strings
    // show that the hook runs before its own access is counted.
    std::snprintf(t, sizeof t, "%08x %u %d %llu", address, size, is_write, (unsigned long long)m.faults.total);
    calls.push_back(t);
  };
  m.read32(0xA0600000);
  m.write64(0x88000000, 1);
  m.write8(0xFFFF0000, 1);
  EXPECT_EQ(calls, (std::vector<std::string>{"a0600000 4 0 0", "88000000 8 1 1", "ffff0000 1 1 2"}));
  EXPECT_EQ(m.faults.total, 3u);

  // A hook that throws unwinds through the access and leaves it uncounted.
  m.unmapped_hook = [](uint32_t, uint32_t, bool) { throw std::runtime_error("stop"); };
  EXPECT_THROW(m.read16(0xA0600000), std::runtime_error);
  // Area bits of 0x08 send the flush to 0x08000000, which has no memory or device, so the hook
  // throws from the flush path too and the total stays at 3.
  m.qacr[0] = 0x08;
  EXPECT_THROW(m.flush_sq(0xE0000000), std::runtime_error);
  EXPECT_EQ(m.faults.total, 3u);
}

TEST(DcMemoryUnmapped, ResolveReportsLikeAnAccess) {
  DcMemory m;
  RecordingHandler dev;
  int syncs = 0;
  m.sync_hook = [&] { ++syncs; };
  m.map(0x10000000, 0x12000000, &dev);
  // A host result gives a direct pointer: 0xAC000010 is offset 0x10 of main RAM. It causes no
  // sync; the count checked below comes from the device lookup alone.
  Resolved host = m.resolve(0xAC000010, 4, true);
  EXPECT_EQ(host.kind, Resolved::kHost);
  EXPECT_EQ(host.host, m.main_ram.get() + 0x10);
  Resolved device = m.resolve(0x91000000, 4, true);
  EXPECT_EQ(device.kind, Resolved::kDevice);
  EXPECT_EQ(device.handler, &dev);
  EXPECT_EQ(device.address, 0x11000000u);
  // Resolving a device address runs the sync hook once by itself, before any access is made.
  EXPECT_EQ(syncs, 1);
  Resolved none = m.resolve(0xB4000000, 2, false);
  EXPECT_EQ(none.kind, Resolved::kUnmapped);
  // A failed resolve is logged like a real access, with the size and direction that were passed
  // in.
  EXPECT_EQ(m.faults.report(), "0xb4000000 r2 x1\n");
  EXPECT_EQ(m.resolve(0xFF000020, 4, false).kind, Resolved::kUnmapped) << "no control-register window";
}

TEST(FaultLog, FullTableKeepsCountingExistingKeys) {
  FaultLog log;
  // Address, size and direction together form the key. The alternating direction makes even
  // entries reads and odd ones writes, and 4096 keys fill the table.
  for (uint32_t i = 0; i < 4096; ++i) log.record(0x00600000 + 4 * i, 4, i & 1);
  EXPECT_EQ(log.total, 4096u);
  log.record(0x00600000, 4, false);
  log.record(0x00600000, 4, true);  // a new key: the table is full
  log.record(0x00400000, 2, false);
  // All three extra records count towards the total, 4096 + 3. Only the two with new keys are left
  // out of the table; the repeated read raises its entry to 2.
  EXPECT_EQ(log.total, 4099u);
  EXPECT_EQ(log.not_recorded, 2u);
  auto entries = log.entries();
  ASSERT_EQ(entries.size(), 4096u);
  EXPECT_EQ(entries[0].count, 2u);
  std::string report = log.report();
  // Each of these lines is 17 characters long with its newline, so 34 characters are the first two
  // lines.
  EXPECT_EQ(report.substr(0, 34), "0x00600000 r4 x2\n0x00600004 w4 x1\n");
  EXPECT_TRUE(report.ends_with("0x00603ffc w4 x1\n(2 more unique faults not recorded)\n")) << report.substr(0, 100);
  log.clear();
  EXPECT_EQ(log.report(), "");
  EXPECT_EQ(log.total, 0u);
  EXPECT_EQ(log.not_recorded, 0u);
}

TEST(FaultLog, ReportSortsByAddressReadsFirst) {
  FaultLog log;
  // Equal keys merge into one line with a count of 3. The entries are recorded out of order, so
  // the expected text depends on sorting: by address first, then reads before writes.
  for (int i = 0; i < 3; ++i) log.record(0x00600000, 4, false);
  log.record(0xFFFFFFF0, 8, true);
  log.record(0x00500000, 1, true);
  log.record(0x00500000, 2, false);
  EXPECT_EQ(log.report(), "0x00500000 r2 x1\n0x00500000 w1 x1\n0x00600000 r4 x3\n0xfffffff0 w8 x1\n");
}

TEST(DcMemoryFastPaths, HeadFieldsFollowTheInstrumentation) {
  struct Case {
    // Each row switches one instrument on and states whether inline stores may remain. The watch
    // needs both a hook and a range to turn them off, and the log hook alone does not.
    const char* what;
    void (*setup)(DcMemory&);
    bool fast;
  } cases[] = {
      {"nothing on", [](DcMemory&) {}, true},
      {"journal", [](DcMemory& m) { m.journal_enabled = 1; }, false},
      {"hash", [](DcMemory& m) { m.hash_enabled = 1; }, false},
      {"watch hook and range", [](DcMemory& m) {
         m.watch_hook = [](uint32_t, uint32_t, uint32_t) {};
         m.watch_start = 0x0C000000;
         m.watch_end = 0x0C000004;
       }, false},
      {"watch hook without a range", [](DcMemory& m) { m.watch_hook = [](uint32_t, uint32_t, uint32_t) {}; }, true},
      {"range without a hook", [](DcMemory& m) { m.watch_start = 0, m.watch_end = 0x20000000; }, true},
      {"log hook alone", [](DcMemory& m) { m.log_hook = [](uint64_t, uint32_t, uint64_t, uint32_t) {}; }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DcMemory m;
    c.setup(m);
    // Runs after the switches are set, because this call derives the head fields that are checked
    // next.
    m.update_fast_paths();
    EXPECT_EQ(m.ram, m.main_ram.get());
    EXPECT_EQ(m.fast_writes, c.fast ? 1 : 0);
    // With an instrument active the store-queue pointer is null as well, so queue writes cannot
    // take the inline route either. The RAM pointer stays set in both cases.
    EXPECT_EQ(m.store_queue, c.fast ? m.sq : nullptr);
    // Switching back restores the inline stores.
    m.journal_enabled = m.hash_enabled = 0;
    // Clearing the hook is enough. The watch range may stay set, since a range without a hook does
    // not hold back the inline stores.
    m.watch_hook = nullptr;
    m.update_fast_paths();
    EXPECT_EQ(m.fast_writes, 1);
  }
}

TEST(DcMemoryFastPaths, InlineStoresMatchTheSlowPath) {
  DcMemory m;
  // The function passed last is the ordinary access, the route for addresses that the inline path
  // does not handle itself.
  vorda::mem::write32_fast(m, 0x8CFFFFFC, 0x11223344, &vorda::Memory::write32);
  vorda::mem::write32_fast(m, 0x8CFFFFFD, 0x55667788, &vorda::Memory::write32);
  vorda::mem::write32_fast(m, 0xE0000008, 0x99, &vorda::Memory::write32);
  // The first store leaves 44 33 22 11 at the end of RAM. The second starts one byte later and
  // overwrites three of them with 88 77 66, which reads back as 0x66778844, while its last byte
  // 0x55 wraps to offset 0.
  EXPECT_EQ(m.read32(0x8CFFFFFC), 0x66778844u);
  EXPECT_EQ(m.read8(0x8C000000), 0x55);
  EXPECT_EQ(m.sq[2], 0x99u);
  // The read crosses the end as well: 77 and 66 come from the last two bytes, then 55 and 00 from
  // offsets 0 and 1, giving 0x00556677.
  EXPECT_EQ(vorda::mem::read32_fast(m, 0x0FFFFFFE, &vorda::Memory::read32), 0x00556677u);
}

}  // namespace
