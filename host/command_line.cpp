/*
 * Turns the program's argument words into an Options value and prints the usage text. Parsing
 * walks the words from left to right and looks each one up in a table whose entries carry a
 * function that checks the value and stores it; a word the table does not match is offered to the
 * extensions in turn. The value parsers print their own message and return false, which
 * parse_command_line turns into exit code 2. Checks that involve a final value or two options
 * together wait until all words are read. The usage text comes from a separate table, so an
 * option's parsing and its description are kept in step by hand.
 */
#include "host/command_line.hpp"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "host/extension.hpp"
#include "host/number_text.hpp"

namespace vorda::host {
namespace {

// ---- Usage text ----

struct UsageLine {
  // When set, it is printed indented by two spaces, with the description beside it.
  const char* field;  // null: a line printed as it stands
  // Both kinds of line pass through put_formatted, so a literal percent sign before another '%' or
  // an 's' has to be written "%%".
  const char* text;   // "\n" separates the description's lines
};

// Printed from top to bottom, so the order here is the order on screen. Nothing links these rows
// to kOptions: a new option needs a row in each, and a row here alone accepts nothing.
const UsageLine kUsage[] = {
    {nullptr, "usage: %s --game FILE [--settings] [--quick] [options]"},
    {nullptr, "Use --config FILE for the original developer CLI, headless unless --window."},
    {nullptr, ""},
    {nullptr, "Playing:"},
    {"--window", "open a window and play; implies sound"},
    {"--scale N", "draw at N times the guest's 640x480 (1 to 8, default 1)"},
    {"--render-aspect A", "render target shape for anamorphic widescreen (e.g. 1.7778)"},
    {"--fullscreen", "start fullscreen (Alt+Enter toggles)"},
    {"--interpolate",
     "draw a blended frame between two game frames (needs a display\n"
     "above 60 Hz to be seen; docs/INTERPOLATION.md in vordacomp)"},
    {"--interpolate-auto", "the same, only when the window's display is above 60 Hz"},
    {"--sync-display",
     "pace at the display's rate when it is within 0.5%% of the\n"
     "game's (60 Hz for a 59.94 Hz game: +0.1%% speed, no repeats)"},
    {"--fps", "start with the on-screen frame-rate counter showing"},
    {"--present-path P", "vulkan (default) or dxgi (Windows: flip model, lower latency)"},
    {"--present-mode M",
     "vsync (default), mailbox or immediate. The default paces the\n"
     "whole run to the panel, so --unthrottled with a window measures\n"
     "the refresh rate rather than the emulator."},
    {"--bindings FILE", "read a legacy controller profile"},
    {"--disc FILE",
     "the disc image (.gdi, .cue or .chd) instead of the config's\n"
     "[disc] image."},
    {"--vmu FILE",
     "a 128 KB memory-card image; writes are saved back to it.\n"
     "Created, blank and formatted, if the path does not exist. A file\n"
     "that is not a card is refused, never overwritten."},
    {"--mod DIR",
     "serve DIR's files in place of the disc's (repeatable; the first\n"
     "--mod providing a file wins; vordacomp docs/MODS.md)"},
    {"--rumble N", "controller rumble strength, 0 (off) to 100 percent (default)"},
    {"--volume N", "master volume, 0 to 100 percent (default 100)"},
    {"--soft-clip", "round loud peaks off instead of the console's hard clipping"},
    {"--texture-pack DIR",
     "replace textures with DIR/**/*_<hash>.png (with --window;\n"
     "vordacomp docs/TEXTURE-PACKS.md)"},
    {"--dump-textures DIR", "write each distinct texture once as DIR/<w>x<h>_<fmt>_<hash>.png"},
    {"--flash FILE", "a 128 KB console flash image; without it one is synthesised"},
    {"--no-create-vmu", "fail instead of creating a missing card"},
    {"--unthrottled", "run as fast as the host can rather than at the guest's clock"},
    {"--no-audio / --audio", "force sound off, or on for a headless run"},
    {nullptr, ""},
    {nullptr, "Menus: arrows / WASD, Enter selects, Esc goes back. In a match, Esc pauses."},
    {nullptr, "Change keys, mouse and gamepad in Options. F10 toggles FPS, F11 captures a frame,"},
    {nullptr, "F12 takes a screenshot. Choose Quit Game from the main menu to exit."},
    {nullptr, "Screenshots and captures go to the captures/ folder of the data directory:"},
    {nullptr, "~/.local/share/BrakmorDC/ on Linux, or the folder MERIDLAUNCHER_DATA names."},
    {nullptr, ""},
    {nullptr, "How long to run:"},
    {"--max-frames N",
     "stop after N guest frames. Without it, and without\n"
     "--max-seconds or --stop-on-ta, the run continues until you quit\n"
     "or it faults."},
    {"--max-seconds S", "stop after S seconds of guest time"},
    {"--stop-on-ta", "stop at the first display-list write"},
    {nullptr, ""},
    {nullptr, "Reproducing a run:"},
    {"--rtc-seed N", "fix the console clock so two runs do the same thing"},
    {"--press B@F[,B@F...]",
     "hold a button for 8 frames from frame F (a b c x y z start\n"
     "up down left right), to get past screens that wait for input"},
    {nullptr, ""},
    {nullptr, "Reporting what happened:"},
    {"--report FILE", "write the end-of-run report to a file as well as stdout"},
    {"--suggest-config FILE",
     "write the TOML this run earned: the call targets discovery\n"
     "never reached, and the regions the program copied and ran\n"
     "elsewhere. Paste into the game's config and rebuild."},
    {"--dump-ta FILE",
     "capture a render's display list; without --dump-ta-frame or\n"
     "--dump-ta-at-frame it writes the first 64 as FILE.000, .001, ..."},
    {"--dump-ta-frame N", "capture the Nth render only"},
    {"--dump-ta-at-frame N", "capture the first render at or after guest frame N"},
    {"--dump-ta-count K", "with --dump-ta-at-frame: K consecutive renders, FILE.000..."},
    {"--dump-vram FILE", "video memory and the PVR registers from the same instant"},
    {"--dump-aram FILE", "the 2 MB of sound RAM at the stop"},
    {"--dump ADDR:LEN", "a memory range at the stop"},
    {"--screenshot-at N[,N]", "write a screenshot at each listed presented frame (F12)"},
    {"--capture-at N", "write a full frame capture at the Nth (F11 by hand)"},
    {"--wav FILE", "record the audio as 16-bit stereo 44.1 kHz"},
    {"--sample N", "sample the CPU every N cycles (--sample-file FILE)"},
    {"--profile FILE",
     "sample the game thread's host call stacks (~1 kHz) into FILE;\n"
     "tools/profile.py names them (--profile-interval US)"},
    {nullptr, ""},
    {nullptr, "Finding where two runs diverged (docs/differential-harness.md):"},
    {"--write-hash FILE", "a rolling hash of every guest write, one line per frame"},
    {"--write-log FILE", "every store in a window of the write sequence, with call sites"},
    {"--write-log-range F:N", "which window: N stores from the Fth"},
    {"--mask-segment", "ignore pointer segment bits when hashing and logging"},
    {"--no-fast-forward", "run every iteration of status-register poll loops\n"
                          "rather than jumping them to the next event"},
    {nullptr, ""},
    {nullptr, "Development build only:"},
    {"--interpret", "run everything through the interpreter"},
    {"--replay", "check each translated call against the interpreter"},
    {"--replay-self-check", "check the replay harness against itself"},
    {"--replay-only ADDR", "restrict the replay check to one function"},
    {"--validation", "turn on Vulkan validation layers"},
    {"--framebuffer-writeback", "write rendered frames back into video memory"},
};

constexpr std::size_t kDescriptionColumn = 25;  // characters before a description line

// The usage lines are a format whose only conversions are "%s" (the program
// name) and "%%".
void put_formatted(std::string& out, std::string_view format, const char* program) {
  // A '%' that is the last character, or is followed by anything but 's' or '%', is copied as it
  // stands. So "0.5%% of" comes out as "0.5% of". The extra ++i skips the second character of a
  // conversion.
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '%' && i + 1 < format.size()) {
      if (format[i + 1] == 's') {
        out += program;
        ++i;
        continue;
      }
      if (format[i + 1] == '%') {
        out += '%';
        ++i;
        continue;
      }
    }
    out += format[i];
  }
}

