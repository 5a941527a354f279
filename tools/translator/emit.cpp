// Bodies, entries, the record table and the report.

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <set>
#include <stdexcept>
#include <string_view>

#include "tools/translator/exact_access.hpp"
#include "tools/translator/flow.hpp"
#include "tools/translator/forms.hpp"
#include "tools/translator/groups.hpp"
#include "tools/translator/parallel.hpp"

namespace vorda::xlate {

using sh4::Instruction;
using sh4::Kind;

bool LiteralFolder::fold(uint32_t address, uint32_t size, uint32_t& value) const {
  if (!foldable(program_, address, size)) {
    use_.loaded.insert(address);
    return false;
  }
  value = size == 4 ? program_.image.dword(address) : uint32_t(int32_t(int16_t(program_.image.word(address))));
  use_.folded.insert(address);
  return true;
}

namespace {

std::string fn_name(uint32_t start) {
  char text[16];
  std::snprintf(text, sizeof text, "fn_%08x", start);
  return text;
}

std::string label(uint32_t a) {
  char text[16];
  std::snprintf(text, sizeof text, "L_%08x", a);
  return text;
}

// `spill` writes back what the event check may see changed; `after` reads
// again what the body keeps of memory.
std::string deadline_test(const std::string& pc, const std::string& spill, const std::string& after = "") {
  return "if (cycles >= ctx.deadline) { ctx.pc = " + pc + "; " + spill + "vorda::sh4::check_events(ctx, mem); reload(); " +
         (after.empty() ? "" : after + " ") + "}";
}

// A call or jump to the computed `target`, through the site's memory of its last target.
std::string dynamic_call() {
  return "{ static vorda::sh4::CallSite site; vorda::sh4::call_dynamic(ctx, mem, target, site); }";
}

std::string add_cycles(uint32_t count) { return count ? "cycles += " + std::to_string(count) + ";" : ""; }

// A test of the replay check: the form of `in` made wrong by one bit. A store
// of a register stores it with bit 0 flipped; any other form leaves bit 0 of
// its Rn flipped.
std::string miscompiled(const Instruction& in, const std::string& form) {
  uint32_t source = 16;
  switch (in.kind) {
    case Kind::MOV_B_STORE: case Kind::MOV_W_STORE: case Kind::MOV_L_STORE:
    case Kind::MOV_B_STORE_DEC: case Kind::MOV_W_STORE_DEC: case Kind::MOV_L_STORE_DEC:
    case Kind::MOV_B_STORE_R0: case Kind::MOV_W_STORE_R0: case Kind::MOV_L_STORE_R0:
    case Kind::MOV_L_STORE_DISP:
      source = in.m;
      break;
    case Kind::MOV_B_STORE_DISP: case Kind::MOV_W_STORE_DISP:
    case Kind::MOV_B_STORE_GBR: case Kind::MOV_W_STORE_GBR: case Kind::MOV_L_STORE_GBR:
      source = 0;
      break;
    default: break;
  }
  if (source == 16) return form + " r" + std::to_string(in.n) + " ^= 1u;";
  const std::string flip = "r" + std::to_string(source) + " ^= 1u;";
  return flip + " " + form + " " + flip;
}

// What writing a function's bodies records besides their text.
struct BodySink {
  LiteralUse literals;
  std::set<uint32_t> back_edges;  // branches with a deadline test
};

class BodyWriter {
 public:
  // With `variant`, the function's PR = SZ = 0 variant: no resume argument.
  // With `entered`, other functions enter the body at their starts: its code
  // is a function of its own that is told whether it was called.
  BodyWriter(const Program& program, BodySink& sink, const Function& f, bool variant = false,
             const std::set<uint32_t>* miscompile = nullptr, bool entered = false)
      : p_(program), f_(f), back_edges_(sink.back_edges), folder_(program, sink.literals), variant_(variant),
        entered_by_others_(entered), miscompile_(miscompile) {
    auto plan = program.fp.find(f.start);
    if (plan != program.fp.end()) modes_ = variant ? &plan->second.pr0sz0 : &plan->second.body;
    for (uint32_t a : f.code) {
      const Kind k = sh4::decode(program.image.word(a)).kind;
      if (k == Kind::LDS_PR || k == Kind::LDS_L_PR) loads_pr_ = true;
    }
    for (uint32_t a : f.slots) {
      if (!program.image.contains(a, 2)) continue;
      const Kind k = sh4::decode(program.image.word(a)).kind;
      if (k == Kind::LDS_PR || k == Kind::LDS_L_PR) loads_pr_ = true;
    }
  }

  std::string write();

 private:
  FpMode mode_at(uint32_t a) const {
    if (!modes_) return kModeUnknown;
    auto it = modes_->find(a);
    return it == modes_->end() ? kModeUnknown : it->second;
  }
  // The return check's condition that the function was entered by a call.
  std::string called() const { return variant_ ? "" : entered_by_others_ ? "called && " : "resume == 0 && "; }

  bool translated_start(uint32_t t) const {
    auto it = p_.functions.find(t);
    if (it == p_.functions.end()) return p_.external_entries.count(t) != 0;
    return it->second.translated;
  }

  // Writes back the registers in `dirty` (changed since the body read them),
  // T and the cycle count.
  std::string spill(uint32_t dirty) const {
    dirty &= written_;
    if (dirty == written_) return "spill(); ";
    char text[32];
    std::snprintf(text, sizeof text, "spill(0x%04xu); ", dirty);
    return text;
  }

  // Leaving the body for `t`: the entry of the function there, else the runtime.
  std::string tail(uint32_t t, uint32_t from, uint32_t dirty) const {
    if (translated_start(t)) return spill(dirty) + fn_name(t) + "(ctx, mem); return;";
    return "ctx.pc = " + hex(from) + "; " + spill(dirty) + "vorda::sh4::call_dynamic(ctx, mem, " + hex(t) + "); return;";
  }

  // A taken branch from `from` to `t`.
  std::string branch(uint32_t t, uint32_t from, uint32_t dirty) {
    if (f_.code.count(t)) {
      used_.insert(t);
      std::string s;
      if (t <= from) {
        edges_[t].push_back(dirty);
        s = edge_marker(t);
        back_edges_.insert(from);
      }
      // Entering a loop that calls: the copies written before it go back
      // once here rather than at every call in it.
      if (t > from && entry_spill_.count(t) && (dirty & written_)) s = spill(dirty);
      return s + "goto " + label(t) + ";";
    }
    if (t >= f_.start && t < f_.limit)  // a target the body cannot hold as a label
      return "ctx.pc = " + hex(from) + "; " + spill(dirty) + "vorda::sh4::call_dynamic(ctx, mem, " + hex(t) +
             "); return;";
    return tail(t, from, dirty);
  }

