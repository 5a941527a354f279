#pragma once
// The console's guest address space: every memory buffer, the SH-4 store
// queues and control-register window, two ordered lists of device regions,
// video-RAM dirty pages, the fault log of unmapped accesses and the optional
// write instrumentation (journal, store hash, write log, write watch).

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "mem/fault_log.hpp"
#include "mem/memory.hpp"
#include "mem/mmio.hpp"
#include "mem/ram_guard.hpp"
#include "mem/vram_layout.hpp"
#include "mem/zeroed_bytes.hpp"

namespace vorda::mem {

inline constexpr uint32_t kVideoRamSize = 0x800000;
inline constexpr uint32_t kAudioRamSize = 0x200000;
inline constexpr uint32_t kBiosSize = 0x200000;
inline constexpr uint32_t kFlashSize = 0x20000;
inline constexpr uint32_t kOcRamSize = 0x2000;
inline constexpr uint32_t kVramPages = kVideoRamSize >> 12;

struct JournalEntry {
  uint32_t address;  // as the store passed it
  uint64_t old_value;
  uint64_t new_value;
  uint32_t size;
};

// [start, end) of one device; a null handler makes the range a hole.
struct Region {
  uint32_t start;
  uint32_t end;
  MmioHandler* handler;
};

struct Resolved {
  enum Kind : uint8_t { kUnmapped = 0, kHost = 1, kDevice = 2 };
  uint8_t kind = kUnmapped;
  uint8_t* host = nullptr;
  MmioHandler* handler = nullptr;
  uint32_t address = 0;  // the address the handler receives
};

// The handler of the first region holding the address; null when none or a hole.
inline MmioHandler* find_region(const std::vector<Region>& list, uint32_t address) {
  for (const Region& r : list)
    if (address >= r.start && address < r.end) return r.handler;
  return nullptr;
}

// A region list as a table of handlers by 4 KB page of a 512 MB space, so that
// a lookup is one load: a page that one handler (or none) answers holds it, a
// page that several share holds a tagged pointer to a table by byte. Entries
// follow the first-match rule of find_region. Rebuilt whenever its list has grown.
class RegionTable {
 public:
  explicit RegionTable(uint32_t base) : base_(base) {}
  MmioHandler* find(const std::vector<Region>& list, uint32_t address) {
    if (built_for_ != list.size()) [[unlikely]] rebuild(list);
    const uint32_t offset = address - base_;
    const uintptr_t entry = pages_[offset >> 12];
    if (!(entry & kShared)) [[likely]] return reinterpret_cast<MmioHandler*>(entry);
    return reinterpret_cast<MmioHandler* const*>(entry & ~kShared)[offset & 0xFFF];
  }

 private:
  static constexpr uintptr_t kShared = 1;
  static constexpr uint32_t kPages = 0x20000;
  using Bytes = std::unique_ptr<MmioHandler*[]>;

  void rebuild(const std::vector<Region>& list);

  uint32_t base_;
  size_t built_for_ = 0;
  ZeroedBytes storage_ = zeroed_bytes(kPages * sizeof(uintptr_t));  // untouched pages cost nothing
  uintptr_t* pages_ = reinterpret_cast<uintptr_t*>(storage_.get());
  std::vector<uint32_t> set_pages_;  // entries that are not 0
  std::vector<Bytes> shared_;
};

// The hook called before every device access. Its owner binds a plain function
// with its object (no std::function on the device path); any other callable
// assigned to it is called through a thunk.
class SyncHook {
 public:
  SyncHook() = default;
  SyncHook(const SyncHook&) = delete;
  SyncHook& operator=(const SyncHook&) = delete;

  SyncHook& operator=(std::function<void()> callable) {
    any_ = std::move(callable);
    fn_ = any_ ? &call_any : nullptr;
    object_ = &any_;
    return *this;
  }
  void bind(void (*fn)(void*), void* object) {
    any_ = nullptr;
    fn_ = fn;
    object_ = object;
  }
  explicit operator bool() const { return fn_ != nullptr; }
  void operator()() const { fn_(object_); }

  // Switches the hook off for a scope: reads that must not catch guest time up.
  class Off {
   public:
    explicit Off(SyncHook& hook) : hook_(hook), fn_(hook.fn_) { hook.fn_ = nullptr; }
    ~Off() { hook_.fn_ = fn_; }
    Off(const Off&) = delete;
    Off& operator=(const Off&) = delete;

   private:
    SyncHook& hook_;
    void (*fn_)(void*);
  };

 private:
  static void call_any(void* any) { (*static_cast<std::function<void()>*>(any))(); }

