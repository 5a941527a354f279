// The PNG reader's inflater: every input as a zlib stream and as raw DEFLATE, unbounded and with a
// small output bound. zlib itself is the oracle: a stream it decodes whole must decode to the same
// bytes here (this inflater may accept more, not less).

#include <zlib.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "render/inflate.hpp"
#include "tests/fuzz/target.hpp"

namespace {

// zlib's output for the whole input as one stream (window_bits as inflateInit2 takes them); false
// when it fails, or when bytes are left after the stream's end.
bool zlib_oracle(const uint8_t* data, size_t size, int window_bits, std::vector<uint8_t>& out) {
  z_stream z{};
  if (inflateInit2(&z, window_bits) != Z_OK) return false;
  z.next_in = const_cast<Bytef*>(data);
  z.avail_in = uInt(size);
  out.clear();
  int status = Z_OK;
  while (status == Z_OK) {
    const size_t done = out.size();
    out.resize(done + 65536);
    z.next_out = out.data() + done;
    z.avail_out = 65536;
    status = inflate(&z, Z_NO_FLUSH);
    out.resize(done + 65536 - z.avail_out);
  }
  const bool whole = status == Z_STREAM_END && z.avail_in == 0;
  inflateEnd(&z);
  return whole;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> out, expected;
  std::string error;
  const bool zlib_ok = vorda::png::zlib_decompress(data, size, out, 0, &error);
  if (zlib_oracle(data, size, 15, expected) && (!zlib_ok || out != expected)) std::abort();
  vorda::png::zlib_decompress(data, size, out, 100, &error);
  if (out.size() > 100) std::abort();

  out.clear();
  const bool raw_ok = vorda::png::inflate(data, size, out, 0, &error);
  if (zlib_oracle(data, size, -15, expected) && (!raw_ok || out != expected)) std::abort();
  out.assign(7, 0);
  vorda::png::inflate(data, size, out, 1000, &error);
  if (out.size() > 1000) std::abort();
  return 0;
}

void vorda::fuzz::write_seeds(const std::filesystem::path&) {}
