/*
 * Reads PNG images into RGBA words and writes RGBA pixels back out as PNG. Reading walks the
 * chunks, checks each CRC and collects header, palette, transparency and compressed data in a
 * Decoder; the image is decoded only when IEND arrives, because the data may be spread over
 * several chunks. Decoding inflates the filtered rows into the tail of the pixel buffer and undoes
 * the filters row by row. Writing does the reverse, choosing a filter for each row by a simple
 * score. A size query uses the same chunk walk but stops at the header.
 */
#include "render/png.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <system_error>
#include <utility>

#include "host/output_file.hpp"
#include "host/regular_file.hpp"
#include "render/deflate.hpp"
#include "render/inflate.hpp"

namespace vorda::png {

namespace {

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
// Also bounds the memory for pixels: 16384 * 16384 * 4 is 2^30 bytes.
constexpr uint32_t kMaxDimension = 16384;
constexpr uint64_t kMaxFileBytes = uint64_t{1} << 30;

bool fail(std::string* error, const char* message) {
  if (error) *error = message;
  return false;
}

uint32_t be32(const uint8_t* p) { return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]; }
uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

const std::array<uint32_t, 256>& crc_table() {
  // Built on the first call and shared by later ones. The polynomial is in its bit-reversed form,
  // which is why the register shifts right and its low byte selects the entry.
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  return table;
}

// Picks the neighbour closest to a + b - c, where a is left, b above and c upper-left. For 10, 20
// and 12 the estimate is 18, with differences 8, 2 and 6, so b wins. Ties go to a, then b; this
// order is part of the PNG format, and another one would decode rows wrongly.
inline uint8_t paeth(uint8_t a, uint8_t b, uint8_t c) {
  int p = a + b - c;
  int pa = p > a ? p - a : a - p;
  int pb = p > b ? p - b : b - p;
  int pc = p > c ? p - c : c - p;
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

// Working state of one decode.
struct Decoder {
  uint32_t palette[256] = {};
  unsigned palette_count = 0;
  int key_channels = 0;  // 0 no colour key, 1 grey, 3 RGB
  uint16_t key[3] = {};
  bool have_ihdr = false;
  uint32_t width = 0, height = 0;
  uint8_t depth = 0, colour = 0, interlace = 0;
  std::vector<uint8_t> idat;

  bool chunk(const uint8_t* type, const uint8_t* data, uint32_t len, std::string* error);
  bool finish(Image& image, std::string* error);
};

// Takes in one chunk, whose bounds and CRC the caller has already checked. It mostly stores
// values; whether they make a supported image is decided in finish().
bool Decoder::chunk(const uint8_t* type, const uint8_t* data, uint32_t len, std::string* error) {
  if (std::memcmp(type, "IHDR", 4) == 0) {
    if (have_ihdr) return fail(error, "png: more than one IHDR");
    if (len != 13) return fail(error, "png: bad IHDR");
    // The length test above makes all 13 header bytes readable, including the interlace byte at
    // index 12.
    if (data[10] != 0 || data[11] != 0) return fail(error, "png: unknown compression or filter method");
    width = be32(data);
    height = be32(data + 4);
    depth = data[8];
    colour = data[9];
    interlace = data[12];
    have_ihdr = true;
  } else if (std::memcmp(type, "PLTE", 4) == 0) {
    // Bytes after the last whole triple are ignored, and the cap matches the size of the palette
    // array.
    palette_count = std::min<uint32_t>(len / 3, 256);
    for (unsigned i = 0; i < palette_count; ++i) {
      const uint8_t* e = data + 3 * i;
      // Entries start opaque. A later tRNS replaces the alpha, so a PLTE that came after it would
      // make the entries opaque again.
      palette[i] = uint32_t{e[0]} | uint32_t{e[1]} << 8 | uint32_t{e[2]} << 16 | 0xFF000000u;
    }
  } else if (std::memcmp(type, "tRNS", 4) == 0) {
    // Meaningful only once IHDR has given the colour type.
    if (!have_ihdr) return true;
    if (colour == 3) {
      // A tRNS shorter than the palette leaves the remaining entries opaque. A longer one touches
      // entries that no pixel can select, since indices are checked against palette_count.
      for (unsigned i = 0; i < std::min<uint32_t>(len, 256); ++i) {
        palette[i] = (palette[i] & 0x00FFFFFFu) | uint32_t{data[i]} << 24;
      }
    } else if (colour == 0 && len >= 2) {
      key_channels = 1;
      // Keys are 16 bits wide even for 8-bit images and are compared whole, so a key above 255
      // matches no pixel.
      key[0] = be16(data);
    } else if (colour == 2 && len >= 6) {
      key_channels = 3;
      for (int i = 0; i < 3; ++i) key[i] = be16(data + 2 * i);
    }
  } else if (std::memcmp(type, "IDAT", 4) == 0) {
    // The chunks' contents join into one zlib stream; a chunk boundary may fall anywhere in it.
    idat.insert(idat.end(), data, data + len);
  } else if (!(type[0] & 0x20)) {
    // Bit 0x20 makes a letter lower case. A lower-case first letter marks a chunk that decoders
    // may skip, so only unknown chunks with a capital are refused.
    return fail(error, "png: unknown critical chunk");
  }
  return true;
}

bool Decoder::finish(Image& image, std::string* error) {
  if (!have_ihdr) return fail(error, "png: missing IHDR or IEND");
  // Has to come before the size calculations and allocations below, which rely on these bounds.
  if (width < 1 || width > kMaxDimension || height < 1 || height > kMaxDimension) {
    return fail(error, "png: unsupported dimensions");
  }
  if (depth != 8) return fail(error, "png: only 8-bit channels are supported");
  if (interlace != 0) return fail(error, "png: interlaced images are not supported");
  size_t channels;
  switch (colour) {
    case 0: channels = 1; break;
    case 2: channels = 3; break;
    case 3:
      if (palette_count == 0) return fail(error, "png: palette image without PLTE");
      channels = 1;
      break;
    case 4: channels = 2; break;
    case 6: channels = 4; break;
    default: return fail(error, "png: unknown colour type");
  }
  const size_t stride = width * channels;
  // Each row is preceded by its filter byte: a 2x2 RGB image has a stride of 6 and expects 2 * 7 =
  // 14 bytes.
  const size_t expected = height * (stride + 1);
  // A short file that claims large dimensions ends here, before the full pixel buffer is
  // allocated.
  if (zlib_bound(idat.size()) < expected) {
    // Too short a stream to hold the image: inflated, into what it can hold, only for its message.
    std::vector<uint8_t> scratch;
    if (!zlib_decompress(idat.data(), idat.size(), scratch, expected, error)) return false;
    return fail(error, "png: image data is the wrong size");
  }

  // The filtered rows are inflated into the end of the image's own buffer and unfiltered from there,
  // a row at a time, into the pixels at its start. Output row y ends at byte 4 * width * (y + 1) and
  // filtered row y + 1 starts at total - (height - y - 1) * (stride + 1): the first never passes the
  // second, as stride + 1 is at most 4 * width, and for RGBA the total holds all the filtered rows.
  const size_t pixel_count = size_t{width} * height;
  // RGBA rows with their filter bytes are larger than the pixels themselves. A 2x2 RGBA image
  // expects 18 bytes, so 5 words are allocated for 4 pixels and the rows start at byte 2.
  std::vector<uint32_t> pixels(std::max(pixel_count, (expected + 3) / 4));
  uint8_t* const raw = reinterpret_cast<uint8_t*>(pixels.data()) + pixels.size() * 4 - expected;
  size_t produced = 0;
  if (!zlib_decompress(idat.data(), idat.size(), raw, expected, produced, error)) return false;
  // Data beyond the expected size already fails during inflation; this catches a valid stream that
  // ends early.
  if (produced != expected) return fail(error, "png: image data is the wrong size");
  idat = {};

  // Writing a row of pixels may overwrite that row's filtered bytes, so each row is first
  // unfiltered here. The zeros stand in for the row above the first one, as the filters require.
  std::vector<uint8_t> rows(2 * stride, 0);  // the row being unfiltered and the one above it
  uint8_t* cur = rows.data();
  uint8_t* prior = rows.data() + stride;
  const size_t bpp = channels;
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* in = raw + y * (stride + 1);
    const uint8_t filter = *in++;
    switch (filter) {
      case 0: std::memcpy(cur, in, stride); break;
      case 1:
        std::memcpy(cur, in, bpp);
        // Each byte is predicted from the same channel one pixel to the left, bpp bytes back. Sums
        // wrap modulo 256: 250 + 10 gives 4.
        for (size_t i = bpp; i < stride; ++i) cur[i] = static_cast<uint8_t>(in[i] + cur[i - bpp]);
        break;
      case 2:
        for (size_t i = 0; i < stride; ++i) cur[i] = static_cast<uint8_t>(in[i] + prior[i]);
        break;
      case 3:
        for (size_t i = 0; i < stride; ++i) {
          unsigned left = i >= bpp ? cur[i - bpp] : 0;
          // The sum is formed in more than 8 bits before halving: 200 and 100 must average to 150,
          // not to 22 as a wrapped sum would.
          cur[i] = static_cast<uint8_t>(in[i] + ((left + prior[i]) >> 1));
        }
        break;
      case 4:
        for (size_t i = 0; i < stride; ++i) {
          // Pixels to the left of the row count as zero, for this row and the one above.
          uint8_t a = i >= bpp ? cur[i - bpp] : 0;
          uint8_t c = i >= bpp ? prior[i - bpp] : 0;
          cur[i] = static_cast<uint8_t>(in[i] + paeth(a, prior[i], c));
        }
        break;
      default: return fail(error, "png: unknown filter type");
    }

    uint32_t* out = pixels.data() + size_t{y} * width;
    for (uint32_t x = 0; x < width; ++x) {
      const uint8_t* s = cur + x * channels;
      uint32_t v;
      switch (colour) {
        case 0: {
          bool clear = key_channels == 1 && key[0] == s[0];
          // The multiplication copies the grey value into three channels: 0x80 becomes 0x808080.
          v = s[0] * 0x010101u | (clear ? 0u : 0xFF000000u);
          break;
        }
        case 2: {
          bool clear = key_channels == 3 && key[0] == s[0] && key[1] == s[1] && key[2] == s[2];
          v = uint32_t{s[0]} | uint32_t{s[1]} << 8 | uint32_t{s[2]} << 16 | (clear ? 0u : 0xFF000000u);
          break;
        }
        case 3:
          if (s[0] >= palette_count) return fail(error, "png: palette index out of range");
          v = palette[s[0]];
          break;
        case 4: v = s[0] * 0x010101u | uint32_t{s[1]} << 24; break;
        default: v = uint32_t{s[0]} | uint32_t{s[1]} << 8 | uint32_t{s[2]} << 16 | uint32_t{s[3]} << 24; break;
      }
      out[x] = v;
    }
    // The finished row becomes the row above for the next one; the old one is overwritten in full.
    std::swap(cur, prior);
  }
  // Shrinking keeps the spare words allocated: giving them back would copy the whole image.
  pixels.resize(pixel_count);
  // The caller's image is filled only here, after every row has passed, so a failed decode leaves
  // it empty.
  image.width = width;
  image.height = height;
  image.pixels = std::move(pixels);
  return true;
}

// Walks the chunks after the signature, each checked to lie within the input, handing
// visit(type, data, length) every chunk until it returns false. The walk's own failure
// message, or nullptr when visit ended it.
template <class Visit>
const char* walk_chunks(const uint8_t* data, size_t size, Visit&& visit) {
  if (size < 8 || std::memcmp(data, kSignature, 8) != 0) return "png: not a PNG file";
  // The signature and the smallest chunk (length, type and CRC) take 8 + 12 = 20 bytes. This
  // establishes size - p >= 12, which the subtraction in the loop relies on.
  if (size <= 19) return "png: missing IHDR or IEND";
  for (size_t p = 8;;) {
    const uint32_t len = be32(data + p);
    // Written as a subtraction because adding to len could wrap where size_t is 32 bits. In a
    // 100-byte file the first chunk may hold at most 80 bytes.
    if (len > size - 12 - p) return "png: chunk runs past the end of the file";
    if (!visit(data + p + 4, data + p + 8, len)) return nullptr;
    p += size_t{len} + 12;
    // Renews the loop's condition before the next length is read. The check above keeps p from
    // passing size, so this cannot wrap.
    if (size - p < 12) return "png: missing IHDR or IEND";
  }
}

// Sum of the bytes' magnitudes read as signed 8-bit values.
uint64_t filter_score(const uint8_t* row, size_t n) {
  uint64_t score = 0;
  // Differences near zero score low on either side: 255 counts as 1, and 128 as 128. Rows with
  // small residues tend to compress better.
  for (size_t i = 0; i < n; ++i) score += row[i] < 128 ? row[i] : 256 - row[i];
  return score;
}

void filter_row(int type, const uint8_t* cur, const uint8_t* prior, size_t n, uint8_t* out) {
  constexpr size_t bpp = 4;
  const size_t first = std::min(n, bpp);  // the first pixel has no left neighbour (nor upper-left)
  // Wraps modulo 256, which the decoder's wrapping addition undoes exactly.
  auto sub = [](uint8_t x, unsigned predicted) { return static_cast<uint8_t>(x - predicted); };
  switch (type) {
    case 0: std::memcpy(out, cur, n); break;
    case 1:
      std::memcpy(out, cur, first);
      for (size_t i = bpp; i < n; ++i) out[i] = sub(cur[i], cur[i - bpp]);
      break;
    case 2:
      for (size_t i = 0; i < n; ++i) out[i] = sub(cur[i], prior[i]);
      break;
    case 3:
      for (size_t i = 0; i < first; ++i) out[i] = sub(cur[i], prior[i] >> 1);
      for (size_t i = bpp; i < n; ++i) out[i] = sub(cur[i], (cur[i - bpp] + prior[i]) >> 1);
      break;
    default:
      for (size_t i = 0; i < first; ++i) out[i] = sub(cur[i], prior[i]);  // Paeth of (0, up, 0) is up
      for (size_t i = bpp; i < n; ++i) out[i] = sub(cur[i], paeth(cur[i - bpp], prior[i], prior[i - bpp]));
      break;
  }
}

}  // namespace

