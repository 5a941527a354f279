/*
 * Builds the assembler text of a random ARM program from a seed. Generator produces items of one
 * to three instruction words that must stay together, and random_stream_program() collects them up
 * to the requested count. Branch offsets are filled in afterwards, when the position of each item
 * is known. Branches only go forward and memory accesses stay inside the data area, so the stream
 * runs through to the closing code, which writes out that area and exits.
 */
#include "tests/aica/arm_stream_gen.hpp"

#include <cstdio>
#include <random>
#include <vector>

namespace vorda::aica::test {

namespace {

// Register roles: r11 holds the data area and is never written; r10 is the
// base of every memory access, set right before it to a point inside the area;
// the pool is everything a random instruction may write. r15 is only read.
constexpr uint32_t kData = 11, kBase = 10;
constexpr uint32_t kPool[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 12, 13, 14};
constexpr uint32_t kAl = 0xE0000000;

struct Item {
  std::vector<uint32_t> words;
  // -1 marks an item that is not a branch, while 0 is a branch to the very next item.
  int skip = -1;  // a forward branch over this many following items
};

class Generator {
 public:
  explicit Generator(uint32_t seed) : rng_(seed) {}

  // n must not be 0. Every draw advances the same generator, so adding or reordering draws changes
  // the rest of the program a seed gives.
  uint32_t below(uint32_t n) { return static_cast<uint32_t>(rng_() % n); }
  bool chance(uint32_t percent) { return below(100) < percent; }
  uint32_t pool() { return kPool[below(sizeof kPool / sizeof kPool[0])]; }
  uint32_t source() { return below(15); }  // r0-r14
  // Condition codes run from 0 to 14; 15 is left out because it is not an ordinary condition.
  uint32_t cond() { return chance(40) ? kAl : below(15) << 28; }

  uint32_t value() {
    // Includes the shift counts around 32 and the limits of signed numbers, where carry and
    // overflow change.
    static constexpr uint32_t kEdges[] = {0, 1, 2, 31, 32, 33, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0x80000001, 0xFF};
    if (chance(25)) return kEdges[below(sizeof kEdges / sizeof kEdges[0])];
    if (chance(20)) return below(70);
    return static_cast<uint32_t>(rng_());
  }

  // A rotated 8-bit immediate field, rotation weighted towards 0.
  uint32_t immediate_field() { return (chance(40) ? 0 : below(16)) << 8 | below(256); }

  // Undoes the rotate right that the CPU applies by rotating left in steps of two until 8 bits are
  // enough. 0x800 rotated left by 22 is 2, so rot is 11 and the field 0xB02. Rotation 0 is handled
  // apart because shifting by 32 is undefined.
  static bool encodable(uint32_t value, uint32_t& field) {
    for (uint32_t rot = 0; rot < 16; ++rot) {
      uint32_t v = (value << (2 * rot)) | (rot ? value >> (32 - 2 * rot) : 0);
      if (v <= 0xFF) {
        field = rot << 8 | v;
        return true;
      }
    }
    return false;
  }

  // Rd := Rn op immediate, always executed (setup of a memory access).
  static uint32_t dp_immediate(uint32_t opcode, uint32_t rd, uint32_t rn, uint32_t value) {
    uint32_t field = 0;
    encodable(value, field);
    return kAl | 1u << 25 | opcode << 21 | rn << 16 | rd << 12 | field;
  }
  static uint32_t set_base(uint32_t offset) { return dp_immediate(4, kBase, kData, offset); }

  Item data_processing() {
    uint32_t opcode = below(16);
    // Opcodes 8 to 11 are TST, TEQ, CMP and CMN. They need S set, since without it the same bits
    // encode other instructions, and their Rd field stays zero.
    bool test = opcode >= 8 && opcode <= 11;
    uint32_t s = test || chance(50) ? 1 : 0;
    uint32_t rd = test ? 0 : pool();
    uint32_t rn = opcode == 13 || opcode == 15 ? 0 : source();
    uint32_t word = cond() | opcode << 21 | s << 20 | rd << 12;
    uint32_t form = below(3);
    if (form == 0) {
      if (rn == 0 && opcode != 13 && opcode != 15 && chance(5)) rn = 15;
      word |= 1u << 25 | rn << 16 | immediate_field();
    } else if (form == 1) {
      uint32_t rm = chance(5) ? 15 : source();
      // Amount 0 is drawn often because it is special: LSR and ASR then mean a shift by 32, and
      // ROR becomes RRX.
      uint32_t amount = chance(30) ? (chance(50) ? 0 : 31) : below(32);
      word |= rn << 16 | amount << 7 | below(4) << 5 | rm;
    } else {
      // Register-specified shifts: r15 in any field is unpredictable.
      word |= rn << 16 | source() << 8 | below(4) << 5 | 1u << 4 | source();
    }
    return {{word}};
  }

