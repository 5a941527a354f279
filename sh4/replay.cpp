/*
 * Checks calls of translated functions against a second run from the same starting state.
 * guarded_call wraps an entry in a CallScope, whose constructor and destructor report to the
 * active Recorder. The recorder snapshots the context and journals stores from enter on; exit
 * rolls both back, makes the reference run, compares, and reinstates the translated result. One
 * capture is open at a time, named by `active`, and `replaying` keeps calls made by the reference
 * run from being recorded.
 */
#include "sh4/replay.hpp"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <utility>

#include "sh4/interpreter.hpp"
#include "sh4/registry.hpp"
#include "sh4/runtime.hpp"

namespace vorda::replay {

Recorder* active_recorder = nullptr;

namespace {

// Set by guarded_call just before it re-enters the entry it guards.
bool reentering = false;

[[gnu::format(printf, 2, 3)]] void append(std::string& out, const char* format, ...) {
  char buffer[256];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  // vsnprintf returns the untruncated length, so it is capped at the 255 characters the buffer can
  // hold.
  if (n > 0) out.append(buffer, std::min(size_t(n), sizeof buffer - 1));
}

// Comparing bit patterns lets identical NaNs agree and tells +0 from -0, which a float comparison
// would not.
uint32_t bits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, sizeof u);
  return u;
}

unsigned fpscr_pr(uint32_t fpscr) { return (fpscr >> 19) & 1; }
unsigned fpscr_sz(uint32_t fpscr) { return (fpscr >> 20) & 1; }

}  // namespace

void set_recorder(Recorder* recorder) {
  // A capture left open (its call unwound by an exception) must not keep the
  // journal on once its recorder is gone.
  if (active_recorder && active_recorder != recorder) active_recorder->abandon_capture();
  active_recorder = recorder;
}

std::string format_difference(const char* name, uint64_t translated, uint64_t interpreted) {
  char buffer[160];
  std::snprintf(buffer, sizeof buffer, "%s: translated %016llx, interpreted %016llx", name,
                (unsigned long long)translated, (unsigned long long)interpreted);
  return buffer;
}

bool Recorder::selected(uint32_t function) const {
  return only.empty() || std::find(only.begin(), only.end(), function) != only.end();
}

// Only the bits marked fixed are checked: fp_mode 3 demands pr=1 and leaves sz open, and 0 skips
// the check. Each mismatching call is counted, but a function is listed and printed once. The call
// is entered either way.
void Recorder::enter_checked(uint32_t function, uint32_t fp_mode) {
  if (!replaying && fp_mode != 0) {
    const unsigned pr = fpscr_pr(context.fpscr), sz = fpscr_sz(context.fpscr);
    const unsigned want_pr = (fp_mode & kModePrValue) ? 1 : 0, want_sz = (fp_mode & kModeSzValue) ? 1 : 0;
    const bool mismatch =
        ((fp_mode & kModePrFixed) && want_pr != pr) || ((fp_mode & kModeSzFixed) && want_sz != sz);
    if (mismatch) {
      ++mode_mismatches;
      if (std::find(mode_mismatch_functions.begin(), mode_mismatch_functions.end(), function) ==
          mode_mismatch_functions.end()) {
        mode_mismatch_functions.push_back(function);
        std::fprintf(stderr, "replay: fn_%08x compiled for pr=%u sz=%u, entered with pr=%u sz=%u\n", function,
                     want_pr, want_sz, pr, sz);
      }
    }
  }
  enter(function);
}

void Recorder::abandon_capture() {
  if (active == 0) return;
  active = 0;
  memory.journal_enabled = 0;
  memory.journal.clear();
  memory.update_fast_paths();
}

void Recorder::enter(uint32_t function) {
  if (replaying) return;
  ++depth;
  if (active != 0) {
    if (memory.journal.size() <= kJournalLimit) return;  // part of the active capture
    ++skipped_too_long;
    // Must come before abandon_capture, which zeroes `active`. If B is entered when A's journal
    // holds 20001 entries, A is barred from later captures and B may start one of its own below.
    too_long.insert(active);
    abandon_capture();
  }
  if (!selected(function) || too_long.count(function)) return;
  active = function;
  entry_snapshot = context;
  entry_interrupts = interrupts_now();
  memory.journal.clear();
  memory.journal_enabled = 1;
  memory.journal_touched_device = 0;
  memory.update_fast_paths();
}

