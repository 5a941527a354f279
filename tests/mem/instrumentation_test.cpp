/*
 * Checks the instrumentation around DcMemory stores: the rolling store hash, the log window over
 * store indices, the write watch, and the journal that undoes and redoes stores. Each test builds
 * its own DcMemory, sets public switches and hooks, issues stores, and compares what the hooks,
 * counters and buffers hold afterwards with values written out in the test. The switches come
 * first, and several tests then call update_fast_paths so that the following stores see them. The
 * journal tests also compare whole host buffers through Snapshot, which reads and writes them
 * behind the instrumentation's back.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "mem/dc_memory.hpp"
#include "tests/mem/python_oracle.hpp"
#include "tests/mem/recording_handler.hpp"

namespace {

using vorda::mem::DcMemory;
using vorda::mem::JournalEntry;
using vorda::mem::test::RecordingHandler;
using vorda::mem::test::run_python;

// Stores the Python model describes, replayed against the memory map.
TEST(StoreHash, MatchesTheIndependentModel) {
  std::vector<std::string> lines = run_python("store_hash.py");
  // A script that prints little or nothing would otherwise let the loop pass without testing
  // anything.
  ASSERT_GT(lines.size(), 100u);
  DcMemory m;
  RecordingHandler dev;
  m.map(0x005F8000, 0x005FA000, &dev);
  // On the SH-4, bits 4 to 2 of these two registers give address bits 28 to 26 of a store-queue
  // flush. 0x0C therefore sends the first queue to 0x0C000000, and 0x04 sends the second to
  // 0x04000000.
  m.write32(0xFF000038, 0x0C);
  m.write32(0xFF00003C, 0x04);
  m.hash_enabled = 1;
  m.update_fast_paths();
  for (const std::string& line : lines) {
    SCOPED_TRACE(line);
    char op[16];
    unsigned address, mask;
    unsigned long long value, hash, count;
    // The width 15 leaves room in op for the terminating zero. Address, value and hash are read as
    // hex, mask and count as decimal, and a line with fewer than six fields ends the test.
    ASSERT_EQ(std::sscanf(line.c_str(), "%15s %x %llx %u %llx %llu", op, &address, &value, &mask, &hash, &count), 6);
    // The mask belongs to the line, so it can change from one store to the next while the hash
    // carries on.
    m.mask_segment = uint8_t(mask);
    std::string o = op;
    if (o == "w8") m.write8(address, uint8_t(value));
    else if (o == "w16") m.write16(address, uint16_t(value));
    else if (o == "w32") m.write32(address, uint32_t(value));
    else if (o == "w64") m.write64(address, value);
    else if (o == "sq") m.write_sq(address, uint32_t(value));
    else if (o == "flush") m.flush_sq(address);
    else FAIL() << "unknown op";
    // Comparing after every operation stops at the first line that differs, and the trace prints
    // that line. A check at the end would only show that some store went wrong.
    ASSERT_EQ(m.store_hash, hash);
    ASSERT_EQ(m.store_count, count);
  }
}

// Only 32-bit values can be whole addresses, so only they lose their segment bits: 0x8C001000 &
// 0x1FFFFFFF is 0x0C001000. The byte 0x8C and the halfword 0xAC01 must go into the hash unchanged
// even with the mask on.
TEST(StoreHash, SegmentMaskAppliesToWordValuesOnly) {
  struct Case {
    bool mask;
    uint32_t size;
    uint32_t value;
    uint64_t hashed;
  } cases[] = {
      {true, 4, 0x8C001000, 0x0C001000}, {false, 4, 0x8C001000, 0x8C001000},
      {true, 1, 0x8C, 0x8C},             {true, 2, 0xAC01, 0xAC01},
  };
  for (const Case& c : cases) {
    DcMemory m;
    m.hash_enabled = 1;
    m.mask_segment = c.mask;
    std::vector<std::vector<uint64_t>> logged;
    m.log_start = 0;
    m.log_end = 1000000;
    m.log_hook = [&](uint64_t index, uint32_t address, uint64_t value, uint32_t size) {
      logged.push_back({index, address, value, size});
    };
    if (c.size == 4) m.write32(0x8C000100, c.value);
    else if (c.size == 2) m.write16(0x8C000100, uint16_t(c.value));
    else m.write8(0x8C000100, uint8_t(c.value));
    const uint64_t P = 0x100000001B3ull;
    // From zero, the hash takes in address, value and size in turn, each by an xor and then a
    // multiplication by P that wraps at 64 bits. The address goes in as physical 0x0C000100,
    // although the store used 0x8C000100.
    uint64_t h = (((((0 ^ 0x0C000100ull) * P) ^ c.hashed) * P) ^ c.size) * P;
    EXPECT_EQ(m.store_hash, h);
    // The log gets the address as the caller passed it, but the value in the form that was hashed.
    EXPECT_EQ(logged, (std::vector<std::vector<uint64_t>>{{0, 0x8C000100, c.hashed, c.size}}));
  }
}

TEST(WriteLog, WindowCoversStoreIndicesOfHashedStoresOnly) {
  DcMemory m;
  RecordingHandler dev;
  m.map(0x005F8000, 0x005FA000, &dev);
  m.hash_enabled = 1;
  // The window is half open: 2 and 5 let the indices 2, 3 and 4 through.
  m.log_start = 2;
  m.log_end = 5;
  std::vector<uint64_t> indices;
  std::vector<uint32_t> addresses;
  m.log_hook = [&](uint64_t index, uint32_t address, uint64_t, uint32_t) {
    indices.push_back(index);
    addresses.push_back(address);
  };
  m.write32(0x8C000000, 1);  // 0
  m.write32(0xA05F8000, 1);  // device: not hashed
  m.write8(0x00600000, 1);   // unmapped: not hashed
  // A 64-bit store counts as two word stores, low word first. Index 1 at 0x8C000010 falls before
  // the window, and index 2 at 0x8C000014 is the first one logged.
  m.write64(0x8C000010, 2);  // 1, 2
  m.write16(0x04000000, 3);  // 3
  m.write32(0xFF000038, 0x0C);
  // The flush counts as eight word stores. Only its first word, index 4, is still inside the
  // window, but all eight raise the count to 12.
  m.flush_sq(0xE0000000);    // 4 to 11
  EXPECT_EQ(indices, (std::vector<uint64_t>{2, 3, 4}));
  EXPECT_EQ(addresses, (std::vector<uint32_t>{0x8C000014, 0x04000000, 0x0C000000}));
  EXPECT_EQ(m.store_count, 12u);
  m.log_hook = nullptr;  // a window without a hook logs nothing
  m.write8(0x8C000000, 1);
  EXPECT_EQ(m.store_count, 13u);
}

// The range is held in physical addresses, so P0, P1 and P2 forms of one address all match. A RAM
// mirror does not: 0x0D000004 stays a different physical address. Each matching word is reported
// with the address as passed.
TEST(WriteWatch, PhysicalRangeMatchesEverySegment) {
  struct Case {
    const char* what;
    void (*store)(DcMemory&);
    std::vector<std::vector<uint32_t>> calls;  // address, value, size
  } cases[] = {
      {"P0 inside", [](DcMemory& m) { m.write32(0x0C000004, 0x8C000000); }, {{0x0C000004, 0x8C000000, 4}}},
      {"P2 inside", [](DcMemory& m) { m.write16(0xAC000004, 0xBEEF); }, {{0xAC000004, 0xBEEF, 2}}},
      {"P1 first byte", [](DcMemory& m) { m.write8(0x8C000000, 7); }, {{0x8C000000, 7, 1}}},
      {"end is exclusive", [](DcMemory& m) { m.write32(0x0C000008, 1); }, {}},
      {"other mirror of RAM", [](DcMemory& m) { m.write32(0x0D000004, 1); }, {}},
      {"64-bit store straddling the end", [](DcMemory& m) { m.write64(0x8C000004, 0x1111111122222222ull); },
       {{0x8C000004, 0x22222222, 4}}},
      {"64-bit store inside", [](DcMemory& m) { m.write64(0xAC000000, 0x3333333344444444ull); },
       {{0xAC000000, 0x44444444, 4}, {0xAC000004, 0x33333333, 4}}},
      {"flush over the range",
       [](DcMemory& m) {
         m.write32(0xFF000038, 0x0C);
         // Filling the queue words must not report anything. The flush does, once per word, and
         // only the words at 0x0C000000 and 0x0C000004 lie in the eight watched bytes.
         m.write_sq(0xE0000004, 0xAA);
         m.write_sq(0xE0000008, 0xBB);
         m.flush_sq(0xE0000000);
       },
       {{0x0C000000, 0, 4}, {0x0C000004, 0xAA, 4}}},
      {"device in the range is not watched",
       [](DcMemory& m) {
         // The lambda has to convert to a plain function pointer, so it cannot capture a handler.
         // A static one is reachable without a capture and outlives the call.
         static RecordingHandler dev;
         m.map(0x0C000000, 0x0C000010, &dev);
         m.write32(0x0C000000, 1);
         m.write32(0xFF000038, 0x08);
         m.flush_sq(0xE0000000);
       },
       {{0x0C000000, 1, 4}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DcMemory m;
    // The watch wants a physical address: the mask turns 0x8C000000 into 0x0C000000, and the
    // exclusive end becomes 0x0C000008.
    m.watch_start = 0x8C000000 & 0x1FFFFFFF;
    m.watch_end = m.watch_start + 8;
    std::vector<std::vector<uint32_t>> calls;
    m.watch_hook = [&](uint32_t address, uint32_t value, uint32_t size) { calls.push_back({address, value, size}); };
    m.mask_segment = 1;  // the watch sees values unmasked
    m.hash_enabled = 1;
    m.update_fast_paths();
    // With the watch and the hash on, fast writes must be off, since the hooks depend on stores
    // going the long way round.
    EXPECT_EQ(m.fast_writes, 0);
    c.store(m);
    EXPECT_EQ(calls, c.calls);
  }
}

// Journal, store, dirty pages, hash with log, watch: each hook sees the steps before it done.
TEST(Instrumentation, StepsRunInTheFixedOrder) {
  DcMemory m;
  m.journal_enabled = 1;
  m.hash_enabled = 1;
  m.log_start = 0;
  m.log_end = 100;
  m.watch_start = 0x04000000;
  m.watch_end = 0x05000000;
  std::vector<std::string> events;
  // Captures what is visible at the moment a hook runs. The two words sit on either side of a 4 KB
  // page boundary, and the value 3 in vram_dirty[0] means that the bits of both pages are set.
  auto state = [&] {
    char t[96];
    std::snprintf(t, sizeof t, "journal %zu lo %08x hi %08x dirty %d count %llu", m.journal.size(),
                  vorda::mem::load_le<uint32_t>(m.video_ram.get() + 0xFFC),
                  vorda::mem::load_le<uint32_t>(m.video_ram.get() + 0x1000), int(m.vram_dirty[0] == 3),
                  (unsigned long long)m.store_count);
    return std::string(t);
  };
  m.log_hook = [&](uint64_t, uint32_t a, uint64_t, uint32_t) { events.push_back("log " + std::to_string(a & 0xFFFF) + " " + state()); };
  m.watch_hook = [&](uint32_t a, uint32_t, uint32_t) { events.push_back("watch " + std::to_string(a & 0xFFFF) + " " + state()); };
  // The low half goes to 0xFFC, the last word of page 0, and the high half to 0x1000, the first
  // word of page 1, so one store exercises both pages.
  m.write64(0x04000FFC, 0x2222222211111111ull);
  // Journal, data and dirty bits are complete for both halves before the first hook runs. After
  // that, log and watch alternate word by word. The count rises between them: the log sees the
  // index of its own store, the watch sees one more.
  EXPECT_EQ(events, (std::vector<std::string>{
                        "log 4092 journal 2 lo 11111111 hi 22222222 dirty 1 count 0",
                        "watch 4092 journal 2 lo 11111111 hi 22222222 dirty 1 count 1",
                        "log 4096 journal 2 lo 11111111 hi 22222222 dirty 1 count 1",
                        "watch 4096 journal 2 lo 11111111 hi 22222222 dirty 1 count 2",
                    }));
}

TEST(Journal, EntriesKeepTheAddressAsPassedAndTheWidths) {
  DcMemory m;
  RecordingHandler dev;
  m.map(0x10000000, 0x12000000, &dev);
  m.journal_enabled = 1;
  m.update_fast_paths();
  // Put into the buffer directly, so the first entry has an old value other than zero and this
  // step leaves no entry itself.
  m.main_ram[0x100] = 0x11;
  m.write8(0x8C000100, 0x22);
  m.write16(0xAC000102, 0x3344);
  // A plain 32-bit store to the queue area is journaled, and it also fills sq[1], which the later
  // flush writes out.
  m.write32(0xE0000004, 0x55667788);
  m.write64(0x04000008, 0x99AABBCCDDEEFF00ull);
  m.write32(0xFF000038, 0x0C);  // control registers are never journaled
  m.sq[0] = 1;
  m.flush_sq(0xE0000000);
  std::vector<JournalEntry> want = {
      {0x8C000100, 0x11, 0x22, 1},       {0xAC000102, 0, 0x3344, 2},          {0xE0000004, 0, 0x55667788, 4},
      {0x04000008, 0, 0xDDEEFF00, 4},    {0x0400000C, 0, 0x99AABBCC, 4},      {0x0C000000, 0, 1, 4},
  };
  // The flush adds one entry per word, at rising addresses. Word 1 carries 0x55667788 from the
  // earlier store, and the old values are zero because that RAM was untouched.
  for (uint32_t i = 1; i < 8; ++i) want.push_back({0x0C000000 + 4 * i, 0, m.sq[i], 4});
  ASSERT_EQ(m.journal.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(m.journal[i].address, want[i].address);
    EXPECT_EQ(m.journal[i].old_value, want[i].old_value);
    EXPECT_EQ(m.journal[i].new_value, want[i].new_value);
    EXPECT_EQ(m.journal[i].size, want[i].size);
  }
  EXPECT_EQ(m.journal_touched_device, 0);
  // An address that nobody answers must not count as a device access.
  m.read8(0xB4000000);  // unmapped
  EXPECT_EQ(m.journal_touched_device, 0);
  m.read8(0x10000000);
  EXPECT_EQ(m.journal_touched_device, 1);
  // The flag is cleared by hand so that the next check proves the flush raises it and not the
  // earlier read.
  m.journal_touched_device = 0;
  // 0x10 moves the flush target to 0x10000000, inside the mapped device.
  m.write32(0xFF000038, 0x10);
  m.flush_sq(0xE0000000);
  EXPECT_EQ(m.journal_touched_device, 1);
  EXPECT_EQ(m.journal.size(), want.size()) << "device stores are not journaled";
}

// Deep copy of every host buffer and the 16 queue words. The defaulted comparison covers all of
// them, so one differing byte makes two snapshots unequal.
struct Snapshot {
  std::vector<uint8_t> ram, vram, aram, bios, flash, oc;
  std::vector<uint32_t> sq;
  bool operator==(const Snapshot&) const = default;
};

Snapshot snapshot(const DcMemory& m) {
  // The buffer pointers carry no length, so each copy has to name its size.
  auto copy = [](const vorda::mem::ZeroedBytes& p, size_t n) { return std::vector<uint8_t>(p.get(), p.get() + n); };
  return {copy(m.main_ram, vorda::mem::kRamSize),  copy(m.video_ram, vorda::mem::kVideoRamSize),
          copy(m.audio_ram, vorda::mem::kAudioRamSize), copy(m.bios, vorda::mem::kBiosSize),
          copy(m.flash, vorda::mem::kFlashSize),   copy(m.oc_ram, vorda::mem::kOcRamSize),
          std::vector<uint32_t>(m.sq, m.sq + 16)};
}

// The buffers alone: store-queue word writes are not journaled.
Snapshot buffers(Snapshot s) {
  // The parameter is a copy, so the caller's snapshot keeps its queue words.
  s.sq.clear();
  return s;
}

// Copies straight into the host buffers, so rewinding adds no journal entries and changes no hash.
// The snapshot must come from snapshot(), because the vector lengths decide how much is written.
void restore(DcMemory& m, const Snapshot& s) {
  std::memcpy(m.main_ram.get(), s.ram.data(), s.ram.size());
  std::memcpy(m.video_ram.get(), s.vram.data(), s.vram.size());
  std::memcpy(m.audio_ram.get(), s.aram.data(), s.aram.size());
  std::memcpy(m.bios.get(), s.bios.data(), s.bios.size());
  std::memcpy(m.flash.get(), s.flash.data(), s.flash.size());
  std::memcpy(m.oc_ram.get(), s.oc.data(), s.oc.size());
  std::memcpy(m.sq, s.sq.data(), sizeof m.sq);
}

// Random overlapping stores of every width into every kind of host memory,
// buffer ends and store-queue flushes included.
TEST(Journal, UndoAndRedoRoundTrip) {
  // Many bases lie 8 bytes before the end of a buffer or page. With the random offset of 0 to 15
  // added, stores land before, across and after that edge: 0x8CFFFFF8 + 12 is 0x8D000004.
  const uint32_t bases[] = {0x8C000000, 0xAC000010, 0x8CFFFFF8, 0x04000FF0, 0x05000FF0, 0x057FFFF8, 0x047FFFF8,
                            0x00800000, 0x009FFFF8, 0x001FFFF8, 0x0021FFF8, 0x7C000FF8, 0x7C002FF8, 0xE0000000};
  // The fixed seed gives the same random numbers on every run, so a failure can be repeated.
  std::mt19937 rng(7);
  DcMemory m;
  RecordingHandler dev;
  m.map(0x10000000, 0x12000000, &dev);
  for (uint32_t i = 0; i < 16; ++i) m.sq[i] = rng();
  m.main_ram[0] = 0x42;
  m.write32(0xFF000038, 0x0C);
  m.write32(0xFF00003C, 0x04);
  // Taken after the queues and control registers are set up and just before the journal is
  // switched on, so the entries cover exactly the stores between the two snapshots.
  Snapshot before = snapshot(m);
  m.journal_enabled = 1;
  m.update_fast_paths();
  for (int n = 0; n < 2000; ++n) {
    uint32_t a = bases[rng() % std::size(bases)] + rng() % 16;
    switch (rng() % 7) {
      case 0: m.write8(a, uint8_t(rng())); break;
      case 1: m.write16(a, uint16_t(rng())); break;
      case 2: m.write32(a, rng()); break;
      case 3: m.write64(a, (uint64_t(rng()) << 32) | rng()); break;
      // Steps of 32 bytes across 64 KB. Bit 5 of the address picks the queue, so the flushes go to
      // both targets.
      case 4: m.flush_sq(0xE0000000 | ((rng() & 0x7FF) << 5)); break;
      case 5: m.write32(0x10000000, 1); break;  // devices take no entries
      default: m.write_sq(0xE0000000 + 4 * (rng() % 16), rng()); break;  // not journaled, not undone
    }
  }
  // Store-queue word writes bypass the journal; keep them out of the comparison.
  std::vector<uint32_t> queue(m.sq, m.sq + 16);
  Snapshot after = snapshot(m);
  // Without this, the round trip would also pass if the stores had done nothing.
  ASSERT_NE(after, before);
  size_t entries = m.journal.size();

  m.journal_redo();
  // Redo can write journaled queue stores over words that a later write_sq had changed, so the
  // final queue contents are put back before comparing.
  std::memcpy(m.sq, queue.data(), sizeof m.sq);
  EXPECT_EQ(snapshot(m), after) << "redo over the finished stores changes nothing";
  EXPECT_EQ(m.journal.size(), entries);
  restore(m, before);
  m.journal_redo();
  EXPECT_TRUE(buffers(snapshot(m)) == buffers(after)) << "redo from the start repeats every store";

  std::memcpy(m.sq, queue.data(), sizeof m.sq);
  // Stores overlap, so the old values must come back newest first. The queue is put back
  // beforehand, and undo empties the journal while redo keeps it.
  m.journal_undo();
  EXPECT_TRUE(m.journal.empty());
  EXPECT_TRUE(buffers(snapshot(m)) == buffers(before)) << "undo restores every buffer";
  EXPECT_EQ(m.faults.total, 0u);
}

// The three addresses are all the same byte of RAM, main_ram[5], and the entries hold the old
// values 0x10, 0x20 and 0x30. Undoing newest first ends at 0x10; going oldest first would leave
// 0x30.
TEST(Journal, UndoOfRepeatedStoresRestoresTheFirstOldValue) {
  DcMemory m;
  m.main_ram[5] = 0x10;
  m.journal_enabled = 1;
  m.hash_enabled = 1;
  m.update_fast_paths();
  m.write8(0x8C000005, 0x20);
  m.write8(0x0C000005, 0x30);
  m.write8(0xAD000005, 0x40);
  uint64_t hash = m.store_hash;
  m.journal_undo();
  EXPECT_EQ(m.main_ram[5], 0x10);
  EXPECT_TRUE(m.journal.empty());
  // The journal is empty after the undo, so this must leave the byte at 0x10.
  m.journal_redo();
  EXPECT_EQ(m.main_ram[5], 0x10);
  EXPECT_EQ(m.store_hash, hash) << "undo and redo are not hashed";
  EXPECT_EQ(m.store_count, 3u);
}

TEST(Journal, ReplayOfDeviceAndUnmappedEntries) {
  DcMemory m;
  RecordingHandler dev;
  m.map(0x10000000, 0x12000000, &dev);
  int syncs = 0;
  m.sync_hook = [&] { ++syncs; };
  std::vector<uint32_t> hooked;
  m.unmapped_hook = [&](uint32_t address, uint32_t, bool is_write) {
    EXPECT_TRUE(is_write);
    hooked.push_back(address);
  };
  // Entries are filled in by hand as address, old value, new value and size: one for the device,
  // one for an unmapped address, one for video RAM.
  m.journal = {{0x90000000, 1, 2, 4}, {0xB4000000, 3, 4, 2}, {0x04000000, 0x77, 0x88, 1}};
  m.journal_redo();
  // The hook runs once per replay, not once per entry.
  EXPECT_EQ(syncs, 1);
  EXPECT_TRUE(dev.log.empty()) << "nothing is stored into devices";
  EXPECT_EQ(m.video_ram[0], 0x88);
  EXPECT_EQ(m.vram_dirty_any, 0) << "replay marks no pages";
  m.journal_undo();
  EXPECT_EQ(syncs, 2);
  EXPECT_EQ(m.video_ram[0], 0x77);
  // Redo and undo each report the unmapped entry, and the fault report merges the two into one
  // line with x2.
  EXPECT_EQ(hooked, (std::vector<uint32_t>{0xB4000000, 0xB4000000}));
  EXPECT_EQ(m.faults.report(), "0xb4000000 w2 x2\n");
}

}  // namespace
