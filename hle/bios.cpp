/*
 * Stands in for the console's BIOS: it points the guest's vectors at host functions, sets up the
 * registers a game starts with and loads its boot sectors. A guest call arrives at a free entry
 * function, which looks up the current object and hands it the registers and memory. Flash calls
 * work directly on the flash held by the system's memory. The disc is a plain pointer that may be
 * null, and it is not owned here.
 */
#include "hle/bios.hpp"

#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "mem/flash.hpp"
#include "sh4/helpers.hpp"
#include "sh4/registry.hpp"
#include "sh4/system.hpp"

namespace vorda::hle {

namespace {

// Not owned: install sets it, and the destructor of the object it points to clears it.
Bios* g_current = nullptr;
// Stays set when a Bios is destroyed: the entries name free functions, not an object, so the next
// Bios can use the same registration.
bool g_registered = false;

constexpr uint32_t kFlashMask = mem::kFlashSize - 1;
constexpr uint32_t kFactoryNameOffset = 0x1A005;
constexpr char kFactoryName[] = "Dreamcast  ";
constexpr char kFactoryText[] = "00000Dreamcast  ";

const sh4::TranslatedFunction kEntries[] = {
    {kSysinfoEntry, &sysinfo_entry, nullptr, 0, 0, nullptr},
    {kRomfontEntry, &romfont_entry, nullptr, 0, 0, nullptr},
    {kFlashromEntry, &flashrom_entry, nullptr, 0, 0, nullptr},
    {kGdromEntry, &gdrom_entry, nullptr, 0, 0, nullptr},
    {kSysmiscEntry, &sysmisc_entry, nullptr, 0, 0, nullptr},
    {kGdromEntry2, &gdrom_entry, nullptr, 0, 0, nullptr},
};

// Pairs of vector address and the entry address stored there; a guest that jumps through a vector
// lands on a registered function.
constexpr uint32_t kVectors[][2] = {
    {kSysinfoVector, kSysinfoEntry}, {kRomfontVector, kRomfontEntry}, {kFlashromVector, kFlashromEntry},
    {kGdromVector, kGdromEntry},     {kSysmiscVector, kSysmiscEntry}, {kGdromVector2, kGdromEntry2},
};

// The current object, or a fault that ends the run: a vector called before
// any BIOS was installed (or after it was destroyed).
Bios& current_or_fault(const char* call, uint32_t address) {
  if (g_current) {
    // The BIOS keeps state the write journal does not hold: a call that the
    // replay check captured must not run twice.
    mem::DcMemory& memory = g_current->system->memory;
    if (memory.journal_enabled) memory.journal_touched_device = 1;
    return *g_current;
  }
  char text[96];
  std::snprintf(text, sizeof text, "BIOS %s call at 0x%08x with no BIOS installed", call, address);
  throw std::runtime_error(text);
}

void write32(Memory& mem, uint32_t address, uint32_t value) {
  mem::write32_fast(mem, address, value, &Memory::write32);
}

}  // namespace

Bios* current_bios() { return g_current; }

Bios::Bios(System& s) : system(&s), flash(s.memory.flash.get()) {
  // The callback holds this pointer, so the object must stay in place, and the destructor has to
  // unschedule the event.
  event = int32_t(s.scheduler.add_event("gdrom-hle", [this](uint64_t, uint64_t) { on_transfer_event(); }));
}

Bios::~Bios() {
  // The event outlives this object in the scheduler; it must never fire again.
  system->scheduler.schedule(uint32_t(event), sched::kUnscheduled);
  // If another Bios has been installed since, the playback belongs to that one and is left
  // running.
  if (g_current == this) {
    g_current = nullptr;
    cdda.stop();
  }
}

void Bios::install() {
  // The playback state is shared by the process and may still point at the disc of an earlier
  // Bios.
  cdda.stop();
  g_current = this;
  if (!g_registered) {
    sh4::register_functions(kEntries, sizeof kEntries / sizeof kEntries[0]);
    g_registered = true;
  }
  // Compares the 11 characters without the terminating zero. A flash that has the name keeps its
  // contents; otherwise it is filled with defaults.
  if (std::memcmp(flash + kFactoryNameOffset, kFactoryName, 11) != 0)
    flash::make_default(flash, flash_language, flash_region, flash_broadcast, kFactoryText);
  for (const auto& v : kVectors) write32(system->memory, v[0], v[1]);
  reset_drive();
}

void Bios::boot(uint32_t entry) {
  // Has to come before install, whose vectors lie inside these first 64 KB.
  std::memset(system->memory.main_ram.get(), 0xFF, 0x10000);
  install();
  sh4::Context& c = system->cpu;
  c = sh4::Context{};
  c.r[0] = 0xAC0005D8;
  c.r[1] = 9;
  c.r[2] = 0xAC00940C;
  c.r[4] = 0xAC008300;
  c.r[5] = 0xF4000000;
  c.r[6] = 0xF4002000;
  c.r[7] = 0x70;
  c.r[15] = 0x8C00F400;
  c.pc = entry;
  c.pr = 0xAC00043C;
  c.gbr = 0x8C000000;
  c.vbr = 0x8C000000;
  c.sr = 0x400000F1;
  c.ssr = 0x40000001;
  c.spc = 0x8C000776;
  c.sgr = 0x8D000000;
  c.dbr = 0x8C000010;
  c.fpscr = 0x00040001;
  c.t = 1;
  sh4::apply_fpscr_mode(0x101);

  // Runs system information function 0 on a copy: the identity bytes reach guest memory, while r0
  // and the cycle count of the real registers stay as set above.
  sh4::Context copy = c;
  copy.r[7] = 0;
  sysinfo(copy, system->memory);

  const gdrom::TrackRecord* boot = disc ? disc->boot_track() : nullptr;
  if (!boot) return;
  uint8_t sector[gdrom::kUserBytes];
  for (uint32_t i = 0; i < kBootSectors; ++i) {
    // Stops at the first unreadable sector, which leaves the rest of the area at the 0xFF written
    // above.
    if (!disc->read_user_data(boot->start + i, sector)) break;
    copy_sector_to_guest(system->memory, kBootSectorsAddress + i * gdrom::kUserBytes, sector);
  }
}

void Bios::copy_sector_to_guest(mem::DcMemory& memory, uint32_t address, const uint8_t* bytes) {
  // An active watch range or memory hashing forces the word-by-word path, so that the normal write
  // routine sees the data.
  const bool watched = memory.watch_hook && memory.watch_start < memory.watch_end;
  // Straight into RAM only when the whole sector lies inside the 16 MB buffer.
  if (mem::is_area3(address) && !memory.hash_enabled && !watched &&
      (address & mem::kRamMask) <= mem::kRamSize - gdrom::kUserBytes) {
    std::memcpy(memory.main_ram.get() + (address & mem::kRamMask), bytes, gdrom::kUserBytes);
    return;
  }
  for (uint32_t i = 0; i < gdrom::kUserBytes; i += 4)
    write32(memory, address + i, mem::load_le<uint32_t>(bytes + i));
}

void Bios::sysinfo(sh4::Context& ctx, Memory& mem) {
  ctx.cycles += kSyscallCycles;
  count("sysinfo");
  switch (ctx.r[7]) {
    case 0: {
      uint8_t id[24] = {};
      // Bytes 0-7 come from 0x1A056, 8-11 from 0x1A000 and 12 from 0x1A004; the other 11 stay
      // zero.
      std::memcpy(id, flash + 0x1A056, 8);
      std::memcpy(id + 8, flash + 0x1A000, 4);
      id[12] = flash[0x1A004];
      for (uint32_t i = 0; i < 24; ++i) mem::write8_fast(mem, kIdentityAddress + i, id[i]);
      ctx.r[0] = 0;
      break;
    }
    case 2: ctx.r[0] = ctx.r[4] < 10 ? 704 : 0xFFFFFFFFu; break;
    case 3: ctx.r[0] = kIdentityAddress; break;
    default:
      ctx.r[0] = 0xFFFFFFFFu;
      count("sysinfo.unknown");
  }
}

void Bios::romfont(sh4::Context& ctx, Memory&) {
  ctx.cycles += kSyscallCycles;
  count("font");
  switch (ctx.r[1]) {
    case 0: ctx.r[0] = 0xA0100020; break;
    case 1:
    case 2: ctx.r[0] = 0; break;
    default: ctx.r[0] = 0xFFFFFFFFu;
  }
}

void Bios::flashrom(sh4::Context& ctx, Memory& mem) {
  ctx.cycles += kSyscallCycles;
  count("flashrom");
  const uint32_t r4 = ctx.r[4], r5 = ctx.r[5], r6 = ctx.r[6];
  switch (ctx.r[7]) {
    case 0: {
      uint32_t offset, size;
      // An unknown partition returns before the guest's buffer is touched.
      if (!flash::partition(r4, offset, size)) {
        ctx.r[0] = 0xFFFFFFFFu;
        break;
      }
      write32(mem, r5, offset);
      write32(mem, r5 + 4, size);
      ctx.r[0] = 0;
      break;
    }
    case 1:
      // The mask makes a read past the end of the flash wrap to its start.
      for (uint32_t i = 0; i < r6; ++i) mem.write8(r5 + i, flash[(r4 + i) & kFlashMask]);
      ctx.r[0] = 0;
      break;
    case 2:
      // As in real flash, a write can clear bits but not set them: 0xF0 written with 0x3C leaves
      // 0x30.
      for (uint32_t i = 0; i < r6; ++i) flash[(r4 + i) & kFlashMask] &= mem.read8(r5 + i);
      ctx.r[0] = r6;
      break;
    case 3: {
      ctx.r[0] = 0xFFFFFFFFu;
      // Any address inside a partition erases the whole partition; an address in none of them
      // leaves the failure value in r0.
      const uint32_t at = r4 & kFlashMask;
      for (uint32_t p = 0; p < flash::kPartitionCount; ++p) {
        uint32_t offset, size;
        if (flash::partition(p, offset, size) && at >= offset && at < offset + size) {
          flash::erase_partition(flash, p);
          ctx.r[0] = 0;
        }
      }
      break;
    }
    default:
      ctx.r[0] = 0xFFFFFFFFu;
      count("flashrom.unknown");
  }
}

void Bios::sysmisc(sh4::Context& ctx, Memory&) {
  ctx.cycles += kSyscallCycles;
  count("sysmisc");
  switch (ctx.r[4]) {
    case 0: ctx.r[0] = 0x00C0BEBC; break;
    case 2: ctx.r[0] = disc ? 0 : 0xFFFFFFFFu; break;
    default: ctx.r[0] = 0;
  }
}

// The registry takes plain function pointers, so these wrappers look up the object at each call.
void sysinfo_entry(sh4::Context& ctx, Memory& mem) {
  current_or_fault("system information", kSysinfoEntry).sysinfo(ctx, mem);
}
void romfont_entry(sh4::Context& ctx, Memory& mem) {
  current_or_fault("ROM font", kRomfontEntry).romfont(ctx, mem);
}
void flashrom_entry(sh4::Context& ctx, Memory& mem) {
  current_or_fault("flash", kFlashromEntry).flashrom(ctx, mem);
}
// Both GD-ROM addresses lead here, so a fault names the first one in either case.
void gdrom_entry(sh4::Context& ctx, Memory& mem) { current_or_fault("GD-ROM", kGdromEntry).gdrom(ctx, mem); }
void sysmisc_entry(sh4::Context& ctx, Memory& mem) {
  current_or_fault("system misc", kSysmiscEntry).sysmisc(ctx, mem);
}

}  // namespace vorda::hle
