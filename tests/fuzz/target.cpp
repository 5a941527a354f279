/*
 * Writes whole files or throws. One scratch folder serves the whole process: the first call of
 * fresh_scratch makes it and each call empties it. The static object's destructor removes it at
 * exit.
 */
#include "tests/fuzz/target.hpp"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>

namespace vorda::fuzz {

namespace fs = std::filesystem;

void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
  // Flushing here brings a failed open or a full disk to light; the destructor would hide it.
  if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

namespace {

struct Scratch {
  fs::path path;
  Scratch() {
    std::string tmpl = (fs::temp_directory_path() / "vorda-fuzz-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("cannot make a folder in " + tmpl);
    path = tmpl;
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

}  // namespace

const fs::path& fresh_scratch() {
  static Scratch scratch;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(scratch.path, ec)) fs::remove_all(entry.path(), ec);
  return scratch.path;
}

}  // namespace vorda::fuzz
