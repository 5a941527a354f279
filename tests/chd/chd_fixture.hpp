// Test images for the CHD reader: CUE/BIN and GDI sources generated here, turned into CHD files by
// chdman, and the logical CHD data those sources must decode to.
#pragma once

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "chd/cd_ecc.hpp"
#include "chd/chd.hpp"
#include "chd/crc16.hpp"
#include "chd/map.hpp"

namespace vorda::chd::test {

using Bytes = std::vector<uint8_t>;

inline std::string temp_dir(const std::string& name) {
  const char* base = std::getenv("TMPDIR");
  std::string templ = std::string(base && *base ? base : "/tmp") + "/vorda-" + name + "-XXXXXX";
  if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
  return templ;
}

inline void write_file(const std::string& path, const void* data, size_t size) {
  std::ofstream out(path, std::ios::binary);
  out.write(static_cast<const char*>(data), std::streamsize(size));
  if (!out) throw std::runtime_error("cannot write " + path);
}
inline void write_file(const std::string& path, const Bytes& data) { write_file(path, data.data(), data.size()); }
inline void write_text(const std::string& path, const std::string& text) {
  write_file(path, text.data(), text.size());
}

inline Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Runs a shell command; returns its standard output, or throws when it fails.
inline std::string run(const std::string& command) {
  std::FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (!p) throw std::runtime_error("popen failed");
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int status = pclose(p);
  if (status != 0) throw std::runtime_error(command + " failed:\n" + out);
  return out;
}

inline std::string chdman() { return CHDMAN_PATH; }

// Runs `body` in a child process that SIGALRM ends after `seconds`, with its address space limited to
// `address_space` bytes unless that is 0; the child's exit code, or 128 plus the signal that ended it.
inline int run_with_alarm(unsigned seconds, const std::function<int()>& body, uint64_t address_space = 0) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    alarm(seconds);
    if (address_space) {
      const rlimit limit{address_space, address_space};
      if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(125);
    }
    _exit(body());
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Small deterministic generator for test patterns.
struct Rng {
  uint64_t s;
  uint32_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return uint32_t(s >> 16);
  }
};

// A raw data sector of the given mode with valid P/Q parity (user data from `rng`).
inline void make_raw_sector(uint8_t* s, uint32_t lba, uint8_t mode, Rng& rng) {
  std::memset(s, 0, kCdSectorBytes);
  const uint32_t fad = lba + 150;
  auto bcd = [](uint32_t v) { return uint8_t(((v / 10) << 4) | (v % 10)); };
  s[12] = bcd(fad / 4500);
  s[13] = bcd(fad / 75 % 60);
  s[14] = bcd(fad % 75);
  s[15] = mode;
  // Mode 2 form 1: subheader copies at 16 and 20, user data from 24. Otherwise user data from 16.
  if (mode == 2) {
    s[18] = s[22] = 0x08;
    for (uint32_t i = 24; i < 24 + 2048; ++i) s[i] = uint8_t(rng.next());
  } else {
    for (uint32_t i = 16; i < 16 + 2048; ++i) s[i] = uint8_t((i * 7 + lba) ^ (rng.next() & 0x0F));
  }
  for (uint32_t i = 0x810; i < 0x814; ++i) s[i] = uint8_t(rng.next());  // EDC: never checked by chdman
  cd_ecc_generate(s);
}

// One track of a source image, in the sheet's own byte order.
struct SourceTrack {
  std::string type;       // CUE type: MODE1/2352, MODE1/2048, MODE2/2352, AUDIO
  uint32_t sector_bytes;  // 2048 or 2352
  uint32_t index0_frames; // INDEX 00 pregap stored in the file
  uint32_t pregap_cmd;    // PREGAP frames not stored
  Bytes data;
  uint32_t frames() const { return uint32_t(data.size() / sector_bytes); }
};

inline SourceTrack data_track(uint32_t frames, uint32_t first_lba, uint64_t seed) {
  SourceTrack t{"MODE1/2352", 2352, 0, 0, Bytes(size_t(frames) * 2352)};
  Rng rng{seed};
  for (uint32_t f = 0; f < frames; ++f) {
    uint8_t* s = &t.data[size_t(f) * 2352];
    // Mostly mode 1; some mode-2 form-1 sectors, some with a stray mode byte, some with broken parity
    // (those keep their ECC in the CHD).
    const uint8_t mode = f % 9 == 4 ? 2 : f % 13 == 6 ? 0x41 : 1;
    make_raw_sector(s, first_lba + f, mode, rng);
    if (f % 17 == 3) s[0x81C + f % 100] ^= 0x5A;
    if (f % 23 == 5) s[5] = 0;  // bad sync
  }
  return t;
}

