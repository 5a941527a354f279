// The PNG writer and its deflater: exact streams for the simple cases, and round trips through
// Python's zlib.decompress, libpng and our own reader.

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "render/deflate.hpp"
#include "render/inflate.hpp"
#include "render/png.hpp"
#include "render/png_support.hpp"

namespace vorda::png::test {
namespace {

Bytes random_bytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& x : b) x = static_cast<uint8_t>(rng());
  return b;
}

Bytes repeated(const Bytes& unit, size_t n) {
  Bytes b;
  while (b.size() < n) b.insert(b.end(), unit.begin(), unit.end());
  b.resize(n);
  return b;
}

struct Chunk {
  std::string type;
  Bytes data;
};

std::vector<Chunk> chunks_of(const Bytes& png) {
  std::vector<Chunk> out;
  for (size_t p = 8; p + 12 <= png.size();) {
    uint32_t len = uint32_t{png[p]} << 24 | uint32_t{png[p + 1]} << 16 | uint32_t{png[p + 2]} << 8 | png[p + 3];
    out.push_back({std::string(png.begin() + p + 4, png.begin() + p + 8),
                   Bytes(png.begin() + p + 8, png.begin() + p + 8 + len)});
    p += len + 12;
  }
  return out;
}

// The filter type byte of each row of an encoded image.
Bytes filters_of(const Bytes& png, uint32_t width) {
  Bytes raw;
  for (const Chunk& c : chunks_of(png)) {
    if (c.type == "IDAT") {
      EXPECT_TRUE(zlib_decompress(c.data.data(), c.data.size(), raw));
    }
  }
  Bytes filters;
  for (size_t p = 0; p < raw.size(); p += 4 * size_t{width} + 1) filters.push_back(raw[p]);
  return filters;
}

TEST(Deflate, EmptyInputIsTheEightByteStream) {
  EXPECT_EQ(deflate(nullptr, 0), (Bytes{0x78, 0x01, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01}));
}

TEST(Deflate, ThreeHundredEqualBytesAreOneLiteralAndTwoMatches) {
  const Bytes data(300, 'z');
  Bits b;
  b.put(1, 1), b.put(1, 2);
  fixed_symbol(b, 'z');
  fixed_symbol(b, 285), b.code(0, 5);               // length 258, distance 1
  fixed_symbol(b, 273), b.put(6, 3), b.code(0, 5);  // length 35 + 6, distance 1
  fixed_symbol(b, 256);
  Bytes want = {0x78, 0x01};
  want.insert(want.end(), b.bytes.begin(), b.bytes.end());
  put_be32(want, adler32(data.data(), data.size()));
  EXPECT_EQ(deflate(data.data(), data.size()), want);
}

TEST(Deflate, RoundTripsThroughPythonZlibAndOurInflater) {
  const std::filesystem::path dir = work_dir() / "png_deflate_streams";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const Bytes r = random_bytes(32768, 7);
  Bytes r_twice = r, r_short_twice(r.begin(), r.end() - 1);
  r_twice.insert(r_twice.end(), r.begin(), r.end());
  r_short_twice.insert(r_short_twice.end(), r.begin(), r.end() - 1);
  Bytes text;
  std::mt19937 rng(3);
  const char* words[] = {"pixel ", "texel ", "vertex ", "strip ", "tile ", "fog "};
  while (text.size() < 100000) {
    std::string w = words[rng() % 6];
    text.insert(text.end(), w.begin(), w.end());
  }
  const std::vector<std::pair<std::string, Bytes>> cases = {
      {"empty", {}},
      {"one", {42}},
      {"two", {1, 2}},
      {"three_equal", {5, 5, 5}},
      {"random_100", random_bytes(100, 1)},
      {"random_70000", random_bytes(70000, 2)},
      {"constant_1000", Bytes(1000, 0xAA)},
      {"constant_100000", Bytes(100000, 0)},
      {"constant_259", Bytes(259, 1)},
      {"constant_261", Bytes(261, 1)},
      {"period3", repeated({1, 2, 3}, 50000)},
      {"period1000", repeated(random_bytes(1000, 4), 90000)},
      {"text", text},
      {"window_32768", r_twice},
      {"window_32767", r_short_twice},
  };
  for (const auto& [name, data] : cases) {
    SCOPED_TRACE(name);
    Bytes z = deflate(data.data(), data.size());
    write_bytes(dir / (name + ".z"), z);
    write_bytes(dir / (name + ".raw"), data);
    std::vector<uint8_t> out;
    std::string error;
    ASSERT_TRUE(zlib_decompress(z.data(), z.size(), out, 0, &error)) << error;
    EXPECT_EQ(out, data);
    if (name == "constant_100000") {
      EXPECT_LT(z.size(), 1000u);
    }
  }
  std::string report;
  EXPECT_TRUE(python_check_streams(dir, report)) << report;
  EXPECT_NE(report.find("checked 15 streams, 0 bad"), std::string::npos) << report;

  // A copy 32,768 bytes back is out of reach, one 32,767 back is found: random data stays literal
  // (about 8.5 bits a byte) in the first case and mostly matches in the second.
  EXPECT_GT(deflate(r_twice.data(), r_twice.size()).size(), 65536u);
  EXPECT_LT(deflate(r_short_twice.data(), r_short_twice.size()).size(), 40000u);
}

