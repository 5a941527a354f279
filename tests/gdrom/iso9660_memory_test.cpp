// A small image must not make the listing hold much more memory than the file system could name: the
// peak of live heap bytes is followed by a replaced global operator new.
#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "gdrom/iso9660.hpp"
#include "support.hpp"

namespace {
std::atomic<size_t> live{0}, peak{0};

void* allocate(size_t n) {
  void* p = std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  const size_t now = live += malloc_usable_size(p);
  size_t seen = peak.load();
  while (now > seen && !peak.compare_exchange_weak(seen, now)) {
  }
  return p;
}
void release(void* p) {
  if (!p) return;
  live -= malloc_usable_size(p);
  std::free(p);
}
}  // namespace

void* operator new(size_t n) { return allocate(n); }
void* operator new[](size_t n) { return allocate(n); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, size_t) noexcept { release(p); }
void operator delete[](void* p, size_t) noexcept { release(p); }

namespace vorda::gdrom::test {
namespace {

void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// A directory record at `p`: extent, a 2,048-byte directory, and a name of `name_length` letters.
size_t put_record(uint8_t* p, uint32_t extent, size_t name_length, uint8_t letter) {
  const size_t length = (33 + name_length + 1) & ~size_t{1};
  p[0] = static_cast<uint8_t>(length);
  put32(p + 2, extent);
  put32(p + 10, 2048);
  p[25] = 2;
  p[32] = static_cast<uint8_t>(name_length);
  for (size_t i = 0; i < name_length; ++i) p[33 + i] = letter;
  return length;
}

// 16 directory levels of one sector each, at LBAs 20 to 36 (17 with the root). Every level holds eight
// directories with names of 200 letters, and all eight are the next level: an image of 37 sectors whose
// tree would name 8^16 paths of up to 3 KB each.
std::vector<uint8_t> deep_shared_image() {
  std::vector<uint8_t> image(37 * 2048, 0);
  uint8_t* pvd = image.data() + 16 * 2048;
  std::memcpy(pvd + 1, "CD001", 5);
  put32(pvd + 158, 20);
  put32(pvd + 166, 2048);
  for (uint32_t level = 0; level <= 16; ++level) {
    uint8_t* s = image.data() + size_t{20 + level} * 2048;
    size_t p = put_record(s, 20 + level, 1, 0);  // the directory itself
    p += put_record(s + p, level ? 19 + level : 20, 1, 1);
    if (level == 16) continue;
    for (int i = 0; i < 8; ++i) p += put_record(s + p, 21 + level, 200, static_cast<uint8_t>('A' + i));
  }
  return image;
}

TEST(IsoMemory, SharedDeepDirectoriesStopAtThePathBytesBound) {
  MemDisc disc(deep_shared_image(), 0);
  std::vector<IsoEntry> entries;
  peak = live.load();
  const size_t before = live.load();
  const bool ok = list_iso9660(disc, entries);
  const size_t used = peak.load() - before;
  EXPECT_FALSE(ok);
  EXPECT_LT(used, 3 * kIsoMaxPathBytes) << "peak of live heap bytes while listing";
  size_t bytes = 0;
  for (const IsoEntry& e : entries) bytes += e.path.size();
  EXPECT_LE(bytes, kIsoMaxPathBytes);
  EXPECT_GT(bytes, kIsoMaxPathBytes / 2) << "the walk went on up to the bound";
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries[0].path, std::string(200, 'A'));
}

}  // namespace
}  // namespace vorda::gdrom::test
