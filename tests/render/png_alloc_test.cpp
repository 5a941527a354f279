// A small file must not make the reader allocate much more than the file could decode to, and a
// large image must not be held twice: a replaced global operator new records the largest single
// allocation and the most bytes live at once.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "render/inflate.hpp"
#include "render/png.hpp"
#include "render/png_support.hpp"

namespace {
std::atomic<size_t> largest{0};
std::atomic<size_t> live{0};
std::atomic<size_t> peak{0};

// Each block carries its size in front, where the alignment of new leaves room for it.
constexpr size_t kHeader = alignof(std::max_align_t);

void raise(std::atomic<size_t>& most, size_t n) {
  size_t seen = most.load();
  while (n > seen && !most.compare_exchange_weak(seen, n)) {
  }
}

void* allocate(size_t n) {
  raise(largest, n);
  raise(peak, live += n);
  if (void* p = std::malloc(n + kHeader)) {
    *static_cast<size_t*>(p) = n;
    return static_cast<char*>(p) + kHeader;
  }
  live -= n;
  throw std::bad_alloc();
}

void release(void* p) {
  if (!p) return;
  void* block = static_cast<char*>(p) - kHeader;
  live -= *static_cast<size_t*>(block);
  std::free(block);
}
}  // namespace

void* operator new(size_t n) { return allocate(n); }
void* operator new[](size_t n) { return allocate(n); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, size_t) noexcept { release(p); }
void operator delete[](void* p, size_t) noexcept { release(p); }

namespace vorda::png::test {
namespace {

// The largest allocation made while running f.
template <typename F>
size_t largest_allocation(F f) {
  largest = 0;
  f();
  return largest.load();
}

// The most bytes live at once while running f, beyond those live before it.
template <typename F>
size_t peak_allocation(F f) {
  const size_t before = live.load();
  peak = before;
  f();
  return peak.load() - before;
}

constexpr size_t kSmall = 1 << 20;

TEST(Allocation, HugeImageHeadersWithLittleDataAllocateLittle) {
  const Bytes ihdr = ihdr_data(16384, 16384, 8, 6);
  const std::vector<Bytes> streams = {
      {0x78, 0x01, 0x01, 0xFF, 0xFF, 0x00, 0x00, 1, 2, 3, 0, 0, 0, 0},  // stored block claiming 65535 bytes
      {0x78, 0x01, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01},                  // empty fixed block
      zlib_stored(Bytes(1000, 0)),
  };
  for (const Bytes& z : streams) {
    Bytes file = png_file({chunk("IHDR", ihdr), chunk("IDAT", z), chunk("IEND", {})});
    Image image;
    std::string error;
    size_t most = largest_allocation([&] { EXPECT_FALSE(decode(file.data(), file.size(), image, &error)); });
    EXPECT_LT(most, kSmall) << error;
  }
  // A chunk length far past the file is refused before anything is read into memory.
  Bytes file = png_file({chunk("IHDR", ihdr), {0x7F, 0xFF, 0xFF, 0xFF, 'I', 'D', 'A', 'T', 0, 0, 0, 0, 0, 0}});
  Image image;
  std::string error;
  EXPECT_LT(largest_allocation([&] { decode(file.data(), file.size(), image, &error); }), kSmall);
  EXPECT_EQ(error, "png: chunk runs past the end of the file");
}

TEST(Allocation, ZlibReservationIsBoundedByWhatTheStreamCanHold) {
  const Bytes z = {0x78, 0x01, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01};
  std::vector<uint8_t> out;
  size_t most = largest_allocation([&] { EXPECT_TRUE(zlib_decompress(z.data(), z.size(), out, size_t{1} << 30)); });
  EXPECT_LT(most, kSmall);
}

// Besides the image, decoding holds the IDAT data gathered in a vector (up to twice the file, as the
// vector grows), a row or two and the Huffman tables, never the filtered rows as well.
constexpr size_t kRowsAndTables = 256 << 10;
size_t decoding_bound(uint32_t width, uint32_t height, const Bytes& file) {
  return size_t{width} * height * 4 + 2 * file.size() + kRowsAndTables;
}

TEST(Allocation, ALargeRealImageDecodesWithinTheImageAndARowOrTwo) {
  // 4096 x 4096 RGBA of zeros: a file of some hundred kilobytes that truly holds 64 MiB of pixels.
  Bytes rgba(size_t{4096} * 4096 * 4, 0);
  Bytes file = encode(rgba.data(), 4096, 4096);
  rgba = {};
  EXPECT_LT(file.size(), 1000000u);
  Image image;
  std::string error;
  const size_t most = peak_allocation([&] { ASSERT_TRUE(decode(file.data(), file.size(), image, &error)) << error; });
  EXPECT_EQ(image.pixels.size(), size_t{4096} * 4096);
  EXPECT_LE(most, decoding_bound(4096, 4096, file));
}

TEST(Allocation, EveryColourTypeDecodesWithinTheImageAndARowOrTwo) {
  constexpr uint32_t w = 1024, h = 768;
  struct Case {
    uint8_t colour;
    size_t channels;
  };
  for (const Case c : {Case{0, 1}, Case{2, 3}, Case{3, 1}, Case{4, 2}, Case{6, 4}}) {
    SCOPED_TRACE(testing::Message() << "colour type " << int{c.colour});
    Bytes samples(size_t{w} * h * c.channels);
    for (size_t i = 0; i < samples.size(); ++i) {
      const size_t x = i / c.channels % w, y = i / c.channels / w, ch = i % c.channels;
      samples[i] = static_cast<uint8_t>(c.colour == 3 ? (x / 5 + y / 3) % 200 : x * 3 + y * 2 + ch * 40 + (x / 64 + y / 32) % 3 * 70);
    }
    Bytes palette(3 * 200);
    for (size_t i = 0; i < palette.size(); ++i) palette[i] = static_cast<uint8_t>(i * 37);
    const Bytes file = libpng_encode(w, h, c.colour, samples, c.colour == 3 ? palette : Bytes{});
    samples = {};

    Image image;
    std::string error;
    const size_t most = peak_allocation([&] { ASSERT_TRUE(decode(file.data(), file.size(), image, &error)) << error; });
    EXPECT_LE(most, decoding_bound(w, h, file)) << "the file has " << file.size() << " bytes";
    uint32_t lw = 0, lh = 0;
    std::vector<uint32_t> expected;
    ASSERT_TRUE(libpng_decode(file, lw, lh, expected, error)) << error;
    EXPECT_TRUE(image.width == lw && image.height == lh && image.pixels == expected);
  }
}

}  // namespace
}  // namespace vorda::png::test
