/*
 * Checks the input bindings from their text form to the values a game port reads. The early tests
 * cover single bindings, then the file reader, which runs one shared case table both from memory
 * and through a file on disk, and then the writer, whose output is read back. The later tests
 * resolve names to codes with SDL2's own lookups and feed made-up key and pad states to an
 * ActionSampler. The sampler keeps state between polls, so within those tests the order and time
 * of the samples matter.
 */
#include "maple/bindings.hpp"

#include <SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

namespace vorda::input {
namespace {

namespace fs = std::filesystem;

// Sign is 1 for keys and buttons, the value a default Binding has, so these compare equal to what
// the parser returns.
Binding key(const char* name) { return {BindingKind::key, name, 1}; }
Binding button(const char* name) { return {BindingKind::button, name, 1}; }
Binding axis(const char* name, int sign) { return {BindingKind::axis, name, sign}; }
// The binding arrays are indexed by the action's number, which the table test below ties to the
// row order.
int idx(Action a) { return static_cast<int>(a); }

// ---- The action table and the defaults ----

TEST(Bindings, ActionTableRowsInActionOrder) {
  // The expected names are spelled out instead of being taken from action_table, so a renamed or
  // reordered row fails. The keys are also the words used in the bindings file, so changing one
  // makes files already saved report an unknown control.
  const char* keys[] = {"a",         "b",          "x",        "y",        "start",
                        "dpad_up",   "dpad_down",  "dpad_left", "dpad_right", "ltrigger",
                        "rtrigger",  "stick_up",   "stick_down", "stick_left", "stick_right"};
  const char* labels[] = {"A",          "B",           "X",          "Y",         "START",
                          "D-PAD UP",   "D-PAD DOWN",  "D-PAD LEFT", "D-PAD RIGHT", "L TRIGGER",
                          "R TRIGGER",  "STICK UP",    "STICK DOWN", "STICK LEFT", "STICK RIGHT"};
  for (int i = 0; i < action_count; ++i) {
    const Action a = static_cast<Action>(i);
    EXPECT_EQ(idx(action_table[i].action), i);
    EXPECT_STREQ(action_key(a), keys[i]);
    EXPECT_STREQ(action_label(a), labels[i]);
    // Starts at the last row's action, so for the rows before it a lookup that returned true
    // without writing its result would fail the comparison.
    Action found = Action::stick_right;
    ASSERT_TRUE(find_action(keys[i], found));
    EXPECT_EQ(found, a);
  }
}

// Lookup is case-sensitive and does no trimming. "a.2" is refused here although the file accepts
// it, because the ".2" suffix belongs to the file syntax and not to the action's key.
TEST(Bindings, FindActionIsExact) {
  for (const char* text : {"A", "a ", " a", "a.2", "", "dpad", "Start"}) {
    // None of the texts names the right trigger, so seeing it unchanged shows that a failed lookup
    // leaves the output alone.
    Action out = Action::rtrigger;
    EXPECT_FALSE(find_action(text, out)) << text;
    EXPECT_EQ(out, Action::rtrigger) << text;
  }
  Action out = Action::rtrigger;
  EXPECT_TRUE(find_action("a", out));
  EXPECT_EQ(out, Action::a);
}

TEST(Bindings, Defaults) {
  const Bindings b;
  // The arrow keys appear twice on purpose: by default one press drives both the d-pad and the
  // stick.
  const char* keys[] = {"Z", "X", "A", "S", "Return", "Up", "Down", "Left", "Right", "Q", "W",
                        "Up", "Down", "Left", "Right"};
  // SDL's stick axes grow to the right and downwards, so up and left take the negative half of
  // their axis.
  const Binding pads[] = {button("a"), button("b"), button("x"), button("y"), button("start"),
                          button("dpup"), button("dpdown"), button("dpleft"), button("dpright"),
                          axis("lefttrigger", 1), axis("righttrigger", 1), axis("lefty", -1),
                          axis("lefty", 1), axis("leftx", -1), axis("leftx", 1)};
  for (int i = 0; i < action_count; ++i) {
    EXPECT_EQ(b.keyboard.primary[i], key(keys[i])) << i;
    EXPECT_EQ(b.gamepad.primary[i], pads[i]) << i;
    EXPECT_EQ(b.keyboard.second[i], Binding{}) << i;
    EXPECT_EQ(b.gamepad.second[i], Binding{}) << i;
  }
  // A percentage: the dead zone test below turns 20 into 0.2 of full travel.
  EXPECT_EQ(b.deadzone, 20);
  EXPECT_TRUE(b.trigger_ramp);
  EXPECT_EQ(Binding{}.sign, 1);
}

// ---- One binding ----

TEST(Bindings, TextFormAndLabelOfOneBinding) {
  struct Case {
    Binding binding;
    const char* text;
    const char* label;
  } cases[] = {
      {Binding{}, "", "--"},
      {key("Return"), "key:Return", "RETURN"},
      {key("Left Shift"), "key:Left Shift", "LEFT SHIFT"},
      {button("start"), "button:start", "START"},
      {axis("lefty", -1), "axis:lefty-", "LEFTY -"},
      {axis("lefttrigger", 1), "axis:lefttrigger+", "LEFTTRIGGER +"},
      {key("\xe9z"), "key:\xe9z", "\xe9Z"},  // bytes above 0x7F stay as they are
  };
  // The text form keeps the name exactly, while the label upper-cases ASCII letters and sets an
  // axis sign apart with a blank.
  for (const Case& c : cases) {
    EXPECT_EQ(binding_to_text(c.binding), c.text);
    EXPECT_EQ(binding_label(c.binding), c.label);
    // An unbound binding is written as empty text, which parse_binding refuses, so it has no round
    // trip at this level. The file reader handles an empty value itself.
    if (c.binding.kind != BindingKind::none) {
      Binding back;
      ASSERT_TRUE(parse_binding(c.text, back)) << c.text;
      EXPECT_EQ(back, c.binding) << c.text;
    }
  }
}

// The text is split at the first colon and the kind must match exactly, lower case and without
// blanks. What follows is the name, untouched, so "key:Keypad :=" keeps its colon. For an axis the
// last character must be a sign with a name before it: "axis:a+-" is axis "a+" with sign -1, while
// "axis:+" has no name left and is refused.
TEST(Bindings, ReadingOneBinding) {
  struct Case {
    const char* text;
    bool ok;
    Binding result;  // on success
  } cases[] = {
      {"key:Z", true, key("Z")},
      {"key: Z", true, key(" Z")},            // the name is verbatim
      {"key:Keypad :=", true, key("Keypad :=")},
      {"key:Z # comment", true, key("Z # comment")},
      {"button:dpup", true, button("dpup")},
      {"axis:leftx+", true, axis("leftx", 1)},
      {"axis:leftx-", true, axis("leftx", -1)},
      {"axis:a+-", true, axis("a+", -1)},      // only the last character is the sign
      {"axis::-", true, axis(":", -1)},
      {"", false, {}},
      {"key", false, {}},
      {"key:", false, {}},
      {"axis:leftx", false, {}},
      {"axis:+", false, {}},
      {"Key:Z", false, {}},
      {" key:Z", false, {}},
      {"key :Z", false, {}},
      {"mouse:left", false, {}},
      {":Z", false, {}},
  };
  for (const Case& c : cases) {
    // A value that none of the texts yields, so a success that wrote nothing is noticed.
    Binding out = button("sentinel");
    EXPECT_EQ(parse_binding(c.text, out), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(out, c.result) << c.text;
    }
  }
  // Refusals before the binding is cleared leave it untouched.
  for (const char* text : {"", "key", "key:", "axis:"}) {
    Binding out = button("sentinel");
    EXPECT_FALSE(parse_binding(text, out));
    EXPECT_EQ(out, button("sentinel")) << text;
  }
}

// Trimming takes the six ASCII blanks from both ends and keeps those inside. The byte 0xA0, which
// counts as a blank in some single-byte locales, must stay, or names holding such bytes would
// change.
TEST(Bindings, TrimAndMessages) {
  EXPECT_EQ(trim(" \t\r\n\v\fa b\f\v\n\r\t "), "a b");
  EXPECT_EQ(trim("\xa0x\xa0"), "\xa0x\xa0");
  EXPECT_EQ(trim("   "), "");
  // Starts with text already in it to show that messages are appended, each ended by a line feed.
  std::string messages = "x\n";
  add_message(&messages, "line 2: not a setting");
  EXPECT_EQ(messages, "x\nline 2: not a setting\n");
  // A null pointer means the caller wants no messages. It must be accepted, since the reader is
  // also called that way below.
  add_message(nullptr, "dropped");
}

// ---- The file reader ----

struct FileCase {
  // Also used as the name of the file written to disk, so it may hold only characters that are
  // valid there.
  const char* name;
  std::string text;
  std::string messages;
  // Null when the file should leave the defaults as they are.
  std::function<void(Bindings&)> change;  // what the file changes in the defaults
};

// Each entry pairs a file's text with the exact messages and the exact difference from the
// defaults. A bad line gives one message and changes nothing, and reading goes on with the next
// line. Line numbers count from 1 and include comments and blank lines. A "#" starts a comment
// only at the beginning of a line, after blanks, so one inside a value becomes part of the name.
std::vector<FileCase> file_cases() {
  using A = Action;
  return {
      {"empty", "", "", nullptr},
      {"comments_and_blanks", "# one\n\n   \n\t# two\r\n", "", nullptr},
      {"top_level_settings", "version = 7\ndeadzone = 35\ntrigger_ramp = 0\n", "",
       [](Bindings& b) { b.deadzone = 35; b.trigger_ramp = false; }},
      {"trigger_ramp_values", "trigger_ramp = 0\ntrigger_ramp = false\n", "", nullptr},
      {"trigger_ramp_empty", "trigger_ramp = 0\ntrigger_ramp =\n", "", nullptr},
      {"trigger_ramp_00", "trigger_ramp = 00\n", "", nullptr},
      {"deadzone_clamped_high", "deadzone = 150\n", "", [](Bindings& b) { b.deadzone = 90; }},
      {"deadzone_clamped_low", "deadzone = -3\n", "", [](Bindings& b) { b.deadzone = 0; }},
      {"deadzone_trailing_letters", "deadzone = 12abc\n", "", [](Bindings& b) { b.deadzone = 12; }},
      {"deadzone_plus", "deadzone = +7\n", "", [](Bindings& b) { b.deadzone = 7; }},
      {"deadzone_int_min", "deadzone = -2147483648\n", "", [](Bindings& b) { b.deadzone = 0; }},
      {"deadzone_int_max", "deadzone = 2147483647\n", "", [](Bindings& b) { b.deadzone = 90; }},
      {"deadzone_bad",
       "deadzone = 30\ndeadzone = abc\ndeadzone =\ndeadzone = 2147483648\ndeadzone = -2147483649\n"
       "deadzone = 99999999999999999999\ndeadzone = -\ndeadzone = 1 2\n",
       "line 2: deadzone is not a number: abc\n"
       "line 3: deadzone is not a number: \n"
       "line 4: deadzone is not a number: 2147483648\n"
       "line 5: deadzone is not a number: -2147483649\n"
       "line 6: deadzone is not a number: 99999999999999999999\n"
       "line 7: deadzone is not a number: -\n",
       [](Bindings& b) { b.deadzone = 1; }},
      {"sections",
       "[keyboard]\na =\na.2 = key:Return\n[ gamepad ]\nstick_up = axis:righty-\nb.2=button:leftshoulder\n", "",
       [](Bindings& b) {
         // An empty value is a valid setting that unbinds the control, and it gives no message.
         // This is how a user's removal of a default survives in the file.
         b.keyboard.primary[idx(A::a)] = Binding{};
         b.keyboard.second[idx(A::a)] = key("Return");
         b.gamepad.primary[idx(A::stick_up)] = axis("righty", -1);
         b.gamepad.second[idx(A::b)] = button("leftshoulder");
       }},
      {"crlf", "[keyboard]\r\nstart = key:Space\r\n\r\n[gamepad]\r\nx = button:y\r\n", "",
       [](Bindings& b) {
         // The carriage return has to be trimmed with the other blanks, or the name would be
         // "Space" followed by "\r" and SDL would not know it.
         b.keyboard.primary[idx(A::start)] = key("Space");
         b.gamepad.primary[idx(A::x)] = button("y");
       }},
      {"no_final_line_feed", "[keyboard]\nstart = key:Space", "",
       [](Bindings& b) { b.keyboard.primary[idx(A::start)] = key("Space"); }},
      {"later_line_wins", "[keyboard]\ny = key:1\ny = key:2\n", "",
       [](Bindings& b) { b.keyboard.primary[idx(A::y)] = key("2"); }},
      {"kind_not_checked_against_section", "[keyboard]\nstick_left = button:dpleft\n[gamepad]\na = key:Z\n", "",
       [](Bindings& b) {
         // The reader stores any kind in either section. A binding of the wrong kind is dropped
         // later, when the names are resolved.
         b.keyboard.primary[idx(A::stick_left)] = button("dpleft");
         b.gamepad.primary[idx(A::a)] = key("Z");
       }},
      {"hash_in_value", "[keyboard]\na = key:Z # fire\n", "",
       [](Bindings& b) { b.keyboard.primary[idx(A::a)] = key("Z # fire"); }},
      {"blank_kept_in_name", "[keyboard]\na = key: Z\n", "",
       [](Bindings& b) { b.keyboard.primary[idx(A::a)] = key(" Z"); }},
      {"axis_sign_last_character", "[gamepad]\nltrigger = axis:x+-\n", "",
       [](Bindings& b) { b.gamepad.primary[idx(A::ltrigger)] = axis("x+", -1); }},
      {"equals_in_value", "[gamepad]\na = button:=x=\n", "",
       [](Bindings& b) { b.gamepad.primary[idx(A::a)] = button("=x="); }},
      {"line_numbers_count_comments", "# one\n# two\nnonsense\n", "line 3: not a setting\n", nullptr},
      {"not_a_setting_in_section", "[keyboard]\nkey:Z\n", "line 2: not a setting\n", nullptr},
      {"unknown_setting", "a = key:Z\nfoo=1\n", "line 1: unknown setting a\nline 2: unknown setting foo\n",
       nullptr},
      {"unknown_section_then_top_level",
       "[Keyboard]\na = key:Q\ndeadzone = 5\n[keyboard]\na = key:Q\n",
       "line 1: unknown section [Keyboard]\nline 2: unknown setting a\n",
       [](Bindings& b) {
         // After an unknown section the lines are read as top-level settings: "a" is reported as
         // an unknown setting, yet "deadzone = 5" takes effect.
         b.deadzone = 5;
         b.keyboard.primary[idx(A::a)] = key("Q");
       }},
      {"unknown_section_trimmed_name", "[  mouse ]\n[]\n",
       "line 1: unknown section [mouse]\nline 2: unknown section []\n", nullptr},
      {"bracket_alone", "[\n]\n", "line 1: not a setting\nline 2: not a setting\n", nullptr},
      {"unknown_controls", "[gamepad]\n.2 = button:a\ndeadzone = 5\nA = button:a\nb.3 = button:a\nx.2.2 = button:a\n",
       "line 2: unknown control .2\nline 3: unknown control deadzone\nline 4: unknown control A\n"
       "line 5: unknown control b.3\nline 6: unknown control x.2.2\n",
       nullptr},
      {"unreadable_bindings_keep_target",
       "[keyboard]\na = key:Q\na = axis:leftx\nb = axis:+\nx = Key:Z\ny = mouse:1\nstart = key:\nstart.2 = nothing\n",
       "line 3: cannot read binding axis:leftx\nline 4: cannot read binding axis:+\n"
       "line 5: cannot read binding Key:Z\nline 6: cannot read binding mouse:1\n"
       "line 7: cannot read binding key:\nline 8: cannot read binding nothing\n",
       [](Bindings& b) { b.keyboard.primary[idx(A::a)] = key("Q"); }},
      {"byte_order_mark", "\xef\xbb\xbf# comment\n\xef\xbb\xbfversion = 1\n",
       "line 1: not a setting\nline 2: unknown setting \xef\xbb\xbfversion\n", nullptr},
      {"one_message_per_line", "[keyboard]\nnope.2 = nothing\n", "line 2: unknown control nope.2\n", nullptr},
  };
}

// Gives each test an empty folder of its own and removes it afterwards, whatever the test left
// inside.
class BindingsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's folder.
    dir_ = fs::path(::testing::TempDir()) / ("vorda_bindings_" + std::to_string(::getpid()));
    // Clears what an interrupted run with the same process id may have left.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string write(const std::string& name, const std::string& text) {
    const fs::path path = dir_ / name;
    // Binary mode keeps "\r\n" and other bytes as given. The temporary stream is closed at the end
    // of this statement, so the file is complete before its path is returned.
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
  }
  static std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }
  fs::path dir_;
};

