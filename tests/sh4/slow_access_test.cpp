// The slow-path operations of translated code: the memory sees the PC and
// cycle count they are given, the count the operation leaves is the
// context's, and a 32-bit store into the store queue's area goes to the queue
// exactly when the memory keeps one open.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sh4/slow_access.hpp"

namespace {

using namespace vorda::sh4;

struct Seen {
  std::string op;
  uint32_t address, value, pc;
  uint64_t cycles;
};

// A memory that records each operation with the context as it sees it, and
// charges a wait of 7 cycles.
struct Recording : vorda::Memory {
  explicit Recording(Context& ctx) : ctx(ctx) {}
  uint8_t read8(uint32_t a) override { return uint8_t(note("read8", a, 0)); }
  uint16_t read16(uint32_t a) override { return uint16_t(note("read16", a, 0)); }
  uint32_t read32(uint32_t a) override { return note("read32", a, 0); }
  uint64_t read64(uint32_t a) override { return note("read64", a, 0); }
  void write8(uint32_t a, uint8_t v) override { note("write8", a, v); }
  void write16(uint32_t a, uint16_t v) override { note("write16", a, v); }
  void write32(uint32_t a, uint32_t v) override { note("write32", a, v); }
  void write64(uint32_t a, uint64_t v) override { note("write64", a, uint32_t(v)); }
  void write_sq(uint32_t a, uint32_t v) override { note("write_sq", a, v); }
  void flush_sq(uint32_t a) override { note("flush_sq", a, 0); }
  uint32_t note(const char* op, uint32_t a, uint32_t v) {
    seen.push_back({op, a, v, ctx.pc, ctx.cycles});
    ctx.cycles += 7;
    return 0xA5C3F00Du;
  }
  Context& ctx;
  std::vector<Seen> seen;
};

TEST(SlowAccess, EveryOperationSeesItsPcAndCountAndLeavesTheCount) {
  Context ctx{};
  ctx.pc = 0x8C000000u;
  ctx.cycles = 1;
  Recording mem(ctx);
  EXPECT_EQ(read8_at(ctx, mem, 0xA4000001u, 0x8C010002u, 100), 0x0Du);
  EXPECT_EQ(read16_at(ctx, mem, 0xA4000002u, 0x8C010004u, 200), 0xF00Du);
  EXPECT_EQ(read32_at(ctx, mem, 0xA4000004u, 0x8C010006u, 300), 0xA5C3F00Du);
  write8_at(ctx, mem, 0xA4000008u, 0x12, 0x8C010008u, 400);
  write16_at(ctx, mem, 0xA400000Au, 0x3456, 0x8C01000Au, 500);
  write32_at(ctx, mem, 0xA400000Cu, 0x789ABCDEu, 0x8C01000Cu, 600);
  EXPECT_EQ(ctx.cycles, 607u);
  const std::vector<Seen> want = {
      {"read8", 0xA4000001u, 0, 0x8C010002u, 100},          {"read16", 0xA4000002u, 0, 0x8C010004u, 200},
      {"read32", 0xA4000004u, 0, 0x8C010006u, 300},         {"write8", 0xA4000008u, 0x12, 0x8C010008u, 400},
      {"write16", 0xA400000Au, 0x3456, 0x8C01000Au, 500}, {"write32", 0xA400000Cu, 0x789ABCDEu, 0x8C01000Cu, 600},
  };
  ASSERT_EQ(mem.seen.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(want[i].op);
    EXPECT_EQ(mem.seen[i].op, want[i].op);
    EXPECT_EQ(mem.seen[i].address, want[i].address);
    EXPECT_EQ(mem.seen[i].value, want[i].value);
    EXPECT_EQ(mem.seen[i].pc, want[i].pc);
    EXPECT_EQ(mem.seen[i].cycles, want[i].cycles);
  }
}

struct QueueCase {
  uint32_t address;
  bool open;         // the memory keeps a store queue open to inline writes
  int queued;        // the queue word written, or -1: the memory's write32
};

// The queue's area is 0xE0000000-0xE3FFFFFF; address bits 2-5 pick the word.
const QueueCase kQueueCases[] = {
    {0xE0000000u, true, 0},   {0xE000003Cu, true, 15},  {0xE3FFFFE4u, true, 9},  {0xE0000020u, false, -1},
    {0xE4000000u, true, -1},  {0xDFFFFFFCu, true, -1},  {0x8C000000u, true, -1}, {0xF0000000u, true, -1},
};

TEST(SlowAccess, StoresIntoTheQueueAreaGoToAnOpenQueue) {
  for (const QueueCase& c : kQueueCases) {
    SCOPED_TRACE(c.address);
    Context ctx{};
    Recording mem(ctx);
    uint32_t queue[16] = {};
    if (c.open) mem.store_queue = queue;
    write32_at(ctx, mem, c.address, 0xCAFEF00Du, 0x8C000010u, 42);
    EXPECT_EQ(ctx.pc, 0x8C000010u);
    for (int w = 0; w < 16; ++w) EXPECT_EQ(queue[w], w == c.queued ? 0xCAFEF00Du : 0u) << "word " << w;
    if (c.queued >= 0) {
      EXPECT_TRUE(mem.seen.empty());
      EXPECT_EQ(ctx.cycles, 42u);
    } else {
      ASSERT_EQ(mem.seen.size(), 1u);
      EXPECT_EQ(mem.seen[0].op, "write32");
      EXPECT_EQ(ctx.cycles, 49u);
    }
  }
}

// Narrower stores into the area are the memory's, queue open or not.
TEST(SlowAccess, NarrowStoresIntoTheQueueAreaAreTheMemorys) {
  Context ctx{};
  Recording mem(ctx);
  uint32_t queue[16] = {};
  mem.store_queue = queue;
  write8_at(ctx, mem, 0xE0000004u, 0x11, 0x8C000000u, 1);
  write16_at(ctx, mem, 0xE0000008u, 0x2222, 0x8C000002u, 2);
  ASSERT_EQ(mem.seen.size(), 2u);
  EXPECT_EQ(mem.seen[0].op, "write8");
  EXPECT_EQ(mem.seen[1].op, "write16");
  for (uint32_t w : queue) EXPECT_EQ(w, 0u);
}

}  // namespace
