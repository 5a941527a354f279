/*
 * Routes guest accesses to host buffers, device handlers or the unmapped-access record. Narrow
 * accesses try main RAM first; the rest are decoded into an area, whose location function gives
 * the host byte. A store into host memory journals the old value, writes, marks video pages dirty,
 * then feeds the store hash and the watch, in that order. Device accesses run the sync hook before
 * the handler and are not journaled. The journal can then be replayed forwards or backwards, and
 * update_fast_paths decides which pointers are published for direct access.
 */
#include "mem/dc_memory.hpp"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>

namespace vorda::mem {

// Values move between integers and the buffers with memcpy, and a narrow access to a queue word
// takes its first host bytes as the low ones; both need this order.
static_assert(std::endian::native == std::endian::little, "guest memory is stored little-endian in place");

namespace {

constexpr uint32_t kPhysicalMask = 0x1FFFFFFF;
constexpr uint64_t kFnvPrime = 0x100000001B3ull;

// Bytes an access may cover without a break in its host location: offsets of an
// area are linear within aligned spans of this mask. The store queues never
// break for accesses up to 4 bytes (narrow ones reach the word's low bytes).
constexpr uint32_t kSpan[] = {0, 0xFFFFFFFFu, 0xFFFFFF, 0x7FFFFF, 3, 0x1FFFFF, 0x1FFFFF, 0x1FFFF, 0xFFF, 0};

// The subtraction leaves room for the last byte of the access: with a span of 3, two bytes may
// start at offset 0, 1 or 2, but four only at 0.
inline bool contiguous(DcMemory::Area area, uint32_t address, uint32_t size) {
  return (address & kSpan[area]) <= kSpan[area] - (size - 1);
}

bool fast_paths_disabled() {
  // The variable is read once, on the first call, so later changes have no effect. Unset, empty or
  // starting with '0' leaves the fast paths on.
  static const bool disabled = [] {
    const char* value = std::getenv("VORDA_NO_FASTPATH");
    return value && value[0] != '\0' && value[0] != '0';
  }();
  return disabled;
}

}  // namespace

// Rebuilds the page lookup from the region list. A page entry is 0 for no handler, a handler
// pointer when one range covers the whole page, or a pointer tagged with kShared to a table with
// one handler per byte. Old entries are zeroed through set_pages_ before shared_ frees the tables
// they point to, so the whole page array need not be swept.
void RegionTable::rebuild(const std::vector<Region>& list) {
  for (uint32_t page : set_pages_) pages_[page] = 0;
  set_pages_.clear();
  shared_.clear();
  // Region bounds, as offsets into the table's space, split it into ranges that one handler answers.
  constexpr uint64_t kSpace = uint64_t(kPages) << 12;
  std::vector<uint64_t> bounds;
  for (const Region& r : list) {
    const uint64_t start = r.start < base_ ? 0 : r.start - base_;
    const uint64_t end = r.end < base_ ? 0 : std::min<uint64_t>(r.end - base_, kSpace);
    if (start >= end) continue;
    bounds.push_back(start);
    bounds.push_back(end);
  }
  std::sort(bounds.begin(), bounds.end());
  bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end());
  // No region starts or ends between two neighbouring bounds, so one lookup at `from` holds for
  // the whole range. With base 0, regions 0x1000-0x3000 and 0x1800-0x1900 give three ranges; all
  // three meet in page 1, which gets a byte table, while page 2 is covered whole and gets a direct
  // pointer.
  for (size_t i = 0; i + 1 < bounds.size(); ++i) {
    const uint64_t from = bounds[i], to = bounds[i + 1];
    MmioHandler* h = find_region(list, uint32_t(base_ + from));
    if (!h) continue;
    for (uint64_t page = from >> 12; page <= (to - 1) >> 12; ++page) {
      const uint64_t first = page << 12;
      uintptr_t& entry = pages_[page];
      if (from <= first && to >= first + 0x1000) {
        entry = reinterpret_cast<uintptr_t>(h);
        set_pages_.push_back(uint32_t(page));
        continue;
      }
      if (!(entry & kShared)) {
        // The new table starts out all null, so bytes that no region covers have no handler.
        shared_.push_back(Bytes(new MmioHandler*[0x1000]()));
        entry = reinterpret_cast<uintptr_t>(shared_.back().get()) | kShared;
        set_pages_.push_back(uint32_t(page));
      }
      MmioHandler** bytes = reinterpret_cast<MmioHandler**>(entry & ~kShared);
      std::fill(bytes + (std::max(from, first) - first), bytes + (std::min(to, first + 0x1000) - first), h);
    }
  }
  built_for_ = list.size();
}

