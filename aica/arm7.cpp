/*
 * Interprets 32-bit ARM instructions from audio RAM against a cycle budget. run takes a waiting
 * FIQ between instructions and calls step, which fetches a word, tests its condition and jumps
 * through a table built at compile time to a handler specialised for that encoding. The array r
 * holds the current mode's registers, while those of other modes rest in banks that switch_mode
 * and restore_cpsr exchange. Flags, interrupt masks and mode are kept unpacked, and pack_cpsr
 * assembles the status word on demand. During a handler r[15] is the instruction's address plus 8
 * and pc already names the next instruction, so a jump is an assignment to pc.
 */
#include "aica/arm7.hpp"

#include <array>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

namespace vorda::aica {

namespace {

// memcpy allows any alignment and takes the bytes in the host's order.
inline uint32_t load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

inline void store32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

inline uint32_t rotr(uint32_t x, uint32_t n) { return std::rotr(x, static_cast<int>(n)); }

bool valid_mode(int32_t m) {
  switch (m) {
    case arm_mode::kUser:
    case arm_mode::kFiq:
    case arm_mode::kIrq:
    case arm_mode::kSvc:
    case arm_mode::kAbort:
    case arm_mode::kUndefined:
    case arm_mode::kSystem:
      return true;
    default:
      return false;
  }
}

// These two modes share one r13/r14 bank and have no SPSR, which is why the mode changes below
// treat them apart.
bool user_or_system(int32_t m) { return m == arm_mode::kUser || m == arm_mode::kSystem; }

// The watch switch, read once per process.
struct Watch {
  uint32_t address = 0xFFFFFFFF;
  uint32_t count = 0;
};
Watch watch;
// call_once in run lets several cores start on different threads and still read the variable a
// single time.
std::once_flag watch_once;

// The text is an address, optionally followed by a comma and a count: "0x1c,3" prints the first
// three arrivals at 0x1c. Without a count it is 8. Base 0 lets the address be hexadecimal or
// decimal.
void read_watch() {
  const char* text = std::getenv("VORDA_ARM7_WATCH");
  if (!text) return;
  watch.address = static_cast<uint32_t>(std::strtoul(text, nullptr, 0));
  const char* comma = std::strchr(text, ',');
  watch.count = comma ? static_cast<uint32_t>(std::strtoul(comma + 1, nullptr, 10)) : 8;
}

}  // namespace

// --- State, modes and exceptions ------------------------------------------------

void Arm7::init(ArmBus* b) {
  *this = Arm7{};
  // The assignment above wipes every field, so the bus and the RAM pointer have to be set after
  // it.
  bus = b;
  ram = b ? b->wave_ram() : nullptr;
  irq_enabled = 1;
  fiq_enabled = 0;
  mode = arm_mode::kSvc;
}

// Clears the processor state but keeps the bus, the RAM pointer, the guards and the counters. It
// also clears running, so a caller that wants the core to run sets that afterwards.
void Arm7::reset() {
  fiq_line = fiq_latched = 0;
  line_level = latched_level = 0;
  running = 0;
  std::memset(r, 0, sizeof r);
  cpsr = spsr = 0;
  irq_bank = svc_bank = abort_bank = und_bank = fiq_bank = Bank{};
  user_bank = UserBank{};
  std::memset(other_r8_12, 0, sizeof other_r8_12);
  pc = 0;
  fiq_pending = 0;
  r[13] = 0x03007F00;
  irq_bank.r13 = 0x03007FA0;
  irq_enabled = 1;
  fiq_enabled = 0;
  n = z = c = v = 0;
  // The packed form of the fields set here: supervisor mode 0x13, bit 6 set because FIQ is masked,
  // bit 7 clear because IRQ is not.
  cpsr = 0x53;
  mode = arm_mode::kSvc;
  budget = 0;
}

// Only the change from stopped to running resets the core; repeated calls with the same value keep
// its state. reset clears running, so the assignment has to follow it.
void Arm7::set_running(bool on) {
  if (!running && on) reset();
  running = on;
}

// The line follows the input, while the latch keeps the first level until it is acknowledged. If
// level 2 is latched and level 5 then arrives, the ARM7 still reads 2. Dropping the line does not
// clear the latch.
void Arm7::set_fiq_line(bool asserted, uint32_t level) {
  fiq_line = asserted;
  if (!asserted) return;
  line_level = level;
  if (!fiq_latched) {
    fiq_latched = 1;
    latched_level = level;
    update_fiq_pending();
  }
}

// With the line down this ends the request. With the line still up it latches again at the newest
// level, so a source that arrived during the handler is not lost.
void Arm7::acknowledge_fiq() {
  if (!fiq_line) {
    fiq_latched = 0;
    fiq_pending = 0;
    return;
  }
  fiq_latched = 1;
  latched_level = line_level;
  update_fiq_pending();
}

// The mask bits are inverted: a set bit 7 or 6 means IRQ or FIQ is disabled.
uint32_t Arm7::pack_cpsr() {
  cpsr = (uint32_t(n) << 31) | (uint32_t(z) << 30) | (uint32_t(c) << 29) | (uint32_t(v) << 28) |
         (irq_enabled ? 0u : 0x80u) | (fiq_enabled ? 0u : 0x40u) | (uint32_t(mode) & 0x1F);
  return cpsr;
}

// Leaves the mode alone, because changing it also means exchanging banks; msr calls restore_cpsr
// for that first.
void Arm7::unpack_cpsr(uint32_t word) {
  n = (word >> 31) & 1;
  z = (word >> 30) & 1;
  c = (word >> 29) & 1;
  v = (word >> 28) & 1;
  irq_enabled = !(word & 0x80);
  fiq_enabled = !(word & 0x40);
  update_fiq_pending();
}

// Finds the user-mode register whatever the current mode, for block transfers with the S bit. In
// FIQ mode the user's r8 to r12 are in other_r8_12; in the other modes with their own bank only
// r13 and r14 differ.
uint32_t& Arm7::user_reg(uint32_t i) {
  if (user_or_system(mode)) return r[i];
  if (i >= 8 && i <= 12 && mode == arm_mode::kFiq) return other_r8_12[i - 8];
  if (i == 13) return user_bank.r13;
  if (i == 14) return user_bank.r14;
  return r[i];
}

// Puts the current mode's r13, r14 and SPSR (and FIQ's r8-r12) back in their
// bank; user and system mode instead receive the packed CPSR as their SPSR.
void Arm7::save_registers(uint32_t packed) {
  auto save = [&](Bank& b) {
    b.r13 = r[13];
    b.r14 = r[14];
    b.spsr = spsr;
  };
  switch (mode) {
    case arm_mode::kUser:
    case arm_mode::kSystem:
      user_bank.r13 = r[13];
      user_bank.r14 = r[14];
      spsr = packed;
      break;
    case arm_mode::kFiq:
      // other_r8_12 holds whichever set is not in use: the user's in FIQ mode, FIQ's otherwise.
      // The same swap therefore serves for leaving and for entering.
      for (int i = 0; i < 5; ++i) std::swap(r[8 + i], other_r8_12[i]);
      save(fiq_bank);
      break;
    case arm_mode::kIrq: save(irq_bank); break;
    case arm_mode::kSvc: save(svc_bank); break;
    case arm_mode::kAbort: save(abort_bank); break;
    case arm_mode::kUndefined: save(und_bank); break;
    default: break;
  }
}

// Brings in the new mode's r13 and r14 (and FIQ's r8-r12) and, for a mode
// with an SPSR, its banked SPSR. An invalid mode loads nothing and stops the core.
bool Arm7::load_registers(int32_t new_mode) {
  Bank* b = nullptr;
  switch (new_mode) {
    case arm_mode::kUser:
    case arm_mode::kSystem:
      r[13] = user_bank.r13;
      r[14] = user_bank.r14;
      return true;
    case arm_mode::kFiq:
      for (int i = 0; i < 5; ++i) std::swap(r[8 + i], other_r8_12[i]);
      b = &fiq_bank;
      break;
    case arm_mode::kIrq: b = &irq_bank; break;
    case arm_mode::kSvc: b = &svc_bank; break;
    case arm_mode::kAbort: b = &abort_bank; break;
    case arm_mode::kUndefined: b = &und_bank; break;
    default: running = 0; return false;
  }
  r[13] = b->r13;
  r[14] = b->r14;
  spsr = b->spsr;
  return true;
}

// Sets flags, masks and mode together but moves no registers, so the banks must already have been
// exchanged. The stored cpsr keeps just the flags, the two mask bits and the mode.
void Arm7::set_status(uint32_t status, int32_t new_mode) {
  n = (status >> 31) & 1;
  z = (status >> 30) & 1;
  c = (status >> 29) & 1;
  v = (status >> 28) & 1;
  irq_enabled = !(status & 0x80);
  fiq_enabled = !(status & 0x40);
  mode = new_mode;
  update_fiq_pending();
  cpsr = (status & 0xF00000C0) | (uint32_t(new_mode) & 0x1F);
}

// The order matters: the old status is packed before anything changes, the old registers are saved
// before the new ones overwrite them, and the SPSR is set last because load_registers brings in
// the bank's old one. Flags and masks carry over, and the exception entries then mask interrupts
// themselves.
void Arm7::switch_mode(int32_t new_mode, bool save_spsr) {
  uint32_t packed = pack_cpsr();
  save_registers(packed);
  bool has_spsr = valid_mode(new_mode) && !user_or_system(new_mode);
  load_registers(new_mode);
  if (has_spsr && save_spsr) spsr = packed;
  set_status(packed, new_mode);
}

void Arm7::restore_cpsr(int32_t new_mode) {
  uint32_t packed = pack_cpsr();
  // The status must be read before the banks move, since both calls below can replace spsr. User
  // and system mode have no SPSR, so they keep their current flags and masks.
  uint32_t status = user_or_system(mode) ? packed : spsr;
  save_registers(packed);
  load_registers(new_mode);
  set_status(status, new_mode);
}

void Arm7::enter_undefined() {
  switch_mode(arm_mode::kUndefined, true);
  // Set after the switch, so the return address lands in the new mode's r14. pc is already past
  // the undefined instruction.
  r[14] = pc;
  irq_enabled = 0;
  pc = 0x04;
  ++undefined_count;
}

void Arm7::enter_swi() {
  switch_mode(arm_mode::kSvc, true);
  // pc already points behind the SWI, so moving r14 to pc with the S bit resumes there.
  r[14] = pc;
  irq_enabled = 0;
  pc = 0x08;
  ++swi_count;
}

void Arm7::enter_fiq() {
  switch_mode(arm_mode::kFiq, true);
  // The FIQ is taken before the instruction at pc runs, and handlers return with SUBS pc, r14, #4.
  // For pc 0x100, r14 becomes 0x104 and the return goes to 0x100.
  r[14] = pc + 4;
  irq_enabled = 0;
  fiq_enabled = 0;
  fiq_pending = 0;
  pc = 0x1C;
  ++fiq_count;
}

// --- Instruction execution ------------------------------------------------------

namespace {

using Handler = void (*)(Arm7&, uint32_t);

// The RAM offset of a data access, after the bus saw it if a guard covers it.
inline uint32_t guarded(Arm7& a, const mem::RamGuard& guard, uint32_t offset) {
  // The bus is told before the load or store happens, so held samples are mixed while RAM still
  // has the contents they need, and a load sees what that mix wrote.
  if (guard.hit(offset)) [[unlikely]]
    a.bus->ram_observed();
  return offset;
}

// Data accesses: bit 23 selects the register window, everything else is audio
// RAM masked to 2 MB.

inline uint32_t read_word(Arm7& a, uint32_t address) {
  if (address & kWindowBit) return a.bus->arm_read(address & kWindowMask, 4);
  // An unaligned load rotates the aligned word so that the addressed byte comes lowest: 0x44332211
  // read at offset 1 gives 0x11443322.
  return rotr(load32(a.ram + guarded(a, a.load_guard, address & 0x1FFFFC)), 8 * (address & 3));
}

// Block transfers use this form, which ignores the low address bits without rotating.
inline uint32_t read_word_aligned(Arm7& a, uint32_t address) {
  if (address & kWindowBit) return a.bus->arm_read(address & kWindowMask, 4);
  return load32(a.ram + guarded(a, a.load_guard, address & 0x1FFFFC));
}

inline uint32_t read_byte(Arm7& a, uint32_t address) {
  if (address & kWindowBit) return a.bus->arm_read(address & kWindowMask, 1) & 0xFF;
  return a.ram[guarded(a, a.load_guard, address & 0x1FFFFF)];
}

inline uint32_t read_half_signed(Arm7& a, uint32_t address) {
  uint32_t h;
  if (address & kWindowBit) {
    h = a.bus->arm_read(address & kWindowMask, 2);
  } else {
    uint16_t v;
    std::memcpy(&v, a.ram + guarded(a, a.load_guard, address & 0x1FFFFE), 2);
    h = v;
  }
  // The casts extend the sign: 0x8001 becomes 0xFFFF8001.
  return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(h)));
}

