#pragma once
// One forward data-flow over a function's instructions: the walk of its
// successors that the register, known-value and floating-point analyses share.

#include <cstdint>
#include <functional>
#include <map>
#include <set>

#include "tools/translator/program.hpp"

namespace vorda::xlate {

// Where control leaves a function.
enum class Exit { kReturn, kTail, kJump };

// State needs `merge(const State&)` (returns whether it changed), and its
// default value must be the unreached one. The callbacks give the effect of a
// straight-line instruction, of a call, and observe each exit; `exit` may be
// left empty.
template <class State>
struct Flow {
  const Program& program;
  const Function& f;
  const std::map<uint32_t, KnownValues>& known;  // before each instruction; none: no target is known
  std::function<void(State&, const sh4::Instruction&, uint32_t, const KnownValues&)> step;
  std::function<void(State&, bool target_known, uint32_t target)> call;
  std::function<void(const State&, Exit, bool target_known, uint32_t target)> exit;
  std::map<uint32_t, State> at;  // state before each instruction, delay slots included
  // Optional: the effect of the edge from the instruction at `from` to the one at `to` inside the function.
  std::function<void(State&, uint32_t from, uint32_t to)> edge = {};

  // From the function's start, and from each of `also` (resume points) with the same state.
  void run(const State& start, const std::set<uint32_t>& also = {}) {
    using sh4::Kind;
    static const KnownValues none;
    std::set<uint32_t> work;
    auto reach = [&](uint32_t t, const State& s) {
      if (at[t].merge(s)) work.insert(t);
    };
    auto follow = [&](uint32_t from, uint32_t t, const State& s) {
      if (!edge) return reach(t, s);
      State e = s;
      edge(e, from, t);
      reach(t, e);
    };
    auto leave = [&](const State& s, Exit how, bool target_known, uint32_t t) {
      if (exit) exit(s, how, target_known, t);
    };
    uint32_t from = 0;  // the instruction whose successors are followed
    auto go = [&](uint32_t t, const State& s) {
      if (f.code.count(t)) follow(from, t, s);
      else leave(s, Exit::kTail, true, t);
    };
    reach(f.start, start);
    for (uint32_t a : also)
      if (f.code.count(a)) reach(a, start);
    while (!work.empty()) {
      const uint32_t a = *work.begin();
      work.erase(work.begin());
      if (f.untranslatable.count(a)) continue;
      from = a;
      State s = at[a];
      const sh4::Instruction in = sh4::decode(program.image.word(a));
      const auto found = known.find(a);
      const KnownValues& kv = found == known.end() ? none : found->second;
      const Kind k = in.kind;
      if (sh4::has_delay_slot(k)) {
        const uint32_t slot = a + 2;
        at[slot].merge(s);
        if (f.untranslatable.count(slot)) continue;
        uint32_t target = 0;
        const bool target_known = k == Kind::JSR || k == Kind::JMP ? kv.get(in.m, target) : false;
        step(s, sh4::decode(program.image.word(slot)), slot, kv);
        switch (k) {
          case Kind::BRA: go(sh4::pc_relative_target(in, a), s); break;
          case Kind::BT_S: case Kind::BF_S:
            go(sh4::pc_relative_target(in, a), s);
            go(a + 4, s);
            break;
          case Kind::BSR: call(s, true, sh4::pc_relative_target(in, a)); go(a + 4, s); break;
          case Kind::JSR: call(s, target_known, target); go(a + 4, s); break;
          case Kind::BSRF: call(s, false, 0); go(a + 4, s); break;
          case Kind::JMP: case Kind::BRAF:
            leave(s, Exit::kJump, target_known, target);
            for (uint32_t c : switch_cases(program, a))
              if (f.code.count(c)) follow(a, c, s);
            break;
          default: leave(s, Exit::kReturn, false, 0); break;  // RTS, RTE
        }
        continue;
      }
      if (k == Kind::BT || k == Kind::BF) {
        go(sh4::pc_relative_target(in, a), s);
        go(a + 2, s);
        continue;
      }
      step(s, in, a, kv);
      go(a + 2, s);
    }
  }
};

}  // namespace vorda::xlate