// Builds the whole text in memory, expanding the program name on the way, so that the caller only
// has to write out finished bytes.
std::string usage_text(const char* program) {
  std::string out;
  for (const UsageLine& line : kUsage) {
    if (!line.field) {
      put_formatted(out, line.text, program);
      out += '\n';
      continue;
    }
    std::string lead = std::string("  ") + line.field;
    // Pads the option to the description column, or adds two spaces when it already reaches that
    // far. "--fps" makes a lead of 7 characters and gets 18 spaces; "--framebuffer-writeback"
    // makes exactly 25, so its description starts two columns further right. Without the test the
    // unsigned subtraction would wrap for a longer lead.
    lead.append(lead.size() < kDescriptionColumn ? kDescriptionColumn - lead.size() : 2, ' ');
    std::string_view text = line.text;
    // One pass for each line of the description: the first follows the option, the later ones
    // follow a blank lead of the same column width. A text without "\n" still gets its one line,
    // because the exit test comes after the printing.
    for (bool first = true;; first = false) {
      std::size_t end = text.find('\n');
      out += first ? lead : std::string(kDescriptionColumn, ' ');
      put_formatted(out, text.substr(0, end), program);
      out += '\n';
      // With no newline left, end is npos; the substr above has then taken the whole rest, and end
      // + 1 must not be used to advance.
      if (end == std::string_view::npos) break;
      text.remove_prefix(end + 1);
    }
  }
  return out;
}