inline SourceTrack cooked_track(uint32_t frames, uint64_t seed) {
  SourceTrack t{"MODE1/2048", 2048, 0, 0, Bytes(size_t(frames) * 2048)};
  Rng rng{seed};
  for (size_t i = 0; i < t.data.size(); ++i) t.data[i] = uint8_t(i % 251 == 0 ? rng.next() : i / 2048);
  return t;
}

// CD audio, little-endian 16-bit stereo: two tones with a little noise.
inline SourceTrack audio_track(uint32_t frames, uint32_t index0, uint32_t pregap_cmd, uint64_t seed) {
  SourceTrack t{"AUDIO", 2352, index0, pregap_cmd, Bytes(size_t(frames) * 2352)};
  Rng rng{seed};
  for (size_t i = 0; i + 4 <= t.data.size(); i += 4) {
    const uint32_t n = uint32_t(i / 4);
    const int l = int(9000 * ((n % 100) < 50 ? 1 : -1)) + int(rng.next() % 64) - 32;
    const int r = int((n * 37) % 6000) - 3000 + int(rng.next() % 16);
    t.data[i] = uint8_t(l);
    t.data[i + 1] = uint8_t(l >> 8);
    t.data[i + 2] = uint8_t(r);
    t.data[i + 3] = uint8_t(r >> 8);
  }
  return t;
}

inline std::string msf(uint32_t frames) {
  char b[16];
  std::snprintf(b, sizeof b, "%02u:%02u:%02u", frames / 4500, frames / 75 % 60, frames % 75);
  return b;
}

// Writes one file per track and a CUE sheet; returns the sheet's path.
inline std::string write_cue(const std::string& dir, const std::string& name, const std::vector<SourceTrack>& tracks) {
  std::string cue;
  for (size_t i = 0; i < tracks.size(); ++i) {
    const SourceTrack& t = tracks[i];
    const std::string file = name + "_t" + std::to_string(i + 1) + ".bin";
    write_file(dir + "/" + file, t.data);
    char line[64];
    std::snprintf(line, sizeof line, "  TRACK %02zu %s\n", i + 1, t.type.c_str());
    cue += "FILE \"" + file + "\" BINARY\n" + line;
    if (t.pregap_cmd) cue += "    PREGAP " + msf(t.pregap_cmd) + "\n";
    if (t.index0_frames) cue += "    INDEX 00 00:00:00\n";
    cue += "    INDEX 01 " + msf(t.index0_frames) + "\n";
  }
  const std::string path = dir + "/" + name + ".cue";
  write_text(path, cue);
  return path;
}

// The logical data a CHD of these tracks holds: each track's frames from a 4-frame boundary, sectors padded
// to 2,352 bytes, audio byte-swapped, subcode zero.
inline Bytes expected_logical(const std::vector<SourceTrack>& tracks, const std::vector<uint32_t>& pad = {}) {
  Bytes out;
  for (size_t i = 0; i < tracks.size(); ++i) {
    const SourceTrack& t = tracks[i];
    const uint32_t frames = t.frames() + (i < pad.size() ? pad[i] : 0);
    const size_t base = out.size();
    out.resize(base + size_t((frames + 3) / 4 * 4) * kCdFrameBytes);
    for (uint32_t f = 0; f < t.frames(); ++f) {
      uint8_t* dst = &out[base + size_t(f) * kCdFrameBytes];
      std::memcpy(dst, &t.data[size_t(f) * t.sector_bytes], t.sector_bytes);
      if (t.type == "AUDIO")
        for (uint32_t b = 0; b < kCdSectorBytes; b += 2) std::swap(dst[b], dst[b + 1]);
    }
  }
  return out;
}

// Every hunk of an open CHD, concatenated and cut to the logical size; a failed read throws.
inline Bytes read_all(chd_file* chd) {
  const chd_header* h = chd_get_header(chd);
  Bytes out(size_t(h->totalhunks) * h->hunkbytes);
  for (uint32_t i = 0; i < h->totalhunks; ++i) {
    const chd_error err = chd_read(chd, i, &out[size_t(i) * h->hunkbytes]);
    if (err != CHDERR_NONE) throw std::runtime_error("hunk " + std::to_string(i) + ": " + chd_error_string(err));
  }
  out.resize(h->logicalbytes);
  return out;
}

inline std::string hex(const uint8_t* p, size_t n) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += d[p[i] >> 4];
    s += d[p[i] & 15];
  }
  return s;
}

inline std::string sha1_hex(const std::string& dir, const Bytes& data) {
  const std::string path = dir + "/sha1.tmp";
  write_file(path, data);
  const std::string out = run("sha1sum '" + path + "'");
  std::remove(path.c_str());
  return out.substr(0, 40);
}

