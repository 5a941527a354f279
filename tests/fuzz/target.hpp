#pragma once
// What every fuzz target shares: libFuzzer's entry point, the seeds a target writes itself (files as the
// program writes them), and a scratch folder for readers that take a path.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace vorda::fuzz {

// Writes the target's own seed files into `dir` (which exists); the replay driver calls it with
// --write-seeds at build time.
void write_seeds(const std::filesystem::path& dir);

// Writes one file (a seed, or an input for a reader that takes a path).
void write_file(const std::filesystem::path& path, std::string_view bytes);
inline void write_file(const std::filesystem::path& path, const uint8_t* data, size_t size) {
  write_file(path, std::string_view(reinterpret_cast<const char*>(data), size));
}

// A folder of the process's own under the temporary folder, emptied by every call, so that no input
// sees the files of the one before; removed when the process ends normally.
const std::filesystem::path& fresh_scratch();

}  // namespace vorda::fuzz
