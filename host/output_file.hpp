#pragma once
// Writing a file the program owns: into a ".tmp" sibling, renamed over the
// path only when every byte was written, so a failed write leaves the path as
// it was.

#include <cstdio>
#include <functional>
#include <string>

namespace vorda::host {

// `write` fills the open stream and says whether it succeeded; false with the
// reason in `error`.
bool write_output_file(const std::string& path, const std::function<bool(std::FILE*)>& write, std::string& error);

// The same for one block of bytes.
bool write_output_file(const std::string& path, const void* bytes, size_t size, std::string& error);

}  // namespace vorda::host
