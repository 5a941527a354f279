/*
 * Checks directory listing and boot file reading on ISO 9660 images, mostly ones built by
 * genisoimage from a small known tree. The parameterised test wraps one image in several disc
 * layouts and compares the listing with what isoinfo prints, then reads files back against their
 * sources. The Damaged fixture holds an image in memory instead: a test lists it once, patches
 * bytes of single directory records through record(), and lists or reads again to see what
 * changed. A disc with synthetic sectors covers the limit on directory size, which no real image
 * of sensible size could reach.
 */
#include "gdrom/iso9660.hpp"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <tuple>

#include "support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vorda::gdrom::test;
using vorda::gdrom::Disc;
using vorda::gdrom::IsoEntry;
using vorda::gdrom::list_iso9660;
using vorda::gdrom::open_disc;

using Listed = std::tuple<std::string, uint32_t, uint32_t, bool>;  // path, stored extent, size, directory

// The tree every layout carries: a boot file, a 5,000-byte file, a directory
// that needs two sectors, an empty file and a name without extension.
void write_tree(const fs::path& src) {
  // 70,001 bytes are 34 full sectors and 369 bytes, so a reader that returned whole sectors
  // instead of the stored size would fail the comparison.
  write_file(src / "BKDC.BIN", pattern(70001, 1));
  write_file(src / "ABCDEFGH.BIN", pattern(3000, 2));
  write_file(src / "EMPTY.BIN", {});
  write_file(src / "DATA" / "X.BIN", pattern(5000, 3));
  write_text(src / "DATA" / "SUB" / "README", "x\n");
  // A record for a name such as F100.BIN;1 takes at least 33 + 10 bytes, rounded up to 44, so
  // sixty need 2,640 bytes and run into a second 2,048-byte sector.
  for (int i = 0; i < 60; ++i) write_text(src / "MANY" / ("F" + std::to_string(100 + i) + ".BIN"), "f");
  write_file(src / "ip.bin", boot_header("BKDC.BIN        "));
}

// isoinfo -l as (path, stored extent, size, directory), names cut at ";".
std::set<Listed> isoinfo_listing(const fs::path& iso, uint32_t session_start) {
  std::string command = std::string(ISOINFO) + " -l -i " + quote(iso);
  // With a session start the stored extents count from that LBA while the ISO file itself begins
  // at sector 0. The -N option lets isoinfo subtract the difference, and it still prints the
  // extents as stored.
  if (session_start) command += " -N " + std::to_string(session_start);
  std::istringstream text(capture(command + " 2>/dev/null"));
  const std::string heading = "Directory listing of /";
  std::set<Listed> out;
  std::string dir, line;
  while (std::getline(text, line)) {
    if (line.rfind(heading, 0) == 0) {
      // The rest of the heading ends in a slash, or is empty for the root, so a name can be
      // appended below without a separator.
      dir = line.substr(heading.size());
      continue;
    }
    // "d---------   0    0    0            2048 Dec 18 2026 [     23 02]  NAME;1 "
    const size_t open = line.find('['), close = line.find(']');
    // Headings, blank lines and other chatter are dropped: an entry line starts with its type
    // letter and has the bracketed extent.
    if (line.empty() || (line[0] != 'd' && line[0] != '-') || open == std::string::npos ||
        close == std::string::npos)
      continue;
    std::istringstream head(line.substr(0, open)), bracket(line.substr(open + 1));
    std::string perms, links, uid, gid;
    uint32_t size, extent;
    head >> perms >> links >> uid >> gid >> size;
    bracket >> extent;
    // Skips the bracket and the two blanks after it. The blank that ends the line is cut next.
    std::string name = line.substr(close + 3);
    name = name.substr(0, name.find_last_not_of(' ') + 1);
    if (name == "." || name == "..") continue;
    // Directories have no version suffix: find() then gives npos and substr() keeps the whole
    // name.
    out.emplace(dir + name.substr(0, name.find(';')), extent, size, line[0] == 'd');
  }
  return out;
}

