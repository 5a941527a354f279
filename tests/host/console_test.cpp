// The assembled console, run as a subprocess: the failure table of start-up
// and console assembly, the demo disc from GDI and CHD, run control, scripted
// input and the memory instrumentation.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "files.hpp"

namespace {

namespace fs = std::filesystem;

using vorda::test::read_text;
using vorda::test::write_text;

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream s(text);
  for (std::string line; std::getline(s, line);) out.push_back(line);
  return out;
}

const std::string kIncompatible = "Incompatible BKDC.BIN. Expected NTSC-U V1.000 (T80462N).\n";

struct Outcome {
  int code;
  std::string out, err;
};

class Console : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(::testing::TempDir()) / ("vorda_console_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs a program in the scratch folder; env holds NAME=VALUE settings.
  Outcome run(const char* program, std::vector<std::string> args, const std::vector<std::string>& env = {}) {
    const fs::path out = dir_ / "stdout.txt", err = dir_ / "stderr.txt";
    args.insert(args.begin(), "vorda");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
      const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(o, 1);
      ::dup2(e, 2);
      if (::chdir(dir_.c_str()) != 0) ::_exit(127);
      for (const char* name : {"VORDA_NO_FASTPATH", "VORDA_STOP_ON_UNMAPPED", "VORDA_NO_G1_STUB", "VORDA_WATCH_WRITE",
                               "VORDA_INTERP_RANGE", "VORDA_INTERP_FUNCS", "VORDA_PROFILE"})
        ::unsetenv(name);
      for (const std::string& setting : env) ::putenv(const_cast<char*>(setting.c_str()));
      ::execv(program, argv.data());
      ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_text(out), read_text(err)};
  }

  // The demo from its disc image, with more options.
  Outcome demo(const char* image, std::vector<std::string> args, const std::vector<std::string>& env = {}) {
    args.insert(args.begin(), {"--disc", image, "--config", VORDA_DEMO_DESCRIPTION});
    return run(VORDA_PROGRAM, args, env);
  }

  fs::path dir_;
};

// The text between "serial output (N bytes):\n" and the end, checked for its count.
std::string serial_output(const std::string& out) {
  static const std::regex head("serial output \\(([0-9]+) bytes\\):\n");
  std::smatch m;
  if (!std::regex_search(out, m, head)) return "(no serial output)";
  const std::string text = out.substr(size_t(m.position(0) + m.length(0)));
  const size_t count = std::stoul(m[1]);
  EXPECT_GE(text.size(), count + 1);
  EXPECT_EQ(text.substr(count), "\n");
  return text.substr(0, count);
}

std::string sha1sum(const char* path) {
  const std::string command = std::string(SHA1SUM) + " " + path;
  std::FILE* p = ::popen(command.c_str(), "r");
  char digest[41] = {};
  const size_t n = std::fread(digest, 1, 40, p);
  ::pclose(p);
  return std::string(digest, n);
}

// The program with its game extensions: the player launcher turns a player command line into
// the developer one. --verify checks the disc's executable against the build's digest.
TEST_F(Console, PlayerLauncherVerifiesTheDisc) {
  const std::string executable = read_text(VORDA_DEMO_EXECUTABLE);
  const std::string data = "MERIDLAUNCHER_DATA=" + (dir_ / "data").string();
  const Outcome ok = run(VORDA_PROGRAM, {"--verify", "--game", VORDA_DEMO_GDI}, {data});
  EXPECT_EQ(ok.code, 0) << ok.err;
  EXPECT_EQ(ok.out, "BKDC: 1080p 16:9 fps=60 dual normal-y fullscreen bots=-1 unlock=0 vsync=1\n"
                    "BKDC.BIN NTSC-U V1.000 T80462N OK (" + std::to_string(executable.size()) + " bytes)\n");
  EXPECT_FALSE(fs::exists(dir_ / "data")) << "a verify run settles no data directory";

  // The same disc with one byte of its executable changed.
  const fs::path gdi = fs::path(VORDA_DEMO_GDI);
  fs::create_directories(dir_ / "changed");
  for (const char* name : {"demo.gdi", "track01.iso", "track02.raw", "track03.iso"})
    fs::copy_file(gdi.parent_path() / name, dir_ / "changed" / name);
  std::string track = read_text(dir_ / "changed/track03.iso");
  const size_t at = track.find(executable.substr(0, 256));
  ASSERT_NE(at, std::string::npos);
  track[at + 100] ^= 1;
  write_text(dir_ / "changed/track03.iso", track);
  const Outcome bad = run(VORDA_PROGRAM, {"--verify", "--game", (dir_ / "changed/demo.gdi").string()}, {data});
  EXPECT_EQ(bad.code, 3);
  EXPECT_EQ(bad.err, "Incompatible BKDC.BIN. Expected NTSC-U V1.000 (T80462N).\n(disc image " +
                        (dir_ / "changed/demo.gdi").string() + ")\n");

  // Without a disc the player is asked for one.
  const Outcome none = run(VORDA_PROGRAM, {"--verify"}, {data});
  EXPECT_EQ(none.code, 2);
  EXPECT_EQ(none.err, "BKDC: Specify your NTSC-U CHD or GDI with --game.\n");

  // Help touches nothing and lists the extensions' options after the shell's own.
  const Outcome help = run(VORDA_PROGRAM, {"-h"}, {data});
  EXPECT_EQ(help.code, 0);
  EXPECT_NE(help.out.find("  --dual-stick           left move/strafe, right aim (default)\n"), std::string::npos);
  EXPECT_NE(help.out.find("  --wide / --4-3         16:9 (one or two players) or original view\n"), std::string::npos);
  EXPECT_LT(help.out.find("--dual-stick"), help.out.find("--wide / --4-3")) << "Controls before Widescreen";
  EXPECT_FALSE(fs::exists(dir_ / "data"));
}

// The player plays in a window: with no display named it says so in one line, before SDL
// is touched, and the data directory's logs are not rotated.
TEST_F(Console, PlayerWithoutADisplaySaysSoInOneLine) {
  const fs::path data = dir_ / "data";
  fs::create_directories(data / "logs");
  write_text(data / "logs/latest.log", "run 1");
  const Outcome run_ = run(VORDA_PROGRAM, {"--disc", VORDA_DEMO_GDI},
                           {"MERIDLAUNCHER_DATA=" + data.string(), "DISPLAY=", "WAYLAND_DISPLAY="});
  EXPECT_EQ(run_.code, 2);
  EXPECT_EQ(run_.err, "BKDC: The player needs a display and none was found (neither DISPLAY nor WAYLAND_DISPLAY is "
                      "set). To run headless, give the game's description: --config GAME.toml.\n");
  EXPECT_EQ(run_.out, "");
  EXPECT_EQ(read_text(data / "logs/latest.log"), "run 1");
  EXPECT_FALSE(fs::exists(data / "bkdc.toml"));
}