DcMemory::DcMemory()
    : main_ram(zeroed_bytes(kRamSize)),
      video_ram(zeroed_bytes(kVideoRamSize)),
      audio_ram(zeroed_bytes(kAudioRamSize)),
      bios(zeroed_bytes(kBiosSize)),
      flash(zeroed_bytes(kFlashSize)),
      oc_ram(zeroed_bytes(kOcRamSize)) {
  update_fast_paths();
}

DcMemory::~DcMemory() = default;

// Call this again after changing the journal or hash switch, the watch hook or the watch range:
// direct stores skip the journal, hash and watch, so they may be allowed only while all of those
// are off. The RAM pointer stays published even then, since plain RAM loads have nothing to
// report.
void DcMemory::update_fast_paths() {
  if (fast_paths_disabled()) {
    ram = nullptr;
    fast_writes = 0;
    store_queue = nullptr;
    return;
  }
  ram = main_ram.get();
  bool watching = watch_hook && watch_start < watch_end;
  fast_writes = ram && !journal_enabled && !hash_enabled && !watching;
  store_queue = fast_writes ? sq : nullptr;
}

// Steps after the control-register window: P4, on-chip RAM, the buffers of
// areas 0, 1 and 3, then the physical region list.
DcMemory::Decoded DcMemory::decode(uint32_t address) {
  if ((address & 0xE0000000u) == 0xE0000000u) {
    if (address < 0xE4000000u) return {kSq, 0, nullptr};
    MmioHandler* h = p4_region_table_.find(p4_regions, address);
    return {h ? kDevice : kNone, address, h};
  }
  // This must come before the segment bits are masked off, because 0x7C000000 would become
  // physical 0x1C000000 and miss the on-chip RAM.
  if ((address & 0xFC000000u) == 0x7C000000u) return {kOcRam, 0, nullptr};
  uint32_t physical = address & kPhysicalMask;
  switch (physical >> 26) {
    case 3:
      return {kRam, 0, nullptr};
    case 1:
      // Bit 24 picks the view of the same video RAM: 0x04000000 is the 64-bit one, 0x05000000 the
      // 32-bit one.
      return {(address & 0x01000000u) ? kVram32 : kVram64, 0, nullptr};
    case 0: {
      uint32_t l = address & 0x3FFFFFF;
      if (l < 0x200000) return {kBios, 0, nullptr};
      if (l < 0x400000) return {kFlash, 0, nullptr};
      if (l >= 0x800000 && l < 0x1000000) return {kAudio, 0, nullptr};
      break;
    }
    default:
      break;
  }
  MmioHandler* h = region_table_.find(regions, physical);
  return {h ? kDevice : kNone, physical, h};
}

inline uint8_t* DcMemory::location(Area area, uint32_t a) {
  switch (area) {
    case kSq: return reinterpret_cast<uint8_t*>(&sq[(a >> 2) & 15]);
    case kRam: return main_ram.get() + (a & kRamMask);
    case kVram64: return video_ram.get() + (a & 0x7FFFFF);
    case kVram32: return video_ram.get() + vram32_to_64(a);
    case kAudio: return audio_ram.get() + (a & 0x1FFFFF);
    case kBios: return bios.get() + (a & 0x1FFFFF);
    case kFlash: return flash.get() + (a & 0x1FFFF);
    // Address bit 13 chooses the 4 KB half and bit 12 is ignored: 0x7C002000 maps to offset
    // 0x1000, 0x7C001000 to offset 0.
    case kOcRam: return oc_ram.get() + ((a & 0xFFF) | ((a >> 1) & 0x1000));
    default: return nullptr;
  }
}

// Up to 4 bytes. Bytes that run past the end of a buffer (or of a 32-bit view
// word) go one by one to their own locations, wrapping inside the area.
uint64_t DcMemory::load_host(Area area, uint32_t address, uint32_t size) {
  // Starting from zero makes loads of one or two bytes zero-extended, as the copy fills only the
  // low bytes.
  uint32_t v = 0;
  if (contiguous(area, address, size)) {
    std::memcpy(&v, location(area, address), size);
    return v;
  }
  for (uint32_t i = 0; i < size; ++i) v |= uint32_t(*location(area, address + i)) << (8 * i);
  return v;
}

void DcMemory::store_host(Area area, uint32_t address, uint64_t value, uint32_t size) {
  uint32_t v = uint32_t(value);
  if (contiguous(area, address, size)) {
    std::memcpy(location(area, address), &v, size);
    return;
  }
  for (uint32_t i = 0; i < size; ++i) *location(area, address + i) = uint8_t(v >> (8 * i));
}

