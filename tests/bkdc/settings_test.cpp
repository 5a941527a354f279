// Launch settings: the bkdc.toml reader and writer, the value checks, persisting, data paths.
#include "bkdc/settings.hpp"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using bkdc::LaunchSettings;

struct TempDir : test_support::TempDir {
  TempDir() : test_support::TempDir("settings") {}
};

// Binary mode keeps the bytes as they are on disk, so comparisons are exact. A file that cannot be
// opened reads as an empty string.
std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
// Replaces the whole file. The stream is a temporary, destroyed at the end of the statement, so
// the text is flushed and closed before the caller goes on to load it.
void write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Runs the command through the shell and returns its standard output. If the command cannot start
// the result is empty, and its exit status is not looked at, so a failing command shows up as
// missing text in the caller's comparison.
std::string run_output(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[256];
    while (fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
  }
  return out;
}

// The exact bytes of a save with default settings: a fixed comment block, then the keys in
// alphabetical order. fps is a quoted string even when it looks like a number.
const char* kDefaultFile =
    "# Choose a render height of 720, 1080, 1440 or 2160. Set wide to true for 16:9.\n"
    "# Set fps to \"original\", \"60\" or \"unlocked\". Set fullscreen to false for a window.\n"
    "# dual_stick separates movement and aim. invert_y reverses vertical stick look.\n"
    "# vsync synchronizes presentation to the display in all three frame rate modes.\n"
    "# Set bots to -1 for the game default or 0 through 7 for Practice.\n"
    "# unlock opens maps and tournaments without awarding victories.\n"
    "# quick starts a Practice match in Orveth.\n"
    "bots = -1\n"
    "dual_stick = true\n"
    "fps = \"60\"\n"
    "fullscreen = true\n"
    "height = 1080\n"
    "invert_y = false\n"
    "quick = false\n"
    "unlock = false\n"
    "vsync = true\n"
    "wide = true\n";

TEST(Settings, DefaultFileBytesAndPythonReadsThemBack) {
  TempDir dir;
  const fs::path file = dir.path / "bkdc.toml";
  toml::table table;
  bkdc::save_settings(file, LaunchSettings{}, table);
  EXPECT_EQ(read(file), kDefaultFile);
  // No file of this name may stay beside the settings after a successful save.
  EXPECT_FALSE(fs::exists(dir.path / "bkdc.toml.tmp"));

  // A second, independent TOML reader checks the file. Its output shows types as well as values:
  // '60' is a string, 1080 an integer and True a boolean. The script uses single quotes inside
  // because the shell argument is in double quotes.
  const std::string py = std::string(PYTHON3) + " -c \"import tomllib,sys; d=tomllib.load(open(sys.argv[1],'rb'));" +
                         " print(sorted(d.items()))\" " + file.string();
  EXPECT_EQ(run_output(py),
            "[('bots', -1), ('dual_stick', True), ('fps', '60'), ('fullscreen', True), ('height', 1080), "
            "('invert_y', False), ('quick', False), ('unlock', False), ('vsync', True), ('wide', True)]\n");

  // An empty file is an empty table: defaults stand and the next save writes every key.
  write(file, "");
  LaunchSettings s;
  // Passed to load and then to save, as the program would: the table carries the file's own
  // contents from one to the other.
  toml::table empty;
  bkdc::load_settings(file, s, empty);
  EXPECT_TRUE(empty.empty());
  bkdc::save_settings(file, s, empty);
  EXPECT_EQ(read(file), kDefaultFile);
}

