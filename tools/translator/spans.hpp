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

// An access through a span: `head.span[slot] + offset`.
struct SpanAccess {
  int slot;
  uint32_t offset;
};

struct SpanPlan {
  int spans = 0;                            // how many
  std::string entry;                        // the tests of every span: at the start and after a reload
  std::map<uint32_t, std::string> tests;    // by instruction: the tests after it of the spans whose register it writes
  std::map<uint32_t, SpanAccess> accesses;  // by instruction: its access through a span
};

// `labels`: every address of `f` that control may reach other than from the
// instruction before it (branch targets, switch cases, resume points).
SpanPlan plan_spans(const Program& program, const Function& f, const std::set<uint32_t>& labels);

// The addresses of `f` that a body enters other than by falling through.
std::set<uint32_t> entered_addresses(const Program& program, const Function& f);

}  // namespace vorda::xlate