// ---- Values ----

bool number_error(std::FILE* err, const char* option, const char* value, uint64_t max, bool too_large) {
  // `max` appears only in the out-of-range message, which is why callers reporting malformed text
  // can pass 0 for it.
  if (too_large) {
    std::fprintf(err, "%s: out of range: \"%s\" (at most %llu)\n", option, value, (unsigned long long)max);
  } else {
    std::fprintf(err, "%s: not a number: \"%s\"\n", option, value);
  }
  // The constant false lets a parser report and fail in a single return statement.
  return false;
}

// One unsigned number of at most max, the whole of text.
bool parse_number(std::FILE* err, const char* option, const char* value, std::string_view text, uint64_t max,
                  uint64_t& out) {
  CNumber n = read_c_number(text);
  // The zero test is needed for empty text, where used and size would both be 0 and pass as equal.
  // It is what refuses the empty part in a list such as "10,,20".
  if (n.used == 0 || n.used != text.size()) return number_error(err, option, value, max, false);
  // An overflow is tested beside the limit because with max at UINT64_MAX the comparison alone can
  // never be true. `out` is written only after both tests, so a refused value leaves it alone.
  if (n.overflow || n.value > max) return number_error(err, option, value, max, true);
  out = n.value;
  return true;
}

// The word is passed twice: once to be quoted in a message, once as the text to read. They differ
// only for callers that parse a part of a word.
bool parse_u64(std::FILE* err, const char* option, const char* value, uint64_t& out) {
  return parse_number(err, option, value, value, UINT64_MAX, out);
}

// Reads into 64 bits first, so 4294967296 is refused as out of range instead of being narrowed to
// 0.
bool parse_u32(std::FILE* err, const char* option, const char* value, uint32_t& out) {
  uint64_t v;
  if (!parse_number(err, option, value, value, UINT32_MAX, v)) return false;
  out = uint32_t(v);
  return true;
}