inline void DcMemory::mark_dirty(Area area, uint32_t address, uint32_t size) {
  if (area != kVram64 && area != kVram32) return;
  // Runs of up to 4 bytes touch at most two pages.
  auto mark = [this](uint32_t first, uint32_t last) {
    // One bit stands for each 4 KB page, 64 to a word: offset 0x41000 is page 65, so word 1, bit
    // 1. Offsets are taken in the buffer's own layout, so a store through either view marks the
    // same page.
    vram_dirty[first >> 6] |= uint64_t(1) << (first & 63);
    if (last != first) vram_dirty[last >> 6] |= uint64_t(1) << (last & 63);
  };
  if (contiguous(area, address, size)) {
    uint32_t off = area == kVram64 ? (address & 0x7FFFFF) : vram32_to_64(address);
    mark(off >> 12, (off + size - 1) >> 12);
  } else {
    for (uint32_t i = 0; i < size; ++i) {
      uint32_t off = uint32_t(location(area, address + i) - video_ram.get());
      mark(off >> 12, off >> 12);
    }
  }
  vram_dirty_any = 1;
}

void DcMemory::device_access() {
  if (sync_hook) sync_hook();
  // The journal holds only stores to host memory, so this flag is the sign that replaying it does
  // not cover everything that was done.
  if (journal_enabled) journal_touched_device = 1;
}

// Callers run this before they touch the buffer, so the hook acts while audio RAM still holds its
// state from before the access.
inline void DcMemory::watch_audio(const RamGuard& guard, uint32_t address, uint32_t size) {
  if (guard.meets(address & (kAudioRamSize - 1), size) && audio_hook) audio_hook(audio_object);
}

void DcMemory::unmapped(uint32_t address, uint32_t size, bool is_write) {
  if (unmapped_hook) unmapped_hook(address, size, is_write);
  faults.record(address, size, is_write);
}

// Store hash with write log, then write watch, for one store into host memory.
inline void DcMemory::observe(uint32_t address, uint32_t value, uint32_t size) {
  uint32_t p = address & kPhysicalMask;
  if (hash_enabled) {
    // With mask_segment, pointers to the same place through different segments hash alike:
    // 0x8C010000 and 0x0C010000 both count as 0x0C010000. The log gets this masked value, the
    // watch the original one.
    uint64_t v = (size == 4 && mask_segment) ? (value & kPhysicalMask) : value;
    if (store_count >= log_start && store_count < log_end && log_hook) log_hook(store_count, address, v, size);
    // Each step multiplies before the next value is mixed in, so the result depends on the order
    // of stores as well as their contents.
    store_hash = ((((store_hash ^ p) * kFnvPrime) ^ v) * kFnvPrime ^ size) * kFnvPrime;
    ++store_count;
  }
  if (p >= watch_start && p < watch_end && watch_hook) watch_hook(address, value, size);
}

// Reports stores without performing them. The whole list is repeated `times` times, rather than
// each store in turn, because the hash and the store numbers depend on the order.
void DcMemory::observe_stores(const StoreRecord* stores, size_t count, uint64_t times) {
  const bool watching = watch_hook && watch_start < watch_end;
  if (!hash_enabled && !watching) return;
  for (uint64_t t = 0; t < times; ++t)
    for (size_t i = 0; i < count; ++i) observe(stores[i].address, stores[i].value, stores[i].size);
}

// Main RAM, the commonest target of the slow path, is tested before the full decode.
template <typename T>
T DcMemory::read(uint32_t address) {
  constexpr uint32_t size = sizeof(T);
  // An access that crosses the end of the 16 MB mirror fails this test and goes through decode,
  // where load_host splits it into bytes.
  if (is_area3(address) && (address & kRamMask) <= kRamSize - size)
    return load_le<T>(main_ram.get() + (address & kRamMask));
  Decoded d = decode(address);
  if (d.area == kDevice) {
    device_access();
    const T value = T(d.handler->read(d.device_address, size));
    if constexpr (size == 4) read_observer(d.handler, address, value);
    return value;
  }
  if (d.area == kNone) {
    unmapped(address, size, false);
    return 0;
  }
  if (d.area == kAudio) watch_audio(audio_loads, address, size);
  return T(load_host(d.area, address, size));
}

