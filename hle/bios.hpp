#pragma once
// The emulated BIOS: the machine state the console's BIOS leaves when it
// starts a game, the boot sectors of the disc, and the BIOS system calls
// (system information, ROM font, flash, GD-ROM, system misc) as host
// functions registered at their BIOS addresses. The GD-ROM drive behind the
// GD-ROM call lives in the same object (gdrom_driver.cpp).

#include <cstdint>
#include <map>
#include <string>

#include "gdrom/disc.hpp"
#include "hle/cdda.hpp"
#include "mem/dc_memory.hpp"
#include "sh4/context.hpp"

namespace vorda {
class System;
}

namespace vorda::hle {

// Guest addresses of the registered system calls and of their vectors.
inline constexpr uint32_t kSysinfoEntry = 0x8C001000;
inline constexpr uint32_t kRomfontEntry = 0x8C001002;
inline constexpr uint32_t kFlashromEntry = 0x8C001004;
inline constexpr uint32_t kGdromEntry = 0x8C001006;
inline constexpr uint32_t kSysmiscEntry = 0x8C001008;
inline constexpr uint32_t kGdromEntry2 = 0x8C00100A;
inline constexpr uint32_t kSysinfoVector = 0x8C0000B0;
inline constexpr uint32_t kRomfontVector = 0x8C0000B4;
inline constexpr uint32_t kFlashromVector = 0x8C0000B8;
inline constexpr uint32_t kGdromVector = 0x8C0000BC;
inline constexpr uint32_t kGdromVector2 = 0x8C0000C0;
inline constexpr uint32_t kSysmiscVector = 0x8C0000E0;

inline constexpr uint32_t kIdentityAddress = 0x8C000068;  // 24 bytes of console identity
inline constexpr uint32_t kBootSectorsAddress = 0x8C008000;
inline constexpr uint32_t kBootSectors = 16;
inline constexpr uint32_t kSyscallCycles = 100;
inline constexpr uint32_t kGdromCallCycles = 300;

// Drive states.
inline constexpr int32_t kDriveIdle = 0;
inline constexpr int32_t kDriveBusy = 1;
inline constexpr int32_t kDriveComplete = 2;
inline constexpr int32_t kDriveError = -1;

// Error codes in results word 0.
inline constexpr uint32_t kErrorMedium = 3;   // a sector of the disc could not be read
inline constexpr uint32_t kErrorIllegal = 5;  // unknown command, or no sector at that address

inline constexpr uint32_t kTransferSectorsPerStep = 5;
inline constexpr uint32_t kGdromInterrupt = 14;  // Holly: GD-ROM transfer complete

class Bios {
 public:
  explicit Bios(System& system);
  ~Bios();
  Bios(const Bios&) = delete;
  Bios& operator=(const Bios&) = delete;

  // Makes this object current, registers the system calls once per process,
  // writes the vector table, checks the flash and resets the drive.
  void install();
  // The after-BIOS machine state, then the boot sectors of the disc.
  void boot(uint32_t entry);
  // One sector's 2,048 user bytes into guest memory.
  void copy_sector_to_guest(mem::DcMemory& memory, uint32_t address, const uint8_t* bytes);

  // The system calls; each reads its registers, writes r0 and adds its cycles.
  void sysinfo(sh4::Context& ctx, Memory& mem);
  void romfont(sh4::Context& ctx, Memory& mem);
  void flashrom(sh4::Context& ctx, Memory& mem);
  void gdrom(sh4::Context& ctx, Memory& mem);
  void sysmisc(sh4::Context& ctx, Memory& mem);

  // The drive (gdrom_driver.cpp).
  void reset_drive();
  uint32_t send_command(Memory& mem, uint32_t command, uint32_t params_address);
  void run_drive_command(Memory& mem);
  void start_read();
  void on_transfer_event();
  static uint64_t transfer_delay(uint32_t sectors);
  void trace_gdrom_call(const sh4::Context& ctx, Memory& mem, uint32_t function, uint32_t r4, uint32_t r5);

  void count(const std::string& name) { ++counters[name]; }

  std::map<std::string, uint64_t> counters;
  uint64_t sectors_read = 0;
  uint8_t flash_language = 1;
  uint8_t flash_region = 1;
  uint8_t flash_broadcast = 0;
  int32_t state = kDriveIdle;
  uint32_t command = 0;
  uint32_t params[4] = {};
  uint32_t results[4] = {};
  uint32_t request_id = 0;
  uint32_t next_request_id = 1;
  uint32_t read_lba = 0;
  uint32_t remaining = 0;
  uint32_t total = 0;
  uint32_t destination = 0;
  uint32_t mode[4] = {0, 3600, 25, 8};
  uint32_t pair[2] = {};
  uint32_t sector_mode[4] = {};
  System* system;
  uint8_t* flash;
  gdrom::Disc* disc = nullptr;
  int32_t event = -1;

 private:
  void catch_up(const sh4::Context& ctx);
  void finish_transfer(int32_t final_state, uint32_t error);
  void play(uint32_t track_number, uint32_t repeat);
  void write_session(Memory& mem, uint32_t selector, uint32_t address);
  void write_subcode(Memory& mem, uint32_t count, uint32_t address);
};

// The object the system calls work on; null when none is installed.
Bios* current_bios();

// The registered host functions.
void sysinfo_entry(sh4::Context& ctx, Memory& mem);
void romfont_entry(sh4::Context& ctx, Memory& mem);
void flashrom_entry(sh4::Context& ctx, Memory& mem);
void gdrom_entry(sh4::Context& ctx, Memory& mem);
void sysmisc_entry(sh4::Context& ctx, Memory& mem);

// VORDA_TRACE_GDROM: on whenever the variable exists; read once.
bool trace_gdrom();

}  // namespace vorda::hle
