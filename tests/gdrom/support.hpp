#pragma once
// Shared helpers of the disc tests: an in-memory disc, scratch folders,
// outside tools and raw-sector images.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "gdrom/disc.hpp"

namespace vorda::gdrom::test {

namespace fs = std::filesystem;

// One track of stored sectors held in memory.
class MemDisc : public Disc {
 public:
  MemDisc(std::vector<uint8_t> image, uint32_t start, uint32_t sector_size = 2048, bool is_data = true)
      : image(std::move(image)) {
    tracks.push_back({1, start, static_cast<uint32_t>(this->image.size() / sector_size), sector_size,
                      static_cast<uint8_t>(is_data)});
    finish_tracks();
  }

  bool read_sector(uint32_t lba, uint8_t* out) override {
    const TrackRecord* t = track_at(lba);
    if (!t) return false;
    ++reads;
    std::memcpy(out, image.data() + size_t{lba - t->start} * t->sector_size, t->sector_size);
    return true;
  }

  std::vector<uint8_t> image;
  size_t reads = 0;
};

// The path of an outside tool given by the build, or empty when it is not installed.
#define VORDA_NEED_TOOL(path)                                          \
  do {                                                                 \
    if (std::string(path).empty()) GTEST_SKIP() << #path " not found"; \
  } while (0)

// A scratch folder removed at the end of the test.
class ScratchDir {
 public:
  ScratchDir() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name =
        std::string("gdrom-") + (info ? info->test_suite_name() : "x") + "-" + (info ? info->name() : "y");
    for (char& c : name) {
      if (c == '/') c = '_';
    }
    path_ = fs::temp_directory_path() / (name + "-" + std::to_string(::getpid()));
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~ScratchDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }
  fs::path operator/(const fs::path& p) const { return path_ / p; }

 private:
  fs::path path_;
};

inline std::string quote(const fs::path& p) {
  std::string out = "'";
  for (char c : p.string()) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

inline void write_file(const fs::path& p, const std::vector<uint8_t>& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline void write_text(const fs::path& p, const std::string& text) {
  write_file(p, std::vector<uint8_t>(text.begin(), text.end()));
}

inline std::vector<uint8_t> read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Bytes that differ from each other between files and offsets.
inline std::vector<uint8_t> pattern(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  uint32_t x = seed * 2654435761u + 1;
  for (auto& b : v) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<uint8_t>(x);
  }
  return v;
}

inline void run(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

inline std::string capture(const std::string& command) {
  std::string out;
  if (std::FILE* p = ::popen(command.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

inline uint8_t to_bcd(uint32_t v) { return static_cast<uint8_t>((v / 10) * 16 + v % 10); }

// 2048-byte sectors as raw mode-1 sectors (sync, header, data, no EDC/ECC).
inline std::vector<uint8_t> to_raw(const std::vector<uint8_t>& cooked, uint32_t first_lba) {
  std::vector<uint8_t> raw;
  for (size_t s = 0; s * 2048 < cooked.size(); ++s) {
    uint8_t sector[2352] = {};
    std::memset(sector + 1, 0xFF, 10);
    const uint32_t a = first_lba + static_cast<uint32_t>(s) + 150;
    sector[12] = to_bcd(a / 4500);
    sector[13] = to_bcd((a / 75) % 60);
    sector[14] = to_bcd(a % 75);
    sector[15] = 1;
    std::memcpy(sector + 16, cooked.data() + s * 2048, std::min<size_t>(2048, cooked.size() - s * 2048));
    raw.insert(raw.end(), sector, sector + 2352);
  }
  return raw;
}

// 2048-byte sectors as mode-2 form-1 sectors without sync and header.
inline std::vector<uint8_t> to_2336(const std::vector<uint8_t>& cooked) {
  std::vector<uint8_t> out;
  for (size_t s = 0; s * 2048 < cooked.size(); ++s) {
    uint8_t sector[2336] = {};
    std::memcpy(sector + 8, cooked.data() + s * 2048, std::min<size_t>(2048, cooked.size() - s * 2048));
    out.insert(out.end(), sector, sector + 2336);
  }
  return out;
}

}  // namespace vorda::gdrom::test

namespace vorda::gdrom::test {

// Builds an ISO9660 image of src with genisoimage; extra holds further options
// (-G for a boot header, -C for absolute extents, -D for deep trees).
inline std::vector<uint8_t> make_iso(const fs::path& src, const fs::path& out,
                                     const std::string& extra = "") {
  const std::string command =
      std::string(GENISOIMAGE) + " -quiet " + extra + " -o " + quote(out) + " " + quote(src) + " 2>/dev/null";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return read_file(out);
}

// CD audio from sox: 5,880 stereo 16-bit frames, ten raw sectors.
inline std::vector<uint8_t> cd_audio(const fs::path& file) {
  const std::string command = std::string(SOX) + " -q -r 44100 -c 2 -n -b 16 -e signed-integer -t raw " +
                              quote(file) + " synth 5880s sine 440 vol 0.5";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return read_file(file);
}

// A boot header sector block naming the boot file at 0x60.
inline std::vector<uint8_t> boot_header(const std::string& name16) {
  std::vector<uint8_t> ip(32768, 0);
  std::memcpy(ip.data() + 0x60, name16.data(), std::min<size_t>(16, name16.size()));
  return ip;
}

}  // namespace vorda::gdrom::test