template <typename T>
void DcMemory::write(uint32_t address, T value) {
  constexpr uint32_t size = sizeof(T);
  if (is_area3(address) && (address & kRamMask) <= kRamSize - size) {
    uint8_t* p = main_ram.get() + (address & kRamMask);
    // The old value has to be read before the store below overwrites it, or an undo would have
    // nothing to restore.
    if (journal_enabled) journal.push_back({address, load_le<T>(p), value, size});
    store_le<T>(p, value);
    observe(address, value, size);
    return;
  }
  Decoded d = decode(address);
  if (d.area == kDevice) {
    device_access();
    d.handler->write(d.device_address, value, size);
    return;
  }
  if (d.area == kNone) {
    unmapped(address, size, true);
    return;
  }
  if (d.area == kAudio) watch_audio(audio_stores, address, size);
  // A misaligned store through the 32-bit video view ends up in the other branch, since
  // neighbouring words of that view need not be neighbours in the buffer.
  if (contiguous(d.area, address, size)) {
    uint8_t* p = location(d.area, address);
    if (journal_enabled) journal.push_back({address, load_le<T>(p), value, size});
    store_le<T>(p, value);
  } else {
    if (journal_enabled) journal.push_back({address, load_host(d.area, address, size), value, size});
    store_host(d.area, address, value, size);
  }
  mark_dirty(d.area, address, size);
  observe(address, value, size);
}

uint8_t DcMemory::read8(uint32_t address) { return read<uint8_t>(address); }
uint16_t DcMemory::read16(uint32_t address) { return read<uint16_t>(address); }
void DcMemory::write8(uint32_t address, uint8_t value) { write<uint8_t>(address, value); }
void DcMemory::write16(uint32_t address, uint16_t value) { write<uint16_t>(address, value); }

uint32_t DcMemory::read32(uint32_t address) {
  // These 64 bytes of control registers are plain fields, answered before decode, so reading them
  // runs no sync hook.
  if ((address & 0xFFFFFFC0u) == 0xFF000000u) {
    switch (address & 0x3C) {
      case 0x20: return tra;
      case 0x24: return expevt;
      case 0x28: return intevt;
      case 0x38: return qacr[0];
      case 0x3C: return qacr[1];
      default: return ccn[(address & 0x3C) >> 2];
    }
  }
  return read<uint32_t>(address);
}

void DcMemory::write32(uint32_t address, uint32_t value) {
  if ((address & 0xFFFFFFC0u) == 0xFF000000u) {
    switch (address & 0x3C) {
      // The masks keep only the bits each register holds, so a later read may differ from what was
      // written: 0x3FF stored here reads back as 0x3FC.
      case 0x20: tra = value & 0x3FC; break;
      case 0x24: expevt = value & 0xFFF; break;
      case 0x28: intevt = value & 0xFFF; break;
      case 0x38: qacr[0] = value & 0x1C; break;
      case 0x3C: qacr[1] = value & 0x1C; break;
      default: ccn[(address & 0x3C) >> 2] = value; break;
    }
    return;
  }
  write<uint32_t>(address, value);
}

// The high word of a 64-bit access lies in the buffer that address + 4 decodes
// to, so that it matches its own journal entry; areas only change at 2 MB
// boundaries. Where address + 4 is no host memory it wraps inside the low word's area.
DcMemory::Area DcMemory::high_word_area(Area area, uint32_t address) {
  // Up to this offset, address + 4 stays in the same 2 MB block and a second decode is not needed.
  // At 0x001FFFFC the low word is in the BIOS, but the high word at 0x00200000 is in flash.
  if ((address & 0x1FFFFF) <= 0x1FFFFB) return area;
  Area high = decode(address + 4).area;
  return (high == kNone || high == kDevice) ? area : high;
}

// The low word at the address and the high word at address + 4, each at its
// own location; devices see two 4-byte accesses.
uint64_t DcMemory::read64(uint32_t address) {
  Decoded d = decode(address);
  if (d.area == kDevice) {
    device_access();
    uint64_t lo = d.handler->read(d.device_address, 4);
    uint64_t hi = d.handler->read(d.device_address + 4, 4);
    return lo | (hi << 32);
  }
  if (d.area == kNone) {
    unmapped(address, 8, false);
    return 0;
  }
  if (d.area == kAudio) watch_audio(audio_loads, address, 8);
  return load_host(d.area, address, 4) | (load_host(high_word_area(d.area, address), address + 4, 4) << 32);
}

