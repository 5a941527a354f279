/*
 * Tests start-up from the command line to the checked executable, comparing exit codes and output
 * text exactly. The first fixture forks the built program inside a scratch directory, so the
 * expected messages can use short relative paths. A derived fixture adds disc images made around
 * the test executable, and another calls the start-up entry point in process with a launcher and
 * an argument-rewriting extension. Code 2 stands for unusable input, and also for a checked
 * executable, since no translated entry is found; code 3 means that the executable is the wrong
 * one or is missing from the disc.
 */
#include "host/startup.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "../gdrom/support.hpp"
#include "capture.hpp"
#include "files.hpp"
#include "gdrom/mod_disc.hpp"
#include "host/command_line.hpp"
#include "host/extension.hpp"
#include "host/game_description.hpp"
#include "host/host_services.hpp"
#include "host/sha1.hpp"

namespace {

namespace fs = std::filesystem;

using vorda::test::read_text;
using vorda::test::write_text;

const std::string kIncompatible = "Incompatible BKDC.BIN. Expected NTSC-U V1.000 (T80462N).\n";
const std::string kNoRelease =
    "(this build knows no release: configure it with -DVORDA_RELEASE_SHA1=<sha1 of BKDC.BIN>)\n";
// What the program of this build says of an executable that is not its release: it names the missing
// configuration only when the build was configured without a release digest.
const std::string kNotTheBuildsRelease =
    kIncompatible + (std::string(VORDA_BUILD_RELEASE_SHA1).empty() ? kNoRelease : "");
const std::string kSelectDisc = "Select your NTSC-U disc with --game.\n";
// The line after a refusal of a disc image that names it: one that is not there, or another.
std::string missing(const std::string& image) { return "(disc image " + image + ": no such file)\n"; }
std::string image_line(const std::string& image) { return "(disc image " + image + ")\n"; }

// Builds a game description around one executable. extra_binary is placed while the [binary] table
// is still open, so it can add keys there; rest comes last and may open a new table such as
// [disc].
std::string description(const std::string& extra_binary = "", const std::string& rest = "",
                        const std::string& load = "0x8C010000") {
  return "[game]\nid = \"bkdc_test\"\ntitle = \"Test\"\n[binary]\npath = \"BKDC.BIN\"\nload_address = " + load +
         "\nentry = 0x8C010000\n" + extra_binary + rest;
}

// Gives each test an empty scratch directory, named by process id so that test processes running
// side by side do not share files.
class Startup : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(::testing::TempDir()) / ("vorda_startup_" + std::to_string(::getpid()));
    // Leftovers of an earlier process with the same id must go first, because fs::copy_file
    // refuses to overwrite an existing file.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The parent folder must exist and the target must not, or copy_file throws and the test fails.
  void copy_executable(const fs::path& to) { fs::copy_file(VORDA_TEST_EXECUTABLE, to); }

  // Result of one child process: code is its exit status, or -1 when it did not exit normally, for
  // example when a signal ended it.
  struct Run {
    int code;
    std::string out, err;
  };

  // Runs a program in cwd with its streams captured in files.
  Run run(const char* program, std::vector<std::string> args, const fs::path& cwd = {}) {
    fs::path out = dir_ / "stdout.txt", err = dir_ / "stderr.txt";
    args.insert(args.begin(), "vorda");
    // The pointers refer into the strings of args, so args must not change from here on; the
    // program name is inserted before this for that reason. execv needs the null pointer at the
    // end.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = ::fork();
    // The child leaves through _exit on failure, so it does not run the test program's exit
    // handlers or flush its copied buffers a second time.
    if (pid == 0) {
      // Both files are opened before chdir, so a relative dir_ would still resolve, and truncated,
      // so that no text of the previous run is left in them.
      int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(o, 1);
      ::dup2(e, 2);
      // 127 reports a failed chdir or execv. No case expects that code, so such a failure can't
      // pass for a result of the program.
      if (::chdir((cwd.empty() ? dir_ : cwd).c_str()) != 0) ::_exit(127);
      ::unsetenv("VORDA_PRESENT_PATH");
      ::execv(program, argv.data());
      ::_exit(127);
    }
    // The parent waits for the child to end before it reads the files, so both texts are complete.
    int status = 0;
    ::waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_text(out), read_text(err)};
  }

  // Scratch directory of the test and, unless run is given another, the working directory of the
  // child.
  fs::path dir_;
};

