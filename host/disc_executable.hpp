#pragma once
// Obtaining the game executable from a disc image: open the image and read
// its boot file "BKDC.BIN" from the ISO9660 file system.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vorda::host {

enum class DiscRead {
  ok,
  open_failed,   // error holds why the image cannot be opened
  file_missing,  // the image's file system has no BKDC.BIN
};

DiscRead read_disc_executable(const std::filesystem::path& disc, std::vector<uint8_t>& bytes, std::string& error);

}  // namespace vorda::host