void DcMemory::write64(uint32_t address, uint64_t value) {
  uint32_t lo = uint32_t(value);
  uint32_t hi = uint32_t(value >> 32);
  Decoded d = decode(address);
  if (d.area == kDevice) {
    device_access();
    d.handler->write(d.device_address, lo, 4);
    d.handler->write(d.device_address + 4, hi, 4);
    return;
  }
  if (d.area == kNone) {
    unmapped(address, 8, true);
    return;
  }
  if (d.area == kAudio) watch_audio(audio_stores, address, 8);
  Area high = high_word_area(d.area, address);
  if (journal_enabled) {
    // Two 4-byte entries are recorded because replay goes through store_host, which handles 4
    // bytes at most.
    journal.push_back({address, load_host(d.area, address, 4), lo, 4});
    journal.push_back({address + 4, load_host(high, address + 4, 4), hi, 4});
  }
  store_host(d.area, address, lo, 4);
  store_host(high, address + 4, hi, 4);
  mark_dirty(d.area, address, 4);
  mark_dirty(high, address + 4, 4);
  // The hash and the watch see two 4-byte stores, low word first, and the store count rises by two
  // when hashing is on.
  observe(address, lo, 4);
  observe(address + 4, hi, 4);
}

void DcMemory::write_sq(uint32_t address, uint32_t value) { sq[(address >> 2) & 15] = value; }

void DcMemory::flush_sq(uint32_t address) {
  uint32_t q = (address >> 5) & 1;
  // Address bit 5 picks the queue, and its register supplies bits 26 to 28 of the target. For
  // 0xE0001020 with qacr[1] = 0x0C, queue 1 goes to 0x0C001020.
  uint32_t target = (address & 0x03FFFFE0u) | (qacr[q] << 24);
  const uint32_t* words = sq + 8 * q;
  Decoded d = decode(target);
  if (d.area == kDevice) {
    if (sync_hook) sync_hook();
    if (journal_enabled) journal_touched_device = 1;
    d.handler->write_block32(d.device_address, words);
    return;
  }
  if (d.area == kNone) {
    unmapped(target, 4, true);
    return;
  }
  if (d.area == kAudio) watch_audio(audio_stores, target, 32);
  // The target is 32-byte aligned, so every word lies whole at its own location.
  if (journal_enabled)
    for (uint32_t i = 0; i < 8; ++i)
      journal.push_back({target + 4 * i, load_host(d.area, target + 4 * i, 4), words[i], 4});
  // Each word is located separately because the 32-bit video view can scatter them over the
  // buffer.
  for (uint32_t i = 0; i < 8; ++i) std::memcpy(location(d.area, target + 4 * i), &words[i], 4);
  for (uint32_t i = 0; i < 8; ++i) mark_dirty(d.area, target + 4 * i, 4);
  for (uint32_t i = 0; i < 8; ++i) observe(target + 4 * i, words[i], 4);
}

// Finds the target of an access without performing it. Stores made through the returned host
// pointer bypass the journal, dirty marks, hash and watch. The pointer is that of the first byte,
// and `size` is not checked against the area's unbroken span, so the caller must stay within it.
Resolved DcMemory::resolve(uint32_t address, uint32_t size, bool is_write) {
  Decoded d = decode(address);
  if (d.area == kDevice) {
    if (sync_hook) sync_hook();
    return {Resolved::kDevice, nullptr, d.handler, d.device_address};
  }
  if (d.area == kNone) {
    unmapped(address, size, is_write);
    return {};
  }
  if (d.area == kAudio) watch_audio(is_write ? audio_stores : audio_loads, address, size);
  return {Resolved::kHost, location(d.area, address), nullptr, 0};
}

// Puts a journaled value back without any instrumentation; devices only see the sync.
void DcMemory::replay(uint32_t address, uint64_t value, uint32_t size) {
  // The address is decoded afresh, so the value returns to the buffer the address names now.
  Decoded d = decode(address);
  if (d.area == kDevice) {
    if (sync_hook) sync_hook();
  } else if (d.area == kNone) {
    unmapped(address, size, true);
  } else {
    if (d.area == kAudio) watch_audio(audio_stores, address, size);
    store_host(d.area, address, value, size);
  }
}

void DcMemory::journal_redo() {
  // Entries run oldest first so that the last store to an address wins. The journal is kept, so an
  // undo can still follow.
  for (const JournalEntry& e : journal) replay(e.address, e.new_value, e.size);
}

void DcMemory::journal_undo() {
  // Newest first is needed when one address was stored twice: for 1 to 2 to 3 the old values 2 and
  // then 1 go back, ending at 1. The other order would leave 2.
  for (auto it = journal.rbegin(); it != journal.rend(); ++it) replay(it->address, it->old_value, it->size);
  journal.clear();
}

}  // namespace vorda::mem