  // Where a back edge to `t` tests the deadline, until place_edge_tests: the
  // only edge to `t` tests it there; several jump to one test before `t`.
  static std::string edge_marker(uint32_t t) { return "\x02" + hex(t) + "\x03"; }
  bool shared_edge_test(uint32_t t) const {
    auto it = edges_.find(t);
    return it != edges_.end() && it->second.size() > 1;
  }
  // The deadline test of the back edges to `t`, writing back what any of them changed.
  std::string edge_test(uint32_t t) const {
    uint32_t dirty = 0;
    for (uint32_t d : edges_.at(t)) dirty |= d;
    return deadline_test(hex(t), spill(dirty), refresh(t));
  }
  void place_edge_tests(std::string& text) const;

  // Control continues at `next` after the current instruction.
  std::string continue_at(uint32_t next, uint32_t from, uint32_t dirty) const {
    if (f_.code.count(next)) return "";
    return tail(next, from, dirty);
  }

  // The general registers the instruction at `a` writes.
  uint32_t writes(uint32_t a) const {
    if (!p_.image.contains(a, 2)) return 0;
    if (miscompile_ && miscompile_->count(a)) return 0xFFFF;
    return written_registers(sh4::decode(p_.image.word(a)));
  }
  uint32_t dirty_at(uint32_t a) const {
    auto it = dirty_.find(a);
    return it == dirty_.end() ? 0xFFFF : it->second;
  }
  void find_dirty();

  void line(const std::string& s) {
    if (!s.empty()) out_ += "  " + s + "\n";
  }

  void transfer(uint32_t a, const Instruction& in);
  std::string locals(std::string& body);
  std::string spill_text(uint32_t dirty, bool cycles = true) const;
  std::string reload_text() const;
  std::string expand(const std::string& body) const;
  // The instruction's form; where it writes the registers back (slow memory
  // paths, runtime calls) only those a path may have changed are written.
  std::string form(const Instruction& in, uint32_t a, bool slot = false) const {
    std::string s = straight_line_form(in, a, folder_, mode_at(a), slot ? group_in_slot(a) : span_at(a));
    // A slot's count is added before it; its PC is the branch's.
    s = exact_slow_paths(s, slot ? a - 2 : a, slot ? 0 : count_);
    std::string masked = spill(dirty_at(a) | writes(a));
    masked.pop_back();
    for (size_t at = s.find("spill();"); at != std::string::npos; at = s.find("spill();", at + masked.size()))
      s.replace(at, 8, masked);
    // The slow memory paths pass the cycle count to the runtime: registers only.
    const std::string registers = "spill_registers" + masked.substr(5);
    for (size_t at = s.find("spill_registers();"); at != std::string::npos;
         at = s.find("spill_registers();", at + registers.size()))
      s.replace(at, 18, registers);
    return miscompile_ && miscompile_->count(a) ? miscompiled(in, s) : s;
  }

  // Accesses through spans (spans.hpp).
  void plan_spans_of_body() {
    entered_ = entered_addresses(p_, f_);
    spans_ = plan_spans(p_, f_, entered_, [this](uint32_t a) { return mode_at(a); }, miscompile_);
    groups_ = plan_groups(p_, f_, spans_, [this](uint32_t a) { return mode_at(a); }, miscompile_);
  }
  const SpanAccess* span_at(uint32_t a) const {
    auto it = spans_.accesses.find(a);
    if (it != spans_.accesses.end()) return &it->second;
    it = groups_.accesses.find(a);
    return it == groups_.accesses.end() ? nullptr : &it->second;
  }
  const SpanAccess* group_in_slot(uint32_t a) const {
    auto it = groups_.in_slot.find(a);
    return it == groups_.in_slot.end() ? nullptr : &it->second;
  }
  // The tests of the groups whose first access is the instruction at `a`.
  std::string group_tests_before(uint32_t a) const {
    auto it = groups_.tests.find(a);
    return it == groups_.tests.end() ? std::string() : it->second;
  }
  // What the body reads again of its kept values on reaching label `t` after
  // the head was read again; empty for none.
  std::string refresh(uint32_t t) const {
    auto it = spans_.refresh.find(t);
    return it == spans_.refresh.end() ? std::string() : it->second;
  }
  // The spans tested again after the instruction at `a`: those whose register
  // it writes (all, after a deliberately wrong form).
  std::string span_tests_after(uint32_t a) const {
    if (miscompile_ && miscompile_->count(a)) return spans_.entry;
    auto it = spans_.tests.find(a);
    return it == spans_.tests.end() ? std::string() : it->second;
  }
  // The plan follows register values through stretches that control enters
  // only at their start: every label must be one it knew.
  void check_labels() const {
    for (uint32_t l : used_)
      if (!entered_.count(l)) throw std::logic_error("label " + hex(l) + " not planned as an entered address");
  }