// Turns absolute LBAs back into stored extents so that they compare with isoinfo. The subtraction
// is meant to wrap: with a bias of -150, LBA 45,020 becomes extent 45,170.
std::set<Listed> ours(const std::vector<IsoEntry>& entries, uint32_t bias) {
  std::set<Listed> out;
  for (const IsoEntry& e : entries) out.emplace(e.path, e.lba - bias, e.size, e.is_dir);
  return out;
}

struct Layout {
  const char* name;
  const char* sheet;       // "cue2048", "cue2352" or "gdi"
  uint32_t session_start;  // -C 0,N; 0 for extents relative to the track
  uint32_t bias;           // expected LBA bias
};

class IsoLayout : public ::testing::TestWithParam<Layout> {};

// A disc image around an ISO of the tree: a CUE sheet with one data track, or a
// GD-ROM GDI with a small data track, a sox audio track and the ISO at 45,000.
std::unique_ptr<Disc> open_layout(const ScratchDir& dir, const Layout& l, const fs::path& iso) {
  const auto cooked = read_file(iso);
  std::string error;
  const std::string sheet = l.sheet;
  if (sheet == "cue2048") {
    // The ISO already consists of 2,048-byte sectors, so this layout uses a plain copy; the raw
    // layouts below frame each sector first.
    write_text(dir / "disc.cue", "FILE \"game.iso\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n");
    fs::copy_file(iso, dir / "game.iso");
    return open_disc(dir / "disc.cue", error);
  }
  if (sheet == "cue2352") {
    write_file(dir / "game.bin", to_raw(cooked, 0));
    write_text(dir / "disc.cue", "FILE game.bin BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n");
    return open_disc(dir / "disc.cue", error);
  }
  write_file(dir / "track01.bin", to_raw(pattern(2048 * 40, 5), 0));
  cd_audio(dir / "track02.raw");
  write_file(dir / "track03.bin", to_raw(cooked, 45000));
  write_text(dir / "disc.gdi",
             "3\n1 0 4 2352 track01.bin 0\n2 600 0 2352 track02.raw 0\n3 45000 4 2352 track03.bin 0\n");
  auto d = open_disc(dir / "disc.gdi", error);
  // EXPECT is used because ASSERT cannot return from a function with a result; the caller asserts
  // that the disc is not null.
  EXPECT_NE(d, nullptr) << error;
  return d;
}

// Compares the listing with isoinfo as a set, so order is checked separately. After that it reads
// the boot file and some named files through the same disc.
TEST_P(IsoLayout, ListingEqualsIsoinfoAndTheBootFileEqualsItsSource) {
  VORDA_NEED_TOOL(GENISOIMAGE);
  VORDA_NEED_TOOL(ISOINFO);
  VORDA_NEED_TOOL(SOX);
  const Layout& l = GetParam();
  ScratchDir dir;
  write_tree(dir / "src");
  const std::string extra = "-G " + quote(dir / "src" / "ip.bin") +
                            (l.session_start ? " -C 0," + std::to_string(l.session_start) : "");
  make_iso(dir / "src", dir / "game.iso.tmp", extra);
  // The fixture needs a name other than game.iso: one layout copies it to that name in the same
  // folder, and copy_file fails when the target exists.
  fs::rename(dir / "game.iso.tmp", dir / "fixture.iso");
  auto d = open_layout(dir, l, dir / "fixture.iso");
  ASSERT_NE(d, nullptr);

  std::vector<IsoEntry> entries;
  ASSERT_TRUE(list_iso9660(*d, entries));
  const auto oracle = isoinfo_listing(dir / "fixture.iso", l.session_start);
  // Guards against two empty sets comparing equal when isoinfo fails, since its error output is
  // discarded. The directory MANY alone gives 60 entries.
  ASSERT_GT(oracle.size(), 60u);
  EXPECT_EQ(ours(entries, l.bias), oracle);

  // Pre-order, names as stored.
  std::vector<std::string> paths;
  for (const auto& e : entries) paths.push_back(e.path);
  const auto at = [&](const std::string& p) {
    return std::find(paths.begin(), paths.end(), p) - paths.begin();
  };
  EXPECT_LT(at("DATA"), at("DATA/X.BIN"));
  EXPECT_LT(at("DATA/SUB"), at("DATA/SUB/README."));
  // A path that is not found gets the index paths.size(), which would satisfy the comparison
  // above, so this line proves that the entry exists. The stored name of README ends in a dot.
  EXPECT_LT(at("DATA/SUB/README."), static_cast<long>(paths.size()));

  std::vector<uint8_t> boot;
  std::string found;
  // An empty name asks for the file named in the boot header.
  ASSERT_TRUE(d->read_boot_file("", boot, &found));
  EXPECT_EQ(found, "BKDC.BIN");
  write_file(dir / "boot.out", boot);
  run("cmp -s " + quote(dir / "boot.out") + " " + quote(dir / "src" / "BKDC.BIN"));

  struct Named {
    const char* asked;
    const char* found;
    const char* source;
  } named[] = {{"bkdc.bin", "BKDC.BIN", "BKDC.BIN"},
               {"Data/x.Bin", "DATA/X.BIN", "DATA/X.BIN"},
               {"EMPTY.BIN", "EMPTY.BIN", "EMPTY.BIN"}};
  for (const Named& n : named) {
    // The buffer starts with three stale bytes, so reading EMPTY.BIN must clear it to match its
    // empty source.
    std::vector<uint8_t> bytes(3, 0xAA);
    ASSERT_TRUE(d->read_boot_file(n.asked, bytes, &found)) << n.asked;
    EXPECT_EQ(found, n.found);
    EXPECT_EQ(bytes, read_file(dir / "src" / n.source)) << n.asked;
  }
  std::vector<uint8_t> bytes;
  EXPECT_FALSE(d->read_boot_file("DATA", bytes)) << "a directory is not a file";
  EXPECT_FALSE(d->read_boot_file("X.BIN", bytes)) << "the match is on the whole path";
}

