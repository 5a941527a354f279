// A small file must not make the reader allocate much more than the file could decode to: the
// largest single allocation is recorded by a replaced global operator new.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "render/inflate.hpp"
#include "render/png.hpp"
#include "render/png_support.hpp"

namespace {
std::atomic<size_t> largest{0};

void* allocate(size_t n) {
  size_t seen = largest.load();
  while (n > seen && !largest.compare_exchange_weak(seen, n)) {
  }
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
}  // namespace

void* operator new(size_t n) { return allocate(n); }
void* operator new[](size_t n) { return allocate(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

namespace vorda::png::test {
namespace {

// The largest allocation made while running f.
template <typename F>
size_t largest_allocation(F f) {
  largest = 0;
  f();
  return largest.load();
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

TEST(Allocation, ALargeRealImageStillDecodes) {
  // 4096 x 4096 RGBA of zeros: a file of some hundred kilobytes that truly holds 64 MiB of pixels.
  Bytes rgba(size_t{4096} * 4096 * 4, 0);
  Bytes file = encode(rgba.data(), 4096, 4096);
  EXPECT_LT(file.size(), 1000000u);
  Image image;
  std::string error;
  ASSERT_TRUE(decode(file.data(), file.size(), image, &error)) << error;
  EXPECT_EQ(image.pixels.size(), size_t{4096} * 4096);
}

}  // namespace
}  // namespace vorda::png::test
