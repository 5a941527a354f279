// Texture identity (canonical blob and XXH64), file names, pack indexing and loading, dumps.
#include "render/png.hpp"
#include "render/texture_pack.hpp"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace vorda::render;

// Returns what the command prints on standard output. If popen fails the result is empty, so a
// caller that compares it with expected text fails instead of passing by accident.
std::string run_output(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[256];
    while (fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
  }
  return out;
}

struct TempDir : test_support::TempDir {
  TempDir() : test_support::TempDir("pack") {}
};

// The temporary stream closes at the end of the statement, so the file is complete before the next
// step reads it. The parent folder must already exist.
void write_text(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// The fields not set here keep their defaults, so the result is twiddled, neither VQ nor
// mipmapped, with palette offset 0.
TextureInfo info(uint32_t format, uint32_t w, uint32_t h, uint32_t address = 0) {
  TextureInfo t;
  t.format = format, t.width = w, t.height = h, t.address = address;
  return t;
}

std::vector<uint8_t> patterned_vram(size_t size = 1 << 16) {
  std::vector<uint8_t> vram(size);
  // 37 is odd, so each run of 256 bytes takes every value once, and the added i >> 8 shifts the
  // next run by one: offset 0 holds 0, offset 256 holds 1. A read from the wrong page therefore
  // gives different bytes.
  for (size_t i = 0; i < size; ++i) vram[i] = uint8_t(i * 37 + (i >> 8));
  return vram;
}

Palette ramp_palette() {
  Palette p;
  // The multiplier is odd, so the low 24 bits differ for every entry. Products beyond 24 bits
  // spill only into the top byte, which the OR holds at 0xFF.
  for (uint32_t i = 0; i < p.size(); ++i) p[i] = 0xFF000000u | i * 0x010203u;
  return p;
}

// Uses EXPECT because gtest's ASSERT macros cannot return from a function that yields a value. A
// refused texture is recorded as a failure and the test goes on.
uint64_t hash_of(const TextureInfo& t, const std::vector<uint8_t>& vram, const Palette& p) {
  uint64_t h = 0;
  EXPECT_TRUE(texture_hash(t, vram.data(), vram.size(), p, h)) << t.describe();
  return h;
}

// Compares texture_hash with the xxhsum tool run on the written blob, so the hash is checked
// against an independent implementation and not against itself.
TEST(TextureBlob, HashEqualsXxhsumOfTheBlob) {
  const std::vector<uint8_t> vram = patterned_vram();
  const Palette palette = ramp_palette();
  TempDir dir;
  // One 16-bit texture and one palette texture, since the latter also appends colours to its blob.
  for (const TextureInfo& t : {info(kFormat565, 16, 8, 0x100), info(kFormatPal4, 8, 8, 0x40)}) {
    const std::vector<uint8_t> blob = texture_blob(t, vram.data(), vram.size(), palette);
    ASSERT_FALSE(blob.empty());
    EXPECT_EQ(std::string(blob.begin(), blob.begin() + 4), "DCTX");
    const fs::path file = dir.path / "blob.bin";
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(blob.data()), std::streamsize(blob.size()));
    char expect[32];
    // Padding to 16 digits keeps leading zeros. xxhsum prints the digits first and the file name
    // after them, hence the cut to 16 characters below.
    std::snprintf(expect, sizeof expect, "%016llx", static_cast<unsigned long long>(hash_of(t, vram, palette)));
    EXPECT_EQ(run_output(std::string(XXHSUM) + " -H64 " + file.string()).substr(0, 16), expect) << t.describe();
  }
}