// Runs each case three ways: from memory with messages, from memory without them, and from a file.
// The three must agree, so asking for messages may not influence what is read.
TEST_F(BindingsFile, ReadsEachCaseFromDisk) {
  for (const FileCase& c : file_cases()) {
    SCOPED_TRACE(c.name);
    // The expected result is built from the defaults, because a file states just what it changes.
    Bindings expected;
    if (c.change) c.change(expected);

    std::string messages;
    EXPECT_EQ(parse_bindings(c.text, &messages), expected);
    EXPECT_EQ(messages, c.messages);
    EXPECT_EQ(parse_bindings(c.text, nullptr), expected);

    const std::string path = write(std::string(c.name) + ".txt", c.text);
    Bindings read;
    std::string file_messages;
    ASSERT_TRUE(read_bindings_file(path, read, &file_messages));
    EXPECT_EQ(read, expected);
    EXPECT_EQ(file_messages, c.messages);
  }
}

// A read that fails must reset the bindings to the defaults and not leave the caller's old values,
// which is why the dead zone is set to 50 before each call. The failure is told by the return
// value alone: a file that is absent is no reason for a message.
TEST_F(BindingsFile, MissingOrUnreadableGivesDefaults) {
  Bindings b;
  b.deadzone = 50;
  std::string messages;
  EXPECT_FALSE(read_bindings_file("", b, &messages));
  EXPECT_EQ(b, Bindings{});
  b.deadzone = 50;
  EXPECT_FALSE(read_bindings_file((dir_ / "missing.txt").string(), b, &messages));
  EXPECT_EQ(b, Bindings{});
  b.deadzone = 50;
  EXPECT_FALSE(read_bindings_file(dir_.string(), b, &messages));  // a folder
  EXPECT_EQ(b, Bindings{});
  EXPECT_EQ(messages, "");
}

