#pragma once
// Runs a BIOS guest program (tests/hle/guest) on the real System: the BIOS
// boots, the program is copied to its load address, and it runs from its
// entry until it returns to the BIOS, translated or in the interpreter.

#include <cstdint>
#include <memory>
#include <string>

#include "hle/bios.hpp"
#include "sh4/registry.hpp"
#include "sh4/runtime.hpp"
#include "sh4/system.hpp"
#include "tools/elf_image.hpp"

namespace vorda::hle::test {

inline constexpr uint32_t kOutLength = 0x8C2FFFF0;
inline constexpr uint32_t kOutText = 0x8C300000;
inline constexpr uint32_t kBiosReturn = 0xAC00043C;

struct GuestRun {
  std::string text;  // what the program printed
  uint32_t r0 = 0;
  uint64_t cycles = 0;
  uint64_t interpreted_runs = 0;
};

class GuestMachine {
 public:
  explicit GuestMachine(const std::string& elf) : image_(tools::read_elf(elf, tools::kElfMachineSh)) {
    cpu_clock_divisor = 1;
    cpu_clock_remainder = 0;
    sys->install();
  }
  ~GuestMachine() { sh4::set_interpret_range(0, 0); }

  // Boots and runs the program; `interpreted` keeps the program's own
  // translated functions out of reach (the BIOS entries stay host functions).
  // `drop_bios` destroys the BIOS object after the boot.
  GuestRun run(bool interpreted, bool drop_bios = false) {
    sys->install();
    bios->boot(image_.entry);
    for (const auto& seg : image_.segments)
      for (size_t i = 0; i < seg.bytes.size(); ++i) sys->memory.write8(uint32_t(seg.address + i), seg.bytes[i]);
    sys->memory.write32(kOutLength, 0);
    if (drop_bios) bios.reset();
    if (interpreted) sh4::set_interpret_range(0x0C010000, 0x0D000000);
    sh4::Context& c = sys->cpu;
    struct Ranges {
      ~Ranges() { sh4::set_interpret_range(0, 0); }
    } ranges;
    sh4::run_guest_at(c, sys->memory, c.pc);
    GuestRun out;
    const uint32_t n = sys->memory.read32(kOutLength);
    for (uint32_t i = 0; i < n && i < 0x100000; ++i) out.text += char(sys->memory.read8(kOutText + i));
    out.r0 = c.r[0];
    out.cycles = c.cycles;
    out.interpreted_runs = sys->interp_runs;
    return out;
  }

  std::unique_ptr<System> sys = std::make_unique<System>();
  std::unique_ptr<Bios> bios = std::make_unique<Bios>(*sys);

 private:
  tools::ElfImage image_;
};

}  // namespace vorda::hle::test
