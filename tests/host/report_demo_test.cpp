// The end-of-run reports of one deterministic demo-disc run (fixed console
// clock): the stop report against its golden text with the host times
// masked, the --report file against the stdout section, the suggested TOML
// read back, the memory dumps against xxd and cmp, and the render dumps
// against the TA words the demo's draw routine sends, read by od.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <toml++/toml.h>
#include <vector>

#include "host/game_description.hpp"
#include "tests/host/audio_tone.hpp"
#include "tests/host/files.hpp"

namespace vorda::host {
namespace {

namespace fs = std::filesystem;
using vorda::test::read_text;
using vorda::test::write_text;

std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

using test::command_output;

class ReportDemo : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(::testing::TempDir()) / ("report_demo_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The demo for `frames` frames in the scratch folder; its stdout.
  std::string demo(int frames, const std::string& options) {
    const std::string command = "cd " + quoted(dir_) + " && " + quoted(VORDA_PROGRAM) + " --config " +
                                quoted(VORDA_DEMO_DESCRIPTION) + " --disc " + quoted(VORDA_DEMO_GDI) +
                                " --rtc-seed 1000000 --max-frames " + std::to_string(frames) + " " + options +
                                " 2>" + quoted(dir_ / "stderr.txt");
    return command_output(command);
  }

  fs::path dir_;
};

// The host's own figures vary from run to run.
std::string mask_host_times(std::string text) {
  text = std::regex_replace(text, std::regex("\nhost: [0-9.]+ s \\([0-9.]+x real time\\)\n"),
                            "\nhost: (masked)\n");
  return std::regex_replace(text, std::regex("\ngame thread: [0-9.]+ (G CPU cycles|s CPU time)\n"), "\ngame thread: (masked)\n");
}

uint32_t hex(const std::string& s) { return uint32_t(std::stoul(s, nullptr, 16)); }

TEST_F(ReportDemo, StopReportAndSuggestedConfig) {
  const std::string out = demo(5, "--report report.txt --suggest-config suggested.toml");
  EXPECT_EQ(read_text(dir_ / "stderr.txt"), "");
  const std::string report = read_text(dir_ / "report.txt");
  const size_t at = out.find("stop: ");
  ASSERT_NE(at, std::string::npos) << out;
  ASSERT_FALSE(report.empty());
  // The file holds exactly the stdout section; the relocations message follows it.
  EXPECT_EQ(out.substr(at, report.size()), report);
  EXPECT_EQ(out.compare(at + report.size(), 18, "run-time copies of"), 0) << out.substr(at + report.size());
  write_text(dir_ / "section.txt", out.substr(at, report.size()));
  EXPECT_EQ(std::system(("cd " + quoted(dir_) + " && " + VORDA_CMP + " section.txt report.txt").c_str()), 0);
  EXPECT_NE(out.find("\nwrote report.txt: the stop report\n"), std::string::npos);
  EXPECT_EQ(mask_host_times(report), read_text(VORDA_REPORT_GOLDEN)) << mask_host_times(report);

  // What the stop report names: the late call's target and the copied block.
  std::smatch m;
  ASSERT_TRUE(std::regex_search(report, m, std::regex("\n  0x([0-9a-f]{8}): in the image, [0-9]+ bytes of it")));
  const uint32_t target = hex(m[1]);
  ASSERT_TRUE(std::regex_search(report, m,
                                std::regex("\n  0x([0-9a-f]{8}): bytes match the image at 0x[0-9a-f]{8} for ([0-9]+) "
                                           "bytes \\(relocation source = 0x([0-9a-f]{8}), dest = 0x([0-9a-f]{8})\\)")));
  const uint32_t length = uint32_t(std::stoul(m[2])), source = hex(m[3]), dest = hex(m[4]);
  EXPECT_EQ(dest, hex(m[1]));
  EXPECT_GE(length, 48u);

  // The file parses as TOML, and appended to the description gives exactly those.
  const std::string suggested = read_text(dir_ / "suggested.toml");
  EXPECT_NE(out.find("\nwrote suggested.toml: config to paste into the game's TOML, then rebuild\n"), std::string::npos);
  try {
    const toml::table parsed = toml::parse(suggested);
    EXPECT_EQ(parsed["functions"]["extra"].as_array()->size(), 1u);
    EXPECT_EQ(parsed["relocations"].as_array()->size(), 1u);
  } catch (const toml::parse_error& e) {
    FAIL() << e.description() << "\n" << suggested;
  }
  GameDescription before, after;
  std::string error;
  const std::string description = read_text(VORDA_DEMO_DESCRIPTION);
  ASSERT_TRUE(parse_game_description(description, dir_, before, error)) << error;
  ASSERT_TRUE(parse_game_description(description + "\n" + suggested, dir_, after, error)) << error;
  EXPECT_TRUE(before.extra.empty());
  EXPECT_TRUE(before.relocations.empty());
  EXPECT_EQ(after.extra, std::vector<uint32_t>{target});
  ASSERT_EQ(after.relocations.size(), 1u);
  EXPECT_EQ(after.relocations[0].source, source);
  EXPECT_EQ(after.relocations[0].size, (length + 3) & ~3u);
  EXPECT_EQ(after.relocations[0].dest, dest);
}

// --dump against xxd of the executable; --dump-flash against the --flash input; the sizes.
TEST_F(ReportDemo, MemoryDumps) {
  // A flash the boot keeps as it is: the one it made for a first run, with
  // bytes of the user area changed.
  demo(1, "--dump-flash base.flash");
  std::string flash = read_text(dir_ / "base.flash");
  ASSERT_EQ(flash.size(), 131072u);
  for (size_t i = 0; i < 4096; ++i) flash[0x18000 + i] = char((i * 7919) >> 3);
  write_text(dir_ / "in.flash", flash);
  const std::string out =
      demo(2, "--flash in.flash --dump 0x8c010000:0x100 --dump-flash out.flash --dump-vram v.bin --dump-aram a.bin");
  EXPECT_EQ(std::system(("cd " + quoted(dir_) + " && " + VORDA_CMP + " in.flash out.flash").c_str()), 0);
  EXPECT_EQ(fs::file_size(dir_ / "out.flash"), 131072u);
  EXPECT_EQ(fs::file_size(dir_ / "v.bin"), 8388608u);
  EXPECT_EQ(fs::file_size(dir_ / "v.bin.regs"), 8192u);
  EXPECT_EQ(fs::file_size(dir_ / "a.bin"), 2097152u);
  for (const char* line : {"\nwrote out.flash: 131072 bytes of flash\n", "\nwrote v.bin: 8388608 bytes of video memory\n",
                           "\nwrote v.bin.regs: 8192 bytes of PowerVR registers\n",
                           "\nwrote a.bin: 2097152 bytes of sound RAM\n"})
    EXPECT_NE(out.find(line), std::string::npos) << line;

  // xxd -e: "OFFSET: w0 w1 w2 w3  text"; ours: "ADDRESS: w0 w1 w2 w3".
  std::stringstream xxd(command_output(std::string(VORDA_XXD) + " -e -l 256 " + quoted(VORDA_DEMO_EXECUTABLE)));
  std::string expected;
  for (std::string line; std::getline(xxd, line);) {
    const size_t colon = line.find(':');
    const size_t text = line.find("  ", colon + 2);
    char address[16];
    std::snprintf(address, sizeof address, "%08x", 0x8C010000u + hex(line.substr(0, colon)));
    expected += address + line.substr(colon, text - colon) + "\n";
  }
  ASSERT_EQ(std::count(expected.begin(), expected.end(), '\n'), 16);
  const size_t at = out.find("\n8c010000: ");
  ASSERT_NE(at, std::string::npos) << out;
  EXPECT_EQ(out.substr(at + 1, expected.size()), expected);
}

// The TA words of the demo's draw routine for one frame, 8 per chunk.
std::vector<uint32_t> demo_frame_words(uint32_t frame) {
  std::vector<uint32_t> w;
  const auto chunk = [&w](std::initializer_list<uint32_t> words) {
    w.insert(w.end(), words);
    w.resize((w.size() + 7) / 8 * 8, 0);
  };
  const auto f = [](int32_t v) {
    const float x = float(v);
    uint32_t bits;
    std::memcpy(&bits, &x, 4);
    return bits;
  };
  const uint32_t one = 0x3F800000;
  const auto polygon = [&](uint32_t list, bool textured, bool blend) {
    const uint32_t pcw = 4u << 29 | list << 24 | 1u << 23 | (textured ? 0x0A : 0x02);
    const uint32_t isp = 7u << 29 | (textured ? 1u << 25 : 0) | 1u << 23;
    uint32_t tsp = 2u << 22 | 1u << 13 | (blend ? 4u << 29 | 5u << 26 | 1u << 20 : 1u << 29);
    if (textured) tsp |= 1u << 6 | 3u << 3 | 3u;
    chunk({pcw, isp, tsp, textured ? 1u << 27 | 1u << 26 | 0x400000u >> 3 : 0});
  };
  const auto vertex = [&](bool last, int32_t x, int32_t y, uint32_t u, uint32_t v, uint32_t argb) {
    chunk({7u << 29 | (last ? 1u << 28 : 0), f(x), f(y), one, u, v, argb, 0});
  };
  const auto quad = [&](int32_t x, int32_t y, int32_t width, int32_t height, uint32_t c0, uint32_t c1) {
    vertex(false, x, y, 0, 0, c0);
    vertex(false, x + width, y, one, 0, c0);
    vertex(false, x, y + height, 0, one, c1);
    vertex(true, x + width, y + height, one, one, c1);
  };
  const int32_t sweep = int32_t(frame * 4 % 440), rise = int32_t(frame * 2 % 240);
  polygon(0, false, false);
  quad(0, 240, 640, 240, 0xFF203060, 0xFF80A0E0);
  polygon(0, false, false);
  vertex(false, 100 + sweep, 200, 0, 0, 0xFFFF0000);
  vertex(false, 160 + sweep, 100, 0, 0, 0xFF00FF00);
  vertex(true, 220 + sweep, 200, 0, 0, 0xFF0000FF);
  chunk({0});
  polygon(4, true, false);
  quad(500 - sweep, 260, 128, 128, 0xFFFFFFFF, 0xFFFFFFFF);
  chunk({0});
  polygon(2, false, true);
  quad(200, 60 + (rise < 120 ? rise : 240 - rise), 240, 80, 0x80FFFF00, 0x40FF00FF);
  chunk({0});
  return w;
}

TEST_F(ReportDemo, RenderDumps) {
  const struct {
    const char* name;
    std::string options;
    std::vector<std::pair<std::string, uint32_t>> files;  // file, the frame it was drawn in
  } cases[] = {
      // The demo's renders are 176 words: the default mode skips them all.
      {"default", "--dump-ta ta", {}},
      {"third render", "--dump-ta ta --dump-ta-frame 3", {{"ta", 2}}},
      {"from frame 3, two", "--dump-ta ta --dump-ta-at-frame 3 --dump-ta-count 2", {{"ta.000", 3}, {"ta.001", 4}}},
      {"from frame 3, one", "--dump-ta ta --dump-ta-at-frame 3", {{"ta", 3}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    const std::string out = demo(6, c.options);
    std::vector<std::string> names, expected_names;
    for (const auto& e : fs::directory_iterator(dir_))
      if (e.path().filename().string().rfind("ta", 0) == 0) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    for (const auto& [name, frame] : c.files) {
      expected_names.push_back(name);
      std::string expected;
      for (uint32_t word : demo_frame_words(frame)) {
        char text[16];
        std::snprintf(text, sizeof text, " %08x", word);
        expected += text;
      }
      std::string od = command_output(std::string(VORDA_OD) + " -An -v -tx4 -w32 " + quoted(dir_ / name));
      od.erase(std::remove(od.begin(), od.end(), '\n'), od.end());
      EXPECT_EQ(od, expected) << name;
      EXPECT_NE(out.find("wrote " + name + ": render "), std::string::npos) << out;
      EXPECT_NE(out.find(" at frame " + std::to_string(frame) + ", 176 parameter words (22 chunks)\n"),
                std::string::npos);
    }
    EXPECT_EQ(names, expected_names);
  }
}

// The replay summary before the ARM7 line; the CPU samples to a file or as a listing.
TEST_F(ReportDemo, ReplayAndSamples) {
  const std::string replay = demo(10, "--replay --sample 1000000");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(replay, m,
                                std::regex("\nreplay: [0-9]+ calls compared, [0-9]+ skipped \\(device writes [0-9]+, "
                                           "interrupts [0-9]+, non-local returns [0-9]+, too long [0-9]+\\), 0 "
                                           "disagreements\nreplay: 0 calls entered in a floating-point mode the "
                                           "emitter did not compile for, in 0 functions\nARM7 pc histogram")))
      << replay;
  // About 33 samples in ten frames: all of them under "first 40", the last 24 again.
  ASSERT_TRUE(std::regex_search(replay, m, std::regex("\nsamples \\(first 40\\):\n((?:  .*\n)+)samples \\(last 24\\):\n((?:  .*\n)+)$")))
      << replay;
  const std::string first = m[1], last = m[2];
  EXPECT_EQ(std::count(last.begin(), last.end(), '\n'), 24);
  EXPECT_EQ(first.substr(first.size() - last.size()), last);
  EXPECT_EQ(first.rfind("       1000000 pc 8c", 0), 0u) << first;

  const std::string to_file = demo(10, "--sample 1000000 --sample-file samples.txt");
  const std::string file = read_text(dir_ / "samples.txt");
  const size_t lines = size_t(std::count(file.begin(), file.end(), '\n'));
  EXPECT_EQ(size_t(std::count(first.begin(), first.end(), '\n')), lines);
  EXPECT_EQ(file.rfind("1000000 8c", 0), 0u) << file;
  EXPECT_NE(to_file.find("\nwrote samples.txt: " + std::to_string(lines) + " samples\n"), std::string::npos);
  EXPECT_EQ(to_file.find("samples (first 40)"), std::string::npos);
  // A sample file that cannot be made: said on stderr, no "wrote" line.
  const std::string failed = demo(1, "--sample 1000000 --sample-file absent/samples.txt");
  EXPECT_EQ(failed.find("wrote absent/samples.txt"), std::string::npos);
  EXPECT_EQ(read_text(dir_ / "stderr.txt").rfind("cannot write absent/samples.txt: ", 0), 0u);
}

}  // namespace
}  // namespace vorda::host