inline void write_word(Arm7& a, uint32_t address, uint32_t value) {
  if (address & kWindowBit) {
    a.bus->arm_write(address & kWindowMask, value, 4);
    return;
  }
  // Stores drop the low two address bits and do not rotate the value.
  store32(a.ram + guarded(a, a.store_guard, address & 0x1FFFFC), value);
}

inline void write_byte(Arm7& a, uint32_t address, uint32_t value) {
  if (address & kWindowBit) {
    a.bus->arm_write(address & kWindowMask, value & 0xFF, 1);
    return;
  }
  a.ram[guarded(a, a.store_guard, address & 0x1FFFFF)] = static_cast<uint8_t>(value);
}

// Condition results indexed by the condition, one bit per NZCV nibble.
constexpr std::array<uint16_t, 16> make_conditions() {
  // Entry k has bit f set if condition k passes with flags f. Condition 0 needs Z, so its entry is
  // 0xF0F0. Entry 14 is all ones and entry 15 is zero.
  std::array<uint16_t, 16> t{};
  for (uint32_t f = 0; f < 16; ++f) {
    bool n = f & 8, z = f & 4, c = f & 2, v = f & 1;
    bool pass[16] = {z, !z, c, !c, n, !n, v, !v, c && !z, !c || z, n == v, n != v, !z && n == v,
                     z || n != v, true, false};
    for (int k = 0; k < 16; ++k)
      if (pass[k]) t[k] |= uint16_t(1u << f);
  }
  return t;
}
constexpr std::array<uint16_t, 16> kConditions = make_conditions();

