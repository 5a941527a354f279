#pragma once
// Opening of images described by a GDI or a CUE sheet.

#include <filesystem>
#include <memory>
#include <string>

#include "gdrom/disc.hpp"

namespace vorda::gdrom {

enum class SheetKind { kGdi, kCue };

std::unique_ptr<Disc> open_sheet_disc(const std::filesystem::path& path, SheetKind kind, std::string& error);

}  // namespace vorda::gdrom
