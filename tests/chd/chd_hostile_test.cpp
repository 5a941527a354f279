// Damaged and hostile CHD files give error codes, never a crash, a hang or an unbounded allocation.
#include <gtest/gtest.h>

#include <functional>

#include "chd/chd.hpp"
#include "chd/map.hpp"
#include "tests/chd/chd_fixture.hpp"

namespace vorda::chd::test {
namespace {

// Opens `path`, then reads every hunk and every metadata entry. Returns the open error, or the first
// read error, or CHDERR_NONE.
chd_error exercise(const std::string& path) {
  chd_file* f = nullptr;
  chd_error err = chd_open_file(path, CHD_OPEN_READ, nullptr, &f);
  if (err != CHDERR_NONE) {
    // A failed open must leave the handle null, because the early return skips chd_close.
    EXPECT_EQ(f, nullptr);
    EXPECT_STRNE(chd_error_string(err), "");
    return err;
  }
  const chd_header* h = chd_get_header(f);
  Bytes hunk(h->hunkbytes);
  // Only the first read error is kept, but the loop goes on, so the hunks after a damaged one are
  // decoded too.
  chd_error first = CHDERR_NONE;
  for (uint32_t i = 0; i < h->totalhunks; ++i) {
    err = chd_read(f, i, hunk.data());
    if (first == CHDERR_NONE) first = err;
  }
  char buf[512];
  uint32_t len;
  // The loop ends at the first result other than CHDERR_NONE, be it the end of the chain or an
  // error, and that result is dropped. Broken metadata therefore reaches the caller only if
  // opening the file already refuses it.
  for (uint32_t i = 0; chd_get_metadata(f, CHDMETATAG_WILDCARD, i, buf, 511, &len, nullptr, nullptr) == CHDERR_NONE;)
    ++i;
  chd_close(f);
  return first;
}

// Sources and chdman outputs are made once for the whole suite, and the tests only read them. Each
// damaged copy goes to the same mutant.chd, which the next one overwrites.
class Hostile : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new std::string(temp_dir("chd-hostile"));
    // 60 data and 40 audio frames make 100 frames with no padding between the tracks, so at the
    // default 8 frames a hunk the file has 13 hunks, the last one half used. data_track mixes in
    // sectors with broken parity and sync.
    const std::vector<SourceTrack> tracks = {data_track(60, 0, 31), audio_track(40, 0, 0, 32)};
    const std::string cue = write_cue(*dir_, "src", tracks);
    for (const char* c : {"default", "none", "cdlz", "cdfl"}) {
      // "default" serves only as a file name here; leaving out -c is what selects chdman's own
      // codec mix.
      const std::string opt = std::string(c) == "default" ? "" : std::string("-c ") + c;
      run(chdman() + " createcd -f -i '" + cue + "' -o '" + *dir_ + "/" + c + ".chd' " + opt);
    }
  }
  static void TearDownTestSuite() {
    run("rm -rf '" + *dir_ + "'");
    delete dir_;
  }
  static std::string path(const std::string& name) { return *dir_ + "/" + name; }
  static chd_error exercise_bytes(const Bytes& b) {
    write_file(path("mutant.chd"), b);
    return exercise(path("mutant.chd"));
  }
  static std::string* dir_;
};
std::string* Hostile::dir_;

TEST_F(Hostile, ChdmanFilesAreSound) {
  for (const char* c : {"default", "none", "cdlz", "cdfl"}) EXPECT_EQ(exercise(path(std::string(c) + ".chd")), CHDERR_NONE) << c;
}