// Pins the byte layout, because any change to it changes the hashes and with them the file names
// that packs rely on. The header takes 20 bytes, with width at 8, height at 12 and flags at 16,
// low byte first.
TEST(TextureBlob, LayoutAndSizes) {
  const std::vector<uint8_t> vram = patterned_vram();
  const Palette palette = ramp_palette();
  TextureInfo mm = info(kFormat565, 8, 8);
  mm.mipmapped = true, mm.twiddled = true, mm.stride_select = true;
  TextureInfo vq = info(kFormat1555, 16, 16, 0x800);
  vq.vq = true;
  TextureInfo vqmm = vq;
  vqmm.mipmapped = true;  // smaller levels: 1 + 4 + 16 + 64 texels -> 85 / 4 + 1 index bytes
  struct Case {
    const char* name;
    TextureInfo t;
    // Header, then codebook if VQ, then texel or index bytes. 16x8 in 565 is 128 texels of 2
    // bytes, so 256; 16x16 VQ is 2048 for the codebook plus 256 / 4 = 64 index bytes.
    size_t size;
    // The low three bits carry the format, 0x08 twiddled, 0x10 VQ, 0x20 mipmapped and 0x40 stride
    // select. The mipmapped 565 case is 1 + 8 + 0x20 + 0x40 = 0x69.
    uint8_t flags;
  } cases[] = {
      {"565 16x8", info(kFormat565, 16, 8), 20 + 256, 0x09},
      {"565 mipmapped: the full-size level only", mm, 20 + 128, 0x69},
      {"4444", info(kFormat4444, 8, 4), 20 + 64, 0x0A},
      {"VQ", vq, 20 + 2048 + 64, 0x18},
      {"VQ mipmapped", vqmm, 20 + 2048 + 64 + 22, 0x38},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> blob = texture_blob(c.t, vram.data(), vram.size(), palette);
    EXPECT_EQ(blob.size(), c.size) << c.name;
    ASSERT_GE(blob.size(), 20u);
    EXPECT_EQ(blob[4] | blob[5] << 8, 1) << c.name;
    EXPECT_EQ(blob[8] | blob[9] << 8, int(c.t.width)) << c.name;
    EXPECT_EQ(blob[12] | blob[13] << 8, int(c.t.height)) << c.name;
    EXPECT_EQ(blob[16], c.flags) << c.name;
    // The body starts with the codebook, or with the texels of the full-size level.
    EXPECT_EQ(blob[20], vram[c.t.vq ? c.t.address : c.t.address + level_offset(c.t)]) << c.name;
  }
}

// A texture that cannot be read in full gets neither blob nor hash, so it can never match a pack
// file by a partial hash.
TEST(TextureBlob, NoBlobForReservedFormatOrBytesPastVideoMemory) {
  const std::vector<uint8_t> vram = patterned_vram(4096);
  const Palette palette = ramp_palette();
  TextureInfo vq = info(kFormat565, 64, 64, 0);
  vq.vq = true;  // 2048 + 1024 index bytes fit
  TextureInfo vq_short = vq;
  vq_short.address = 2048;  // the index bytes run past the end
  // The 565 case needs 32 * 32 * 2 = 2048 bytes from 2049 and the pal8 case 4096 bytes from 1.
  // Both end at 4097, one byte past the memory.
  const TextureInfo cases[] = {info(kFormatReserved, 8, 8), info(kFormat565, 32, 32, 2048 + 1),
                               info(kFormatPal8, 64, 64, 1), vq_short};
  for (const TextureInfo& t : cases) {
    EXPECT_TRUE(texture_blob(t, vram.data(), vram.size(), palette).empty()) << t.describe();
    uint64_t h = 1;
    EXPECT_FALSE(texture_hash(t, vram.data(), vram.size(), palette, h));
  }
  // The same VQ texture at address 0 ends at 3072 and is accepted, which shows that the address
  // alone caused the refusal above.
  EXPECT_FALSE(texture_blob(vq, vram.data(), vram.size(), palette).empty());
  EXPECT_TRUE(texture_blob(info(kFormat565, 8, 8), nullptr, 0, palette).empty());
}