enum ShiftType { kLsl = 0, kLsr = 1, kAsr = 2, kRor = 3 };

// Register shifted by an immediate amount (0 means the special forms).
template <int Type>
inline uint32_t shift_by_immediate(uint32_t rm, uint32_t amount, uint32_t c_in, uint32_t& carry) {
  if constexpr (Type == kLsl) {
    // LSL by 0 is the plain register and must leave the carry as it was.
    if (amount == 0) {
      carry = c_in;
      return rm;
    }
    carry = (rm >> (32 - amount)) & 1;
    return rm << amount;
  } else if constexpr (Type == kLsr) {
    // An encoded 0 means LSR by 32, handled apart because C++ does not define a shift by the full
    // width. ASR below does the same.
    if (amount == 0) {
      carry = rm >> 31;
      return 0;
    }
    carry = (rm >> (amount - 1)) & 1;
    return rm >> amount;
  } else if constexpr (Type == kAsr) {
    if (amount == 0) {
      carry = rm >> 31;
      return static_cast<uint32_t>(static_cast<int32_t>(rm) >> 31);
    }
    carry = (rm >> (amount - 1)) & 1;
    return static_cast<uint32_t>(static_cast<int32_t>(rm) >> amount);
  } else {
    // An encoded 0 means a rotate by one through the carry: 3 with carry set gives 0x80000001 and
    // carry 1.
    if (amount == 0) {
      carry = rm & 1;
      return (c_in << 31) | (rm >> 1);
    }
    carry = (rm >> (amount - 1)) & 1;
    return rotr(rm, amount);
  }
}

