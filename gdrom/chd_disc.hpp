#pragma once
// Opening of CHD images, implemented by the CHD disc class (chd_disc.cpp).

#include <filesystem>
#include <memory>
#include <string>

#include "gdrom/disc.hpp"

namespace vorda::gdrom {

std::unique_ptr<Disc> open_chd_disc(const std::filesystem::path& path, std::string& error);

}  // namespace vorda::gdrom