// Every row of start-up's failure table that building the console reaches.
TEST_F(Console, FailureTable) {
  // The demo's executable with one byte changed, as a description's [binary] path.
  std::string executable = read_text(VORDA_DEMO_EXECUTABLE);
  executable[100] ^= 1;
  write_text(dir_ / "BKDC.BIN", executable);
  write_text(dir_ / "changed.toml",
             "[game]\nid = \"demo\"\ntitle = \"Demo\"\n[binary]\npath = \"BKDC.BIN\"\n"
             "load_address = 0x8C010000\nentry = 0x8C010000\n");
  fs::create_directories(dir_ / "test");
  fs::copy_file(VORDA_TEST_EXECUTABLE, dir_ / "test/BKDC.BIN");
  write_text(dir_ / "test/game.toml", read_text(dir_ / "changed.toml"));
  fs::create_directories(dir_ / "fault");
  fs::copy_file(VORDA_FAULT_EXECUTABLE, dir_ / "fault/FAULT.BIN");
  fs::copy_file(VORDA_FAULT_DESCRIPTION, dir_ / "fault/game.toml");
  write_text(dir_ / "short.flash", std::string(131071, '\xFF'));
  const std::string small_card(100, 'v');
  write_text(dir_ / "small.vmu", small_card);
  fs::create_directories(dir_ / "card.dir");
  fs::remove(dir_ / "dangling.vmu");
  fs::remove(dir_ / "loop.vmu");
  fs::create_symlink("elsewhere.vmu", dir_ / "dangling.vmu");
  fs::create_symlink("loop.vmu", dir_ / "loop.vmu");
  const std::string locked_card(131072, '\0');
  write_text(dir_ / "locked.vmu", locked_card);
  fs::permissions(dir_ / "locked.vmu", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);

  struct Case {
    const char* name;
    const char* program;
    std::vector<std::string> args;
    int code;
    std::string err;  // a regular expression
  };
  auto demo = [](std::vector<std::string> more) {
    std::vector<std::string> args = {"--disc", VORDA_DEMO_GDI, "--config", VORDA_DEMO_DESCRIPTION};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  };
  const Case cases[] = {
      {"one byte different", VORDA_PROGRAM, {"--config", "changed.toml"}, 3,
       "Incompatible BKDC\\.BIN\\. Expected NTSC-U V1\\.000 \\(T80462N\\)\\.\n\\(executable .*BKDC\\.BIN\\)\n"},
      {"flash one byte short", VORDA_PROGRAM, demo({"--flash", "short.flash"}), 2,
       "--flash short\\.flash: expected 131072 bytes, got 131071\n"},
      {"flash missing", VORDA_PROGRAM, demo({"--flash", "absent.flash"}), 2,
       "--flash absent\\.flash: expected 131072 bytes, got 0\n"},
      {"card of 100 bytes", VORDA_PROGRAM, demo({"--vmu", "small.vmu"}), 2,
       "small\\.vmu is not a memory card image: a card is exactly 131072 bytes\\.\nRefusing to touch it\\. Point "
       "--vmu at a card, or at a path that does not exist yet and one will be made\\.\n"},
      {"no card, none to be made", VORDA_PROGRAM, demo({"--vmu", "new.vmu", "--no-create-vmu"}), 2,
       "no memory card at new\\.vmu \\(drop --no-create-vmu to make one\\)\n"},
      {"card cannot be made", VORDA_PROGRAM, demo({"--vmu", "absent/new.vmu"}), 2,
       "cannot create a memory card at absent/new\\.vmu\n"},
      {"card unreadable", VORDA_PROGRAM, demo({"--vmu", "card.dir"}), 2,
       "cannot read the memory card image card\\.dir\n"},
      // A link that leads nowhere is no missing card: a blank one would replace the link.
      {"card a dangling link", VORDA_PROGRAM, demo({"--vmu", "dangling.vmu"}), 2,
       "cannot read the memory card image dangling\\.vmu\n"},
      {"card a link loop", VORDA_PROGRAM, demo({"--vmu", "loop.vmu"}), 2,
       "cannot read the memory card image loop\\.vmu\n"},
      {"card read-only", VORDA_PROGRAM, demo({"--vmu", "locked.vmu"}), 2,
       "cannot write locked\\.vmu: Permission denied\n"},
      {"hash file cannot be made", VORDA_PROGRAM, demo({"--write-hash", "absent/h.txt"}), 2,
       "cannot write absent/h\\.txt\n"},
      {"log file cannot be made", VORDA_PROGRAM, demo({"--write-log", "absent/l.txt"}), 2,
       "cannot write absent/l\\.txt\n"},
      {"no translated entry", VORDA_TEST_RELEASE_PROGRAM, {"--config", "test/game.toml"}, 2,
       "no translated function at entry 0x8c010000\n"},
      {"guest fault", VORDA_FAULT_PROGRAM, {"--config", "fault/game.toml"}, 1,
       "fault: unimplemented instruction 0xffff at 0x8c000100 \\(hooks at fault: 0x[0-9a-f]+, system: "
       "0x[0-9a-f]+\\)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome r = run(c.program, c.args);
    EXPECT_EQ(r.code, c.code);
    EXPECT_TRUE(std::regex_match(r.err, std::regex(c.err))) << r.err;
  }
  // Nothing the user owns was touched or made.
  EXPECT_EQ(read_text(dir_ / "small.vmu"), small_card);
  EXPECT_EQ(read_text(dir_ / "locked.vmu"), locked_card);
  EXPECT_TRUE(fs::is_symlink(dir_ / "dangling.vmu"));
  EXPECT_FALSE(fs::exists(dir_ / "elsewhere.vmu"));
  EXPECT_FALSE(fs::exists(dir_ / "new.vmu"));
  EXPECT_FALSE(fs::exists(dir_ / "absent"));
  // A flash of the right size is taken.
  write_text(dir_ / "good.flash", std::string(131072, '\xFF'));
  const Outcome flash = run(VORDA_PROGRAM, demo({"--flash", "good.flash", "--max-frames", "1"}));
  EXPECT_EQ(flash.code, 0);
  EXPECT_EQ(flash.out.find("flash: loaded good.flash\nARM7 pc histogram (per sample tick): 00000000:"), 0u)
      << flash.out;
  EXPECT_NE(flash.out.find("\nstop: frame limit\n"), std::string::npos) << flash.out;
  // The fault still gets the end-of-run reports.
  const Outcome fault = run(VORDA_FAULT_PROGRAM, {"--config", "fault/game.toml"});
  EXPECT_EQ(fault.out.find("ARM7 pc histogram (per sample tick):\nstop: fault\n"), 0u) << fault.out;
  EXPECT_NE(fault.out.find("\nunmapped memory accesses: 0\nserial output (1 bytes):\nF\n"), std::string::npos);
}

// The demo disc from both images: the file it read and the checksum it
// printed, its tone, its memory-card save, the console clock's guest seconds
// and the frame limit.
TEST_F(Console, DemoDiscFromGdiAndChd) {
  const std::string data_line = "data: DATA.BIN " + std::to_string(fs::file_size(VORDA_DEMO_DATA)) +
                                " bytes sha1 " + sha1sum(VORDA_DEMO_DATA);
  for (const char* image : {VORDA_DEMO_GDI, VORDA_DEMO_CHD}) {
    SCOPED_TRACE(image);
    fs::remove(dir_ / "card.vmu");
    const int64_t started = int64_t(std::time(nullptr)) + 631152000;
    const Outcome r = demo(image, {"--max-frames", "130", "--vmu", "card.vmu"});
    const int64_t ended = int64_t(std::time(nullptr)) + 631152000;
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.find("memory card card.vmu: created, formatted and empty\n"
                         "ARM7 pc histogram (per sample tick): 00000000:"),
              0u)
        << r.out;
    EXPECT_NE(r.out.find("\nstop: frame limit\n"), std::string::npos) << r.out;
    EXPECT_EQ(serial_output(r.out), "vorda demo: boot\n" + data_line +
                                        "\nsound: tone on channel 0\ncode: copy and late call agree\nframe 0: clock +0 s\nmemory card: block 200 saved\n"
                                        "frame 60: clock +1 s\nframe 120: clock +2 s\n");
    // The save: block 200 starts with the title and the frame it was made in.
    const std::string card = read_text(dir_ / "card.vmu");
    ASSERT_EQ(card.size(), 131072u);
    EXPECT_EQ(card.substr(200 * 512, 18), std::string("VORDA DEMO SAVE \x03\x00", 18));
    // The clock at boot, saved with the game: the current time from 1950 without a seed.
    const auto saved_clock = [&card] {
      uint32_t v = 0;
      for (int i = 0; i < 4; ++i) v |= uint32_t(uint8_t(card[200 * 512 + 18 + i])) << (8 * i);
      return v;
    };
    // The host time at the program's start, however long the run took (a sanitizer build is slow).
    EXPECT_GE(int64_t(saved_clock()), started - 1);
    EXPECT_LE(int64_t(saved_clock()), ended + 1);
    // A second run finds the card.
    const Outcome again = demo(image, {"--max-frames", "1", "--vmu", "card.vmu"});
    EXPECT_EQ(again.out.find("memory card card.vmu: formatted\n"), 0u) << again.out;
  }
}