// One row of a table of program runs. The name labels a failure; code, out and err must match
// exactly.
struct ProcessCase {
  const char* name;
  bool test_release;  // the build that knows the test executable's digest (else: a build knowing none)
  std::vector<std::string> args;
  int code;
  std::string out;  // "<usage>": the usage text
  std::string err;  // "<usage>" after the message: the usage text follows
};

// Lays out one small folder for each kind of bad input, then runs the program once for each row.
// All files are made before the first run, so the rows don't depend on each other.
TEST_F(Startup, ExitCodesAndStreams) {
  std::string usage = read_text(VORDA_USAGE_GOLDEN);
  copy_executable(dir_ / "BKDC.BIN");
  write_text(dir_ / "game.toml", description());
  // 0x8C010004 lies four bytes past the load address 0x8C010000, so the two cannot alias the same
  // RAM.
  write_text(dir_ / "bad.toml", description("link_address = 0x8C010004\n"));
  // The doubled equals sign stands on the third line, which is the line number the expected
  // message gives.
  write_text(dir_ / "syntax.toml", "[game]\nid = \"x\"\ntitle = = 1\n");
  write_text(dir_ / "disc.toml", description("", "[disc]\nimage = \"absent.gdi\"\n"));
  fs::create_directories(dir_ / "nobin");
  // This folder has a description but no BKDC.BIN beside it, which ends in the request to select a
  // disc.
  write_text(dir_ / "nobin/game.toml", description());
  fs::create_directories(dir_ / "other");
  write_text(dir_ / "other/game.toml", description());
  {
    std::string bytes = read_text(VORDA_TEST_EXECUTABLE);
    // Flipping one bit keeps the size and changes the digest, so the refusal can come only from
    // the digest check.
    bytes[0] ^= 1;
    write_text(dir_ / "other/BKDC.BIN", bytes);
  }
  fs::create_directories(dir_ / "fifo");
  write_text(dir_ / "fifo/game.toml", description());
  // Opening a FIFO for reading blocks until a writer appears. The program has to look at the file
  // type first, or this case would hang instead of failing.
  ASSERT_EQ(::mkfifo((dir_ / "fifo/BKDC.BIN").c_str(), 0600), 0);
  fs::create_directories(dir_ / "dir");
  write_text(dir_ / "dir/game.toml", description());
  fs::create_directories(dir_ / "dir/BKDC.BIN");
  fs::create_directories(dir_ / "dev");
  // An absolute path is not joined to the folder of the description, as the expected message
  // shows. /dev/zero has no end, so reading it whole would not finish.
  write_text(dir_ / "dev/game.toml", "[game]\nid = \"d\"\ntitle = \"T\"\n[binary]\npath = \"/dev/zero\"\n"
                                     "load_address = 0x8C010000\nentry = 0x8C010000\n");
  fs::create_directories(dir_ / "high");
  // 0x8CFFFFF0 leaves 16 bytes up to 0x8D000000, the end of the console's 16 MB of RAM, so the
  // executable can't fit there.
  write_text(dir_ / "high/game.toml", description("", "", "0x8CFFFFF0"));
  copy_executable(dir_ / "high/BKDC.BIN");
  // The size is taken from the file itself, so another test executable needs no edit of the
  // expected message.
  std::string size = std::to_string(fs::file_size(VORDA_TEST_EXECUTABLE));
  std::string path = "fifo/BKDC.BIN";
  std::string dir_path = "dir/BKDC.BIN";

  // Some rows pin an order of steps: --help wins over the unknown option after it, --disc replaces
  // the image of the description, and an absent disc is reported before any mod folder. The bad
  // number "1O" ends in the letter O. In the last row the executable passes its check, and the run
  // stops at the entry lookup.
  const ProcessCase cases[] = {
      {"no arguments", false, {}, 2, "", kSelectDisc},
      {"help", false, {"--help", "--bogus"}, 0, "<usage>", ""},
      {"unknown option", false, {"--bogus"}, 2, "", "unknown option: --bogus\n\n<usage>"},
      {"present mode", false, {"--present-mode", "Mailbox"}, 2, "",
       "unknown present mode Mailbox: vsync, mailbox or immediate\n"},
      {"scale", false, {"--scale", "0"}, 2, "", "--scale must be 1 to 8\n"},
      {"bad number", false, {"--max-frames", "1O"}, 2, "", "--max-frames: not a number: \"1O\"\n"},
      {"missing config", false, {"--config", "absent.toml"}, 2, "", "cannot open absent.toml\n"},
      {"bad config", false, {"--config", "bad.toml"}, 2, "",
       "bad.toml: binary.load_address and binary.link_address must alias the same RAM\n"},
      {"syntax", false, {"--config", "syntax.toml"}, 2, "",
       "syntax.toml: TOML parse error: Error while parsing value: could not determine value type at line 3\n"},
      {"absent disc", true, {"--disc", "absent.cue"}, 2, "", "disc: cannot open absent.cue\n" + missing("absent.cue")},
      {"disc type", true, {"--disc", "game.iso"}, 2, "", "disc: unsupported disc image type: .iso\n" + missing("game.iso")},
      {"disc in description", true, {"--config", "disc.toml"}, 2, "", "disc: cannot open absent.gdi\n" + missing("absent.gdi")},
      {"disc replaces the description's", true, {"--config", "disc.toml", "--disc", "absent.cue"}, 2, "",
       "disc: cannot open absent.cue\n" + missing("absent.cue")},
      {"disc before mods", true, {"--disc", "absent.cue", "--mod", "m"}, 2, "",
       "disc: cannot open absent.cue\n" + missing("absent.cue")},
      {"no executable", true, {"--config", "nobin/game.toml"}, 2, "", kSelectDisc},
      {"fifo", true, {"--config", "fifo/game.toml"}, 2, "", "BKDC.BIN: " + path + " is not a regular file\n"},
      {"directory", true, {"--config", "dir/game.toml"}, 2, "",
       "BKDC.BIN: " + dir_path + " is not a regular file\n"},
      {"device", true, {"--config", "dev/game.toml"}, 2, "", "BKDC.BIN: /dev/zero is not a regular file\n"},
      {"past the end of RAM", true, {"--config", "high/game.toml"}, 2, "",
       "BKDC.BIN: " + size + " bytes do not fit in RAM from binary.load_address 0x8cfffff0\n"},
      {"not the release of this build", false, {"--config", "game.toml"}, 3, "", kNotTheBuildsRelease + "(executable BKDC.BIN)\n"},
      {"wrong executable", true, {"--config", "other/game.toml"}, 3, "", kIncompatible + "(executable other/BKDC.BIN)\n"},
      {"mods without disc", true, {"--config", "game.toml", "--mod", "m"}, 2, "",
       "--mod needs a disc image (--disc or [disc] image)\n"},
      {"checked", true, {"--config", "game.toml"}, 2, "", "no translated function at entry 0x8c010000\n"},
  };
  // Puts the golden usage text in place of the first <usage> mark and keeps the text around it, so
  // "unknown option: --bogus" still comes before the usage. Text without the mark passes through
  // unchanged.
  auto expand = [&usage](std::string text) {
    std::size_t at = text.find("<usage>");
    if (at != std::string::npos) text.replace(at, 7, usage);
    return text;
  };
  for (const ProcessCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Both programs get the same kind of arguments; they differ in the release digest they were
    // built with, which decides between the code 3 rows and the checked one.
    Run r = run(c.test_release ? VORDA_TEST_RELEASE_PROGRAM : VORDA_PROGRAM, c.args);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.out, expand(c.out));
    EXPECT_EQ(r.err, expand(c.err));
  }
}

