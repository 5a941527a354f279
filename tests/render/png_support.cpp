/*
 * Gives the codec tests an independent view of PNG: images decoded and encoded by libpng,
 * hand-assembled streams and chunks, and a corpus made by an external script. The two libpng
 * functions get errors through callbacks that store a message and longjmp back, so what changes
 * meanwhile lives in LibpngInput or LibpngOutput. Hand-made files are built from the inside out:
 * Bits packs raw DEFLATE, zlib_wrap frames it, chunk adds the PNG framing and png_file joins the
 * pieces.
 */
#include "render/png_support.hpp"

#include <png.h>

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "render/png.hpp"

namespace vorda::png::test {

Bytes read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void write_bytes(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

namespace {

// Serves as both the I/O pointer and the error pointer of one decode, so the read and error
// callbacks share it. `file` is borrowed and must outlive the decode.
struct LibpngInput {
  const Bytes* file = nullptr;
  size_t pos = 0;
  std::string error;
  // Kept here, in memory reached through a pointer, because they change between setjmp and longjmp.
  std::vector<png_bytep> rows;
  Bytes bytes;
};

// libpng expects exactly n bytes, so a short file has to leave through png_error, which does not
// return. pos never passes the file size, and the subtraction therefore cannot wrap.
void libpng_read(png_structp p, png_bytep out, png_size_t n) {
  auto* in = static_cast<LibpngInput*>(png_get_io_ptr(p));
  if (n > in->file->size() - in->pos) png_error(p, "read past the end");
  std::copy_n(in->file->data() + in->pos, n, out);
  in->pos += n;
}

// libpng does not allow an error handler to return. The message is saved first, then the jump
// lands in the setjmp branch of the function that made the struct.
void libpng_error(png_structp p, png_const_charp message) {
  static_cast<LibpngInput*>(png_get_error_ptr(p))->error = message;
  png_longjmp(p, 1);
}

void libpng_warning(png_structp, png_const_charp) {}

}  // namespace

bool libpng_decode(const Bytes& file, uint32_t& width, uint32_t& height, std::vector<uint32_t>& pixels,
                   std::string& error) {
  LibpngInput in;
  in.file = &file;
  png_structp p = png_create_read_struct(PNG_LIBPNG_VER_STRING, &in, libpng_error, libpng_warning);
  png_infop info = png_create_info_struct(p);
  // Returns 0 when set up and nonzero after an error below. p and info are not changed in between,
  // so they are still valid to free here. On this path `pixels` is untouched, though width and
  // height may already be set.
  if (setjmp(png_jmpbuf(p))) {
    png_destroy_read_struct(&p, &info, nullptr);
    error = in.error;
    return false;
  }
  png_set_read_fn(p, &in, libpng_read);
  png_read_info(p, info);
  png_set_expand(p);
  png_set_gray_to_rgb(p);
  png_set_add_alpha(p, 0xFF, PNG_FILLER_AFTER);
  // Has to follow the transform calls and precede png_get_rowbytes, which otherwise reports the
  // row size of the untransformed image.
  png_read_update_info(p, info);
  width = png_get_image_width(p, info);
  height = png_get_image_height(p, info);
  // Nothing above reduces 16-bit samples, so such a file ends here: at width 3 its rows take 24
  // bytes instead of 12.
  if (png_get_rowbytes(p, info) != size_t{width} * 4) png_error(p, "not 8-bit RGBA after the transforms");
  in.bytes.resize(size_t{width} * height * 4);
  // The row pointers point into in.bytes, which must not be resized from here on.
  for (uint32_t y = 0; y < height; ++y) in.rows.push_back(in.bytes.data() + size_t{y} * width * 4);
  png_read_image(p, in.rows.data());
  png_read_end(p, info);
  png_destroy_read_struct(&p, &info, nullptr);
  pixels.resize(size_t{width} * height);
  for (size_t i = 0; i < pixels.size(); ++i) {
    const uint8_t* b = in.bytes.data() + 4 * i;
    // Shifts make the word independent of the host's byte order: bytes 1, 2, 3, 4 give 0x04030201.
    pixels[i] = uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
  }
  return true;
}

namespace {

struct LibpngOutput {
  Bytes bytes;
  std::string error;
  std::vector<png_color> palette;
};

void libpng_write(png_structp p, png_bytep data, png_size_t n) {
  Bytes& out = static_cast<LibpngOutput*>(png_get_io_ptr(p))->bytes;
  out.insert(out.end(), data, data + n);
}

void libpng_write_error(png_structp p, png_const_charp message) {
  static_cast<LibpngOutput*>(png_get_error_ptr(p))->error = message;
  png_longjmp(p, 1);
}

// Has nothing to do for a vector, but passing null instead would make libpng use its default
// flush, which treats the I/O pointer as a FILE*.
void libpng_flush(png_structp) {}

}  // namespace

// height must not be zero, since the row stride is derived by dividing by it. Leftover palette
// bytes that do not fill a triple are ignored. Errors from libpng come out as std::runtime_error.
Bytes libpng_encode(uint32_t width, uint32_t height, uint8_t colour, const Bytes& samples, const Bytes& palette) {
  LibpngOutput out;
  for (size_t i = 0; i + 2 < palette.size(); i += 3) out.palette.push_back({palette[i], palette[i + 1], palette[i + 2]});
  png_structp p = png_create_write_struct(PNG_LIBPNG_VER_STRING, &out, libpng_write_error, libpng_warning);
  png_infop info = png_create_info_struct(p);
  if (setjmp(png_jmpbuf(p))) {
    png_destroy_write_struct(&p, &info);
    throw std::runtime_error("libpng cannot write the image: " + out.error);
  }
  png_set_write_fn(p, &out, libpng_write, libpng_flush);
  png_set_IHDR(p, info, width, height, 8, colour, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (!out.palette.empty()) png_set_PLTE(p, info, out.palette.data(), static_cast<int>(out.palette.size()));
  png_set_filter(p, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
  png_write_info(p, info);
  const size_t stride = samples.size() / height;
  for (uint32_t y = 0; y < height; ++y) png_write_row(p, samples.data() + y * stride);
  png_write_end(p, nullptr);
  png_destroy_write_struct(&p, &info);
  return std::move(out.bytes);
}

// used == 0 means that the last byte is full or that there is none, so the next bit opens a new
// one. put(1, 1) then put(1, 2) writes bits 1, 1, 0 and leaves the byte 0x03 with used at 3.
void Bits::put(uint32_t value, unsigned n) {
  for (unsigned i = 0; i < n; ++i) {
    if (used == 0) bytes.push_back(0);
    bytes.back() |= static_cast<uint8_t>(((value >> i) & 1) << used);
    used = (used + 1) % 8;
  }
}

void Bits::code(uint32_t code, unsigned length) {
  for (unsigned i = length; i-- > 0;) put((code >> i) & 1, 1);
}

// Takes symbols by length, then by index, and appends a zero bit when moving to the next length.
// Lengths {2, 1, 3, 3} give the codes 10, 0, 110, 111. Symbols of length 0 keep code 0, and an
// over-subscribed set is not rejected.
std::vector<uint32_t> canonical_codes(const std::vector<uint8_t>& lengths) {
  std::vector<uint32_t> codes(lengths.size());
  uint32_t code = 0;
  for (unsigned len = 1; len <= 15; ++len) {
    for (size_t s = 0; s < lengths.size(); ++s) {
      if (lengths[s] == len) codes[s] = code++;
    }
    code <<= 1;
  }
  return codes;
}

void fixed_symbol(Bits& bits, unsigned symbol) {
  if (symbol <= 143) bits.code(0x30 + symbol, 8);
  else if (symbol <= 255) bits.code(0x190 + symbol - 144, 9);
  else if (symbol <= 279) bits.code(symbol - 256, 7);
  else bits.code(0xC0 + symbol - 280, 8);
}

Bytes zlib_stored(const Bytes& data) {
  Bytes out = {0x78, 0x01};
  size_t pos = 0;
  // Runs at least once, so empty data still gets its one final block. 70000 bytes become blocks of
  // 65535 and 4465, as the length field has 16 bits.
  do {
    size_t n = std::min<size_t>(data.size() - pos, 65535);
    // The three header bits of a stored block are padded to a byte boundary, so the header is a
    // whole byte holding just the final flag. The length and its complement follow, low byte
    // first.
    out.push_back(pos + n == data.size() ? 1 : 0);
    out.push_back(static_cast<uint8_t>(n));
    out.push_back(static_cast<uint8_t>(n >> 8));
    out.push_back(static_cast<uint8_t>(~n));
    out.push_back(static_cast<uint8_t>(~n >> 8));
    out.insert(out.end(), data.begin() + static_cast<long>(pos), data.begin() + static_cast<long>(pos + n));
    pos += n;
  } while (pos < data.size());
  put_be32(out, adler32(data.data(), data.size()));
  return out;
}

Bytes zlib_wrap(const Bytes& deflate, const Bytes& data) {
  Bytes out = {0x78, 0x9C};
  out.insert(out.end(), deflate.begin(), deflate.end());
  put_be32(out, adler32(data.data(), data.size()));
  return out;
}

Bytes chunk(const std::string& type, const Bytes& data) {
  Bytes out;
  put_chunk(out, type.c_str(), data.data(), data.size());
  return out;
}

Bytes ihdr_data(uint32_t width, uint32_t height, uint8_t depth, uint8_t colour, uint8_t interlace,
                uint8_t compression, uint8_t filter) {
  Bytes d;
  put_be32(d, width);
  put_be32(d, height);
  // The order in the file is compression, filter, interlace, unlike the parameters, where
  // interlace comes first.
  d.insert(d.end(), {depth, colour, compression, filter, interlace});
  return d;
}

Bytes png_file(const std::vector<Bytes>& chunks) {
  Bytes out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  for (const Bytes& c : chunks) out.insert(out.end(), c.begin(), c.end());
  return out;
}

std::filesystem::path work_dir() { return VORDA_PNG_WORK_DIR; }

// Deletes an earlier corpus of the same name, so tests that may run side by side need different
// names.
std::filesystem::path make_corpus(const std::string& name) {
  std::filesystem::path dir = work_dir() / (name + "_corpus");
  std::filesystem::remove_all(dir);
  std::string command = std::string("'") + VORDA_PYTHON3 + "' '" + VORDA_PNG_CORPUS_PY + "' corpus '" +
                        dir.string() + "' '" + VORDA_CONVERT + "'";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("corpus generation failed: " + command);
  return dir;
}

// A missing manifest gives an empty list, not an exception; callers have to check that they got
// entries.
std::vector<CorpusEntry> read_manifest(const std::filesystem::path& corpus) {
  std::ifstream in(corpus / "manifest.txt");
  std::vector<CorpusEntry> entries;
  std::string line;
  while (std::getline(in, line)) {
    size_t tab = line.find('\t');
    entries.push_back({line.substr(0, tab), line.substr(tab + 1)});
  }
  return entries;
}

bool python_check_streams(const std::filesystem::path& dir, std::string& report) {
  // Standard error is merged into the report, so a Python traceback shows up in the test's failure
  // text.
  std::string command = std::string("'") + VORDA_PYTHON3 + "' '" + VORDA_PNG_CORPUS_PY + "' check '" +
                        dir.string() + "' 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return false;
  std::array<char, 4096> buf;
  report.clear();
  while (size_t n = std::fread(buf.data(), 1, buf.size(), pipe)) report.append(buf.data(), n);
  return pclose(pipe) == 0;
}

}  // namespace vorda::png::test