TEST_F(Console, ClockSeed) {
  for (const char* seed : {"1000", "0"}) {
    SCOPED_TRACE(seed);
    fs::remove(dir_ / "card.vmu");
    demo(VORDA_DEMO_GDI, {"--max-frames", "5", "--vmu", "card.vmu", "--rtc-seed", seed});
    const std::string card = read_text(dir_ / "card.vmu");
    ASSERT_EQ(card.size(), 131072u);
    uint32_t clock = 0;
    for (int i = 0; i < 4; ++i) clock |= uint32_t(uint8_t(card[200 * 512 + 18 + i])) << (8 * i);
    // 0 counts as no seed: the current time.
    const int64_t want = std::string(seed) == "0" ? int64_t(std::time(nullptr)) + 631152000 : 631153000;
    EXPECT_LE(std::llabs(int64_t(clock) - want), std::string(seed) == "0" ? 5 : 0);
  }
}

// Translated and interpreted runs end in the same guest-visible state.
TEST_F(Console, InterpretedRunEndsTheSame) {
  std::string serial[2], card[2];
  for (int interpret = 0; interpret < 2; ++interpret) {
    const std::string vmu = "card" + std::to_string(interpret) + ".vmu";
    std::vector<std::string> args = {"--max-frames", "40", "--vmu", vmu, "--press", "a@12,start@20",
                                     "--rtc-seed", "77"};
    if (interpret) args.push_back("--interpret");
    const Outcome r = demo(VORDA_DEMO_GDI, args);
    EXPECT_EQ(r.code, 0);
    serial[interpret] = serial_output(r.out);
    card[interpret] = read_text(dir_ / vmu);
  }
  EXPECT_EQ(serial[0], serial[1]);
  EXPECT_NE(serial[0].find("frame 12: pad fffb\n"), std::string::npos) << serial[0];
  EXPECT_EQ(card[0], card[1]);
}

// Jumping poll loops to the next event changes nothing that the guest, its
// serial output or the write hash can tell, translated or interpreted.
TEST_F(Console, FastForwardEndsTheSame) {
  const std::regex jumps("fast-forward: ([0-9]+) poll-loop iterations in ([0-9]+) jumps");
  for (const char* mode : {"translated", "--interpret"}) {
    SCOPED_TRACE(mode);
    std::string serial[2], hash[2];
    for (int off = 0; off < 2; ++off) {
      const std::string file = (mode[0] == '-' ? "interpreted" : "translated") + std::to_string(off) + ".hash";
      std::vector<std::string> args = {"--max-frames", "40", "--press", "a@12,start@20", "--rtc-seed", "77",
                                       "--write-hash", file};
      if (mode[0] == '-') args.push_back(mode);
      if (off) args.push_back("--no-fast-forward");
      const Outcome r = demo(VORDA_DEMO_GDI, args);
      EXPECT_EQ(r.code, 0);
      serial[off] = serial_output(r.out);
      hash[off] = read_text(dir_ / file);
      std::smatch m;
      if (off) {
        EXPECT_FALSE(std::regex_search(r.out, m, jumps)) << r.out;
      } else {
        ASSERT_TRUE(std::regex_search(r.out, m, jumps)) << r.out;
        EXPECT_GT(std::stoull(m[1]), 1000000u) << "most waits for vblank are jumped over";
      }
    }
    EXPECT_EQ(serial[0], serial[1]);
    EXPECT_EQ(hash[0], hash[1]);
    EXPECT_GT(hash[0].size(), 0u);
  }
}

// --press reaches the guest on frames F to F + 7 exactly.
TEST_F(Console, PressSeenOnItsEightFrames) {
  const Outcome r = demo(VORDA_DEMO_GDI, {"--max-frames", "40", "--press", "a@0x10"});
  const std::string serial = serial_output(r.out);
  std::vector<std::string> pad;
  for (const std::string& line : lines(serial))
    if (line.find(": pad ") != std::string::npos) pad.push_back(line);
  EXPECT_EQ(pad, (std::vector<std::string>{"frame 16: pad fffb", "frame 24: pad ffff"}));
}

// The last line of a hash file: frame, cycles, hash, writes.
struct HashLine {
  uint64_t frame = 0, cycles = 0, writes = 0;
  std::string hash;
};

HashLine last_hash_line(const std::string& text) {
  const auto all = lines(text);
  HashLine h;
  if (all.empty()) return h;
  std::stringstream s(all.back());
  s >> h.frame >> h.cycles >> h.hash >> h.writes;
  return h;
}

TEST_F(Console, FrameAndTimeLimits) {
  constexpr uint64_t kLine = 12711;  // the watchdog's period, one scanline
  const Outcome frames = demo(VORDA_DEMO_GDI, {"--max-frames", "1", "--write-hash", "f.txt"});
  EXPECT_NE(frames.out.find("stop: frame limit\n"), std::string::npos);
  const HashLine f = last_hash_line(read_text(dir_ / "f.txt"));
  EXPECT_EQ(f.frame, 1u);
  // The time limit: the first watchdog tick at or after 400,000,000 cycles.
  const Outcome seconds = demo(VORDA_DEMO_GDI, {"--max-seconds", "2", "--write-hash", "s.txt"});
  EXPECT_NE(seconds.out.find("stop: time limit\n"), std::string::npos);
  const HashLine s = last_hash_line(read_text(dir_ / "s.txt"));
  const uint64_t first_tick = (400000000 + kLine - 1) / kLine * kLine;
  EXPECT_GE(s.cycles, first_tick);
  EXPECT_LT(s.cycles, first_tick + 100);  // the few cycles of the instruction the tick interrupted
}