uint32_t crc32(const uint8_t* data, size_t size, uint32_t crc) {
  const auto& table = crc_table();
  // Undoes the final inversion of an earlier call, so passing that call's result as crc continues
  // its checksum.
  crc = ~crc;
  for (size_t i = 0; i < size; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

uint32_t adler32(const uint8_t* data, size_t size, uint32_t adler) {
  constexpr uint32_t kBase = 65521;
  uint32_t a = adler & 0xFFFF, b = adler >> 16;
  while (size > 0) {
    // 5552 is the largest number of bytes that can be added before b could overflow 32 bits, so
    // the costly modulo is needed only once per block.
    size_t block = std::min<size_t>(size, 5552);
    size -= block;
    while (block--) {
      a += *data++;
      b += a;
    }
    a %= kBase;
    b %= kBase;
  }
  return b << 16 | a;
}

bool decode(const uint8_t* data, size_t size, Image& image, std::string* error) {
  image = Image{};
  Decoder d;
  bool ok = false;
  const char* walk_error = walk_chunks(data, size, [&](const uint8_t* type, const uint8_t* body, uint32_t len) {
    // The CRC covers the type and the body but not the length field. The two lie next to each
    // other, so one call starting at the type covers both.
    if (crc32(type, size_t{len} + 4) != be32(body + len)) return fail(error, "png: chunk CRC mismatch");
    if (std::memcmp(type, "IEND", 4) == 0) {
      // Everything after IEND is ignored, and a file that never reaches it fails in the walk,
      // without any pixels being decoded.
      ok = d.finish(image, error);
      return false;
    }
    return d.chunk(type, body, len, error);
  });
  // With no error from the walk itself, ok tells success from a refused chunk, whose message has
  // already been stored.
  return walk_error ? fail(error, walk_error) : ok;
}

bool image_size(const uint8_t* data, size_t size, uint32_t& width, uint32_t& height) {
  bool found = false;
  // Neither CRCs nor dimension limits are checked, and the walk's message is dropped. width and
  // height keep their old values when false is returned.
  walk_chunks(data, size, [&](const uint8_t* type, const uint8_t* body, uint32_t len) {
    if (std::memcmp(type, "IHDR", 4) == 0 && len == 13) {
      width = be32(body);
      height = be32(body + 4);
      found = true;
    }
    return std::memcmp(type, "IHDR", 4) != 0 && std::memcmp(type, "IEND", 4) != 0;
  });
  return found;
}

bool read_file(const std::filesystem::path& path, Image& image, std::string* error) {
  image = Image{};
  std::vector<uint8_t> bytes;
  // A directory, a FIFO, a device or a read error is as unusable as a file that does not open.
  if (host::read_regular_file(path, kMaxFileBytes, bytes) != host::ReadStatus::ok)
    return fail(error, "png: cannot open the file");
  return decode(bytes.data(), bytes.size(), image, error);
}

void put_be32(std::vector<uint8_t>& out, uint32_t value) {
  uint8_t b[4] = {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                  static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
  out.insert(out.end(), b, b + 4);
}

void put_chunk(std::vector<uint8_t>& out, const char type[4], const uint8_t* data, size_t size) {
  put_be32(out, static_cast<uint32_t>(size));
  const size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  if (size > 0) out.insert(out.end(), data, data + size);
  // The stored length counts only the data, while the CRC begins at the type, hence the 4 extra
  // bytes.
  put_be32(out, crc32(out.data() + start, size + 4));
}

std::vector<uint8_t> encode(const uint8_t* rgba, uint32_t width, uint32_t height) {
  const size_t stride = size_t{width} * 4;
  std::vector<uint8_t> filtered;
  filtered.reserve(size_t{height} * (stride + 1));
  std::vector<uint8_t> zeros(stride, 0), trial(stride), best(stride);
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* cur = rgba + y * stride;
    // Filters predict from the original pixels of the row above, not its filtered bytes. The first
    // row uses zeros, matching the decoder.
    const uint8_t* prior = y == 0 ? zeros.data() : cur - stride;
    int best_type = 0;
    uint64_t best_score = 0;
    for (int type = 0; type <= 4; ++type) {
      filter_row(type, cur, prior, stride, trial.data());
      uint64_t score = filter_score(trial.data(), stride);
      // Type 0 sets the first score; later types must be strictly better, so a tie keeps the lower
      // type.
      if (type == 0 || score < best_score) {
        best_type = type;
        best_score = score;
        // Keeps the winner without copying. The buffer handed back to trial is fully overwritten
        // by the next filter.
        best.swap(trial);
      }
    }
    filtered.push_back(static_cast<uint8_t>(best_type));
    filtered.insert(filtered.end(), best.begin(), best.end());
  }

  std::vector<uint8_t> out(kSignature, kSignature + 8);
  uint8_t ihdr[13] = {};
  for (int i = 0; i < 4; ++i) {
    // Stores big-endian: a width of 640 becomes 0, 0, 2, 128. The last three header bytes stay
    // zero, which means standard compression and filtering with no interlacing.
    ihdr[i] = static_cast<uint8_t>(width >> (24 - 8 * i));
    ihdr[4 + i] = static_cast<uint8_t>(height >> (24 - 8 * i));
  }
  ihdr[8] = 8;  // bit depth
  ihdr[9] = 6;  // RGBA
  put_chunk(out, "IHDR", ihdr, sizeof ihdr);
  std::vector<uint8_t> z = deflate(filtered.data(), filtered.size());
  put_chunk(out, "IDAT", z.data(), z.size());
  put_chunk(out, "IEND", nullptr, 0);
  return out;
}

bool write_file(const std::filesystem::path& path, const uint8_t* rgba, uint32_t width, uint32_t height) {
  const std::vector<uint8_t> bytes = encode(rgba, width, height);
  std::string error;
  // The text of a failure is dropped here; the caller learns only whether the write succeeded.
  return host::write_output_file(path.string(), bytes.data(), bytes.size(), error);
}

}  // namespace vorda::png
