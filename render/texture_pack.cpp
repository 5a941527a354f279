/*
 * Gives a texture a 64-bit name that does not depend on where it lies, and uses the name to find
 * replacement PNGs and to write dumps. The description, texel bytes and used colours become a
 * blob, the blob is hashed, and the hash goes into or comes out of a file name. index() has to
 * fill the hash-to-path map before load() can find a replacement; load() then keeps decoded images
 * while they fit the byte budget. write_dump() does nothing until open_dump() has set a directory.
 */
#include "render/texture_pack.hpp"

#include "host/regular_file.hpp"
#include "render/png.hpp"

#include <xxhash.h>

#include <chrono>
#include <cstdio>
#include <system_error>

namespace vorda::render {
namespace {

constexpr uint32_t kCodebookBytes = 2048;
// Eight times the largest texture the console draws, in each direction.
constexpr uint64_t kMaxReplacementPixels = uint64_t{8192} * 8192;

void put_le(std::vector<uint8_t>& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(uint8_t(value >> (8 * i)));
}

// Subtracts instead of adding, so a huge size cannot wrap past the check. With length 100 and
// start 90, size 10 passes and 11 fails.
bool fits(uint64_t start, uint64_t size, size_t length) { return start <= length && size <= length - start; }

double ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

std::string utf8(const std::filesystem::path& path) {
  const std::u8string s = path.u8string();
  return std::string(s.begin(), s.end());
}

}  // namespace

// Lays out a 20-byte header, the VQ codebook if there is one, the texels and the palette colours
// in use. The address and palette offset steer the reading but are not written, so a texture that
// moves keeps its name. Any change to this layout changes the hashes, and existing packs stop
// matching.
std::vector<uint8_t> texture_blob(const TextureInfo& info, const uint8_t* vram, size_t vram_length,
                                  const Palette& palette) {
  std::vector<uint8_t> blob;
  if (!vram || info.format == kFormatReserved) return blob;
  const uint64_t n = uint64_t{info.width} * info.height;
  const bool pal4 = info.format == kFormatPal4, pal8 = info.format == kFormatPal8;
  uint64_t texel_start, texel_bytes;
  if (info.vq) {
    uint64_t smaller = 0;
    if (info.mipmapped)
      for (uint64_t s = 1; s < info.width; s *= 2) smaller += s * s;
    texel_start = uint64_t{info.address} + kCodebookBytes;
    // VQ takes the index bytes of the whole mip chain, while the other branch takes the texture's
    // own level. One index byte covers 2x2 texels and the 1x1 level still needs a byte, hence the
    // + 1: for 8x8, smaller is 1 + 4 + 16 = 21, giving 16 + 5 + 1 = 22 bytes.
    texel_bytes = (info.width / 2) * uint64_t(info.height / 2) + (info.mipmapped ? smaller / 4 + 1 : 0);
    if (!fits(info.address, kCodebookBytes, vram_length)) return blob;
  } else {
    texel_start = uint64_t{info.address} + level_offset(info);
    texel_bytes = pal8 ? n : pal4 ? n / 2 : 2 * n;
  }
  if (!fits(texel_start, texel_bytes, vram_length)) return blob;

  blob.reserve(20 + kCodebookBytes + texel_bytes + 1024 * 4);
  blob.insert(blob.end(), {'D', 'C', 'T', 'X'});
  put_le(blob, 1, 2);
  put_le(blob, 0, 2);
  put_le(blob, info.width, 4);
  put_le(blob, info.height, 4);
  blob.push_back(uint8_t((info.format & 7) | info.twiddled << 3 | info.vq << 4 | info.mipmapped << 5 |
                         info.stride_select << 6));
  put_le(blob, 0, 3);
  if (info.vq) blob.insert(blob.end(), vram + info.address, vram + info.address + kCodebookBytes);
  const uint8_t* texels = vram + texel_start;
  blob.insert(blob.end(), texels, texels + texel_bytes);

  if (!info.vq && (pal4 || pal8)) {
    // Marks the indices that occur, so changing a colour the texture does not use leaves the hash
    // alone. A pal4 byte holds two: 0x3A marks 10 and 3.
    bool used[256] = {};
    for (uint64_t i = 0; i < texel_bytes; ++i) {
      if (pal8) {
        used[texels[i]] = true;
      } else {
        used[texels[i] & 15] = used[texels[i] >> 4] = true;
      }
    }
    for (uint32_t i = 0; i < (pal8 ? 256u : 16u); ++i) {
      if (!used[i]) continue;
      const uint64_t entry = uint64_t{i} + info.palette_offset;
      put_le(blob, entry > 1023 ? 0 : palette[entry], 4);  // R, G, B, A: the low byte is R
    }
  }
  return blob;
}

bool texture_hash(const TextureInfo& info, const uint8_t* vram, size_t vram_length, const Palette& palette,
                  uint64_t& hash) {
  const std::vector<uint8_t> blob = texture_blob(info, vram, vram_length, palette);
  if (blob.empty()) return false;
  hash = XXH64(blob.data(), blob.size(), 0);
  return true;
}

std::string texture_format_name(const TextureInfo& info) {
  return std::string(info.vq ? "vq" : "") + format_name(info.format) + (info.mipmapped ? "mm" : "");
}

std::string dump_file_name(const TextureInfo& info, uint64_t hash) {
  char name[96];
  std::snprintf(name, sizeof name, "%ux%u_%s_%016llx.png", info.width, info.height,
                texture_format_name(info).c_str(), static_cast<unsigned long long>(hash));
  return name;
}

// Counts back from the end: 4 characters of extension, 16 digits, then the underscore at n - 21.
// "8x8_565_00000000000000ff.png" gives 255; on failure `hash` is left untouched.
bool hash_from_file_name(const std::string& name, uint64_t& hash) {
  const size_t n = name.size();
  if (n < 21) return false;
  std::string ext = name.substr(n - 4);
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  if (ext != ".png" || name[n - 21] != '_') return false;
  uint64_t value = 0;
  for (size_t i = n - 20; i < n - 4; ++i) {
    const char c = name[i];
    uint32_t digit;
    if (c >= '0' && c <= '9') digit = uint32_t(c - '0');
    else if (c >= 'a' && c <= 'f') digit = uint32_t(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') digit = uint32_t(c - 'A' + 10);
    else return false;
    value = value << 4 | digit;
  }
  hash = value;
  return true;
}

// Adds to what is already indexed, so several directories can be combined and the earlier one
// wins. Within one directory the walk order decides between repeats, and that order is
// unspecified.
bool TexturePack::index(const std::filesystem::path& directory, std::string& error) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (!fs::is_directory(directory, ec)) {
    error = "not a directory: " + utf8(directory);
    return false;
  }
  size_t repeats = 0;
  fs::recursive_directory_iterator it(directory, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const fs::directory_entry& entry = *it;
    std::error_code type_ec;
    const fs::file_status status = entry.symlink_status(type_ec);
    // A symlink, an unknown type or a failed query is asked again through fs::status, which
    // follows links: a link to a regular file counts, a broken one does not.
    bool regular = fs::is_regular_file(status);
    if (type_ec || fs::is_symlink(status) || status.type() == fs::file_type::unknown)
      regular = fs::is_regular_file(fs::status(entry.path(), type_ec)) && !type_ec;
    if (!regular) continue;
    uint64_t hash;
    if (!hash_from_file_name(utf8(entry.path().filename()), hash)) continue;
    if (!indexed.emplace(hash, entry.path()).second) ++repeats;
  }
  if (ec) {
    error = "cannot read " + utf8(directory) + ": " + ec.message();
    return false;
  }
  if (repeats)
    std::fprintf(stderr, "texture pack: %zu files repeat a hash already in the pack; ignored\n", repeats);
  return true;
}

void TexturePack::cached(uint64_t hash, std::unique_ptr<Image> image) { loaded.emplace(hash, std::move(image)); }

// Reads the file only if `loaded` has no entry for the hash. A kept image stays at its address,
// but one that does not fit the budget is returned in `scratch`, which a later load may overwrite,
// and is decoded again on the next request. `info` serves only the warning about proportions.
const TexturePack::Image* TexturePack::load(const TextureInfo& info, uint64_t hash) {
  const auto found = indexed.find(hash);
  if (found == indexed.end()) return nullptr;
  if (const auto done = loaded.find(hash); done != loaded.end())
    return done->second->failed ? nullptr : done->second.get();

  const std::filesystem::path& path = found->second;
  const auto start = std::chrono::steady_clock::now();
  // A file larger than the whole budget cannot be a replacement worth keeping,
  // and the pixels an image claims are bounded before anything is decoded.
  std::vector<uint8_t> file;
  std::string error;
  uint32_t width = 0, height = 0;
  const host::ReadStatus status = host::read_regular_file(path, budget, file);
  bool ok = status == host::ReadStatus::ok;
  if (!ok)
    error = status == host::ReadStatus::cannot_open ? "png: cannot open the file" : "png: " + host::describe(status, budget);
  // A header that gives no size becomes 0x0, which passes the limits below and leaves the verdict
  // and error text to png::decode.
  if (ok && !png::image_size(file.data(), file.size(), width, height)) width = height = 0;
  if (ok && (uint64_t{width} * height > kMaxReplacementPixels || uint64_t{width} * height * 4 > budget)) {
    ok = false;
    error = "png: " + std::to_string(width) + "x" + std::to_string(height) +
            " pixels are more than a replacement may have";
  }
  // Decode straight into the scratch image when the header already shows the budget is exceeded.
  const bool over_budget = uint64_t{width} * height * 4 > budget - std::min(budget, cached_bytes);
  if (over_budget) scratch = Image{};
  auto image = std::make_unique<Image>();
  png::Image decoded;
  if (ok) ok = png::decode(file.data(), file.size(), decoded, &error);
  file = {};
  load_ms += ms_since(start);

  if (!ok) {
    std::fprintf(stderr, "texture pack: %s: %s\n", utf8(path).c_str(), error.c_str());
    // Failures are stored too, so later requests return null at the lookup without reading the
    // file or printing again.
    image->failed = true;
    ++load_failures;
    cached(hash, std::move(image));
    return nullptr;
  }
  // Compares proportions without division: 512x256 for a 256x128 texture gives 65,536 on both
  // sides, so there is no warning.
  if (uint64_t{decoded.width} * info.height != uint64_t{decoded.height} * info.width)
    std::fprintf(stderr, "texture pack: %s is %ux%u, the original is %ux%u; it will be stretched\n",
                 utf8(path).c_str(), decoded.width, decoded.height, info.width, info.height);

  const uint64_t bytes = uint64_t{decoded.width} * decoded.height * 4;
  Image& target = !over_budget && cached_bytes + bytes <= budget ? *image : scratch;
  target.failed = false;
  target.width = decoded.width;
  target.height = decoded.height;
  target.pixels = std::move(decoded.pixels);
  if (&target == &scratch) return &scratch;
  cached_bytes += bytes;
  // Moving the unique_ptr leaves the image where it is, so this pointer stays good. The lookup
  // above has ruled out an existing entry, which would make emplace drop the new image.
  const Image* kept = image.get();
  cached(hash, std::move(image));
  return kept;
}

bool TexturePack::open_dump(const std::filesystem::path& directory, std::string& error) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::create_directories(directory, ec);
  if (!fs::is_directory(directory, ec)) {
    error = "cannot create " + utf8(directory);
    return false;
  }
  dump_dir = directory;
  // Looks at this directory alone, not below it, so textures dumped in an earlier run are not
  // written again.
  for (fs::directory_iterator it(directory, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    uint64_t hash;
    if (hash_from_file_name(utf8(it->path().filename()), hash)) dumped_hashes.insert(hash);
  }
  return true;
}

void TexturePack::write_dump(const TextureInfo& info, uint64_t hash, const uint32_t* pixels, size_t texels) {
  if (dump_dir.empty()) return;
  // The hash goes in before the pixel check and the write, so failing at either also uses up the
  // texture's one attempt.
  if (!dumped_hashes.insert(hash).second) return;
  if (!pixels || texels < uint64_t{info.width} * info.height) return;
  const auto start = std::chrono::steady_clock::now();
  const std::filesystem::path path = dump_dir / dump_file_name(info, hash);
  if (png::write_file(path, reinterpret_cast<const uint8_t*>(pixels), info.width, info.height))
    ++dumped;
  else
    std::fprintf(stderr, "texture dump: cannot write %s\n", utf8(path).c_str());
  write_ms += ms_since(start);
}

}  // namespace vorda::render