// --profile samples the thread that runs the guest into a folded-stack file
// whose frames tools/profile.py names down to the translated functions;
// VORDA_PROFILE prints the host profile table before the stop report.
TEST_F(Console, HostProfileAndSampling) {
  const Outcome run = demo(VORDA_DEMO_GDI, {"--max-frames", "60", "--profile", "p.txt", "--profile-interval", "200"},
                           {"VORDA_PROFILE=1"});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out.rfind("profile: sampling the game thread every 200 us into p.txt\n", 0), 0u) << run.out;
  EXPECT_TRUE(std::regex_search(run.out, std::regex("\nprofile: [0-9]+ samples \\([0-9]+ per second, 0 failed\\) "
                                                    "written to p.txt\nhost profile \\([0-9.]+ s\\):\n")))
      << run.out;
  for (const char* event : {"watchdog", "spg-line"}) {
    EXPECT_TRUE(std::regex_search(run.out, std::regex(std::string("\n +[0-9.]+%  +[0-9.]+ s  +[0-9]+ calls  ") +
                                                          event + "\n")))
        << event;
  }
  const size_t rest = run.out.find("guest code, interrupts, HLE (the rest)\n");
  ASSERT_NE(rest, std::string::npos);
  EXPECT_LT(rest, run.out.find("stop: frame limit\n"));

  const std::string profile = read_text(dir_ / "p.txt");
  EXPECT_EQ(profile.rfind("# vordacomp host profile: ", 0), 0u);
  const std::string named_path = (dir_ / "named.txt").string();
  const std::string command = std::string("python3 ") + PROFILE_PY + " " + (dir_ / "p.txt").string() + " -d " +
                              fs::path(VORDA_PROGRAM).parent_path().string() + " > " + named_path;
  ASSERT_EQ(std::system(command.c_str()), 0);
  const std::string named = read_text(named_path);
  EXPECT_NE(named.find("vorda::host::run_body("), std::string::npos);
  // A translated function, by its entry or, where the optimiser folded the entry into it, its body.
  EXPECT_TRUE(std::regex_search(named, std::regex("fn_8c0[0-9a-f]{5}(_body)?\\(vorda::sh4::Context&")));

  const Outcome quiet = demo(VORDA_DEMO_GDI, {"--max-frames", "1"}, {"VORDA_PROFILE=0"});
  EXPECT_EQ(quiet.out.find("host profile"), std::string::npos);
  EXPECT_EQ(quiet.out.find("profile:"), std::string::npos);
}

// Ctrl+C or SIGTERM stops a headless run in order: the stop report with the
// reason "interrupted", every end-of-run file, exit 0. Ctrl+C pressed again and
// again while it stops changes nothing; a SIGTERM after the first signal ends
// the run at once.
TEST_F(Console, InterruptedHeadlessRunStopsInOrder) {
  const auto start = [this](const std::string& tag) {
    const std::vector<std::string> args = {"vorda", "--disc", VORDA_DEMO_GDI, "--config", VORDA_DEMO_DESCRIPTION,
                                           "--max-seconds", "1000000", "--write-hash", tag + ".hash",
                                           "--report", tag + ".txt", "--wav", tag + ".wav"};
    const pid_t pid = ::fork();
    if (pid == 0) {
      const int o = ::open((dir_ / (tag + ".out")).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(o, 1);
      ::dup2(o, 2);
      if (::chdir(dir_.c_str()) != 0) ::_exit(127);
      std::vector<char*> argv;
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(VORDA_PROGRAM, argv.data());
      ::_exit(127);
    }
    // Running once frames go by (given up on after a minute).
    for (int i = 0; i < 6000 && lines(read_text(dir_ / (tag + ".hash"))).size() < 3; ++i) ::usleep(10000);
    return pid;
  };
  const struct {
    int sig;
    const char* tag;
    bool repeated;  // sent every 0.2 ms until the run has ended
  } cases[] = {{SIGINT, "int", false}, {SIGTERM, "term", false}, {SIGINT, "again", true}};
  for (const auto& c : cases) {
    const std::string tag = c.tag;
    SCOPED_TRACE(tag);
    const pid_t pid = start(tag);
    ASSERT_EQ(::kill(pid, c.sig), 0);
    int status = 0;
    bool ended = false;
    if (c.repeated) {
      // Given up on after a minute.
      for (int i = 0; i < 300000 && !(ended = ::waitpid(pid, &status, WNOHANG) == pid); ++i) {
        ::usleep(200);
        ::kill(pid, c.sig);
      }
      if (!ended) ::kill(pid, SIGKILL);
    }
    if (!ended) ::waitpid(pid, &status, 0);
    const std::string out = read_text(dir_ / (tag + ".out"));
    ASSERT_TRUE(WIFEXITED(status)) << out;
    EXPECT_EQ(WEXITSTATUS(status), 0) << out;
    EXPECT_NE(out.find("\nstop: interrupted\n"), std::string::npos) << out;
    EXPECT_EQ(read_text(dir_ / (tag + ".txt")).rfind("stop: interrupted\n", 0), 0u);
    EXPECT_NE(out.find("wrote " + tag + ".txt: the stop report\n"), std::string::npos) << out;
    EXPECT_TRUE(std::regex_search(out, std::regex("\nwrote " + tag + "\\.wav: [1-9][0-9]* frames"))) << out;
    EXPECT_GT(fs::file_size(dir_ / (tag + ".wav")), 44u);
  }
  // Both signals arrive together (held while the run is stopped): the SIGTERM after the SIGINT ends it.
  const pid_t pid = start("twice");
  ::kill(pid, SIGSTOP);
  ::kill(pid, SIGINT);
  ::kill(pid, SIGTERM);
  ::kill(pid, SIGCONT);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  EXPECT_FALSE(fs::exists(dir_ / "twice.txt"));
}

// The program installs the crash filter first thing: a fatal signal gets the
// report line (a sent signal has no access part) and a dump in logs/.
TEST_F(Console, CrashFilterInstalledAtStart) {
  fs::create_directories(dir_ / "logs");
  // The dump goes to the logs folder of the data directory the launcher settles.
  const std::string command = "cd '" + dir_.string() + "' && { MERIDLAUNCHER_DATA='" + dir_.string() + "' '" +
                              VORDA_PROGRAM + "' --disc '" + VORDA_DEMO_GDI +
                              "' --config '" + VORDA_DEMO_DESCRIPTION +
                              "' --max-seconds 1000000 >/dev/null 2>err.txt & pid=$!; sleep 0.5; kill -SEGV $pid; "
                              "wait $pid; } 2>/dev/null";
  std::system(command.c_str());
  const std::string err = read_text(dir_ / "err.txt");
  EXPECT_TRUE(std::regex_match(err, std::regex("\ncrash: exception 0x0000000B at 0x[0-9a-f]+ \\(.+ \\+ 0x[0-9a-f]+\\) "
                                               "on thread [0-9]+\ncrash: minidump written to (.*/)?logs/crash-[0-9]+\\.dmp\n")))
      << err;
  size_t dumps = 0;
  for (const auto& e : fs::directory_iterator(dir_ / "logs")) dumps += e.path().extension() == ".dmp";
  EXPECT_EQ(dumps, 1u);
}

// The store hash and the write log see the same stores whether translated
// code writes RAM inline or through the memory object.
TEST_F(Console, WriteHashAndLog) {
  // A fixed clock: the demo keeps the time it started at.
  const std::vector<std::string> args = {"--max-frames", "3", "--write-hash", "hash.txt", "--write-log",
                                         "log.txt", "--write-log-range", "5000:10", "--rtc-seed", "1"};
  const Outcome fast = demo(VORDA_DEMO_GDI, args);
  EXPECT_EQ(fast.code, 0);
  const std::string hash = read_text(dir_ / "hash.txt"), log = read_text(dir_ / "log.txt");
  const Outcome slow = demo(VORDA_DEMO_GDI, args, {"VORDA_NO_FASTPATH=1"});
  EXPECT_EQ(read_text(dir_ / "hash.txt"), hash);
  EXPECT_EQ(read_text(dir_ / "log.txt"), log);

  const auto hash_lines = lines(hash);
  ASSERT_EQ(hash_lines.size(), 6u);  // header, frames 0-3, the end
  EXPECT_EQ(hash_lines[0], "# frame cycles hash writes");
  const HashLine end = last_hash_line(hash);
  EXPECT_NE(fast.out.find("wrote hash.txt: " + std::to_string(end.writes) + " writes hashed\nwrote log.txt\n"),
            std::string::npos)
      << fast.out;
  const auto log_lines = lines(log);
  ASSERT_EQ(log_lines.size(), 10u);
  static const std::regex entry("([0-9]+) [0-9a-f]{8} [124] [0-9a-f]{16} pc [0-9a-f]{8} pr [0-9a-f]{8}");
  for (size_t i = 0; i < log_lines.size(); ++i) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(log_lines[i], m, entry)) << log_lines[i];
    EXPECT_EQ(std::stoull(m[1]), 5000 + i);
  }

  // --mask-segment: 32-bit values lose their segment bits in the log and the hash.
  const std::vector<std::string> window = {"--max-frames", "1", "--write-log", "seg.txt", "--write-log-range",
                                           "0:20000", "--rtc-seed", "1"};
  demo(VORDA_DEMO_GDI, window);
  const auto plain = lines(read_text(dir_ / "seg.txt"));
  std::vector<std::string> masked_args = window;
  masked_args.push_back("--mask-segment");
  demo(VORDA_DEMO_GDI, masked_args);
  const auto masked = lines(read_text(dir_ / "seg.txt"));
  ASSERT_EQ(plain.size(), 20000u);
  ASSERT_EQ(masked.size(), plain.size());
  size_t segment_values = 0;
  for (size_t i = 0; i < plain.size(); ++i) {
    unsigned long long index = 0, value = 0, masked_value = 0;
    unsigned address = 0, size = 0;
    std::sscanf(plain[i].c_str(), "%llu %x %u %llx", &index, &address, &size, &value);
    std::sscanf(masked[i].c_str(), "%*u %*x %*u %llx", &masked_value);
    const unsigned long long want = size == 4 ? (value & 0x1FFFFFFF) : value;
    ASSERT_EQ(masked_value, want) << plain[i] << " / " << masked[i];
    if (want != value) ++segment_values;
  }
  EXPECT_GT(segment_values, 0u);  // the run stores pointers

  // A start alone logs a million stores from there: all of a short run's.
  demo(VORDA_DEMO_GDI, {"--max-frames", "1", "--write-hash", "h1.txt", "--write-log", "l1.txt",
                        "--write-log-range", "5000"});
  const auto from = lines(read_text(dir_ / "l1.txt"));
  const HashLine one = last_hash_line(read_text(dir_ / "h1.txt"));
  ASSERT_FALSE(from.empty());
  EXPECT_EQ(from.front().substr(0, 5), "5000 ");
  EXPECT_EQ(from.size(), one.writes - 5000);
}

