/*
 * Checks when the inline accessors touch RAM or the store queue directly and when they fall back
 * to the virtual operations. The test memory logs each fallback by name, so an access went inline
 * exactly when its name is absent from the log. A table of addresses gives the expected route per
 * width, and later tests check the bytes stored, the biased range test and the order of
 * overlapping stores. The fixture owns the RAM and the queue but does not attach them: a test sets
 * the head fields it needs before the first access.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "mem/memory.hpp"

namespace {

using vorda::Memory;
using namespace vorda::mem;

// A memory whose operations only record that they were called.
struct Recording : Memory {
  // Names in call order, so comparing the whole vector checks both which operations fell back and
  // their sequence.
  std::vector<std::string> slow;
  uint8_t buffer[kRamSize / 16]{};  // only the low and high ends are touched
  // The comma operator logs the call first and then yields a filler value; the route tests look at
  // the log, not at the value.
  uint8_t read8(uint32_t) override { return note("read8"), 0xEE; }
  uint16_t read16(uint32_t) override { return note("read16"), 0xEEEE; }
  uint32_t read32(uint32_t) override { return note("read32"), 0xEEEEEEEE; }
  uint64_t read64(uint32_t) override { return note("read64"), 0; }
  void write8(uint32_t, uint8_t) override { note("write8"); }
  void write16(uint32_t, uint16_t) override { note("write16"); }
  void write32(uint32_t, uint32_t) override { note("write32"); }
  void write64(uint32_t, uint64_t) override { note("write64"); }
  void write_sq(uint32_t, uint32_t) override { note("write_sq"); }
  void flush_sq(uint32_t) override { note("flush_sq"); }
  void note(const char* s) { slow.push_back(s); }
};

// The expected route for 16 and 32 bits. At 0x8CFFFFFD the low 24 bits are 0xFFFFFD: two bytes end
// at 0xFFFFFE and fit, while four would end at 0x1000000, one past the RAM, so only inline_16 is
// true.
struct Case {
  uint32_t address;
  bool inline_16, inline_32;  // with RAM present and fast writes on
};

// Area 3 below P4, the last bytes of RAM, other areas and P4.
const Case kCases[] = {
    {0x8C000000, true, true},   {0x0C000001, true, true},   {0xAC123457, true, true},
    {0x8CFFFFFC, true, true},   {0x8CFFFFFD, true, false},  {0x8CFFFFFE, true, false},
    {0x8CFFFFFF, false, false}, {0xCFFFFFFC, true, true},   {0xDC000000, false, false},
    {0x8D000000, true, true},   {0x80000000, false, false}, {0xA05F6800, false, false},
    {0xEC000000, false, false}, {0xFC000000, false, false}, {0xFFFFFFFC, false, false},
    {0xCC000000, true, true},   {0x6CFFFFFC, true, true},   {0x0DFFFFFE, true, false}, 
    {0x1C000000, false, false}, {0xDFFFFFFC, false, false}, {0xEFFFFFFC, false, false},
};

// GoogleTest builds a fresh fixture for each test, so RAM and queue start zeroed and the log
// starts empty.
class FastPath : public ::testing::Test {
 protected:
  // RAM big enough for every offset the table uses; the real buffer is 16 MB.
  std::vector<uint8_t> ram = std::vector<uint8_t>(kRamSize);
  // Sixteen words, 64 bytes: address bits 2 to 5 pick the word.
  uint32_t sq[16]{};
  Recording m;
};

TEST_F(FastPath, ReadsTakeRamOnlyInsideArea3) {
  m.ram = ram.data();
  for (const Case& c : kCases) {
    m.slow.clear();
    // The table has no 8-bit column. A byte fits wherever 16 bits do, and also at the last RAM
    // byte, where the wider access would run over; the mask drops the top three bits, so
    // 0x8CFFFFFF becomes 0x0CFFFFFF.
    bool inline8 = c.inline_16 || (c.address & 0x1FFFFFFF) == 0x0CFFFFFF;
    read8_fast(m, c.address);
    read16_fast(m, c.address, &Memory::read16);
    read32_fast(m, c.address, &Memory::read32);
    // Built in the order of the calls above, because the log is compared as a sequence.
    std::vector<std::string> want;
    if (!inline8) want.push_back("read8");
    if (!c.inline_16) want.push_back("read16");
    if (!c.inline_32) want.push_back("read32");
    EXPECT_EQ(m.slow, want) << std::hex << c.address;
  }
  // Without a RAM pointer even an address the table calls inline must take the slow path.
  m.ram = nullptr;
  m.slow.clear();
  read32_fast(m, 0x8C000000, &Memory::read32);
  EXPECT_EQ(m.slow, std::vector<std::string>{"read32"});
}

TEST_F(FastPath, WritesNeedFastWritesAndFitTheBuffer) {
  m.ram = ram.data();
  // RAM stays attached in both rounds, so the flag alone decides: with 0 every store must be
  // logged, even those inside RAM.
  for (uint8_t fast : {0, 1}) {
    m.fast_writes = fast;
    for (const Case& c : kCases) {
      m.slow.clear();
      bool inline8 = fast && (c.inline_16 || (c.address & 0x1FFFFFFF) == 0x0CFFFFFF);
      write8_fast(m, c.address, 1);
      write16_fast(m, c.address, 1, &Memory::write16);
      write32_fast(m, c.address, 1, &Memory::write32);
      std::vector<std::string> want;
      if (!inline8) want.push_back("write8");
      if (!(fast && c.inline_16)) want.push_back("write16");
      if (!(fast && c.inline_32)) want.push_back("write32");
      EXPECT_EQ(m.slow, want) << std::hex << c.address << " fast " << int(fast);
    }
  }
}

TEST_F(FastPath, InlineValuesAreLittleEndianAtTheOffset) {
  m.ram = ram.data();
  m.fast_writes = 1;
  write32_fast(m, 0xAC00FFFE, 0x11223344, &Memory::write32);
  EXPECT_EQ(ram[0xFFFE], 0x44);
  EXPECT_EQ(ram[0x10001], 0x11);
  // The word left 44 33 22 11 at 0xFFFE to 0x10001; two bytes from 0xFFFF are 33 22, read low byte
  // first as 0x2233.
  EXPECT_EQ(read16_fast(m, 0x0C00FFFF, &Memory::read16), 0x2233);
  write16_fast(m, 0x8CFFFFFE, 0xA1B2, &Memory::write16);
  EXPECT_EQ(read8_fast(m, 0x8CFFFFFF), 0xA1);
  write8_fast(m, 0x8CFFFFFF, 0x5A);
  EXPECT_EQ(ram[0xFFFFFF], 0x5A);
  EXPECT_TRUE(m.slow.empty());
}

// Two of the four stores are expected inline: 0xE0000024 has low bits 0x24 and lands in word 9,
// 0xE3FFFFFC has 0x3C and lands in word 15.
TEST_F(FastPath, StoreQueueWordsGoInlineOnlyWithAQueue) {
  m.ram = ram.data();
  m.fast_writes = 1;
  write32_fast(m, 0xE000003C, 7, &Memory::write32);  // no queue yet: the slow path
  m.store_queue = sq;
  write32_fast(m, 0xE0000024, 5, &Memory::write32);
  write32_fast(m, 0xE3FFFFFC, 9, &Memory::write32);
  write32_fast(m, 0xE4000000, 1, &Memory::write32);  // outside the queue area
  EXPECT_EQ(sq[9], 5u);
  EXPECT_EQ(sq[15], 9u);
  EXPECT_EQ(m.slow, (std::vector<std::string>{"write32", "write32"}));
}

// The one range test of a body's head copy against the rule it folds: area 3
// below P4, every byte inside the 16 MB, inline access on (RAM for loads,
// fast writes for stores); its offset is the address's low 24 bits.
TEST_F(FastPath, HeadRangeTestFollowsTheRule) {
  // The offsets crowd around the last start that fits each width: 0xFFFFF8 for 8 bytes, 0xFFFFFC
  // for 4, 0xFFFFFE for 2 and 0xFFFFFF for 1.
  const uint32_t kLow[] = {0x000000, 0x000001, 0x123456, 0xFFFFF7, 0xFFFFF8, 0xFFFFFB,
                           0xFFFFFC, 0xFFFFFD, 0xFFFFFE, 0xFFFFFF};
  struct State {
    bool ram;
    uint8_t fast;
  };
  for (const State st : {State{false, 0}, State{true, 0}, State{true, 1}}) {
    m.ram = st.ram ? ram.data() : nullptr;
    m.fast_writes = st.fast;
    // Taken after both fields are set, since the biases must reflect this state.
    const Head h = head(m);
    for (uint32_t top = 0; top < 256; ++top)
      for (uint32_t low : kLow)
        for (uint32_t size : {1u, 2u, 4u, 8u}) {
          const uint32_t a = top << 24 | low;
          // The mask looks at bits 26 to 28 only, so 0x0D000000 counts as area 3 as well;
          // 0xEC000000 passes the mask too and is ruled out only by the upper bound.
          const bool fits = (a & 0x1C000000u) == 0x0C000000u && a <= 0xDFFFFFFFu && low <= kRamSize - size;
          // Starts at a value no RAM offset can have, so a hit that failed to set it would show
          // up.
          uint64_t offset = ~uint64_t{0};
          const bool load = ram_offset(h.read_bias, a, size, offset);
          EXPECT_EQ(load, fits && st.ram) << std::hex << a << " size " << size;
          if (load) {
            EXPECT_EQ(offset, low) << std::hex << a;
          }
          EXPECT_EQ(ram_offset(h.write_bias, a, size, offset), fits && st.ram && st.fast)
              << std::hex << a << " size " << size << " fast " << int(st.fast);
          // With the enabled bias given directly, the answer must follow the address rule alone,
          // whatever the memory's state.
          EXPECT_EQ(in_ram(kBiasOn, a, size), fits) << std::hex << a;
        }
  }
}

}  // namespace

namespace {

// Stores of different widths through addresses the compiler cannot relate
// land in program order: the later one wins where they overlap.
TEST_F(FastPath, OverlappingStoresOfDifferentWidthsKeepTheirOrder) {
  m.ram = ram.data();
  m.fast_writes = 1;
  struct Store {
    int width;
    uint32_t offset, value;
  };
  struct Order {
    Store first, second;
    uint32_t want;  // the word at RAM offset 0x100 afterwards
  };
  // In the first row the word leaves 11 11 11 11 and the byte at offset 1 makes it 11 BB 11 11,
  // which reads back as 0x1111BB11. A 4-byte store at offset 1 reaches one byte past the word
  // checked.
  const Order kOrders[] = {
      {{4, 0, 0x11111111}, {1, 1, 0xBB}, 0x1111BB11},   {{1, 1, 0xAA}, {4, 0, 0x22222222}, 0x22222222},
      {{4, 0, 0x11111111}, {2, 1, 0xBBBB}, 0x11BBBB11}, {{2, 1, 0xAAAA}, {4, 0, 0x22222222}, 0x22222222},
      {{2, 0, 0x1111}, {1, 1, 0xBB}, 0x0000BB11},       {{1, 1, 0xAA}, {2, 0, 0x2222}, 0x00002222},
      {{2, 2, 0x1111}, {4, 1, 0x22222222}, 0x22222200}, {{4, 1, 0x22222222}, {2, 2, 0x1111}, 0x11112200},
  };
  for (const Order& o : kOrders) {
    // Bytes no store touches are expected as zero, so leftovers of the previous row must go.
    std::fill(ram.begin(), ram.begin() + 0x200, 0);
    // Volatile forces a fresh load for each store, so the compiler cannot prove that the two
    // addresses overlap.
    volatile uint32_t base = 0x8C000100;
    auto store = [&](const Store& st) {
      const uint32_t address = base + st.offset;
      switch (st.width) {
        case 1: write8_fast(m, address, uint8_t(st.value)); break;
        case 2: write16_fast(m, address, uint16_t(st.value), &Memory::write16); break;
        default: write32_fast(m, address, st.value, &Memory::write32); break;
      }
    };
    store(o.first);
    store(o.second);
    EXPECT_EQ(read32_fast(m, 0x8C000100, &Memory::read32), o.want) << o.first.width << "@" << o.first.offset << " then " << o.second.width << "@" << o.second.offset;
    EXPECT_TRUE(m.slow.empty());
  }
}

}  // namespace
