// PNG files: decoded from memory, then loaded as a texture-pack replacement from a file named by its
// hash, twice (the second load comes from the pack's cache).

#include <string>

#include "render/png.hpp"
#include "render/texture_pack.hpp"
#include "tests/fuzz/target.hpp"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vorda::png::Image image;
  std::string error;
  vorda::png::decode(data, size, image, &error);

  const fs::path pack_dir = vorda::fuzz::fresh_scratch() / "pack";
  fs::create_directory(pack_dir);
  constexpr uint64_t kHash = 0x0123456789abcdefull;
  vorda::fuzz::write_file(pack_dir / "8x8_1555_0123456789abcdef.png", data, size);
  vorda::render::TexturePack pack;
  if (pack.index(pack_dir, error)) {
    const vorda::render::TextureInfo info;
    pack.load(info, kHash);
    pack.load(info, kHash);
  }
  vorda::fuzz::fresh_scratch();
  return 0;
}

void vorda::fuzz::write_seeds(const fs::path&) {}