// --stop-on-ta: the first TA data is an orderly stop; a run that ends without
// any is a failed one, and a fault fails either way.
TEST_F(Console, StopOnTa) {
  fs::create_directories(dir_ / "fault");
  fs::copy_file(VORDA_FAULT_EXECUTABLE, dir_ / "fault/FAULT.BIN");
  fs::copy_file(VORDA_FAULT_DESCRIPTION, dir_ / "fault/game.toml");
  const std::vector<std::string> demo_args = {"--disc", VORDA_DEMO_GDI, "--config", VORDA_DEMO_DESCRIPTION,
                                              "--stop-on-ta", "--max-frames", "100"};
  const struct {
    const char* name;
    const char* program;
    std::vector<std::string> args, env;
    int code;
    std::string stop;
  } cases[] = {
      {"first data", VORDA_PROGRAM, demo_args, {}, 0, "stop: first TA FIFO data\n"},
      {"stopped before any", VORDA_PROGRAM, demo_args, {"VORDA_NO_G1_STUB=1", "VORDA_STOP_ON_UNMAPPED=1"}, 1,
       "stop: first unmapped memory access\n"},
      {"fault", VORDA_FAULT_PROGRAM, {"--config", "fault/game.toml", "--stop-on-ta"}, {}, 1, "stop: fault\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome r = run(c.program, c.args, c.env);
    EXPECT_EQ(r.code, c.code);
    // The stop line follows the ARM7 histogram line.
    ASSERT_EQ(r.out.rfind("ARM7 pc histogram (per sample tick):", 0), 0u) << r.out;
    EXPECT_EQ(r.out.substr(r.out.find('\n') + 1, c.stop.size()), c.stop) << r.out;
  }
}

TEST_F(Console, ReplayRecorderLine) {
  const struct {
    std::vector<std::string> args;
    std::string line;
  } cases[] = {
      {{"--replay"}, "replay: comparing every function against the interpreter\n"},
      {{"--replay-self-check"}, "replay: comparing every function against the translated code again (self-check)\n"},
      {{"--replay-only", "0x8c010000,0x8c010100"}, "replay: comparing the named functions against the interpreter\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--max-frames", "1"});
    const Outcome r = demo(VORDA_DEMO_GDI, args);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out.substr(0, c.line.size()), c.line) << r.out;
  }
}

// Translated code runs only on the executable it was translated from, even
// where the build's release digest names another.
TEST_F(Console, CodeOfAnotherExecutableIsRefused) {
  const Outcome r = run(VORDA_WRONG_CODE_PROGRAM,
                        {"--disc", VORDA_DEMO_GDI, "--config", VORDA_DEMO_DESCRIPTION, "--max-frames", "1"});
  EXPECT_EQ(r.code, 3);
  EXPECT_TRUE(std::regex_match(r.err, std::regex("BKDC.BIN is not the image this program's code was translated "
                                                 "from \\(SHA-1 [0-9a-f]{40}, translated from [0-9a-f]{40}\\)\n")))
      << r.err;
  EXPECT_EQ(r.out, "");
}