TEST_F(Hostile, DamagedHeaderFields) {
  const Bytes base = read_file(path("default.chd"));
  struct Case {
    const char* name;
    size_t at;
    int bytes;
    uint64_t value;
    chd_error want;
  };
  // Offsets are those of the big-endian header. The three hunk and unit size mismatches differ:
  // 5000 is no multiple of the 2448-byte unit and 1000 does not divide the 19584-byte hunk, while
  // 9792 is exactly 4 units and so passes that rule, but halving the hunk size doubles the hunk
  // count the map would have to describe.
  const Case cases[] = {
      {"magic", 0, 1, 'X', CHDERR_INVALID_FILE},
      {"header length", 8, 4, 100, CHDERR_INVALID_FILE},
      {"version 4", 12, 4, 4, CHDERR_UNSUPPORTED_VERSION},
      {"unknown compressor", 16, 4, CHD_CODEC_AVHUFF, CHDERR_UNSUPPORTED_FORMAT},
      {"absurd logical size", 32, 8, 0x7FFFFFFFFFFFFFFFull, CHDERR_INVALID_FILE},
      {"logical size of 2^40 hunks", 32, 8, uint64_t(19584) << 30, CHDERR_INVALID_FILE},
      {"map beyond the file", 40, 8, 1ull << 40, CHDERR_INVALID_FILE},
      {"map inside the header", 40, 8, 8, CHDERR_INVALID_FILE},
      {"metadata beyond the file", 48, 8, 1ull << 40, CHDERR_INVALID_METADATA},
      {"hunk size 0", 56, 4, 0, CHDERR_INVALID_FILE},
      {"hunk size 4 GiB", 56, 4, 0xFFFFFFF0, CHDERR_INVALID_FILE},
      {"hunk size not whole units", 56, 4, 5000, CHDERR_INVALID_FILE},
      {"unit size 0", 60, 4, 0, CHDERR_INVALID_FILE},
      {"hunk size not matching the map", 56, 4, 4896 * 2, CHDERR_INVALID_FILE},
      {"unit size not dividing the hunk", 60, 4, 1000, CHDERR_INVALID_FILE},
      {"parent required", 104, 1, 0x12, CHDERR_REQUIRES_PARENT},
  };
  for (const Case& c : cases) {
    // Starting from a fresh copy keeps each case to one damaged field, so the expected code can
    // only come from that field.
    Bytes b = base;
    put_be(b, c.at, c.value, c.bytes);
    EXPECT_EQ(exercise_bytes(b), c.want) << c.name;
  }
}

TEST_F(Hostile, MetadataChains) {
  for (const char* name : {"default.chd", "none.chd"}) {
    SCOPED_TRACE(name);
    const Bytes base = read_file(path(name));
    // The header holds the first entry's offset at 48. An entry has its tag at 0, flags at 4, a
    // 3-byte length at 5, the next entry's offset at 8 and its data from 16.
    const size_t first = size_t(get_be(base, 48, 8));
    const size_t second = size_t(get_be(base, first + 8, 8));
    // Offset 0 ends the chain. Without a second entry, the cases below that patch second + 8 would
    // hit the header instead.
    ASSERT_NE(second, 0u);
    struct Case {
      const char* name;
      size_t at;
      int bytes;
      uint64_t value;
    };
    // The offset base.size() - 4 lies inside the file but leaves no room for a 16-byte entry
    // header. With ~0ull, adding 16 in 64 bits wraps round to 15, so a bounds check on the plain
    // sum would let it pass.
    const Case cases[] = {
        {"entry points at itself", first + 8, 8, first},
        {"second entry points back at the first", second + 8, 8, first},
        {"next entry beyond the file", second + 8, 8, base.size() - 4},
        {"next entry at a huge offset", first + 8, 8, ~0ull},
        {"data longer than the file", first + 5, 3, 0xFFFFFF},
        {"entry inside the header", 48, 8, 4},
    };
    for (const Case& c : cases) {
      Bytes b = base;
      put_be(b, c.at, c.value, c.bytes);
      EXPECT_EQ(exercise_bytes(b), CHDERR_INVALID_METADATA) << c.name;
    }
  }
}

