#include "host/startup.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "host/extension.hpp"
#include "capture.hpp"
#include "host/host_services.hpp"
#include "host/sha1.hpp"

namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_text(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

const std::string kIncompatible = "Incompatible BKDC.BIN. Expected NTSC-U V1.000 (T80462N).\n";
const std::string kNoRelease =
    "(this build knows no release: configure it with -DVORDA_RELEASE_SHA1=<sha1 of BKDC.BIN>)\n";
const std::string kSelectDisc = "Select your NTSC-U disc with --game.\n";

std::string description(const std::string& extra_binary = "", const std::string& rest = "",
                        const std::string& load = "0x8C010000") {
  return "[game]\nid = \"bkdc_test\"\ntitle = \"Test\"\n[binary]\npath = \"BKDC.BIN\"\nload_address = " + load +
         "\nentry = 0x8C010000\n" + extra_binary + rest;
}

class Startup : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(::testing::TempDir()) / ("vorda_startup_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  void copy_executable(const fs::path& to) { fs::copy_file(VORDA_TEST_EXECUTABLE, to); }

  struct Run {
    int code;
    std::string out, err;
  };

  // Runs a program in cwd with its streams captured in files.
  Run run(const char* program, std::vector<std::string> args, const fs::path& cwd = {}) {
    fs::path out = dir_ / "stdout.txt", err = dir_ / "stderr.txt";
    args.insert(args.begin(), "vorda");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
      int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(o, 1);
      ::dup2(e, 2);
      if (::chdir((cwd.empty() ? dir_ : cwd).c_str()) != 0) ::_exit(127);
      ::unsetenv("VORDA_PRESENT_PATH");
      ::execv(program, argv.data());
      ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_text(out), read_text(err)};
  }

  fs::path dir_;
};

struct ProcessCase {
  const char* name;
  bool test_release;  // the build that knows the test executable's digest
  std::vector<std::string> args;
  int code;
  std::string out;  // "<usage>": the usage text
  std::string err;  // "<usage>" after the message: the usage text follows
};

TEST_F(Startup, ExitCodesAndStreams) {
  std::string usage = read_text(VORDA_USAGE_GOLDEN);
  copy_executable(dir_ / "BKDC.BIN");
  write_text(dir_ / "game.toml", description());
  write_text(dir_ / "bad.toml", description("link_address = 0x8C010004\n"));
  write_text(dir_ / "syntax.toml", "[game]\nid = \"x\"\ntitle = = 1\n");
  write_text(dir_ / "disc.toml", description("", "[disc]\nimage = \"game.chd\"\n"));
  fs::create_directories(dir_ / "nobin");
  write_text(dir_ / "nobin/game.toml", description());
  fs::create_directories(dir_ / "other");
  write_text(dir_ / "other/game.toml", description());
  {
    std::string bytes = read_text(VORDA_TEST_EXECUTABLE);
    bytes[0] ^= 1;
    write_text(dir_ / "other/BKDC.BIN", bytes);
  }
  fs::create_directories(dir_ / "fifo");
  write_text(dir_ / "fifo/game.toml", description());
  ASSERT_EQ(::mkfifo((dir_ / "fifo/BKDC.BIN").c_str(), 0600), 0);
  fs::create_directories(dir_ / "dir");
  write_text(dir_ / "dir/game.toml", description());
  fs::create_directories(dir_ / "dir/BKDC.BIN");
  fs::create_directories(dir_ / "dev");
  write_text(dir_ / "dev/game.toml", "[game]\nid = \"d\"\ntitle = \"T\"\n[binary]\npath = \"/dev/zero\"\n"
                                     "load_address = 0x8C010000\nentry = 0x8C010000\n");
  fs::create_directories(dir_ / "high");
  write_text(dir_ / "high/game.toml", description("", "", "0x8CFFFFF0"));
  copy_executable(dir_ / "high/BKDC.BIN");
  std::string size = std::to_string(fs::file_size(VORDA_TEST_EXECUTABLE));
  std::string path = "fifo/BKDC.BIN";
  std::string dir_path = "dir/BKDC.BIN";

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
      {"disc option", true, {"--disc", "game.chd"}, 2, "",
       "disc: this build cannot read disc images yet; give --config FILE with a description whose [binary] "
       "path names an extracted BKDC.BIN\n"},
      {"disc in description", true, {"--config", "disc.toml"}, 2, "",
       "disc: this build cannot read disc images yet; give --config FILE with a description whose [binary] "
       "path names an extracted BKDC.BIN\n"},
      {"disc before mods", true, {"--disc", "game.chd", "--mod", "m"}, 2, "",
       "disc: this build cannot read disc images yet; give --config FILE with a description whose [binary] "
       "path names an extracted BKDC.BIN\n"},
      {"no executable", true, {"--config", "nobin/game.toml"}, 2, "", kSelectDisc},
      {"fifo", true, {"--config", "fifo/game.toml"}, 2, "", "BKDC.BIN: " + path + " is not a regular file\n"},
      {"directory", true, {"--config", "dir/game.toml"}, 2, "",
       "BKDC.BIN: " + dir_path + " is not a regular file\n"},
      {"device", true, {"--config", "dev/game.toml"}, 2, "", "BKDC.BIN: /dev/zero is not a regular file\n"},
      {"past the end of RAM", true, {"--config", "high/game.toml"}, 2, "",
       "BKDC.BIN: " + size + " bytes do not fit in RAM from binary.load_address 0x8cfffff0\n"},
      {"no release configured", false, {"--config", "game.toml"}, 3, "", kIncompatible + kNoRelease},
      {"wrong executable", true, {"--config", "other/game.toml"}, 3, "", kIncompatible},
      {"mods without disc", true, {"--config", "game.toml", "--mod", "m"}, 2, "",
       "--mod needs a disc image (--disc or [disc] image)\n"},
      {"checked", true, {"--config", "game.toml"}, 2, "",
       "BKDC.BIN checked (" + size + " bytes); the console is not built yet, so nothing runs\n"},
  };
  auto expand = [&usage](std::string text) {
    std::size_t at = text.find("<usage>");
    if (at != std::string::npos) text.replace(at, 7, usage);
    return text;
  };
  for (const ProcessCase& c : cases) {
    SCOPED_TRACE(c.name);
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
  Run r = run(VORDA_TEST_RELEASE_PROGRAM, {}, dir_ / "work");
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, kSelectDisc);
}