// Files whose writes fail are reported, never announced as written.
TEST_F(Console, FailedHashAndLogWrites) {
  for (const char* option : {"--write-hash", "--write-log"}) {
    SCOPED_TRACE(option);
    const Outcome r = demo(VORDA_DEMO_GDI, {"--max-frames", "1", option, "/dev/full"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, "cannot write /dev/full\n");
    EXPECT_EQ(r.out.find("wrote"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("stop: frame limit\n"), std::string::npos);
  }
}

// The first unmapped access: reported once at the next watchdog tick, or the
// run stops at the access itself.
TEST_F(Console, FirstUnmappedAccess) {
  // The demo reads the G1 DMA status before its first disc read; without the stub that is unmapped.
  const Outcome go_on = demo(VORDA_DEMO_GDI, {"--max-frames", "2"}, {"VORDA_NO_G1_STUB=0"});
  EXPECT_NE(go_on.out.find("stop: frame limit\n"), std::string::npos);
  static const std::regex report(
      "first unmapped access by frame 0 \\(0\\.000 guest s\\): pc 0x8c01[0-9a-f]{4} pr 0x8c01[0-9a-f]{4} r15 "
      "0x8cf[0-9a-f]{5}\n"
      "(  r0  [0-9a-f]{8}  r1  [0-9a-f]{8}  r2  [0-9a-f]{8}  r3  [0-9a-f]{8}\n)"
      "(  r4  [0-9a-f]{8}  r5  [0-9a-f]{8}  r6  [0-9a-f]{8}  r7  [0-9a-f]{8}\n)"
      "(  r8  [0-9a-f]{8}  r9  [0-9a-f]{8}  r10 [0-9a-f]{8}  r11 [0-9a-f]{8}\n)"
      "(  r12 [0-9a-f]{8}  r13 [0-9a-f]{8}  r14 [0-9a-f]{8}  r15 [0-9a-f]{8}\n)"
      "  read4 0x[0-9a-f]{8} x[0-9]+\n");
  EXPECT_TRUE(std::regex_match(go_on.err, report)) << go_on.err;
  EXPECT_NE(go_on.err.find("5f7418"), std::string::npos) << go_on.err;

  const Outcome stop = demo(VORDA_DEMO_GDI, {"--max-frames", "2"}, {"VORDA_NO_G1_STUB=", "VORDA_STOP_ON_UNMAPPED="});
  EXPECT_EQ(stop.code, 0);
  EXPECT_NE(stop.out.find("stop: first unmapped memory access\n"), std::string::npos);
  static const std::regex at_access(
      "unmapped read32 of 0x[0-9a-f]{8} at frame 0: pc 0x8c01[0-9a-f]{4} pr 0x8c01[0-9a-f]{4} r15 "
      "0x8cf[0-9a-f]{5}\n(  r.*\n){4}  guest call chain: not available on this platform\n");
  EXPECT_TRUE(std::regex_match(stop.err, at_access)) << stop.err;
}

// The address of a symbol of the demo program, by binutils.
uint32_t demo_symbol(const std::string& name) {
  const std::string command = std::string(SH4_NM) + " " + VORDA_DEMO_ELF;
  std::FILE* p = ::popen(command.c_str(), "r");
  char line[256];
  uint32_t address = 0;
  while (std::fgets(line, sizeof line, p)) {
    std::string text(line);
    if (text.size() > 11 && text.substr(11, name.size() + 1) == name + "\n") address = std::stoul(text, nullptr, 16);
  }
  ::pclose(p);
  return address;
}

// The replay summary's numbers: calls compared and disagreements.
std::pair<long, long> replay_summary(const std::string& out) {
  static const std::regex summary(
      "replay: ([0-9]+) calls compared, [0-9]+ skipped \\(device writes [0-9]+, interrupts [0-9]+, non-local "
      "returns [0-9]+, too long [0-9]+\\), ([0-9]+) disagreements\n"
      "replay: 0 calls entered in a floating-point mode the emitter did not compile for, in 0 functions\n");
  std::smatch m;
  if (!std::regex_search(out, m, summary)) return {-1, -1};
  return {std::stol(m[1]), std::stol(m[2])};
}

// What the guest did: its line of the stop report and its serial output.
std::string guest_result(const std::string& out) {
  std::string guest;
  for (const std::string& line : lines(out))
    if (line.rfind("guest: ", 0) == 0) guest = line;
  return guest + "\n" + serial_output(out);
}

std::string hex_address(uint32_t a) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", a);
  return text;
}

// Every translated call of the demo that can be re-run agrees with the
// interpreter and with itself, and the guest runs as it does unchecked.
TEST_F(Console, ReplayOfTheDemoAgrees) {
  const Outcome plain = demo(VORDA_DEMO_GDI, {"--max-frames", "60"});
  ASSERT_EQ(plain.code, 0) << plain.err;
  for (const char* option : {"--replay", "--replay-self-check"}) {
    SCOPED_TRACE(option);
    const Outcome r = demo(VORDA_DEMO_GDI, {option, "--max-frames", "60"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err.find("replay"), std::string::npos) << r.err;
    const auto [compared, disagreements] = replay_summary(r.out);
    EXPECT_GT(compared, 300) << r.out;
    EXPECT_EQ(disagreements, 0) << r.out;
    EXPECT_EQ(guest_result(r.out), guest_result(plain.out));
  }
}

// --replay-only captures the named functions and no other: fbits is called 30
// times in the first frame, rol 29,120 times; the address after fbits' start
// starts no function. gdrom calls the BIOS, whose state lies outside guest
// memory: never re-run.
TEST_F(Console, ReplayOnlyTheNamedFunctions) {
  const std::string fbits = hex_address(demo_symbol("fbits")), rol = hex_address(demo_symbol("rol"));
  const struct {
    std::string only;
    long compared;
  } cases[] = {{fbits, 30},
               {rol + "," + fbits, 29150},
               {hex_address(demo_symbol("fbits") + 2), 0},
               {hex_address(demo_symbol("gdrom")), 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.only);
    const Outcome r = demo(VORDA_DEMO_GDI, {"--replay-only", c.only, "--max-frames", "1"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(replay_summary(r.out), std::make_pair(c.compared, 0L)) << r.out;
  }
}

// A build whose rol stores its first argument and computes its result wrong
// by one bit: the check names the function, the registers and the store.
TEST_F(Console, ReplayCatchesAWrongTranslation) {
  const std::vector<std::string> base = {"--disc", VORDA_DEMO_GDI, "--config", VORDA_DEMO_DESCRIPTION,
                                         "--max-frames", "1"};
  auto with = [&](std::vector<std::string> args) {
    args.insert(args.begin(), base.begin(), base.end());
    return run(VORDA_MISCOMPILED_PROGRAM, args);
  };
  char fn[16];
  std::snprintf(fn, sizeof fn, "fn_%08x", demo_symbol("rol"));
  const Outcome r = with({"--replay"});
  EXPECT_EQ(r.code, 0);
  // The first report: r2 holds the stored argument, one bit off; r3 and r1
  // (and r0, its copy) the halves of the rotation computed from it, r1 once
  // more off by the wrong or.
  const std::vector<std::string> err = lines(r.err);
  ASSERT_GE(err.size(), 6u) << r.err;
  EXPECT_EQ(err[0], "replay: " + std::string(fn) + " disagrees with the interpreter (entry fpscr 00040001, pr=0 sz=0)");
  const std::regex reg("  (r[0-9]+): translated ([0-9a-f]{16}), interpreted ([0-9a-f]{16})");
  std::vector<std::string> names;
  uint64_t r2_translated = 0, r2_interpreted = 0;
  for (size_t i = 1; i <= 4; ++i) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(err[i], m, reg)) << err[i];
    names.push_back(m[1]);
    if (m[1] == "r2") r2_translated = std::stoull(m[2], nullptr, 16), r2_interpreted = std::stoull(m[3], nullptr, 16);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"r0", "r1", "r2", "r3"}));
  EXPECT_EQ(r2_translated, r2_interpreted ^ 1);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(err[5], m, std::regex("  store 1: translated 4 bytes of ([0-9a-f]{16}) to ([0-9a-f]{8}), "
                                                     "interpreted 4 bytes of ([0-9a-f]{16}) to ([0-9a-f]{8})")))
      << err[5];
  EXPECT_EQ(std::stoull(m[1], nullptr, 16), r2_translated);
  EXPECT_EQ(std::stoull(m[3], nullptr, 16), r2_interpreted);
  EXPECT_EQ(m[2], m[4]);

  const auto [compared, disagreements] = replay_summary(r.out);
  EXPECT_GT(compared, 300);
  EXPECT_GT(disagreements, 0);
  long listed = 0;
  for (const std::string& line : lines(r.out)) {
    if (line.rfind("  fn_", 0) != 0 || line.find(": ") == std::string::npos) continue;
    if (line.find(": r") == std::string::npos && line.find(": store") == std::string::npos) continue;
    ++listed;
    EXPECT_EQ(line.substr(2, 12), std::string(fn) + ":") << line;
  }
  EXPECT_EQ(listed, disagreements);

  // Restricted to a function it does not reach, and against itself, the
  // wrong build agrees.
  EXPECT_EQ(replay_summary(with({"--replay-only", hex_address(demo_symbol("fbits"))}).out), std::make_pair(30L, 0L));
  EXPECT_EQ(replay_summary(with({"--replay-self-check"}).out).second, 0);
}

