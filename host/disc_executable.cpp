/*
 * Opens a disc image and reads BKDC.BIN from it; when just that read fails, the caller still
 * receives the open disc.
 */
#include "host/disc_executable.hpp"

namespace vorda::host {

DiscRead read_disc_executable(const std::filesystem::path& path, std::unique_ptr<gdrom::Disc>& disc,
                              std::vector<uint8_t>& bytes, std::string& error) {
  disc = gdrom::open_disc(path, error);
  if (!disc) return DiscRead::open_failed;
  if (!disc->read_boot_file("BKDC.BIN", bytes)) return DiscRead::file_missing;
  return DiscRead::ok;
}

}  // namespace vorda::host