// Without --config the built-in description's [binary] path is never read,
// even when the right executable lies there.
TEST_F(Startup, BuiltInDescriptionNeedsADisc) {
  fs::create_directories(dir_ / ".local/disc-files");
  fs::create_directories(dir_ / "work");
  copy_executable(dir_ / ".local/disc-files/BKDC.BIN");
  // The child starts in work, beside .local, and gets no arguments, so any use of the file copied
  // above would show as a different message.
  Run r = run(VORDA_TEST_RELEASE_PROGRAM, {}, dir_ / "work");
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, kSelectDisc);
}

// ---- Real disc images around the test executable ----

namespace fx = vorda::gdrom::test;

const std::string kBkdcMissing = "BKDC.BIN missing. Select your NTSC-U Brakmor disc.\n";

// The test build carries no translated code: a checked executable gets as far
// as the entry lookup.
std::string checked(size_t) { return "no translated function at entry 0x8c010000\n"; }

// Images made with genisoimage (boot header with -G): a CUE sheet over the ISO
// itself, a CUE sheet over raw 2,352-byte sectors, and a GD-ROM GDI sheet with
// a data track, a sox audio track and the ISO (absolute extents) at 45,000.
// Each has BKDC.BIN and DATA/X.BIN; variants lack BKDC.BIN or carry another.
class DiscStartup : public Startup {
 protected:
  void SetUp() override {
    // The base step creates dir_, which every file below needs.
    Startup::SetUp();
    VORDA_NEED_TOOL(GENISOIMAGE);
    VORDA_NEED_TOOL(SOX);
    executable_ = fx::read_file(VORDA_TEST_EXECUTABLE);
    other_ = executable_;
    other_[0] ^= 1;
    // The boot file name is padded with spaces to 16 characters, the width of its field in the
    // boot header.
    fx::write_file(dir_ / "ip.bin", fx::boot_header("BKDC.BIN        "));
    const std::string boot = "-G " + fx::quote(dir_ / "ip.bin");

    fx::write_file(dir_ / "src/BKDC.BIN", executable_);
    // 5,000 bytes take three 2,048-byte sectors. The mod tests rely on this size when they replace
    // the file with a longer one.
    fx::write_file(dir_ / "src/DATA/X.BIN", fx::pattern(5000, 3));
    const auto iso = fx::make_iso(dir_ / "src", dir_ / "game.iso", boot);
    write_text(dir_ / "game.cue", "FILE \"game.iso\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n");
    // The second argument of to_raw agrees with the start sector of the track in its sheet: 0 here
    // and 45000 for track 3 of the GDI.
    fx::write_file(dir_ / "raw.bin", fx::to_raw(iso, 0));
    write_text(dir_ / "raw.cue", "FILE raw.bin BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n");

    // With -C 0,45000 genisoimage counts extents from sector 45,000, where track 3 starts. Without
    // it the directory records would point at sectors below that track.
    const auto gd = fx::make_iso(dir_ / "src", dir_ / "gd.iso", boot + " -C 0,45000");
    fx::write_file(dir_ / "track01.bin", fx::to_raw(fx::pattern(2048 * 40, 5), 0));
    fx::cd_audio(dir_ / "track02.raw");
    fx::write_file(dir_ / "track03.bin", fx::to_raw(gd, 45000));
    // After the track count, each line gives number, start sector, type (4 for data, 0 for audio),
    // sector size, file and offset.
    write_text(dir_ / "game.gdi",
               "3\n1 0 4 2352 track01.bin 0\n2 600 0 2352 track02.raw 0\n3 45000 4 2352 track03.bin 0\n");

    fx::write_file(dir_ / "other/src/BKDC.BIN", other_);
    fx::make_iso(dir_ / "other/src", dir_ / "other/game.iso", boot);
    fx::write_file(dir_ / "empty/src/DATA/X.BIN", fx::pattern(5000, 3));
    fx::make_iso(dir_ / "empty/src", dir_ / "empty/game.iso", boot);
    // The same sheet serves both variants, because it names game.iso without a folder and each
    // variant has its own image beside its copy.
    for (const char* d : {"other", "empty"}) fs::copy_file(dir_ / "game.cue", dir_ / d / "game.cue");
  }