// Functions sent to the interpreter by name give the same run.
TEST_F(Console, InterpreterRanges) {
  char draw[16], sha[16];
  std::snprintf(draw, sizeof draw, "0x%08x", demo_symbol("draw"));
  std::snprintf(sha, sizeof sha, "0x%08x", demo_symbol("sha1"));
  const Outcome translated = demo(VORDA_DEMO_GDI, {"--max-frames", "12"});
  const struct {
    std::string env;
    std::string line;
  } cases[] = {
      {"VORDA_INTERP_FUNCS=" + std::string(draw) + "," + sha + ":" + sha + ",junk," + draw,
       "interpreting 2 named functions\n"},
      {"VORDA_INTERP_RANGE=0x8c010100:0x8c020000", ""},  // all but the entry
      {"VORDA_INTERP_RANGE=0x8c010000", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.env);
    const Outcome r = demo(VORDA_DEMO_GDI, {"--max-frames", "12"}, {c.env});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out.substr(0, c.line.size()), c.line);
    EXPECT_EQ(serial_output(r.out), serial_output(translated.out));
  }
}

TEST_F(Console, WriteWatch) {
  // The demo's frame counter, in .bss: cleared at start, set before the first frame, counted on.
  const uint32_t frames = demo_symbol("frames");
  ASSERT_NE(frames, 0u);
  char p1[16], p0[16], shown[16];
  std::snprintf(p1, sizeof p1, "0x%08X", frames);
  std::snprintf(p0, sizeof p0, "0x%08X", frames & 0x1FFFFFFF);
  std::snprintf(shown, sizeof shown, "0x%08x", frames);
  const Outcome r = demo(VORDA_DEMO_GDI, {"--max-frames", "2"}, {"VORDA_WATCH_WRITE=" + std::string(p1) + ":0"});
  EXPECT_EQ(r.err, "");  // an empty range prints nothing
  const Outcome w = demo(VORDA_DEMO_GDI, {"--max-frames", "2"}, {"VORDA_WATCH_WRITE=" + std::string(p0)});
  const auto watched = lines(w.err);
  ASSERT_GE(watched.size(), 3u);
  const std::regex line("watch: write32 " + std::string(shown) +
                        " = 0x[0-9a-f]{8} at pc 0x8c01[0-9a-f]{4} pr 0x[0-9a-f]{8} r15 0x8cf[0-9a-f]{5} frame [0-9]+");
  for (const std::string& l : watched) EXPECT_TRUE(std::regex_match(l, line)) << l;
  EXPECT_NE(w.err.find("= 0xffffffff"), std::string::npos);  // the counter set before the first frame
}