TEST(Settings, WhatTheReaderAcceptsAndRefuses) {
  // When error is set, the remaining columns are not compared. A value of a type that does not
  // convert leaves the default, as height = "720" gives 1080, while a number that converts but is
  // out of range is an error. 4294967302 is 2^32 + 6: cut down to 32 bits it would become 6, a
  // valid number of bots, so the expected -1 shows that it is not cut.
  struct Case {
    const char* text;
    const char* error;  // null: accepted
    int height;
    std::string fps;
    bool wide;
    int bots;
  } cases[] = {
      {"height = 1080.0", nullptr, 1080, "60", true, -1},
      {"height = 720", nullptr, 720, "60", true, -1},
      {"height = \"720\"", nullptr, 1080, "60", true, -1},
      {"height = 1000", "Invalid resolution. Use 720, 1080, 1440 or 2160.", 0, "", true, 0},
      {"height = 2160", nullptr, 2160, "60", true, -1},
      {"fps = 60", nullptr, 1080, "60", true, -1},
      {"fps = \"unlocked\"", nullptr, 1080, "unlocked", true, -1},
      {"fps = \"60fps\"", "Invalid frame rate. Use original, 60 or unlocked.", 0, "", true, 0},
      {"wide = 0", nullptr, 1080, "60", false, -1},
      {"wide = false\nwide2 = 1", nullptr, 1080, "60", false, -1},
      {"wide = \"no\"", nullptr, 1080, "60", true, -1},
      {"bots = 7", nullptr, 1080, "60", true, 7},
      {"bots = -1", nullptr, 1080, "60", true, -1},
      {"bots = 8", "The bots setting must be between -1 and 7.", 0, "", true, 0},
      {"bots = -2", "The bots setting must be between -1 and 7.", 0, "", true, 0},
      {"bots = 3.0", nullptr, 1080, "60", true, 3},
      // Numbers no int holds are not convertible: the field stays.
      {"height = 1e300", nullptr, 1080, "60", true, -1},
      {"height = -9223372036854775808.0\nbots = 9223372036854775808.0", nullptr, 1080, "60", true, -1},
      {"height = nan\nbots = -inf", nullptr, 1080, "60", true, -1},
      {"bots = -1e19", nullptr, 1080, "60", true, -1},
      {"bots = 1e10", nullptr, 1080, "60", true, -1},
      {"bots = 4294967302", nullptr, 1080, "60", true, -1},
  };
  TempDir dir;
  const fs::path file = dir.path / "bkdc.toml";
  for (const Case& c : cases) {
    write(file, c.text);
    LaunchSettings s;
    toml::table table;
    if (c.error) {
      try {
        bkdc::load_settings(file, s, table);
        // Reached when nothing was thrown. The failure is recorded and the loop goes on to the
        // next case.
        ADD_FAILURE() << c.text << " was accepted";
      } catch (const std::runtime_error& e) {
        // The whole message is compared, so changing its wording in the reader means changing it
        // here too.
        EXPECT_STREQ(e.what(), c.error) << c.text;
      }
      continue;
    }
    // An exception here ends the test, since the values below would mean nothing after it.
    ASSERT_NO_THROW(bkdc::load_settings(file, s, table)) << c.text;
    EXPECT_EQ(s.height, c.height) << c.text;
    EXPECT_EQ(s.fps, c.fps) << c.text;
    EXPECT_EQ(s.wide, c.wide) << c.text;
    EXPECT_EQ(s.bots, c.bots) << c.text;
  }

  // The values of an earlier read stand for keys the file lacks.
  write(file, "vsync = false\nquick = 5\n");
  LaunchSettings s;
  // Both differ from the defaults, 1080 and false, so finding them after the load shows that
  // absent keys are left alone and not reset.
  s.height = 1440, s.invert_y = true;
  toml::table table;
  bkdc::load_settings(file, s, table);
  EXPECT_EQ(s.height, 1440);
  EXPECT_TRUE(s.invert_y);
  EXPECT_FALSE(s.vsync);
  // quick = 5 in the file: a number other than 0 counts as true, just as wide = 0 counted as false
  // above.
  EXPECT_TRUE(s.quick);

  // A missing file changes nothing.
  LaunchSettings untouched;
  untouched.fps = "original";
  bkdc::load_settings(dir.path / "missing.toml", untouched, table);
  EXPECT_EQ(untouched.fps, "original");
}

TEST(Settings, ResolutionAndFrameRateTexts) {
  const std::pair<const char*, int> good[] = {{"720", 720},     {"720p", 720},   {"1080", 1080}, {"1080p", 1080},
                                              {"1440", 1440},   {"1440p", 1440}, {"2160", 2160}, {"2160p", 2160},
                                              {"4k", 2160}};
  for (const auto& [text, height] : good) EXPECT_EQ(bkdc::parse_resolution(text), height) << text;
  // Texts are matched exactly and not read as numbers: "0720" is refused although its value is
  // 720, and so are a trailing space and a capital K or P.
  for (const char* text : {"4K", "1080 ", "", "1080P", "0720"}) EXPECT_THROW(bkdc::parse_resolution(text), std::runtime_error) << text;
  for (const char* text : {"original", "60", "unlocked"}) EXPECT_EQ(bkdc::parse_frame_rate(text), text);
  for (const char* text : {"Original", "30", "", "60 "}) EXPECT_THROW(bkdc::parse_frame_rate(text), std::runtime_error) << text;
}

