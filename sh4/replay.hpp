#pragma once
// The replay self-check: a differential test of translated code. While one
// call of a selected translated function runs, its stores are journaled; when
// it returns, memory and context are rolled back to the call's entry, the call
// runs again in the interpreter (or translated, for the self-check), the two
// runs are compared register by register and store by store, and the
// translated run's result is put back.

#include <cstdint>
#include <exception>
#include <string>
#include <unordered_set>
#include <vector>

#include "mem/dc_memory.hpp"
#include "sh4/context.hpp"
#include "sh4/replay_guard.hpp"

namespace vorda::replay {

struct Disagreement {
  uint32_t function;
  std::string text;
};

// The journal size up to which a call nested in a capture is part of it.
inline constexpr size_t kJournalLimit = 20000;
// Instructions the interpreter may run for one reference run.
inline constexpr uint64_t kReferenceInstructionLimit = 2000000;

// Bits of a floating-point mode a function was compiled for.
inline constexpr uint32_t kModePrFixed = 1u << 0;
inline constexpr uint32_t kModePrValue = 1u << 1;
inline constexpr uint32_t kModeSzFixed = 1u << 2;
inline constexpr uint32_t kModeSzValue = 1u << 3;

class Recorder {
 public:
  Recorder(sh4::Context& context, mem::DcMemory& memory, const uint64_t* interrupt_count = nullptr)
      : interrupt_count(interrupt_count), context(context), memory(memory) {}
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  void enter_checked(uint32_t function, uint32_t fp_mode);
  void enter(uint32_t function);
  void exit(uint32_t function);
  void compare(uint32_t function, const sh4::Context& translated,
               const std::vector<mem::JournalEntry>& journal);
  bool selected(uint32_t function) const;

  // Ends an active capture without comparing: the journal is switched off and
  // emptied, the stores made so far stay.
  void abandon_capture();

  // The host shell's lines: what is compared against what, and the totals.
  std::string banner() const;
  std::string report() const;

  const uint64_t* interrupt_count;
  std::vector<uint32_t> only;
  uint8_t self_check = 0;
  uint8_t print_disagreements = 0;
  uint64_t compared = 0;
  uint64_t skipped_device = 0;
  uint64_t skipped_interrupted = 0;
  uint64_t skipped_nonlocal = 0;
  uint64_t skipped_too_long = 0;
  uint64_t mode_mismatches = 0;
  std::vector<uint32_t> mode_mismatch_functions;
  sh4::Context& context;
  mem::DcMemory& memory;
  uint32_t depth = 0;
  uint8_t replaying = 0;
  std::unordered_set<uint32_t> too_long;
  uint32_t active = 0;
  sh4::Context entry_snapshot{};
  uint64_t entry_interrupts = 0;
  std::vector<Disagreement> disagreements;

  // A stop or fault that the reference run raised, held while the guest state
  // is restored; the guard passes it on once `exit` has returned.
  std::exception_ptr pending;

 private:
  uint64_t interrupts_now() const { return interrupt_count ? *interrupt_count : 0; }
  bool reference_run(uint32_t function);
};

inline Recorder* recorder() { return active_recorder; }
void set_recorder(Recorder* recorder);

// Opened first thing in a translated body with its own guest address and the
// floating-point mode it was compiled for (0 = generic).
class CallScope {
 public:
  CallScope(uint32_t function, uint32_t fp_mode) noexcept;
  // Throws nothing of its own. When the reference run was ended by a stop of
  // the run or a fault, that exception continues from here, after the guest
  // state has been restored, as if the call had raised it on returning.
  ~CallScope() noexcept(false);
  CallScope(const CallScope&) = delete;
  CallScope& operator=(const CallScope&) = delete;

  uint32_t function;
  uint32_t fp_mode;
  int uncaught;
};

// "%s: translated %016llx, interpreted %016llx"
std::string format_difference(const char* name, uint64_t translated, uint64_t interpreted);

}  // namespace vorda::replay