  // Runs each row and compares the texts as they stand; unlike the first table, no <usage> mark is
  // expanded here.
  template <size_t N>
  void check(const ProcessCase (&cases)[N]) {
    for (const ProcessCase& c : cases) {
      SCOPED_TRACE(c.name);
      Run r = run(c.test_release ? VORDA_TEST_RELEASE_PROGRAM : VORDA_PROGRAM, c.args);
      EXPECT_EQ(r.code, c.code);
      EXPECT_EQ(r.out, c.out);
      EXPECT_EQ(r.err, c.err);
    }
  }

  // The bytes of the test executable, and a copy of the same length with one bit flipped, which
  // fails the digest check.
  std::vector<uint8_t> executable_, other_;
};

TEST_F(DiscStartup, ExecutableReadOffTheDiscAndChecked) {
  fs::create_directories(dir_ / "games");
  // The image path is relative to the folder of the description: from games/ it reaches
  // dir_/game.gdi, while from the child's working directory it would point outside the scratch
  // folder.
  write_text(dir_ / "games/game.toml", description("", "[disc]\nimage = \"../game.gdi\"\n"));
  // A good [binary] path file is not looked at when a disc is given.
  fs::create_directories(dir_ / "bin");
  write_text(dir_ / "bin/game.toml", description());
  copy_executable(dir_ / "bin" / "BKDC.BIN");
  // A file system without a volume descriptor, and one cut short before BKDC.BIN's data.
  fx::write_file(dir_ / "noise.iso", fx::pattern(2048 * 40, 7));
  write_text(dir_ / "noise.cue", "FILE noise.iso BINARY\nTRACK 01 MODE1/2048\nINDEX 01 00:00:00\n");
  {
    auto iso = fx::read_file(dir_ / "game.iso");
    // The ISO holds the file's bytes in one run, so a plain search finds where its data begins.
    const auto data = std::search(iso.begin(), iso.end(), executable_.begin(), executable_.end());
    ASSERT_NE(data, iso.end());
    // Rounds down to a whole sector: a match at byte 55,296 keeps 27 sectors. The volume
    // descriptor at the front survives, but the data of BKDC.BIN is gone.
    iso.resize(size_t(data - iso.begin()) / 2048 * 2048);
    fx::write_file(dir_ / "cut.iso", iso);
  }
  write_text(dir_ / "cut.cue", "FILE cut.iso BINARY\nTRACK 01 MODE1/2048\nINDEX 01 00:00:00\n");
  // lost.bin is never created, so the sheet can be read but its track can't be opened.
  write_text(dir_ / "lost.cue", "FILE lost.bin BINARY\nTRACK 01 MODE1/2048\nINDEX 01 00:00:00\n");
  write_text(dir_ / "odd.gdi", "1\n1 0 4 2340 track01.bin 0\n");

  const std::string ok = checked(executable_.size());
  // An image that can't be opened gives code 2, while one that opens without the right BKDC.BIN
  // gives 3. Every refusal ends with a line that names the image. In the row where the disc wins,
  // bin/ holds a good executable, so code 3 proves that the disc was used.
  const ProcessCase cases[] = {
      {"cue over the iso", true, {"--disc", "game.cue"}, 2, "", ok},
      {"cue over raw sectors", true, {"--disc", "raw.cue"}, 2, "", ok},
      {"gdi with the iso at 45000", true, {"--disc", "game.gdi"}, 2, "", ok},
      {"[disc] image of the description", true, {"--config", "games/game.toml"}, 2, "", ok},
      {"not the release of this build", false, {"--disc", "game.cue"}, 3, "", kNotTheBuildsRelease + image_line("game.cue")},
      {"another executable", true, {"--disc", "other/game.cue"}, 3, "", kIncompatible + image_line("other/game.cue")},
      {"[binary] path without a disc", true, {"--config", "bin/game.toml"}, 2, "", ok},
      {"the disc wins over [binary] path", true, {"--config", "bin/game.toml", "--disc", "other/game.cue"}, 3,
       "", kIncompatible + image_line("other/game.cue")},
      {"no BKDC.BIN", true, {"--disc", "empty/game.cue"}, 3, "", kBkdcMissing + image_line("empty/game.cue")},
      {"no file system", true, {"--disc", "noise.cue"}, 3, "", kBkdcMissing + image_line("noise.cue")},
      {"file system cut short", true, {"--disc", "cut.cue"}, 3, "", kBkdcMissing + image_line("cut.cue")},
      {"missing track file", true, {"--disc", "lost.cue"}, 2, "",
       "disc: cue track file missing: lost.bin\n" + image_line("lost.cue")},
      {"bad sector size", true, {"--disc", "odd.gdi"}, 2, "",
       "disc: GDI track 1 has unsupported sector size 2340\n" + image_line("odd.gdi")},
      {"a directory as image", true, {"--disc", "src.cue"}, 2, "",
       "disc: cannot open src.cue (not a regular file)\n(disc image src.cue: a directory)\n"},
  };
  // A folder with the name of a sheet must exist before the rows run; otherwise the last one would
  // report a missing file.
  fs::create_directories(dir_ / "src.cue");
  check(cases);
}

