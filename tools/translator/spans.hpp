#pragma once
// Guest accesses at fixed offsets from the value of a register that a body
// seldom writes (GCC's frame pointer): the whole range of those offsets is
// tested at the body's start and wherever the register changes or is read
// again, and each access then goes into RAM through the span's pointer, with
// its own test as the fallback while the span is null. Offsets are followed
// through copies and additions within a stretch of straight-line code (no
// label inside).

#include <cstdint>
#include <map>
#include <string>

#include "tools/translator/program.hpp"

namespace vorda::xlate {

// An access through a span: `head.span[slot] + offset`. Within a stretch a
// load may take the value that an earlier access of the same bytes of the
// same span stored or loaded, kept in a host local, while nothing between
// could have changed those bytes: no store other than through the span at
// other offsets, no runtime call. Every store still goes to memory at once;
// and a slow path in between drops the spans, so a load then reads memory.
struct SpanAccess {
  int slot;
  uint32_t offset;
  uint32_t at = 0;          // the access's own address
  bool forwarded = false;   // a load that takes the value kept by the access at `from`
  uint32_t from = 0;
  bool kept = false;        // the access keeps its value for later loads
};

// The host local that keeps the value of the access at `address`.
std::string kept_value(uint32_t address);

struct SpanPlan {
  int spans = 0;                            // how many
  std::string entry;                        // the tests of every span: at the start and after a reload
  std::map<uint32_t, std::string> tests;    // by instruction: the tests after it of the spans whose register it writes
  std::map<uint32_t, SpanAccess> accesses;  // by instruction: its access through a span
  std::string kept;                         // the declarations of the kept values
};

// `labels`: every address of `f` that control may reach other than from the
// instruction before it (branch targets, switch cases, resume points).
SpanPlan plan_spans(const Program& program, const Function& f, const std::set<uint32_t>& labels);

// The addresses of `f` that a body enters other than by falling through.
std::set<uint32_t> entered_addresses(const Program& program, const Function& f);

}  // namespace vorda::xlate
