// Hunk decompressors of CHD version 5: zlib, lzma, zstd, huff (Huffman-coded bytes) and flac (16-bit
// stereo samples) over whole hunks, and the CD codecs cdzl, cdlz, cdzs and cdfl, which split a hunk of CD
// frames into sector data and subcode and leave out the ECC of data sectors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "chd/chd.hpp"

namespace vorda::chd {

bool codec_supported(uint32_t codec);

class Decompressor {
 public:
  Decompressor();
  ~Decompressor();
  Decompressor(const Decompressor&) = delete;
  Decompressor& operator=(const Decompressor&) = delete;

  // Fails when a codec of the header is unknown or cannot work with its hunk size.
  chd_error init(const chd_header& header);

  // Decodes one block of `size` bytes, compressed with `codec`, into `hunkbytes` bytes at `out`.
  chd_error decompress(uint32_t codec, const uint8_t* in, size_t size, uint8_t* out);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace vorda::chd