TEST_F(Hostile, UncompressedMapEntriesOutsideTheFile) {
  const Bytes base = read_file(path("none.chd"));
  const size_t map = size_t(get_be(base, 40, 8));
  // An uncompressed map has one 4-byte entry per hunk, counting in whole hunks from the start of
  // the file; map + 4 is the entry of hunk 1. The value base.size() / 19584 starts no later than
  // the end of the file, but its block always runs past it.
  for (uint64_t entry : {uint64_t(0xFFFFFFFF), uint64_t(base.size() / 19584), uint64_t(0x1000000)}) {
    Bytes b = base;
    put_be(b, map + 4, entry, 4);
    EXPECT_EQ(exercise_bytes(b), CHDERR_INVALID_FILE) << entry;
  }
}

TEST_F(Hostile, HandMadeMaps) {
  using H = std::vector<Hunk>;
  const H stored(12, Hunk{kMapUncompressed, 0});
  EXPECT_EQ(exercise_bytes(build_chd(stored)), CHDERR_NONE);
  // The control case: a reference to an earlier stored hunk is valid, so the failures below are
  // not due to self references as such.
  H backward = stored;
  backward[5] = {kMapSelf, 2};
  EXPECT_EQ(exercise_bytes(build_chd(backward)), CHDERR_NONE);

  struct Case {
    const char* name;
    Bytes file;
    chd_error want;
  };
  H loop = stored;
  loop[3] = {kMapSelf, 4};
  loop[4] = {kMapSelf, 3};
  H to_itself = stored;
  to_itself[7] = {kMapSelf, 7};
  H beyond = stored;
  // 200 still fits the 8 bits build_chd writes for a self reference, so the number arrives
  // unchanged and is simply too large for 12 hunks.
  beyond[2] = {kMapSelf, 200};
  H undefined = stored;
  undefined[1] = {14, 0};
  H parent = stored;
  // build_chd records symbol 11 as a parent copy at the hunk's own unit, here 1, so the map CRC
  // matches and the missing parent is the only thing wrong.
  parent[1] = {11, 0};  // parent copy without a parent
  H run_past_end = stored;
  run_past_end[11] = {8, 0};  // RLE large: at least 19 more hunks
  // The twelve stored hunks need 64 bits of code table, 48 of types and 192 of CRCs, 38 bytes in
  // all; a length of 12 ends the map after eight types. Byte 16 of the map starts the code table:
  // 0x22 turns two 4-bit codes into 2-bit ones, and 2/4 + 14/16 exceeds 1. Only compressor slot 0
  // is set in the header, so type 1 names an empty slot, whereas type 0 names a real codec with a
  // block of no bytes.
  const Case cases[] = {
      {"self references in a loop", build_chd(loop), CHDERR_INVALID_DATA},
      {"self reference to itself", build_chd(to_itself), CHDERR_INVALID_DATA},
      {"self reference beyond the hunks", build_chd(beyond), CHDERR_INVALID_FILE},
      {"undefined entry type", build_chd(undefined), CHDERR_INVALID_FILE},
      {"parent copy without parent", build_chd(parent), CHDERR_REQUIRES_PARENT},
      {"run past the last hunk", build_chd(run_past_end), CHDERR_INVALID_FILE},
      {"wrong map CRC", build_chd(stored, {}, 1), CHDERR_INVALID_FILE},
      {"blocks past the end of the file", build_chd(stored, {}, 0, 1u << 30), CHDERR_INVALID_FILE},
      {"blocks over the header", build_chd(stored, {}, 0, 8), CHDERR_INVALID_FILE},
      {"map longer than the file", build_chd(stored, [](Bytes& b) { put_be(b, size_t(get_be(b, 40, 8)), 1u << 30, 4); }),
       CHDERR_INVALID_FILE},
      {"map cut short", build_chd(stored, [](Bytes& b) { put_be(b, size_t(get_be(b, 40, 8)), 12, 4); }),
       CHDERR_INVALID_FILE},
      {"compressor slot 1 empty", build_chd(H(12, Hunk{1, 0})), CHDERR_INVALID_FILE},
      {"empty block", build_chd(H(12, Hunk{0, 0})), CHDERR_DECOMPRESSION_ERROR},
      {"code table over-subscribed", build_chd(stored, [](Bytes& b) { b[size_t(get_be(b, 40, 8)) + 16] = 0x22; }),
       CHDERR_INVALID_FILE},
      {"stored data damaged", build_chd(stored, [](Bytes& b) { b[kFirstOffset + 3 * kHunkBytes + 17] ^= 4; }),
       CHDERR_DECOMPRESSION_ERROR},
  };
  for (const Case& c : cases) EXPECT_EQ(exercise_bytes(c.file), c.want) << c.name;
}