// A decimal integer, kept within 0 to 100.
bool parse_percentage(std::FILE* err, const char* option, const char* value, int32_t& out) {
  // Out-of-range numbers are clamped without a message, and only malformed text fails: "250" gives
  // 100, "-5" gives 0, while "50%", "-" and an empty word are errors.
  const char* p = value;
  bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  if (*p < '0' || *p > '9') return number_error(err, option, value, 0, false);
  uint64_t magnitude = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    // Stops growing once it has four digits, so it never passes 9999 and a digit string of any
    // length cannot overflow. The remaining digits are still stepped over, so the check for
    // trailing text sees the true end.
    if (magnitude < 1000) magnitude = magnitude * 10 + uint64_t(*p - '0');
  }
  if (*p) return number_error(err, option, value, 0, false);
  out = negative ? 0 : int32_t(magnitude > 100 ? 100 : magnitude);
  return true;
}

// Accepts a finite number that fills the whole word: "1.7778" passes, "16:9" fails because strtof
// stops at the colon.
bool parse_float(std::FILE* err, const char* option, const char* value, float& out) {
  char* end = nullptr;
  // strtof sets errno on a range error but does not clear it on success, so an old ERANGE would
  // otherwise be taken for this call's result.
  errno = 0;
  float v = std::strtof(value, &end);
  // strtof skips leading white space by itself, so that has to be refused separately. The cast
  // keeps a negative char out of isspace, for which it would be undefined.
  if (end == value || *end || std::isspace(uint8_t(value[0]))) return number_error(err, option, value, 0, false);
  // The isfinite test catches the words "inf" and "nan", which strtof reads without a range error.
  if (errno == ERANGE || !std::isfinite(v)) {
    std::fprintf(err, "%s: out of range: \"%s\"\n", option, value);
    return false;
  }
  out = v;
  return true;
}

// Numbers separated by single commas, each the whole of its part.
bool parse_list(std::FILE* err, const char* option, const char* value, uint64_t max, std::vector<uint64_t>& out) {
  // On failure `out` still holds the parts read before the bad one, so callers pass a local vector
  // and copy from it only on success.
  std::string_view text = value;
  for (;;) {
    // Without a comma, npos makes substr take the rest of the text. After a trailing comma, as in
    // "5,", the next part is empty and the list is refused.
    std::size_t comma = text.find(',');
    uint64_t v;
    if (!parse_number(err, option, value, text.substr(0, comma), max, v)) return false;
    out.push_back(v);
    if (comma == std::string_view::npos) return true;
    text.remove_prefix(comma + 1);
  }
}

// ---- The option table, in comparison order ----

enum class Kind { flag, value, help };
using Apply = bool (*)(Options&, const char* value, std::FILE* err);

// `kind` decides whether the following word is taken, and `apply` gets null as its value for a
// flag. Help entries have no function, so they must be handled before `apply` is called.
struct OptionEntry {
  const char* name;
  Kind kind;
  Apply apply;
};

// The comma operator stores the word and then yields true as the lambda's result. A std::string
// member copies the word, but `disc` is a plain pointer, so the argument words must outlive the
// Options.
#define STRING_OPTION(name, member) \
  {name, Kind::value, [](Options& o, const char* v, std::FILE*) { return o.member = v, true; }}
// A flag can only be switched on; repeating it changes nothing, and no word here switches it off
// again.
#define FLAG_OPTION(name, member) \
  {name, Kind::flag, [](Options& o, const char*, std::FILE*) { return o.member = true, true; }}
// `name` is pasted in as a literal, so the lambda captures nothing and can convert to the plain
// function pointer that Apply is.
#define U64_OPTION(name, member) \
  {name, Kind::value, [](Options& o, const char* v, std::FILE* e) { return parse_u64(e, name, v, o.member); }}
#define U32_OPTION(name, member) \
  {name, Kind::value, [](Options& o, const char* v, std::FILE* e) { return parse_u32(e, name, v, o.member); }}