// Expects memory and context already rolled back to the entry. The interpreter stops at the
// entry's PR, the caller's return address; reaching the instruction limit or an exception return
// counts as failure, as does a missing entry in self-check.
bool Recorder::reference_run(uint32_t function) {
  if (self_check) {
    sh4::EntryFn entry = sh4::find_entry(function, &memory);
    if (!entry) return false;
    entry(context, memory);
    return true;
  }
  sh4::InterpretOptions options{};
  options.call_any_translated = 1;
  options.catch_nonlocal_return = 0;
  options.instruction_limit = kReferenceInstructionLimit;
  return sh4::interpret(context, memory, entry_snapshot.pr, &options, nullptr) == sh4::kInterpretStopped;
}

void Recorder::exit(uint32_t function) {
  if (replaying) return;
  if (depth != 0) --depth;
  if (function != active) return;
  active = 0;
  memory.journal_enabled = 0;
  memory.update_fast_paths();

  // The first condition that holds picks the one counter to raise. Interrupts and device accesses
  // cannot be replayed faithfully by a second run, and a changed PR means the call did not return
  // to its caller. Without an interrupt counter the first test never holds.
  uint64_t* skip = nullptr;
  if (interrupts_now() != entry_interrupts)
    skip = &skipped_interrupted;
  else if (memory.journal_touched_device)
    skip = &skipped_device;
  else if (context.pr != entry_snapshot.pr)
    skip = &skipped_nonlocal;
  if (skip) {
    ++*skip;
    memory.journal.clear();  // the translated run's stores stay
    return;
  }

  // Both copies must be taken before the rollback, because the reference run reuses the live
  // context and journal.
  const sh4::Context translated = context;
  std::vector<mem::JournalEntry> translated_journal = memory.journal;
  memory.journal_undo();
  memory.journal.clear();
  memory.journal_enabled = 1;
  memory.journal_touched_device = 0;
  memory.update_fast_paths();
  context = entry_snapshot;
  // interpret is given a stop address but no start, so the start has to be in the context.
  context.pc = function;
  replaying = 1;

  // Whatever ends the reference run, the translated run's state is put back
  // below. A non-local return is a failed run; a stop of the run or a fault
  // is kept and passed on once the state is restored.
  bool ok = false;
  try {
    ok = reference_run(function);
  } catch (const sh4::NonLocalReturn&) {
  } catch (...) {
    pending = std::current_exception();
  }

  replaying = 0;
  memory.journal_enabled = 0;
  memory.update_fast_paths();
  // A reference run that failed or touched a device is counted under skipped_nonlocal, whatever
  // the cause.
  if (!ok || memory.journal_touched_device) {
    ++skipped_nonlocal;
  } else {
    compare(function, translated, translated_journal);
    ++compared;
  }
  // The undo needs the reference journal, so it precedes the move that overwrites it. If a word
  // was 1 at entry, the translated run stored 5 and the reference 7, it goes back to 1 here and
  // the redo makes it 5.
  memory.journal_undo();
  memory.journal = std::move(translated_journal);
  memory.journal_redo();
  memory.journal.clear();
  context = translated;
}

