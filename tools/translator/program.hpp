#pragma once
// The translator's view of a guest program: its bytes by address, the
// function starts and extents found in it, and what each function's body
// needs to be emitted (resume points, folded literals, untranslatable words).

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "sh4/decoder.hpp"
#include "tools/translator/plausible.hpp"

namespace vorda::xlate {

// Guest bytes by address; several disjoint ranges.
class Image {
 public:
  void add(uint32_t address, const std::vector<uint8_t>& bytes, bool executable = true);
  bool contains(uint32_t address, uint32_t size) const;
  bool executable(uint32_t address) const;  // in a range that holds code (an ELF's PF_X segments)
  uint16_t word(uint32_t address) const;    // contains(address, 2) must hold
  uint32_t dword(uint32_t address) const;   // contains(address, 4) must hold
  uint32_t end_of_range(uint32_t address) const;  // exclusive end of the range holding address
  std::vector<std::pair<uint32_t, uint32_t>> ranges() const;  // [start, end) of each range
  std::vector<uint32_t> aligned_dwords() const;  // the value of every 4-aligned word, in address order

 private:
  struct Range {
    uint32_t address;
    std::vector<uint8_t> bytes;
    bool executable;
  };
  const Range* find(uint32_t address) const;
  std::vector<Range> ranges_;  // sorted by address
};

// How a function's entry is shaped by the description's hooks.
struct HookNames {
  std::string entry;  // C++ name of the "@entry" hook, or empty
  std::string exit;   // C++ name of the "@exit" hook, or empty
};

struct Function {
  uint32_t start = 0;
  uint32_t end = 0;     // exclusive
  uint32_t limit = 0;   // exploration bound: the next seeded start, or the end of the image
  bool translated = true;
  std::set<uint32_t> code;            // addresses of instructions reached outside delay slots
  std::set<uint32_t> slots;           // delay-slot addresses
  std::set<uint32_t> resume_points;   // the start included
  std::set<uint32_t> untranslatable;  // words emitted as unimplemented_instruction
  HookNames hooks;
  // The start of the function whose body this one enters at its own start,
  // as a call (0: it has a body of its own). Its code is all the owner's too.
  uint32_t owner = 0;
};

struct Options {
  std::set<uint32_t> untranslated;    // starts that keep no record
  uint32_t leave_every = 0;           // also leave every k-th function untranslated (0 = none)
  std::set<uint32_t> no_fold;         // literal addresses always loaded at run time
  bool symbols = true;                // seed starts from the ELF's function symbols
};

// The floating-point mode an instruction is translated in: PR in bit 0 and SZ
// in bit 1 when the bit it depends on is known (the other may be 0 then),
// else kModeUnknown (its generic form tests FPSCR).
using FpMode = int8_t;
inline constexpr FpMode kModeUnknown = -1;
inline constexpr FpMode kModePr = 1;
inline constexpr FpMode kModeSz = 2;

// What the floating-point analysis decided for one function.
struct FpPlan {
  bool preserving = false;  // returns with the PR and SZ it was called with
  bool variant = false;     // has a variant for one entry mode (and a dispatching entry)
  bool forwarding = false;  // the variant only calls the body
  FpMode variant_mode = 0;  // the entry mode the variant is translated in: the one its callers call it in
  std::map<uint32_t, FpMode> body, pr0sz0;  // mode by instruction address (pr0sz0: the variant's), delay slots included
  unsigned body_tests = 0, variant_tests = 0, variant_fixed = 0;  // mode-dependent instructions reached
};

struct Program {
  Image image;
  std::set<uint32_t> seeds;                    // hard starts: they bound the other extents
  std::map<uint32_t, HookNames> hooks;
  std::map<uint32_t, Function> functions;      // by start
  std::set<uint32_t> external_entries;         // translated starts of another table (declared by its header)
  std::set<uint32_t> written_literals;         // literal addresses guest stores reach
  std::map<uint32_t, std::set<uint32_t>> switch_cases;  // by BRAF/JMP address: the cases of its table
  std::set<uint32_t> unknown_stores;           // starts of functions that store through an unknown address
  std::map<uint32_t, std::string> refused;     // code-range words and flow targets not taken as starts, with the reason
  std::map<uint32_t, uint32_t> flow_targets;   // targets of computed calls and jumps a function's flow knows, by
                                               // target: the lowest such call or jump
  std::set<uint32_t> folded_literals;          // filled while emitting
  std::set<uint32_t> loaded_literals;          // PC-relative literals read at run time, filled while emitting
  std::map<uint32_t, std::set<uint32_t>> back_edges;  // by start: branches with a deadline test, filled while emitting
  std::map<uint32_t, FpPlan> fp;               // by start, filled by plan_fp_modes
};

// The registers whose value is a translation-time constant, within one block.
class KnownValues {
 public:
  void clear() { known_ = 0; }
  bool get(unsigned reg, uint32_t& value) const;
  void set(unsigned reg, uint32_t value);
  void kill(unsigned reg) { known_ &= ~(1u << reg); }
  // Keeps what both know alike; true when that changed this.
  bool meet(const KnownValues& other) {
    uint32_t keep = known_ & other.known_;
    for (unsigned r = 0; r < 16; ++r)
      if ((keep & (1u << r)) && value_[r] != other.value_[r]) keep &= ~(1u << r);
    const bool changed = keep != known_;
    known_ = keep;
    return changed;
  }