// Mods are laid over the disc after the check: a mod BKDC.BIN with another
// digest changes nothing, the first folder wins, and every line is logged.
TEST_F(DiscStartup, ModsAfterTheCheck) {
  // other_ has the same length as the file on the disc, which is why the log says "in place".
  fx::write_file(dir_ / "m1/BKDC.BIN", other_);
  // 7,000 bytes need four sectors where the disc's file has three, so the log says "relocated".
  fx::write_file(dir_ / "m2/DATA/X.BIN", fx::pattern(7000, 9));
  // The lower-case name still stands for BKDC.BIN, but m1 comes earlier on the command line and
  // wins, so this file leaves no line in the log.
  fx::write_file(dir_ / "m2/bkdc.bin", other_);
  fx::write_file(dir_ / "m3/NOTHERE.BIN", {1, 2, 3});
  // Loses to the copy in m2, so it is missing from the log although m3 is read.
  fx::write_file(dir_ / "m3/data/x.bin", {4});
  fx::write_file(dir_ / "m4/NOTHERE.BIN", {1});
  const std::string size = std::to_string(executable_.size());
  const std::string log = "mods: BKDC.BIN <- m1/BKDC.BIN (" + size +
                          " bytes, in place)\n"
                          "mods: DATA/X.BIN <- m2/DATA/X.BIN (7000 bytes, relocated)\n"
                          "mods: ignored NOTHERE.BIN (not on the disc)\n";
  const std::string ok = checked(executable_.size());
  // The order of the folders is their priority. The absent one is passed over without a message,
  // and m3 after it is still used.
  const std::vector<std::string> mods = {"--mod", "m1", "--mod", "m2", "--mod", "absent", "--mod", "m3"};
  // Takes the arguments by value and appends the shared mod list, so each row gets its own full
  // command line.
  auto with = [&mods](std::vector<std::string> args) {
    args.insert(args.end(), mods.begin(), mods.end());
    return args;
  };
  // With m3/data as the mod folder, x.bin sits at the top level. The disc has that name only under
  // DATA, so the file is ignored.
  const ProcessCase cases[] = {
      {"cue", true, with({"--disc", "game.cue"}), 2, log, ok},
      {"gdi", true, with({"--disc", "game.gdi"}), 2, log, ok},
      {"only ignored files", true, {"--disc", "game.cue", "--mod", "m3/data", "--mod", "m4"}, 2,
       "mods: ignored x.bin (not on the disc)\nmods: ignored NOTHERE.BIN (not on the disc)\n", ok},
      {"no folder exists", true, {"--disc", "game.cue", "--mod", "absent"}, 2, "", ok},
      // The check comes first: no mod line for a disc that fails it.
      {"another executable", true, with({"--disc", "other/game.cue"}), 3, "", kIncompatible + image_line("other/game.cue")},
      {"no BKDC.BIN", true, with({"--disc", "empty/game.cue"}), 3, "", kBkdcMissing + image_line("empty/game.cue")},
  };
  check(cases);
}

