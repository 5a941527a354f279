#pragma once
// Mod folders overlaid on a disc: replacement files served in place of disc
// files, with their directory records rewritten.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "gdrom/disc.hpp"

namespace vorda::gdrom {

class ModDisc final : public Disc {
 public:
  struct FileSector {
    std::string path;  // replacement file, UTF-8
    uint64_t offset;   // multiple of 2,048
    uint32_t length;   // 1 to 2,048
  };

  ~ModDisc() override;
  bool read_sector(uint32_t lba, uint8_t* out) override;
  // The stored sector that the track holding the LBA requires around 2,048 user bytes.
  void wrap_sector(uint32_t lba, const uint8_t* user, uint8_t* out) const;

  std::unique_ptr<Disc> wrapped;
  // User data replacing a sector; an empty buffer stands for 2,048 zero bytes.
  std::map<uint32_t, std::vector<uint8_t>> patched_sectors;
  std::map<uint32_t, FileSector> file_sectors;
  std::map<std::string, std::FILE*> open_files;
};

// Wraps the disc in a ModDisc serving the files of the folders (the first
// folder wins), or gives the disc back when nothing is replaced. Log lines
// ("mods: ...") are appended to log.
std::unique_ptr<Disc> open_mods(std::unique_ptr<Disc> disc, const std::vector<std::filesystem::path>& folders,
                                std::string& log);

}  // namespace vorda::gdrom