// Long runs of copies (the same hunk again, the next hunk) are decoded by runs: their CRC must still be
// the one of every record, whatever the runs' lengths and where their offsets start.
TEST_F(Hostile, LongRunsOfCopies) {
  using H = std::vector<Hunk>;
  H hunks(130, Hunk{kMapUncompressed, 0});
  // target[i] is the stored hunk whose contents hunk i must show. Stored hunks are filled with
  // their own number, and 129 is the highest, so one byte identifies them.
  std::vector<uint32_t> target(130);
  for (uint32_t i = 0; i < 130; ++i) target[i] = i;
  // Follows the map's rules beside the file: a self entry sets the target, 9 repeats the previous
  // one and 10 moves one further. It relies on the last target, so the calls must stay in file
  // order.
  auto add = [&](uint8_t type, uint32_t count, uint64_t value = 0) {
    for (uint32_t i = 0; i < count; ++i) {
      hunks.push_back({type, value});
      const uint32_t last = type == kMapSelf ? uint32_t(value) : target.back() + (type == 10);
      target.push_back(last);
    }
  };
  add(kMapSelf, 1, 0);
  add(10, 129);  // 1 to 129
  add(9, 700);   // 129 again
  add(kMapSelf, 1, 7);
  add(10, 100);  // 8 to 107
  add(9, 1);
  add(10, 3);
  const Bytes file = build_chd(hunks);
  write_file(path("runs.chd"), file);
  chd_file* f = nullptr;
  ASSERT_EQ(chd_open_file(path("runs.chd"), CHD_OPEN_READ, nullptr, &f), CHDERR_NONE);
  Bytes hunk(kHunkBytes);
  for (uint32_t i = 0; i < target.size(); ++i) {
    ASSERT_EQ(chd_read(f, i, hunk.data()), CHDERR_NONE) << i;
    ASSERT_EQ(hunk[100], uint8_t(target[i])) << i;
  }
  chd_close(f);
  // The deltas alter the CRC in its lowest bit, in its upper byte and in its top bit, so a
  // comparison of only part of it would be caught.
  for (const uint16_t delta : {1, 0x100, 0x8000}) EXPECT_EQ(exercise_bytes(build_chd(hunks, {}, delta)), CHDERR_INVALID_FILE);
  H beyond = hunks;
  beyond.push_back({kMapSelf, target.size() - 1});
  beyond.push_back({10, 0});  // the hunk after the last
  EXPECT_EQ(exercise_bytes(build_chd(beyond)), CHDERR_INVALID_FILE);
}

// A map length and a logical size inflated as far as the map's own bound lets them go (a run code covers
// at most 274 hunks for three codes): the header claims hundreds of millions of hunks, which the map's
// bits cannot describe. The file is refused before anything is sized by that claim, which a child with
// a small address space shows; an allocation for the claim would fail there as out of memory.
TEST_F(Hostile, InflatedMapAndLogicalSizeAllocateByWhatTheFileHolds) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer reserves more address space than the limit allows";
#else
  const Bytes base = read_file(path("default.chd"));
  const size_t map = size_t(get_be(base, 40, 8));
  struct Case {
    const char* name;
    size_t tail;  // bytes appended and counted as map bytes
    bool random;
  };
  const Case cases[] = {{"random tail", 400000, true}, {"zero tail", 1000000, false}, {"no tail", 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes b = base;
    // The + 1 keeps the seed from being 0, a state this xorshift generator never leaves.
    Rng rng{uint64_t(c.tail) + 1};
    for (size_t i = 0; i < c.tail; ++i) b.push_back(c.random ? uint8_t(rng.next()) : 0);
    // Everything after the 16-byte map header up to the end of the file is declared as map, so the
    // length itself stays within the file.
    const uint64_t map_bytes = b.size() - map - 16;
    put_be(b, map, map_bytes, 4);
    // For 1,000,000 map bytes this gives (2,666,666 + 1) * 274 = 730,666,758 hunks. At even one
    // byte per hunk that exceeds the child's 256 MiB. The cap keeps the count within 32 bits.
    const uint64_t hunks = std::min<uint64_t>((map_bytes * 8 / 3 + 1) * 274, 0xFFFFFFFF);
    put_be(b, 32, hunks * get_be(b, 56, 4), 8);
    write_file(path("inflated.chd"), b);
    // The child's exit code is the chd_error itself. A hang ends in SIGALRM after 60 seconds and
    // shows as 128 + 14 = 142, so it cannot pass for the expected error.
    const int status = run_with_alarm(
        60, [&] { return int(exercise(path("inflated.chd"))); }, uint64_t(256) << 20);
    EXPECT_EQ(status, int(CHDERR_INVALID_FILE)) << chd_error_string(chd_error(status & 0x7F));
  }
#endif
}

