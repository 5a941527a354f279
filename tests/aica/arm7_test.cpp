// The sound CPU against hand-derived results: reset and run-loop behaviour,
// the cycle costs, the cases where it deliberately differs from qemu-arm, the
// privileged instructions, banking, and the FIQ line.

#include "aica/arm7.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/aica/arm_asm.hpp"
#include "tests/aica/arm_test_bus.hpp"

namespace vorda::aica {
namespace {

using test::TestBus;
using test::WindowAccess;

// Checks the ARM7 interpreter by assembling short programs into a test bus, stepping them, and
// comparing registers, flags, memory and cycle counts with worked-out values. The usual path is
// load, which places the program and then releases the core, followed by direct writes to
// registers or pc, then step. That order matters: the release resets the core, so anything set
// earlier would be lost. Accesses that reach the register window are recorded in the bus log,
// which tests compare whole, so a stray, missing or reordered access fails too. Later parts cover
// mode banks, exceptions and the FIQ latch.
class Arm7Test : public ::testing::Test {
 protected:
  // Leaves the core held, so the set_running(true) in load counts as a start and performs its
  // reset. On a core that is already running the same call changes nothing.
  void SetUp() override {
    cpu.init(&bus);
    cpu.reset();
    cpu.set_running(false);
  }

  // Places the assembled source from address 0 and releases the core from reset.
  void load(const std::string& source) {
    test::place(bus, source);
    cpu.set_running(true);
  }

  // Executes exactly one instruction (after a pending FIQ entry) and returns its cycles.
  int32_t step() {
    // The budget is negative while cycles are owed, and run executes until it is no longer below
    // zero. One owed cycle with a grant of 0 therefore allows a single instruction: a 6-cycle MOV
    // leaves -1 + 6 = 5, and adding the 1 back returns 6.
    cpu.budget = -1;
    cpu.run(0);
    return cpu.budget + 1;
  }

  void run_to(uint32_t address) {
    for (int i = 0; i < 10000 && cpu.pc != address; ++i) step();
    ASSERT_EQ(cpu.pc, address);
  }

