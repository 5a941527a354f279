#pragma once
// Obtaining the game executable from a disc image: open the image and read
// its boot file "BKDC.BIN" from the ISO9660 file system.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "gdrom/disc.hpp"

namespace vorda::host {

enum class DiscRead {
  ok,
  open_failed,   // error holds why the image cannot be opened
  file_missing,  // the image's file system has no readable BKDC.BIN
};

// Opens the image into disc and reads BKDC.BIN whole into bytes. The disc is
// kept open whenever it opened, so start-up can lay mods over it and boot it.
DiscRead read_disc_executable(const std::filesystem::path& path, std::unique_ptr<gdrom::Disc>& disc,
                              std::vector<uint8_t>& bytes, std::string& error);

}  // namespace vorda::host
