// Sequential read speed of the CHD reader, in MB/s of decoded frames, for a chdman image of each codec.
//   chd_bench [MB of source data]      builds the images in a temporary folder
//   chd_bench FILE.chd ...             measures existing images
#include <chrono>
#include <cstdio>

#include "chd/chd.hpp"
#include "tests/chd/chd_fixture.hpp"
#ifdef VORDA_BENCH_DISC
#include "gdrom/disc.hpp"
#endif

using namespace vorda::chd;
using namespace vorda::chd::test;

namespace {

// Reads every sector in order through one cached hunk, as a disc does; returns MB/s or -1 on error.
double measure(const std::string& path, std::string& codecs) {
  chd_file* f = nullptr;
  if (chd_open_file(path, CHD_OPEN_READ, nullptr, &f) != CHDERR_NONE) return -1;
  const chd_header* h = chd_get_header(f);
  codecs.clear();
  for (uint32_t c : h->compression) {
    if (!c) continue;
    if (!codecs.empty()) codecs += ",";
    codecs += {char(c >> 24), char(c >> 16), char(c >> 8), char(c)};
  }
  if (codecs.empty()) codecs = "none";
  const uint32_t frames_per_hunk = h->hunkbytes / kCdFrameBytes;
  const uint64_t frames = h->logicalbytes / kCdFrameBytes;
  Bytes hunk(h->hunkbytes);
  uint8_t sector[kCdSectorBytes];
  int64_t cached = -1;
  uint64_t sum = 0;
  const auto t0 = std::chrono::steady_clock::now();
  for (uint64_t frame = 0; frame < frames; ++frame) {
    const int64_t n = int64_t(frame / frames_per_hunk);
    if (n != cached) {
      if (chd_read(f, uint32_t(n), hunk.data()) != CHDERR_NONE) {
        chd_close(f);
        return -1;
      }
      cached = n;
    }
    std::memcpy(sector, &hunk[(frame % frames_per_hunk) * kCdFrameBytes], kCdSectorBytes);
    sum += sector[frame % kCdSectorBytes];
  }
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  chd_close(f);
  if (sum == 1) std::puts("");  // keep the copies
  return double(frames * kCdFrameBytes) / 1e6 / s;
}

#ifdef VORDA_BENCH_DISC
// The same through the disc: every sector of every track by LBA.
double measure_disc(const std::string& path) {
  std::string error;
  std::unique_ptr<vorda::gdrom::Disc> disc = vorda::gdrom::open_disc(path, error);
  if (!disc) return -1;
  uint8_t sector[kCdSectorBytes];
  uint64_t bytes = 0, sum = 0;
  const auto t0 = std::chrono::steady_clock::now();
  for (const vorda::gdrom::TrackRecord& t : disc->tracks) {
    for (uint32_t k = 0; k < t.frames; ++k) {
      if (!disc->read_sector(t.start + k, sector)) return -1;
      sum += sector[k % t.sector_size];
    }
    bytes += uint64_t(t.frames) * kCdFrameBytes;
  }
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (sum == 1) std::puts("");
  return double(bytes) / 1e6 / s;
}
#endif

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> paths;
  std::string dir;
  if (argc > 1 && std::strstr(argv[1], ".chd")) {
    paths.assign(argv + 1, argv + argc);
  } else {
    const uint32_t mb = argc > 1 ? uint32_t(std::atoi(argv[1])) : 64;
    const uint32_t frames = mb * 1000000 / 2352 / 2;
    dir = temp_dir("chd-bench");
    const std::string cue = write_cue(dir, "bench", {data_track(frames, 0, 1), audio_track(frames, 0, 0, 2)});
    for (const char* c : {"default", "none", "cdzl", "cdlz", "cdfl"}) {
      const std::string out = dir + "/" + c + ".chd";
      const std::string opt = std::string(c) == "default" ? "" : std::string(" -c ") + c;
      run(chdman() + " createcd -f -i '" + cue + "' -o '" + out + "'" + opt);
      paths.push_back(out);
    }
  }
  for (const std::string& p : paths) {
    std::string codecs;
    const double rate = measure(p, codecs);
#ifdef VORDA_BENCH_DISC
    const double disc_rate = measure_disc(p);
#else
    const double disc_rate = 0;
#endif
    std::printf("%-16s reader %8.1f MB/s   disc %8.1f MB/s   %s\n", codecs.c_str(), rate, disc_rate, p.c_str());
  }
  if (!dir.empty() && !std::getenv("CHD_BENCH_KEEP")) run("rm -rf '" + dir + "'");
}