TEST_F(Hostile, TruncatedFiles) {
  for (const char* name : {"default.chd", "none.chd", "cdfl.chd"}) {
    const Bytes base = read_file(path(name));
    // The lengths cut inside the magic, inside the header, one byte short of its 124 bytes, right
    // after it, and then in the body up to a single missing byte. Which error results depends on
    // the cut, so any error will do.
    for (size_t len : {size_t(0), size_t(7), size_t(16), size_t(123), size_t(124), size_t(200), base.size() / 3,
                       base.size() / 2, base.size() - 17, base.size() - 1}) {
      Bytes b(base.begin(), base.begin() + std::ptrdiff_t(len));
      EXPECT_NE(exercise_bytes(b), CHDERR_NONE) << name << " cut to " << len;
    }
  }
}

// Bounded random mutation: a few bytes changed, biased towards header, metadata and map, then every hunk
// and metadata entry read. Only the absence of crashes, hangs and sanitizer reports is checked, plus
// that damage to the map and the hunk data is noticed.
TEST_F(Hostile, RandomMutations) {
  // The fixed seed repeats the same mutations for the same input files, so a failing round can be
  // reproduced.
  Rng rng{0x5eed};
  for (const char* name : {"default.chd", "none.chd", "cdlz.chd", "cdfl.chd"}) {
    const Bytes base = read_file(path(name));
    const size_t map = size_t(get_be(base, 40, 8));
    const bool compressed = get_be(base, 16, 4) != 0;
    int noticed = 0, rounds = 300;
    for (int round = 0; round < rounds; ++round) {
      Bytes b = base;
      const int changes = 1 + int(rng.next() % 4);
      bool in_map_or_data = false;
      for (int c = 0; c < changes; ++c) {
        size_t at;
        // The picks are the 124-byte header, the 400 bytes after it, the map up to the end of the
        // file, or any byte at all.
        switch (rng.next() % 4) {
          case 0: at = rng.next() % 124; break;
          case 1: at = 124 + rng.next() % 400; break;
          case 2: at = map + rng.next() % (b.size() - map); break;
          default: at = rng.next() % b.size(); break;
        }
        at %= b.size();
        const uint8_t old = b[at];
        // Half the changes flip one bit and half store a random byte. The random byte can equal
        // the old one, which is why the next line compares before counting it as damage.
        b[at] = (rng.next() & 1) ? uint8_t(b[at] ^ (1u << (rng.next() % 8))) : uint8_t(rng.next());
        if (b[at] != old && at >= map && compressed) in_map_or_data = true;
      }
      const chd_error err = exercise_bytes(b);
      // Only rounds that changed a byte at or after the map's offset in a compressed file count
      // here; for the others, finishing without a crash is the whole test.
      if (in_map_or_data && err != CHDERR_NONE) ++noticed;
    }
    if (compressed) {
      EXPECT_GT(noticed, 0) << name;
    }
  }
}

}  // namespace
}  // namespace vorda::chd::test