#define PERCENT_OPTION(name, member)                                                    \
  {name, Kind::value, [](Options& o, const char* v, std::FILE* e) {                     \
     return parse_percentage(e, name, v, o.member);                                     \
   }}

// "4096:64" gives address 4096 and length 64. Without a colon the same text serves for both
// numbers, so "4096" gives 4096 for each.
bool apply_dump(Options& o, const char* v, std::FILE* e) {
  std::string_view text = v;
  std::size_t colon = text.find(':');
  std::string_view address = text.substr(0, colon);
  std::string_view length = colon == std::string_view::npos ? text : text.substr(colon + 1);
  uint64_t a, n;
  if (!parse_number(e, "--dump", v, address, UINT32_MAX, a)) return false;
  if (!parse_number(e, "--dump", v, length, UINT32_MAX, n)) return false;
  // Stored only after both numbers parsed. The console run tests this text, not the numbers, to
  // decide whether to print the range, so "0:0" still counts as given.
  o.dump_range = v;
  o.dump = {uint32_t(a), uint32_t(n)};
  return true;
}

// Sets the mode in every accepted case, including 0 for vsync, so the last of several
// --present-mode options wins.
bool apply_present_mode(Options& o, const char* v, std::FILE* e) {
  if (!std::strcmp(v, "mailbox")) {
    o.present_mode = 1;
  } else if (!std::strcmp(v, "immediate")) {
    o.present_mode = 2;
  } else if (!std::strcmp(v, "vsync") || !std::strcmp(v, "fifo")) {
    o.present_mode = 0;
  } else {
    std::fprintf(e, "unknown present mode %s: vsync, mailbox or immediate\n", v);
    return false;
  }
  return true;
}

// Serves both the environment variable and --present-path, which is why null is allowed. An
// unknown name quietly selects the default, so an unrecognised --present-path also undoes a choice
// made by the environment.
int present_path_from(const char* v) {
  if (v && !std::strcmp(v, "vulkan")) return 1;
  if (v && !std::strcmp(v, "dxgi")) return 2;
  return 0;
}

bool apply_screenshot_at(Options& o, const char* v, std::FILE* e) {
  std::vector<uint64_t> frames;
  if (!parse_list(e, "--screenshot-at", v, UINT64_MAX, frames)) return false;
  // Repeated options add to one set, which sorts and drops duplicates: "30,10,30" leaves 10 and
  // 30.
  o.screenshot_at.insert(frames.begin(), frames.end());
  return true;
}

bool apply_replay_only(Options& o, const char* v, std::FILE* e) {
  std::vector<uint64_t> functions;
  // An empty word is accepted as an empty list; parse_list would refuse it as a missing number.
  if (*v && !parse_list(e, "--replay-only", v, UINT32_MAX, functions)) return false;
  o.replay_only = v;
  // Replaces the list of an earlier --replay-only, unlike --screenshot-at, which accumulates. The
  // values were limited to 32 bits above, so the narrowing loses nothing.
  o.replay_functions.assign(functions.begin(), functions.end());
  return true;
}

bool apply_write_log_range(Options& o, const char* v, std::FILE* e) {
  std::string_view text = v;
  std::size_t colon = text.find(':');
  // The count starts from the present setting, so "500" moves the start and keeps the count, while
  // "500:20" sets both.
  uint64_t start, count = o.write_log_count;
  if (!parse_number(e, "--write-log-range", v, text.substr(0, colon), UINT64_MAX, start)) return false;
  if (colon != std::string_view::npos &&
      !parse_number(e, "--write-log-range", v, text.substr(colon + 1), UINT64_MAX, count))
    return false;
  // Both fields are written only after both parts parsed, so a bad count does not leave a new
  // start behind.
  o.write_log_start = start;
  o.write_log_count = count;
  return true;
}