// Register shifted by the low byte of a register; carry holds C on entry.
template <int Type>
inline uint32_t shift_by_register(uint32_t rm, uint32_t amount, uint32_t& carry) {
  // Unlike the immediate form, 0 really means no shift here, and the carry stays untouched.
  // Amounts reach 255, so 32 and above need their own cases.
  if (amount == 0) return rm;
  if constexpr (Type == kLsl) {
    if (amount < 32) {
      carry = (rm >> (32 - amount)) & 1;
      return rm << amount;
    }
    // At exactly 32 the last bit shifted out is bit 0; beyond that only zeros leave.
    carry = amount == 32 ? rm & 1 : 0;
    return 0;
  } else if constexpr (Type == kLsr) {
    if (amount < 32) {
      carry = (rm >> (amount - 1)) & 1;
      return rm >> amount;
    }
    carry = amount == 32 ? rm >> 31 : 0;
    return 0;
  } else if constexpr (Type == kAsr) {
    if (amount < 32) {
      carry = (rm >> (amount - 1)) & 1;
      return static_cast<uint32_t>(static_cast<int32_t>(rm) >> amount);
    }
    carry = rm >> 31;
    return static_cast<uint32_t>(static_cast<int32_t>(rm) >> 31);
  } else {
    // Rotation repeats every 32, so 36 acts as 4. A nonzero multiple of 32 leaves the value alone
    // but still sets the carry from bit 31.
    uint32_t k = amount & 31;
    if (k == 0) {
      carry = rm >> 31;
      return rm;
    }
    carry = (rm >> (k - 1)) & 1;
    return rotr(rm, k);
  }
}

inline void set_nz(Arm7& a, uint32_t result) {
  a.n = result >> 31;
  a.z = result == 0;
}

// The 4-bit rotate field counts in steps of two: low bits 0x4FF give 0xFF rotated right by 8,
// which is 0xFF000000.
inline uint32_t rotated_immediate(uint32_t op) { return rotr(op & 0xFF, (op >> 7) & 30); }

// Restores the CPSR from the SPSR, taking the new mode from the SPSR before the call.
inline void restore_from_spsr(Arm7& a) { a.restore_cpsr(static_cast<int32_t>(a.spsr & 0x1F)); }

// --- Data processing

enum OperandForm { kImmediate, kShiftImmediate, kShiftRegister };

