#pragma once
// A guest function of an ELF image called on a bare memory, translated or in
// the interpreter, for tests that compare the two.

#include <gtest/gtest.h>

#include <cstdint>

#include "mem/memory.hpp"
#include "sh4/context.hpp"
#include "sh4/helpers.hpp"
#include "sh4/interpreter.hpp"
#include "sh4/registry.hpp"
#include "tools/elf_image.hpp"

namespace vorda::test {

inline void load_elf(Memory& mem, const char* elf) {
  for (const auto& seg : tools::read_elf(elf, tools::kElfMachineSh).segments)
    for (size_t i = 0; i < seg.bytes.size(); ++i) mem.write8(uint32_t(seg.address + i), seg.bytes[i]);
}

// Calls the function at `entry` from reset state with R4 and R5 given and the
// stack at 0x8C100000, until it returns to `back`.
inline void call_guest(sh4::Context& ctx, Memory& mem, uint32_t entry, uint32_t r4, uint32_t r5, uint32_t back,
                       bool translated) {
  ctx.sr = sh4::kResetSr;
  ctx.fpscr = sh4::kResetFpscr;
  sh4::apply_fpscr_mode(sh4::packed_fp_mode(ctx.fpscr));  // both runs start in the same host mode
  ctx.deadline = sh4::kNoDeadline;
  ctx.r[4] = r4;
  ctx.r[5] = r5;
  ctx.r[15] = 0x8C100000;
  ctx.pr = back;
  ctx.pc = entry;
  if (translated) {
    const sh4::EntryFn fn = sh4::find_entry(entry, &mem);
    EXPECT_NE(fn, nullptr);
    if (fn) fn(ctx, mem);
  } else {
    sh4::InterpretOptions options{};
    sh4::InterpretStats stats;
    EXPECT_EQ(sh4::interpret(ctx, mem, back, &options, &stats), sh4::kInterpretStopped);
  }
}

}  // namespace vorda::test
