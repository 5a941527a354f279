#pragma once
// Shared pieces of the BIOS tests: a console with its BIOS, a disc built from
// a track table, and GD-ROM calls made the way the guest makes them.

#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include "gdrom/disc.hpp"
#include "hle/bios.hpp"
#include "sh4/system.hpp"

namespace vorda::hle::test {

// A disc of any track table; every stored byte of a sector is the low byte of
// its LBA plus its offset, and the LBAs in `bad` cannot be read.
class TableDisc : public gdrom::Disc {
 public:
  explicit TableDisc(std::vector<gdrom::TrackRecord> table) {
    tracks = std::move(table);
    finish_tracks();
  }
  bool read_sector(uint32_t lba, uint8_t* out) override {
    const gdrom::TrackRecord* t = track_at(lba);
    if (!t || bad.count(lba)) return false;
    for (uint32_t i = 0; i < t->sector_size; ++i) out[i] = uint8_t(lba + i);
    return true;
  }
  // The user byte at `offset` of the LBA, as read_user_data gives it.
  uint8_t user_byte(uint32_t lba, uint32_t offset) const {
    const uint32_t skip = track_at(lba)->sector_size == 2352 ? 16 : track_at(lba)->sector_size == 2336 ? 8 : 0;
    return uint8_t(lba + skip + offset);
  }
  std::set<uint32_t> bad;
};

// Two CD tracks and a GD-ROM data track: data, audio, data at 45,000.
inline std::unique_ptr<TableDisc> gd_disc() {
  return std::make_unique<TableDisc>(std::vector<gdrom::TrackRecord>{
      {1, 0, 300, 2352, 1}, {2, 450, 400, 2352, 0}, {3, 45000, 1000, 2048, 1}});
}

struct Console {
  std::unique_ptr<System> sys = std::make_unique<System>();
  std::unique_ptr<Bios> bios = std::make_unique<Bios>(*sys);

  Console() {
    sys->install();
    bios->install();
  }
  sh4::Context& cpu() { return sys->cpu; }
  uint32_t word(uint32_t address) { return sys->memory.read32(address); }
  void put(uint32_t address, std::vector<uint32_t> words) {
    for (uint32_t w : words) {
      sys->memory.write32(address, w);
      address += 4;
    }
  }
  // One GD-ROM system call on the console's CPU; returns r0.
  uint32_t call(uint32_t function, uint32_t r4 = 0, uint32_t r5 = 0, uint32_t r6 = 0) {
    sh4::Context& c = cpu();
    c.r[4] = r4;
    c.r[5] = r5;
    c.r[6] = r6;
    c.r[7] = function;
    bios->gdrom(c, sys->memory);
    return c.r[0];
  }
  // Sends a command with its parameters (written at `at`) and returns its id.
  uint32_t send(uint32_t command, std::vector<uint32_t> params, uint32_t at = 0x8C0F0000) {
    put(at, params);
    return call(0, command, at);
  }
  // Runs the CPU's clock on by `cycles` and the scheduler with it.
  void run_for(uint64_t cycles) {
    cpu().cycles += cycles;
    sys->scheduler.advance_to(cpu().cycles);
  }
  bool gd_interrupt() const { return sys->holly_intc.pending(kGdromInterrupt); }
};

}  // namespace vorda::hle::test