// One instance exists per opcode, S bit and operand form, so the constexpr tests disappear from
// the running code. Logical opcodes take C from the shifter and leave V alone; arithmetic ones
// compute both. Opcodes 8 to 11 set flags without writing a register.
template <uint32_t Opcode, bool S, int Form, int Type>
void data_processing(Arm7& a, uint32_t op) {
  constexpr bool kTest = Opcode >= 8 && Opcode <= 11;
  constexpr bool kLogical = Opcode == 0 || Opcode == 1 || Opcode == 8 || Opcode == 9 || Opcode >= 12;
  uint32_t carry = a.c;
  uint32_t b;
  if constexpr (Form == kImmediate) {
    b = rotated_immediate(op);
    // With a zero rotate field C keeps its value.
    if (S && kLogical && (op & 0xF00)) carry = b >> 31;
  } else if constexpr (Form == kShiftImmediate) {
    b = shift_by_immediate<Type>(a.r[op & 15], (op >> 7) & 31, a.c, carry);
  } else {
    uint32_t amount = a.r[(op >> 8) & 15] & 0xFF;
    // A shift by register takes an extra cycle, so r15 used as an operand reads 12 ahead instead
    // of 8. run sets r[15] again before the next instruction.
    a.r[15] += 4;
    b = shift_by_register<Type>(a.r[op & 15], amount, carry);
    a.budget += 1;
  }
  uint32_t rn = a.r[(op >> 16) & 15];
  uint32_t rd = (op >> 12) & 15;
  uint32_t result = 0;
  uint32_t cf = carry, vf = a.v;
  if constexpr (Opcode == 0 || Opcode == 8) {
    result = rn & b;
  } else if constexpr (Opcode == 1 || Opcode == 9) {
    result = rn ^ b;
  } else if constexpr (Opcode == 12) {
    result = rn | b;
  } else if constexpr (Opcode == 13) {
    result = b;
  } else if constexpr (Opcode == 14) {
    result = rn & ~b;
  } else if constexpr (Opcode == 15) {
    result = ~b;
  } else {
    // x + y + carry_in, with subtraction as x + ~y + 1 (or + C).
    uint32_t x, y, cin;
    if constexpr (Opcode == 2 || Opcode == 10) {
      x = rn, y = ~b, cin = 1;
    } else if constexpr (Opcode == 3) {
      x = b, y = ~rn, cin = 1;
    } else if constexpr (Opcode == 4 || Opcode == 11) {
      x = rn, y = b, cin = 0;
    } else if constexpr (Opcode == 5) {
      x = rn, y = b, cin = a.c;
    } else if constexpr (Opcode == 6) {
      x = rn, y = ~b, cin = a.c;
    } else {
      x = b, y = ~rn, cin = a.c;
    }
    // Bit 32 of the sum is the carry, and after a subtraction a set C means no borrow: 5 - 3 gives
    // 2 with C set, 3 - 5 gives 0xFFFFFFFE with C clear.
    uint64_t wide = uint64_t(x) + y + cin;
    result = static_cast<uint32_t>(wide);
    if constexpr (S) {
      cf = static_cast<uint32_t>(wide >> 32);
      // Overflow occurs when both inputs have the same sign and the result has the other.
      vf = (~(x ^ y) & (x ^ result)) >> 31;
    }
  }
  if constexpr (kTest) {
    set_nz(a, result);
    a.c = static_cast<uint8_t>(cf);
    a.v = static_cast<uint8_t>(vf);
    if (rd == 15) {
      a.budget += 1;
      restore_from_spsr(a);
      a.pc = a.r[15] & ~3u;
    }
    return;
  } else {
    a.r[rd] = result;
    if (rd == 15) {
      // Writing r15 with the S bit is an exception return: the flags come from the SPSR, not from
      // the result. The operands were read before the banks change, so r14 is still the handler's.
      if constexpr (S) {
        a.budget += 1;
        restore_from_spsr(a);
      }
      a.pc = result & ~3u;
      return;
    }
    if constexpr (S) {
      set_nz(a, result);
      a.c = static_cast<uint8_t>(cf);
      a.v = static_cast<uint8_t>(vf);
    }
  }
}

// --- PSR transfer

template <bool Spsr>
void mrs(Arm7& a, uint32_t op) {
  // The cpsr field goes stale as instructions change the flags, so the status is packed anew.
  a.r[(op >> 12) & 15] = Spsr ? a.spsr : a.pack_cpsr();
}

template <bool Spsr, bool Immediate>
void msr(Arm7& a, uint32_t op) {
  uint32_t operand = Immediate ? rotated_immediate(op) : a.r[op & 15];
  if constexpr (Spsr) {
    // User (0x10) and system (0x1F) mode have no SPSR, and the write is ignored there.
    if (a.mode < 0x11 || a.mode > 0x1E) return;
    for (uint32_t field = 0; field < 4; ++field) {
      // Bits 16 to 19 of the instruction each select one byte: with 16 and 19 set, only the lowest
      // and highest bytes change.
      if (op & (1u << (16 + field))) {
        uint32_t mask = 0xFFu << (8 * field);
        a.spsr = (a.spsr & ~mask) | (operand & mask);
      }
    }
  } else {
    uint32_t value = a.pack_cpsr();
    // User mode may change the flags byte but not the mode or the interrupt masks.
    if (a.mode > arm_mode::kUser) {
      for (uint32_t field = 0; field < 3; ++field) {
        if (op & (1u << (16 + field))) {
          uint32_t mask = 0xFFu << (8 * field);
          value = (value & ~mask) | (operand & mask);
        }
      }
    }
    if (op & (1u << 19)) value = (value & 0x00FFFFFF) | (operand & 0xFF000000);
    // restore_cpsr is used for its bank exchange; the flags and masks it takes from the old status
    // are then replaced by unpack_cpsr, which must come last. Bit 4 is forced on, so the mode
    // stays among the 32-bit ones.
    a.restore_cpsr(static_cast<int32_t>((value & 0x1F) | 0x10));
    a.cpsr = value | 0x10;
    a.unpack_cpsr(value);
  }
}

// --- Multiply