  Item multiply() {
    uint32_t rm = source(), rs = source();
    uint32_t s = below(2);
    if (chance(50)) {
      uint32_t rd;
      // Rd equal to Rm is unpredictable on ARMv4. The long form below also needs its two result
      // registers to differ from each other.
      do rd = pool();
      while (rd == rm);
      uint32_t accumulate = below(2);  // MUL's Rn field must be zero
      uint32_t rn = accumulate ? source() : 0;
      return {{cond() | accumulate << 21 | s << 20 | rd << 16 | rn << 12 | rs << 8 | 0x90 | rm}};
    }
    uint32_t hi, lo;
    do hi = pool();
    while (hi == rm);
    do lo = pool();
    while (lo == rm || lo == hi);
    uint32_t sign = below(2), accumulate = below(2);
    return {{cond() | 1u << 23 | sign << 22 | accumulate << 21 | s << 20 | hi << 16 | lo << 12 | rs << 8 | 0x90 | rm}};
  }

  Item psr_transfer() {
    if (chance(40)) return {{cond() | 0x010F0000 | pool() << 12}};
    // At least one field is selected. The program runs in user mode, where an MSR can change the
    // flags but not the mode.
    uint32_t mask = 1 + below(15);
    if (chance(50)) return {{cond() | 0x0320F000 | mask << 16 | immediate_field()}};
    return {{cond() | 0x0120F000 | mask << 16 | source()}};
  }

  // LDR, STR, LDRB, STRB with an immediate or a shifted-register offset, kept
  // aligned and inside the data area.
  Item single_transfer() {
    Item item;
    // Offsets stay below 0x400 in either direction, so accesses around the middle of the 4096-byte
    // area cannot leave it.
    item.words.push_back(set_base(0x800));
    uint32_t byte = below(2), load = below(2);
    // P clear with W set selects the LDRT and STRT forms, which act like plain transfers in user
    // mode.
    uint32_t p = chance(70), u = below(2), w = chance(30);
    uint32_t rd = pool();
    uint32_t word = cond() | 1u << 26 | p << 24 | u << 23 | byte << 22 | w << 21 | load << 20 | kBase << 16 | rd << 12;
    if (chance(50)) {
      uint32_t offset = below(0x400);
      if (!byte) offset &= ~3u;
      word |= offset;
    } else {
      uint32_t index;
      // The AND emitted below overwrites the index, so a store from that same register would store
      // the masked offset.
      do index = pool();
      while (index == rd && !load);
      uint32_t type = below(3);  // LSL, LSR, ASR: an offset from a masked index stays small
      uint32_t amount = type == 0 ? below(3) : (chance(20) ? 0 : 1 + below(4));
      uint32_t mask = byte ? 0xFF : 0xFC;
      uint32_t field;
      // The mask is moved up so that the right shift brings it back into range. 0xFF << 2 is
      // 0x3FC, which is encodable, but 0xFF << 1 is 0x1FE, which is not. The amount then falls
      // back to 0, a shift by 32 that makes the offset 0.
      if (type != 0 && amount != 0 && !encodable(mask << amount, field)) amount = 0;
      if (type != 0 && amount != 0) mask <<= amount;
      item.words.push_back(dp_immediate(0, index, source(), mask));
      word |= 1u << 25 | amount << 7 | type << 5 | index;
    }
    item.words.push_back(word);
    return item;
  }

  Item signed_load() {
    Item item;
    item.words.push_back(set_base(0x800));
    uint32_t half = below(2);
    uint32_t p = chance(70), u = below(2), w = p && chance(30);  // post-indexed with W is unpredictable
    uint32_t rd = pool();
    uint32_t word = cond() | p << 24 | u << 23 | w << 21 | 1u << 20 | kBase << 16 | rd << 12 | (half ? 0xF0 : 0xD0);
    if (chance(50)) {
      uint32_t offset = below(256) & (half ? ~1u : ~0u);
      // The offset is split into two nibbles: 0xAB puts A in bits 8 to 11 and B in bits 0 to 3.
      word |= 1u << 22 | (offset >> 4) << 8 | (offset & 15);
    } else {
      uint32_t index = pool();
      item.words.push_back(dp_immediate(0, index, source(), half ? 0xFE : 0xFF));
      word |= index;
    }
    item.words.push_back(word);
    return item;
  }

  Item swap() {
    uint32_t byte = below(2);
    uint32_t offset = byte ? below(256) : below(64) * 4;
    uint32_t rd = pool(), rm = pool();
    // SWP has no offset field, so a second ADD moves the base. Word swaps use multiples of 4 to
    // stay aligned.
    return {{set_base(0x800), dp_immediate(4, kBase, kBase, offset),
             cond() | 1u << 24 | byte << 22 | kBase << 16 | rd << 12 | 0x90 | rm}};
  }