// The blob of a palette texture ends with the colours its texels refer to, and neither the address
// nor the palette bank enters the hash. Recolouring an entry matters only if some texel uses it.
TEST(TextureBlob, PaletteTexturesHashTheColoursTheyUse) {
  std::vector<uint8_t> vram(8192, 0);
  // pal8 8x8 at 0x100 using indices 3, 7 and 200.
  for (int i = 0; i < 64; ++i) vram[0x100 + i] = i % 3 == 0 ? 3 : i % 3 == 1 ? 7 : 200;
  Palette palette = ramp_palette();
  TextureInfo t = info(kFormatPal8, 8, 8, 0x100);
  t.palette_offset = 256;
  // 64 index bytes plus three distinct colours of 4 bytes each.
  EXPECT_EQ(texture_blob(t, vram.data(), vram.size(), palette).size(), 20u + 64 + 12);
  const uint64_t base = hash_of(t, vram, palette);

  Palette unused = palette;
  unused[256 + 4] ^= 0xFF;
  EXPECT_EQ(hash_of(t, vram, unused), base) << "an unused entry changed the hash";
  Palette used = palette;
  used[256 + 7] ^= 0xFF;
  EXPECT_NE(hash_of(t, vram, used), base);

  // The same texels elsewhere, with the same colours in another bank: same hash.
  std::copy(vram.begin() + 0x100, vram.begin() + 0x140, vram.begin() + 0x1000);
  // Games may upload one texture to another place or bank. Only the three used colours are copied
  // to the new bank, so the equal hash also shows that the other entries there are ignored.
  TextureInfo moved = t;
  moved.address = 0x1000, moved.palette_offset = 512;
  Palette bank = palette;
  for (int i : {3, 7, 200}) bank[512 + i] = palette[256 + i];
  EXPECT_EQ(hash_of(moved, vram, bank), base);
  // Stride select is one of the header flags, so it changes the hash even though texels and
  // colours stay the same.
  moved.stride_select = true;
  EXPECT_NE(hash_of(moved, vram, bank), base);

  // Entries past 1023 read as zero bytes.
  TextureInfo high = t;
  high.palette_offset = 1020;  // 1023 is used (3), 1027 and 1220 are past the end
  const std::vector<uint8_t> blob = texture_blob(high, vram.data(), vram.size(), palette);
  ASSERT_EQ(blob.size(), 20u + 64 + 12);
  // Indices 7 and 200 fall past the palette and give the last two colours, so 8 zero bytes end the
  // blob.
  EXPECT_EQ(std::vector<uint8_t>(blob.end() - 8, blob.end()), std::vector<uint8_t>(8, 0));
  const uint32_t c = palette[1023];
  // The colour of index 3 comes first among the three, stored low byte first.
  EXPECT_EQ(std::vector<uint8_t>(blob.end() - 12, blob.end() - 8),
            (std::vector<uint8_t>{uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16), uint8_t(c >> 24)}));

  // pal4: both nibbles of every byte count.
  std::vector<uint8_t> four(256, 0x21);
  // The other bytes use indices 1 and 2 and this one adds 15 and 9, which makes four colours of 4
  // bytes after 32 bytes of texels.
  four[5] = 0x9F;
  TextureInfo p4 = info(kFormatPal4, 8, 8);
  EXPECT_EQ(texture_blob(p4, four.data(), four.size(), palette).size(), 20u + 32 + 4 * 4);
}

TEST(TextureNames, FormatAndDumpNames) {
  TextureInfo t = info(kFormat565, 64, 32);
  t.vq = true, t.mipmapped = true;
  EXPECT_EQ(texture_format_name(t), "vq565mm");
  EXPECT_EQ(texture_format_name(info(kFormatPal8, 8, 8)), "pal8");
  EXPECT_EQ(texture_format_name(info(kFormatYuv422, 8, 8)), "yuv422");
  // The name is size, format and hash, with the hash in lower case and padded to 16 digits so that
  // it can be parsed back.
  EXPECT_EQ(dump_file_name(info(kFormat1555, 256, 128), 0x00FF00FF00FF00FFull), "256x128_1555_00ff00ff00ff00ff.png");
  uint64_t h = 0;
  // A dumped file can be placed in a pack under its own name, so the parser must accept what the
  // dumper writes.
  EXPECT_TRUE(hash_from_file_name(dump_file_name(t, 0xDEADBEEF12345678ull), h));
  EXPECT_EQ(h, 0xDEADBEEF12345678ull);
}

