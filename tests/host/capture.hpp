#pragma once
// A C stream whose contents a test can read back.

#include <cstdio>
#include <string>

namespace vorda::test {

class Capture {
 public:
  Capture() : file_(std::tmpfile()) {}
  ~Capture() { std::fclose(file_); }
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;
  std::FILE* get() { return file_; }
  std::string text() {
    std::fflush(file_);
    std::string out(size_t(std::ftell(file_)), '\0');
    std::rewind(file_);
    out.resize(std::fread(out.data(), 1, out.size(), file_));
    return out;
  }

 private:
  std::FILE* file_;
};

}  // namespace vorda::test