inline int32_t multiply_extra(uint32_t m) {
  // The multiplier is consumed a byte at a time, so small values finish sooner: 0x1234 costs 3
  // extra cycles.
  if (m <= 0xFF) return 2;
  if (m <= 0xFFFF) return 3;
  if (m < 0x1000000) return 4;
  return 5;
}

// Complements negative values so that leading ones count like leading zeros: -2 folds to 1 and
// costs the minimum.
inline uint32_t fold(uint32_t rs) { return rs ^ static_cast<uint32_t>(static_cast<int32_t>(rs) >> 31); }

template <bool Accumulate, bool S>
void multiply(Arm7& a, uint32_t op) {
  // Kept in a local because the destination may be the same register, and the cycle count needs
  // the original value.
  uint32_t rs = a.r[(op >> 8) & 15];
  uint32_t result = a.r[op & 15] * rs;
  if constexpr (Accumulate) result += a.r[(op >> 12) & 15];
  a.r[(op >> 16) & 15] = result;
  if constexpr (S) set_nz(a, result);
  a.budget += multiply_extra(fold(rs)) + (Accumulate ? 1 : 0);
}

template <bool Signed, bool Accumulate, bool S>
void multiply_long(Arm7& a, uint32_t op) {
  uint32_t rs = a.r[(op >> 8) & 15];
  uint32_t rm = a.r[op & 15];
  uint32_t lo = (op >> 12) & 15, hi = (op >> 16) & 15;
  uint64_t product;
  if constexpr (Signed) {
    product = static_cast<uint64_t>(int64_t(int32_t(rm)) * int64_t(int32_t(rs)));
  } else {
    product = uint64_t(rm) * rs;
  }
  // The old pair is added before either half is overwritten; the sum wraps at 64 bits.
  if constexpr (Accumulate) product += (uint64_t(a.r[hi]) << 32) | a.r[lo];
  a.r[lo] = static_cast<uint32_t>(product);
  a.r[hi] = static_cast<uint32_t>(product >> 32);
  if constexpr (S) {
    a.n = static_cast<uint8_t>(product >> 63);
    a.z = product == 0;
  }
  // Unsigned multipliers are not folded: 0xFFFFFFFF costs 5 extra cycles here but 2 when signed.
  a.budget += multiply_extra(Signed ? fold(rs) : rs) + (Accumulate ? 1 : 0);
}

// --- Swap

template <bool Byte>
void swap(Arm7& a, uint32_t op) {
  uint32_t address = a.r[(op >> 16) & 15];
  // Read before the destination is written, so swapping a register with memory through itself
  // works.
  uint32_t value = a.r[op & 15];
  uint32_t loaded;
  if constexpr (Byte) {
    loaded = read_byte(a, address);
    write_byte(a, address, value);
  } else {
    loaded = read_word(a, address);
    write_word(a, address, value);
  }
  a.r[(op >> 12) & 15] = loaded;
}

// --- Single transfers

// P=0 always writes back; W in that form changes nothing.
template <bool P, bool U, bool Byte, bool W, bool L, bool RegisterOffset, int Type>
void single_transfer(Arm7& a, uint32_t op) {
  uint32_t rn = (op >> 16) & 15, rd = (op >> 12) & 15;
  uint32_t offset;
  if constexpr (RegisterOffset) {
    // Address shifts never alter the C flag, so the shifter's carry is dropped.
    uint32_t unused;
    offset = shift_by_immediate<Type>(a.r[op & 15], (op >> 7) & 31, a.c, unused);
  } else {
    offset = op & 0xFFF;
  }
  uint32_t base = a.r[rn];
  uint32_t moved = U ? base + offset : base - offset;
  // With base 0x100 and offset 4, the pre-indexed form accesses 0x104 and the post-indexed one
  // accesses 0x100 and then leaves 0x104 in the base.
  uint32_t address = P ? moved : base;
  constexpr bool kWriteback = !P || W;
  if constexpr (L) {
    uint32_t value = Byte ? read_byte(a, address) : read_word(a, address);
    // When the base is also the destination, the loaded value wins over the write-back.
    if (kWriteback && rn != rd) a.r[rn] = moved;
    a.r[rd] = value;
    if (!Byte && rd == 15) {
      a.pc = value & ~3u;
      a.budget += 6;
    } else {
      a.budget += 4;
    }
  } else {
    if constexpr (Byte) {
      write_byte(a, address, a.r[rd]);
    } else {
      write_word(a, address, a.r[rd]);
    }
    // Written after the store, so storing the base register itself stores its old value.
    if constexpr (kWriteback) a.r[rn] = moved;
    a.budget += 3;
  }
}

