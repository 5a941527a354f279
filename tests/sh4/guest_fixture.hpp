#pragma once
// Small guest functions hand-written in the generated form (an entry and a
// body with a resume switch), registered once per process.

#include "mem/bare_memory.hpp"
#include "sh4/registry.hpp"
#include "sh4/runtime.hpp"

namespace fixture {

using vorda::Memory;
using vorda::sh4::Context;

// fn_8c010000 [0x8C010000, 0x8C010020): R0 += 1, resume point 0x8C010010: R1 += 1.
inline void fn_8c010000_body(Context& ctx, Memory& mem, uint32_t resume) {
  switch (resume) {
    case 0: goto L_8c010000;
    case 0x8C010010: goto L_8c010010;
    default: vorda::sh4::resume_failed(ctx, mem, resume); return;
  }
L_8c010000:
  ctx.r[0] += 1;
L_8c010010:
  ctx.r[1] += 1;
}
inline void fn_8c010000(Context& ctx, Memory& mem) {
  ctx.r[7] |= 1;  // marks that the entry ran
  fn_8c010000_body(ctx, mem, 0);
}

// fn_8c010100 [0x8C010100, 0x8C010120): jumps away non-locally to R4.
inline void fn_8c010100_body(Context& ctx, Memory& mem, uint32_t resume) {
  if (resume != 0) {
    vorda::sh4::resume_failed(ctx, mem, resume);
    return;
  }
  ctx.r[2] += 1;
  vorda::sh4::nonlocal_return(ctx, mem, ctx.r[4]);
}
inline void fn_8c010100(Context& ctx, Memory& mem) { fn_8c010100_body(ctx, mem, 0); }

// fn_8c010200 [0x8C010200, 0x8C010220): sets PR to R5 and returns.
inline void fn_8c010200_body(Context& ctx, Memory& mem, uint32_t resume) {
  switch (resume) {
    case 0: goto L_8c010200;
    case 0x8C010210: goto L_8c010210;
    default: vorda::sh4::resume_failed(ctx, mem, resume); return;
  }
L_8c010200:
  ctx.r[3] += 1;
L_8c010210:
  ctx.pr = ctx.r[5];
}
inline void fn_8c010200(Context& ctx, Memory& mem) { fn_8c010200_body(ctx, mem, 0); }

// fn_8c010300 [0x8C010300, 0x8C010320): R8 += 1, resume point 0x8C010310: sets PR to R6.
inline void fn_8c010300_body(Context& ctx, Memory& mem, uint32_t resume) {
  switch (resume) {
    case 0: goto L_8c010300;
    case 0x8C010310: goto L_8c010310;
    default: vorda::sh4::resume_failed(ctx, mem, resume); return;
  }
L_8c010300:
  ctx.r[8] += 1;
L_8c010310:
  ctx.pr = ctx.r[6];
}
inline void fn_8c010300(Context& ctx, Memory& mem) { fn_8c010300_body(ctx, mem, 0); }

inline const vorda::sh4::TranslatedFunction kTable[] = {
    {0x8C010000, fn_8c010000, nullptr, 0, 0x8C010020, fn_8c010000_body},
    {0x8C010100, fn_8c010100, nullptr, 0, 0x8C010120, fn_8c010100_body},
    {0x8C010200, fn_8c010200, nullptr, 0, 0x8C010220, fn_8c010200_body},
    {0x8C010300, fn_8c010300, nullptr, 0, 0x8C010320, fn_8c010300_body},
};

inline void register_once() {
  static bool done = [] {
    vorda::sh4::register_functions(kTable, 4);
    return true;
  }();
  (void)done;
}

}  // namespace fixture
