#pragma once
// Emitted C++ text of single instructions and of whole shards.

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "sh4/decoder.hpp"
#include "tools/translator/program.hpp"
#include "tools/translator/spans.hpp"

namespace vorda::xlate {

// "0x%08xu"
std::string hex(uint32_t v);

// The PC-relative literals a translation folded and those it loads at run time.
struct LiteralUse {
  std::set<uint32_t> folded, loaded;
};

// Decides whether a PC-relative literal becomes a constant, and records it in `use`.
class LiteralFolder {
 public:
  LiteralFolder(const Program& program, LiteralUse& use) : program_(program), use_(use) {}
  bool fold(uint32_t address, uint32_t size, uint32_t& value) const;

 private:
  const Program& program_;
  LiteralUse& use_;
};

// The statements of an instruction that neither branches nor ends its block's
// control flow (everything but the branches, calls, jumps, RTS and RTE), in
// the floating-point mode it is translated in; with `span`, its access goes
// through that span.
std::string straight_line_form(const sh4::Instruction& in, uint32_t address, const LiteralFolder& folder,
                               FpMode mode = kModeUnknown, const SpanAccess* span = nullptr);

// Whether an instruction leaves T alone: false for every kind that may write
// it, and for the kinds not listed.
bool keeps_t(sh4::Kind k);

// The statements of a floating-point-unit instruction (FLDI0 to FSCA, FSCHG,
// FRCHG) in `mode`; false for any other kind. With `span` and the mode known,
// an FMOV's access goes through that span.
bool fp_form(const sh4::Instruction& in, FpMode mode, std::string& out, const SpanAccess* span = nullptr);

// A body keeps the FR0-FR15 it computes with in locals (`fr0`...`fr15`) as it
// keeps R0-R15; moves name a register `fmN`. For the registers `body` names:
// their declarations and the statements that write the changed locals back to
// the context (`spill`, what the body's `fr_write_back()` stands for) and read
// them and the FPSCR copy `fp_mode` again (`reload`, its `fr_read()`). Empty
// when the body names none. A pair the body's double arithmetic names is one
// double local; the body's text is rewritten to reach its registers as views.
struct FpLocals {
  std::string declare, spill, reload;
};
FpLocals fp_locals(std::string& body);

// The 32-bit guest access of a body: a load expression, a store statement
// (through `span` when given).
std::string load32(const std::string& address);
std::string store32(const std::string& address, const std::string& value, const SpanAccess* span = nullptr);

// An access through a span: the test of its pointer, which names it `s_`,
// and the access's address from it.
std::string span_test(const SpanAccess& span);
std::string span_address(const SpanAccess& span);

struct ShardSettings {
  std::string table = "translated_functions";  // in namespace vorda::sh4
  uint32_t shards = 1;                         // shard files written
  uint32_t shard_instructions = 0;             // compile weight a shard is filled to; 0: fill all
  std::string hook_namespace;                  // where the description's hooks live, e.g. "bkdc::hooks"
  std::string source_name;                     // for the header comment
  std::string image_sha1;                      // SHA-1 of the image translated, checked by its runners
  std::set<uint32_t> miscompile;               // test only: instructions translated wrong
};

// The files of one translation: (file name, text), the header first.
std::vector<std::pair<std::string, std::string>> emit_shards(Program& program, const ShardSettings& settings);

// The machine-readable report of a translation (JSON).
std::string report_json(const Program& program, const ShardSettings& settings);

}  // namespace vorda::xlate
