#pragma once
// The process's memory mappings and loaded ELF modules, read from
// /proc/self/maps with plain system calls into fixed storage, so that the
// crash filter can use it inside a signal handler.

#include <cstddef>
#include <cstdint>

namespace vorda::host {

struct Mapping {
  uint64_t start = 0;
  uint64_t end = 0;
  uint64_t offset = 0;  // file offset of start
  bool read = false;
  bool write = false;
  bool exec = false;
  const char* path = nullptr;  // into the maps text; not NUL-terminated
  uint32_t path_len = 0;
};

// A mapped ELF file: where its header lies, how far its mappings reach and
// its load bias (what is added to the file's virtual addresses, so that
// address - bias is what addr2line takes).
struct LoadedModule {
  uint64_t base = 0;
  uint64_t size = 0;
  uint64_t bias = 0;
  const char* path = nullptr;
  uint32_t path_len = 0;
};

class ProcessMaps {
 public:
  static constexpr size_t kMaxMappings = 8192;
  static constexpr size_t kTextSize = 1 << 20;

  // Reads /proc/self/maps anew; false when it cannot be read.
  bool load();
  size_t size() const { return count_; }
  const Mapping& operator[](size_t i) const { return entries_[i]; }
  const char* text() const { return text_; }
  size_t text_size() const { return text_len_; }

  // The mapping that holds addr, or null.
  const Mapping* find(uint64_t addr) const;
  // True when [addr, addr + size) lies in readable mappings.
  bool readable(uint64_t addr, uint64_t size) const;
  // The file module that holds addr; false for anonymous memory.
  bool module_of(uint64_t addr, LoadedModule& out) const;
  // Every file module whose first mapping holds an ELF header, in address order.
  size_t modules(LoadedModule* out, size_t max) const;
  // The module's GNU build id (at most max bytes); 0 when it has none.
  size_t build_id(const LoadedModule& module, uint8_t* out, size_t max) const;

 private:
  bool module_at(size_t first, LoadedModule& out) const;

  size_t count_ = 0;
  size_t text_len_ = 0;
  Mapping entries_[kMaxMappings];
  char text_[kTextSize];
};

}  // namespace vorda::host
