#pragma once
// Zero-filled byte blocks from calloc: large ones come as the system's zero
// pages, touched only where they are used, so a 16 MB memory costs nothing
// until the guest goes there.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>

namespace vorda::mem {

struct FreeBytes {
  void operator()(uint8_t* p) const { std::free(p); }
};
using ZeroedBytes = std::unique_ptr<uint8_t[], FreeBytes>;

inline ZeroedBytes zeroed_bytes(size_t size) {
  ZeroedBytes p(static_cast<uint8_t*>(std::calloc(size, 1)));
  if (!p) throw std::bad_alloc();
  return p;
}

}  // namespace vorda::mem
