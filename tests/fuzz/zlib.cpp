// The PNG reader's inflater: every input as a zlib stream and as raw DEFLATE, unbounded and with a
// small output bound.

#include <string>
#include <vector>

#include "render/inflate.hpp"
#include "tests/fuzz/target.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> out;
  std::string error;
  vorda::png::zlib_decompress(data, size, out, 0, &error);
  vorda::png::zlib_decompress(data, size, out, 100, &error);
  out.clear();
  vorda::png::inflate(data, size, out, 0, &error);
  out.assign(7, 0);
  vorda::png::inflate(data, size, out, 1000, &error);
  return 0;
}

void vorda::fuzz::write_seeds(const std::filesystem::path&) {}
