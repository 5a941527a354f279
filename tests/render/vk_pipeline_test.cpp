// Renderer resources: pipelines from their keys, modifier-volume pipelines, the pipeline cache file
// (its damaged forms as a table) and the offscreen target drawing for real.

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "render/vk/offscreen_target.hpp"
#include "render/vk/renderer.hpp"
#include "vk_support.hpp"

namespace vorda::render::vk {
namespace {

namespace fs = std::filesystem;

// A scratch directory for one test, deleted with its contents when the test ends. Tests declare it
// before their renderers; locals are destroyed in reverse order, so the directory outlives them.
struct TempDir {
  fs::path path;
  TempDir() : path(vk_test::make_scratch_dir("pipelines")) {}
  ~TempDir() {
    std::error_code ec;
    // The error_code overload does not throw. A destructor is noexcept by default, so an exception
    // leaving it would end the whole test run.
    fs::remove_all(path, ec);
  }
};

// A file that cannot be opened reads as an empty vector, the same as an empty file, so callers
// check existence or size separately. The iterators do not convert to bytes, so the braces pick
// the range constructor.
std::vector<uint8_t> read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces the whole file. The stream is flushed and closed on return, so a renderer loading the
// path next sees every byte. The parent directory must already exist.
void write_file(const fs::path& p, const std::vector<uint8_t>& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Overwrites four bytes in place, low byte first: 0x40000001 becomes 01 00 00 40. The vector does
// not grow, so at + 4 must not exceed its size.
void put32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
  for (int i = 0; i < 4; ++i) v[at + i] = static_cast<uint8_t>(x >> (8 * i));
}

// Pins the bit layout of a key, which is also what the cache file stores. Compare takes bits 0-2,
// depth write 3, culling 4-5, source 6-8, destination 9-11, blend 12 and shadow 13. The values
// here pack to 0x3B3D. Moving a field would change the meaning of keys in files already saved.
TEST(PipelineKeyBits, FieldsAndBlendFactors) {
  PipelineKey k;
  k.compare = 5;
  k.depth_write = true;
  k.culling = 3;
  k.source = 4;
  k.destination = 5;
  k.blend = true;
  k.shadow = true;
  EXPECT_EQ(static_cast<uint32_t>(k.bits()), 5u | 1 << 3 | 3 << 4 | 4 << 6 | 5 << 9 | 1 << 12 | 1 << 13);
  // The two tables differ only at codes 2 and 3, which name the colour of the other side: a source
  // factor reads the destination colour, and a destination factor reads the source colour.
  const VkBlendFactor src[8] = {VK_BLEND_FACTOR_ZERO,      VK_BLEND_FACTOR_ONE,
                                VK_BLEND_FACTOR_DST_COLOR, VK_BLEND_FACTOR_ONE_MINUS_DST_COLOR,
                                VK_BLEND_FACTOR_SRC_ALPHA, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA,
                                VK_BLEND_FACTOR_DST_ALPHA, VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA};
  const VkBlendFactor dst[8] = {VK_BLEND_FACTOR_ZERO,      VK_BLEND_FACTOR_ONE,
                                VK_BLEND_FACTOR_SRC_COLOR, VK_BLEND_FACTOR_ONE_MINUS_SRC_COLOR,
                                VK_BLEND_FACTOR_SRC_ALPHA, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA,
                                VK_BLEND_FACTOR_DST_ALPHA, VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA};
  for (uint32_t i = 0; i < 8; ++i) {
    EXPECT_EQ(source_blend_factor(i), src[i]) << i;
    EXPECT_EQ(destination_blend_factor(i), dst[i]) << i;
  }
}

// A driver blob whose header names `device`, then some payload.
std::vector<uint8_t> driver_blob(const CacheDevice& device, size_t payload = 8) {
  std::vector<uint8_t> b(32 + payload, 0xAB);
  // The Vulkan version-one header is 32 bytes: four 32-bit words, then the 16-byte cache UUID. The
  // filler after it stands in for driver data the parser returns unread.
  put32(b, 0, 32);
  put32(b, 4, VK_PIPELINE_CACHE_HEADER_VERSION_ONE);
  put32(b, 8, device.vendor_id);
  put32(b, 12, device.device_id);
  std::memcpy(b.data() + 16, device.uuid, VK_UUID_SIZE);
  return b;
}

// The layout under test is the magic at 0, version at 4, key count at 8, keys from 12 at four
// bytes each, then the blob length and the blob. With three keys the length sits at 24 and the
// blob at 28, so the good file is 16 + 12 + 40 = 68 bytes. Damage up to the keys loses everything;
// damage in the driver data loses only the blob.
TEST(PipelineCacheFileFormat, DamagedFilesAreRefusedStepByStep) {
  CacheDevice device;
  device.vendor_id = 0x10005;
  device.device_id = 7;
  // Every UUID byte gets a different value (0, 3, 6 up to 45), so a shifted or partial comparison
  // cannot match by accident.
  for (uint32_t i = 0; i < VK_UUID_SIZE; ++i) device.uuid[i] = static_cast<uint8_t>(i * 3);
  // All three fit in 14 bits, so the mask applied to keys on reading leaves them unchanged and
  // they can be compared directly.
  const std::vector<uint16_t> keys = {0x0007, 0x2ABC, 0x1FFF};
  const std::vector<uint8_t> blob = driver_blob(device);
  const std::vector<uint8_t> good = build_pipeline_cache(keys, blob);
  ASSERT_EQ(good.size(), 16 + 4 * keys.size() + blob.size());

  const PipelineCacheFile ok = parse_pipeline_cache(good, device);
  EXPECT_EQ(ok.keys, keys);
  EXPECT_EQ(std::vector<uint8_t>(ok.blob.begin(), ok.blob.end()), blob);
  EXPECT_EQ(ok.problem, "");

  struct Case {
    const char* what;
    std::vector<uint8_t> file;
    bool keys_kept;
    const char* problem;
  };
  // Starts from the good file and changes one word, so a refusal can only come from that word.
  auto edit = [&](size_t at, uint32_t value) {
    std::vector<uint8_t> f = good;
    put32(f, at, value);
    return f;
  };
  std::vector<uint8_t> wrong_magic = good;
  wrong_magic[3] = 'X';
  std::vector<uint8_t> other_uuid = good;
  // Byte 26 of the blob is byte 10 of the UUID, which starts at 16. One flipped bit turns 30 into
  // 31, and that must be enough to refuse the driver data.
  other_uuid[16 + 4 * keys.size() + 26] ^= 1;
  std::vector<uint8_t> other_device = good;
  put32(other_device, 16 + 4 * keys.size() + 22, 8);
  std::vector<uint8_t> bad_header_size = good;
  // The first word of the blob is the driver's own header size; 4096 is far beyond the 40 bytes
  // present.
  put32(bad_header_size, 16 + 4 * keys.size(), 4096);
  // The stored length is correct here, so the bounds check passes and it is the header check that
  // must notice 12 bytes cannot hold a 32-byte header.
  std::vector<uint8_t> short_blob = build_pipeline_cache(keys, std::vector<uint8_t>(12, 0));
  // 20 bytes hold the 12-byte header and two keys, while the count still says three.
  const std::vector<uint8_t> truncated_keys(good.begin(), good.begin() + 20);
  // Limits are tested just past the edge where possible: 11 bytes against a 12-byte header, and a
  // blob length of 41 where 40 bytes remain. The messages are compared in full, so rewording one
  // in the parser means changing it here too.
  const Case cases[] = {
      {"too short", std::vector<uint8_t>(good.begin(), good.begin() + 11), false,
       "11 bytes are too short for the header; ignored"},
      {"wrong magic", wrong_magic, false, "it does not begin with VRPC; ignored"},
      {"wrong version", edit(4, 2), false, "version 2 is not 1; ignored"},
      // 0x40000001 keys are 4 bytes once the length wraps in 32 bits.
      {"key count wrapping in 32 bits", edit(8, 0x40000001), false,
       "1073741825 keys run past the end of the file (68 bytes); ignored"},
      {"keys past the end", truncated_keys, false, "3 keys run past the end of the file (20 bytes); ignored"},
      {"blob longer than the file", edit(12 + 4 * keys.size(), 41), true,
       "the driver data (41 bytes) runs past the end of the file; keys kept"},
      {"blob length wrapping", edit(12 + 4 * keys.size(), 0xFFFFFFFF), true,
       "the driver data (4294967295 bytes) runs past the end of the file; keys kept"},
      {"driver header of another device", other_device, true,
       "the driver data was made for another device or driver; keys kept"},
      {"driver header of another cache UUID", other_uuid, true,
       "the driver data was made for another device or driver; keys kept"},
      {"driver header size past the blob", bad_header_size, true,
       "the driver data was made for another device or driver; keys kept"},
      {"blob shorter than a driver header", short_blob, true,
       "the driver data was made for another device or driver; keys kept"},
  };
  for (const Case& c : cases) {
    // An exact-size heap copy: the address sanitizer sees any read past the file.
    const std::vector<uint8_t> file(c.file.begin(), c.file.end());
    const PipelineCacheFile parsed = parse_pipeline_cache(file, device);
    EXPECT_EQ(parsed.problem, c.problem) << c.what;
    EXPECT_TRUE(parsed.blob.empty()) << c.what;
    EXPECT_EQ(parsed.keys, c.keys_kept ? keys : std::vector<uint16_t>{}) << c.what;
  }
  // Blob length 0: keys only, and nothing to complain about; a missing file is the same as empty.
  const PipelineCacheFile no_blob = parse_pipeline_cache(build_pipeline_cache(keys, {}), device);
  EXPECT_EQ(no_blob.keys, keys);
  EXPECT_EQ(no_blob.problem, "");
  EXPECT_EQ(parse_pipeline_cache({}, device).problem, "");
  // Keys use bits 0-13 only.
  const std::vector<uint16_t> wide = {0xFFFF};
  // 0xFFFF comes back as 0x3FFF: the two bits above the shadow flag are dropped and the key is
  // still accepted.
  EXPECT_EQ(parse_pipeline_cache(build_pipeline_cache(wide, {}), device).keys, std::vector<uint16_t>{0x3FFF});
}

// A render pass and renderer, as the host shell sets them up.
class VkRenderer : public vk_test::GpuTest {
 protected:
  void SetUp() override {
    GpuTest::SetUp();
    // Without a context there is no device to create the target on, so setup stops here.
    if (!ctx_) return;
    ASSERT_TRUE(target.create(ctx(), 64, 64)) << target.error;
  }
  // A fixture member, so its render pass outlives the renderers that test bodies create as locals.
  OffscreenTarget target;
};

// 8 compares x 4 culling modes x 2 x 2 gives 128 distinct keys. Opaque keys write depth with
// factors one and zero; blended ones leave depth alone and use source alpha and its complement.
std::vector<uint16_t> key_table() {
  std::vector<uint16_t> keys;
  for (uint32_t compare = 0; compare < 8; ++compare)
    for (uint32_t cull = 0; cull < 4; ++cull)
      for (bool blend : {false, true})
        for (bool shadow : {false, true}) {
          PipelineKey k;
          k.compare = compare;
          k.depth_write = !blend;
          k.culling = cull;
          k.blend = blend;
          k.source = blend ? 4 : 1;
          k.destination = blend ? 5 : 0;
          k.shadow = shadow;
          keys.push_back(k.bits());
        }
  return keys;
}

TEST_F(VkRenderer, EveryKeyBuildsAndTheCacheFilePreparesThemAgain) {
  TempDir dir;
  // The test never creates the "cache" directory, so the file can only appear if the save makes
  // its parent.
  const fs::path file = dir.path / "cache" / "pipeline_cache.bin";
  const std::vector<uint16_t> keys = key_table();
  {
    Renderer r;
    ASSERT_TRUE(r.init(ctx(), target.pass())) << r.error;
    EXPECT_TRUE(r.modifier_volumes_possible());
    // Loading comes before any pipeline is built because it also gives the renderer the path that
    // release() later saves to.
    r.load_pipeline_cache(file.string());  // missing: nothing prepared, no complaint
    EXPECT_EQ(r.stats.prepared, 0u);
    EXPECT_EQ(r.cache_problem, "");
    for (uint16_t key : keys) EXPECT_NE(r.pipeline(key), VK_NULL_HANDLE) << std::hex << key;
    // The same key again is the same pipeline; opaque keys differing only in blend fields are two.
    EXPECT_EQ(r.pipeline(keys[0]), r.pipeline(keys[0]));
    // Neither of these keys is in the table, which is why the counts below are 128 + 2 = 130.
    PipelineKey a, b;
    b.source = 4;
    EXPECT_NE(r.pipeline(a.bits()), r.pipeline(b.bits()));
    for (uint32_t pass = 0; pass < 5; ++pass)
      for (uint32_t cull = 0; cull < 4; ++cull) EXPECT_NE(r.modvol_pipeline(pass, cull), VK_NULL_HANDLE);
    EXPECT_EQ(r.modvol_pipeline(5, 0), VK_NULL_HANDLE);
    // The 20 modifier-volume pipelines built just above are not part of this count, nor of the
    // saved keys.
    EXPECT_EQ(r.pipeline_count(), keys.size() + 2);
    r.release();  // saves
  }
  ASSERT_TRUE(fs::exists(file));
  EXPECT_FALSE(fs::exists(file.string() + ".tmp"));
  const std::vector<uint8_t> saved = read_file(file);
  ASSERT_GE(saved.size(), 16u);
  EXPECT_EQ(std::memcmp(saved.data(), "VRPC", 4), 0);
  std::set<uint16_t> expected(keys.begin(), keys.end());
  expected.insert({PipelineKey{}.bits(), [] {
                     PipelineKey b;
                     b.source = 4;
                     return b.bits();
                   }()});
  // The device does not matter here: keys are returned whether or not the driver header matches.
  const PipelineCacheFile parsed = parse_pipeline_cache(saved, CacheDevice{});
  EXPECT_EQ(std::set<uint16_t>(parsed.keys.begin(), parsed.keys.end()), expected);
  // The set comparison would hide a key saved twice; the size check catches it.
  EXPECT_EQ(parsed.keys.size(), expected.size());

  Renderer again;
  ASSERT_TRUE(again.init(ctx(), target.pass())) << again.error;
  again.load_pipeline_cache(file.string());
  EXPECT_EQ(again.cache_problem, "") << "the driver accepted its own data";
  // No pipeline has been requested from this renderer yet, so all 130 come from the file.
  EXPECT_EQ(again.stats.prepared, keys.size() + 2);
  EXPECT_EQ(again.pipeline_count(), keys.size() + 2);
}

TEST_F(VkRenderer, DamagedFilesCostOnlyTheWarmUp) {
  TempDir dir;
  const fs::path file = dir.path / "pipeline_cache.bin";
  PipelineKey k;
  k.compare = 4;
  const std::vector<uint16_t> keys = {k.bits()};
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    uint32_t prepared;
  };
  std::vector<uint8_t> wrapping = build_pipeline_cache(keys, {});
  put32(wrapping, 8, 0x40000001);
  std::vector<uint8_t> long_blob = build_pipeline_cache(keys, std::vector<uint8_t>(40, 1));
  // With one key the blob length is at 12 + 4 = 16. It now claims 4000 bytes where 40 follow.
  put32(long_blob, 12 + 4, 4000);
  const Case cases[] = {
      {"key count wrapping", wrapping, 0},
      {"blob past the end keeps its keys", long_blob, 1},
      {"foreign driver data keeps its keys", build_pipeline_cache(keys, std::vector<uint8_t>(64, 0x5A)), 1},
  };
  for (const Case& c : cases) {
    write_file(file, c.bytes);
    Renderer r;
    ASSERT_TRUE(r.init(ctx(), target.pass()));
    testing::internal::CaptureStderr();
    r.load_pipeline_cache(file.string());
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(r.stats.prepared, c.prepared) << c.what;
    EXPECT_FALSE(r.cache_problem.empty()) << c.what;
    // The complaint is exactly one line and carries the same reason as cache_problem.
    EXPECT_EQ(printed, "pipelines: " + file.string() + ": " + r.cache_problem + "\n") << c.what;
    r.pipeline_cache_path();
  }
}

// Files that are no cache at all are ignored with their reason, without hanging
// on a FIFO or reading a device without end.
TEST_F(VkRenderer, UnreadableFilesAreIgnored) {
  TempDir dir;
  const fs::path file = dir.path / "pipeline_cache.bin";
  // Opening a FIFO for reading normally blocks until a writer appears, and /dev/zero never ends,
  // so the file type must be checked before reading. The /dev/zero case goes through a symlink, so
  // the check has to look at the link's target. A missing file is no problem at all and prints
  // nothing.
  const struct {
    const char* what;
    void (*make)(const fs::path&);
    const char* problem;
  } cases[] = {
      {"directory", [](const fs::path& p) { fs::create_directory(p); }, "not a regular file"},
      {"FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }, "not a regular file"},
      {"/dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }, "not a regular file"},
      {"symlink loop", [](const fs::path& p) { fs::create_symlink(p, p); }, "Too many levels of symbolic links"},
      {"missing", [](const fs::path&) {}, ""},
  };
  for (const auto& c : cases) {
    // Removes a symlink itself and not what it points to, so /dev/zero is untouched.
    fs::remove_all(file);
    c.make(file);
    Renderer r;
    ASSERT_TRUE(r.init(ctx(), target.pass()));
    testing::internal::CaptureStderr();
    r.load_pipeline_cache(file.string());
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(r.stats.prepared, 0u) << c.what;
    EXPECT_EQ(r.cache_problem, c.problem) << c.what;
    EXPECT_EQ(printed, *c.problem ? "pipelines: " + file.string() + ": " + c.problem + "\n" : "") << c.what;
  }
}

TEST_F(VkRenderer, AFailedSaveLeavesTheOldFile) {
  TempDir dir;
  const fs::path file = dir.path / "pipeline_cache.bin";
  const std::vector<uint8_t> old = {'o', 'l', 'd'};
  write_file(file, old);
  fs::permissions(file, fs::perms::owner_read);  // read-only: refused, even as root
  Renderer r;
  ASSERT_TRUE(r.init(ctx(), target.pass()));
  testing::internal::CaptureStderr();
  // Three bytes are too short for a header, so this load complains. That output is captured and
  // thrown away, so the second capture holds only what the save prints.
  r.load_pipeline_cache(file.string());
  testing::internal::GetCapturedStderr();
  EXPECT_NE(r.pipeline(PipelineKey{}.bits()), VK_NULL_HANDLE);
  testing::internal::CaptureStderr();
  r.release();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "pipelines: cannot write " + file.string() + ": Permission denied\n");
  // POSIX allows a rename over a read-only file when the directory is writable, so the old bytes
  // survive only because the save refuses.
  EXPECT_EQ(read_file(file), old);
  size_t files = 0;
  for (const auto& entry : fs::directory_iterator(dir.path)) files += entry.exists() ? 1 : 0;
  EXPECT_EQ(files, 1u) << "the temporary file is removed";
}

TEST_F(VkRenderer, AnEmptyRenderReadsBackOpaqueBlack) {
  Renderer r;
  ASSERT_TRUE(r.init(ctx(), target.pass())) << r.error;
  DisplayList list;
  RenderParams params;
  // Both settings must give the same picture and the same state afterwards.
  for (bool every_frame : {false, true}) {
    target.copy_every_frame = every_frame;
    ASSERT_TRUE(target.render(r, list, params)) << target.error;
    EXPECT_TRUE(target.pending);
    const uint8_t* pixels = target.read_back();
    ASSERT_NE(pixels, nullptr) << target.error;
    EXPECT_TRUE(target.readback_valid);
    EXPECT_EQ(target.read_back(), pixels) << "the second read-back is the same copy";
    for (uint32_t i = 0; i < 64 * 64; ++i) {
      ASSERT_EQ(pixels[4 * i], 0) << i;
      ASSERT_EQ(pixels[4 * i + 1], 0) << i;
      ASSERT_EQ(pixels[4 * i + 2], 0) << i;
      ASSERT_EQ(pixels[4 * i + 3], 255) << i;
    }
    EXPECT_EQ(target.colour_layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL) << "ready to be sampled";
  }
  // One frame per render; the repeated read-backs add none.
  EXPECT_EQ(target.frames, 2u);
  EXPECT_EQ(r.stats.draws, 0u);
}

TEST_F(VkRenderer, TargetSizesAndRelease) {
  OffscreenTarget t;
  // A refused size must leave no half-built target: image, render pass and buffer all stay null.
  for (auto [w, h] : {std::pair{0u, 64u}, std::pair{64u, 0u}}) {
    EXPECT_FALSE(t.create(ctx(), w, h));
    EXPECT_EQ(t.error, "an offscreen target needs a non-empty size");
    EXPECT_EQ(t.colour.image, VK_NULL_HANDLE);
    EXPECT_EQ(t.render_pass, VK_NULL_HANDLE);
    EXPECT_EQ(t.readback.buffer, VK_NULL_HANDLE);
  }
  Renderer r;
  // Set up with the fixture's pass but used to render into t, which relies on the two targets'
  // render passes being compatible.
  ASSERT_TRUE(r.init(ctx(), target.pass()));
  DisplayList list;
  EXPECT_FALSE(t.render(r, list, RenderParams{})) << "never created";
  EXPECT_EQ(t.read_back(), nullptr);
  ASSERT_TRUE(t.create(ctx(), 320, 240)) << t.error;
  EXPECT_EQ(t.readback.capacity, 320u * 240u * 4u);
  ASSERT_TRUE(t.render(r, list, RenderParams{}));
  t.release();  // waits for the pending frame first
  EXPECT_FALSE(t.pending);
  EXPECT_EQ(t.fence, VK_NULL_HANDLE);
  EXPECT_NE(t.readback.buffer, VK_NULL_HANDLE) << "the readback buffer survives release";
  // After release the target refuses to render, just as it did before it was created.
  EXPECT_FALSE(t.render(r, list, RenderParams{}));
}

}  // namespace
}  // namespace vorda::render::vk
