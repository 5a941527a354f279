#pragma once
// Shared helpers of the PNG codec tests: the libpng oracle, a bit packer for hand-made DEFLATE
// streams, chunk assembly and the corpus that tests/render/png_corpus.py makes with outside tools.

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace vorda::png::test {

using Bytes = std::vector<uint8_t>;

Bytes read_bytes(const std::filesystem::path& path);
void write_bytes(const std::filesystem::path& path, const Bytes& bytes);

// Decodes with libpng, expanded to 8-bit RGBA words (R in the low byte); false with libpng's message.
bool libpng_decode(const Bytes& file, uint32_t& width, uint32_t& height, std::vector<uint32_t>& pixels,
                   std::string& error);

// Encodes with libpng, which picks a filter for each row: `samples` holds the rows from the top, each
// width x the colour type's channels bytes; `palette` the RGB triples of a palette image's PLTE.
Bytes libpng_encode(uint32_t width, uint32_t height, uint8_t colour, const Bytes& samples, const Bytes& palette = {});

// Least-significant-first bit packer; Huffman codes go in most-significant bit first.
struct Bits {
  Bytes bytes;
  unsigned used = 0;  // bits in the last byte
  void put(uint32_t value, unsigned n);
  void code(uint32_t code, unsigned length);
  size_t bit_count() const { return bytes.size() * 8 - (used ? 8 - used : 0); }
};

// Canonical codes (RFC 1951 3.2.2) for the lengths.
std::vector<uint32_t> canonical_codes(const std::vector<uint8_t>& lengths);

// Fixed Huffman code of a literal/length symbol, as RFC 1951 3.2.6 tabulates it.
void fixed_symbol(Bits& bits, unsigned symbol);

// A zlib stream of the data as stored blocks, with the Adler-32 of the data.
Bytes zlib_stored(const Bytes& data);
// Wraps a raw DEFLATE stream as zlib with the Adler-32 of `data`.
Bytes zlib_wrap(const Bytes& deflate, const Bytes& data);

Bytes chunk(const std::string& type, const Bytes& data);
Bytes ihdr_data(uint32_t width, uint32_t height, uint8_t depth, uint8_t colour, uint8_t interlace = 0,
                uint8_t compression = 0, uint8_t filter = 0);
// Signature followed by the chunks.
Bytes png_file(const std::vector<Bytes>& chunks);

struct CorpusEntry {
  std::string file;
  std::string expect;  // "ok" or the reader's message
};
// A folder of the test's own in the build tree, whatever folder the test is started from.
std::filesystem::path work_dir();
// Makes the corpus in a fresh directory named after `name` under work_dir().
std::filesystem::path make_corpus(const std::string& name);
std::vector<CorpusEntry> read_manifest(const std::filesystem::path& corpus);
// Runs Python's zlib.decompress over every *.z of the directory against its *.raw; returns its report.
bool python_check_streams(const std::filesystem::path& dir, std::string& report);

}  // namespace vorda::png::test