template <bool P, bool U, bool Immediate, bool W, bool Half>
void signed_load(Arm7& a, uint32_t op) {
  uint32_t rn = (op >> 16) & 15, rd = (op >> 12) & 15;
  // The immediate is split: bits 8 to 11 are the high nibble and bits 0 to 3 the low one, so 1 and
  // 4 give 0x14.
  uint32_t offset = Immediate ? ((op >> 4) & 0xF0) | (op & 0xF) : a.r[op & 15];
  uint32_t base = a.r[rn];
  uint32_t moved = U ? base + offset : base - offset;
  uint32_t address = P ? moved : base;
  uint32_t value = Half ? read_half_signed(a, address)
                        : static_cast<uint32_t>(int32_t(int8_t(read_byte(a, address))));
  if ((!P || W) && rn != rd) a.r[rn] = moved;
  a.r[rd] = value;
  a.budget += 4;
}

// --- Block transfers

template <bool P, bool U, bool S, bool W, bool L>
void block_transfer(Arm7& a, uint32_t op) {
  uint32_t list = op & 0xFFFF;
  a.budget += 2;
  // An empty list transfers nothing and leaves the base unchanged.
  if (list == 0) return;
  uint32_t rn = (op >> 16) & 15;
  uint32_t count = static_cast<uint32_t>(std::popcount(list));
  uint32_t base = a.r[rn];
  // The lowest register always goes to the lowest address, so descending forms compute their
  // bottom and count up. Three registers from 0x100 start at 0xF4 when decrementing before and at
  // 0xF8 when decrementing after; both write back 0xF4.
  uint32_t start = U ? (P ? base + 4 : base) : (P ? base - 4 * count : base - 4 * count + 4);
  uint32_t written_back = U ? base + 4 * count : base - 4 * count;
  uint32_t address = start & ~3u;
  a.budget += 2 * static_cast<int32_t>(count);
  if constexpr (L) {
    // The S bit has two meanings in a load: without r15 in the list it targets the user registers,
    // with r15 it also restores the CPSR.
    bool user = S && !(list & 0x8000);
    for (uint32_t bits = list; bits; bits &= bits - 1) {
      uint32_t i = static_cast<uint32_t>(std::countr_zero(bits));
      uint32_t value = read_word_aligned(a, address);
      address += 4;
      if (user) {
        a.user_reg(i) = value;
      } else {
        a.r[i] = value;
      }
    }
    // A base that was itself loaded keeps the loaded value.
    if (W && !(list & (1u << rn))) a.r[rn] = written_back;
    if (list & 0x8000) {
      a.budget += 1;
      if constexpr (S) {
        // Done after all loads, so they reach the registers of the mode being left. r15 is not
        // banked and survives the exchange.
        restore_from_spsr(a);
        a.pc = a.r[15] & ~3u;
      } else {
        a.pc = a.r[15];
      }
    }
  } else {
    bool first = true;
    for (uint32_t bits = list; bits; bits &= bits - 1) {
      uint32_t i = static_cast<uint32_t>(std::countr_zero(bits));
      uint32_t value = i == 15 ? a.r[15] + 4 : (S ? a.user_reg(i) : a.r[i]);
      write_word(a, address, value);
      address += 4;
      // The base changes after the first store. A base that is the lowest register in the list is
      // therefore stored with its old value, and one further up with the new value.
      if (W && first) a.r[rn] = written_back;
      first = false;
    }
  }
}

// --- Branches and exceptions

template <bool Link>
void branch(Arm7& a, uint32_t op) {
  // Shifting left by 8 and back by 6 extends the sign of the 24-bit field and multiplies it by 4.
  // A field of 0xFFFFFE gives -8, which cancels the 8 in r15 and branches to itself.
  uint32_t offset = static_cast<uint32_t>(static_cast<int32_t>(op << 8) >> 6);
  if constexpr (Link) a.r[14] = a.pc;
  a.pc = a.r[15] + offset;
  a.budget += 3;
}

void software_interrupt(Arm7& a, uint32_t) {
  a.enter_swi();
  a.budget += 3;
}

void undefined(Arm7& a, uint32_t) { a.enter_undefined(); }

// --- The decode table, keyed by instruction bits 27-20 and 7-4