TEST(Encode, TwoByTwoWritesIhdrOneIdatAndIend) {
  const Bytes rgba = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  Bytes png = encode(rgba.data(), 2, 2);
  ASSERT_GE(png.size(), 8u);
  EXPECT_EQ(Bytes(png.begin(), png.begin() + 8), (Bytes{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}));
  auto chunks = chunks_of(png);
  ASSERT_EQ(chunks.size(), 3u);
  EXPECT_EQ(chunks[0].type, "IHDR");
  EXPECT_EQ(chunks[0].data, (Bytes{0, 0, 0, 2, 0, 0, 0, 2, 8, 6, 0, 0, 0}));
  EXPECT_EQ(chunks[1].type, "IDAT");
  std::vector<uint8_t> raw;
  ASSERT_TRUE(zlib_decompress(chunks[1].data.data(), chunks[1].data.size(), raw));
  EXPECT_EQ(raw.size(), 18u);
  EXPECT_EQ(chunks[2].type, "IEND");
  EXPECT_TRUE(chunks[2].data.empty());

  Image image;
  ASSERT_TRUE(decode(png.data(), png.size(), image));
  EXPECT_EQ(image.pixels, (std::vector<uint32_t>{0x04030201u, 0x08070605u, 0x0C0B0A09u, 0x100F0E0Du}));
}

TEST(Encode, HeightZeroWritesTheEmptyStream) {
  Bytes png = encode(nullptr, 5, 0);
  auto chunks = chunks_of(png);
  ASSERT_EQ(chunks.size(), 3u);
  EXPECT_EQ(chunks[0].data, (Bytes{0, 0, 0, 5, 0, 0, 0, 0, 8, 6, 0, 0, 0}));
  EXPECT_EQ(chunks[1].data, deflate(nullptr, 0));
}