TEST(Settings, UnknownKeysAndTablesSurviveARewrite) {
  TempDir dir;
  const fs::path file = dir.path / "bkdc.toml";
  // A mixture of what a save must treat differently: a comment, an unknown key, a valid setting, a
  // setting of the wrong type, and a table of its own.
  write(file, "# my own comment\nnote = \"x\"\nheight = 720\nwide = \"sometimes\"\n[mods]\nlist = [\"a\", \"b\"]\n");
  LaunchSettings s;
  toml::table table;
  bkdc::load_settings(file, s, table);
  s.fps = "original";
  bkdc::save_settings(file, s, table);
  const std::string text = read(file);
  // Comments are not part of the parsed table, so the user's own are lost on a rewrite.
  EXPECT_EQ(text.find("# my own comment"), std::string::npos);
  // A result of 0 from rfind with position 0 means that the text starts with the fixed comment
  // block.
  EXPECT_EQ(text.rfind("# Choose a render height", 0), 0u);
  EXPECT_NE(text.find("note = \"x\"\n"), std::string::npos);
  EXPECT_NE(text.find("wide = true\n"), std::string::npos);  // replaced by a boolean
  // The table keeps its content but not its spacing: the array comes back with blanks inside the
  // brackets.
  EXPECT_NE(text.find("[mods]\nlist = [ \"a\", \"b\" ]\n"), std::string::npos) << text;
  EXPECT_EQ(text.back(), '\n');
  // A fresh record and table, so the values can come from nowhere but the rewritten file.
  LaunchSettings again;
  toml::table reread;
  bkdc::load_settings(file, again, reread);
  EXPECT_EQ(again.height, 720);
  EXPECT_EQ(again.fps, "original");
  EXPECT_EQ(reread["note"].value<std::string>(), "x");
}

// toml++ writes a key whose only characters a bare key may not hold are quotes,
// tabs or line breaks without its quotes: such a save is refused, naming the key,
// and the file kept. Other quoted keys are written back as Python reads them.
TEST(Settings, AKeyTomlWouldWriteBareIsNotSaved) {
  TempDir dir;
  const fs::path file = dir.path / "bkdc.toml";
  // The key as the message shows it, with escapes: the file's "a\tb" holds a real tab, which the
  // message prints as a backslash and a t.
  struct Case {
    const char* text;
    const char* key;
  };
  // The key is found at any depth tried here: top level, table, inline table, second element of an
  // array of tables, and an inline table within nested arrays.
  const Case refused[] = {
      {"\"19''0-9a_14\"=11\n", "19''0-9a_14"},
      {"\"a\\tb\" = 1\n", "a\\tb"},
      {"\"\\n\" = 1\n", "\\n"},
      {"[t]\n\"it's\" = 1\n", "it's"},
      {"i = {\"a'\" = 1}\n", "a'"},
      {"[[list]]\nx = 1\n[[list]]\n\"'\" = 2\n", "'"},
      {"a = [[{\"b'\" = 1}]]\n", "b'"},
  };
  for (const Case& c : refused) {
    write(file, c.text);
    LaunchSettings s;
    toml::table table;
    // Outside the try block on purpose: loading such a key is allowed, and it is the save that
    // refuses it.
    bkdc::load_settings(file, s, table);
    try {
      bkdc::save_settings(file, s, table);
      ADD_FAILURE() << "saved " << c.text;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), "Could not save " + file.string() + ": the key \"" + c.key +
                                           "\" would be written without its quotes, and would not read back");
    }
    // The refusal comes before the file is touched, so its bytes are the same as before.
    EXPECT_EQ(read(file), c.text);
  }
  // Keys that do save, because they hold something more than the refused ones: a blank, a letter
  // outside ASCII, a double quote beside the single one, or nothing at all. The table name has a
  // tab but also a blank.
  write(file, "\"a b'\" = 1\n\"\xC3\xA9'\" = 2\n\"\" = 3\n[\"t\\t x\"]\n\"c'\\\"\" = 4\n");
  LaunchSettings s;
  toml::table table;
  bkdc::load_settings(file, s, table);
  bkdc::save_settings(file, s, table);
  // The ten settings are filtered out because the save adds them to the file, which leaves the
  // keys under test.
  const std::string python = std::string(PYTHON3) +
                             " -c \"import sys, tomllib; d = tomllib.load(open(sys.argv[1], 'rb')); "
                             "print(sorted((k, v) for k, v in d.items() if k not in ('height', 'fps', 'wide', "
                             "'dual_stick', 'invert_y', 'bots', 'unlock', 'quick', 'vsync', 'fullscreen')))\" ";
  // Python sorts by code point, so the empty key comes first and the accented one last.
  EXPECT_EQ(run_output(python + file.string()),
            "[('', 3), (\"a b'\", 1), ('t\\t x', {'c\\'\"': 4}), (\"\xC3\xA9'\", 2)]\n") << read(file);
}

