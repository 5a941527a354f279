#pragma once
// Guest accesses at fixed offsets from the value of a register that a body
// seldom writes (GCC's frame pointer): the whole range of those offsets is
// tested at the body's start and wherever the register changes or is read
// again, and each access then goes into RAM through the span's pointer, with
// its own test as the fallback while the span is null. Offsets are followed
// through copies and additions within a stretch of straight-line code (no
// label inside).

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "tools/translator/program.hpp"

namespace vorda::xlate {

// An access through a span: `head.span[slot] + offset`. A load may take the
// value that an earlier access of the same bytes of the same span stored or
// loaded, kept in a host local, where on every path between nothing could
// have changed those bytes: no store other than through the span elsewhere,
// no call or runtime call, no write of the span's register. Every store still
// goes to memory at once; a slow path between drops the spans, so that the
// load then reads memory.
struct SpanAccess {
  int slot;
  uint32_t offset;
  uint32_t size;
  bool store;
  bool forwarded = false;  // a load that takes the kept value
  std::string local;       // the local that keeps its bytes' value; empty: none
  bool tested = false;     // the span was set just before: the optimiser may know its value
};

struct SpanPlan {
  int spans = 0;                            // how many
  std::string entry;                        // the tests of every span: after a reload
  // The entry's tests split: those an access from the body's start uses
  // before the span's register is written, and the others, which only an
  // entry at a resume point needs.
  std::string start, resume;
  // By instruction: the tests after it of the spans whose register it
  // writes, or whose register moved by a known offset in a stretch that ends
  // after it; and the slots of those spans.
  std::map<uint32_t, std::string> tests;
  std::map<uint32_t, uint32_t> retested;
  std::map<uint32_t, SpanAccess> accesses;  // by instruction: its access through a span
  std::string kept;                         // the declarations of the kept values
  std::map<uint32_t, std::string> refresh;  // by label: the kept values read again after the head is
};

// `labels`: every address of `f` that control may reach other than from the
// instruction before it (branch targets, switch cases, resume points).
// `mode`: the floating-point mode of the instruction at an address (an FMOV
// goes through a span only with SZ known; none without it). `skip`:
// instructions whose form is deliberately wrong (every span is tested again
// after them).
SpanPlan plan_spans(const Program& program, const Function& f, const std::set<uint32_t>& labels,
                    const std::function<FpMode(uint32_t)>& mode = {}, const std::set<uint32_t>* skip = nullptr);

// The addresses of `f` that a branch or switch of the body jumps to.
std::set<uint32_t> branch_targets(const Program& program, const Function& f);

// The addresses of `f` that a body enters other than by falling through.
std::set<uint32_t> entered_addresses(const Program& program, const Function& f);

}  // namespace vorda::xlate