// An accepted name ends in an underscore, 16 hex digits and .png, with digits and extension in
// either case. The text before the underscore may be empty. The name with a space among its digits
// guards against a parser that skips leading blanks, as strtoull does.
TEST(TextureNames, HashFromFileName) {
  struct Case {
    const char* name;
    bool ok;
    uint64_t hash;
  } cases[] = {
      {"a_0123456789ABCDEF.PNG", true, 0x0123456789ABCDEFull},
      {"_0123456789abcdef.png", true, 0x0123456789abcdefull},
      {"hud icon 3_ffffffffffffffff.Png", true, ~0ull},
      {"0123456789abcdef.png", false, 0},
      {"a_0123456789abcdeg.png", false, 0},
      {"a-0123456789abcdef.png", false, 0},
      {"a_0123456789abcdef.jpg", false, 0},
      {"a_0123456789abcdef.png.bak", false, 0},
      {"a_ 123456789abcdef.png", false, 0},
      {"", false, 0},
  };
  for (const Case& c : cases) {
    uint64_t h = 0;
    EXPECT_EQ(hash_from_file_name(c.name, h), c.ok) << c.name;
    // After a refusal only the return value is checked; the output hash is not part of the
    // contract tested here.
    if (c.ok) {
      EXPECT_EQ(h, c.hash) << c.name;
    }
  }
}

// Builds a folder tree with one example of each kind of entry, then checks which hashes end up in
// the index.
TEST(TexturePackIndex, WalksNestedFoldersFollowsFileLinksAndCountsRepeats) {
  TempDir dir;
  const fs::path pack = dir.path / "pack", outside = dir.path / "outside";
  fs::create_directories(pack / "hud" / "deep");
  fs::create_directories(outside);
  write_text(pack / "a_00000000000000a1.png", "x");
  write_text(pack / "hud" / "b_00000000000000b2.PNG", "x");
  write_text(pack / "hud" / "deep" / "c_00000000000000c3.png", "x");
  write_text(pack / "hud" / "deep" / "notes.txt", "x");
  // Upper-case digits name the same hash as the lower-case file, so this counts as a repeat
  // whichever of the two is visited first.
  write_text(pack / "hud" / "deep" / "again_00000000000000C3.png", "x");  // repeat of c3
  write_text(outside / "d_00000000000000d4.png", "x");
  write_text(outside / "e_00000000000000e5.png", "x");
  fs::create_symlink(outside / "d_00000000000000d4.png", pack / "linked_00000000000000d4.png");
  // If this link were followed, e5 would join the index and d4 would be seen twice, raising the
  // repeat count to 2.
  fs::create_directory_symlink(outside, pack / "folder-link");  // not descended
  fs::create_directory(pack / "dir_00000000000000f6.png");       // a folder, not a file

  TexturePack tp;
  std::string error;
  testing::internal::CaptureStderr();
  ASSERT_TRUE(tp.index(pack, error)) << error;
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "texture pack: 1 files repeat a hash already in the pack; ignored\n");
  std::vector<uint64_t> hashes;
  // The comparison below is by position, so it also requires the index to iterate in ascending
  // order of hash.
  for (const auto& [h, path] : tp.indexed) hashes.push_back(h);
  EXPECT_EQ(hashes, (std::vector<uint64_t>{0xa1, 0xb2, 0xc3, 0xd4}));
  EXPECT_TRUE(tp.pack_active());

  TexturePack none;
  // A path that exists but is a plain file is refused like a missing one, and a refused index
  // leaves the pack inactive.
  EXPECT_FALSE(none.index(pack / "a_00000000000000a1.png", error));
  EXPECT_EQ(error, "not a directory: " + (pack / "a_00000000000000a1.png").string());
  EXPECT_FALSE(none.index(dir.path / "missing", error));
  EXPECT_FALSE(none.pack_active());
}

