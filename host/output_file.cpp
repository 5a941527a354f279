#include "host/output_file.hpp"

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace vorda::host {

bool write_output_file(const std::string& path, const std::function<bool(std::FILE*)>& write, std::string& error) {
  const std::string tmp = path + ".tmp";
  std::FILE* f = std::fopen(tmp.c_str(), "wb");
  if (!f) {
    error = std::strerror(errno);
    return false;
  }
  errno = 0;
  bool ok = write(f);
  if (!ok) error = errno ? std::strerror(errno) : "write failed";
  if (std::fclose(f) != 0 && ok) {
    ok = false;
    error = std::strerror(errno);
  }
  std::error_code ec;
  if (ok) {
    std::filesystem::rename(tmp, path, ec);
    if (!ec) return true;
    error = ec.message();
  }
  std::filesystem::remove(tmp, ec);
  return false;
}

bool write_output_file(const std::string& path, const void* bytes, size_t size, std::string& error) {
  return write_output_file(
      path, [&](std::FILE* f) { return size == 0 || std::fwrite(bytes, 1, size, f) == size; }, error);
}

}  // namespace vorda::host
