/*
 * Runs the command line parser on lists of words and compares its exit code, both output streams
 * and the filled options with what is expected. The parse helper builds an argv, starts from the
 * default options and collects everything in a Result, and a table of cases feeds it one command
 * line at a time. Usage text is compared with a golden file, so a change to the help needs that
 * file changed too. The last tests register two extensions in a process-wide list, to check how
 * words and help blocks are shared with them, and clear the list after each test.
 */
#include "host/command_line.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>

#include "host/extension.hpp"
#include "capture.hpp"

namespace {

using vorda::host::Options;

using vorda::test::Capture;

// Read in binary so that line endings are compared as they are in the file. A path that cannot be
// opened gives an empty string, which shows up as a mismatch with the printed usage.
std::string golden_usage() {
  std::ifstream in(VORDA_USAGE_GOLDEN, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// What one parse left behind. The streams are copied into strings because the captures close when
// the helper returns.
struct Result {
  // Empty when the program should go on and run; otherwise the exit code, 0 after help and 2 after
  // a usage error.
  std::optional<int> code;
  Options options;
  std::string out, err;
  // Held on the heap so that the strings keep their addresses when the Result is returned or
  // moved; a short string keeps its characters inside the string object itself.
  std::unique_ptr<std::vector<std::string>> words;  // Options::disc points into them
};

// The words are given without the program name, which is added here. The second argument stands
// for the environment's choice of present path, null when there is none, so no test has to change
// the real environment.
Result parse(std::vector<std::string> args, const char* present_path_env = nullptr) {
  Result r;
  r.words = std::make_unique<std::vector<std::string>>(std::move(args));
  auto& words = *r.words;
  // Must come before the pointers are taken: inserting at the front moves the strings, and
  // pointers taken earlier would no longer be valid.
  words.insert(words.begin(), "vorda");
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  // The closing null matches the argv that main receives; it is not part of the count passed to
  // the parser.
  argv.push_back(nullptr);
  // Defaults are set before parsing, so an option on the command line overrides a default taken
  // from the environment.
  r.options = vorda::host::default_options(present_path_env);
  Capture out, err;
  r.code = vorda::host::parse_command_line(int(words.size()), argv.data(), r.options, out.get(), err.get());
  r.out = out.text();
  r.err = err.text();
  return r;
}

// The golden text has no extension block, so this relies on the extension list being empty, which
// the fixture below restores after each of its tests.
TEST(CommandLine, UsageMatchesGolden) {
  Capture c;
  vorda::host::print_usage("vorda", c.get());
  EXPECT_EQ(c.text(), golden_usage());
}

// With no words at all the parser neither prints anything nor asks for an exit. Changing a default
// in the options must be matched here.
TEST(CommandLine, Defaults) {
  Result r = parse({});
  EXPECT_EQ(r.code, std::nullopt);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  const Options& o = r.options;
  EXPECT_EQ(o.profile_interval, 1000u);
  EXPECT_EQ(o.dump_ta_count, 1u);
  EXPECT_EQ(o.scale, 1u);
  EXPECT_EQ(o.volume, 100);
  EXPECT_EQ(o.rumble, 100);
  EXPECT_EQ(o.render_aspect, 0.0f);
  EXPECT_EQ(o.present_path, 0);
  EXPECT_EQ(o.present_mode, 0);
  EXPECT_EQ(o.disc, nullptr);
  EXPECT_TRUE(o.mods.empty());
  EXPECT_TRUE(o.config.empty());
  EXPECT_EQ(o.max_frames, 0u);
  EXPECT_FALSE(o.window);
  EXPECT_TRUE(o.screenshot_at.empty());
}

// Names are matched by exact case: \"DXGI\" is not recognised and falls back to 0 without an
// error. The last line has both sources set, and the command line wins.
TEST(CommandLine, PresentPathDefaultFromEnvironment) {
  EXPECT_EQ(parse({}, "vulkan").options.present_path, 1);
  EXPECT_EQ(parse({}, "dxgi").options.present_path, 2);
  EXPECT_EQ(parse({}, "DXGI").options.present_path, 0);
  EXPECT_EQ(parse({"--present-path", "vulkan"}, "dxgi").options.present_path, 1);
}

const std::string kUsageError = "<usage>";  // stderr is the message followed by the usage text

// One row of the table: the words, the expected outcome, and an optional look at the options.
struct Case {
  std::vector<std::string> args;
  std::optional<int> code;
  // The word <usage> stands for the whole golden text, which the loop puts in its place.
  std::string out;
  // For a message that starts with \"unknown option: \" the loop adds the golden usage text, so
  // the rows hold the message alone.
  std::string err;
  // Left empty in rows that end in help or an error, where only the code and the streams are
  // compared.
  std::function<void(const Options&)> check;
};

// Each row is parsed from fresh defaults, so rows do not affect each other. Words are taken left
// to right: help ends the parse at once, and so does an unknown option, so whichever comes first
// decides. The range check of --scale waits until all words are read, which is why a later --help
// still wins over --scale 0. An option whose value is missing is reported as unknown.
const Case kCases[] = {
    // Values and flags.
    {{"--config", "game.toml", "--report", "r.txt", "--stop-on-ta"}, std::nullopt, "", "",
     [](const Options& o) {
       EXPECT_EQ(o.config, "game.toml");
       EXPECT_EQ(o.report, "r.txt");
       EXPECT_TRUE(o.stop_on_ta);
     }},
    {{"--max-frames", "0x10", "--max-seconds", "010", "--sample", "200000"}, std::nullopt, "", "",
     [](const Options& o) {
       // The prefix picks the base: 0x10 is 16, and the leading zero makes 010 octal, 8. For the
       // same reason \"08\" is refused further down as not a number.
       EXPECT_EQ(o.max_frames, 16u);
       EXPECT_EQ(o.max_seconds, 8u);
       EXPECT_EQ(o.sample, 200000u);
     }},
    {{"--max-frames", "18446744073709551615"}, std::nullopt, "", "",
     [](const Options& o) { EXPECT_EQ(o.max_frames, UINT64_MAX); }},
    {{"--max-frames", "5", "--max-frames", "7"}, std::nullopt, "", "",
     [](const Options& o) { EXPECT_EQ(o.max_frames, 7u); }},
    {{"--profile-interval", "4294967295", "--dump-ta-count", "3", "--scale", "8"}, std::nullopt, "", "",
     [](const Options& o) {
       // The largest value a 32-bit option takes; one more, 0x100000000, is an error in a later
       // row.
       EXPECT_EQ(o.profile_interval, 4294967295u);
       EXPECT_EQ(o.dump_ta_count, 3u);
       EXPECT_EQ(o.scale, 8u);
     }},
    {{"--dump", "0x8C010000:0x20"}, std::nullopt, "", "",
     [](const Options& o) {
       // The text is kept as given next to the parsed address and length.
       EXPECT_EQ(o.dump_range, "0x8C010000:0x20");
       EXPECT_EQ(o.dump.address, 0x8C010000u);
       EXPECT_EQ(o.dump.length, 0x20u);
     }},
    {{"--dump", "0x100"}, std::nullopt, "", "",
     [](const Options& o) {
       EXPECT_EQ(o.dump.address, 0x100u);
       // With no colon and length given, the length is 0x100.
       EXPECT_EQ(o.dump.length, 0x100u);
     }},
    {{"--volume", "250", "--rumble", "-5"}, std::nullopt, "", "",
     [](const Options& o) {
       // Percentages are pulled into 0 to 100 without an error, unlike --scale, which refuses a
       // value outside its range.
       EXPECT_EQ(o.volume, 100);
       EXPECT_EQ(o.rumble, 0);
     }},
    {{"--volume", "42", "--rumble", "99999999999999999999"}, std::nullopt, "", "",
     [](const Options& o) {
       EXPECT_EQ(o.volume, 42);
       // Too large even for 64 bits, yet still clamped to 100; the unsigned options report such a
       // number as out of range.
       EXPECT_EQ(o.rumble, 100);
     }},
    {{"--render-aspect", "1.7778"}, std::nullopt, "", "",
     [](const Options& o) { EXPECT_FLOAT_EQ(o.render_aspect, 1.7778f); }},
    {{"--present-mode", "fifo"}, std::nullopt, "", "", [](const Options& o) { EXPECT_EQ(o.present_mode, 0); }},
    {{"--present-mode", "mailbox"}, std::nullopt, "", "", [](const Options& o) { EXPECT_EQ(o.present_mode, 1); }},
    {{"--present-mode", "immediate"}, std::nullopt, "", "",
     [](const Options& o) { EXPECT_EQ(o.present_mode, 2); }},
    {{"--present-mode", "Mailbox"}, 2, "", "unknown present mode Mailbox: vsync, mailbox or immediate\n", {}},
    {{"--present-path", "dxgi"}, std::nullopt, "", "", [](const Options& o) { EXPECT_EQ(o.present_path, 2); }},
    {{"--present-path", "metal"}, std::nullopt, "", "", [](const Options& o) { EXPECT_EQ(o.present_path, 0); }},
    {{"--bindings", "pad.txt"}, std::nullopt, "", "",
     [](const Options& o) {
       EXPECT_EQ(o.bindings, "pad.txt");
       // A separate flag records that the option was on the command line, which the path alone
       // would not tell if it equalled a default.
       EXPECT_TRUE(o.bindings_given);
     }},
    {{"--disc", "game.chd", "--mod", "a", "--mod", "b"}, std::nullopt, "", "",
     [](const Options& o) {
       // An assertion that stops this check, so that the string comparison after it has a pointer
       // to read.
       ASSERT_NE(o.disc, nullptr);
       EXPECT_STREQ(o.disc, "game.chd");
       // Repeated --mod options add up in the order given, whereas a repeated --max-frames keeps
       // the last value.
       EXPECT_EQ(o.mods, (std::vector<std::filesystem::path>{"a", "b"}));
     }},
    {{"--screenshot-at", "10,20", "--screenshot-at", "5"}, std::nullopt, "", "",
     [](const Options& o) { EXPECT_EQ(o.screenshot_at, (std::set<uint64_t>{5, 10, 20})); }},
    {{"--write-log-range", "100:50"}, std::nullopt, "", "",
     [](const Options& o) {
       // The form is start:count, not start:end, so 100:50 means 50 entries from 100.
       EXPECT_EQ(o.write_log_start, 100u);
       EXPECT_EQ(o.write_log_count, 50u);
     }},
    {{"--write-log-range", "0x40"}, std::nullopt, "", "",
     [](const Options& o) {
       EXPECT_EQ(o.write_log_start, 64u);
       // Without a colon the count stays 0.
       EXPECT_EQ(o.write_log_count, 0u);
     }},
    {{"--replay-only", "0x8C010000,0x8C020000"}, std::nullopt, "", "",
     [](const Options& o) {
       EXPECT_EQ(o.replay_only, "0x8C010000,0x8C020000");
       // The list is parsed in the order given, and one bad entry, such as \"main\" in a later
       // row, fails the whole option.
       EXPECT_EQ(o.replay_functions, (std::vector<uint32_t>{0x8C010000, 0x8C020000}));
     }},
    {{"--interpret", "--no-create-vmu", "--screenshot-presented", "--soft-clip", "--validation", "--unthrottled",
      "--framebuffer-writeback", "--fps", "--mask-segment", "--audio", "--no-audio", "--replay",
      "--replay-self-check", "--fullscreen", "--interpolate", "--interpolate-auto", "--sync-display"},
     std::nullopt, "", "",
     [](const Options& o) {
       // Every flag is off by default, so each must have been set by its own word. The parser
       // stores --audio and --no-audio side by side and leaves the choice between them to later
       // code.
       for (bool flag : {o.interpret, o.no_create_vmu, o.screenshot_presented, o.soft_clip, o.validation,
                         o.unthrottled, o.framebuffer_writeback, o.fps, o.mask_segment, o.audio, o.no_audio,
                         o.replay, o.replay_self_check, o.fullscreen, o.interpolate, o.interpolate_auto,
                         o.sync_display})
         EXPECT_TRUE(flag);
       // --fullscreen does not turn on the window option by itself.
       EXPECT_FALSE(o.window);
     }},
    {{"--sample-file", "s", "--profile", "p", "--wav", "w", "--dump-aram", "a", "--dump-ta", "t", "--dump-vram",
      "v", "--flash", "f", "--dump-flash", "df", "--vmu", "m", "--press", "start@100", "--suggest-config", "sc",
      "--write-hash", "wh", "--write-log", "wl", "--texture-pack", "tp", "--dump-textures", "dt",
      "--dump-ta-frame", "3", "--dump-ta-at-frame", "100", "--capture-at", "9", "--rtc-seed", "77"},
     std::nullopt, "", "",
     [](const Options& o) {
       // Nearly all the values differ from one another, so an option stored in the wrong field
       // would be caught.
       EXPECT_EQ(o.sample_file, "s");
       EXPECT_EQ(o.profile, "p");
       EXPECT_EQ(o.wav, "w");
       EXPECT_EQ(o.dump_aram, "a");
       EXPECT_EQ(o.dump_ta, "t");
       EXPECT_EQ(o.dump_vram, "v");
       EXPECT_EQ(o.flash, "f");
       EXPECT_EQ(o.dump_flash, "df");
       EXPECT_EQ(o.vmu, "m");
       EXPECT_EQ(o.press, "start@100");
       EXPECT_EQ(o.suggest_config, "sc");
       EXPECT_EQ(o.write_hash, "wh");
       EXPECT_EQ(o.write_log, "wl");
       EXPECT_EQ(o.texture_pack, "tp");
       EXPECT_EQ(o.dump_textures, "dt");
       EXPECT_EQ(o.dump_ta_frame, 3u);
       EXPECT_EQ(o.dump_ta_at_frame, 100u);
       EXPECT_EQ(o.capture_at, 9u);
       EXPECT_EQ(o.rtc_seed, 77u);
     }},
    // A value option takes the next word whatever it is.
    {{"--report", "--window"}, std::nullopt, "", "",
     [](const Options& o) {
       // The word is stored as the value and is not looked at again as an option, so a forgotten
       // value swallows the option after it.
       EXPECT_EQ(o.report, "--window");
       EXPECT_FALSE(o.window);
     }},
    {{"--config", "--help"}, std::nullopt, "", "", [](const Options& o) { EXPECT_EQ(o.config, "--help"); }},
    // Help and usage errors.
    {{"--help"}, 0, "<usage>", "", {}},
    {{"-h", "--bogus"}, 0, "<usage>", "", {}},
    {{"--bogus", "--help"}, 2, "", "unknown option: --bogus\n\n", {}},
    {{"--scale"}, 2, "", "unknown option: --scale\n\n", {}},
    {{"--window", "--config"}, 2, "", "unknown option: --config\n\n", {}},
    {{"--scale", "0"}, 2, "", "--scale must be 1 to 8\n", {}},
    {{"--scale", "9"}, 2, "", "--scale must be 1 to 8\n", {}},
    {{"--max-frames", "10", "--scale", "0", "--help"}, 0, "<usage>", "", {}},
    // --dump-ta-at-frame only chooses which renders --dump-ta writes.
    {{"--dump-ta-at-frame", "300"}, 2, "", "--dump-ta-at-frame needs --dump-ta FILE\n", {}},
    {{"--dump-ta-at-frame", "300", "--dump-ta", "ta.bin"}, std::nullopt, "", "",
     [](const Options& o) {
       // Accepted only together with --dump-ta; the row above shows the error when it is given
       // alone.
       EXPECT_EQ(o.dump_ta_at_frame, 300u);
       EXPECT_EQ(o.dump_ta, "ta.bin");
     }},
    // Numbers that do not parse or do not fit.
    {{"--max-frames", "1O0"}, 2, "", "--max-frames: not a number: \"1O0\"\n", {}},
    {{"--max-frames", ""}, 2, "", "--max-frames: not a number: \"\"\n", {}},
    {{"--max-frames", "-1"}, 2, "", "--max-frames: not a number: \"-1\"\n", {}},
    {{"--max-frames", " 5"}, 2, "", "--max-frames: not a number: \" 5\"\n", {}},
    {{"--max-seconds", "18446744073709551616"}, 2, "",
     "--max-seconds: out of range: \"18446744073709551616\" (at most 18446744073709551615)\n", {}},
    {{"--scale", "4294967297"}, 2, "", "--scale: out of range: \"4294967297\" (at most 4294967295)\n", {}},
    {{"--scale", "two"}, 2, "", "--scale: not a number: \"two\"\n", {}},
    {{"--profile-interval", "0x100000000"}, 2, "",
     "--profile-interval: out of range: \"0x100000000\" (at most 4294967295)\n", {}},
    {{"--dump-ta-count", "08"}, 2, "", "--dump-ta-count: not a number: \"08\"\n", {}},
    {{"--volume", "loud"}, 2, "", "--volume: not a number: \"loud\"\n", {}},
    {{"--rumble", "50%"}, 2, "", "--rumble: not a number: \"50%\"\n", {}},
    {{"--render-aspect", "wide"}, 2, "", "--render-aspect: not a number: \"wide\"\n", {}},
    {{"--render-aspect", "1e60"}, 2, "", "--render-aspect: out of range: \"1e60\"\n", {}},
    {{"--render-aspect", "nan"}, 2, "", "--render-aspect: out of range: \"nan\"\n", {}},
    {{"--screenshot-at", "10,20,x,30"}, 2, "", "--screenshot-at: not a number: \"10,20,x,30\"\n", {}},
    {{"--screenshot-at", "10,,20"}, 2, "", "--screenshot-at: not a number: \"10,,20\"\n", {}},
    {{"--dump", "0x8C010000:"}, 2, "", "--dump: not a number: \"0x8C010000:\"\n", {}},
    {{"--dump", "0x8C010000:0x100000000"}, 2, "",
     "--dump: out of range: \"0x8C010000:0x100000000\" (at most 4294967295)\n", {}},
    {{"--write-log-range", "5:x"}, 2, "", "--write-log-range: not a number: \"5:x\"\n", {}},
    {{"--replay-only", "0x8C010000,main"}, 2, "", "--replay-only: not a number: \"0x8C010000,main\"\n", {}},
    {{"--capture-at", "12frames"}, 2, "", "--capture-at: not a number: \"12frames\"\n", {}},
};

TEST(CommandLine, Table) {
  for (const Case& c : kCases) {
    std::string joined;
    for (const auto& a : c.args) joined += " " + a;
    // Names the command line in a failure message, since all rows share the same few assertions.
    SCOPED_TRACE(joined);
    Result r = parse(c.args);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.out, c.out == "<usage>" ? golden_usage() : c.out);
    // Only unknown options are followed by the usage text; errors about a value print their single
    // line.
    std::string err = c.err.rfind("unknown option: ", 0) == 0 ? c.err + golden_usage() : c.err;
    EXPECT_EQ(r.err, err);
    if (c.check) c.check(r.options);
  }
}

// "--two A B" belongs to this extension; it also adds a usage block.
class TwoWords : public vorda::host::Extension {
 public:
  const char* name() const override { return "two words"; }
  // Returns how many words were used, counting the option itself, or 0 to decline. The bound makes
  // sure both values exist: in \"vorda --two a\" the index is 1 and argc is 3, so 1 + 2 >= 3
  // declines instead of reading the null at the end of argv.
  int parse_option(int index, int argc, char** argv) override {
    if (std::strcmp(argv[index], "--two") != 0 || index + 2 >= argc) return 0;
    first = argv[index + 1];
    second = argv[index + 2];
    return 3;
  }
  // Prints the block alone; the heading above it comes from the caller.
  void print_usage(std::FILE* stream) override { std::fputs("Two words:\n  --two A B\n", stream); }
  std::string first, second;
};

// Refuses every option and counts how often it was asked, which shows both that a refusal passes
// the word on and which words reach the extensions at all.
class Declines : public vorda::host::Extension {
 public:
  const char* name() const override { return "declines"; }
  // The comma expression raises the count and then returns 0, meaning not taken.
  int parse_option(int, int, char**) override { return ++offered, 0; }
  int offered = 0;
};

class WithExtensions : public ::testing::Test {
 protected:
  void SetUp() override {
    // The refusing extension goes in first, so --two must pass through it before the other one can
    // take it.
    vorda::host::extensions().push_back(&declines_);
    vorda::host::extensions().push_back(&two_);
  }
  // The list outlives the test and holds pointers to members of this fixture. Left in place they
  // would dangle and would add blocks to the usage text that other tests compare.
  void TearDown() override { vorda::host::extensions().clear(); }
  Declines declines_;
  TwoWords two_;
};

// The three words of --two are skipped together and parsing goes on at --fps, so --window here is
// a value and opens nothing.
TEST_F(WithExtensions, ExtensionConsumesItsWords) {
  Result r = parse({"--two", "--window", "x", "--fps"});
  EXPECT_EQ(r.code, std::nullopt);
  EXPECT_EQ(two_.first, "--window");
  EXPECT_EQ(two_.second, "x");
  EXPECT_FALSE(r.options.window);
  EXPECT_TRUE(r.options.fps);
  // Asked once, for --two: the consumed words are not offered, and neither is --fps, because
  // built-in options are matched before the extensions are asked.
  EXPECT_EQ(declines_.offered, 1);
}

// With one value missing, both extensions decline and the option counts as unknown. The extension
// block follows the built-in usage under a heading, and the extension that prints nothing adds
// nothing.
TEST_F(WithExtensions, UnknownOptionShowsExtensionBlocks) {
  Result r = parse({"--two", "a"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, "unknown option: --two\n\n" + golden_usage() + "\nThe game's own options:\nTwo words:\n  --two A B\n");
  EXPECT_EQ(declines_.offered, 1);
}

// Help prints the same blocks as the error above, but on the output stream and with exit code 0.
TEST_F(WithExtensions, HelpShowsExtensionBlocks) {
  Result r = parse({"-h"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, golden_usage() + "\nThe game's own options:\nTwo words:\n  --two A B\n");
}

}  // namespace
