/*
 * Compares sha1_hex with published digests, then with the system's sha1sum tool on the same random
 * bytes. The second test hashes each buffer in memory and writes it to a temporary file, so the
 * tool works from its own copy.
 */
#include "host/sha1.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

using vorda::host::sha1_hex;

std::string sha1_of(const std::string& text) { return sha1_hex(text.data(), text.size()); }

// The FIPS 180 example messages.
TEST(Sha1, FipsVectors) {
  EXPECT_EQ(sha1_of(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  EXPECT_EQ(sha1_of("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(sha1_of("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
  EXPECT_EQ(sha1_of("abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrst"
                    "nopqrstu"),
            "a49b2446a02c645bf419f995b67091253a04a259");
  EXPECT_EQ(sha1_of(std::string(1000000, 'a')), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

std::string sha1sum(const std::filesystem::path& file) {
  // Single quotes keep a path with spaces one shell word.
  std::string command = "sha1sum '" + file.string() + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return "popen failed";
  // Only the 40 hex digits are read; the file name that sha1sum prints after them is dropped. A
  // short read gives a short string, which fails the comparison.
  char digest[41] = {};
  std::size_t n = std::fread(digest, 1, 40, pipe);
  ::pclose(pipe);
  return std::string(digest, n);
}

// Lengths on both sides of the padding boundaries (55/56/64 bytes), then larger ones.
TEST(Sha1, MatchesSha1sumOnRandomFiles) {
  std::filesystem::path file =
      std::filesystem::path(::testing::TempDir()) / ("vorda_sha1_" + std::to_string(::getpid()) + ".bin");
  // The fixed seed gives the same bytes on each run.
  std::mt19937 random(12345);
  std::vector<std::size_t> lengths;
  for (std::size_t n = 0; n <= 130; ++n) lengths.push_back(n);
  // 3 MiB + 17 leaves 17 bytes after the last full 64-byte block, while 1 MiB ends exactly on one.
  for (std::size_t n : {1000u, 4095u, 4096u, 65537u, 1u << 20, (3u << 20) + 17}) lengths.push_back(n);
  for (std::size_t length : lengths) {
    SCOPED_TRACE(length);
    std::vector<uint8_t> bytes(length);
    for (auto& b : bytes) b = uint8_t(random());
    {
      // The inner scope closes the stream, so the bytes are flushed before sha1sum opens the file.
      std::ofstream out(file, std::ios::binary);
      out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    EXPECT_EQ(sha1_hex(bytes.data(), bytes.size()), sha1sum(file));
  }
  std::filesystem::remove(file);
}

}  // namespace