  const Program& p_;
  const Function& f_;
  std::set<uint32_t>& back_edges_;
  SpanPlan spans_;
  GroupPlan groups_;
  std::set<uint32_t> entered_;
  LiteralFolder folder_;
  KnownValues known_;
  std::string out_;
  std::set<uint32_t> used_;
  uint32_t count_ = 0;  // instructions of the open block
  bool loads_pr_ = false;
  bool variant_ = false;
  bool entered_by_others_ = false;
  const std::set<uint32_t>* miscompile_ = nullptr;
  const std::map<uint32_t, FpMode>* modes_ = nullptr;
  uint32_t written_ = 0;                 // registers the function writes anywhere
  uint32_t named_ = 0;                   // registers the body's text names: its locals
  bool names_t_ = false;                 // whether the body's text names T
  FpLocals fp_;                          // the floating-point locals and their moves
  std::map<uint32_t, uint32_t> dirty_;   // before each instruction: registers changed since last read
  // Heads of loops with a call inside: every way in but the loop's own back
  // edges writes the changed copies back, so a call in the loop writes back
  // only what the loop changed. By head: what falling into it writes back.
  std::map<uint32_t, uint32_t> entry_spill_;
  std::map<uint32_t, std::vector<uint32_t>> edges_;  // back-edge targets: the dirty registers of each edge
};

void BodyWriter::place_edge_tests(std::string& text) const {
  for (size_t at = text.find('\x02'); at != std::string::npos; at = text.find('\x02', at)) {
    const size_t end = text.find('\x03', at);
    const uint32_t t = uint32_t(std::stoul(text.substr(at + 1, end - at - 1), nullptr, 16));
    const std::string jump = "goto " + label(t) + ";";
    std::string with;
    if (!shared_edge_test(t)) {
      with = edge_test(t) + " ";
      text.replace(at, end + 1 - at, with);
    } else {
      if (text.compare(end + 1, jump.size(), jump) != 0) throw std::logic_error("back edge without its jump");
      with = "goto E" + label(t).substr(1) + ";";
      text.replace(at, end + 1 - at + jump.size(), with);
    }
    at += with.size();
  }
}

// Registers a path may have changed since the body last read them from the
// context: nothing at the start and at resume points, nothing after a call
// (the body reads them again); everything an instruction writes.
void BodyWriter::find_dirty() {
  for (uint32_t a : f_.code) written_ |= writes(a);
  for (uint32_t a : f_.slots) written_ |= writes(a);
  struct Dirty {
    bool reached = false;
    uint32_t mask = 0;
    bool merge(const Dirty& o) {
      if (!o.reached || (reached && (mask | o.mask) == mask)) return false;
      reached = true;
      mask |= o.mask;
      return true;
    }
  };
  // A loop is a back edge's range of addresses; it calls when a call lies in it.
  std::set<uint32_t> calls;
  for (uint32_t a : f_.code) {
    if (f_.untranslatable.count(a)) continue;
    const Kind k = sh4::decode(p_.image.word(a)).kind;
    if (k == Kind::BSR || k == Kind::BSRF || k == Kind::JSR) calls.insert(a);
  }
  for (uint32_t a : f_.code) {
    if (f_.untranslatable.count(a)) continue;
    const Instruction in = sh4::decode(p_.image.word(a));
    if (in.kind != Kind::BT && in.kind != Kind::BF && in.kind != Kind::BT_S && in.kind != Kind::BF_S &&
        in.kind != Kind::BRA)
      continue;
    const uint32_t t = sh4::pc_relative_target(in, a);
    if (t <= a && f_.code.count(t) && calls.lower_bound(t) != calls.upper_bound(a)) entry_spill_[t] = 0;
  }
  static const std::map<uint32_t, KnownValues> none;
  Flow<Dirty> flow{p_, f_, none, {}, {}, {}, {}};
  flow.step = [this](Dirty& s, const Instruction&, uint32_t a, const KnownValues&) { s.mask |= writes(a); };
  flow.call = [](Dirty& s, bool, uint32_t) { s.mask = 0; };
  // A way into a loop head from before it: a branch writes back what it
  // carries (branch()); falling in, what the head's entry_spill_ collects.
  flow.edge = [this](Dirty& s, uint32_t from, uint32_t to) {
    auto head = entry_spill_.find(to);
    if (to <= from || head == entry_spill_.end()) return;
    if (to - from <= 4) head->second |= s.mask;
    s.mask = 0;
  };
  flow.run(Dirty{true, 0}, f_.resume_points);
  for (const auto& [a, s] : flow.at) dirty_[a] = s.mask;
}

void BodyWriter::transfer(uint32_t a, const Instruction& in) {
  const uint32_t slot_address = a + 2;
  count_ += 2;
  if (f_.untranslatable.count(slot_address)) {
    const uint16_t word = p_.image.contains(slot_address, 2) ? p_.image.word(slot_address) : 0;
    char text[96];
    std::snprintf(text, sizeof text, "vorda::sh4::unimplemented_instruction(ctx, 0x%04x, %s);", word,
                  hex(slot_address).c_str());
    line(add_cycles(count_));
    line(std::string("spill(); ") + text);
    return;
  }
  const Instruction slot = sh4::decode(p_.image.word(slot_address));
  const Kind k = in.kind;
  // T is known on both ways on from a conditional branch whose slot leaves it alone.
  const bool slot_keeps_t = keeps_t(slot.kind);
  const uint32_t dirty = dirty_at(a) | writes(slot_address);
  const std::string m = "r" + std::to_string(in.m);
  std::string s = "{ ";
  uint32_t known_target = 0;
  const bool known = k == Kind::JSR && known_.get(in.m, known_target);
  switch (k) {
    case Kind::BT_S: s += "const bool taken = t != 0; "; break;
    case Kind::BF_S: s += "const bool taken = t == 0; "; break;
    case Kind::JMP: case Kind::JSR:
      if (!known) s += "const uint32_t target = " + m + "; ";
      break;
    case Kind::BRAF: case Kind::BSRF: s += "const uint32_t target = " + m + " + " + hex(a + 4) + "; "; break;
    case Kind::RTS: s += "const uint32_t target = ctx.pr; "; break;
    default: break;
  }
  s += add_cycles(count_) + " ";
  if (k == Kind::BSR || k == Kind::BSRF || k == Kind::JSR) s += "ctx.pr = " + hex(a + 4) + "; ";
  const std::string slot_code = form(slot, slot_address, true);
  if (!slot_code.empty()) s += slot_code + " ";
  const std::string pc = "ctx.pc = " + hex(a) + "; ";
  switch (k) {
    case Kind::BRA: s += branch(sh4::pc_relative_target(in, a), a, dirty); break;
    case Kind::BT_S: case Kind::BF_S:
      s += "if (taken) { " + (slot_keeps_t ? std::string("t = ") + (k == Kind::BT_S ? "1" : "0") + "; " : "") +
           branch(sh4::pc_relative_target(in, a), a, dirty) + " }";
      break;
    case Kind::BSR: case Kind::JSR: {
      const uint32_t t = k == Kind::BSR ? sh4::pc_relative_target(in, a) : known_target;
      s += pc + spill(dirty);
      if ((k == Kind::BSR || known) && translated_start(t)) s += fn_name(t) + "(ctx, mem);";
      else if (k == Kind::BSR || known) s += "vorda::sh4::call_dynamic(ctx, mem, " + hex(t) + ");";
      else s += dynamic_call();
      s += " reload();";
      break;
    }
    case Kind::BSRF: s += pc + spill(dirty) + dynamic_call() + " reload();"; break;
    case Kind::JMP: case Kind::BRAF: {
      // The cases of a switch table are labels of this body, or else entered
      // directly; any other target goes through the runtime.
      std::string labels, cases;
      if (!known)
        for (uint32_t c : switch_cases(p_, a)) {
          if (f_.code.count(c))
            labels += "case " + hex(c) + ": " + branch(c, a, dirty) + " ";
          else if (translated_start(c))
            cases += "case " + hex(c) + ": " + fn_name(c) + "(ctx, mem); " + (loads_pr_ ? "break; " : "return; ");
        }
      if (!labels.empty()) s += "switch (target) { " + labels + "default: break; } ";
      s += pc + spill(dirty);
      if (known && translated_start(known_target)) s += fn_name(known_target) + "(ctx, mem); ";
      else if (!cases.empty()) s += "switch (target) { " + cases + "default: " + dynamic_call() + " } ";
      else if (known) s += "vorda::sh4::call_dynamic(ctx, mem, " + hex(known_target) + "); ";
      else s += dynamic_call() + " ";
      // After an LDS to PR the jumped-to code may return elsewhere than to this body's caller.
      if (loads_pr_) s += "if (" + called() + "ctx.pr != entry_pr) vorda::sh4::nonlocal_return(ctx, mem, ctx.pr); ";
      s += "return;";
      break;
    }
    case Kind::RTS:
      s += spill(dirty) + "if (" + called() + "target != entry_pr) vorda::sh4::nonlocal_return(ctx, mem, target); return;";
      break;
    case Kind::RTE:
      s += pc + spill(dirty) + "if (vorda::sh4::rte(ctx, mem)) return; vorda::sh4::nonlocal_return(ctx, mem, ctx.pc);";
      break;
    default: throw std::logic_error("not a delayed transfer");
  }
  line(s + " }");
  if ((k == Kind::BT_S || k == Kind::BF_S) && slot_keeps_t) line(std::string("t = ") + (k == Kind::BT_S ? "0" : "1") + ";");
  if (k == Kind::BT_S || k == Kind::BF_S) line(continue_at(a + 4, a, dirty));
  if (k == Kind::BSR || k == Kind::BSRF || k == Kind::JSR) line(continue_at(a + 4, a, 0));
}

// The body's copies of the registers its text names, T and the cycle count.
std::string BodyWriter::locals(std::string& body) {
  named_ = 0;
  for (size_t i = 0; i + 1 < body.size(); ++i) {
    if (body[i] != 'r' || (i > 0 && (std::isalnum(uint8_t(body[i - 1])) || body[i - 1] == '_' || body[i - 1] == '.')))
      continue;
    size_t j = i + 1;
    unsigned reg = 0;
    while (j < body.size() && std::isdigit(uint8_t(body[j])) && j < i + 3) reg = reg * 10 + unsigned(body[j++] - '0');
    if (j > i + 1 && reg < 16 && (j == body.size() || !(std::isalnum(uint8_t(body[j])) || body[j] == '_')))
      named_ |= 1u << reg;
  }
  names_t_ = false;
  for (size_t i = body.find('t'); i != std::string::npos; i = body.find('t', i + 1)) {
    auto word = [&](size_t k) { return std::isalnum(uint8_t(body[k])) || body[k] == '_' || body[k] == '.'; };
    if ((i == 0 || !word(i - 1)) && (i + 1 == body.size() || !word(i + 1))) {
      names_t_ = true;
      break;
    }
  }
  std::string declare;
  for (unsigned r = 0; r < 16; ++r)
    if (named_ & (1u << r))
      declare += (declare.empty() ? "uint32_t " : ", ") + ("r" + std::to_string(r)) + " = ctx.r[" + std::to_string(r) + "]";
  if (names_t_) declare += (declare.empty() ? "uint32_t " : ", ") + std::string("t = ctx.t");
  fp_ = fp_locals(body);
  std::string s;
  if (!declare.empty()) s += "  " + declare + ";\n";
  s += fp_.declare;
  if (!spans_.kept.empty()) s += "  " + spans_.kept + "\n";
  s += "  uint64_t cycles = ctx.cycles;\n";
  s += std::string("  [[maybe_unused]] vorda::mem::") +
       (spans_.spans + groups_.slots ? "BodyHead<" + std::to_string(spans_.spans + groups_.slots) + ">" : "Head") +
       " head = vorda::mem::head(mem);\n";
  // The copies' addresses, taken once: GCC's early passes then see them in
  // memory, as they did when two lambdas moved them (a closure inlined at
  // every slow path and call, dearer to compile); without it GCC shapes some
  // hot loops worse. The names are the locals that the reload assigns.
  std::set<std::string> seen;
  std::string captures;
  const std::string moves = reload_text();
  for (size_t at = 0; at < moves.size();) {
    size_t end = at;
    while (end < moves.size() && (std::isalnum(uint8_t(moves[end])) || moves[end] == '_')) ++end;
    const std::string name = moves.substr(at, end - at);
    const bool assigned = moves.compare(end, 3, " = ") == 0 || moves.compare(end, 1, ".") == 0;
    if (assigned && !name.empty() && name != "ctx" && seen.insert(name).second) captures += (captures.empty() ? "&" : ", &") + name;
    at = moves.find("; ", end);
    at = at == std::string::npos ? moves.size() : at + 2;
  }
  s += "  [[maybe_unused]] const auto addressed = [" + captures + "]() {};\n";
  return s;
}

// The write-back of the copies in `dirty` (of those the function writes),
// T, the floating-point copies and, with `cycles`, the cycle count, as plain
// statements.
std::string BodyWriter::spill_text(uint32_t dirty, bool cycles) const {
  std::string s;
  for (unsigned r = 0; r < 16; ++r)
    if (named_ & written_ & dirty & (1u << r)) s += "ctx.r[" + std::to_string(r) + "] = r" + std::to_string(r) + "; ";
  if (names_t_) s += "ctx.t = t; ";
  s += fp_.spill;
  if (cycles) return s + "ctx.cycles = cycles;";
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// The copies read again from the context, and what the body keeps of memory.
std::string BodyWriter::reload_text() const {
  std::string s;
  for (unsigned r = 0; r < 16; ++r)
    if (named_ & (1u << r)) s += "r" + std::to_string(r) + " = ctx.r[" + std::to_string(r) + "]; ";
  if (names_t_) s += "t = ctx.t; ";
  return s + fp_.reload + "cycles = ctx.cycles; head = vorda::mem::head(mem);" +
         (spans_.entry.empty() ? "" : " " + spans_.entry);
}

// The body with its moves between the copies and the context written out:
// `spill()`, `spill(MASK)`, `spill_registers()`, `spill_registers(MASK)`,
// `reload()`, `fr_write_back()` and `fr_read()`.
std::string BodyWriter::expand(const std::string& body) const {
  const std::string reload = reload_text();
  const std::string all = spill_text(0xFFFFu), all_registers = spill_text(0xFFFFu, false);
  auto trimmed = [](std::string t) {
    while (!t.empty() && t.back() == ' ') t.pop_back();
    return t;
  };
  const std::string write_back = trimmed(fp_.spill), read = trimmed(fp_.reload);
  std::string out;
  out.reserve(body.size() + body.size() / 2);
  size_t at = 0;
  for (size_t i = at; i < body.size(); ++i) {
    const char c = body[i];
    if (c != 's' && c != 'r' && c != 'f') continue;
    if (i > 0 && (std::isalnum(uint8_t(body[i - 1])) || body[i - 1] == '_' || body[i - 1] == ':' || body[i - 1] == '.'))
      continue;
    std::string_view rest(body.data() + i, body.size() - i);
    std::string text;
    size_t length = 0;
    const bool registers = rest.starts_with("spill_registers(");
    const size_t name = registers ? 15 : 5;  // spill_registers(...) as spill(...) without the cycles
    if (rest.starts_with("spill();") || (registers && rest.substr(name).starts_with("();"))) {
      text = registers ? all_registers : all, length = name + 3;
    } else if (rest.starts_with("spill(0x") || (registers && rest.substr(name).starts_with("(0x"))) {
      const size_t close = rest.find(");");
      if (close == std::string_view::npos) throw std::logic_error("unterminated spill in a body");
      text = spill_text(uint32_t(std::stoul(std::string(rest.substr(name + 1, close - name - 1)), nullptr, 16)),
                        !registers);
      length = close + 2;
    } else if (registers) {
      throw std::logic_error("malformed spill_registers in a body");
    } else if (rest.starts_with("reload();")) {
      text = reload, length = 9;
    } else if (rest.starts_with("fr_write_back();")) {
      text = write_back, length = 16;
    } else if (rest.starts_with("fr_read();")) {
      text = read, length = 10;
    } else {
      continue;
    }
    out.append(body, at, i - at);
    out += text;
    at = i + length;
    i = at - 1;
  }
  out.append(body, at, std::string::npos);
  return out;
}

// The C++ names of a function's body and of the code a body enters when other
// functions enter it too.
std::string body_name(uint32_t start) { return fn_name(start) + "_body"; }
std::string code_name(uint32_t start) { return fn_name(start) + "_code"; }
const char* const kCodeParameters = "(vorda::sh4::Context& ctx, vorda::Memory& mem, uint32_t resume, bool called)";
const char* const kBodyParameters = "(vorda::sh4::Context& ctx, vorda::Memory& mem, uint32_t resume)";

// The body of `start` as a call of the entered code of `owner` at `resume`,
// told it was called when the body was.
std::string body_entering(uint32_t start, uint32_t owner, const std::string& resume) {
  return "void " + body_name(start) + kBodyParameters + " {\n  " + code_name(owner) + "(ctx, mem, " + resume +
         ", resume == 0);\n}\n";
}

std::string BodyWriter::write() {
  if (f_.owner) {
    // Called, this function runs its owner's code from its start.
    return body_entering(f_.start, f_.owner, "resume != 0 ? resume : " + hex(f_.start));
  }
  find_dirty();
  plan_spans_of_body();
  const std::string name = fn_name(f_.start);
  std::string signature, head;
  if (variant_) {
    signature = "static void " + name + variant_suffix(p_.fp.at(f_.start)) + "(vorda::sh4::Context& ctx, vorda::Memory& mem) {\n";
    if (p_.fp.at(f_.start).forwarding) return signature + "  " + name + "_body(ctx, mem, 0);\n}\n";
  } else {
    signature = entered_by_others_ ? "void " + code_name(f_.start) + kCodeParameters + " {\n"
                                   : "void " + body_name(f_.start) + kBodyParameters + " {\n";
  }
  // The events due are run before the body reads its copies from the
  // context, which then need no write-back or second read around them.
  signature += "  [[maybe_unused]] const uint32_t entry_pr = ctx.pr;\n  if (ctx.cycles >= ctx.deadline) { ctx.pc = " +
               (variant_ ? hex(f_.start) : "resume != 0 ? resume : " + hex(f_.start)) +
               "; vorda::sh4::check_events(ctx, mem); }\n";
  if (!spans_.start.empty()) head += "  " + spans_.start + "\n";
  if (variant_) {
    // Resume points are plain labels.
  } else if (f_.resume_points.size() == 1) {
    head += "  if (resume != 0 && resume != " + hex(f_.start) +
            ") { vorda::sh4::resume_failed(ctx, mem, resume); return; }\n";
  } else {
    head += "  if (resume != 0) {\n" + (spans_.resume.empty() ? "" : "    " + spans_.resume + "\n") +
            "    switch (resume) {\n";
    for (uint32_t r : f_.resume_points) {
      const std::string again = refresh(r);
      head += "      case " + hex(r) + ": " + (again.empty() ? "" : again + " ") + "goto " + label(r) + ";\n";
      used_.insert(r);
    }
    head += "      default: vorda::sh4::resume_failed(ctx, mem, resume); return;\n    }\n  }\n";
  }

  // Each chunk starts at a resume point; labels are placed afterwards, once
  // it is known which ones are used.
  std::vector<std::pair<uint32_t, std::string>> chunks;
  bool open = false;  // the previous instruction falls through into the next address
  for (uint32_t a : f_.code) {
    if (f_.resume_points.count(a)) {
      if (open) line(add_cycles(count_));
      if (auto head = entry_spill_.find(a); head != entry_spill_.end() && (head->second & written_))
        line(spill(head->second));
      if (!out_.empty() || !chunks.empty()) chunks.emplace_back(0, std::move(out_));
      out_.clear();
      chunks.emplace_back(a, std::string());
      count_ = 0;
      known_.clear();
    }
    open = false;
    const uint16_t word = p_.image.word(a);
    if (f_.untranslatable.count(a)) {
      char text[96];
      std::snprintf(text, sizeof text, "spill(); vorda::sh4::unimplemented_instruction(ctx, 0x%04x, %s);", word,
                    hex(a).c_str());
      line(text);
      continue;
    }
    const Instruction in = sh4::decode(word);
    if (sh4::has_delay_slot(in.kind)) {
      transfer(a, in);
      continue;
    }
    if (in.kind == Kind::BT || in.kind == Kind::BF) {
      ++count_;
      // T is known on both ways on: the compare before need not keep it.
      const bool bf = in.kind == Kind::BF;
      line(std::string("if (t") + (bf ? " == 0" : "") + ") { t = " + (bf ? "0" : "1") + "; " + add_cycles(count_ + 1) +
           " " + branch(sh4::pc_relative_target(in, a), a, dirty_at(a)) + " }");
      line(std::string("t = ") + (bf ? "1" : "0") + ";");
      line(add_cycles(count_));
      line(continue_at(a + 2, a, dirty_at(a)));
      continue;
    }
    ++count_;
    line(group_tests_before(a));
    line(form(in, a));
    line(span_tests_after(a));
    track(p_, known_, in, a);
    if (f_.code.count(a + 2)) {
      open = true;
    } else {
      line(add_cycles(count_));
      line(tail(a + 2, a + 2, dirty_at(a) | writes(a)));
    }
  }
  if (!out_.empty()) chunks.emplace_back(0, std::move(out_));
  check_labels();

  std::string body = head;
  for (auto& [at, text] : chunks) {
    if (at && shared_edge_test(at))
      body += "  goto " + label(at) + ";\nE" + label(at).substr(1) + ":\n  " + edge_test(at) + "\n";
    if (at && used_.count(at)) body += label(at) + ":\n";
    place_edge_tests(text);
    body += text;
  }
  // A label right before the closing brace needs a statement.
  const std::string declared = locals(body);
  std::string text = signature + declared + expand(body) + "  ;\n}\n";
  if (entered_by_others_) text += "\n" + body_entering(f_.start, f_.start, "resume");
  return text;
}

std::string hook_name(const ShardSettings& settings, const std::string& hook) {
  return settings.hook_namespace.empty() ? hook : settings.hook_namespace + "::" + hook;
}

bool has_variant(const Program& program, const Function& f) {
  auto plan = program.fp.find(f.start);
  return plan != program.fp.end() && plan->second.variant;
}

std::string entry_text(const Program& program, const Function& f, const ShardSettings& settings) {
  const std::string name = fn_name(f.start);
  std::string s = "void " + name + "(vorda::sh4::Context& ctx, vorda::Memory& mem) {\n";
  // The replay check compares translated code alone: a function with a hook
  // runs host code as well and keeps no guard. The generic body and the
  // variant that the entry picks between serve every mode: mode 0.
  if (f.hooks.entry.empty() && f.hooks.exit.empty())
    s += "  if (vorda::replay::guard(ctx, mem, " + hex(f.start) + ", 0, " + name + ")) return;\n";
  if (!f.hooks.entry.empty()) s += "  if (" + hook_name(settings, f.hooks.entry) + "(ctx, mem)) return;\n";
  // Below an exit hook no jump may continue in a waiting interpreter: the
  // hook runs after the function has returned.
  if (!f.hooks.exit.empty()) s += "  const vorda::sh4::TailSite barrier;\n";
  if (has_variant(program, f))
    s += "  if (" + variant_bypass(program.fp.at(f.start)) + ") " + name + "_body(ctx, mem, 0);\n  else " + name +
         variant_suffix(program.fp.at(f.start)) + "(ctx, mem);\n";
  else
    s += "  " + name + "_body(ctx, mem, 0);\n";
  if (!f.hooks.exit.empty()) s += "  " + hook_name(settings, f.hooks.exit) + "(ctx, mem);\n";
  return s + "}\n";
}

const char* entry_shape(const Program& program, const Function& f) {
  if (!f.hooks.entry.empty()) return "entry hook";
  if (!f.hooks.exit.empty()) return "exit hook";
  if (has_variant(program, f)) return "fp dispatch";
  return "plain";
}

// What a function weighs in a shard: its compile cost in instructions of a
// small body. A large body costs more per instruction: fitted to the CPU time
// of shards of bodies of about 20 and of 1,170 instructions (50 calls), the
// latter 2.9 times as dear per instruction. A compiler's memory grows less
// than that with a body's size, so a shard filled by this weight stays near
// the memory of one of small bodies.
uint64_t shard_weight(const Function& f) {
  if (f.owner) return 1;  // a call of its owner's code
  const uint64_t n = f.code.size() + f.slots.size();
  return n + n * n / 480;
}

// Prefix sums of the functions' weights: sums[i] is the weight before function i.
std::vector<uint64_t> weight_sums(const std::vector<const Function*>& list) {
  std::vector<uint64_t> sums(1, 0);
  for (const Function* f : list) sums.push_back(sums.back() + shard_weight(*f));
  return sums;
}

// How the functions fill the shards. With a fill size k, `whole` shards share
// the bulk of the weight; a program of more than four fills then ends on a
// taper of `per_level` shards each of k/2, k/4 and k/8, compiled last (the
// dearest come first): a parallel build then ends on short compiles, whose
// ends lie close together, rather than waiting on a long one. The taper
// takes at most half the weight, has as many shards per level as fit (at
// most kTaperShards; no more shards than functions are filled), and none
// when even one per level does not fit. Weights of the taper are counted in
// eighths of a fill, `bulk8` the bulk's weight in eighths.
constexpr uint64_t kTaperShards = 8;
constexpr uint64_t kTaperLevels = 3;
constexpr uint64_t kTaperEighths = 7;  // eighths of a fill in one shard of each level: 4 + 2 + 1

struct Split {
  uint64_t whole = 0, per_level = 0, bulk8 = 0;
  uint64_t used() const { return whole + kTaperLevels * per_level; }
};

Split split_of(uint64_t weight, uint64_t functions, const ShardSettings& settings) {
  const uint64_t fill = settings.shard_instructions;
  const uint64_t most = std::max<uint64_t>(1, std::min<uint64_t>(settings.shards, functions));
  Split s;
  s.bulk8 = 8 * weight;
  if (fill == 0) {
    s.whole = settings.shards;
    return s;
  }
  for (uint64_t per = weight > 4 * fill ? kTaperShards : 0; per > 0; --per) {
    const uint64_t taper8 = per * kTaperEighths * fill;
    if (2 * taper8 > 8 * weight) continue;
    s.bulk8 = 8 * weight - taper8;
    s.whole = (s.bulk8 + 8 * fill - 1) / (8 * fill);
    s.per_level = per;
    if (s.whole + kTaperLevels * per <= most) return s;
  }
  s.bulk8 = 8 * weight, s.per_level = 0;
  s.whole = std::clamp<uint64_t>((weight + fill - 1) / fill, 1, most);
  return s;
}

// The first `m` shards of a taper, in eighths of a fill.
uint64_t taper_eighths(const Split& split, uint64_t m) {
  uint64_t eighths = 0;
  for (uint64_t size = 4; size > 0 && m > 0; size /= 2) {
    const uint64_t count = std::min(m, split.per_level);
    eighths += count * size;
    m -= count;
  }
  return eighths;
}

// The first function of each used shard, in address order, and the end:
// with a fill size split by weight, else by the functions' number. Shard j
// opens at the first function whose weight before it reaches the shard's
// boundary (j shares of the bulk, then the bulk and the taper's shards
// before it). A function heavier than a share opens several shards at
// once: the ones after it start a function later each, so no shard before
// the last filled one is left empty.
std::vector<uint64_t> shard_starts(const std::vector<uint64_t>& sums, const ShardSettings& settings,
                                   const Split& split) {
  const uint64_t n = sums.size() - 1, used = split.used();
  std::vector<uint64_t> starts;
  if (settings.shard_instructions == 0) {
    for (uint64_t j = 0; j <= used; ++j) starts.push_back(j * n / used);
    return starts;
  }
  const uint64_t fill = settings.shard_instructions;
  auto opens = [&](uint64_t j, uint64_t i) {
    if (j <= split.whole) return 8 * sums[i] * split.whole >= j * split.bulk8;
    return 8 * sums[i] >= split.bulk8 + fill * taper_eighths(split, j - split.whole);
  };
  starts.push_back(0);
  for (uint64_t j = 1, i = 0; j < used; ++j) {
    while (i < n && !opens(j, i)) ++i;
    starts.push_back(i);
  }
  starts.push_back(n);
  for (uint64_t j = 1; j < used && n >= used; ++j)
    starts[j] = std::min(std::max(starts[j], starts[j - 1] + 1), n - (used - j));
  return starts;
}

// Which of the used shards each file holds: with a fill size the dearest
// first, so a build that starts the files in order (make, ninja, the
// benchmark) starts the longest compiles first; else in address order.
std::vector<uint64_t> shard_order(const std::vector<uint64_t>& sums, const ShardSettings& settings,
                                  const std::vector<uint64_t>& starts) {
  std::vector<uint64_t> order(starts.size() - 1);
  for (uint64_t k = 0; k < order.size(); ++k) order[k] = k;
  if (settings.shard_instructions == 0) return order;
  auto weight = [&](uint64_t k) { return sums[starts[k + 1]] - sums[starts[k]]; };
  std::stable_sort(order.begin(), order.end(), [&](uint64_t a, uint64_t b) { return weight(a) > weight(b); });
  return order;
}

// The entries, bodies and entered code of translated functions that `text`
// names (a variant is static and defined before its use).
void named_functions(const std::string& text, std::set<uint32_t>& entries, std::set<uint32_t>& bodies,
                     std::set<uint32_t>& codes) {
  const size_t digits = 8;
  for (size_t at = text.find("fn_"); at != std::string::npos; at = text.find("fn_", at + 3)) {
    if (at > 0 && (std::isalnum(static_cast<unsigned char>(text[at - 1])) || text[at - 1] == '_')) continue;
    if (at + 3 + digits > text.size()) break;
    uint32_t address = 0;
    size_t k = 0;
    for (; k < digits; ++k) {
      const char c = text[at + 3 + k];
      if (!std::isxdigit(static_cast<unsigned char>(c)) || std::isupper(static_cast<unsigned char>(c))) break;
      address = address << 4 | uint32_t(c <= '9' ? c - '0' : c - 'a' + 10);
    }
    if (k < digits) continue;
    const std::string_view rest(text.data() + at + 3 + digits, std::min<size_t>(7, text.size() - at - 3 - digits));
    if (rest.substr(0, 5) == "_body") bodies.insert(address);
    else if (rest.substr(0, 5) == "_code") codes.insert(address);
    else if (rest.empty() || !(std::isalnum(static_cast<unsigned char>(rest[0])) || rest[0] == '_')) entries.insert(address);
  }
}

}  // namespace

std::vector<std::pair<std::string, std::string>> emit_shards(Program& program, const ShardSettings& settings) {
  std::vector<const Function*> list;
  for (const auto& [start, f] : program.functions)
    if (f.translated) list.push_back(&f);
  const uint64_t n = list.size();
  std::set<uint32_t> owners;
  for (const Function* f : list)
    if (f->owner) owners.insert(f->owner);
  const std::string banner = "// Generated by sh4xlate from " + settings.source_name + "; do not edit.\n";

  std::string header = "#pragma once\n" + banner + "#include \"tools/translator/shard_support.hpp\"\n\n";
  std::set<std::string> hook_decls;
  for (const Function* f : list) {
    if (!f->hooks.entry.empty()) hook_decls.insert(f->hooks.entry);
    if (!f->hooks.exit.empty()) hook_decls.insert(f->hooks.exit);
  }
  if (!hook_decls.empty()) {
    if (!settings.hook_namespace.empty()) header += "namespace " + settings.hook_namespace + " {\n";
    for (const std::string& h : hook_decls) header += "bool " + h + "(vorda::sh4::Context& ctx, vorda::Memory& mem);\n";
    if (!settings.hook_namespace.empty()) header += "}\n";
    header += "\n";
  }
  header += "namespace vorda::sh4 {\nextern const TranslatedFunction " + settings.table + "[];\n}\n";

  std::vector<std::pair<std::string, std::string>> files;
  files.emplace_back(settings.table + ".hpp", header);
  const uint64_t shards = settings.shards;
  const std::vector<uint64_t> sums = weight_sums(list);
  const Split split = split_of(sums.back(), n, settings);
  const uint64_t used = split.used();
  const std::vector<uint64_t> starts = shard_starts(sums, settings, split);
  const std::vector<uint64_t> order = shard_order(sums, settings, starts);
  // Each function is written on its own, into its own sink; the sinks are
  // merged in the order the files hold the functions. The functions are
  // written in waves in that order, each wave's texts appended to their
  // files before the next is written: only one wave's are held twice.
  std::vector<uint64_t> sequence, file_of;
  for (uint64_t j = 1; j <= used; ++j)
    for (uint64_t i = starts[order[j - 1]]; i < starts[order[j - 1] + 1]; ++i)
      sequence.push_back(i), file_of.push_back(j - 1);
  std::vector<std::string> bodies(shards);
  std::vector<BodySink> sinks(n);
  const size_t wave = 64 * size_t(jobs());
  for (size_t from = 0; from < sequence.size(); from += wave) {
    std::vector<std::string> written(std::min(wave, sequence.size() - from));
    for_each_item(written.size(), [&](size_t k) {
      const uint64_t i = sequence[from + k];
      std::string& text = written[k];
      BodyWriter writer(program, sinks[i], *list[i], false, &settings.miscompile, owners.count(list[i]->start) != 0);
      text += "\n" + writer.write() + "\n";
      if (has_variant(program, *list[i]))
        text += BodyWriter(program, sinks[i], *list[i], true, &settings.miscompile).write() + "\n";
      text += entry_text(program, *list[i], settings);
    });
    for (size_t k = 0; k < written.size(); ++k) bodies[file_of[from + k]] += written[k];
  }
  for (uint64_t i : sequence) {
    program.folded_literals.merge(sinks[i].literals.folded);
    program.loaded_literals.merge(sinks[i].literals.loaded);
    if (!sinks[i].back_edges.empty()) program.back_edges[list[i]->start].merge(sinks[i].back_edges);
  }
  std::vector<std::string> texts(shards);
  for_each_item(shards, [&](size_t k) {
    const uint64_t j = k + 1;
    std::string& text = texts[k];
    if (j > used && j < shards) {
      text = banner + "// Empty: the program fills " + std::to_string(used) + " shards.\n";
      return;
    }
    text = std::move(bodies[k]);
    // Each shard declares only the functions it names: declaring all of a
    // large program's in every shard made each compiler parse and keep them.
    std::set<uint32_t> entries, bodies, codes;
    if (j == shards)
      for (const Function* f : list) entries.insert(f->start), bodies.insert(f->start);
    named_functions(text, entries, bodies, codes);
    std::string declarations;
    for (uint32_t a : entries) declarations += "void " + fn_name(a) + "(vorda::sh4::Context& ctx, vorda::Memory& mem);\n";
    for (uint32_t a : bodies) declarations += "void " + body_name(a) + kBodyParameters + ";\n";
    for (uint32_t a : codes) declarations += "void " + code_name(a) + kCodeParameters + ";\n";
    text = banner + "#include \"" + settings.table + ".hpp\"\n" + (declarations.empty() ? "" : "\n" + declarations) + text;
    if (j == shards && n > 0) {
      text += "\nnamespace vorda::sh4 {\n\nconst TranslatedFunction " + settings.table + "[] = {\n";
      for (const Function* f : list) {
        const std::string name = fn_name(f->start);
        text += "    {" + hex(f->start) + ", " + name + ", nullptr, 0, " + hex(f->end) + ", " + name + "_body},\n";
      }
      text += "};\n\n}  // namespace vorda::sh4\n\nnamespace {\n\nstruct Registration {\n  Registration() { "
              "vorda::sh4::register_functions(vorda::sh4::" +
              settings.table + ", " + std::to_string(n) + ");" +
              (settings.image_sha1.empty() ? "" : " vorda::sh4::register_image_digest(\"" + settings.image_sha1 + "\");") +
              " }\n} registration;\n\n}  // namespace\n";
    }
  });
  for (uint64_t j = 1; j <= shards; ++j)
    files.emplace_back(settings.table + "_" + std::to_string(j) + ".cpp", std::move(texts[j - 1]));
  return files;
}

namespace {

// "variant", and "fp": whether the function is mode-preserving, whether its
// variant only forwards, and how many mode-dependent instructions each
// translation reaches with the mode unknown (tests) and known (fixed), and
// the entry mode the variant is translated in.
std::string fp_report(const Program& program, const Function& f) {
  auto it = program.fp.find(f.start);
  const FpPlan plan = it == program.fp.end() ? FpPlan{} : it->second;
  auto b = [](bool v) { return std::string(v ? "true" : "false"); };
  return "\"variant\": " + b(plan.variant) + ", \"fp\": {\"preserving\": " + b(plan.preserving) +
         ", \"forwarding\": " + b(plan.forwarding) + ", \"body_tests\": " + std::to_string(plan.body_tests) +
         ", \"variant_tests\": " + std::to_string(plan.variant_tests) +
         ", \"variant_fixed\": " + std::to_string(plan.variant_fixed) + ", \"variant_mode\": \"" +
         variant_suffix(plan).substr(1) + "\"}";
}

}  // namespace

std::string report_json(const Program& program, const ShardSettings& settings) {
  auto q = [](uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "\"0x%08x\"", v);
    return std::string(text);
  };
  auto list = [&](const std::set<uint32_t>& values) {
    std::string s = "[";
    for (uint32_t v : values) s += (s.size() > 1 ? ", " : "") + q(v);
    return s + "]";
  };
  std::string s = "{\n  \"source\": \"" + settings.source_name + "\",\n  \"table\": \"" + settings.table +
                  "\",\n  \"shards\": " + std::to_string(settings.shards) + ",\n  \"functions\": [\n";
  std::vector<std::string> lines(program.functions.size());
  for_each_function(program, [&](size_t i, const Function& f) {
    const uint32_t start = f.start;
    lines[i] = "    {\"start\": " + q(f.start) + ", \"end\": " + q(f.end) + ", \"translated\": " +
         (f.translated ? "true" : "false") + ", \"entry\": \"" + entry_shape(program, f) + "\", " +
         fp_report(program, f) + (f.owner ? ", \"enters\": " + q(f.owner) : std::string()) +
         ", \"instructions\": " + std::to_string(f.code.size() + f.slots.size()) +
         ", \"resume_points\": " + list(f.resume_points) + ", \"back_edges\": " +
         list(program.back_edges.count(start) ? program.back_edges.at(start) : std::set<uint32_t>{}) + ", \"untranslatable\": " + list(f.untranslatable) + "}";
  });
  bool first = true;
  for (const std::string& line : lines) {
    if (!first) s += ",\n";
    first = false;
    s += line;
  }
  s += "\n  ],\n  \"folded_literals\": " + list(program.folded_literals) +
       ",\n  \"loaded_literals\": " + list(program.loaded_literals) +
       ",\n  \"folded_near_unknown_stores\": " + list(folded_near_unknown_stores(program)) +
       ",\n  \"unreached_entries\": " + list(unreached_entries(program)) + ",\n  \"refused_candidates\": [";
  first = true;
  for (const auto& [candidate, reason] : program.refused) {
    s += std::string(first ? "\n" : ",\n") + "    {\"address\": " + q(candidate) + ", \"reason\": \"" + reason + "\"}";
    first = false;
  }
  s += std::string(first ? "" : "\n  ") + "]\n}\n";
  return s;
}

}  // namespace vorda::xlate
