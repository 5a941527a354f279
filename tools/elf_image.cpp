/*
 * Turns a 32-bit little-endian ELF file into an ElfImage holding its loadable segments and named
 * function symbols. The whole file is read into memory first, then the header, the program headers
 * and the section headers are walked in that order. Offsets taken from the file are range-checked
 * through Reader before the bytes they point at are used, and a failed check throws
 * std::runtime_error with the path in front.
 */
#include "tools/elf_image.hpp"

#include "host/regular_file.hpp"

#include <cstring>
#include <stdexcept>

namespace vorda::tools {

namespace {

constexpr uint64_t kMaxFile = 256u << 20;
constexpr uint64_t kMaxSegment = 64u << 20;

// Holds references only, so the byte vector and the path must outlive it.
struct Reader {
  const std::vector<uint8_t>& data;
  const std::string& path;

  [[noreturn]] void fail(const std::string& what) const { throw std::runtime_error(path + ": " + what); }
  // Subtracting instead of adding offset and size avoids wrap-around. With 100 bytes of data,
  // offset 98 and size 4, the test is 4 > 2 and it fails.
  void need(uint64_t offset, uint64_t size, const char* what) const {
    if (offset > data.size() || size > data.size() - offset) fail(std::string("truncated ") + what);
  }
  uint16_t u16(uint64_t o) const {
    need(o, 2, "header");
    return uint16_t(data[o] | (data[o + 1] << 8));
  }
  uint32_t u32(uint64_t o) const {
    need(o, 4, "header");
    return uint32_t(data[o]) | (uint32_t(data[o + 1]) << 8) | (uint32_t(data[o + 2]) << 16) |
           (uint32_t(data[o + 3]) << 24);
  }
};

}  // namespace

ElfImage read_elf(const std::string& path, uint16_t machine) {
  std::vector<uint8_t> data;
  switch (vorda::host::read_regular_file(path, kMaxFile, data)) {
    case vorda::host::ReadStatus::ok:
      break;
    case vorda::host::ReadStatus::cannot_open:
      throw std::runtime_error(path + ": cannot open");
    default:
      throw std::runtime_error(path + ": not a regular file of sane size");
  }
  Reader r{data, path};

  // 52 bytes is the full ELF32 header, so the fixed offsets read below lie inside the data. The
  // literal is split because "\x7fE" would take the E as another hex digit.
  if (data.size() < 52 || std::memcmp(data.data(), "\x7f" "ELF", 4) != 0) r.fail("not an ELF file");
  if (data[4] != 1 || data[5] != 1) r.fail("not a 32-bit little-endian ELF file");
  ElfImage image;
  image.machine = r.u16(18);
  if (image.machine != machine) r.fail("ELF machine " + std::to_string(image.machine) + " is not the expected one");
  image.entry = r.u32(24);
  const uint32_t phoff = r.u32(28), shoff = r.u32(32);
  const uint16_t phentsize = r.u16(42), phnum = r.u16(44), shentsize = r.u16(46), shnum = r.u16(48);

  if (phnum && phentsize < 32) r.fail("bad program header size");
  for (uint32_t i = 0; i < phnum; ++i) {
    // Computed in 64 bits so a large phoff cannot wrap back into the file.
    const uint64_t ph = uint64_t(phoff) + uint64_t(i) * phentsize;
    r.need(ph, 32, "program header");
    if (r.u32(ph) != 1) continue;  // PT_LOAD only
    const uint32_t offset = r.u32(ph + 4), vaddr = r.u32(ph + 8), filesz = r.u32(ph + 16), memsz = r.u32(ph + 20);
    // filesz <= memsz keeps the memcpy below inside the segment's buffer, and the cap limits the
    // allocation before it is made.
    if (filesz > memsz || memsz > kMaxSegment) r.fail("bad segment size");
    r.need(offset, filesz, "segment");
    // The vector starts zeroed, so bytes beyond filesz stay 0: filesz 0x100 with memsz 0x180
    // leaves the last 0x80 bytes zero, as .bss needs.
    ElfSegment seg{vaddr, std::vector<uint8_t>(memsz), (r.u32(ph + 24) & 1) != 0};
    std::memcpy(seg.bytes.data(), data.data() + offset, filesz);
    image.segments.push_back(std::move(seg));
  }

  // Without usable section headers the image is still returned, with no functions.
  if (shnum && shentsize >= 40) {
    for (uint32_t i = 0; i < shnum; ++i) {
      const uint64_t sh = uint64_t(shoff) + uint64_t(i) * shentsize;
      r.need(sh, 40, "section header");
      if (r.u32(sh + 4) != 2) continue;  // SHT_SYMTAB
      const uint32_t symoff = r.u32(sh + 16), symsize = r.u32(sh + 20), link = r.u32(sh + 24);
      if (link >= shnum) r.fail("bad string table link");
      const uint64_t strsh = uint64_t(shoff) + uint64_t(link) * shentsize;
      r.need(strsh, 40, "section header");
      const uint32_t stroff = r.u32(strsh + 16), strsize = r.u32(strsh + 20);
      r.need(symoff, symsize, "symbol table");
      r.need(stroff, strsize, "string table");
      // A trailing partial entry is ignored: a symsize of 40 yields the entries at 0 and 16 and
      // skips the last 8 bytes.
      for (uint64_t s = symoff; s + 16 <= uint64_t(symoff) + symsize; s += 16) {
        const uint32_t name = r.u32(s), value = r.u32(s + 4), size = r.u32(s + 8);
        const uint8_t info = data[s + 12];
        if ((info & 0xF) != 2 || name >= strsize) continue;  // STT_FUNC with a name
        // strnlen stops at the table's end if the name has no terminator.
        const char* p = reinterpret_cast<const char*>(data.data() + stroff + name);
        image.functions.push_back({std::string(p, strnlen(p, strsize - name)), value, size});
      }
    }
  }
  return image;
}

}  // namespace vorda::tools
