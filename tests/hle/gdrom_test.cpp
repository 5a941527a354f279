// The GD-ROM system call: request ids and drive states, the drive commands,
// sector transfers over guest time with their interrupt, and the faults the
// driver turns into errors.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/hle/support.hpp"

namespace vorda::hle {
namespace {

using test::Console;
using test::gd_disc;
using test::TableDisc;

// Drives the emulated GD-ROM unit the way a game does. A send queues a command and returns its id,
// the main-loop call (function 2) starts it, and the check call (function 1) reports the state and
// takes the result. Immediate commands finish inside the main-loop call, while reads move sectors
// from a scheduler event, so those tests must also advance guest time. CD audio state lives in the
// global cdda, which both the commands and the drive status use.
constexpr uint32_t kNo = 0xFFFFFFFF;
// The check call writes four words here; the tests use word 0 as the error code and word 2 as the
// number of bytes transferred.
constexpr uint32_t kResults = 0x8C0E0000;
constexpr uint32_t kBuffer = 0x8C100000;
// Commands address sectors by FAD, which is the LBA plus 150: LBA 45000 is FAD 45150.
constexpr uint32_t kFad = 45000 + 150;

// The fixture owns the disc and the BIOS only points to it. Tests that loop over cases build a
// console and disc for each row instead, so ids, counters and interrupt state start afresh.
struct DriveTest : ::testing::Test {
  Console m;
  std::unique_ptr<TableDisc> disc = gd_disc();
  void SetUp() override { m.bios->disc = disc.get(); }
  // The check call: r0, with the four result words at kResults.
  uint32_t check(uint32_t id) { return m.call(1, id, kResults); }
  // Reads back what the latest check call stored, so it means something only after check().
  std::vector<uint32_t> results() {
    return {m.word(kResults), m.word(kResults + 4), m.word(kResults + 8), m.word(kResults + 12)};
  }
  // Sends a read and runs the main loop once; returns the id.
  uint32_t read(uint32_t lba, uint32_t count, uint32_t destination = kBuffer) {
    // Callers give an LBA; the command wants a FAD, so LBA 45010 is sent as 45160.
    const uint32_t id = m.send(16, {lba + 150, count, destination, 0});
    // The send alone only queues the read. This call starts it, and the transfer deadlines count
    // from here.
    m.call(2);
    return id;
  }
  bool sector_at(uint32_t address, uint32_t lba) {
    // Samples bytes 0, 511, 1022, 1533 and 2044. The odd step touches all four byte positions
    // within a word, so swapped bytes can show up without comparing all 2,048.
    for (uint32_t i = 0; i < 2048; i += 511)
      if (m.sys->memory.read8(address + i) != disc->user_byte(lba, i)) return false;
    return true;
  }
};

TEST_F(DriveTest, RequestIdsAndStatesOfAnImmediateCommand) {
  const uint32_t id = m.send(40, {0x8C0D0000});
  EXPECT_EQ(id, 1u);
  EXPECT_EQ(m.send(40, {0x8C0D0000}), 0u) << "the drive is busy: the send is refused";
  EXPECT_EQ(check(id), 1u) << "busy before any main-loop call";
  m.call(2);
  // A check with the wrong id must not use up the result: the right id still gets 2 afterwards.
  EXPECT_EQ(check(id + 1), 0u) << "a stale id answers 0";
  EXPECT_EQ(m.word(kResults), 0u);
  EXPECT_EQ(check(id), 2u) << "complete";
  EXPECT_EQ(check(id), 0u) << "the check took the result: idle";
  // The refused send used up no id, or this would be 3.
  EXPECT_EQ(m.send(40, {0x8C0D0000}), 2u) << "ids grow by one per accepted send";
  // Refused sends and stale checks count too: three sends, four checks and one main-loop call.
  EXPECT_EQ(m.bios->counters["gdrom"], 8u);
}

TEST_F(DriveTest, MiscFunctionsAndCallsOutsideTheTable) {
  // An r6 of all ones selects the misc group, so function 2 there is an unknown misc function and
  // not the main loop.
  const struct {
    uint32_t function, r6, r0;
    const char* counter;
  } cases[] = {
      {0, kNo, 0, "misc"},  {1, kNo, 0, "misc"},
      {2, kNo, kNo, "misc"}, {6, 0, kNo, "gdrom.streaming_unsupported"},
      {7, 0, kNo, "gdrom.streaming_unsupported"},  {12, 0, kNo, "gdrom.streaming_unsupported"},
      {13, 0, kNo, "gdrom.streaming_unsupported"}, {14, 0, kNo, "gdrom.unknown_fn"},
  };
  for (const auto& k : cases) {
    Console c;
    const uint64_t before = c.cpu().cycles;
    EXPECT_EQ(c.call(k.function, 0, 0, k.r6), k.r0) << k.function << " " << k.counter;
    // The cost is the same 300 cycles for known, unsupported and unknown functions.
    EXPECT_EQ(c.cpu().cycles - before, 300u);
    EXPECT_EQ(c.bios->counters[k.counter], 1u) << k.function;
    // Misc calls are kept out of the "gdrom" count; the other calls are in it even when they fail.
    EXPECT_EQ(c.bios->counters.count("gdrom"), k.r6 == kNo ? 0u : 1u) << k.function;
  }
}

TEST_F(DriveTest, ThreeSectorsArrive12288CyclesAfterTheMainLoop) {
  const uint32_t id = read(45010, 3);
  const uint64_t started = m.sys->scheduler.now;
  EXPECT_EQ(started, m.cpu().cycles) << "the main loop caught the scheduler up";
  // One cycle before the deadline. Three sectors at 4,096 cycles each make 12,288.
  m.sys->scheduler.advance_to(started + 12287);
  EXPECT_EQ(m.bios->state, 1);
  EXPECT_FALSE(m.gd_interrupt());
  EXPECT_EQ(m.sys->memory.read8(kBuffer), 0u) << "nothing moved yet";
  m.sys->scheduler.advance_to(started + 12288);
  EXPECT_EQ(m.bios->state, 2);
  EXPECT_TRUE(m.gd_interrupt());
  for (uint32_t i = 0; i < 3; ++i) EXPECT_TRUE(sector_at(kBuffer + i * 2048, 45010 + i)) << i;
  EXPECT_FALSE(sector_at(kBuffer + 3 * 2048, 45013));
  EXPECT_EQ(check(id), 2u);
  EXPECT_EQ(results(), (std::vector<uint32_t>{0, 0, 6144, 0}));
  EXPECT_EQ(m.bios->sectors_read, 3u);
  // Reading the result does not clear the interrupt; function 5 does.
  m.call(5, 0x11, 0x22);
  EXPECT_FALSE(m.gd_interrupt()) << "end of transfer clears the interrupt";
  // Runs far past the deadline to show that no further event is pending.
  m.run_for(5000000);
  EXPECT_FALSE(m.gd_interrupt()) << "raised once";
}

TEST_F(DriveTest, TwelveSectorsMoveFiveFiveAndTwo) {
  const uint32_t id = read(45100, 12);
  const uint64_t t0 = m.sys->scheduler.now;
  // (time after the main loop, sectors in RAM, state)
  const struct {
    uint64_t at;
    uint32_t moved;
    uint32_t state;
  } steps[] = {
      {999999, 0, 1},   {1000000, 5, 1},  {1999999, 5, 1},
      {2000000, 10, 1}, {2008191, 10, 1}, {2008192, 12, 2},
  };
  for (const auto& s : steps) {
    m.sys->scheduler.advance_to(t0 + s.at);
    // With 12 or 7 sectors left a step moves 5 after 1,000,000 cycles; the last 2 take 2 x 4,096 =
    // 8,192 cycles.
    EXPECT_EQ(m.bios->total - m.bios->remaining, s.moved) << s.at;
    // This is the driver's own copy of the result words, which grows with each step; the guest
    // sees it through a check call.
    EXPECT_EQ(m.bios->results[2], s.moved * 2048) << s.at;
    EXPECT_EQ(m.bios->state, int32_t(s.state)) << s.at;
    // The interrupt belongs to the end of the read, not to the single steps.
    EXPECT_EQ(m.gd_interrupt(), s.state == 2) << s.at;
  }
  for (uint32_t i = 0; i < 12; ++i) EXPECT_TRUE(sector_at(kBuffer + i * 2048, 45100 + i)) << i;
  EXPECT_EQ(check(id), 2u);
}

TEST_F(DriveTest, MainLoopCallsDuringAReadDoNotRestartIt) {
  const uint32_t id = read(45000, 3);
  const uint64_t t0 = m.sys->scheduler.now;
  EXPECT_EQ(m.send(19, {0, 0x8C0D0000}), 0u) << "a second send is refused";
  // Ten calls use 3,000 cycles, well inside the 12,288 of the read. If they restarted it, the
  // deadline would move back and the check below would still find it busy.
  for (int i = 0; i < 10; ++i) m.call(2);  // 300 cycles each
  m.sys->scheduler.advance_to(t0 + 12288);
  EXPECT_EQ(check(id), 2u) << "the first deadline held";
  // The refused send of command 19 must not overwrite the command in progress.
  EXPECT_EQ(m.bios->command, 16u);
}

TEST_F(DriveTest, AReadOfNoSectorsCompletes) {
  const uint32_t id = read(45000, 0);
  // No time is advanced here: with nothing to move, the read completes inside the main-loop call,
  // and the interrupt still comes.
  EXPECT_EQ(m.bios->state, 2);
  EXPECT_TRUE(m.gd_interrupt());
  EXPECT_EQ(check(id), 2u);
  EXPECT_EQ(results(), (std::vector<uint32_t>{0, 0, 0, 0}));
  EXPECT_EQ(m.bios->sectors_read, 0u);
}

TEST_F(DriveTest, UnreadableSectorsEndTheReadInError) {
  // Error 3 stands for a sector that is on the disc but cannot be read, error 5 for one that no
  // track holds. The disc ends at LBA 46000, so a read from 45998 gets 45998 and 45999 and then
  // fails.
  const struct {
    const char* what;
    uint32_t lba;
    uint32_t bad;    // an LBA that fails to read, 0 for none
    bool no_disc;
    uint32_t delivered;
    uint32_t error;
  } cases[] = {
      {"a sector of the disc that fails", 45000, 45002, false, 2, 3},
      {"beyond the last track", 45998, 0, false, 2, 5},
      {"no disc in the drive", 45000, 0, true, 0, 5},
  };
  for (const auto& k : cases) {
    Console c;
    auto d = gd_disc();
    if (k.bad) d->bad.insert(k.bad);
    if (!k.no_disc) c.bios->disc = d.get();
    // Fill all four sectors of the buffer with a known pattern, so a write beyond the delivered
    // ones is visible.
    for (uint32_t a = kBuffer; a < kBuffer + 4 * 2048; a += 4) c.sys->memory.write32(a, 0xA5A5A5A5);
    const uint32_t id = c.send(16, {k.lba + 150, 4, kBuffer, 0});
    c.call(2);
    c.run_for(5000000);
    // A failed read raises the interrupt as well, so a game that waits for it does not hang.
    EXPECT_TRUE(c.gd_interrupt()) << k.what;
    EXPECT_EQ(c.call(1, id, kResults), kNo) << k.what;
    EXPECT_EQ(c.word(kResults), k.error) << k.what;
    // Sectors moved before the failure are still reported: 2 delivered sectors give 4,096 bytes.
    EXPECT_EQ(c.word(kResults + 8), k.delivered * 2048) << k.what;
    EXPECT_EQ(c.bios->counters["gdrom.read_miss"], 1u) << k.what;
    EXPECT_EQ(c.bios->sectors_read, k.delivered) << k.what;
    EXPECT_EQ(c.word(kBuffer + k.delivered * 2048), 0xA5A5A5A5u) << k.what << ": nothing written past the good ones";
    EXPECT_EQ(c.call(1, id, kResults), 0u) << k.what << ": the error was taken";
  }
}

TEST_F(DriveTest, ASectorAtTheTopOfRamStaysInsideIt) {
  // 1,024 bytes fit below the 16 MB end; the rest goes through the memory's
  // own path, which mirrors RAM, and nothing lands outside its buffer.
  m.bios->copy_sector_to_guest(m.sys->memory, 0x8CFFFC00, std::vector<uint8_t>(2048, 0x77).data());
  EXPECT_EQ(m.sys->memory.main_ram[0xFFFFFF], 0x77);
  // The first 1,024 bytes fill 0xFFFC00 to 0xFFFFFF and the other 1,024 wrap to 0x000000 to
  // 0x0003FF, so 0x000400 must stay as it was.
  EXPECT_EQ(m.sys->memory.main_ram[0xFFFC00], 0x77);
  EXPECT_EQ(m.sys->memory.main_ram[0x0003FF], 0x77);
  EXPECT_NE(m.sys->memory.main_ram[0x000400], 0x77);
  // And a whole read that runs off the end the same way.
  const uint32_t id = read(45000, 2, 0x8CFFF400);
  m.run_for(20000);
  EXPECT_EQ(check(id), 2u);
  // This sector ends at 0x8CFFFBFF, wholly inside RAM; only the second one crosses the end.
  EXPECT_TRUE(sector_at(0x8CFFF400, 45000));
  EXPECT_TRUE(sector_at(0x8CFFFC00, 45001)) << "read back through the same mirror";
  EXPECT_EQ(m.sys->memory.main_ram[0x3FF], disc->user_byte(45001, 2047));
}

TEST_F(DriveTest, WatchedMemorySeesEveryWordOfATransfer) {
  std::vector<uint32_t> seen;
  // The watch range is given without the top three address bits: 0x8C100000 becomes 0x0C100000.
  m.sys->memory.watch_start = kBuffer & 0x1FFFFFFF;
  m.sys->memory.watch_end = (kBuffer & 0x1FFFFFFF) + 0x10000;
  m.sys->memory.watch_hook = [&](uint32_t address, uint32_t, uint32_t size) {
    if (size == 4) seen.push_back(address);
  };
  // The watch fields were set directly, so the fast paths have to be brought up to date before the
  // transfer; otherwise writes could pass the hook by.
  m.sys->memory.update_fast_paths();
  const uint32_t id = read(45000, 2);
  m.run_for(20000);
  EXPECT_EQ(check(id), 2u);
  // Two sectors of 2,048 bytes in 4-byte writes make 1,024 calls.
  ASSERT_EQ(seen.size(), 1024u);
  EXPECT_TRUE(sector_at(kBuffer + 2048, 45001));
}

TEST_F(DriveTest, AbortResetAndInitEndAReadInFlight) {
  const struct {
    const char* what;
    uint32_t function;
    bool matching;  // for abort: the id given is the read's
    uint32_t r0;
    uint32_t request_id_after;
  } cases[] = {
      {"abort", 8, true, 0, 1},
      {"reset", 9, true, 0, kNo},
      {"init", 3, true, 0, 0},
      {"abort of another id", 8, false, kNo, 1},
  };
  for (const auto& k : cases) {
    Console c;
    auto d = gd_disc();
    c.bios->disc = d.get();
    const uint32_t id = c.send(16, {kFad, 3, kBuffer, 0});
    c.call(2);
    // For the last case id + 7 names no request, so the abort must fail and leave the read running
    // to its end.
    EXPECT_EQ(c.call(k.function, k.matching ? id : id + 7), k.r0) << k.what;
    EXPECT_EQ(c.bios->request_id, k.request_id_after) << k.what;
    // Well past the 12,288 cycles of the read, so an event that was not cancelled would have fired
    // by now.
    c.run_for(100000);
    EXPECT_EQ(c.bios->sectors_read, k.matching ? 0u : 3u) << k.what;
    EXPECT_EQ(c.gd_interrupt(), !k.matching) << k.what;
    EXPECT_EQ(c.bios->state, k.matching ? 0 : 2) << k.what;
  }
}

TEST_F(DriveTest, ABiosDestroyedDuringAReadLeavesNoEventBehind) {
  read(45000, 3);
  m.bios.reset();
  // The read's first sector would overwrite this marker if the event outlived its BIOS.
  m.sys->memory.write8(kBuffer, 0x99);
  m.run_for(100000);
  EXPECT_EQ(m.sys->memory.read8(kBuffer), 0x99);
  EXPECT_FALSE(m.gd_interrupt());
}

TEST_F(DriveTest, TableOfContentsModeAndVersion) {
  const uint32_t out = 0x8C0D0000;
  m.send(19, {1, out});
  m.call(2);
  uint8_t toc[408];
  disc->build_toc(1, toc);
  // The table is 408 bytes, compared as 102 little-endian words, the way the guest reads them.
  for (uint32_t i = 0; i < 408; i += 4) ASSERT_EQ(m.word(out + i), mem::load_le<uint32_t>(toc + i)) << i;
  EXPECT_EQ(check(1), 2u);
  EXPECT_EQ(results()[2], 408u);

  m.send(30, {out});
  m.call(2);
  EXPECT_EQ((std::vector<uint32_t>{m.word(out), m.word(out + 4), m.word(out + 8), m.word(out + 12)}),
            (std::vector<uint32_t>{0, 3600, 25, 8}));
  // Takes the result so that the drive is idle again for the next send. The ids 1 to 5 in this
  // test rely on every send being accepted.
  check(2);
  m.send(31, {1, 2, 3, 4});
  m.call(2);
  EXPECT_EQ(check(3), 2u);
  EXPECT_EQ(results()[2], 10u);
  EXPECT_EQ(m.bios->mode[3], 4u);

  m.send(40, {out});
  m.call(2);
  // One byte longer than the answer and zeroed, so the text is always terminated.
  char version[17] = {};
  for (uint32_t i = 0; i < 16; ++i) version[i] = char(m.sys->memory.read8(out + i));
  EXPECT_EQ(std::string(version, 15), "GDC Version 1.1");
  // The sixteenth byte is the number 2, not a character, which is why the string comparison stops
  // at 15.
  EXPECT_EQ(version[15], 2);
  EXPECT_EQ(check(4), 2u);
  EXPECT_EQ(results()[2], 0u);

  m.send(99, {});
  m.call(2);
  // An unknown command is accepted by the send and fails only when the main loop runs it, with
  // error 5.
  EXPECT_EQ(check(5), kNo);
  EXPECT_EQ(results()[0], 5u);
  EXPECT_EQ(m.bios->counters["gdrom.unknown_cmd"], 1u);
}

TEST_F(DriveTest, TocWithoutADiscIsAllOnes) {
  m.bios->disc = nullptr;
  m.send(19, {0, 0x8C0D0000});
  m.call(2);
  for (uint32_t i = 0; i < 408; i += 4) ASSERT_EQ(m.word(0x8C0D0000 + i), kNo) << i;
}

TEST_F(DriveTest, SessionAnswers) {
  const struct {
    const char* what;
    bool with_disc;
    uint32_t selector;
    std::vector<uint8_t> bytes;
  } cases[] = {
      // end LBA 46,000 + 150 = 0x00B446
      {"selector 0: all tracks, the end", true, 0, {1, 0, 3, 0x00, 0xB4, 0x46}},
      {"selector 2: the third track", true, 2, {1, 0, 3, 0x00, 0xB0, 0x5E}},
      {"another selector", true, 1, {1, 0, 1, 0, 0, 150}},
      {"no disc", false, 0, {1, 0, 1, 0, 0, 150}},
  };
  for (const auto& k : cases) {
    Console c;
    auto d = gd_disc();
    if (k.with_disc) c.bios->disc = d.get();
    c.send(35, {k.selector, 0x8C0D0000});
    c.call(2);
    std::vector<uint8_t> got;
    for (uint32_t i = 0; i < 6; ++i) got.push_back(c.sys->memory.read8(0x8C0D0000 + i));
    // The last three bytes hold a FAD, highest byte first: track 3 starts at 45000 + 150 =
    // 0x00B05E. The fallback answer has FAD 150.
    EXPECT_EQ(got, k.bytes) << k.what;
    EXPECT_EQ(c.bios->results[2], 6u) << k.what;
  }
}

TEST_F(DriveTest, SubcodeLengthsAndAudioStatus) {
  const struct {
    uint32_t requested;
    bool playing;
    uint32_t written;
    int status;  // the byte at +1, -1 when not written
  } cases[] = {
      {0, false, 0, -1}, {1, false, 1, -1}, {2, false, 2, 0x12}, {500, false, 100, 0x12}, {10, true, 10, 0x11},
  };
  for (const auto& k : cases) {
    Console c;
    auto d = gd_disc();
    c.bios->disc = d.get();
    if (k.playing) {
      // Starts audio track 2 and takes its result, so the drive is free for the subcode command
      // and the status byte reads 0x11.
      c.send(20, {2, 0, 0, 0});
      c.call(2);
      c.call(1, 1, 0);
    }
    // 128 bytes are marked, more than the 100 the command writes at most, so the end of the answer
    // can be found even when 500 are requested.
    for (uint32_t i = 0; i < 128; ++i) c.sys->memory.write8(0x8C0D0000 + i, 0xEE);
    c.send(34, {0, k.requested, 0x8C0D0000, 0});
    c.call(2);
    // Despite its name this counts the bytes up to the first 0xEE, whatever their value, which
    // gives the length written.
    uint32_t zeros = 0;
    while (zeros < 128 && c.sys->memory.read8(0x8C0D0000 + zeros) != 0xEE) ++zeros;
    EXPECT_EQ(zeros, k.written) << k.requested;
    if (k.status >= 0) {
      EXPECT_EQ(c.sys->memory.read8(0x8C0D0001), k.status) << k.requested;
    }
    EXPECT_EQ(c.bios->results[2], k.written) << k.requested;
  }
}

TEST_F(DriveTest, CdAudioCommandsAndDriveStatus) {
  const uint32_t status = 0x8C0D0000;
  // Function 4 stores two words: the drive status, then the disc type, 0x80 with this disc and 0
  // with none.
  auto drive = [&] {
    m.call(4, status);
    return std::pair{m.word(status), m.word(status + 4)};
  };
  // Runs a command through to the check, so the drive is idle again before the next one is sent.
  auto command = [&](uint32_t cmd, std::vector<uint32_t> p) {
    const uint32_t id = m.send(cmd, p);
    m.call(2);
    EXPECT_EQ(check(id), 2u) << cmd;
  };
  EXPECT_EQ(drive(), (std::pair<uint32_t, uint32_t>{1, 0x80}));
  testing::internal::CaptureStdout();
  // The third parameter carries the repeat count: 0x13 & 15 = 3.
  command(20, {2, 0, 0x13, 0});
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "CDDA: playing track 2 (400 sectors)\n");
  EXPECT_EQ(cdda.track, &disc->tracks[1]);
  EXPECT_EQ(cdda.disc, disc.get());
  EXPECT_EQ(cdda.lba, 450u);
  EXPECT_EQ(cdda.repeat, 3u) << "the low four bits";
  EXPECT_EQ(drive().first, 3u) << "playing";
  command(22, {});
  EXPECT_EQ(cdda.paused, 1);
  EXPECT_EQ(drive().first, 1u) << "paused";
  // Stands in for playback that has moved on from the track's start at 450, so a resume that
  // started over would show.
  cdda.lba = 500;
  command(23, {});
  EXPECT_EQ(drive().first, 3u);
  EXPECT_EQ(cdda.lba, 500u) << "resume keeps the place";
  for (uint32_t stop : {21u, 27u, 32u, 33u, 24u}) {
    // Playback is started again before each stop command, so each one has something to stop.
    command(20, {2, 0, 15, 0});
    ASSERT_NE(cdda.track, nullptr);
    command(stop, {});
    EXPECT_EQ(cdda.track, nullptr) << stop;
    EXPECT_EQ(cdda.disc, nullptr) << stop;
  }
  // A data track or a missing number leaves the audio stopped, still complete.
  for (uint32_t track : {1u, 3u, 9u}) {
    command(20, {track, 0, 0, 0});
    EXPECT_EQ(cdda.track, nullptr) << track;
  }
  command(20, {2, 0, 0, 0});
  m.call(3);
  EXPECT_EQ(cdda.track, nullptr) << "init stops the audio";
  // 10 plays, pause, resume and four stops; drive init (24) does not count.
  EXPECT_EQ(m.bios->counters["gdrom.cdda"], 16u);
  m.bios->disc = nullptr;
  // Without a disc the status is 7, whatever was played before.
  EXPECT_EQ(drive(), (std::pair<uint32_t, uint32_t>{7, 0}));
}

TEST_F(DriveTest, SectorModeAndPairFunctions) {
  m.put(0x8C0D0000, {9, 8, 7, 6});
  // Function 10 takes the address of four words and copies them, while function 11 below takes its
  // two values straight from the registers.
  EXPECT_EQ(m.call(10, 0x8C0D0000), 0u);
  EXPECT_EQ((std::vector<uint32_t>(m.bios->sector_mode, m.bios->sector_mode + 4)),
            (std::vector<uint32_t>{9, 8, 7, 6}));
  EXPECT_EQ(m.call(11, 5, 6), 0u);
  EXPECT_EQ(m.bios->pair[0], 5u);
  EXPECT_EQ(m.bios->pair[1], 6u);
}

}  // namespace
}  // namespace vorda::hle