  TestBus bus;
  Arm7 cpu;
};

// --- Reset, running and the budget

TEST_F(Arm7Test, ResetStateAndCountersSurvivingReset) {
  // Started first, so that the held state checked after reset is a change that reset itself made.
  cpu.set_running(true);
  cpu.instruction_count = 7;
  cpu.r[13] = 1;
  cpu.reset();
  EXPECT_EQ(cpu.r[13], 0x03007F00u);
  EXPECT_EQ(cpu.irq_bank.r13, 0x03007FA0u);
  EXPECT_EQ(cpu.cpsr, 0x53u);
  EXPECT_EQ(cpu.pack_cpsr(), 0x53u);
  EXPECT_EQ(cpu.mode, arm_mode::kSvc);
  EXPECT_EQ(cpu.pc, 0u);
  EXPECT_EQ(cpu.running, 0);
  EXPECT_EQ(cpu.instruction_count, 7u);
  // Moves the SVC registers out and the IRQ bank in, so r13 now shows the value seen above in
  // irq_bank.
  cpu.switch_mode(arm_mode::kIrq, false);
  EXPECT_EQ(cpu.r[13], 0x03007FA0u);
  EXPECT_EQ(cpu.r[14], 0u);
}

TEST_F(Arm7Test, SetRunningResetsOnlyWhenStarting) {
  load("mov r0, #1\n mov r0, #2\n b .");
  step();
  EXPECT_EQ(cpu.r[0], 1u);
  cpu.set_running(true);  // already running: no reset
  EXPECT_EQ(cpu.pc, 4u);
  EXPECT_EQ(cpu.r[0], 1u);
  cpu.set_running(false);  // held: state frozen
  cpu.run(512);
  EXPECT_EQ(cpu.pc, 4u);
  // The 5 is left over from step: -1 plus the 6 cycles of the MOV.
  EXPECT_EQ(cpu.budget, 5);  // untouched by run on a held core
  cpu.set_running(true);  // released again: reset, restart at 0
  EXPECT_EQ(cpu.pc, 0u);
  EXPECT_EQ(cpu.r[0], 0u);
}

TEST_F(Arm7Test, HeldCoreKeepsItsBudget) {
  load("b .");
  cpu.set_running(false);
  // A negative budget would let a running core execute at once, so an unchanged -3 shows that a
  // held core neither runs nor takes the grant.
  cpu.budget = -3;
  cpu.run(512);
  EXPECT_EQ(cpu.budget, -3);
  EXPECT_EQ(cpu.instruction_count, 0u);
}

TEST_F(Arm7Test, BudgetSurplusCarriesIntoTheNextCall) {
  load("b .");  // 9 cycles each
  cpu.run(4);   // one branch overshoots by 5
  EXPECT_EQ(cpu.instruction_count, 1u);
  EXPECT_EQ(cpu.budget, 5);
  // The 5 surplus cycles reduce the 512 granted to 507. 56 branches make only 504, so a 57th runs,
  // reaching 513 and leaving 6.
  cpu.run(512);  // 507 cycles' worth: 57 branches, 6 over
  EXPECT_EQ(cpu.instruction_count, 58u);
  EXPECT_EQ(cpu.budget, 6);
  cpu.run(6);  // the surplus covers the grant: nothing runs
  EXPECT_EQ(cpu.instruction_count, 58u);
  EXPECT_EQ(cpu.budget, 0);
  for (int i = 0; i < 100; ++i) cpu.run(512);
  // The budget starts at 0, so the count is 51200 / 9 rounded up: 5689 branches take 51201 cycles.
  // Losing the surplus between calls would give a higher count.
  EXPECT_EQ(cpu.instruction_count, 58u + (100 * 512 + 8) / 9);
}

// --- Cycle costs

struct CostCase {
  const char* name;
  const char* source;  // the measured instruction is the last one stepped
  int preamble;        // instructions stepped before it
  // Register number and value pairs, written after the preamble has run and just before the
  // measured instruction.
  std::vector<std::pair<int, uint32_t>> registers;
  int32_t cycles;
};

// Takes the fixture's load and step and adds one table row as the parameter, so each row runs on a
// fresh core and bus.
class Arm7Cost : public Arm7Test, public ::testing::WithParamInterface<CostCase> {};

TEST_P(Arm7Cost, CostsTheTableValue) {
  const CostCase& c = GetParam();
  load(c.source);
  for (int i = 0; i < c.preamble; ++i) step();
  // Has to follow load, whose release resets the registers, and the preamble, which may change
  // them.
  for (auto [reg, value] : c.registers) cpu.r[reg] = value;
  EXPECT_EQ(step(), c.cycles);
}

// Word-aligned RAM addresses well clear of the one or two instructions at address 0, so that
// stores cannot overwrite the program.
const std::vector<std::pair<int, uint32_t>> kPointers = {{1, 0x1000}, {2, 0x2000}, {3, 0x3000}};

// Multiplies start at 8 cycles and add 1 for each further significant byte of r2: 0xFF costs 8,
// 0x100 costs 9, 0x1000000 costs 11. Leading ones count as insignificant except in the unsigned
// long forms, so all ones costs 8 for SMULL but 11 for UMULL. Accumulating adds 1 more. Block
// transfers cost 8 plus 2 per register, with a loaded pc costing 3: {r2, pc} gives 8 + 2 + 3 = 13.
// The rows that restore the CPSR first put 0xD3 in the SPSR, so that the restore finds a valid
// mode, SVC.
INSTANTIATE_TEST_SUITE_P(
    Arm7, Arm7Cost,
    ::testing::Values(
        CostCase{"condition_false", "moveq r0, r1", 0, {}, 6},
        CostCase{"condition_never", ".word 0xF1A00001", 0, {}, 6},
        CostCase{"branch", "b .+0x100", 0, {}, 9}, CostCase{"branch_link", "bl .+8", 0, {}, 9},
        CostCase{"immediate_shift", "add r0, r1, r1, lsl #3", 0, {}, 6},
        CostCase{"register_shift", "add r0, r1, r1, lsl r2", 0, {}, 7},
        CostCase{"movs_pc", "msr spsr_fc, #0xd3\n movs pc, lr", 1, {}, 7},
        CostCase{"movs_pc_register_shift", "msr spsr_fc, #0xd3\n .word 0xE1B0F21E", 1, {}, 8},
        CostCase{"mov_pc", "mov pc, lr", 0, {}, 6},
        CostCase{"tst_rd15", "msr spsr_fc, #0xd3\n .word 0xE110F000", 1, {}, 7},
        CostCase{"tst_rd15_register_shift", "msr spsr_fc, #0xd3\n .word 0xE110F011", 1, {}, 8},
        CostCase{"mrs", "mrs r0, cpsr", 0, {}, 6}, CostCase{"msr", "msr cpsr_f, #0xF0000000", 0, {}, 6},
        CostCase{"swp", "swp r0, r1, [r2]", 0, kPointers, 6},
        CostCase{"mul_8bit", "mul r0, r1, r2", 0, {{2, 0xFF}}, 8},
        CostCase{"mul_all_ones", "mul r0, r1, r2", 0, {{2, 0xFFFFFFFF}}, 8},
        CostCase{"mul_16bit", "mul r0, r1, r2", 0, {{2, 0x100}}, 9},
        CostCase{"mul_24bit", "mul r0, r1, r2", 0, {{2, 0x10000}}, 10},
        CostCase{"mul_32bit", "mul r0, r1, r2", 0, {{2, 0x1000000}}, 11},
        CostCase{"mul_negative_8bit", "muls r0, r1, r2", 0, {{2, 0xFFFFFF00}}, 8},
        CostCase{"mla_8bit", "mla r0, r1, r2, r3", 0, {{2, 0xFF}}, 9},
        CostCase{"umull_all_ones", "umull r0, r3, r1, r2", 0, {{2, 0xFFFFFFFF}}, 11},
        CostCase{"smull_all_ones", "smull r0, r3, r1, r2", 0, {{2, 0xFFFFFFFF}}, 8},
        CostCase{"umlal_16bit", "umlal r0, r3, r1, r2", 0, {{2, 0x100}}, 10},
        CostCase{"smlals_32bit", "smlals r0, r3, r1, r2", 0, {{2, 0x80000000}}, 12},
        CostCase{"ldr", "ldr r0, [r1]", 0, kPointers, 10}, CostCase{"ldrb", "ldrb r0, [r1]", 0, kPointers, 10},
        CostCase{"ldrsb", "ldrsb r0, [r1]", 0, kPointers, 10},
        CostCase{"ldrsh", "ldrsh r0, [r1]", 0, kPointers, 10},
        CostCase{"ldr_pc", "ldr pc, [r1]", 0, kPointers, 12}, CostCase{"str", "str r0, [r1]", 0, kPointers, 9},
        CostCase{"strb", "strb r0, [r1, #3]!", 0, kPointers, 9},
        CostCase{"ldm_three", "ldmia r1, {r2-r4}", 0, kPointers, 14},
        CostCase{"ldm_with_pc", "ldmia r1, {r2, pc}", 0, kPointers, 13},
        CostCase{"stm_three", "stmia r1!, {r2-r4}", 0, kPointers, 14},
        CostCase{"stm_with_pc", "stmia r1, {r2, pc}", 0, kPointers, 12},
        CostCase{"ldm_empty", ".word 0xE8910000", 0, kPointers, 8}, CostCase{"swi", "swi 0", 0, {}, 9},
        CostCase{"undefined", ".word 0xE7F000F0", 0, {}, 6}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Operands, addressing and the differences from qemu-arm

TEST_F(Arm7Test, PcReadsPlusEightAndPlusTwelveWithRegisterShift) {
  load(".org 0x100\n add r0, pc, #0\n .word 0xE08F3211\n .word 0xE081421F");  // add r3, pc, r1, lsl r2; add r4, r1, pc, lsl r2
  // The release started the core at 0, so pc is moved to where .org put the code.
  cpu.pc = 0x100;
  cpu.r[1] = 1;
  cpu.r[2] = 4;
  step();
  step();
  step();
  // The three instructions sit at 0x100, 0x104 and 0x108. The first reads pc as 0x100 + 8; the
  // others shift by a register and read 0x104 + 12 = 0x110 and 0x108 + 12 = 0x114.
  EXPECT_EQ(cpu.r[0], 0x108u);
  EXPECT_EQ(cpu.r[3], 0x110u + 16);
  EXPECT_EQ(cpu.r[4], 1u + (0x114u << 4));
}

TEST_F(Arm7Test, StoredPcIsPlusEightForStrAndPlusTwelveForStm) {
  load(".org 0x100\n str pc, [r1]\n stmia r2, {pc}");
  cpu.pc = 0x100;
  cpu.r[1] = 0x1000;
  cpu.r[2] = 0x2000;
  step();
  step();
  // The STR is at 0x100 and the STM at 0x104, so the stored values are 0x108 and 0x110.
  EXPECT_EQ(bus.word(0x1000), 0x108u);
  EXPECT_EQ(bus.word(0x2000), 0x104u + 12);
}

TEST_F(Arm7Test, UnalignedWordAccesses) {
  load("ldr r0, [r1]\n ldr r2, [r3]\n str r4, [r5]\n swp r6, r7, [r8]");
  bus.set_word(0x1000, 0x11223344);
  bus.set_word(0x3000, 0xAABBCCDD);
  cpu.r[1] = 0x1001;
  // Bit 23 is set, so this load goes to the register window at offset 1 and not to RAM.
  cpu.r[3] = 0x800001;
  cpu.r[4] = 0xCAFEF00D;
  cpu.r[5] = 0x2003;
  cpu.r[7] = 0x01020304;
  cpu.r[8] = 0x3002;
  for (int i = 0; i < 4; ++i) step();
  EXPECT_EQ(cpu.r[0], 0x44112233u);  // rotated: the addressed byte lowest
  EXPECT_EQ(cpu.r[2], TestBus::window_value(1, 4));  // window: offset 1, size 4, unrotated
  EXPECT_EQ(bus.word(0x2000), 0xCAFEF00Du);  // stored whole at the aligned word
  // The swap reads like LDR: address 0x3002 rotates 0xAABBCCDD right by 16 bits. Its write ignores
  // the low address bits and replaces the whole word at 0x3000.
  EXPECT_EQ(cpu.r[6], 0xCCDDAABBu);
  EXPECT_EQ(bus.word(0x3000), 0x01020304u);
  EXPECT_EQ(bus.log, (std::vector<WindowAccess>{{false, 1, TestBus::window_value(1, 4), 4}}));
}

TEST_F(Arm7Test, AddressDecodeMirrorsRamAndSelectsTheWindowWithBit23) {
  load("str r0, [r1]\n str r0, [r2]\n ldr r3, [r4]\n strb r0, [r5]\n ldrb r6, [r5]");
  cpu.r[0] = 0x12345678;
  // The store lands on the program's own first instruction, which does no harm because that
  // instruction has already been fetched.
  cpu.r[1] = 0x200000;    // audio RAM word 0, mirrored
  cpu.r[2] = 0x800000;    // register offset 0
  // Bit 23 is clear, so this is RAM although higher bits are set; the low 21 bits, all zero here,
  // pick the byte.
  cpu.r[4] = 0x40600000;  // audio RAM word 0 again
  // The window keeps 15 bits of the address, so 0xFFF5 becomes 0x7FF5. The byte store passes on
  // only the low byte of r0, 0x78.
  cpu.r[5] = 0x80FFF5;    // register offset 0x7FF5
  for (int i = 0; i < 5; ++i) step();
  EXPECT_EQ(bus.word(0), 0x12345678u);
  EXPECT_EQ(cpu.r[3], 0x12345678u);
  EXPECT_EQ(cpu.r[6], TestBus::window_value(0x7FF5, 1) & 0xFF);
  EXPECT_EQ(bus.log, (std::vector<WindowAccess>{{true, 0, 0x12345678, 4},
                                                {true, 0x7FF5, 0x78, 1},
                                                {false, 0x7FF5, TestBus::window_value(0x7FF5, 1), 1}}));
}

TEST_F(Arm7Test, FetchAlwaysComesFromRam) {
  bus.set_word(0x100, 0xE3A00007);  // mov r0, #7
  cpu.set_running(true);
  // As a data address this would select the window, since bit 23 is set. The fetch must read RAM
  // at 0x100 instead and leave no entry in the log.
  cpu.pc = 0x800100;
  step();
  EXPECT_EQ(cpu.r[0], 7u);
  EXPECT_TRUE(bus.log.empty());
}

TEST_F(Arm7Test, SignedLoadsAndByteSwapsInRamAndWindow) {
  load("ldrsh r0, [r1]\n ldrsh r2, [r3]\n ldrsb r4, [r5]\n swpb r6, r7, [r8]\n swp r9, r7, [r8]");
  bus.set_word(0x1000, 0x80010000);
  cpu.r[1] = 0x1003;  // halfword at 0x1002
  cpu.r[3] = 0x800020;
  cpu.r[5] = 0x800080;
  cpu.r[7] = 0x1234;
  cpu.r[8] = 0x800010;
  for (int i = 0; i < 5; ++i) step();
  // The upper half of 0x80010000 is 0x8001, whose top bit is set, so the sign extends through bits
  // 31-16.
  EXPECT_EQ(cpu.r[0], 0xFFFF8001u);
  EXPECT_EQ(cpu.r[2], 0x20u);
  EXPECT_EQ(cpu.r[4], 0xFFFFFF80u);
  EXPECT_EQ(cpu.r[6], 0x10u);
  EXPECT_EQ(cpu.r[9], TestBus::window_value(0x10, 4));
  // Each swap must read before it writes, with both accesses of the same size. SWPB writes only
  // 0x34, the low byte of 0x1234.
  EXPECT_EQ(bus.log, (std::vector<WindowAccess>{{false, 0x20, TestBus::window_value(0x20, 2), 2},
                                                {false, 0x80, TestBus::window_value(0x80, 1), 1},
                                                {false, 0x10, TestBus::window_value(0x10, 1), 1},
                                                {true, 0x10, 0x34, 1},
                                                {false, 0x10, TestBus::window_value(0x10, 4), 4},
                                                {true, 0x10, 0x1234, 4}}));
}

TEST_F(Arm7Test, ShifterSpecialAmounts) {
  load("movs r0, r1, lsr #32\n movs r0, r1, rrx\n movs r2, r1, ror r3\n movs r4, r1, ror r5\n"
       " movs r6, r1, lsl r7\n movs r8, r1, lsr r7");
  cpu.r[1] = 0x80000003;
  cpu.r[3] = 0x100;  // low byte 0: C unchanged
  cpu.r[5] = 32;
  cpu.r[7] = 33;
  step();
  EXPECT_EQ(cpu.r[0], 0u);
  EXPECT_EQ(cpu.c, 1);
  // RRX shifts C into bit 31, so C is cleared first: 0x80000003 becomes 0x40000001, and the bit 0
  // shifted out sets C again. With C left at 1 the result would be 0xC0000001.
  cpu.c = 0;
  step();
  EXPECT_EQ(cpu.r[0], 0x40000001u);
  EXPECT_EQ(cpu.c, 1);
  cpu.c = 0;
  step();
  EXPECT_EQ(cpu.r[2], 0x80000003u);
  EXPECT_EQ(cpu.c, 0);  // amount 0: unchanged
  step();
  EXPECT_EQ(cpu.r[4], 0x80000003u);
  EXPECT_EQ(cpu.c, 1);  // bit 31
  // C is still 1 from the rotate by 32, so the 0 expected next shows that a left shift by 33
  // clears it.
  step();
  EXPECT_EQ(cpu.r[6], 0u);
  EXPECT_EQ(cpu.c, 0);
  EXPECT_EQ(cpu.z, 1);
  // Set by hand so that the right shift by 33 has a carry to clear.
  cpu.c = 1;
  step();
  EXPECT_EQ(cpu.c, 0);
}

TEST_F(Arm7Test, BlockTransferWritebackAndBaseInList) {
  load("ldmia r0!, {r0, r1}\n stmia r1!, {r0, r1}\n stmia r2!, {r2, r3}\n .word 0xE8B40000\n"
       " ldmia r5!, {r6, r7}\n stmdb r8!, {r9, r10}");
  // The first load also supplies the base of the next store: r1 becomes 0x2000 from the word at
  // 0x1004.
  cpu.r[0] = 0x1000;
  bus.set_word(0x1000, 0xAAAA);
  bus.set_word(0x1004, 0x2000);
  bus.set_word(0x4000, 0x11);
  bus.set_word(0x4004, 0x22);
  step();
  EXPECT_EQ(cpu.r[0], 0xAAAAu);  // the loaded value wins over writeback
  EXPECT_EQ(cpu.r[1], 0x2000u);
  step();
  EXPECT_EQ(bus.word(0x2000), 0xAAAAu);
  EXPECT_EQ(bus.word(0x2004), 0x2008u);  // not the lowest: the written-back base
  EXPECT_EQ(cpu.r[1], 0x2008u);
  cpu.r[2] = 0x3000;
  step();
  EXPECT_EQ(bus.word(0x3000), 0x3000u);  // the lowest: the old base
  EXPECT_EQ(cpu.r[2], 0x3008u);
  cpu.r[4] = 0x1234;
  step();  // empty list with writeback: nothing
  EXPECT_EQ(cpu.r[4], 0x1234u);
  cpu.r[5] = 0x4002;  // unaligned base: words from 0x4000, writeback from the unmasked base
  step();
  EXPECT_EQ(cpu.r[6], 0x11u);
  EXPECT_EQ(cpu.r[7], 0x22u);
  // 0x4002 + 8 gives 0x400A: the low bits are dropped for the accesses but kept in the
  // written-back base.
  EXPECT_EQ(cpu.r[5], 0x400Au);
  cpu.r[8] = 0x5003;
  cpu.r[9] = 9;
  cpu.r[10] = 10;
  step();
  // 0x5003 - 8 = 0x4FFB is the lowest address, which aligns down to 0x4FF8 for r9; r10 follows at
  // 0x4FFC.
  EXPECT_EQ(bus.word(0x4FF8), 9u);
  EXPECT_EQ(bus.word(0x4FFC), 10u);
  EXPECT_EQ(cpu.r[8], 0x4FFBu);
}

TEST_F(Arm7Test, LoadedPcKeepsItsLowBitsForLdmButNotForLdr) {
  load("ldmia r0, {pc}\n .org 0x200\n mov r5, #7\n ldr pc, [r1]");
  bus.set_word(0x1000, 0x203);
  bus.set_word(0x1004, 0x303);
  cpu.r[0] = 0x1000;
  cpu.r[1] = 0x1004;
  step();
  EXPECT_EQ(cpu.pc, 0x203u);
  step();  // fetched from 0x200
  EXPECT_EQ(cpu.r[5], 7u);
  // Puts pc on the LDR with an aligned address, as the LDM left low bits in it.
  cpu.pc = 0x204;
  step();
  EXPECT_EQ(cpu.pc, 0x300u);
}

TEST_F(Arm7Test, DataProcessingIntoPc) {
  // ADD pc without S; TEQ with Rd = 15 continues 8 bytes on and restores the CPSR.
  load("add pc, r0, #1\n .org 0x40\n msr spsr_fc, r1\n .word 0xE130F000\n .org 0x50\n mov r2, #2");
  cpu.r[0] = 0x40;
  cpu.r[1] = 0x800000D3;
  step();
  EXPECT_EQ(cpu.pc, 0x40u);
  // r[15] keeps the raw sum 0x40 + 1, while pc, from which the next fetch is made, has its low two
  // bits cleared.
  EXPECT_EQ(cpu.r[15], 0x41u);
  step();
  step();  // teq at 0x44: flags from the SPSR, pc := 0x44 + 8
  EXPECT_EQ(cpu.pc, 0x4Cu);
  EXPECT_EQ(cpu.n, 1);
  EXPECT_EQ(cpu.irq_enabled, 0);
}

TEST_F(Arm7Test, PsrTransfersInUserMode) {
  // From SVC with SPSR = user with C set, MOVS pc enters user mode.
  load("msr spsr_fc, r0\n movs pc, r1\n .org 0x40\n mrs r2, spsr\n msr cpsr_fc, r3\n msr cpsr_c, r4\n"
       " mrs r5, cpsr\n msr cpsr_f, #0x40000000\n mrs r6, spsr\n msr spsr_fc, r4\n mrs r7, spsr\n movs pc, r8");
  // C set and mode 0x10, user.
  cpu.r[0] = 0x20000010;
  cpu.r[1] = 0x40;
  cpu.r[3] = 0x900000D3;
  cpu.r[4] = 0x13;
  step();
  step();
  EXPECT_EQ(cpu.mode, arm_mode::kUser);
  EXPECT_EQ(cpu.pc, 0x40u);
  step();
  EXPECT_EQ(cpu.r[2], 0x20000010u);  // the SPSR of the mode left
  step();
  step();
  step();
  EXPECT_EQ(cpu.r[5], 0x90000010u);  // only the flags changed
  EXPECT_EQ(cpu.mode, arm_mode::kUser);
  step();
  step();
  EXPECT_EQ(cpu.r[6], 0x90000010u);  // the CPSR before the last MSR
  step();
  step();
  EXPECT_EQ(cpu.r[7], 0x90000010u);  // MSR SPSR does nothing in user mode
  cpu.r[8] = 0x80;
  step();  // a restore in user mode keeps the flags and enters the mode the SPSR field names
  EXPECT_EQ(cpu.pc, 0x80u);
  EXPECT_EQ(cpu.mode, arm_mode::kUser);
  // Z is left from the last flag write. Taking the flags from the SPSR field would have given
  // 0x90000010.
  EXPECT_EQ(cpu.pack_cpsr(), 0x40000010u);
}

TEST_F(Arm7Test, BlockTransfersWithSInUserMode) {
  // User mode has only the user bank, and a restore there enters the mode the SPSR field names.
  load("msr spsr_fc, r0\n movs pc, r1\n .org 0x40\n stmia r2, {r13, r14}^\n ldmia r3, {r4, pc}^");
  cpu.r[0] = 0x60000010;
  cpu.r[1] = 0x40;
  step();
  step();
  cpu.r[2] = 0x1000;
  cpu.r[3] = 0x2000;
  // Written only after user mode is entered, because r13 and r14 are banked and the switch
  // exchanges them.
  cpu.r[13] = 0x1313;
  cpu.r[14] = 0x1414;
  bus.set_word(0x2000, 0x44);
  bus.set_word(0x2004, 0x80);
  // The SPSR field has C set, so clearing the live C makes the two sources of flags differ in the
  // final check.
  cpu.c = 0;
  step();
  EXPECT_EQ(bus.word(0x1000), 0x1313u);
  EXPECT_EQ(bus.word(0x1004), 0x1414u);
  EXPECT_EQ(step(), 8 + 2 + 3);
  EXPECT_EQ(cpu.r[4], 0x44u);
  EXPECT_EQ(cpu.pc, 0x80u);
  EXPECT_EQ(cpu.mode, arm_mode::kUser);
  EXPECT_EQ(cpu.pack_cpsr(), 0x40000010u);  // the flags as they were, not the SPSR's C
}

TEST(ArmBus, WordAccessesOfTheInterface) {
  TestBus bus;
  bus.set_word(0x1000, 0x11223344);
  EXPECT_EQ(bus.read32(0x1000), 0x11223344u);
  // 0x201002 drops to RAM address 0x1002, and its low bits 2 rotate the aligned word by two bytes.
  EXPECT_EQ(bus.read32(0x201002), 0x33441122u);  // mirrored, rotated by 16
  EXPECT_EQ(bus.read32(0x801002), TestBus::window_value(0x1002, 4));
  EXPECT_EQ(bus.read32_ram(0x801003), 0x11223344u);  // never the window
  EXPECT_EQ(bus.read32_ram(0x1003), 0x11223344u);  // aligned, unrotated
  bus.write32(0x1006, 0xDEADBEEF);
  EXPECT_EQ(bus.word(0x1004), 0xDEADBEEFu);
  bus.write32(0x80FFFC, 5);
  // Only the window accesses made through read32 and write32 appear; read32_ram at 0x801003 leaves
  // no entry. The written address 0x80FFFC is reduced to offset 0x7FFC.
  EXPECT_EQ(bus.log, (std::vector<WindowAccess>{{false, 0x1002, TestBus::window_value(0x1002, 4), 4},
                                                {true, 0x7FFC, 5, 4}}));
}

struct UndefinedCase {
  const char* name;
  const char* instruction;
};

class Arm7Undefined : public Arm7Test, public ::testing::WithParamInterface<UndefinedCase> {};

TEST_P(Arm7Undefined, EntersTheUndefinedVector) {
  load(std::string(".org 0x100\n") + GetParam().instruction);
  cpu.pc = 0x100;
  // A flag that reset leaves clear, so the checks can tell that it is both saved in the SPSR and
  // left unchanged in the live state.
  cpu.n = 1;
  uint32_t before = cpu.pack_cpsr();
  EXPECT_EQ(step(), 6);
  EXPECT_EQ(cpu.pc, 0x04u);
  // The address after the undefined instruction: 0x100 + 4.
  EXPECT_EQ(cpu.r[14], 0x104u);
  EXPECT_EQ(cpu.mode, arm_mode::kUndefined);
  EXPECT_EQ(cpu.spsr, before);
  EXPECT_EQ(cpu.irq_enabled, 0);
  EXPECT_EQ(cpu.n, 1);
  EXPECT_EQ(cpu.undefined_count, 1u);
}

// Several rows lie one field away from a valid encoding. mul_bit22 has the multiply pattern 1001
// in bits 7-4 but bit 22 set; the TST and CMP rows have those opcodes with S clear;
// signed_store_form has the signed-transfer pattern 1101 with the load bit clear. A decoder that
// ignores such a bit would run them as ordinary instructions.
INSTANTIATE_TEST_SUITE_P(
    Arm7, Arm7Undefined,
    ::testing::Values(UndefinedCase{"ldrh", "ldrh r0, [r1]"}, UndefinedCase{"strh", "strh r0, [r1]"},
                      UndefinedCase{"bx", ".word 0xE12FFF10"},
                      UndefinedCase{"mcr", "mcr p15, 0, r0, c1, c0, 0"},
                      UndefinedCase{"cdp", ".word 0xEE000000"}, UndefinedCase{"ldc", ".word 0xEC100000"},
                      UndefinedCase{"mul_bit22", ".word 0xE0400291"},
                      UndefinedCase{"swp_space", ".word 0xE1200091"},
                      UndefinedCase{"tst_without_s", ".word 0xE1000010"},
                      UndefinedCase{"cmp_immediate_without_s", ".word 0xE3400000"},
                      UndefinedCase{"register_offset_bit4", ".word 0xE7900011"},
                      UndefinedCase{"signed_store_form", ".word 0xE1C000D0"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Modes, banking and exceptions

int32_t kModes[] = {arm_mode::kUser, arm_mode::kFiq,       arm_mode::kIrq,   arm_mode::kSvc,
                    arm_mode::kAbort, arm_mode::kUndefined, arm_mode::kSystem};

// The value mode m should see in register i after the set-up below.
uint32_t banked_value(int32_t m, int i) {
  // r0-r7 are shared by all modes, r8-r12 have a second copy for FIQ only, and r13-r14 belong to
  // each mode, with System using User's. So r13 reads 0x110D in FIQ, 0x120D in IRQ, and 0x100D in
  // both User and System.
  if (i < 8) return 0x100 + i;
  if (i <= 12) return m == arm_mode::kFiq ? 0x1100 + i : 0x100 + i;
  int32_t owner = m == arm_mode::kSystem ? arm_mode::kUser : m;
  return uint32_t(owner) << 8 | i;
}

// User and System have no SPSR bank of their own, so the pair test neither fills nor checks one
// for them.
bool has_spsr(int32_t m) { return m != arm_mode::kUser && m != arm_mode::kSystem; }

TEST_F(Arm7Test, EveryModePairSeesItsOwnBank) {
  cpu.set_running(true);
  // Fills every bank by visiting each mode in turn. Shared registers are written repeatedly, but
  // with the same value, because banked_value depends on the mode only where a register is banked.
  for (int32_t m : kModes) {
    cpu.switch_mode(m, false);
    for (int i = 0; i < 15; ++i) cpu.r[i] = banked_value(m, i);
    if (has_spsr(m)) cpu.spsr = 0xF0000000u | uint32_t(m);
  }
  // Includes pairs with a equal to b. Nothing is filled again between pairs, so a bank damaged by
  // one switch also shows up in later pairs.
  for (int32_t a : kModes) {
    for (int32_t b : kModes) {
      cpu.switch_mode(a, false);
      cpu.switch_mode(b, false);
      SCOPED_TRACE(testing::Message() << std::hex << "from " << a << " to " << b);
      EXPECT_EQ(cpu.mode, b);
      for (int i = 0; i < 15; ++i) EXPECT_EQ(cpu.r[i], banked_value(b, i)) << "r" << i;
      if (has_spsr(b)) {
        EXPECT_EQ(cpu.spsr, 0xF0000000u | uint32_t(b));
      }
      // A restore from a mode with an SPSR takes the flags from it.
      if (has_spsr(a)) {
        cpu.switch_mode(a, false);
        // Cleared so that the sum of 4 can come only from the saved 0xF0000000. The mode entered
        // is the argument b, not the one in a's saved word.
        cpu.n = cpu.z = cpu.c = cpu.v = 0;
        cpu.restore_cpsr(b);
        EXPECT_EQ(cpu.n + cpu.z + cpu.c + cpu.v, 4);
        for (int i = 0; i < 15; ++i) EXPECT_EQ(cpu.r[i], banked_value(b, i)) << "r" << i;
        cpu.n = cpu.z = cpu.c = cpu.v = 0;
      }
    }
  }
}

TEST_F(Arm7Test, SwiInSvcModeSavesTheCpsrAndSetsOnlyI) {
  load(".org 0x20\n swi 0x123");
  cpu.pc = 0x20;
  cpu.z = cpu.v = 1;
  cpu.fiq_enabled = 1;
  EXPECT_EQ(step(), 9);
  EXPECT_EQ(cpu.pc, 0x08u);
  EXPECT_EQ(cpu.r[14], 0x24u);
  EXPECT_EQ(cpu.spsr, 0x50000013u);
  EXPECT_EQ(cpu.pack_cpsr(), 0x50000093u);
  EXPECT_EQ(cpu.swi_count, 1u);
}

TEST_F(Arm7Test, InvalidModeStopsTheCoreUntilRestarted) {
  // 0x14 names no mode. The core stops straight after the MSR although most of the 512 cycles
  // remain, so the MOV never runs.
  load("msr cpsr_c, #0x14\n mov r0, #1");
  cpu.run(512);
  EXPECT_EQ(cpu.running, 0);
  EXPECT_EQ(cpu.instruction_count, 1u);
  EXPECT_EQ(cpu.r[0], 0u);
  cpu.run(512);
  EXPECT_EQ(cpu.instruction_count, 1u);
  cpu.set_running(true);
  EXPECT_EQ(cpu.mode, arm_mode::kSvc);
  EXPECT_EQ(cpu.pc, 0u);
}

// --- The FIQ line

TEST_F(Arm7Test, FiqLatchKeepsTheFirstLevelUntilAcknowledged) {
  cpu.set_running(true);
  cpu.set_fiq_line(true, 3);
  cpu.set_fiq_line(true, 5);
  EXPECT_EQ(cpu.latched_level, 3u);
  EXPECT_EQ(cpu.fiq_pending, 0u);  // F is set after reset
  // The line is still up, so acknowledging latches it again at once, now with the line's current
  // level, 5.
  cpu.acknowledge_fiq();
  EXPECT_EQ(cpu.latched_level, 5u);
  EXPECT_EQ(cpu.fiq_latched, 1);
  cpu.set_fiq_line(false, 0);
  EXPECT_EQ(cpu.fiq_latched, 1);  // dropping the line keeps the latch
  cpu.fiq_enabled = 1;
  // Writing fiq_enabled directly does not refresh fiq_pending, which needs both the latch and F
  // clear.
  cpu.update_fiq_pending();
  EXPECT_EQ(cpu.fiq_pending, 1u);
  // With the line down there is nothing to latch again, so this acknowledge clears the latch.
  cpu.acknowledge_fiq();
  EXPECT_EQ(cpu.fiq_latched, 0);
  EXPECT_EQ(cpu.fiq_pending, 0u);
}

TEST_F(Arm7Test, FiqWaitsForFAndIsTakenOnceAfterTheInstructionClearingIt) {
  load("mov r0, #1\n msr cpsr_c, #0x13\n mov r1, #2\n mov r2, #3\n .org 0x1C\n mov r3, #4");
  cpu.set_fiq_line(true, 1);
  step();
  EXPECT_EQ(cpu.fiq_count, 0u);
  cpu.set_fiq_line(false, 0);  // the latch holds the FIQ
  step();                      // clears F
  EXPECT_EQ(cpu.fiq_pending, 1u);
  step();  // FIQ entry, then the handler's first instruction
  EXPECT_EQ(cpu.fiq_count, 1u);
  EXPECT_EQ(cpu.mode, arm_mode::kFiq);
  EXPECT_EQ(cpu.r[3], 4u);
  EXPECT_EQ(cpu.r[1], 0u);
  // The interrupted instruction is the MOV at 0x08, which has not run. The handler returns to it
  // with subs pc, lr, #4.
  EXPECT_EQ(cpu.r[14], 0x08u + 4);  // the following instruction + 4
  EXPECT_EQ(cpu.spsr, 0x13u);
  EXPECT_EQ(cpu.pack_cpsr(), 0xD1u);
  // Entry sets F, which masks the FIQ while the latch stays set; otherwise the handler would be
  // entered again before its first instruction.
  EXPECT_EQ(cpu.fiq_pending, 0u);
  EXPECT_EQ(cpu.fiq_latched, 1);
}

TEST_F(Arm7Test, FiqReturnRetakesAStillLatchedFiq) {
  load("msr cpsr_c, #0x13\n mov r0, #1\n .org 0x1C\n add r8, r8, #1\n subs pc, lr, #4");
  cpu.set_fiq_line(true, 2);
  step();
  step();  // entry, add
  // The return goes to the MOV at 0x04, but the FIQ is taken again before it runs, as nothing has
  // acknowledged the latch.
  EXPECT_EQ(step(), 7);  // subs pc: restores F clear, FIQ still latched
  step();  // entry again, add
  EXPECT_EQ(cpu.fiq_count, 2u);
  EXPECT_EQ(cpu.r[8], 2u);
  // Both calls are needed: dropping the line alone keeps the latch, and acknowledging with the
  // line up would set it again.
  cpu.set_fiq_line(false, 0);
  cpu.acknowledge_fiq();
  step();
  step();
  EXPECT_EQ(cpu.mode, arm_mode::kSvc);
  EXPECT_EQ(cpu.r[0], 1u);
  EXPECT_EQ(cpu.fiq_count, 2u);
}

// A bus whose register 0x2D04 acknowledges the FIQ: the first time with the
// line still up at level 5, the second time after the line has dropped.
class FiqBus : public TestBus {
 public:
  // Records the write through the base class first, so the log still shows it. Only a write to
  // this register with bit 0 set counts as an acknowledge.
  void arm_write(uint32_t offset, uint32_t value, uint32_t size) override {
    TestBus::arm_write(offset, value, size);
    if (offset != 0x2D04 || !(value & 1)) return;
    if (acks++ == 0) {
      cpu->set_fiq_line(true, 5);
    } else {
      cpu->set_fiq_line(false, 0);
    }
    // Comes after the line change because the acknowledge looks at the line as it stands: the
    // first one latches level 5 and causes a second entry, the second one clears the latch.
    cpu->acknowledge_fiq();
  }
  // Not owned; has to be set before the program writes to 0x2D04.
  Arm7* cpu = nullptr;
  int acks = 0;
};

// The run goes from SVC through FIQ set-up, a FIQ taken twice in a row, a SWI from SVC, a drop to
// user mode and a SWI from there. The SWI handler stores the caller's saved status at 0x600 + 4 *
// r12, so the calls leave 0x13 at 0x604 and 0x10 at 0x608. Addresses in the program's remarks are
// relied on by the expected link registers, so adding an instruction means working those out
// again.
const char* kPrivilegedProgram = R"(
  .org 0x00
  b start
  b .
  b swi_handler
  .org 0x1C
fiq:
  add r8, r8, #1              @ FIQ's r8 counts entries
  mov r9, lr
  mov r11, #1
  str r11, [r10]              @ acknowledge through the window
  subs pc, lr, #4
  .org 0x40
start:
  mov r8, #0x80               @ shared r8
  msr cpsr_c, #0xD1           @ FIQ mode, I and F set
  mov r8, #0
  ldr r10, =0x802D04
  msr cpsr_c, #0xD3           @ back to SVC, F still set
  mov r0, #0x400
  ldmia r0, {r13, r14}^       @ user r13, r14
  mov r1, #0x500
  stmia r1, {r8, r13, r14}^   @ user view
  add r1, r1, #0x10
  stmia r1, {r8, r13, r14}    @ SVC view
  msr cpsr_c, #0x13           @ I and F clear: the latched FIQ is taken
  mov r2, #2                  @ 0x70
  swi 0x42                    @ 0x74
  mov r3, #3
  msr spsr_fc, #0x10
  mov lr, #0x100
  movs pc, lr                 @ into user mode
  .ltorg
  .org 0x100
  mov r4, sp
  mov r5, lr
  swi 0x43                    @ 0x108
  mov r6, #6
  b .                         @ 0x110
  .org 0x200
swi_handler:
  stmfd sp!, {r0, r1, lr}
  add r12, r12, #1
  mrs r0, spsr
  mov r1, #0x600
  str r0, [r1, r12, lsl #2]
  ldmfd sp!, {r0, r1, pc}^
  .org 0x400
  .word 0x1111, 0x2222
)";

TEST(Arm7Privileged, ProgramReachesItsHandDerivedFinalState) {
  FiqBus bus;
  Arm7 cpu;
  bus.cpu = &cpu;
  cpu.init(&bus);
  cpu.reset();
  cpu.set_running(false);
  test::place(bus, kPrivilegedProgram);
  cpu.set_running(true);
  cpu.set_fiq_line(true, 2);
  // Surplus cycles carry over, so a grant of 1 runs at most one instruction per call and the loop
  // cannot pass 0x110 unseen. The limit of 1000 calls ends the loop if the program goes astray.
  for (int i = 0; i < 1000 && cpu.pc != 0x110; ++i) cpu.run(1);
  ASSERT_EQ(cpu.pc, 0x110u);

  // r1 is 0x500 + 0x10, r4 and r5 are copies of the user r13 and r14 loaded from 0x400, and r12
  // counts the two SWIs. r8 is the shared 0x80, not FIQ's counter.
  const uint32_t user_regs[15] = {0x400, 0x510, 2, 3, 0x1111, 0x2222, 6, 0, 0x80, 0, 0, 0, 2, 0x1111, 0x2222};
  for (int i = 0; i < 15; ++i) EXPECT_EQ(cpu.r[i], user_regs[i]) << "r" << i;
  EXPECT_EQ(cpu.mode, arm_mode::kUser);
  EXPECT_EQ(cpu.pack_cpsr(), 0x10u);
  EXPECT_EQ(cpu.spsr, 0x10u);
  EXPECT_EQ(cpu.svc_bank.r13, 0x03007F00u);
  // The second SWI is at 0x108, so SVC's link is 0x10C, replacing the 0x100 used for the drop to
  // user mode.
  EXPECT_EQ(cpu.svc_bank.r14, 0x10Cu);
  EXPECT_EQ(cpu.svc_bank.spsr, 0x10u);
  // Both entries interrupt the MOV at 0x70, so each leaves 0x70 + 4.
  EXPECT_EQ(cpu.fiq_bank.r14, 0x74u);
  EXPECT_EQ(cpu.fiq_bank.spsr, 0x13u);
  // While another mode is active, other_r8_12 holds FIQ's copies: two entries counted, the copied
  // link, the window address, the acknowledge value and an untouched r12.
  const uint32_t fiq_r8_12[5] = {2, 0x74, 0x802D04, 1, 0};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(cpu.other_r8_12[i], fiq_r8_12[i]) << "FIQ r" << 8 + i;
  EXPECT_EQ(cpu.fiq_count, 2u);
  EXPECT_EQ(cpu.swi_count, 2u);
  EXPECT_EQ(cpu.undefined_count, 0u);
  EXPECT_EQ(cpu.instruction_count, 47u);
  EXPECT_EQ(cpu.fiq_latched, 0);
  EXPECT_EQ(cpu.latched_level, 5u);
  // The SVC stack pointer 0x03007F00 reaches RAM at 0x7F00 through mirroring. The handler pushes
  // three words, from 0x7EF4 to 0x7EFC, and the second SWI overwrites those of the first. The
  // words from 0x500 are the user view of r8, r13 and r14, those from 0x510 the SVC view.
  const std::pair<uint32_t, uint32_t> memory[] = {{0x500, 0x80},       {0x504, 0x1111}, {0x508, 0x2222},
                                                  {0x510, 0x80},       {0x514, 0x03007F00}, {0x518, 0},
                                                  {0x604, 0x13},       {0x608, 0x10},   {0x7EF4, 0x400},
                                                  {0x7EF8, 0x510},     {0x7EFC, 0x10C}};
  for (auto [address, value] : memory) EXPECT_EQ(bus.word(address), value) << std::hex << address;
  EXPECT_EQ(bus.log, (std::vector<WindowAccess>{{true, 0x2D04, 1, 4}, {true, 0x2D04, 1, 4}}));
}

}  // namespace
}  // namespace vorda::aica