  void (*fn_)(void*) = nullptr;
  void* object_ = nullptr;
  std::function<void()> any_;
};

// One store as the write instrumentation sees it.
struct StoreRecord {
  uint32_t address, value, size;
};

// Called after every 32-bit read of one device, with the guest address and
// the value read (the poll-loop fast-forward watches status registers).
class ReadObserver {
 public:
  void bind(void (*fn)(void*, uint32_t, uint32_t), void* object, MmioHandler* handler) {
    fn_ = fn;
    object_ = object;
    handler_ = handler;
  }
  void operator()(MmioHandler* handler, uint32_t address, uint32_t value) const {
    if (handler == handler_ && handler) [[unlikely]] fn_(object_, address, value);
  }

 private:
  void (*fn_)(void*, uint32_t, uint32_t) = nullptr;
  void* object_ = nullptr;
  MmioHandler* handler_ = nullptr;
};

class DcMemory : public Memory {
 public:
  DcMemory();
  ~DcMemory() override;
  DcMemory(const DcMemory&) = delete;
  DcMemory& operator=(const DcMemory&) = delete;

  uint8_t read8(uint32_t address) override;
  uint16_t read16(uint32_t address) override;
  uint32_t read32(uint32_t address) override;
  uint64_t read64(uint32_t address) override;
  void write8(uint32_t address, uint8_t value) override;
  void write16(uint32_t address, uint16_t value) override;
  void write32(uint32_t address, uint32_t value) override;
  void write64(uint32_t address, uint64_t value) override;
  void write_sq(uint32_t address, uint32_t value) override;
  void flush_sq(uint32_t address) override;

  void map(uint32_t start, uint32_t end, MmioHandler* handler) {
    regions.push_back({start, end, handler});
  }
  void map_p4(uint32_t start, uint32_t end, MmioHandler* handler) {
    p4_regions.push_back({start, end, handler});
  }
  void update_fast_paths();
  Resolved resolve(uint32_t address, uint32_t size, bool is_write);
  void journal_redo();
  void journal_undo();
  // The store hash, write log and write watch of `count` stores made `times`
  // over in order, as if they had run (the stores themselves are not made).
  void observe_stores(const StoreRecord* stores, size_t count, uint64_t times);

  SyncHook sync_hook;
  ReadObserver read_observer;
  // The sound chip's view of audio RAM: a load meeting `audio_loads` or a store
  // meeting `audio_stores` first calls `audio_hook` (the chip mixes what it holds).
  RamGuard audio_loads;
  RamGuard audio_stores;
  void (*audio_hook)(void*) = nullptr;
  void* audio_object = nullptr;
  uint32_t watch_start = 1;
  uint32_t watch_end = 0;
  std::function<void(uint32_t address, uint32_t value, uint32_t size)> watch_hook;
  uint8_t hash_enabled = 0;
  uint64_t store_hash = 0;
  uint64_t store_count = 0;
  uint64_t log_start = ~uint64_t(0);
  uint64_t log_end = 0;
  std::function<void(uint64_t index, uint32_t address, uint64_t value, uint32_t size)> log_hook;
  uint8_t mask_segment = 0;
  uint8_t journal_enabled = 0;
  uint8_t journal_touched_device = 0;
  std::vector<JournalEntry> journal;
  std::function<void(uint32_t address, uint32_t size, bool is_write)> unmapped_hook;
  uint32_t tra = 0;
  uint32_t expevt = 0;
  uint32_t intevt = 0;
  uint64_t vram_dirty[kVramPages / 64] = {};
  uint8_t vram_dirty_any = 0;
  ZeroedBytes main_ram;
  ZeroedBytes video_ram;
  ZeroedBytes audio_ram;
  ZeroedBytes bios;
  ZeroedBytes flash;
  ZeroedBytes oc_ram;
  std::vector<Region> regions;
  std::vector<Region> p4_regions;
  uint32_t sq[16] = {};
  uint32_t qacr[2] = {};
  uint32_t ccn[16] = {};
  FaultLog faults;

  // Which buffer an address decodes to; internal to the decode, public for its helpers.
  enum Area : uint8_t { kNone, kSq, kRam, kVram64, kVram32, kAudio, kBios, kFlash, kOcRam, kDevice };

 private:
  struct Decoded {
    Area area;
    uint32_t device_address;
    MmioHandler* handler;
  };

  Decoded decode(uint32_t address);
  uint8_t* location(Area area, uint32_t address);
  Area high_word_area(Area area, uint32_t address);
  void device_access();
  void watch_audio(const RamGuard& guard, uint32_t address, uint32_t size);
  void unmapped(uint32_t address, uint32_t size, bool is_write);
  uint64_t load_host(Area area, uint32_t address, uint32_t size);
  void store_host(Area area, uint32_t address, uint64_t value, uint32_t size);
  void mark_dirty(Area area, uint32_t address, uint32_t size);
  void observe(uint32_t address, uint32_t value, uint32_t size);
  void replay(uint32_t address, uint64_t value, uint32_t size);
  template <typename T>
  T read(uint32_t address);
  template <typename T>
  void write(uint32_t address, T value);

  RegionTable region_table_{0};
  RegionTable p4_region_table_{0xE0000000u};
};

}  // namespace vorda::mem
