#pragma once
// Whole files as text, for tests that run the program and read what it wrote.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace vorda::test {

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_text(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

}  // namespace vorda::test