TEST(Encode, FilterChoice) {
  // Rows of zeros keep None.
  Bytes zeros(4 * 5 * 3, 0);
  EXPECT_EQ(filters_of(encode(zeros.data(), 5, 3), 5), (Bytes{0, 0, 0}));
  // A row equal to the one above scores 0 under Up.
  Bytes same = random_bytes(4 * 6, 9);
  same.insert(same.end(), same.begin(), same.end());
  EXPECT_EQ(filters_of(encode(same.data(), 6, 2), 6)[1], 2);
  // A first row of 0x80: None and Up score 128 a byte; Sub and Paeth keep only the first pixel
  // (512) and Sub, the lower type, wins the tie.
  Bytes half(4 * 4, 0x80);
  EXPECT_EQ(filters_of(encode(half.data(), 4, 1), 4), Bytes{1});
  // A one-pixel first row: Sub, Up, Paeth equal None; None stays.
  Bytes pixel = {0x10, 0x20, 0x30, 0x40};
  EXPECT_EQ(filters_of(encode(pixel.data(), 1, 1), 1), Bytes{0});
  // A horizontal ramp as the first row favours Sub (Paeth ties with it there); rows that step
  // down a vertical ramp over irregular columns favour Up.
  Bytes hramp, vramp;
  for (int x = 0; x < 8; ++x) {
    for (int c = 0; c < 4; ++c) hramp.push_back(static_cast<uint8_t>(x * 9 + c));
  }
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 8; ++x) {
      for (int c = 0; c < 4; ++c) vramp.push_back(static_cast<uint8_t>(y * 9 + ((x * 37 + c * 11) & 0x7F)));
    }
  }
  EXPECT_EQ(filters_of(encode(hramp.data(), 8, 1), 8), Bytes{1});
  Bytes v = filters_of(encode(vramp.data(), 8, 4), 8);
  EXPECT_EQ(Bytes(v.begin() + 1, v.end()), (Bytes{2, 2, 2}));
  // A smooth two-way gradient is predicted exactly by Paeth.
  Bytes grad;
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 8; ++x) {
      for (int c = 0; c < 4; ++c) grad.push_back(static_cast<uint8_t>(x * 9 + c + y * 77));
    }
  }
  Bytes g = filters_of(encode(grad.data(), 8, 3), 8);
  EXPECT_EQ(Bytes(g.begin() + 1, g.end()), (Bytes{4, 4}));
  // Up never wins the first row of any picture.
  for (uint32_t seed = 0; seed < 50; ++seed) {
    Bytes img = random_bytes(4 * 3 * 2, seed);
    for (size_t i = 0; i < img.size(); i += 3) img[i] = 0;  // some rows where several filters tie
    EXPECT_NE(filters_of(encode(img.data(), 3, 2), 3)[0], 2);
  }
}

TEST(Encode, RoundTripsThroughLibpngAndOurReader) {
  struct Picture {
    const char* name;
    uint32_t w, h;
    Bytes rgba;
  };
  std::vector<Picture> pictures = {
      {"1x1", 1, 1, {9, 8, 7, 6}},
      {"random 7x5", 7, 5, random_bytes(4 * 35, 11)},
      {"random 300x17", 300, 17, random_bytes(4 * 300 * 17, 12)},
      {"constant 64x64", 64, 64, Bytes(4 * 64 * 64, 0x5A)},
      {"repetitive 129x40", 129, 40, repeated({1, 2, 3, 255, 4, 5, 6, 128, 7}, 4 * 129 * 40)},
      {"tall 1x3000", 1, 3000, repeated(random_bytes(60, 13), 4 * 3000)},
  };
  for (const Picture& p : pictures) {
    SCOPED_TRACE(p.name);
    Bytes png = encode(p.rgba.data(), p.w, p.h);
    uint32_t w = 0, h = 0;
    std::vector<uint32_t> theirs;
    std::string error;
    ASSERT_TRUE(libpng_decode(png, w, h, theirs, error)) << error;
    EXPECT_EQ(w, p.w);
    EXPECT_EQ(h, p.h);
    Image ours;
    ASSERT_TRUE(decode(png.data(), png.size(), ours, &error)) << error;
    EXPECT_EQ(ours.pixels, theirs);
    ASSERT_EQ(ours.pixels.size() * 4, p.rgba.size());
    EXPECT_EQ(std::memcmp(ours.pixels.data(), p.rgba.data(), p.rgba.size()), 0);
  }
}

TEST(WriteFile, WritesThroughATemporaryAndReadsBack) {
  const std::filesystem::path dir = work_dir() / "png_write_file";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const Bytes rgba = random_bytes(4 * 10 * 6, 21);
  const std::filesystem::path path = dir / "out.png";
  write_bytes(path, {1, 2, 3});  // replaced whole
  ASSERT_TRUE(write_file(path, rgba.data(), 10, 6));
  EXPECT_FALSE(std::filesystem::exists(dir / "out.png.tmp"));
  EXPECT_EQ(read_bytes(path), encode(rgba.data(), 10, 6));
  Image image;
  std::string error;
  ASSERT_TRUE(read_file(path, image, &error)) << error;
  EXPECT_EQ(std::memcmp(image.pixels.data(), rgba.data(), rgba.size()), 0);

  EXPECT_FALSE(write_file(dir / "missing" / "out.png", rgba.data(), 10, 6));
}

}  // namespace
}  // namespace vorda::png::test