// In process: the disc that start-up keeps for the console, with and without
// mods, against the executable it checked.
TEST_F(DiscStartup, TheDiscKeptForTheConsole) {
  fx::write_file(dir_ / "m1/BKDC.BIN", other_);
  const auto x = fx::pattern(7000, 9);
  fx::write_file(dir_ / "m2/DATA/X.BIN", x);
  vorda::test::Capture out, err;
  vorda::host::StartupEnvironment env;
  env.release_sha1 = VORDA_TEST_EXECUTABLE_SHA1;
  env.out = out.get();
  env.err = err.get();
  bool verify = false;
  // env keeps a pointer to the flag, so changing verify below takes effect on the next call
  // without touching env.
  env.verify_only = &verify;

  for (const char* image : {"game.cue", "raw.cue", "game.gdi"}) {
    SCOPED_TRACE(image);
    vorda::host::Options options = vorda::host::default_options(nullptr);
    vorda::host::GameDescription description;
    std::string error;
    ASSERT_TRUE(
        vorda::host::parse_game_description(vorda::host::kBuiltinGameDescription, {}, description, error));
    // The image is set on the parsed built-in description, as if its [disc] table had named it.
    description.image = dir_ / image;

    vorda::host::GameMedia plain;
    // An empty result means that start-up goes on; a number would be the exit code.
    ASSERT_EQ(vorda::host::obtain_game(options, description, env, plain), std::nullopt);
    ASSERT_NE(plain.disc, nullptr);
    // Without mods the disc is handed over bare, with no ModDisc around it.
    EXPECT_EQ(dynamic_cast<vorda::gdrom::ModDisc*>(plain.disc.get()), nullptr);
    EXPECT_EQ(plain.executable, executable_);

    options.mods = {dir_ / "m1", dir_ / "m2"};
    vorda::host::GameMedia modded;
    ASSERT_EQ(vorda::host::obtain_game(options, description, env, modded), std::nullopt);
    ASSERT_NE(dynamic_cast<vorda::gdrom::ModDisc*>(modded.disc.get()), nullptr);
    // The executable stays the one that passed the check, even with a BKDC.BIN in m1. The
    // replacement shows only when the file is read from the disc, as the next lines do.
    EXPECT_EQ(modded.executable, executable_);
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(modded.disc->read_boot_file("BKDC.BIN", bytes));
    EXPECT_EQ(bytes, other_);
    ASSERT_TRUE(modded.disc->read_boot_file("data/x.bin", bytes));
    EXPECT_EQ(bytes, x);
    // The mod layer reports the path of the image beneath it.
    EXPECT_EQ(modded.disc->path, plain.disc->path);

    // Verify-only ends before the mods.
    verify = true;
    vorda::host::GameMedia verified;
    // 0 ends the run as a success. options.mods is still set, so the missing ModDisc shows that
    // this exit comes before the mods are laid.
    EXPECT_EQ(vorda::host::obtain_game(options, description, env, verified), 0);
    EXPECT_EQ(dynamic_cast<vorda::gdrom::ModDisc*>(verified.disc.get()), nullptr);
    // Must be cleared before the next image, or its plain call would return 0 instead of going on.
    verify = false;
  }
  // The mod folders are given with their full paths here, so the log shows them in full, unlike in
  // the child runs.
  const std::string m1 = (dir_ / "m1/BKDC.BIN").string(), m2 = (dir_ / "m2/DATA/X.BIN").string();
  const std::string lines = "mods: BKDC.BIN <- " + m1 + " (" + std::to_string(other_.size()) +
                            " bytes, in place)\nmods: DATA/X.BIN <- " + m2 + " (7000 bytes, relocated)\n";
  const std::string ok =
      "BKDC.BIN NTSC-U V1.000 T80462N OK (" + std::to_string(executable_.size()) + " bytes)\n";
  // For each of the three images the modded call logs its two lines and the verify-only call then
  // adds the OK line. The plain call prints nothing.
  EXPECT_EQ(out.text(), lines + ok + lines + ok + lines + ok);
  EXPECT_EQ(err.text(), "");

  // The [binary] path branch keeps no disc.
  write_text(dir_ / "game.toml", description());
  copy_executable(dir_ / "BKDC.BIN");
  vorda::host::Options options = vorda::host::default_options(nullptr);
  // The check goes through the [binary] path here, because a configuration file is named and its
  // description has no [disc] table.
  options.config = (dir_ / "game.toml").string();
  vorda::host::GameDescription file_description;
  std::string error;
  ASSERT_TRUE(vorda::host::load_game_description(dir_ / "game.toml", file_description, error)) << error;
  vorda::host::GameMedia file;
  EXPECT_EQ(vorda::host::obtain_game(options, file_description, env, file), std::nullopt);
  EXPECT_EQ(file.disc, nullptr);
  EXPECT_EQ(file.executable, executable_);
}

