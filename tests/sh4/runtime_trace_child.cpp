// Runs one runtime scenario with whatever trace switches the parent set.
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "sh4/guest_fixture.hpp"

using namespace vorda::sh4;

// Runs the scenario named by the single argument and exits with 0 once it has finished, or with 2
// when the argument count is wrong or the name matches neither scenario.
int main(int argc, char** argv) {
  if (argc != 2) return 2;
  fixture::register_once();
  Context ctx{};
  vorda::mem::BareMemory mem;
  ctx.r[15] = 0x8C00FFF0;
  if (std::strcmp(argv[1], "nonlocal") == 0) {
    ctx.pr = 0x8C0000F0;
    ctx.pc = 0x8C0000AA;
    ctx.r[4] = 0x8C010210;
    ctx.r[5] = 0x8C010310;
    ctx.r[6] = 0x8C0000F0;
    run_guest(ctx, mem, [](Context& c, vorda::Memory& m) { nonlocal_return(c, m, c.r[4]); });
    resume(ctx, mem, 0x8C010300);
    // A runtime_error from this second resume is swallowed, so the child exits with 0 whether or
    // not the address can be resumed.
    try {
      resume(ctx, mem, 0x8C050000);
    } catch (const std::runtime_error&) {
    }
    return 0;
  }
  if (std::strcmp(argv[1], "returns") == 0) {
    for (uint32_t i = 0; i < 15; ++i) ctx.r[i] = i;
    ctx.pr = 0x8C005678;
    ctx.sr = 0x700000F0;
    ctx.t = 1;
    trace_return(ctx, mem, 0x8C001234);
    ctx.t = 0;
    ctx.sr = 0x700000F1;  // bit 0 of sr is not authoritative
    trace_return(ctx, mem, 0x8C001236);
    return 0;
  }
  return 2;
}