  Item block_transfer() {
    uint32_t p = below(2), u = below(2), w = below(2), load = below(2);
    uint32_t list = 0;
    uint32_t count = 1 + below(chance(20) ? 13 : 5);
    // Repeated draws merge, so the list may be shorter than count but is never empty.
    for (uint32_t i = 0; i < count; ++i) list |= 1u << pool();
    if (!w && chance(30)) list |= 1u << kBase;  // base in the list without writeback
    return {{set_base(0x800),
             cond() | 4u << 25 | p << 24 | u << 23 | w << 21 | load << 20 | kBase << 16 | list}};
  }

  Item branch() {
    Item item;
    // The offset field stays zero until random_stream_program() fills it in. Bit 24 makes this a
    // BL, which also writes r14.
    item.words.push_back(cond() | 0xAu << 24 | (chance(30) ? 1u << 24 : 0));
    item.skip = static_cast<int>(below(4));
    return item;
  }

  Item any() {
    // The limits are cumulative: 45 to 54 selects a multiply, which is 10 percent.
    uint32_t k = below(100);
    if (k < 45) return data_processing();
    if (k < 55) return multiply();
    if (k < 60) return psr_transfer();
    if (k < 72) return single_transfer();
    if (k < 77) return signed_load();
    if (k < 80) return swap();
    if (k < 88) return block_transfer();
    return branch();
  }

 private:
  std::mt19937 rng_;
};

}  // namespace

std::string random_stream_program(uint32_t seed, uint32_t instructions) {
  Generator gen(seed);
  std::vector<Item> items;
  uint32_t total = 0;
  while (total < instructions) {
    Item item = gen.any();
    // An item that would overshoot is dropped and another drawn. One-word items always fit, so the
    // total ends exactly on the requested count.
    if (total + item.words.size() > instructions) continue;
    total += static_cast<uint32_t>(item.words.size());
    items.push_back(std::move(item));
  }
  // Running word positions, with the end of the stream as an extra entry: items of 1, 3 and 2
  // words give 0, 1, 4, 6.
  std::vector<uint32_t> start(items.size() + 1, 0);
  for (size_t i = 0; i < items.size(); ++i) start[i + 1] = start[i] + static_cast<uint32_t>(items[i].words.size());
  for (size_t i = 0; i < items.size(); ++i) {
    if (items[i].skip < 0) continue;
    size_t target = std::min(items.size(), i + 1 + static_cast<size_t>(items[i].skip));
    // The CPU reads pc two instructions ahead, hence the 2. With those positions, a branch in item
    // 0 that skips one item targets word 4 and gets offset 4 - 0 - 2 = 2. Skipping none gives -1,
    // so the mask is needed to keep the sign bits out of the opcode.
    int32_t offset = static_cast<int32_t>(start[target]) - static_cast<int32_t>(start[i]) - 2;
    items[i].words[0] |= static_cast<uint32_t>(offset) & 0xFFFFFF;
  }

  std::string text;
  char line[64];
  text += "  .text\n  .global _start\n_start:\n  ldr r11, =data\n";
  for (uint32_t reg : kPool) {
    std::snprintf(line, sizeof line, "  ldr r%u, =0x%08x\n", reg, gen.value());
    text += line;
  }
  // r10 is not in the pool, but instructions may read it before the first memory access sets it.
  std::snprintf(line, sizeof line, "  ldr r10, =0x%08x\n", gen.value());
  text += line;
  std::snprintf(line, sizeof line, "  msr cpsr_f, #0x%x0000000\n", gen.below(16));
  text += line;
  // The literal pool is placed here and jumped over, because the loads above reach only about 4 KB
  // and a long stream would put it out of range.
  text += "  b 1f\n  .ltorg\n1:\n";
  for (const Item& item : items) {
    for (uint32_t word : item.words) {
      std::snprintf(line, sizeof line, "  .word 0x%08x\n", word);
      text += line;
    }
  }
  // Writes all 4096 bytes of the data area to standard output, so the effect of every store can be
  // compared, then exits with status 0.
  text +=
      "  mov r0, #1\n  mov r1, r11\n  mov r2, #4096\n  swi 0x900004\n  mov r0, #0\n  swi 0x900001\n"
      "  .data\n  .balign 4096\ndata:\n";
  for (int i = 0; i < 1024; ++i) {
    std::snprintf(line, sizeof line, "  .word 0x%08x\n", gen.value());
    text += line;
  }
  return text;
}

}  // namespace vorda::aica::test