// Names are compared whole, so "--dump" does not catch "--dump-ta" and the rows need no special
// order among similar names. The --bindings row also sets a separate flag, which tells an empty
// file name apart from an option that was not given.
const OptionEntry kOptions[] = {
    STRING_OPTION("--config", config),
    STRING_OPTION("--report", report),
    FLAG_OPTION("--stop-on-ta", stop_on_ta),
    U64_OPTION("--max-frames", max_frames),
    {"--dump", Kind::value, apply_dump},
    STRING_OPTION("--sample-file", sample_file),
    STRING_OPTION("--profile", profile),
    U32_OPTION("--profile-interval", profile_interval),
    U64_OPTION("--sample", sample),
    FLAG_OPTION("--interpret", interpret),
    FLAG_OPTION("--no-fast-forward", no_fast_forward),
    STRING_OPTION("--wav", wav),
    STRING_OPTION("--dump-aram", dump_aram),
    STRING_OPTION("--dump-ta", dump_ta),
    STRING_OPTION("--dump-vram", dump_vram),
    FLAG_OPTION("--no-create-vmu", no_create_vmu),
    FLAG_OPTION("--screenshot-presented", screenshot_presented),
    {"--present-path", Kind::value,
     [](Options& o, const char* v, std::FILE*) { return o.present_path = present_path_from(v), true; }},
    {"--present-mode", Kind::value, apply_present_mode},
    {"--bindings", Kind::value,
     [](Options& o, const char* v, std::FILE*) { return o.bindings = v, o.bindings_given = true, true; }},
    STRING_OPTION("--flash", flash),
    STRING_OPTION("--dump-flash", dump_flash),
    STRING_OPTION("--disc", disc),
    {"--mod", Kind::value,
     [](Options& o, const char* v, std::FILE*) {
       // Going through a u8string makes the path read the word's bytes as UTF-8 instead of the
       // platform's narrow encoding. Directories are appended in the order given, which the
       // first-match rule of the usage text depends on.
       std::string_view text = v;
       o.mods.emplace_back(std::u8string(text.begin(), text.end()));
       return true;
     }},
    PERCENT_OPTION("--rumble", rumble),
    PERCENT_OPTION("--volume", volume),
    FLAG_OPTION("--soft-clip", soft_clip),
    STRING_OPTION("--vmu", vmu),
    U64_OPTION("--dump-ta-frame", dump_ta_frame),
    U64_OPTION("--dump-ta-at-frame", dump_ta_at_frame),
    U32_OPTION("--dump-ta-count", dump_ta_count),
    STRING_OPTION("--press", press),
    U64_OPTION("--max-seconds", max_seconds),
    FLAG_OPTION("--window", window),
    FLAG_OPTION("--validation", validation),
    FLAG_OPTION("--unthrottled", unthrottled),
    FLAG_OPTION("--framebuffer-writeback", framebuffer_writeback),
    FLAG_OPTION("--fps", fps),
    STRING_OPTION("--suggest-config", suggest_config),
    {"--screenshot-at", Kind::value, apply_screenshot_at},
    U64_OPTION("--capture-at", capture_at),
    U64_OPTION("--rtc-seed", rtc_seed),
    STRING_OPTION("--write-hash", write_hash),
    STRING_OPTION("--write-log", write_log),
    FLAG_OPTION("--mask-segment", mask_segment),
    FLAG_OPTION("--audio", audio),
    FLAG_OPTION("--no-audio", no_audio),
    FLAG_OPTION("--replay", replay),
    FLAG_OPTION("--replay-self-check", replay_self_check),
    {"--replay-only", Kind::value, apply_replay_only},
    {"--write-log-range", Kind::value, apply_write_log_range},
    STRING_OPTION("--texture-pack", texture_pack),
    STRING_OPTION("--dump-textures", dump_textures),
    {"--render-aspect", Kind::value,
     [](Options& o, const char* v, std::FILE* e) { return parse_float(e, "--render-aspect", v, o.render_aspect); }},
    FLAG_OPTION("--fullscreen", fullscreen),
    FLAG_OPTION("--interpolate", interpolate),
    FLAG_OPTION("--interpolate-auto", interpolate_auto),
    FLAG_OPTION("--sync-display", sync_display),
    U32_OPTION("--scale", scale),
    {"--help", Kind::help, nullptr},
    {"-h", Kind::help, nullptr},
};

