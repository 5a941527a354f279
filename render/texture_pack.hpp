#pragma once
// Texture packs and dumps. A texture is named by the XXH64 of a canonical blob made of its
// description, its own bytes in video memory and the palette colours it uses, so the name does not
// depend on where it lies. A pack maps such hashes to replacement PNG files; a dump writes each
// decoded texture once, under a name a pack accepts unchanged.

#include "render/texture.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace vorda::render {

// The canonical bytes of a texture; empty when it has none (reserved format, bytes past video memory).
std::vector<uint8_t> texture_blob(const TextureInfo& info, const uint8_t* vram, size_t vram_length,
                                  const Palette& palette);
// XXH64 (seed 0) of the blob; false when the texture has no blob.
bool texture_hash(const TextureInfo& info, const uint8_t* vram, size_t vram_length, const Palette& palette,
                  uint64_t& hash);

// "vq" when VQ, the pixel format's name, then "mm" when mipmapped: e.g. "vq565mm".
std::string texture_format_name(const TextureInfo& info);
// "<width>x<height>_<format name>_<16 hex digits>.png".
std::string dump_file_name(const TextureInfo& info, uint64_t hash);
// Accepts "<anything>_<16 hex digits>.png" (".png" in any case), at least 21 characters.
bool hash_from_file_name(const std::string& name, uint64_t& hash);

class TexturePack {
 public:
  struct Image {
    bool failed = false;
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint32_t> pixels;  // RGBA, as decoded textures are
  };

  // Indexes every accepted file name below `directory`. False with an error text when the path is
  // not a directory or the walk failed (what was indexed stays).
  bool index(const std::filesystem::path& directory, std::string& error);
  // The replacement for `hash`, read on first use; null when there is none or it could not be read.
  const Image* load(const TextureInfo& info, uint64_t hash);
  // Keeps a freshly read image under its hash; an image already there stays.
  void cached(uint64_t hash, std::unique_ptr<Image> image);

  // Creates the dump directory when needed and notes the hashes already in it.
  bool open_dump(const std::filesystem::path& directory, std::string& error);
  // Writes a decoded texture once per hash; a failed write is not retried.
  void write_dump(const TextureInfo& info, uint64_t hash, const uint32_t* pixels, size_t texels);

  bool pack_active() const { return !indexed.empty(); }
  bool dump_active() const { return !dump_dir.empty(); }

  uint32_t replaced = 0;
  uint32_t load_failures = 0;
  uint32_t dumped = 0;
  double hash_ms = 0;
  double load_ms = 0;
  double write_ms = 0;
  uint64_t hashed = 0;
  uint64_t budget = uint64_t{1} << 30;
  std::map<uint64_t, std::filesystem::path> indexed;  // hash -> file, the first one met
  std::map<uint64_t, std::unique_ptr<Image>> loaded;
  uint64_t cached_bytes = 0;
  Image scratch;
  std::filesystem::path dump_dir;
  std::set<uint64_t> dumped_hashes;
};

}  // namespace vorda::render