// Fixes the file format byte for byte. Unbound second bindings get no ".2" line, and the text must
// read back to the defaults without a message, so each setting the writer emits, "version"
// included, has to be known to the reader.
TEST(Bindings, WriterOfTheDefaults) {
  const std::string expected =
      "# vorda-recomp input bindings. Rewritten whenever they change in the UI.\n"
      "# Physical inputs are SDL's own names, so this file survives an SDL upgrade.\n"
      "version = 1\n"
      "deadzone = 20\n"
      "trigger_ramp = 1\n"
      "\n[keyboard]\n"
      "a = key:Z\nb = key:X\nx = key:A\ny = key:S\nstart = key:Return\n"
      "dpad_up = key:Up\ndpad_down = key:Down\ndpad_left = key:Left\ndpad_right = key:Right\n"
      "ltrigger = key:Q\nrtrigger = key:W\n"
      "stick_up = key:Up\nstick_down = key:Down\nstick_left = key:Left\nstick_right = key:Right\n"
      "\n[gamepad]\n"
      "a = button:a\nb = button:b\nx = button:x\ny = button:y\nstart = button:start\n"
      "dpad_up = button:dpup\ndpad_down = button:dpdown\ndpad_left = button:dpleft\ndpad_right = button:dpright\n"
      "ltrigger = axis:lefttrigger+\nrtrigger = axis:righttrigger+\n"
      "stick_up = axis:lefty-\nstick_down = axis:lefty+\nstick_left = axis:leftx-\nstick_right = axis:leftx+\n";
  EXPECT_EQ(bindings_to_text(Bindings{}), expected);
  std::string messages;
  EXPECT_EQ(parse_bindings(expected, &messages), Bindings{});
  EXPECT_EQ(messages, "");
}

