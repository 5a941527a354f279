#include "sh4/runtime.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "sh4/decoder.hpp"

namespace vorda::sh4 {

namespace {

Hooks* g_hooks = nullptr;

FILE* return_trace_file() {
  static FILE* file = [] {
    const char* path = std::getenv("VORDA_TRACE_RETURNS");
    return path ? std::fopen(path, "w") : nullptr;
  }();
  return file;
}

// The innermost entry of a body by the runtime. A body that rejects the
// address it was entered with hands it to resume_failed; when that entry was
// a computed call or jump, the code there runs as a call (to its return
// address), not as a resume.
struct BodyEntry {
  uint32_t target;
  bool call;
  uint32_t pc;  // the caller's PC, for the untranslated-call record
  BodyEntry* outer;
};
BodyEntry* g_body_entry = nullptr;
TailSite* g_tail_site = nullptr;

void enter_body(const TranslatedFunction& f, Context& ctx, Memory& mem, uint32_t target, bool call, uint32_t pc) {
  BodyEntry e{target, call, pc, g_body_entry};
  g_body_entry = &e;
  struct Leave {
    BodyEntry& e;
    ~Leave() { g_body_entry = e.outer; }
  } leave{e};
  f.body(ctx, mem, target);
}

const char* resume_kind(const TranslatedFunction* f, uint32_t k) {
  if (!f) return "untranslated";
  return f->guest_start == k ? "entry" : "inside";
}

// Shared by both run loops: absorbs non-local returns until control comes
// back to the PR saved at the start.
template <typename Start>
void run_loop(Context& ctx, Memory& mem, Start start) {
  const uint32_t saved = ctx.pr;
  uint32_t x;
  try {
    start();
    return;
  } catch (const NonLocalReturn& n) {
    x = n.target;
  }
  for (;;) {
    if (x == saved) return;
    try {
      resume(ctx, mem, x);
    } catch (const NonLocalReturn& n) {
      x = n.target;
      continue;
    }
    if (ctx.pr == saved) return;
    if (trace_nonlocal())
      std::fprintf(stderr, "run_guest: resumed code returned (pc 0x%08x), continuing at pr 0x%08x\n", ctx.pc,
                   ctx.pr);
    x = ctx.pr;
  }
}

}  // namespace

TailSite::TailSite() : open_(false), pr_(0), outer_(g_tail_site) { g_tail_site = this; }
TailSite::TailSite(uint32_t pr) : open_(true), pr_(pr), outer_(g_tail_site) { g_tail_site = this; }
TailSite::~TailSite() { g_tail_site = outer_; }

bool tail_jump_allowed(Context& ctx, Memory& mem, uint32_t from) {
  const TailSite* site = g_tail_site;
  if (!site || !site->open_ || site->pr_ != ctx.pr) return false;
  // Translated code lives in RAM; nothing else is read, so no device sees this.
  if (!mem.ram || !mem::is_area3(from) || (from & mem::kRamMask) == mem::kRamMask) return false;
  switch (decode(mem::load_le<uint16_t>(mem.ram + (from & mem::kRamMask))).kind) {
    case Kind::JMP: case Kind::BRAF: case Kind::BRA: case Kind::BT: case Kind::BF: case Kind::BT_S: case Kind::BF_S:
      return true;
    default:
      return false;  // a call, or code that is no transfer
  }
}

bool trace_nonlocal() {
  static const bool on = std::getenv("VORDA_TRACE_NONLOCAL") != nullptr;
  return on;
}

void set_hooks(Hooks* h) { g_hooks = h; }
Hooks* hooks() { return g_hooks; }

std::string hex32(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", value);
  return text;
}

void check_events(Context& ctx, Memory& mem) {
  if (g_hooks) {
    TailSite barrier;
    g_hooks->poll(ctx, mem);
    return;
  }
  ctx.deadline = kNoDeadline;
}

void call_dynamic(Context& ctx, Memory& mem, uint32_t target) {
  if (EntryFn e = find_entry(target, &mem)) {
    e(ctx, mem);
    return;
  }
  if (!in_interpret_range(target & kPhysMask)) {
    const TranslatedFunction* f = find_containing_function(target, &mem);
    if (f && f->body) {
      const uint32_t pc = ctx.pc;
      ctx.pc = target;
      enter_body(*f, ctx, mem, target, true, pc);
      return;
    }
  }
  if (g_hooks) {
    if (tail_jump_allowed(ctx, mem, ctx.pc)) throw TailJump{target};
    g_hooks->call_untranslated(ctx, mem, target);
    return;
  }
  throw std::runtime_error("untranslated call target " + hex32(target) + " from pc " + hex32(ctx.pc));
}

namespace {

// Makes `target` the site's last target: the one before it becomes the first
// earlier target, and the earlier ones up to `slot` move back one (the one at
// `slot`, the target's own place or the oldest, is overwritten).
void remember_first(CallSite& site, int slot, uint32_t target, EntryFn e) {
  for (; slot > 0; --slot) {
    site.earlier_address[slot] = site.earlier_address[slot - 1];
    site.earlier_entry[slot] = site.earlier_entry[slot - 1];
  }
  site.earlier_address[0] = site.address;
  site.earlier_entry[0] = site.entry;
  site.address = target;
  site.entry = e;
}

// A miss of the site's earlier targets: the registry's entry, remembered as
// the last target when the registry caches it.
[[gnu::noinline]] void call_registry(Context& ctx, Memory& mem, uint32_t target, CallSite& site) {
  if (EntryFn e = find_entry(target, &mem)) {
    if (cached_entry(target) == e) {
      if (site.generation == entry_generation) {
        remember_first(site, CallSite::kEarlier - 1, target, e);
      } else {
        std::fill(std::begin(site.earlier_entry), std::end(site.earlier_entry), nullptr);
        site.address = target;
        site.entry = e;
      }
      site.generation = entry_generation;
    }
    e(ctx, mem);
    return;
  }
  call_dynamic(ctx, mem, target);
}

}  // namespace

// Kept free of calls but the tail calls, so that a hit among the earlier
// targets saves no registers.
void call_dynamic_miss(Context& ctx, Memory& mem, uint32_t target, CallSite& site) {
  if (site.generation == entry_generation) {
    for (int i = 0; i < CallSite::kEarlier; ++i)
      if (site.earlier_address[i] == target && site.earlier_entry[i]) {
        const EntryFn e = site.earlier_entry[i];
        if (site.missed == target) remember_first(site, i, target, e);
        else site.missed = target;
        e(ctx, mem);
        return;
      }
  }
  call_registry(ctx, mem, target, site);
}

void resume(Context& ctx, Memory& mem, uint32_t target) {
  const uint32_t k = target & kPhysMask;
  if (trace_nonlocal()) {
    const TranslatedFunction* f = find_containing_function(target, &mem);
    std::fprintf(stderr, "resume: 0x%08x -> %s 0x%08x (pr 0x%08x r15 0x%08x)\n", target, resume_kind(f, k),
                 f ? f->guest_start : 0u, ctx.pr, ctx.r[15]);
  }
  ctx.pc = target;
  if (in_interpret_range(k)) {
    resume_failed(ctx, mem, target);
    return;
  }
  if (const TranslatedFunction* f = find_containing_function(target, &mem)) {
    if (k == f->guest_start)
      f->entry(ctx, mem);
    else if (f->body)
      enter_body(*f, ctx, mem, target, false, target);
    return;
  }
  resume_failed(ctx, mem, target);
}

void resume_failed(Context& ctx, Memory& mem, uint32_t target) {
  BodyEntry* e = g_body_entry;
  if (g_hooks && e && e->call && e->target == target) {
    e->call = false;  // one hand-over per entry
    ctx.pc = e->pc;
    if (tail_jump_allowed(ctx, mem, ctx.pc)) throw TailJump{target};
    g_hooks->call_untranslated(ctx, mem, target);
    return;
  }
  if (g_hooks) {
    g_hooks->resume_untranslated(ctx, mem, target);
    return;
  }
  throw std::runtime_error("cannot resume translated code at " + hex32(target));
}

void nonlocal_return(Context& ctx, Memory&, uint32_t target) {
  if (trace_nonlocal())
    std::fprintf(stderr, "nonlocal: rts from pc 0x%08x to 0x%08x (r15 0x%08x)\n", ctx.pc, target, ctx.r[15]);
  ctx.pc = target;
  throw NonLocalReturn{target};
}

bool rte(Context& ctx, Memory& mem) {
  if (g_hooks) {
    const bool was = g_hooks->in_exception();
    g_hooks->rte(ctx, mem);
    return was;
  }
  if ((ctx.sr ^ ctx.ssr) & kSrRb) {
    for (int i = 0; i < 8; ++i) std::swap(ctx.r[i], ctx.r_bank[i]);
  }
  if ((ctx.sr ^ ctx.ssr) & 0x100000F0u) ctx.deadline = 0;
  ctx.t = ctx.ssr & 1;
  ctx.sr = ctx.ssr & kSrWriteMask;
  ctx.pc = ctx.spc;
  return false;
}

void trapa(Context& ctx, Memory& mem, uint32_t imm) {
  if (g_hooks) {
    TailSite barrier;
    g_hooks->trapa(ctx, mem, imm);
    return;
  }
  throw std::runtime_error("TRAPA #" + std::to_string(imm) + " at " + hex32(ctx.pc) +
                           " (no exception model in the bare harness)");
}

void unimplemented_instruction(Context& ctx, uint16_t word, uint32_t address) {
  char text[96];
  std::snprintf(text, sizeof text, "unimplemented instruction 0x%04x at 0x%08x", word, address);
  ctx.pc = address;
  throw std::runtime_error(text);
}

void trace_return(Context& ctx, Memory&, uint32_t address) {
  FILE* f = return_trace_file();
  if (!f) return;
  std::fprintf(f, "%08x", address);
  for (uint32_t v : ctx.r) std::fprintf(f, " %08x", v);
  std::fprintf(f, " %08x %08x\n", ctx.pr, composed_sr(ctx));
}

void run_guest(Context& ctx, Memory& mem, EntryFn entry) {
  run_loop(ctx, mem, [&] { entry(ctx, mem); });
}

void run_guest_at(Context& ctx, Memory& mem, uint32_t target) {
  run_loop(ctx, mem, [&] { call_dynamic(ctx, mem, target); });
}

}  // namespace vorda::sh4