inline void put_be(Bytes& b, size_t at, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * (bytes - 1 - i)));
}
inline uint64_t get_be(const Bytes& b, size_t at, int bytes) {
  uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v = (v << 8) | b[at + size_t(i)];
  return v;
}

// A map writer for hand-made files: all 16 symbols get 4-bit codes, so a symbol is written as itself.
class MapWriter {
 public:
  void bits(uint64_t v, uint32_t n) {
    for (uint32_t i = n; i-- > 0;) {
      if (pos_ % 8 == 0) data_.push_back(0);
      if ((v >> i) & 1) data_.back() |= uint8_t(0x80 >> (pos_ % 8));
      ++pos_;
    }
  }
  Bytes finish(uint64_t first_offset, uint16_t crc, uint8_t length_bits, uint8_t self_bits) const {
    Bytes out(16);
    put_be(out, 0, data_.size(), 4);
    put_be(out, 4, first_offset, 6);
    put_be(out, 10, crc, 2);
    out[12] = length_bits;
    out[13] = self_bits;
    out.insert(out.end(), data_.begin(), data_.end());
    return out;
  }

 private:
  Bytes data_;
  uint64_t pos_ = 0;
};

struct Hunk {
  uint8_t type;     // 4 stored, 5 self, 9 the last self again, 10 the one after, or any symbol to write as is
  uint64_t value;   // self: hunk number
};

constexpr uint32_t kHunkBytes = 2448;
constexpr uint32_t kFirstOffset = 124;

// A complete CHD of hunks stored as is (each filled with its number) and self references, with a map
// whose CRC is right unless `crc_delta` says otherwise.
// `meta` is one metadata text, stored after the map.
inline Bytes build_chd(const std::vector<Hunk>& hunks, std::function<void(Bytes& header)> patch = {},
                       uint16_t crc_delta = 0, uint64_t first_offset = kFirstOffset, const std::string& meta = {}) {
  Bytes file(kFirstOffset);
  std::memcpy(file.data(), "MComprHD", 8);
  put_be(file, 8, 124, 4);
  put_be(file, 12, 5, 4);
  put_be(file, 16, CHD_CODEC_CD_ZLIB, 4);
  put_be(file, 32, uint64_t(hunks.size()) * kHunkBytes, 8);
  put_be(file, 56, kHunkBytes, 4);
  put_be(file, 60, kCdFrameBytes, 4);

  MapWriter w;
  for (int i = 0; i < 16; ++i) w.bits(4, 4);
  for (const Hunk& h : hunks) w.bits(h.type, 4);
  Bytes records;
  uint64_t cur = first_offset, last_self = 0;
  for (size_t i = 0; i < hunks.size(); ++i) {
    Bytes r(12);
    r[0] = hunks[i].type;
    if (hunks[i].type == kMapUncompressed) {
      Bytes data(kHunkBytes, uint8_t(i));
      file.insert(file.end(), data.begin(), data.end());
      const uint16_t crc = crc16(data.data(), data.size());
      w.bits(crc, 16);
      put_be(r, 1, kHunkBytes, 3);
      put_be(r, 4, cur, 6);
      put_be(r, 10, crc, 2);
      cur += kHunkBytes;
    } else if (hunks[i].type < kMapUncompressed) {
      w.bits(0, 16 + 16);  // empty block, CRC 0
      put_be(r, 4, cur, 6);
    } else if (hunks[i].type == 11) {  // parent copy at this hunk's own place
      r[0] = kMapParent;
      put_be(r, 4, i * (kHunkBytes / kCdFrameBytes), 6);
    } else if (hunks[i].type == kMapSelf) {
      w.bits(hunks[i].value, 8);
      put_be(r, 4, last_self = hunks[i].value, 6);
    } else if (hunks[i].type == 9 || hunks[i].type == 10) {
      r[0] = kMapSelf;
      put_be(r, 4, last_self += hunks[i].type - 9, 6);
    }
    records.insert(records.end(), r.begin(), r.end());
  }
  const Bytes map = w.finish(first_offset, uint16_t(crc16(records.data(), records.size()) + crc_delta), 16, 8);
  put_be(file, 40, file.size(), 8);
  file.insert(file.end(), map.begin(), map.end());
  if (!meta.empty()) {
    const size_t at = file.size();
    put_be(file, 48, at, 8);
    file.resize(at + 16 + meta.size() + 1);
    put_be(file, at, CDROM_TRACK_METADATA2_TAG, 4);
    file[at + 4] = 1;
    put_be(file, at + 5, meta.size() + 1, 3);
    std::memcpy(&file[at + 16], meta.data(), meta.size());
  }
  if (patch) patch(file);
  return file;
}

}  // namespace vorda::chd::test