// A set that strains the format: an unbound default, bindings of a kind foreign to their section,
// and names containing the separators themselves.
Bindings edited() {
  Bindings b;
  b.deadzone = 0;
  b.trigger_ramp = false;
  b.keyboard.primary[idx(Action::a)] = Binding{};
  b.keyboard.primary[idx(Action::b)] = button("b");
  b.keyboard.second[idx(Action::start)] = key("Keypad Enter");
  b.keyboard.second[idx(Action::stick_right)] = key("D");
  b.gamepad.primary[idx(Action::x)] = axis("rightx", -1);
  b.gamepad.primary[idx(Action::y)] = key("Y");
  b.gamepad.second[idx(Action::a)] = button("leftshoulder");
  // The name holds ":", "=" and "#". It survives because the reader splits at the first "=" and
  // then at the first ":", and takes no "#" inside a value as a comment.
  b.gamepad.second[idx(Action::ltrigger)] = button("a:b=c#d");
  // Written as "axis:x++": the last plus is the sign and the one before it belongs to the name.
  b.gamepad.second[idx(Action::rtrigger)] = axis("x+", 1);
  return b;
}

TEST(Bindings, WriterOfSecondAndUnboundBindings) {
  const std::string text = bindings_to_text(edited());
  EXPECT_NE(text.find("deadzone = 0\ntrigger_ramp = 0\n"), std::string::npos);
  // The empty "a = " line has to be written. Without it the reader would start from the defaults
  // and give the control its Z key back.
  EXPECT_NE(text.find("\n[keyboard]\na = \nb = button:b\n"), std::string::npos);
  // Second bindings follow the whole block of first ones in their section, again in action order.
  EXPECT_NE(text.find("stick_right = key:Right\nstart.2 = key:Keypad Enter\nstick_right.2 = key:D\n\n[gamepad]\n"),
            std::string::npos);
  EXPECT_TRUE(text.ends_with("stick_right = axis:leftx+\na.2 = button:leftshoulder\n"
                             "ltrigger.2 = button:a:b=c#d\nrtrigger.2 = axis:x++\n"));
  Bindings negative;
  // The writer puts out the number as it stands. Clamping happens on reading, where -5 would
  // become 0.
  negative.deadzone = -5;
  EXPECT_NE(bindings_to_text(negative).find("deadzone = -5\n"), std::string::npos);
}

