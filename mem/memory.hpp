#pragma once
// The guest address space as translated code sees it: three head fields read
// inline, twelve virtual operations behind them, and the fast paths that test
// the head fields before falling back to the operations.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace vorda {

class Memory {
 public:
  virtual ~Memory() = default;

  virtual uint8_t read8(uint32_t address) = 0;
  virtual uint16_t read16(uint32_t address) = 0;
  virtual uint32_t read32(uint32_t address) = 0;
  virtual uint64_t read64(uint32_t address) = 0;
  virtual void write8(uint32_t address, uint8_t value) = 0;
  virtual void write16(uint32_t address, uint16_t value) = 0;
  virtual void write32(uint32_t address, uint32_t value) = 0;
  virtual void write64(uint32_t address, uint64_t value) = 0;
  virtual void write_sq(uint32_t address, uint32_t value) = 0;
  virtual void flush_sq(uint32_t address) = 0;

  uint8_t* ram = nullptr;            // 16 MB of main RAM; null = no inline access
  uint8_t fast_writes = 0;           // inline stores into `ram` allowed
  uint32_t* store_queue = nullptr;   // 16 store-queue words; only with fast_writes
};

}  // namespace vorda

namespace vorda::mem {

inline constexpr uint32_t kRamSize = 0x1000000;
inline constexpr uint32_t kRamMask = 0xFFFFFF;

using Read16Op = uint16_t (Memory::*)(uint32_t);
using Read32Op = uint32_t (Memory::*)(uint32_t);
using Write16Op = void (Memory::*)(uint32_t, uint16_t);
using Write32Op = void (Memory::*)(uint32_t, uint32_t);

// Area 3 (main RAM) in P0-P3; P4 addresses above 0xDFFFFFFF take the slow path.
inline bool is_area3(uint32_t address) {
  return (address & 0x1C000000u) == 0x0C000000u && address <= 0xDFFFFFFFu;
}

template <typename T>
inline T load_le(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

template <typename T>
inline void store_le(uint8_t* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

// RAM cells as the fast paths store them. Each wider cell holds two narrower
// ones, so stores of all widths stay ordered among themselves, and no field of
// the context or of the memory has one of these types: a store into RAM does
// not make the compiler reload guest registers or the head fields. Loads stay
// byte copies, which every store is ordered against.
enum class RamByte : uint8_t {};
struct [[gnu::packed]] RamCell1 { RamByte b; };
struct [[gnu::packed]] RamCell2 { RamCell1 lo, hi; };
struct [[gnu::packed]] RamCell4 { RamCell2 lo, hi; };
struct [[gnu::packed]] RamCell8 { RamCell4 lo, hi; };

template <typename T>
inline void store_ram(uint8_t* p, T v) {
  using Cell = std::conditional_t<sizeof(T) == 1, RamCell1,
                                  std::conditional_t<sizeof(T) == 2, RamCell2,
                                                     std::conditional_t<sizeof(T) == 4, RamCell4, RamCell8>>>;
  static_assert(sizeof(Cell) == sizeof(T));
  Cell c;
  std::memcpy(&c, &v, sizeof v);
  *reinterpret_cast<Cell*>(p) = c;
}

// The head fields as a translated body keeps them in locals: the RAM pointer
// and, for loads and stores, a bias that folds area 3, the P4 bound and the
// switch of inline access into one range test (`ram_offset`). Adding
// 0x14000000 turns area 3's bits 26-28 (011) into 000 and any other value
// into one that is not, and carries P4's area 3 (0xEC000000 up, and only
// that) past bit 31; bit 33 is set while inline access is off.
struct Head {
  uint8_t* ram;
  uint64_t read_bias;
  uint64_t write_bias;
};

inline constexpr uint64_t kBiasOn = 0x14000000u;
inline constexpr uint64_t kBiasOff = kBiasOn | uint64_t{1} << 33;
inline constexpr uint64_t kBiasedMask = 0x31CFFFFFFu;  // bits 33, 32, 26-28 and the offset

inline Head head(const Memory& m) {
  return {m.ram, m.ram ? kBiasOn : kBiasOff, m.ram && m.fast_writes ? kBiasOn : kBiasOff};
}

// Whether the `size` bytes from `address` are main RAM under `bias` (a field
// of `Head`), and their RAM offset: the value the range test leaves.
[[gnu::always_inline]] inline bool ram_offset(uint64_t bias, uint32_t address, uint32_t size, uint64_t& offset) {
  offset = (address + bias) & kBiasedMask;
  return offset <= kRamSize - size;
}

// Main RAM for a `size`-byte access under `bias`.
inline bool in_ram(uint64_t bias, uint32_t address, uint32_t size) {
  uint64_t offset;
  return ram_offset(bias, address, size, offset);
}

// Main RAM for a `Size`-byte access: area 3 below P4 with every byte inside
// the 16 MB, in the one range test of the head's form.
template <uint32_t Size>
inline bool in_ram(uint32_t address) {
  return in_ram(kBiasOn, address, Size);
}

// The head as a body keeps it, with the RAM of `Spans` address ranges that
// the body tested whole: at most kSpans for the accesses at fixed offsets
// from one register's value throughout the body, then at most kGroups for
// groups of accesses close together inside a stretch of straight-line code.
// Reading the head again (after any slow path or runtime call, which may
// switch inline access off) drops them all, so that the accesses fall back to
// the memory's operations.
inline constexpr int kSpans = 4;
inline constexpr int kGroups = 4;
template <int Spans>
struct BodyHead : Head {
  static_assert(Spans > 0 && Spans <= kSpans + kGroups);
  uint8_t* span[Spans] = {};
  BodyHead(const Head& h) : Head(h) {}
  BodyHead& operator=(const Head& h) {
    Head::operator=(h);
    for (uint8_t*& s : span) s = nullptr;
    return *this;
  }
};

// A span as one access of its run tests it, its value hidden from the
// optimiser: knowing it from the test before, the optimiser would copy all
// the code between two accesses once for each outcome. Hidden in place, so
// that the test needs no copy of it.
[[gnu::always_inline]] inline uint8_t* span_for_access(uint8_t*& span) {
  asm("" : "+r"(span));
  return span;
}

// The RAM of the `size` bytes from `address` when all of them are main RAM
// under `bias`; else null. (A bias lets no address through without RAM.)
inline uint8_t* span_ram(const Head& h, uint64_t bias, uint32_t address, uint32_t size) {
  uint64_t offset;
  if (!ram_offset(bias, address, size, offset)) return nullptr;
  if (!h.ram) __builtin_unreachable();
  return h.ram + offset;
}

// The fast paths. Code that keeps guest state outside the context passes
// `spill` and `reload`: the slow path runs them around the memory operation,
// so a device or hook sees the state exact; nothing runs on the inline paths.
// Always inlined: a caller's locals that the two reach must not escape.
struct NoSync {
  void operator()() const {}
};

template <typename Spill = NoSync, typename Reload = NoSync>
[[gnu::always_inline]] inline uint8_t read8_fast(Memory& m, uint32_t address, const Spill& spill = {}, const Reload& reload = {}) {
  if (m.ram && in_ram<1>(address)) [[likely]] return m.ram[address & kRamMask];
  spill();
  const uint8_t v = m.read8(address);
  reload();
  return v;
}

template <typename Spill = NoSync, typename Reload = NoSync>
[[gnu::always_inline]] inline uint16_t read16_fast(Memory& m, uint32_t address, Read16Op slow, const Spill& spill = {},
                            const Reload& reload = {}) {
  if (m.ram && in_ram<2>(address)) [[likely]] return load_le<uint16_t>(m.ram + (address & kRamMask));
  spill();
  const uint16_t v = (m.*slow)(address);
  reload();
  return v;
}

template <typename Spill = NoSync, typename Reload = NoSync>
[[gnu::always_inline]] inline uint32_t read32_fast(Memory& m, uint32_t address, Read32Op slow, const Spill& spill = {},
                            const Reload& reload = {}) {
  if (m.ram && in_ram<4>(address)) [[likely]] return load_le<uint32_t>(m.ram + (address & kRamMask));
  spill();
  const uint32_t v = (m.*slow)(address);
  reload();
  return v;
}

template <typename Spill = NoSync, typename Reload = NoSync>
[[gnu::always_inline]] inline void write8_fast(Memory& m, uint32_t address, uint8_t value, const Spill& spill = {},
                        const Reload& reload = {}) {
  if (m.fast_writes && in_ram<1>(address)) [[likely]] {
    store_ram<uint8_t>(m.ram + (address & kRamMask), value);
    return;
  }
  spill();
  m.write8(address, value);
  reload();
}

template <typename Spill = NoSync, typename Reload = NoSync>
[[gnu::always_inline]] inline void write16_fast(Memory& m, uint32_t address, uint16_t value, Write16Op slow, const Spill& spill = {},
                         const Reload& reload = {}) {
  if (m.fast_writes && in_ram<2>(address)) [[likely]] {
    store_ram<uint16_t>(m.ram + (address & kRamMask), value);
    return;
  }
  spill();
  (m.*slow)(address, value);
  reload();
}

// A 32-bit store into the store queue's area, taken by the queue while the
// memory keeps it open to inline writes; false for any other store.
[[gnu::always_inline]] inline bool store_queue_write(Memory& m, uint32_t address, uint32_t value) {
  if (!m.store_queue || (address & 0xFC000000u) != 0xE0000000u) return false;
  m.store_queue[(address >> 2) & 15] = value;
  return true;
}

template <typename Spill = NoSync, typename Reload = NoSync>
[[gnu::always_inline]] inline void write32_fast(Memory& m, uint32_t address, uint32_t value, Write32Op slow, const Spill& spill = {},
                         const Reload& reload = {}) {
  if (m.fast_writes && in_ram<4>(address)) [[likely]] {
    store_ram<uint32_t>(m.ram + (address & kRamMask), value);
    return;
  }
  if (store_queue_write(m, address, value)) return;
  spill();
  (m.*slow)(address, value);
  reload();
}

}  // namespace vorda::mem