TEST(Settings, ABadFileNamesWhereItIsWrong) {
  TempDir dir;
  const fs::path file = dir.path / "bkdc.toml";
  write(file, "height = 1080\nwide = = true\n");
  LaunchSettings s;
  s.height = 720;
  toml::table table;
  // A marker in the caller's table, to show that a failed parse does not replace or empty it.
  table.insert("kept", 1);
  testing::internal::CaptureStderr();
  try {
    bkdc::load_settings(file, s, table);
    ADD_FAILURE() << "accepted";
  } catch (const std::runtime_error& e) {
    // The exception names just the file. The place of the mistake goes to standard error, checked
    // below.
    EXPECT_EQ(std::string(e.what()), "Could not read " + file.string());
  }
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("\n\t(error occurred at line 2, column 8 of '" + file.string() + "')\n"), std::string::npos) << err;
  EXPECT_EQ(s.height, 720);
  EXPECT_TRUE(table.contains("kept"));
}

// Text the TOML parser mishandles is refused before it, in the parser's own form.
TEST(Settings, TextTheParserMishandlesIsRefusedInItsForm) {
  TempDir dir;
  const fs::path file = dir.path / "bkdc.toml";
  write(file, "height = 720\n\xC2\xAA\n");
  LaunchSettings s;
  toml::table table;
  testing::internal::CaptureStderr();
  EXPECT_THROW(bkdc::load_settings(file, s, table), std::runtime_error);
  // Standard error is compared whole, so the parser may add no message of its own after the
  // refusal.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "character U+00AA outside a string or comment\n\t(error occurred at "
                                                    "line 2, column 1 of '" + file.string() + "')\n");
  EXPECT_EQ(s.height, 1080);
}

TEST(Settings, AFailedSaveLeavesTheOldFile) {
  TempDir dir;
  const fs::path file = dir.path / "bkdc.toml";
  write(file, "height = 720\n");
  fs::permissions(file, fs::perms::owner_read);  // read-only: refused, even as root
  toml::table table;
  try {
    bkdc::save_settings(file, LaunchSettings{}, table);
    ADD_FAILURE() << "saved";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "Could not save " + file.string());
  }
  // The old content must still be there, so a refused save may not empty the file first.
  EXPECT_EQ(read(file), "height = 720\n");
}

TEST(Settings, PersistWarnsAndKeepsAFileThatNoLongerReads) {
  TempDir dir;
  // The data directory is a global that persist_settings uses to find the file. It is put back at
  // the end so that later tests see the old value.
  const fs::path saved = bkdc::data_directory;
  bkdc::data_directory = dir.path;
  LaunchSettings s;
  s.bots = 4;
  bkdc::persist_settings(s);  // no file yet: written from the record
  LaunchSettings back;
  toml::table table;
  bkdc::load_settings(dir.path / "bkdc.toml", back, table);
  EXPECT_EQ(back.bots, 4);

  // Parses as TOML but fails the range check of -1 to 7, so this covers a refusal by the settings
  // reader itself.
  write(dir.path / "bkdc.toml", "bots = 11\n");
  testing::internal::CaptureStderr();
  // Nothing is thrown to the caller: the reason is printed as a warning, and the file stays as the
  // user left it for them to correct.
  bkdc::persist_settings(s);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "BKDC: settings apply to this session only. The bots setting must be between -1 and 7.\n");
  EXPECT_EQ(read(dir.path / "bkdc.toml"), "bots = 11\n");

  // Not TOML at all, so here the refusal comes from the parser.
  write(dir.path / "bkdc.toml", "[[[");
  testing::internal::CaptureStderr();
  bkdc::persist_settings(s);
  const std::string err = testing::internal::GetCapturedStderr();
  const std::string last = "BKDC: settings apply to this session only. Could not read " + (dir.path / "bkdc.toml").string() + "\n";
  // The parser's own report comes before the warning, so only the end of the output is compared.
  // The length check must come first: the subtraction below is unsigned and would wrap round on
  // shorter output.
  ASSERT_GE(err.size(), last.size());
  EXPECT_EQ(err.substr(err.size() - last.size()), last);
  EXPECT_EQ(read(dir.path / "bkdc.toml"), "[[[");
  bkdc::data_directory = saved;
}

TEST(Settings, DataPaths) {
  const fs::path saved = bkdc::data_directory;
  // With no data directory set, a relative path comes back unchanged.
  bkdc::data_directory.clear();
  EXPECT_EQ(bkdc::data_path("user/player1.vmu"), "user/player1.vmu");
  bkdc::data_directory = "/home/p/Brakmor";
  EXPECT_EQ(bkdc::data_path("user/player1.vmu"), "/home/p/Brakmor/user/player1.vmu");
  // An absolute path ignores the data directory.
  EXPECT_EQ(bkdc::data_path("/abs/x"), "/abs/x");
  // Bytes outside ASCII pass through as they are, here an accented name in UTF-8.
  EXPECT_EQ(bkdc::data_path("captures/\xC3\xA9t\xC3\xA9"), "/home/p/Brakmor/captures/\xC3\xA9t\xC3\xA9");
  bkdc::data_directory = saved;
}

}  // namespace