TEST_F(BindingsFile, RoundTripThroughDisk) {
  // The second pass writes over the file of the first, so replacing an existing file is covered
  // too.
  for (const Bindings& b : {Bindings{}, edited()}) {
    const std::string path = (dir_ / "bindings.txt").string();
    std::string error;
    ASSERT_TRUE(write_bindings_file(path, b, &error)) << error;
    // No temporary file may remain beside the target once the write has succeeded.
    EXPECT_FALSE(fs::exists(path + ".tmp"));
    EXPECT_EQ(slurp(path), bindings_to_text(b));
    Bindings back;
    std::string messages;
    ASSERT_TRUE(read_bindings_file(path, back, &messages));
    EXPECT_EQ(back, b);
    EXPECT_EQ(messages, "");
  }
}

// Tries three targets that cannot be written. Each must return false with the system's reason,
// leave existing content alone and leave no temporary file. The error text is replaced on each
// call, unlike the reader's messages, which accumulate.
TEST_F(BindingsFile, FailedWriteKeepsTheOldFile) {
  const std::string path = write("bindings.txt", "deadzone = 33\n");
  // On POSIX systems renaming over a read-only file succeeds when the folder is writable, so the
  // refusal has to come from looking at the target file itself.
  fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  std::string error;
  EXPECT_FALSE(write_bindings_file(path, Bindings{}, &error));  // read-only: refused, even as root
  EXPECT_EQ(error, "cannot write " + path + ": Permission denied");
  EXPECT_EQ(slurp(path), "deadzone = 33\n");

  // The parent folder does not exist, and the writer is expected to report that instead of
  // creating it.
  const std::string missing = (dir_ / "no" / "bindings.txt").string();
  EXPECT_FALSE(write_bindings_file(missing, Bindings{}, &error));
  EXPECT_EQ(error, "cannot write " + missing + ": No such file or directory");

  const std::string folder = (dir_ / "folder").string();
  fs::create_directories(dir_ / "folder" / "inside");
  EXPECT_FALSE(write_bindings_file(folder, Bindings{}, &error));
  EXPECT_EQ(error, "cannot write " + folder + ": Is a directory");
  for (const auto& entry : fs::directory_iterator(dir_))
    EXPECT_NE(entry.path().extension(), ".tmp") << "a temporary file was left behind";
}

// ---- Resolution and sampling, with SDL2 as the name oracle ----

class Sdl2Names : public NameResolver {
 public:
  // SDL reports an unknown key name as 0, SDL_SCANCODE_UNKNOWN, but an unknown button or axis as
  // -1. The difference matters to the resolver, since 0 is a real button (A) and a real axis (left
  // X).
  int scancode_from_name(const std::string& name) const override { return SDL_GetScancodeFromName(name.c_str()); }
  int button_from_string(const std::string& name) const override {
    return SDL_GameControllerGetButtonFromString(name.c_str());
  }
  int axis_from_string(const std::string& name) const override {
    return SDL_GameControllerGetAxisFromString(name.c_str());
  }
};

// Guards the defaults against spelling mistakes: a name SDL does not know would leave its control
// dead without any error.
TEST(Bindings, DefaultNamesAreSdlNames) {
  ResolvedBindings r;
  resolve_bindings(r, Bindings{}, Sdl2Names{});
  const SDL_Scancode keys[] = {SDL_SCANCODE_Z,    SDL_SCANCODE_X,     SDL_SCANCODE_A,    SDL_SCANCODE_S,
                               SDL_SCANCODE_RETURN, SDL_SCANCODE_UP,  SDL_SCANCODE_DOWN, SDL_SCANCODE_LEFT,
                               SDL_SCANCODE_RIGHT, SDL_SCANCODE_Q,    SDL_SCANCODE_W,    SDL_SCANCODE_UP,
                               SDL_SCANCODE_DOWN, SDL_SCANCODE_LEFT,  SDL_SCANCODE_RIGHT};
  // Each entry is kind, SDL code and sign. The kind is 1 for a key, 2 for a button and 3 for an
  // axis.
  const ResolvedBinding pads[] = {
      {2, SDL_CONTROLLER_BUTTON_A, 1},         {2, SDL_CONTROLLER_BUTTON_B, 1},
      {2, SDL_CONTROLLER_BUTTON_X, 1},         {2, SDL_CONTROLLER_BUTTON_Y, 1},
      {2, SDL_CONTROLLER_BUTTON_START, 1},     {2, SDL_CONTROLLER_BUTTON_DPAD_UP, 1},
      {2, SDL_CONTROLLER_BUTTON_DPAD_DOWN, 1}, {2, SDL_CONTROLLER_BUTTON_DPAD_LEFT, 1},
      {2, SDL_CONTROLLER_BUTTON_DPAD_RIGHT, 1}, {3, SDL_CONTROLLER_AXIS_TRIGGERLEFT, 1},
      {3, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 1}, {3, SDL_CONTROLLER_AXIS_LEFTY, -1},
      {3, SDL_CONTROLLER_AXIS_LEFTY, 1},       {3, SDL_CONTROLLER_AXIS_LEFTX, -1},
      {3, SDL_CONTROLLER_AXIS_LEFTX, 1}};
  for (int i = 0; i < action_count; ++i) {
    EXPECT_EQ(r.key_primary[i], (ResolvedBinding{1, keys[i], 1})) << i;
    EXPECT_EQ(r.pad_primary[i], pads[i]) << i;
    EXPECT_EQ(r.key_secondary[i], ResolvedBinding{}) << i;
    EXPECT_EQ(r.pad_secondary[i], ResolvedBinding{}) << i;
    // The writer's names are what SDL gives back for those codes.
    EXPECT_EQ(Bindings{}.keyboard.primary[i].name, SDL_GetScancodeName(keys[i]));
  }
  // The resolved set carries the bindings it was made from.
  EXPECT_EQ(r.bindings, Bindings{});
}

