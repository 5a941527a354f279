#pragma once
// The PNG codec: 8-bit non-interlaced images of every colour type are read into RGBA; RGBA images are
// written as 8-bit RGBA with one fixed-Huffman IDAT. Carries its own zlib (see inflate.hpp, deflate.hpp).
//
// Error texts are static messages prefixed "png: ", "zlib: " or "inflate: "; the caller prints them.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vorda::png {

// A decoded picture: row-major, no padding, each word R | G << 8 | B << 16 | A << 24.
struct Image {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint32_t> pixels;
};

// Reads a whole file and decodes it. Without an error pointer a failure only returns false.
bool read_file(const std::filesystem::path& path, Image& image, std::string* error = nullptr);

// Decodes a PNG held in memory. The image is empty (0 x 0) after every failure.
bool decode(const uint8_t* data, size_t size, Image& image, std::string* error = nullptr);

// The width and height of the IHDR that decode would use, found without decoding anything;
// false when no sound IHDR comes before IEND or the end of the chunks.
bool image_size(const uint8_t* data, size_t size, uint32_t& width, uint32_t& height);

// Encodes width x height RGBA bytes (rows from the top, no padding) as a PNG file.
std::vector<uint8_t> encode(const uint8_t* rgba, uint32_t width, uint32_t height);

// Encodes and writes the file as every owned file is written (host/output_file.hpp).
bool write_file(const std::filesystem::path& path, const uint8_t* rgba, uint32_t width, uint32_t height);

// Appends one chunk: big-endian length, the 4 type letters, the data, CRC-32 of type and data.
void put_chunk(std::vector<uint8_t>& out, const char type[4], const uint8_t* data, size_t size);
void put_be32(std::vector<uint8_t>& out, uint32_t value);

// CRC-32 (ISO 3309, as PNG uses it) continued from `crc` (0 to start).
uint32_t crc32(const uint8_t* data, size_t size, uint32_t crc = 0);
// Adler-32 (RFC 1950) continued from `adler` (1 to start).
uint32_t adler32(const uint8_t* data, size_t size, uint32_t adler = 1);

}  // namespace vorda::png