#undef STRING_OPTION
#undef FLAG_OPTION
#undef U64_OPTION
#undef U32_OPTION
#undef PERCENT_OPTION

}  // namespace

// The environment supplies only the starting value; parsing into the returned options afterwards
// lets --present-path override it.
Options default_options(const char* present_path_env) {
  Options o;
  o.present_path = present_path_from(present_path_env);
  return o;
}

void print_usage(const char* program, std::FILE* stream) {
  std::string text = usage_text(program);
  // Written as raw bytes because the text is already expanded: a '%' in it must not be read as a
  // conversion a second time.
  std::fwrite(text.data(), 1, text.size(), stream);
  bool heading = false;  // the extensions' blocks under a heading of their own
  for (Extension* extension : extensions())
    call_unless_default(extension, Operation::print_usage, [&] {
      // Printed from inside the callback, so the heading appears once, before the first extension
      // block, and not at all when the callback never runs.
      if (!heading) std::fputs("\nThe game's own options:\n", stream);
      heading = true;
      extension->print_usage(stream);
    });
}

// Options are applied as they are met, so on an error the earlier ones are already stored. Help
// ends the parse at once: in "--help --bogus" the second word is never looked at and the result is
// 0.
std::optional<int> parse_command_line(int argc, char** argv, Options& options, std::FILE* out, std::FILE* err) {
  // argv[0] may be absent or null, and the usage text needs a string to insert.
  const char* program = argc > 0 && argv[0] ? argv[0] : "vorda";
  // The header has no increment because each branch advances by the number of words it used.
  for (int i = 1; i < argc;) {
    const char* word = argv[i];
    const OptionEntry* match = nullptr;
    for (const OptionEntry& entry : kOptions) {
      if (std::strcmp(word, entry.name) != 0) continue;
      // A value option in the last position is no match.
      if (entry.kind == Kind::value && i + 1 >= argc) break;
      match = &entry;
      break;
    }
    if (match) {
      if (match->kind == Kind::help) {
        print_usage(program, out);
        return 0;
      }
      // The next word is taken whatever it looks like: "--wav --fps" names a file "--fps" and does
      // not turn on the counter.
      const char* value = match->kind == Kind::value ? argv[i + 1] : nullptr;
      if (!match->apply(options, value, err)) return 2;
      i += match->kind == Kind::value ? 2 : 1;
      continue;
    }
    // Also reached by a value option in the last position, so a lone "--wav" ends as an unknown
    // option unless an extension claims it.
    int consumed = 0;
    for (Extension* extension : extensions()) {
      // The result is the number of words used, the option itself included, because the index
      // moves on by exactly that many. Zero or less means the word is not this extension's, and
      // the first to claim it ends the search.
      consumed = extension->parse_option(i, argc, argv);
      if (consumed >= 1) break;
    }
    if (consumed < 1) {
      std::fprintf(err, "unknown option: %s\n\n", word);
      print_usage(program, err);
      return 2;
    }
    i += consumed;
  }
  // Tested after the loop, so only the last --scale counts: "--scale 9 --scale 2" is accepted.
  if (options.scale == 0 || options.scale > 8) {
    std::fprintf(err, "--scale must be 1 to 8\n");
    return 2;
  }
  // Waiting for the end lets the two options come in either order. Frame 0 is the same as not
  // given, so it needs no file.
  if (options.dump_ta_at_frame != 0 && options.dump_ta.empty()) {
    std::fprintf(err, "--dump-ta-at-frame needs --dump-ta FILE\n");
    return 2;
  }
  return std::nullopt;
}

}  // namespace vorda::host