TEST(TestExecutable, DigestMatchesSha1sum) {
  std::string bytes = read_text(VORDA_TEST_EXECUTABLE);
  EXPECT_EQ(vorda::host::sha1_hex(bytes.data(), bytes.size()), VORDA_TEST_EXECUTABLE_SHA1);
}

// ---- The launcher and extension steps, in process ----

using vorda::test::Capture;

class Rewriter : public vorda::host::Extension {
 public:
  const char* name() const override { return "rewriter"; }
  void rewrite_arguments(std::vector<std::string>& args) override {
    seen = args;
    for (auto& a : args) {
      if (a == "--game") a = "--config";
    }
  }
  std::vector<std::string> seen;
};

class Launcher : public Startup {
 protected:
  void SetUp() override {
    Startup::SetUp();
    vorda::host::extensions().push_back(&rewriter_);
    copy_executable(dir_ / "BKDC.BIN");
    write_text(dir_ / "game.toml", description());
    env_.release_sha1 = VORDA_TEST_EXECUTABLE_SHA1;
    env_.verify_only = &verify_;
    env_.out = out_.get();
    env_.err = err_.get();
  }
  void TearDown() override {
    vorda::host::extensions().clear();
    Startup::TearDown();
  }
  int start(std::vector<std::string> args) {
    args.insert(args.begin(), "vorda");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return vorda::host::run_main(int(args.size()), argv.data(), env_);
  }
  Rewriter rewriter_;
  bool verify_ = false;
  Capture out_, err_;
  vorda::host::StartupEnvironment env_;
};

TEST_F(Launcher, ResultEndsBeforeParsing) {
  env_.launcher = [](std::vector<std::string>&) { return 0; };
  EXPECT_EQ(start({"--bogus"}), 0);
  EXPECT_EQ(out_.text(), "");
  EXPECT_EQ(err_.text(), "");
  EXPECT_TRUE(rewriter_.seen.empty());
}

TEST_F(Launcher, ExceptionIsReported) {
  env_.launcher = [](std::vector<std::string>&) -> int { throw std::runtime_error("no settings file"); };
  EXPECT_EQ(start({}), 2);
  EXPECT_EQ(err_.text(), "BKDC: no settings file\n");
}

TEST_F(Launcher, VerifyOnly) {
  std::string config = (dir_ / "game.toml").string();
  env_.launcher = [this, config](std::vector<std::string>& words) {
    verify_ = true;
    words = {words[0], "--game", config};
    return -1;
  };
  EXPECT_EQ(start({"--verify"}), 0);
  EXPECT_EQ(rewriter_.seen, (std::vector<std::string>{"vorda", "--game", config}));
  EXPECT_EQ(out_.text(),
            "BKDC.BIN NTSC-U V1.000 T80462N OK (" + std::to_string(fs::file_size(VORDA_TEST_EXECUTABLE)) +
                " bytes)\n");
  EXPECT_EQ(err_.text(), "");
  // A run without a window leaves every host service empty.
  const auto& s = vorda::host::services();
  EXPECT_FALSE(s.request_quit || s.unused || s.set_rumble || s.set_fullscreen || s.is_fullscreen ||
               s.set_volume || s.set_soft_clip || s.window_aspect || s.set_render_aspect || s.set_render_scale ||
               s.bindings_path || s.reload_bindings);
}

TEST_F(Launcher, VerifyOnlyWrongExecutable) {
  env_.release_sha1 = "0000000000000000000000000000000000000000";
  verify_ = true;
  EXPECT_EQ(start({"--game", (dir_ / "game.toml").string()}), 3);
  EXPECT_EQ(out_.text(), "");
  EXPECT_EQ(err_.text(), kIncompatible);
}

}  // namespace