// Resolution has no error result: a name SDL does not know, or a kind that does not belong to the
// set, gives an empty entry. The neighbouring entries still resolve, as the two valid second
// bindings show.
TEST(Bindings, UnknownNamesAndWrongKindsStayUnbound) {
  Bindings b;
  b.keyboard.primary[0] = key(" Z");               // a kept blank: SDL does not know it
  b.keyboard.primary[1] = button("a");             // no effect in the keyboard set
  b.keyboard.second[2] = key("Keypad Enter");
  b.gamepad.primary[0] = key("Z");                 // no effect in the gamepad set
  b.gamepad.primary[1] = button("nosuchbutton");
  b.gamepad.primary[2] = axis("nosuchaxis", -1);
  b.gamepad.second[3] = axis("righty", -1);
  ResolvedBindings r;
  resolve_bindings(r, b, Sdl2Names{});
  EXPECT_EQ(r.key_primary[0], ResolvedBinding{});
  EXPECT_EQ(r.key_primary[1], ResolvedBinding{});
  EXPECT_EQ(r.key_secondary[2], (ResolvedBinding{1, SDL_SCANCODE_KP_ENTER, 1}));
  EXPECT_EQ(r.pad_primary[0], ResolvedBinding{});
  EXPECT_EQ(r.pad_primary[1], ResolvedBinding{});
  EXPECT_EQ(r.pad_primary[2], ResolvedBinding{});
  EXPECT_EQ(r.pad_secondary[3], (ResolvedBinding{3, SDL_CONTROLLER_AXIS_RIGHTY, -1}));
}

// One poll's worth of input. Tests set keys by scancode and pads by index, then pass sample() to
// the sampler.
struct Frame {
  std::array<std::uint8_t, SDL_NUM_SCANCODES> keys{};
  std::vector<PadSample> pads;
  // The key span points into this Frame, so the Frame must outlive the sample. Passing false gives
  // an empty span, which stands for having no keyboard state.
  InputSample sample(bool keyboard = true) const {
    return {keyboard ? std::span<const std::uint8_t>(keys) : std::span<const std::uint8_t>(), pads};
  }
};

// Resolves with SDL's real names, so the sampling tests can index their key and pad arrays with
// SDL's constants.
ResolvedBindings resolved(const Bindings& b = Bindings{}) {
  ResolvedBindings r;
  resolve_bindings(r, b, Sdl2Names{});
  return r;
}

// The sampler's clock is in nanoseconds.
constexpr std::uint64_t ms = 1'000'000;

TEST(Bindings, AxisDeadZone) {
  struct Case {
    std::int32_t deadzone;
    Action action;
    int axis;
    std::int16_t raw;
    float value;
  } cases[] = {
      {20, Action::stick_up, SDL_CONTROLLER_AXIS_LEFTY, -32768, 1.0f},
      {20, Action::stick_up, SDL_CONTROLLER_AXIS_LEFTY, 32767, 0.0f},
      {20, Action::stick_down, SDL_CONTROLLER_AXIS_LEFTY, 32767, 1.0f},
      {20, Action::stick_right, SDL_CONTROLLER_AXIS_LEFTX, 16384, (16384 / 32767.0f - 0.2f) / 0.8f},
      {20, Action::stick_right, SDL_CONTROLLER_AXIS_LEFTX, 6553, 0.0f},
      {20, Action::stick_right, SDL_CONTROLLER_AXIS_LEFTX, 6554, (6554 / 32767.0f - 0.2f) / 0.8f},
      {0, Action::stick_left, SDL_CONTROLLER_AXIS_LEFTX, -1, 1 / 32767.0f},
      {0, Action::stick_left, SDL_CONTROLLER_AXIS_LEFTX, 0, 0.0f},
      {90, Action::stick_left, SDL_CONTROLLER_AXIS_LEFTX, -32767, 1.0f},
      {90, Action::stick_left, SDL_CONTROLLER_AXIS_LEFTX, -29490, 0.0f},
      {-50, Action::stick_left, SDL_CONTROLLER_AXIS_LEFTX, 0, 0.0f},      // held at 0 when given below
      {200, Action::stick_left, SDL_CONTROLLER_AXIS_LEFTX, -32768, 1.0f},  // and at 90 when above
      {20, Action::rtrigger, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 32767, 1.0f},
      {20, Action::rtrigger, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 16384, (16384 / 32767.0f - 0.2f) / 0.8f},
  };
  for (const Case& c : cases) {
    Bindings b;
    b.deadzone = c.deadzone;
    Frame f;
    f.pads.resize(1);
    f.pads[0].axes[c.axis] = c.raw;
    // A new sampler for each case, so no earlier poll has an influence.
    ActionSampler s;
    s.sample(resolved(b), f.sample(), 5 * ms, false);
    SCOPED_TRACE(::testing::Message() << "deadzone " << c.deadzone << " raw " << c.raw);
    EXPECT_FLOAT_EQ(s.value(0, c.action), c.value);
    // Any value above 0 counts as down. There is no separate threshold, so the dead zone alone
    // decides when an axis presses.
    EXPECT_EQ(s.down(0, c.action), c.value > 0);
  }
}