// The in-process tests pass this configured digest as the release to expect. If it did not belong
// to the test executable, they would refuse the file with code 3.
TEST(TestExecutable, DigestMatchesSha1sum) {
  std::string bytes = read_text(VORDA_TEST_EXECUTABLE);
  EXPECT_EQ(vorda::host::sha1_hex(bytes.data(), bytes.size()), VORDA_TEST_EXECUTABLE_SHA1);
}

// ---- The launcher and extension steps, in process ----

using vorda::test::Capture;

// Stands in for an extension that changes the command line: it records the words it receives, then
// turns --game into --config.
class Rewriter : public vorda::host::Extension {
 public:
  const char* name() const override { return "rewriter"; }
  void rewrite_arguments(std::vector<std::string>& args) override {
    // Copied before the loop, so seen keeps --game and shows what the launcher passed on.
    seen = args;
    for (auto& a : args) {
      if (a == "--game") a = "--config";
    }
  }
  std::vector<std::string> seen;
};

// Calls run_main in this process with captured streams, a registered extension and a valid game
// folder. A test sets env_.launcher or the digest before it calls start.
class Launcher : public Startup {
 protected:
  void SetUp() override {
    Startup::SetUp();
    // The global list holds a bare pointer to a member of this fixture, so it is valid only until
    // the fixture is destroyed.
    vorda::host::extensions().push_back(&rewriter_);
    copy_executable(dir_ / "BKDC.BIN");
    write_text(dir_ / "game.toml", description());
    env_.release_sha1 = VORDA_TEST_EXECUTABLE_SHA1;
    env_.verify_only = &verify_;
    env_.out = out_.get();
    env_.err = err_.get();
  }
  void TearDown() override {
    // Empties the list while rewriter_ still exists; otherwise the next test would find a dangling
    // pointer in it.
    vorda::host::extensions().clear();
    Startup::TearDown();
  }
  // Builds argc and argv as main would get them. The strings live in args, which lasts until
  // run_main returns.
  int start(std::vector<std::string> args) {
    args.insert(args.begin(), "vorda");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The count comes from args and so leaves out the null pointer that ends argv.
    return vorda::host::run_main(int(args.size()), argv.data(), env_);
  }
  Rewriter rewriter_;
  bool verify_ = false;
  Capture out_, err_;
  vorda::host::StartupEnvironment env_;
};