// The bias is the LBA where the ISO lies minus the session start its extents count from. For the
// GDI layouts that is 45,000 - 45,150 = -150, or 45,000 - 150 = 44,850. Both CUE layouts start at
// 0 and need none.
INSTANTIATE_TEST_SUITE_P(Bias, IsoLayout,
                         ::testing::Values(Layout{"Cue2048", "cue2048", 0, 0},
                                           Layout{"Cue2352", "cue2352", 0, 0},
                                           Layout{"GdiAbsolute", "gdi", 45000, 0},
                                           Layout{"GdiLeadIn", "gdi", 45150, static_cast<uint32_t>(-150)},
                                           Layout{"GdiTrackRelative", "gdi", 0, 45000},
                                           Layout{"GdiTrackRelativeLeadIn", "gdi", 150, 44850}),
                         [](const auto& info) { return std::string(info.param.name); });

// The leaf's path at 16 levels is sixteen times "D/" plus LEAF.TXT, 40 characters. At 17 levels
// the 17 directories are still listed, but the walk fails before it reaches the leaf.
TEST(IsoDepth, SixteenLevelsAreListedSeventeenFail) {
  VORDA_NEED_TOOL(GENISOIMAGE);
  for (int levels : {16, 17}) {
    ScratchDir dir;
    fs::path p = dir / "src";
    for (int i = 0; i < levels; ++i) p /= "D";
    write_text(p / "LEAF.TXT", "leaf");
    // The -D option stops genisoimage from moving deep directories closer to the root, which would
    // hide the depth under test.
    MemDisc d(make_iso(dir / "src", dir / "deep.iso", "-D"), 0);
    std::vector<IsoEntry> entries;
    const bool ok = list_iso9660(d, entries);
    EXPECT_EQ(ok, levels == 16) << levels;
    if (ok)
      EXPECT_EQ(entries.back().path.size(), 16u * 2 + 8);
    else
      EXPECT_EQ(entries.size(), 17u) << "the entries before the failure stay";
  }
}