TEST(Bindings, SecondBindingAndLargestContribution) {
  Bindings b;
  b.gamepad.second[idx(Action::stick_right)] = axis("rightx", 1);
  b.keyboard.second[idx(Action::a)] = key("Space");
  Frame f;
  f.pads.resize(1);
  // The left stick gives about 0.375 and the right stick 1.0 for the same action. The larger one
  // is the result.
  f.pads[0].axes[SDL_CONTROLLER_AXIS_LEFTX] = 16384;
  f.pads[0].axes[SDL_CONTROLLER_AXIS_RIGHTX] = 32767;
  f.keys[SDL_SCANCODE_SPACE] = 1;
  ActionSampler s;
  s.sample(resolved(b), f.sample(), 1, false);
  EXPECT_FLOAT_EQ(s.value(0, Action::stick_right), 1.0f);
  EXPECT_TRUE(s.down(0, Action::a));
  // A held key gives 1 whatever the axes of the same action read.
  f.keys[SDL_SCANCODE_RIGHT] = 1;
  f.pads[0].axes[SDL_CONTROLLER_AXIS_RIGHTX] = 0;
  s.sample(resolved(b), f.sample(), 2, false);
  EXPECT_FLOAT_EQ(s.value(0, Action::stick_right), 1.0f);
}

TEST(Bindings, TriggerRamp) {
  Frame f;
  f.keys[SDL_SCANCODE_Q] = 1;
  f.keys[SDL_SCANCODE_Z] = 1;
  const ResolvedBindings r = resolved();
  ActionSampler s;
  // The steps share one sampler and build on each other, as the ramp grows by the time since the
  // previous poll. From 0.4 at 1060 ms, 90 ms more add 0.6 and reach 1.0 at 1150 ms. After the 2 s
  // gap the counted 0.25 s is still more than the 150 ms of a full ramp, so the result is 1.0.
  struct Step {
    std::uint64_t now;
    bool held;
    float ramp;
  } steps[] = {
      {1000 * ms, true, 0.0f},                      // first poll: dt 0
      {1030 * ms, true, 0.2f},                      // 30 ms / 150 ms
      {1060 * ms, true, 0.4f},
      {1150 * ms, true, 1.0f},                      // capped at 1
      {1160 * ms, true, 1.0f},
      {1170 * ms, false, 0.0f},                     // released: 0 at once
      {3170 * ms, true, 1.0f},                      // 2 s counts as 0.25 s
  };
  for (const Step& st : steps) {
    f.keys[SDL_SCANCODE_Q] = st.held;
    s.sample(r, f.sample(), st.now, false);
    SCOPED_TRACE(st.now);
    EXPECT_FLOAT_EQ(s.value(0, Action::ltrigger), st.ramp);
    EXPECT_FLOAT_EQ(s.ramp(0, Action::ltrigger), st.ramp);
    // On the first poll the key is held but the ramp is still 0, so the trigger is not down yet.
    EXPECT_EQ(s.down(0, Action::ltrigger), st.ramp > 0);
    EXPECT_FLOAT_EQ(s.value(0, Action::a), 1.0f);  // other digital actions give 1 at once
  }

  // Axis contributions are not ramped; the larger of ramp and axis counts.
  Frame g;
  g.pads.resize(1);
  g.pads[0].buttons[SDL_CONTROLLER_BUTTON_A] = true;
  g.pads[0].axes[SDL_CONTROLLER_AXIS_TRIGGERLEFT] = 32767;
  Bindings b;
  // Binds a digital input to the trigger beside its default axis. This is the sampler's first
  // poll, so the ramp stays at 0 and the full axis alone is enough for a value of 1.
  b.gamepad.second[idx(Action::ltrigger)] = button("a");
  ActionSampler t;
  t.sample(resolved(b), g.sample(false), 10 * ms, false);
  EXPECT_FLOAT_EQ(t.value(0, Action::ltrigger), 1.0f);
  EXPECT_FLOAT_EQ(t.ramp(0, Action::ltrigger), 0.0f);

  // With the ramp off a held key gives 1 at once.
  Bindings off;
  off.trigger_ramp = false;
  ActionSampler u;
  f.keys[SDL_SCANCODE_Q] = 1;
  // A first poll again: with the ramp on, the held key would read 0 here, as in the first step
  // above.
  u.sample(resolved(off), f.sample(), 10 * ms, false);
  EXPECT_FLOAT_EQ(u.value(0, Action::ltrigger), 1.0f);
  EXPECT_FLOAT_EQ(u.ramp(0, Action::ltrigger), 0.0f);
}

