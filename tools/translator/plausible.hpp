#pragma once
// Whether the words at an address look like a function: the walk the
// translator judges candidate starts with, and the check of a game
// description's starts before a build.

#include <cstdint>
#include <cstdio>
#include <optional>
#include <set>
#include <string>

#include "sh4/decoder.hpp"

namespace vorda::xlate {

// Words that never become code: invalid encodings, SLEEP, LDTLB, LDC to SGR.
bool untranslatable(const sh4::Instruction& in);
// An instruction that may not stand in a delay slot.
bool illegal_in_slot(const sh4::Instruction& in);

// "WHAT at 0xADDRESS".
std::string text_at(const char* what, uint32_t address);

// Walks every path from `start` without translating it: each word must decode,
// each delay slot hold a valid instruction, each branch target be even, and the
// walk stay inside `code` (contains(address, size), word(address)) for at most
// 65536 instructions; some path must return or jump, unless `may_loop` (a
// program's entry, which may end in an idle loop). Before each word it
// reaches, `meet(address)` may end that path: an empty text counts as a way out
// (a known start), any other text refuses the start with that reason.
// Empty when plausible, else why not.
template <class Code, class Meet>
std::string code_plausibility(const Code& code, uint32_t start, Meet&& meet, bool may_loop = false) {
  using sh4::Kind;
  constexpr size_t kMaxInstructions = 1u << 16;
  std::set<uint32_t> seen, work{start};
  bool leaves = false;  // some path returns, jumps or reaches a known start
  auto push = [&](uint32_t t) {
    if (t & 1) return false;
    work.insert(t);
    return true;
  };
  while (!work.empty()) {
    uint32_t a = *work.begin();
    work.erase(work.begin());
    for (;;) {
      if (seen.count(a)) break;
      if (std::optional<std::string> met = meet(a)) {
        if (!met->empty()) return *met;
        leaves = true;
        break;
      }
      if (!code.contains(a, 2)) return text_at("runs off the image", a);
      if (seen.size() >= kMaxInstructions) return "no end within 65536 instructions";
      seen.insert(a);
      const sh4::Instruction in = sh4::decode(code.word(a));
      if (untranslatable(in)) return text_at("undecodable word", a);
      const Kind k = in.kind;
      if (sh4::has_delay_slot(k)) {
        if (!code.contains(a + 2, 2)) return text_at("runs off the image", a + 2);
        const sh4::Instruction s = sh4::decode(code.word(a + 2));
        if (untranslatable(s) || illegal_in_slot(s)) return text_at("no valid delay slot", a + 2);
        const bool branch = k == Kind::BRA || k == Kind::BT_S || k == Kind::BF_S;
        if (branch && !push(sh4::pc_relative_target(in, a))) return text_at("odd branch target", a);
        if (k == Kind::BSR && (sh4::pc_relative_target(in, a) & 1)) return text_at("odd call target", a);
        if (k == Kind::BT_S || k == Kind::BF_S || k == Kind::BSR || k == Kind::BSRF || k == Kind::JSR)
          push(a + 4);
        if (k == Kind::RTS || k == Kind::RTE || k == Kind::JMP || k == Kind::BRAF) leaves = true;
        break;
      }
      if (k == Kind::BT || k == Kind::BF) {
        if (!push(sh4::pc_relative_target(in, a))) return text_at("odd branch target", a);
        push(a + 2);
        break;
      }
      a += 2;
    }
  }
  return leaves || may_loop ? std::string() : "reaches no return";
}

}  // namespace vorda::xlate
