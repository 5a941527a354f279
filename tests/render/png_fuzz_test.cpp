// Bounded mutation fuzzing of the reader and the inflater (run under the sanitizers in build-asan):
// every input must end in success or in one of the reader's messages, never in a crash.

#include <gtest/gtest.h>

#include <random>
#include <set>

#include "render/inflate.hpp"
#include "render/png.hpp"
#include "render/png_support.hpp"

namespace vorda::png::test {
namespace {

// Both tests compare a failure's text with this set exactly, so adding or rewording a message in
// the reader or the inflater means changing the entry here as well.
const std::set<std::string> kMessages = {
    "png: not a PNG file", "png: missing IHDR or IEND", "png: chunk runs past the end of the file",
    "png: chunk CRC mismatch", "png: bad IHDR", "png: more than one IHDR", "png: unknown compression or filter method",
    "png: unknown critical chunk", "png: unsupported dimensions", "png: only 8-bit channels are supported",
    "png: interlaced images are not supported", "png: palette image without PLTE", "png: unknown colour type",
    "png: image data is the wrong size", "png: unknown filter type", "png: palette index out of range",
    "zlib: stream too short", "zlib: bad header", "zlib: preset dictionaries are not supported",
    "zlib: Adler-32 mismatch", "inflate: reserved block type", "inflate: stored block length check failed",
    "inflate: truncated stored block", "inflate: too many codes in a dynamic block",
    "inflate: bad code-length code", "inflate: bad code length", "inflate: repeat with no previous length",
    "inflate: code lengths overrun", "inflate: no end-of-block code", "inflate: over-subscribed Huffman code",
    "inflate: bad literal/length code or truncated data", "inflate: invalid length symbol",
    "inflate: bad distance code", "inflate: distance reaches before the start of the data",
    "inflate: more data than the image needs", "inflate: truncated data"};

// Chunk positions of a PNG (offsets of the length fields).
std::vector<size_t> chunk_offsets(const Bytes& f) {
  std::vector<size_t> out;
  for (size_t p = 8; p + 12 <= f.size();) {
    uint32_t len = uint32_t{f[p]} << 24 | uint32_t{f[p + 1]} << 16 | uint32_t{f[p + 2]} << 8 | f[p + 3];
    // The loop condition guarantees p + 12 <= size, so this subtraction cannot wrap. A damaged
    // length ends the walk, and each offset returned therefore has its data and CRC wholly inside
    // the file, which fix_crc and mutate rely on.
    if (len > f.size() - p - 12) break;
    out.push_back(p);
    p += size_t{len} + 12;
  }
  return out;
}

// Recomputes the CRC of the chunk whose length field is at p, which must lie wholly inside f. The
// sum covers the type and the data but not the length, hence the start at p + 4 and the len + 4
// bytes; it is stored big-endian after the data.
void fix_crc(Bytes& f, size_t p) {
  uint32_t len = uint32_t{f[p]} << 24 | uint32_t{f[p + 1]} << 16 | uint32_t{f[p + 2]} << 8 | f[p + 3];
  uint32_t crc = crc32(f.data() + p + 4, size_t{len} + 4);
  for (int i = 0; i < 4; ++i) f[p + 8 + len + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
}

// Works on its own copy, so the seeds stay intact. Values 3 to 5 of the draw fall to the default,
// giving changes inside a chunk half of the picks. The result can equal the input, for example
// when no whole chunk is left to edit.
Bytes mutate(Bytes f, std::mt19937& rng) {
  // Returns 0 to n - 1; n must not be zero, which is why the cases check for empty files and empty
  // chunks first.
  auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
  std::vector<size_t> chunks = chunk_offsets(f);
  switch (rng() % 6) {
    case 0:  // raw bit flips anywhere
      for (int i = 0, n = 1 + pick(4); i < n && !f.empty(); ++i) f[pick(f.size())] ^= uint8_t(1u << pick(8));
      break;
    case 1:  // truncation
      // The + 1 lets the cut fall anywhere from an empty file to the full length.
      f.resize(pick(f.size() + 1));
      break;
    case 2:  // IHDR fields set to edge values, CRC kept sound
    {
      // 33 bytes are the 8-byte signature plus a 13-byte IHDR with its 12 bytes of framing. A
      // non-empty list also means that the chunk at offset 8 is whole, as fix_crc(f, 8) needs.
      if (chunks.empty() || f.size() < 33) break;
      static const uint32_t dims[] = {0, 1, 2, 255, 16384, 16385, 0x7FFFFFFF, 0xFFFFFFFF};
      // Fields 0 and 1 are width and height, four bytes each at 16 and 20; fields 2 to 6 are the
      // single bytes at 24 to 28, from bit depth to interlace.
      size_t field = pick(7);
      if (field < 2) {
        uint32_t v = dims[pick(8)];
        for (int i = 0; i < 4; ++i) f[16 + 4 * field + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
      } else {
        static const uint8_t small[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 16, 255};
        f[24 + (field - 2)] = small[pick(sizeof small)];
      }
      fix_crc(f, 8);
      break;
    }
    default:  // bytes inside one chunk's data changed, CRC kept sound: reaches zlib and the filters
    {
      if (chunks.empty()) break;
      size_t p = chunks[pick(chunks.size())];
      uint32_t len = uint32_t{f[p]} << 24 | uint32_t{f[p + 1]} << 16 | uint32_t{f[p + 2]} << 8 | f[p + 3];
      // IEND, for one, has no data, and pick(0) would divide by zero.
      if (len == 0) break;
      for (int i = 0, n = 1 + pick(3); i < n; ++i) {
        size_t at = p + 8 + pick(len);
        if (rng() % 2) f[at] ^= uint8_t(1u << pick(8));
        else f[at] = static_cast<uint8_t>(rng());
      }
      fix_crc(f, p);
      break;
    }
  }
  return f;
}

const std::filesystem::path& corpus_dir() {
  // Built on first use and then shared by both tests, because make_corpus wipes its directory and
  // runs the script again on each call.
  static const std::filesystem::path dir = make_corpus("png_fuzz");
  return dir;
}

TEST(Fuzz, DecodeEndsInSuccessOrAKnownMessage) {
  const std::filesystem::path& corpus = corpus_dir();
  std::vector<Bytes> seeds;
  for (const auto& e : read_manifest(corpus)) {
    Bytes f = read_bytes(corpus / "png" / e.file);
    if (f.size() <= 6000) seeds.push_back(std::move(f));
  }
  std::mt19937 rng(1234);
  for (int i = 0; i < 10; ++i) {
    Bytes rgba(4 * 9 * 7);
    // Picture i uses only the values 0 to i + 1, so the first holds just 0 and 1 and the last 0 to
    // 10. Such small alphabets give the encoder repeats to match.
    for (auto& b : rgba) b = static_cast<uint8_t>(rng() % (i + 2));
    seeds.push_back(encode(rgba.data(), 9, 7));
  }
  ASSERT_GT(seeds.size(), 100u);

  size_t successes = 0, failures = 0;
  std::set<std::string> seen;
  for (int iteration = 0; iteration < 40000; ++iteration) {
    Bytes input = mutate(seeds[rng() % seeds.size()], rng);
    // One input in four is mutated twice; the second pass finds the chunks afresh in the already
    // damaged file.
    if (rng() % 4 == 0) input = mutate(std::move(input), rng);
    Image image;
    std::string error;
    if (decode(input.data(), input.size(), image, &error)) {
      ASSERT_GE(image.width, 1u);
      ASSERT_LE(image.width, 16384u);
      ASSERT_EQ(image.pixels.size(), size_t{image.width} * image.height);
      ++successes;
    } else {
      ASSERT_TRUE(kMessages.count(error)) << "unknown message: " << error;
      // The image is new in each iteration, so this checks that a failed decode hands back no
      // dimensions or partial pixels.
      ASSERT_EQ(image.width, 0u);
      ASSERT_TRUE(image.pixels.empty());
      seen.insert(error);
      ++failures;
    }
  }
  EXPECT_GT(successes, 1000u);
  EXPECT_GT(failures, 10000u);
  EXPECT_GT(seen.size(), 20u);  // the mutations reach deep into the inflater
}

TEST(Fuzz, InflateOfMutatedStreamsStaysInsideItsLimit) {
  const std::filesystem::path& corpus = corpus_dir();
  std::vector<Bytes> seeds;
  for (const auto& entry : std::filesystem::directory_iterator(corpus / "zlib")) {
    if (entry.path().extension() == ".deflate" && std::filesystem::file_size(entry.path()) <= 4000) {
      seeds.push_back(read_bytes(entry.path()));
    }
  }
  ASSERT_GT(seeds.size(), 50u);
  std::mt19937 rng(99);
  for (int iteration = 0; iteration < 20000; ++iteration) {
    Bytes s = seeds[rng() % seeds.size()];
    if (s.empty()) continue;
    for (int i = 0, n = 1 + rng() % 4; i < n; ++i) s[rng() % s.size()] ^= uint8_t(1u << (rng() % 8));
    if (rng() % 3 == 0) s.resize(rng() % (s.size() + 1));
    // Half the runs pass 0, meaning no limit, and the rest a limit from 1 to 100000.
    const size_t limit = rng() % 2 ? 0 : 1 + rng() % 100000;
    std::vector<uint8_t> out;
    std::string error;
    if (!inflate(s.data(), s.size(), out, limit, &error)) {
      ASSERT_TRUE(kMessages.count(error)) << error;
    }
    // Checked after failures too: output produced before an error must also respect the limit.
    if (limit != 0) {
      ASSERT_LE(out.size(), limit);
    }
  }
}

}  // namespace
}  // namespace vorda::png::test