// Port n reads pad n, and port 0 also reads the keyboard. One sampler runs through the whole test,
// because a press is defined against the previous sample.
TEST(Bindings, PortsPressesAndCapture) {
  const ResolvedBindings r = resolved();
  Frame f;
  f.pads.resize(3);
  f.keys[SDL_SCANCODE_X] = 1;                                   // b on port 0
  f.pads[1].buttons[SDL_CONTROLLER_BUTTON_START] = true;        // start on port 1
  f.pads[2].axes[SDL_CONTROLLER_AXIS_LEFTX] = -32768;           // stick left on port 2
  ActionSampler s;
  s.sample(r, f.sample(), 1, false);
  EXPECT_TRUE(s.down(0, Action::b) && s.pressed(0, Action::b));
  EXPECT_FALSE(s.down(1, Action::b));                           // the keyboard feeds port 0 only
  EXPECT_TRUE(s.down(1, Action::start) && s.pressed(1, Action::start));
  EXPECT_FALSE(s.down(0, Action::start));
  EXPECT_FLOAT_EQ(s.value(2, Action::stick_left), 1.0f);
  for (int a = 0; a < action_count; ++a) EXPECT_FALSE(s.down(3, static_cast<Action>(a)));  // no pad 3

  s.sample(r, f.sample(), 2, false);
  EXPECT_TRUE(s.down(0, Action::b));
  EXPECT_FALSE(s.pressed(0, Action::b));                        // held, not a new press

  // The inputs are still held during the capture. Reading them as released keeps the input being
  // captured from also acting in the game, and makes the next sample see a change from up to down.
  s.sample(r, f.sample(), 3, true);                             // capturing: every port reads 0
  for (int p = 0; p < port_count; ++p) {
    for (int a = 0; a < action_count; ++a) {
      EXPECT_FALSE(s.down(p, static_cast<Action>(a)));
      EXPECT_FLOAT_EQ(s.value(p, static_cast<Action>(a)), 0.0f);
    }
  }
  s.sample(r, f.sample(), 4, false);
  EXPECT_TRUE(s.pressed(0, Action::b));                         // a new press after the capture

  // Pads leaving: the remaining ones renumber, and the state starts again.
  f.pads.erase(f.pads.begin());
  s.clear_actions();
  s.sample(r, f.sample(), 5, false);
  // The pad holding start was number 1 and is now 0, the one with its stick to the left moved from
  // 2 to 1, and port 2 has no pad any more.
  EXPECT_TRUE(s.pressed(0, Action::start));
  EXPECT_FLOAT_EQ(s.value(1, Action::stick_left), 1.0f);
  EXPECT_FALSE(s.down(2, Action::stick_left));

  // Ports and actions outside the tables read as released.
  f.keys.fill(1);
  s.sample(r, f.sample(), 6, false);
  // With every key held, b is down on port 0, so an index that strayed into a real port's entry
  // could show up as a press.
  for (int port : {-1, 4, 100}) {
    EXPECT_FALSE(s.down(port, Action::b));
    EXPECT_FALSE(s.pressed(port, Action::b));
    EXPECT_EQ(s.value(port, Action::b), 0.0f);
    EXPECT_EQ(s.ramp(port, Action::b), 0.0f);
  }
  // One past the last action, stick_right, which is 14.
  EXPECT_FALSE(s.down(0, static_cast<Action>(15)));
  EXPECT_FALSE(s.down(0, static_cast<Action>(-1)));

  // Without a keyboard state port 0 reads only pad 0.
  s.sample(r, f.sample(false), 6, false);
  // The key array is still full and pad 0 does not hold B, so a press here could only come from
  // the keyboard.
  EXPECT_FALSE(s.down(0, Action::b));
}

// The physical inputs the misfiled bindings name are held down, so the actions stay up because the
// bindings resolve to nothing and not because nothing is pressed.
TEST(Bindings, InertBindingsNeverFire) {
  Bindings b;
  b.keyboard.primary[idx(Action::a)] = key(" Z");
  b.keyboard.primary[idx(Action::b)] = button("b");
  b.gamepad.primary[idx(Action::a)] = key("Z");
  Frame f;
  f.pads.resize(1);
  f.keys[SDL_SCANCODE_Z] = 1;
  f.keys[SDL_SCANCODE_X] = 1;
  f.pads[0].buttons.fill(true);
  // Action b keeps its default pad button, which must be up for the test to say something about
  // the misplaced keyboard binding.
  f.pads[0].buttons[SDL_CONTROLLER_BUTTON_B] = false;
  ActionSampler s;
  s.sample(resolved(b), f.sample(), 1, false);
  EXPECT_FALSE(s.down(0, Action::a));
  EXPECT_FALSE(s.down(0, Action::b));
  // The pad's X button still works, which shows that the pad was read at all.
  EXPECT_TRUE(s.down(0, Action::x));
}

// In this word a pressed button is a 0 bit and a released one a 1. Action a is bit 2, so holding Z
// gives 0xFFFF - 0x0004 = 0xFFFB.
TEST(Bindings, ControllerButtonWord) {
  struct Case {
    SDL_Scancode key;
    std::uint16_t word;
  } cases[] = {
      {SDL_SCANCODE_UNKNOWN, 0xFFFF},
      {SDL_SCANCODE_Z, 0xFFFB},       // a: bit 2
      {SDL_SCANCODE_X, 0xFFFD},       // b: bit 1
      {SDL_SCANCODE_A, 0xFBFF},       // x: bit 10
      {SDL_SCANCODE_S, 0xFDFF},       // y: bit 9
      {SDL_SCANCODE_RETURN, 0xFFF7},  // start: bit 3
      {SDL_SCANCODE_UP, 0xFFEF},      // d-pad up: bit 4 (and the stick, which has no bit)
      {SDL_SCANCODE_DOWN, 0xFFDF},
      {SDL_SCANCODE_LEFT, 0xFFBF},
      {SDL_SCANCODE_RIGHT, 0xFF7F},
      {SDL_SCANCODE_Q, 0xFFFF},       // triggers have no bit
  };
  const ResolvedBindings r = resolved();
  for (const Case& c : cases) {
    Frame f;
    // For SDL_SCANCODE_UNKNOWN this sets entry 0, which no default binding uses, so the word stays
    // at 0xFFFF.
    f.keys[c.key] = 1;
    ActionSampler s;
    s.sample(r, f.sample(), 1, false);
    EXPECT_EQ(controller_buttons(s, 0), c.word) << c.key;
  }
  Frame all;
  all.keys.fill(1);
  ActionSampler s;
  s.sample(r, all.sample(), 1, false);
  // Bits 1 to 7, 9 and 10 are cleared, 0x06FE together, and 0xFFFF - 0x06FE = 0xF901. Opposite
  // d-pad directions held together are both reported, with neither cancelling the other.
  EXPECT_EQ(controller_buttons(s, 0), 0xF901);
}

}  // namespace
}  // namespace vorda::input