// A small genuine image held in memory, to damage.
struct Damaged : ::testing::Test {
  void SetUp() override {
    if (std::string(GENISOIMAGE).empty()) GTEST_SKIP();
    write_tree(dir / "src");
    disc = std::make_unique<MemDisc>(
        make_iso(dir / "src", dir / "d.iso", "-G " + quote(dir / "src" / "ip.bin")), 0);
    ASSERT_TRUE(list_iso9660(*disc, entries));
  }
  // The reference points into the listing taken before any damage, so tests list the damaged image
  // into a vector of their own. A missing path throws and so fails the test.
  const IsoEntry& entry(const std::string& path) {
    for (const auto& e : entries) {
      if (e.path == path) return e;
    }
    throw std::runtime_error("no entry " + path);
  }
  // Gives the writable bytes of an entry's directory record. The plain multiplication works
  // because the image starts at LBA 0 and has 2,048-byte sectors. Tests patch the length at 0,
  // extent at 2, size at 10, flags at 25, name length at 32 and name from 33.
  uint8_t* record(const IsoEntry& e) {
    return disc->image.data() + size_t{e.record_lba} * 2048 + e.record_offset;
  }
  // Writes the little-endian half of a field that ISO 9660 stores in both byte orders. The
  // big-endian copy behind it keeps its old value, so the tests depend on the listing using this
  // half.
  static void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
  }

  ScratchDir dir;
  std::unique_ptr<MemDisc> disc;
  std::vector<IsoEntry> entries;
};

// Each field is exactly 16 bytes, as the copy below needs. Strings with zeros pass their length,
// or they would end at the first zero. Only trailing blanks and zeros are trimmed: the X in the
// last case keeps the blanks before it in the name, which then matches no file.
TEST_F(Damaged, BootHeaderNameIsTrimmedOfBlanksAndZeros) {
  struct Case {
    std::string field;
    bool found;
  } cases[] = {{std::string("ABCDEFGH.BIN    "), true},
               {std::string("ABCDEFGH.BIN\0\0\0\0", 16), true},
               {std::string("abcdefgh.bin \0 \0", 16), true},
               {std::string(16, ' '), false},
               {std::string("ABCDEFGH.BIN  X "), false}};
  for (const Case& c : cases) {
    std::memcpy(disc->image.data() + 0x60, c.field.data(), 16);
    std::vector<uint8_t> out;
    std::string found;
    EXPECT_EQ(disc->read_boot_file("", out, &found), c.found) << c.field;
    if (c.found) {
      EXPECT_EQ(found, "ABCDEFGH.BIN");
      EXPECT_EQ(out, pattern(3000, 2));
    }
  }
}

TEST_F(Damaged, DirectoriesAreNeverTheFileFound) {
  std::vector<uint8_t> out;
  EXPECT_FALSE(disc->read_boot_file("data", out)) << "DATA is a directory";
  // EMPTY.BIN, listed after the directory DATA, renamed to data;1.
  uint8_t* r = record(entry("EMPTY.BIN"));
  // The new name is shorter than EMPTY.BIN;1, so it fits in the existing record. The name found is
  // expected in upper case although the record now holds lower case.
  r[32] = 6;
  std::memcpy(r + 33, "data;1", 6);
  std::string found;
  out.assign(4, 1);
  EXPECT_TRUE(disc->read_boot_file("DATA", out, &found));
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(found, "DATA");
}

TEST_F(Damaged, RecordsNeverReadPastTheirSector) {
  // The last record of the first sector of MANY claims a length past the sector's end.
  const IsoEntry many = entry("MANY");
  // Finds the record with the highest offset in that sector. Damaging the last one costs a single
  // entry, because nothing follows it there and the second sector of MANY is still scanned.
  const IsoEntry* last = nullptr;
  for (const auto& e : entries) {
    if (e.record_lba == many.lba && (!last || e.record_offset > last->record_offset)) last = &e;
  }
  ASSERT_NE(last, nullptr);
  ASSERT_GT(last->record_offset + 255, 2048u);
  const std::string cut = last->path;
  record(*last)[0] = 255;
  std::vector<IsoEntry> now;
  EXPECT_TRUE(list_iso9660(*disc, now));
  EXPECT_EQ(now.size(), entries.size() - 1);
  EXPECT_EQ(std::count_if(now.begin(), now.end(), [&](const IsoEntry& e) { return e.path == cut; }), 0);

  // A name longer than its record ends the scan of its sector too.
  const IsoEntry x = entry("DATA/X.BIN");
  record(x)[32] = 250;
  EXPECT_TRUE(list_iso9660(*disc, now));
  // The first damage is still in place, so two entries are missing now. X.BIN comes after SUB in
  // DATA, hence SUB and its file stay listed.
  EXPECT_EQ(now.size(), entries.size() - 2);
}