TEST_F(Launcher, ResultEndsBeforeParsing) {
  // A result of 0 becomes the exit code at once. Had --bogus been parsed, the code would be 2 with
  // a message, and the empty seen shows that the extensions were not reached either.
  env_.launcher = [](std::vector<std::string>&) { return 0; };
  EXPECT_EQ(start({"--bogus"}), 0);
  EXPECT_EQ(out_.text(), "");
  EXPECT_EQ(err_.text(), "");
  EXPECT_TRUE(rewriter_.seen.empty());
}

TEST_F(Launcher, ExceptionIsReported) {
  // run_main turns the exception into code 2 and one line on the error stream, with "BKDC: " put
  // before its text.
  env_.launcher = [](std::vector<std::string>&) -> int { throw std::runtime_error("no settings file"); };
  EXPECT_EQ(start({}), 2);
  EXPECT_EQ(err_.text(), "BKDC: no settings file\n");
}

TEST_F(Launcher, VerifyOnly) {
  std::string config = (dir_ / "game.toml").string();
  // Sets the flag while start-up is already running, which works because env_ holds its address.
  // The new words replace --verify but keep the program name, and -1 lets start-up go on with
  // them.
  env_.launcher = [this, config](std::vector<std::string>& words) {
    verify_ = true;
    words = {words[0], "--game", config};
    return -1;
  };
  EXPECT_EQ(start({"--verify"}), 0);
  // The extension sees the launcher's words, not the original ones: the launcher runs first, then
  // the rewriting, then the parsing.
  EXPECT_EQ(rewriter_.seen, (std::vector<std::string>{"vorda", "--game", config}));
  EXPECT_EQ(out_.text(),
            "BKDC.BIN NTSC-U V1.000 T80462N OK (" + std::to_string(fs::file_size(VORDA_TEST_EXECUTABLE)) +
                " bytes)\n");
  EXPECT_EQ(err_.text(), "");
  // A run without a window leaves every host service empty.
  const auto& s = vorda::host::services();
  // Each service is tested for being set; a single one left set makes the whole expression true.
  EXPECT_FALSE(s.request_quit || s.unused || s.set_rumble || s.set_fullscreen || s.is_fullscreen ||
               s.set_volume || s.set_soft_clip || s.window_aspect || s.set_render_aspect || s.set_render_scale ||
               s.bindings_path || s.reload_bindings);
}

TEST_F(Launcher, VerifyOnlyWrongExecutable) {
  env_.release_sha1 = "0000000000000000000000000000000000000000";
  verify_ = true;
  // No launcher is set, so --game goes straight to the extension and becomes --config. Verify-only
  // does not soften a failed check: the code is 3 and no OK line is printed.
  EXPECT_EQ(start({"--game", (dir_ / "game.toml").string()}), 3);
  EXPECT_EQ(out_.text(), "");
  EXPECT_EQ(err_.text(), kIncompatible + "(executable " + (dir_ / "BKDC.BIN").string() + ")\n");
}

}  // namespace