// Must run before the reference stores are undone: the live context and memory.journal are the
// reference side. PC and PR are not compared.
void Recorder::compare(uint32_t function, const sh4::Context& translated,
                       const std::vector<mem::JournalEntry>& journal) {
  const sh4::Context& reference = context;
  const size_t before = disagreements.size();
  auto differ = [&](const char* name, uint32_t a, uint32_t b) {
    if (a != b) disagreements.push_back({function, format_difference(name, a, b)});
  };
  char name[8];
  for (unsigned i = 0; i < 16; ++i) {
    std::snprintf(name, sizeof name, "r%u", i);
    differ(name, translated.r[i], reference.r[i]);
  }
  for (unsigned i = 0; i < 16; ++i) {
    std::snprintf(name, sizeof name, "fr%u", i);
    differ(name, bits(translated.fr[i]), bits(reference.fr[i]));
  }
  differ("t", translated.t, reference.t);
  differ("macl", translated.macl, reference.macl);
  differ("mach", translated.mach, reference.mach);
  differ("fpul", translated.fpul, reference.fpul);
  differ("fpscr", translated.fpscr, reference.fpscr);
  differ("gbr", translated.gbr, reference.gbr);

  const std::vector<mem::JournalEntry>& other = memory.journal;
  const size_t common = std::min(journal.size(), other.size());
  // Only the first differing store is reported, since one missing store shifts all that follow.
  // Stores A, B, C against A, C give a difference at index 1 and then a count of 3 against 2.
  for (size_t i = 0; i < common; ++i) {
    const mem::JournalEntry& a = journal[i];
    const mem::JournalEntry& b = other[i];
    if (a.address == b.address && a.size == b.size && a.new_value == b.new_value) continue;
    std::string text;
    append(text, "store %zu: translated %u bytes of %016llx to %08x, interpreted %u bytes of %016llx to %08x",
           i, a.size, (unsigned long long)a.new_value, a.address, b.size, (unsigned long long)b.new_value,
           b.address);
    disagreements.push_back({function, std::move(text)});
    break;
  }
  if (journal.size() != other.size()) {
    std::string text;
    append(text, "store count: translated %zu, interpreted %zu", journal.size(), other.size());
    disagreements.push_back({function, std::move(text)});
  }

  if (disagreements.size() == before || !print_disagreements) return;
  std::string out;
  // The mode at entry is shown, as the function may have changed FPSCR since.
  const uint32_t fpscr = entry_snapshot.fpscr;
  append(out, "replay: fn_%08x disagrees with the interpreter (entry fpscr %08x, pr=%u sz=%u)\n", function,
         fpscr, fpscr_pr(fpscr), fpscr_sz(fpscr));
  for (size_t i = before; i < disagreements.size(); ++i) append(out, "  %s\n", disagreements[i].text.c_str());
  std::fputs(out.c_str(), stderr);
}

std::string Recorder::banner() const {
  std::string out;
  append(out, "replay: comparing %s against %s\n", only.empty() ? "every function" : "the named functions",
         self_check ? "the translated code again (self-check)" : "the interpreter");
  return out;
}

std::string Recorder::report() const {
  std::string out;
  const uint64_t skipped = skipped_device + skipped_interrupted + skipped_nonlocal + skipped_too_long;
  append(
      out,
      "replay: %llu calls compared, %llu skipped (device writes %llu, interrupts %llu, non-local returns %llu, "
      "too long %llu), %zu disagreements\n",
      (unsigned long long)compared, (unsigned long long)skipped, (unsigned long long)skipped_device,
      (unsigned long long)skipped_interrupted, (unsigned long long)skipped_nonlocal,
      (unsigned long long)skipped_too_long, disagreements.size());
  append(
      out,
      "replay: %llu calls entered in a floating-point mode the emitter did not compile for, in %zu functions\n",
      (unsigned long long)mode_mismatches, mode_mismatch_functions.size());
  for (uint32_t f : mode_mismatch_functions) append(out, "  fn_%08x\n", f);
  for (const Disagreement& d : disagreements) {
    out += "  ";
    append(out, "fn_%08x: ", d.function);
    out += d.text;
    out += '\n';
  }
  return out;
}

// The saved exception count lets the destructor tell an unwind of this call from a normal return
// inside an outer unwind. Opened at count 1 and closed at 1, the scope still calls exit, but a
// pending exception stays held.
CallScope::CallScope(uint32_t function, uint32_t fp_mode) noexcept
    : function(function), fp_mode(fp_mode), uncaught(std::uncaught_exceptions()) {
  if (Recorder* r = recorder()) r->enter_checked(function, fp_mode);
}

CallScope::~CallScope() noexcept(false) {
  // A call being unwound (a non-local return, a stop, a fault) never reaches exit.
  if (std::uncaught_exceptions() != uncaught) return;
  Recorder* r = recorder();
  if (!r) return;
  r->exit(function);
  // Pass on what ended the reference run, unless this scope is itself being
  // destroyed during an unwind, where throwing would end the process.
  if (r->pending && std::uncaught_exceptions() == 0)
    std::rethrow_exception(std::exchange(r->pending, nullptr));
}

}  // namespace vorda::replay

namespace vorda::replay {

// Returns true when the call has been carried out here, and false when the caller is the
// re-entered body and must run its own code.
bool guarded_call(sh4::Context& ctx, Memory& mem, uint32_t function, uint32_t fp_mode,
                  void (*entry)(sh4::Context&, Memory&)) {
  if (reentering) {
    // Cleared at the first re-entry, so calls made further inside the body are guarded in their
    // turn.
    reentering = false;
    return false;
  }
  // Lives until the return, so the recorder's exit runs after entry has finished.
  const CallScope scope(function, fp_mode);
  reentering = true;
  entry(ctx, mem);
  return true;
}

}  // namespace vorda::replay
