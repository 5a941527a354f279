/*
 * Parses /proc/self/maps into a table of mappings and answers address and module questions from
 * it. load must run first: it keeps the raw text in a member buffer, and the paths in mappings and
 * modules point into that text without a terminator, so another load invalidates them. Module
 * lookups read ELF headers directly from this process's memory, after checking the table for
 * readability. The results describe the moment of the load and do not follow later mmap or munmap
 * calls.
 */
#include "host/platform/process_maps.hpp"

#include <elf.h>

#include <cstring>

#include "host/platform/safe_io.hpp"

namespace vorda::host {

namespace {

// Stops at the first character that is not a lowercase hex digit and leaves p on it, so the caller
// can step over the separator; no digits gives 0.
uint64_t parse_hex(const char*& p, const char* end) {
  uint64_t v = 0;
  while (p < end) {
    char c = *p;
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (d < 0) break;
    v = v << 4 | static_cast<uint64_t>(d);
    ++p;
  }
  return v;
}

void skip_spaces(const char*& p, const char* end) {
  while (p < end && *p == ' ') ++p;
}

void skip_word(const char*& p, const char* end) {
  while (p < end && *p != ' ') ++p;
}

bool same_path(const Mapping& a, const Mapping& b) {
  return a.path_len == b.path_len && a.path_len > 0 && std::memcmp(a.path, b.path, a.path_len) == 0;
}

}  // namespace

bool ProcessMaps::load() {
  // Cleared first, so a failed read leaves an empty table instead of stale entries.
  count_ = 0;
  long n = safe::read_file("/proc/self/maps", text_, sizeof text_);
  if (n < 0) return false;
  text_len_ = static_cast<size_t>(n);
  const char* p = text_;
  const char* end = text_ + text_len_;
  while (p < end && count_ < kMaxMappings) {
    const char* eol = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
    if (!eol) eol = end;
    Mapping m;
    m.start = parse_hex(p, eol);
    if (p < eol && *p == '-') ++p;
    m.end = parse_hex(p, eol);
    skip_spaces(p, eol);
    if (eol - p >= 4) {
      m.read = p[0] == 'r';
      m.write = p[1] == 'w';
      m.exec = p[2] == 'x';
    }
    skip_word(p, eol);
    skip_spaces(p, eol);
    m.offset = parse_hex(p, eol);
    skip_spaces(p, eol);
    skip_word(p, eol);  // device
    skip_spaces(p, eol);
    skip_word(p, eol);  // inode
    skip_spaces(p, eol);
    m.path = p;
    m.path_len = static_cast<uint32_t>(eol - p);
    // Drops lines that did not yield a proper range, which keeps every stored mapping non-empty.
    if (m.end > m.start) entries_[count_++] = m;
    p = eol + 1;
  }
  return true;
}

// Binary search for the first mapping that ends above addr; it relies on the kernel listing
// mappings in ascending order without overlap. Ends are exclusive: with 1000-2000 and 5000-6000
// (hex), address 2000 selects the second entry, whose start is too high, so the result is null.
const Mapping* ProcessMaps::find(uint64_t addr) const {
  size_t lo = 0, hi = count_;
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    if (entries_[mid].end <= addr) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  if (lo < count_ && entries_[lo].start <= addr && addr < entries_[lo].end) return &entries_[lo];
  return nullptr;
}

// Steps from mapping to mapping, so a range may span several adjacent ones, but a gap or an
// unreadable one fails it. A size of 0 gives true, and a range that wraps past the top of the
// address space gives false.
bool ProcessMaps::readable(uint64_t addr, uint64_t size) const {
  uint64_t end = addr + size;
  if (end < addr) return false;
  while (addr < end) {
    const Mapping* m = find(addr);
    if (!m || !m->read) return false;
    addr = m->end;
  }
  return true;
}

// Treats a mapping as the start of a module only if it maps offset 0 of a file and begins with a
// 64-bit ELF header. out is written only once all checks have passed.
bool ProcessMaps::module_at(size_t first, LoadedModule& out) const {
  const Mapping& head = entries_[first];
  if (head.offset != 0 || head.path_len == 0 || head.path[0] != '/' || !head.read) return false;
  if (head.end - head.start < sizeof(Elf64_Ehdr)) return false;
  const auto* eh = reinterpret_cast<const Elf64_Ehdr*>(head.start);
  if (std::memcmp(eh->e_ident, ELFMAG, SELFMAG) != 0 || eh->e_ident[EI_CLASS] != ELFCLASS64) return false;
  uint64_t ph = head.start + eh->e_phoff;
  uint64_t ph_size = uint64_t{eh->e_phnum} * sizeof(Elf64_Phdr);
  if (!readable(ph, ph_size)) return false;
  uint64_t low = ~uint64_t{0};
  const auto* phdrs = reinterpret_cast<const Elf64_Phdr*>(ph);
  for (unsigned i = 0; i < eh->e_phnum; ++i) {
    if (phdrs[i].p_type == PT_LOAD && phdrs[i].p_vaddr < low) low = phdrs[i].p_vaddr;
  }
  if (low == ~uint64_t{0}) return false;
  out.base = head.start;
  // The bias is what must be added to a p_vaddr to get its address here. With a lowest p_vaddr of
  // 0x200040 loaded at 0x7f0000200000, it is 0x7f0000000000; a file that is not ET_DYN runs at its
  // linked addresses, hence 0.
  out.bias = eh->e_type == ET_DYN ? head.start - (low & ~uint64_t{0xFFF}) : 0;
  out.path = head.path;
  out.path_len = head.path_len;
  uint64_t end = head.end;
  for (size_t j = first + 1; j < count_; ++j) {
    const Mapping& m = entries_[j];
    if (same_path(m, head)) {
      // Only mappings of the same file move the end, so anonymous memory after the last one is not
      // counted in the size.
      end = m.end;
    } else if (m.path_len != 0) {
      break;  // an anonymous gap (.bss) may lie between a module's mappings
    }
  }
  out.size = end - head.start;
  return true;
}

bool ProcessMaps::module_of(uint64_t addr, LoadedModule& out) const {
  const Mapping* m = find(addr);
  if (!m || m->path_len == 0 || m->path[0] != '/') return false;
  // Walks back from the hit to the nearest mapping of the same file that holds a valid header,
  // since code usually lies in a later segment than the header.
  for (size_t i = static_cast<size_t>(m - entries_) + 1; i-- > 0;) {
    if (!same_path(entries_[i], *m)) continue;
    if (entries_[i].offset == 0 && module_at(i, out)) return addr < out.base + out.size;
  }
  return false;
}

size_t ProcessMaps::modules(LoadedModule* out, size_t max) const {
  size_t n = 0;
  for (size_t i = 0; i < count_ && n < max; ++i) {
    bool seen = false;
    for (size_t k = 0; k < n && !seen; ++k) {
      seen = out[k].path_len == entries_[i].path_len &&
             std::memcmp(out[k].path, entries_[i].path, out[k].path_len) == 0;
    }
    // The slot at out[n] counts only on success; a file mapped more than once is listed once, at
    // its lowest header.
    if (!seen && module_at(i, out[n])) ++n;
  }
  return n;
}

// Expects a module filled in by module_at, which has already checked the program headers. Returns
// the bytes copied, cut to max, or 0 when there is no build id.
size_t ProcessMaps::build_id(const LoadedModule& module, uint8_t* out, size_t max) const {
  const auto* eh = reinterpret_cast<const Elf64_Ehdr*>(module.base);
  const auto* phdrs = reinterpret_cast<const Elf64_Phdr*>(module.base + eh->e_phoff);
  for (unsigned i = 0; i < eh->e_phnum; ++i) {
    if (phdrs[i].p_type != PT_NOTE) continue;
    uint64_t p = module.bias + phdrs[i].p_vaddr;
    uint64_t end = p + phdrs[i].p_memsz;
    if (!readable(p, phdrs[i].p_memsz)) continue;
    while (p + sizeof(Elf64_Nhdr) <= end) {
      const auto* note = reinterpret_cast<const Elf64_Nhdr*>(p);
      uint64_t name = p + sizeof(Elf64_Nhdr);
      // Name and descriptor are each padded to 4 bytes: a 4-byte name and a 20-byte id put the
      // next note 12 + 4 + 20 = 36 bytes on.
      uint64_t desc = name + ((note->n_namesz + 3) & ~3u);
      uint64_t next = desc + ((note->n_descsz + 3) & ~3u);
      if (next > end) break;
      if (note->n_type == NT_GNU_BUILD_ID && note->n_namesz == 4 &&
          std::memcmp(reinterpret_cast<const char*>(name), "GNU", 4) == 0) {
        size_t n = note->n_descsz < max ? note->n_descsz : max;
        std::memcpy(out, reinterpret_cast<const void*>(desc), n);
        return n;
      }
      p = next;
    }
  }
  return 0;
}

}  // namespace vorda::host