// The temporary folder itself is the pack root. Tests create their files first and call index()
// afterwards, so that the files are there to be found.
struct PackFixture : testing::Test {
  TempDir dir;
  TexturePack tp;
  // Draws a gradient with ImageMagick. The PNG32 prefix forces 8-bit RGBA, whatever the colours
  // would allow.
  fs::path make_png(const std::string& name, uint32_t w, uint32_t h) {
    const fs::path path = dir.path / name;
    const std::string cmd = std::string(CONVERT) + " -size " + std::to_string(w) + "x" + std::to_string(h) +
                            " gradient:red-blue PNG32:" + path.string();
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return path;
  }
  // Returns void because ASSERT_TRUE needs that. A failure here leaves only this helper, not the
  // calling test.
  void index() {
    std::string error;
    ASSERT_TRUE(tp.index(dir.path, error)) << error;
  }
};

// A loaded image stays in memory and is handed out again by pointer. A size that differs from the
// original draws a warning only if the proportions differ too.
TEST_F(PackFixture, LoadsAReplacementOnceAndWarnsOnlyAboutAnotherAspect) {
  const fs::path square = make_png("sq_0000000000000001.png", 512, 512);
  make_png("wide_0000000000000002.png", 512, 256);
  index();
  const TextureInfo t = info(kFormat565, 256, 256);
  testing::internal::CaptureStderr();
  const TexturePack::Image* a = tp.load(t, 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_NE(a, nullptr);
  // Reads the same file directly with the PNG reader, to compare against the pixels that the pack
  // returned.
  vorda::png::Image oracle;
  ASSERT_TRUE(vorda::png::read_file(square, oracle));
  EXPECT_EQ(a->width, 512u);
  EXPECT_TRUE(a->pixels == oracle.pixels);
  EXPECT_EQ(tp.cached_bytes, 512u * 512 * 4);
  // With the file gone, the second call can succeed only from memory, and the same pointer shows
  // that nothing was copied.
  fs::remove(square);  // a second load does not read the file again
  EXPECT_EQ(tp.load(t, 1), a);

  testing::internal::CaptureStderr();
  // The mismatch in aspect is only a warning; the image is still returned.
  ASSERT_NE(tp.load(t, 2), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "texture pack: " + (dir.path / "wide_0000000000000002.png").string() +
                " is 512x256, the original is 256x256; it will be stretched\n");
  EXPECT_EQ(tp.load(t, 3), nullptr);  // not in the pack
  EXPECT_GT(tp.load_ms, 0.0);
}

TEST_F(PackFixture, AFileThatIsNotAPngFailsOnce) {
  write_text(dir.path / "bad_00000000000000aa.png", "this is no picture");
  index();
  testing::internal::CaptureStderr();
  EXPECT_EQ(tp.load(info(kFormat565, 8, 8), 0xaa), nullptr);
  const std::string first = testing::internal::GetCapturedStderr();
  // rfind with position 0 tests for a prefix, so the wording after "png: " is left open.
  EXPECT_EQ(first.rfind("texture pack: " + (dir.path / "bad_00000000000000aa.png").string() + ": png: ", 0), 0u) << first;
  testing::internal::CaptureStderr();
  // The failure is remembered: the second attempt stays silent and the failure count remains 1.
  EXPECT_EQ(tp.load(info(kFormat565, 8, 8), 0xaa), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(tp.load_failures, 1u);
  EXPECT_EQ(tp.cached_bytes, 0u);
}

TEST_F(PackFixture, BeyondTheBudgetOnlyTheLatestImageIsKept) {
  make_png("a_0000000000000001.png", 64, 64);
  make_png("b_0000000000000002.png", 32, 32);
  const fs::path c = make_png("c_0000000000000003.png", 16, 16);
  index();
  // The budget is 16484 bytes. The first image takes 16384 and fits; the second needs 4096 and the
  // third 1024, but only 100 are left.
  tp.budget = 64 * 64 * 4 + 100;
  const TextureInfo t = info(kFormat565, 64, 64);
  const TexturePack::Image* a = tp.load(t, 1);
  const TexturePack::Image* b = tp.load(t, 2);
  ASSERT_NE(a, nullptr);
  // An image over budget goes to the single scratch slot, which the next such load overwrites. A
  // pointer to it is therefore good only until then.
  ASSERT_EQ(b, &tp.scratch);
  EXPECT_EQ(b->width, 32u);
  EXPECT_EQ(tp.load(t, 3), &tp.scratch);
  EXPECT_EQ(tp.scratch.width, 16u);
  EXPECT_EQ(tp.load(t, 2)->width, 32u);  // read again from its file
  // Neither the scratch image nor the repeated loads count towards the cached bytes.
  EXPECT_EQ(tp.cached_bytes, 64u * 64 * 4);
  EXPECT_EQ(tp.loaded.size(), 1u);
}

TEST_F(PackFixture, DumpsEachHashOnceAndKeepsWhatIsThere) {
  const fs::path dump = dir.path / "dump" / "nested";
  // A plain file that later stands where a folder would be needed, to make open_dump fail.
  write_text(dir.path / "placeholder", "");
  std::string error;
  ASSERT_TRUE(tp.open_dump(dump, error)) << error;
  // Placed before the second pack opens the folder, as if left by an earlier run. The short text
  // makes any overwrite visible.
  write_text(dump / "64x64_565_00000000000000aa.png", "old");
  TexturePack reopened;
  ASSERT_TRUE(reopened.open_dump(dump, error));

  std::vector<uint32_t> pixels(64 * 64, 0xFF336699);
  const TextureInfo t = info(kFormat565, 64, 64);
  reopened.write_dump(t, 0xaa, pixels.data(), pixels.size());  // already there
  reopened.write_dump(t, 0xbb, pixels.data(), pixels.size());
  reopened.write_dump(t, 0xbb, pixels.data(), pixels.size());
  // 10 texels cannot fill 64x64, so nothing is written or counted.
  reopened.write_dump(t, 0xcc, pixels.data(), 10);  // too few texels
  EXPECT_EQ(reopened.dumped, 1u);
  std::ifstream old(dump / "64x64_565_00000000000000aa.png");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(old), {}), "old");
  const fs::path written = dump / "64x64_565_00000000000000bb.png";
  // Asks ImageMagick, so the dump is judged by another PNG reader than the one under test.
  EXPECT_EQ(run_output(std::string(IDENTIFY) + " -format '%w %h %m' " + written.string()), "64 64 PNG");
  EXPECT_FALSE(fs::exists(dump / "64x64_565_00000000000000cc.png"));

  // A failed write is reported and not retried.
  const fs::path gone = dir.path / "gone";
  TexturePack broken;
  ASSERT_TRUE(broken.open_dump(gone, error));
  // Putting a plain file in place of the folder makes the write fail whatever the user's
  // permissions are.
  fs::remove(gone);
  write_text(gone, "a file now");
  testing::internal::CaptureStderr();
  broken.write_dump(t, 0xdd, pixels.data(), pixels.size());
  broken.write_dump(t, 0xdd, pixels.data(), pixels.size());
  // Two calls, but exactly one message.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "texture dump: cannot write " + (gone / "64x64_565_00000000000000dd.png").string() + "\n");
  EXPECT_EQ(broken.dumped, 0u);

  EXPECT_FALSE(tp.open_dump(dir.path / "placeholder" / "sub", error));
  EXPECT_EQ(error, "cannot create " + (dir.path / "placeholder" / "sub").string());
}

}  // namespace
