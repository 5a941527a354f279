#pragma once
// Accesses close together through one register value inside a stretch of
// straight-line code that no branch enters: the whole range of a group is tested
// once, before its first access, into a slot of the body's head after the
// spans', and each access of the group then goes into RAM through the slot's
// pointer, or through the memory's operation while the slot is null (the
// range not all RAM, inline access off, or a slow path since).

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "tools/translator/program.hpp"
#include "tools/translator/spans.hpp"

namespace vorda::xlate {

struct GroupPlan {
  int slots = 0;                               // slots used, numbered from the first after the spans'
  std::map<uint32_t, std::string> tests;       // by instruction: the group tests before it
  std::map<uint32_t, SpanAccess> accesses;     // by instruction: its access through a group
  std::map<uint32_t, SpanAccess> in_slot;      // by delay-slot address: the slot's access through a group
};

// The groups of `f`, whose spans take the slots of `spans`: stretches end at
// every branch target and after every transfer but a conditional branch not
// taken. `mode`: the floating-point mode of the instruction at an address
// (FMOVs join a group only with SZ known); `skip`: instructions that take no
// group and whose register writes are not followed.
GroupPlan plan_groups(const Program& program, const Function& f, const SpanPlan& spans,
                      const std::function<FpMode(uint32_t)>& mode, const std::set<uint32_t>* skip);

}  // namespace vorda::xlate