template <uint32_t Key>
constexpr Handler handler_for() {
  // The order of the tests matters, because multiply, swap and status transfers use gaps in the
  // data-processing range. Key 0x100 is MRS, for instance, but would also match the later test as
  // opcode 8 without S.
  constexpr uint32_t hi = Key >> 4, lo = Key & 15;
  constexpr bool b7 = lo & 8, b4 = lo & 1;
  if constexpr ((hi & 0xFC) == 0x00 && lo == 9) {
    return &multiply<(hi & 2) != 0, (hi & 1) != 0>;
  } else if constexpr ((hi & 0xFC) == 0x04 && lo == 9) {
    return &undefined;
  } else if constexpr ((hi & 0xF8) == 0x08 && lo == 9) {
    return &multiply_long<(hi & 4) != 0, (hi & 2) != 0, (hi & 1) != 0>;
  } else if constexpr ((hi & 0xFB) == 0x10 && lo == 9) {
    return &swap<(hi & 4) != 0>;
  } else if constexpr ((hi & 0xF0) == 0x10 && lo == 9) {
    return &undefined;
  } else if constexpr ((hi & 0xE1) == 0x01 && (lo == 0xD || lo == 0xF)) {
    return &signed_load<(hi & 0x10) != 0, (hi & 8) != 0, (hi & 4) != 0, (hi & 2) != 0, lo == 0xF>;
  } else if constexpr ((hi & 0xE0) == 0x00 && (lo == 0xB || lo == 0xD || lo == 0xF)) {
    return &undefined;
  } else if constexpr ((hi & 0xFB) == 0x10 && lo == 0) {
    return &mrs<(hi & 4) != 0>;
  } else if constexpr ((hi & 0xFB) == 0x12 && lo == 0) {
    return &msr<(hi & 4) != 0, false>;
  } else if constexpr ((hi & 0xF9) == 0x10) {
    return &undefined;
  } else if constexpr ((hi & 0xE0) == 0x00 && !b4) {
    return &data_processing<(hi >> 1) & 15, (hi & 1) != 0, kShiftImmediate, (lo >> 1) & 3>;
  } else if constexpr ((hi & 0xE0) == 0x00 && !b7 && b4) {
    return &data_processing<(hi >> 1) & 15, (hi & 1) != 0, kShiftRegister, (lo >> 1) & 3>;
  } else if constexpr ((hi & 0xFB) == 0x32) {
    return &msr<(hi & 4) != 0, true>;
  } else if constexpr ((hi & 0xFB) == 0x30) {
    return &undefined;
  } else if constexpr ((hi & 0xE0) == 0x20) {
    return &data_processing<(hi >> 1) & 15, (hi & 1) != 0, kImmediate, 0>;
  } else if constexpr ((hi & 0xE0) == 0x40) {
    // W is passed on only together with P, so post-indexed encodings with and without W share one
    // instance.
    return &single_transfer<(hi & 0x10) != 0, (hi & 8) != 0, (hi & 4) != 0, (hi & 0x12) == 0x12,
                            (hi & 1) != 0, false, 0>;
  } else if constexpr ((hi & 0xE0) == 0x60 && !b4) {
    return &single_transfer<(hi & 0x10) != 0, (hi & 8) != 0, (hi & 4) != 0, (hi & 0x12) == 0x12,
                            (hi & 1) != 0, true, (lo >> 1) & 3>;
  } else if constexpr ((hi & 0xE0) == 0x80) {
    return &block_transfer<(hi & 0x10) != 0, (hi & 8) != 0, (hi & 4) != 0, (hi & 2) != 0, (hi & 1) != 0>;
  } else if constexpr ((hi & 0xF0) == 0xA0) {
    return &branch<false>;
  } else if constexpr ((hi & 0xF0) == 0xB0) {
    return &branch<true>;
  } else if constexpr ((hi & 0xF0) == 0xF0) {
    return &software_interrupt;
  } else {
    return &undefined;
  }
}

template <size_t... Keys>
constexpr std::array<Handler, 4096> make_table(std::index_sequence<Keys...>) {
  // The keys expand in ascending order, so each handler's index equals its key.
  return {handler_for<Keys>()...};
}

constexpr std::array<Handler, 4096> kDecode = make_table(std::make_index_sequence<4096>{});

}  // namespace

void Arm7::step() {
  uint32_t op = load32(ram + (pc & 0x1FFFFC));
  // Advanced before the handler runs, so a jump simply overwrites it and a link can copy it.
  pc += 4;
  // The base cost, also paid when the condition fails; handlers add what they need beyond it.
  budget += 6;
  if ((op >> 28) != 14) {
    uint32_t flags = (uint32_t(n) << 3) | (uint32_t(z) << 2) | (uint32_t(c) << 1) | v;
    if (!((kConditions[op >> 28] >> flags) & 1)) return;
  }
  // Bits 27 to 20 and 7 to 4 are joined into 12 bits: 0xE3A00001 gives key 0x3A0, a move of an
  // immediate.
  kDecode[((op >> 16) & 0xFF0) | ((op >> 4) & 0xF)](*this, op);
}

void Arm7::run(int32_t cycles) {
  if (!running) return;
  std::call_once(watch_once, read_watch);
  // The budget goes negative by the allowance and instructions bring it back up; any excess
  // shortens the next call. From 0 with 512 cycles, 86 instructions of 6 end at 4, and the next
  // call starts at -508.
  budget -= cycles;
  if (budget >= 0) return;
  // Tested on every pass, since an instruction can stop the core through a register write or an
  // invalid mode.
  while (running) {
    if (fiq_pending) enter_fiq();
    if (pc == watch.address && watch.count > 0) {
      --watch.count;
      std::fprintf(stderr, "arm7 @%08x:", pc);
      for (int i = 0; i < 15; ++i) std::fprintf(stderr, " r%d=%08x", i, r[i]);
      std::fprintf(stderr, " mode=%02x\n", static_cast<unsigned>(mode));
    }
    ++instruction_count;
    // Set after a possible FIQ entry, which changes pc.
    r[15] = pc + 8;
    step();
    if (budget >= 0) return;
  }
}

}  // namespace vorda::aica