// The build's first step: the executable off a disc image, or the executable itself, checked
// against its description before anything is written.
TEST_F(Console, ExecutableForTheBuild) {
  const std::string executable = read_text(VORDA_DEMO_EXECUTABLE);
  const std::string digest = sha1sum(VORDA_DEMO_EXECUTABLE);
  write_text(dir_ / "game.exe", executable);
  write_text(dir_ / "empty.gdi", "1\n1 0 4 2048 empty.iso 0\n");
  write_text(dir_ / "empty.iso", std::string(2048 * 20, '\0'));
  // The built-in description names no digest: an executable the size of the game's fits it
  // when its starts are code (here each word returns or is the slot of a return).
  std::string returns;
  for (int i = 0; i < 0x1F0000 / 4; ++i) returns += std::string("\x0b\x00\x09\x00", 4);
  write_text(dir_ / "large.exe", returns);
  char end[16], last[16];
  std::snprintf(end, sizeof end, "0x%08X", unsigned(0x8C010000 + executable.size()));
  std::snprintf(last, sizeof last, "0x%08X", unsigned(0x8C010000 + executable.size() - 1));
  std::string upper_digest = digest;
  for (char& c : upper_digest) c = char(std::toupper(static_cast<unsigned char>(c)));
  const std::string image = "0x8C010000-" + std::string(last);
  const std::string demo = read_text(VORDA_DEMO_DESCRIPTION);
  write_text(dir_ / "digest.toml", demo + "\n[disc]\nsha1_1st_read = \"" + upper_digest + "\"\n");
  write_text(dir_ / "other.toml", demo + "\n[disc]\nsha1_1st_read = \"" + std::string(digest.size(), 'A') + "\"\n");
  write_text(dir_ / "entry.toml", std::regex_replace(demo, std::regex("entry = 0x8C010000"), "entry = " + std::string(end)));
  write_text(dir_ / "edge.toml", demo + "\n[functions]\nextra = [" + std::to_string(0x8C010000 + executable.size() - 2) + "]\n");
  write_text(dir_ / "extra.toml", demo + "\n[functions]\nextra = [" + std::to_string(0x8C010000 + executable.size()) + "]\n");
  write_text(dir_ / "hook.toml", demo + "\n[hooks]\n" + end + " = \"late@entry\"\n");
  write_text(dir_ / "block.toml", demo + "\n[[relocations]]\nsource = 0x8C010000\nsize = " +
                                      std::to_string(executable.size() + 2) + "\ndest = 0x8C000000\n");
  const std::string chd = VORDA_DEMO_CHD;
  const std::string found = chd + ": its BKDC.BIN (" + std::to_string(executable.size()) + " bytes, SHA-1 " + digest +
                            ") is not the one ";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int code;
    std::string err;
  };
  const Case cases[] = {
      {"gdi", {VORDA_DEMO_GDI, "out.bin"}, 0, ""},
      {"chd", {chd, "out.bin"}, 0, ""},
      {"the executable", {"game.exe", "out.bin"}, 0, ""},
      {"the demo with its description", {chd, "out.bin", "--description", VORDA_DEMO_DESCRIPTION}, 0, ""},
      {"the description's digest, in capitals", {chd, "out.bin", "--description", "digest.toml"}, 0, ""},
      // Inside the image, but no code: it is the demo's data.
      {"a function in the last word", {chd, "out.bin", "--description", "edge.toml"}, 4, ""},
      {"the demo is not the game", {chd, "out.bin", "--builtin-description", "builtin.toml"}, 4,
       found + "the built-in description is for: the relocated block 0x8C0160B4 + 0x00000034 lies outside its " +
           image + "\n"},
      {"another digest", {chd, "out.bin", "--description", "other.toml"}, 4,
       found + "other.toml is for: its SHA-1 is " + digest + ", the description's " + std::string(40, 'a') + "\n"},
      {"the entry past the end", {chd, "out.bin", "--description", "entry.toml"}, 4,
       found + "entry.toml is for: the entry " + end + " lies outside its " + image + "\n"},
      {"a function past the end", {chd, "out.bin", "--description", "extra.toml"}, 4,
       found + "extra.toml is for: the function " + end + " lies outside its " + image + "\n"},
      {"a hook past the end", {chd, "out.bin", "--description", "hook.toml"}, 4,
       found + "hook.toml is for: the hook " + end + " (late@entry) lies outside its " + image + "\n"},
      {"a block longer than the image", {chd, "out.bin", "--description", "block.toml"}, 4, ""},
      {"an executable, not a disc", {"game.exe", "out.bin", "--builtin-description", "builtin.toml"}, 4, ""},
      {"no description", {"game.exe", "out.bin", "--description", "absent.toml"}, 2, "cannot open absent.toml\n"},
      {"missing image", {"absent.gdi", "out.bin"}, 2, "disc: cannot open absent.gdi\n"},
      {"missing executable", {"absent.exe", "out.bin"}, 2, "absent.exe: no such file\n"},
      {"no file system", {"empty.gdi", "out.bin"}, 3, "empty.gdi: no BKDC.BIN on this disc\n"},
      {"output cannot be written", {"game.exe", "absent/out.bin"}, 2, "cannot write absent/out.bin\n"},
      {"usage", {"game.exe"}, 2,
       "usage: vorda-disc-file INPUT OUT [--builtin-description FILE | --description FILE]\nINPUT is a disc image "
       "(.gdi, .cue or .chd), whose BKDC.BIN is read, or the executable itself.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(dir_ / "out.bin");
    const Outcome r = run(VORDA_DISC_FILE_PROGRAM, c.args);
    EXPECT_EQ(r.code, c.code);
    if (c.code == 4 && c.err.empty()) {
      EXPECT_NE(r.err.find(" is not the one "), std::string::npos) << r.err;
    } else {
      EXPECT_EQ(r.err, c.err);
    }
    if (c.code == 0) {
      EXPECT_EQ(read_text(dir_ / "out.bin"), executable);
    } else {
      EXPECT_FALSE(fs::exists(dir_ / "out.bin"));
    }
  }
  EXPECT_FALSE(fs::exists(dir_ / "builtin.toml"));  // refused: nothing written
  const Outcome game = run(VORDA_DISC_FILE_PROGRAM, {"large.exe", "out.bin", "--builtin-description", "builtin.toml"});
  EXPECT_EQ(game.code, 0) << game.err;
  EXPECT_EQ(read_text(dir_ / "out.bin"), read_text(dir_ / "large.exe"));
  EXPECT_NE(read_text(dir_ / "builtin.toml").find("entry = 0x8C010000"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir_ / "absent"));
}

// Every refusal of a disc names the image and what is wrong with it, both in
// the reading of an executable for a build and in a run.
TEST_F(Console, RefusalsNameTheImage) {
  std::string random_bytes(300000, '\0');
  unsigned seed = 62;
  for (char& c : random_bytes) c = char((seed = seed * 1103515245u + 12345u) >> 16);
  fs::create_directories(dir_ / "folder");
  write_text(dir_ / "empty.bin", "");
  write_text(dir_ / "bad.chd", random_bytes.substr(0, 100000));
  write_text(dir_ / "empty.gdi", "");
  write_text(dir_ / "lost.gdi", "1\n1 0 4 2048 lost.iso 0\n");
  write_text(dir_ / "junk.bin", random_bytes);
  write_text(dir_ / "blank.gdi", "1\n1 0 4 2048 blank.iso 0\n");
  write_text(dir_ / "blank.iso", std::string(2048 * 20, '\0'));
  fs::create_directories(dir_ / "files");
  write_text(dir_ / "files/BKDC.BIN", random_bytes);
  const std::string make_iso = std::string(GENISOIMAGE) + " -quiet -o " + (dir_ / "junk.iso").string() + " " +
                               (dir_ / "files").string();
  ASSERT_EQ(std::system(make_iso.c_str()), 0);
  write_text(dir_ / "junk.cue", "FILE \"junk.iso\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n");
  struct Case {
    const char* name;
    std::string setup, run;  // the reason each gives, beside the path
  };
  const Case cases[] = {
      {"absent.gdi", "cannot open", "no such file"},
      {"folder", "a directory, not a disc image or an executable", "a directory"},
      {"empty.bin", "the executable is empty", "unsupported disc image type: .bin"},
      {"bad.chd", "chd_open: invalid file", "chd_open: invalid file"},
      {"empty.gdi", "empty GDI", "empty GDI"},
      {"lost.gdi", "GDI track file missing", "GDI track file missing"},
      {"junk.bin", "the entry 0x8C010000 is not code: ", "unsupported disc image type: .bin"},
      {"junk.cue", "the entry 0x8C010000 is not code: ", "Incompatible BKDC.BIN"},
      {"blank.gdi", "no BKDC.BIN on this disc", "BKDC.BIN missing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = (dir_ / c.name).string();
    const Outcome read = run(VORDA_DISC_FILE_PROGRAM, {path, "out.bin", "--description", VORDA_DEMO_DESCRIPTION});
    EXPECT_NE(read.code, 0);
    EXPECT_NE(read.err.find(path), std::string::npos) << read.err;
    EXPECT_NE(read.err.find(c.setup), std::string::npos) << read.err;
    EXPECT_FALSE(fs::exists(dir_ / "out.bin"));
    const Outcome played = demo(path.c_str(), {"--max-frames", "1"});
    EXPECT_NE(played.code, 0);
    EXPECT_NE(played.err.find(path), std::string::npos) << played.err;
    EXPECT_NE(played.err.find(c.run), std::string::npos) << played.err;
  }
}

}  // namespace
