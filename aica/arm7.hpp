#pragma once
// The AICA's sound CPU: an ARMv4 core (no Thumb, no coprocessors, no unsigned
// halfword transfers) running the sound driver from audio RAM, with one
// interrupt input, FIQ, and a cycle budget granted per sample tick.

#include <cstdint>

#include "aica/arm_bus.hpp"
#include "mem/ram_guard.hpp"

namespace vorda::aica {

namespace arm_mode {
inline constexpr int32_t kUser = 0x10;
inline constexpr int32_t kFiq = 0x11;
inline constexpr int32_t kIrq = 0x12;
inline constexpr int32_t kSvc = 0x13;
inline constexpr int32_t kAbort = 0x17;
inline constexpr int32_t kUndefined = 0x1B;
inline constexpr int32_t kSystem = 0x1F;
}  // namespace arm_mode

class Arm7 {
 public:
  struct Bank {
    uint32_t r13, r14, spsr;
  };
  struct UserBank {
    uint32_t r13, r14;
  };

  void init(ArmBus* bus);
  void reset();
  void set_running(bool on);
  void set_fiq_line(bool asserted, uint32_t level);
  void acknowledge_fiq();
  // Executes until the budget, lowered by `cycles`, reaches 0 or more; a surplus
  // carries into the next call.
  void run(int32_t cycles);
  // One instruction at pc; the caller has set r15 to pc + 8.
  void step();

  void switch_mode(int32_t new_mode, bool save_spsr);
  void restore_cpsr(int32_t new_mode);
  uint32_t pack_cpsr();
  void unpack_cpsr(uint32_t word);
  void update_fiq_pending() { fiq_pending = fiq_latched && fiq_enabled; }
  void enter_undefined();
  void enter_swi();
  void enter_fiq();

  // The user-mode view of register i, as LDM and STM with the S bit see it.
  uint32_t& user_reg(uint32_t i);

  uint64_t instruction_count = 0;  // fetched, including those whose condition fails
  uint64_t fiq_count = 0;
  uint64_t swi_count = 0;
  uint64_t undefined_count = 0;
  ArmBus* bus = nullptr;
  uint32_t r[16] = {};  // r15 is the operand view of the pc
  uint32_t cpsr = 0;    // rebuilt by pack_cpsr whenever read
  uint32_t spsr = 0;    // the current mode's
  Bank irq_bank = {};
  UserBank user_bank = {};  // user and system r13, r14
  Bank svc_bank = {};
  Bank abort_bank = {};
  Bank und_bank = {};
  uint32_t other_r8_12[5] = {};  // FIQ's r8-r12 outside FIQ mode, the shared ones inside
  Bank fiq_bank = {};
  uint32_t pc = 0;  // next instruction to fetch
  uint32_t fiq_pending = 0;
  uint8_t n = 0, z = 0, c = 0, v = 0;
  uint8_t irq_enabled = 0, fiq_enabled = 0;
  uint8_t running = 0;
  int32_t mode = 0;
  int32_t budget = 0;
  uint8_t fiq_line = 0;
  uint8_t fiq_latched = 0;
  uint32_t line_level = 0;
  uint32_t latched_level = 0;
  uint8_t* ram = nullptr;  // the bus's audio RAM, taken once at init
  // Data accesses meeting these call the bus's `ram_observed` first.
  mem::RamGuard load_guard;
  mem::RamGuard store_guard;

 private:
  void save_registers(uint32_t packed);
  bool load_registers(int32_t new_mode);
  void set_status(uint32_t status, int32_t new_mode);
};

}  // namespace vorda::aica