TEST_F(Damaged, LoopingDirectoriesEndTheWalk) {
  // Every record of the root names the root itself as a directory.
  const IsoEntry root_child = entries.front();
  uint8_t* sector = disc->image.data() + size_t{root_child.record_lba} * 2048;
  // The root's first record describes the root itself, so its own extent can be read from bytes 2
  // to 5. The top byte is cast first because shifting it as an int could reach the sign bit.
  const uint32_t root = sector[2] | sector[3] << 8 | sector[4] << 16 | static_cast<uint32_t>(sector[5]) << 24;
  for (const IsoEntry& e : entries) {
    if (e.record_lba != root_child.record_lba) continue;
    put32(record(e) + 2, root);
    put32(record(e) + 10, 2048);
    record(e)[25] |= 2;
  }
  std::vector<IsoEntry> now;
  EXPECT_FALSE(list_iso9660(*disc, now));
  EXPECT_LE(now.size(), vorda::gdrom::kIsoMaxEntries);
}

// Every LBA reads as the same empty directory sector.
class EndlessDisc : public Disc {
 public:
  // One data track spans nearly the whole 32-bit LBA range, so reads do not fail for lack of
  // sectors. finish_tracks() runs once the track is in the list.
  EndlessDisc() {
    tracks.push_back({1, 0, 0xFFFFFFFF, 2048, 1});
    finish_tracks();
  }
  bool read_sector(uint32_t lba, uint8_t* out) override {
    std::memset(out, 0, 2048);
    if (lba == 16) {  // volume descriptor: a root of 4 GiB - 1 at extent 20
      std::memcpy(out + 1, "CD001", 5);
      out[158] = 20;
      std::memset(out + 166, 0xFF, 4);
    } else if (lba == 20) {  // the root's own record
      out[0] = 34;
      out[2] = 20;
      out[32] = 1;
    }
    ++reads;
    return true;
  }
  // Counts the sectors asked for. A root of 4 GiB - 1 would take 2,097,152 reads, so the test can
  // tell that the limit stopped the walk; the 8 extra allow for reads outside the directory scan.
  size_t reads = 0;
};

TEST(IsoBounds, HugeDirectoryOverAnEndlessDiscEnds) {
  EndlessDisc d;
  std::vector<IsoEntry> entries;
  EXPECT_FALSE(list_iso9660(d, entries));
  EXPECT_LE(d.reads, vorda::gdrom::kIsoMaxDirectorySectors + 8);
}

TEST_F(Damaged, FileSizesBeyondTheLimitAreRefusedBeforeReading) {
  const IsoEntry boot = entry("BKDC.BIN");
  // Close to the 32-bit limit: rounding this size up to whole sectors in 32 bits would wrap to a
  // tiny value, as 0xFFFFFFF0 + 2047 gives 0x7EF.
  put32(record(boot) + 10, 0xFFFFFFF0u);
  std::vector<uint8_t> out;
  EXPECT_FALSE(disc->read_boot_file("", out));
  EXPECT_TRUE(out.empty());
  put32(record(boot) + 10, vorda::gdrom::kMaxBootFileBytes);  // allowed, but runs off the disc
  EXPECT_FALSE(disc->read_boot_file("", out));
}

TEST_F(Damaged, NoVolumeDescriptorOrNoAcceptedBias) {
  std::vector<IsoEntry> now;
  std::vector<uint8_t> out;
  auto root = disc->image.data() + size_t{entries.front().record_lba} * 2048;
  root[32] = 2;  // the root's record of itself no longer matches any candidate
  EXPECT_FALSE(list_iso9660(*disc, now));
  EXPECT_FALSE(disc->read_boot_file("", out));
  // Restores the root record so that the broken descriptor signature is the only cause of the next
  // failure.
  root[32] = 1;
  disc->image[16 * 2048 + 1] = 'X';
  EXPECT_FALSE(list_iso9660(*disc, now));
  EXPECT_TRUE(now.empty());
}

}  // namespace