 private:
  uint32_t known_ = 0;
  uint32_t value_[16] = {};
};

// The cases of the switch table a BRAF or JMP at `jump` dispatches through
// (none when it is no table's).
const std::set<uint32_t>& switch_cases(const Program& program, uint32_t jump);

// Whether a PC-relative literal of `size` bytes at `address` is folded.
bool foldable(const Program& program, uint32_t address, uint32_t size);

// The general registers (of the current bank) an instruction writes, as a
// mask; all 16 for SR writes, TRAPA and every kind not listed.
uint32_t written_registers(const sh4::Instruction& in);

// Applies one instruction to the known values (folding as `program` allows).
void track(const Program& program, KnownValues& known, const sh4::Instruction& in, uint32_t address);

// Finds every function to a fixpoint and computes extents, resume points and
// the literals guest stores reach.
void discover(Program& program, const Options& options);

// Lets every translated function whose code lies wholly in another's enter
// that one's body at its start (made a resume point of the owner), so each
// instruction is translated once; discover() does this.
void choose_owners(Program& program);
// After plan_fp_modes: keeps an owner only where its body translates every
// instruction of the entered function in the mode that function's own body
// would (else the function keeps a body of its own), and drops the variants
// of those that enter an owner.
void settle_owners(Program& program);

// The candidate starts of code reached only through data: the values of the
// image's aligned words that point at even addresses of its executable ranges
// and that no known start or resume point covers. Each maps to why it is
// refused, or to an empty text when it is a plausible start: it decodes,
// every path from it reaches a return, a jump or a known start, and none runs
// into the middle of a known function. The program's flow targets that no
// start or resume point covers are judged alike, wherever they lie in the
// image, except that their paths may run into a known function's code (a
// shared tail).
std::map<uint32_t, std::string> judge_candidates(const Program& program);

// The targets of a function's JSR, JMP, BSRF, BRAF and LDS Rm,PR that its own
// flow may bring, by the instruction's address (none: not known). Values are
// followed across its blocks, joined where paths meet as one of a few values
// (also those that only some paths bring: candidates, judged as the others),
// through MOVA, folded literals, MOV #imm, MOV, ADD, SUB, shifts, AND and OR,
// and through the words of its frame while no store the analysis cannot place
// may reach them; a call keeps R8-R15 and the frame.
std::map<uint32_t, std::vector<uint32_t>> flow_targets(const Program& program, const Function& f);

// The folded literals of functions that also store through an address the
// analysis does not know (such a store could reach them).
std::set<uint32_t> folded_near_unknown_stores(const Program& program);

// Code addresses the program takes (MOVA results, aligned words of the image)
// that lie in a translated function's code but are neither a start nor one of
// its resume points: control that arrives there runs in the interpreter.
std::set<uint32_t> unreached_entries(const Program& program);

// Whether an instruction's form depends on FPSCR.SZ or FPSCR.PR.
bool sz_dependent(sh4::Kind k);
bool pr_dependent(sh4::Kind k);

// Follows PR and SZ through every discovered function: which functions are
// mode-preserving, the mode of each instruction in the body and in the
// variant, and which functions get a variant.
void plan_fp_modes(Program& program);

// The name suffix of a function's variant ("_pr0sz0" for PR = SZ = 0) and
// the condition on `ctx.fpscr` under which its entry runs the body instead.
std::string variant_suffix(const FpPlan& plan);
std::string variant_bypass(const FpPlan& plan);

}  // namespace vorda::xlate
