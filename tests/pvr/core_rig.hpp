#pragma once
// A PowerVR core in a console of its own: scheduler, both interrupt
// controllers, video timing, and a memory that holds the 8 MB of video RAM in
// its linear layout with one dirty bit per 4 KB page, reached through the
// 64-bit view at 0x04000000 (the only view the core writes through).

#include <gtest/gtest.h>

#include <bitset>
#include <memory>
#include <utility>
#include <vector>

#include "holly/intc.hpp"
#include "mem/memory.hpp"
#include "pvr/core.hpp"
#include "pvr/spg.hpp"
#include "pvr/ta_snapshot.hpp"
#include "sched/scheduler.hpp"
#include "sh4/intc.hpp"
#include "ta_stream.hpp"

namespace vorda::test {

class VideoRamMemory : public Memory {
 public:
  static constexpr uint32_t kSize = 0x800000;

  VideoRamMemory() : vram(new uint8_t[kSize]()) {}

  void write32(uint32_t address, uint32_t value) override {
    writes.emplace_back(address, value);
    if ((address & 0x1F000000) != 0x04000000) {
      ADD_FAILURE() << "write outside the 64-bit video-RAM view: " << std::hex << address;
      return;
    }
    const uint32_t off = address & (kSize - 1);
    mem::store_le<uint32_t>(vram.get() + off, value);
    for (uint32_t page = off >> 12; page <= ((off + 3) >> 12); ++page) dirty.set(page);
  }
  uint32_t word(uint32_t offset) const { return mem::load_le<uint32_t>(vram.get() + offset); }

  uint8_t read8(uint32_t) override { return unexpected(); }
  uint16_t read16(uint32_t) override { return unexpected(); }
  uint32_t read32(uint32_t) override { return unexpected(); }
  uint64_t read64(uint32_t) override { return unexpected(); }
  void write8(uint32_t, uint8_t) override { unexpected(); }
  void write16(uint32_t, uint16_t) override { unexpected(); }
  void write64(uint32_t, uint64_t) override { unexpected(); }
  void write_sq(uint32_t, uint32_t) override { unexpected(); }
  void flush_sq(uint32_t) override { unexpected(); }

  std::unique_ptr<uint8_t[]> vram;
  std::bitset<2048> dirty;
  std::vector<std::pair<uint32_t, uint32_t>> writes;  // address, value

 private:
  uint8_t unexpected() {
    ADD_FAILURE() << "the core only writes 32-bit words through the memory";
    return 0;
  }
};

// The snapshot state is process-wide: every rig starts from its initial values.
struct SnapshotReset {
  SnapshotReset() {
    pvr::ta_snapshot_mode = 0;
    pvr::ta_held_list.clear();
    pvr::ta_saved_list.clear();
    pvr::ta_full_view = false;
    pvr::ta_prefer_snapshot = false;
    pvr::ta_save_next = false;
    pvr::ta_list_continued = false;
  }
};

struct CoreRig {
  static constexpr uint32_t kIstnrm = 0x005F6900;

  SnapshotReset snapshots;
  sched::Scheduler s;
  sh4::Intc sh4;
  holly::Intc holly{sh4};
  pvr::Spg spg{s, holly};
  VideoRamMemory mem;
  pvr::Core core{s, holly, spg, mem};

  void reg(uint32_t offset, uint32_t value) { core.write(pvr::Core::kRegBase + offset, value, 4); }
  uint32_t reg(uint32_t offset) { return core.read(pvr::Core::kRegBase + offset, 4); }
  void send(const TaStream& stream) {
    for (const Unit& u : stream.units) core.write_block32(pvr::Core::kTaFifo, u.data());
  }
  uint32_t istnrm() { return holly.read(kIstnrm, 4) & 0x3FFFFFFF; }
  void ack(uint32_t bits) { holly.write(kIstnrm, bits, 4); }
  uint64_t render_deadline() const { return s.deadlines[core.render_event]; }
};

}  // namespace vorda::test
