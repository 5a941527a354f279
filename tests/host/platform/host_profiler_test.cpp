// The sampling profiler on programs of a known shape, named by addr2line and
// tools/profile.py; its messages and file; the host profile table.

#include "host/platform/host_profiler.hpp"

#include <dlfcn.h>
#include <unistd.h>
#include <unwind.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/host/platform/command_output.hpp"

namespace vorda::host {
namespace {

namespace fs = std::filesystem;

using test::command_output;

// Checks the sampling profiler through its folded output, where a line is a sample count, a space
// and the frames joined by semicolons. profile_target runs a separate program under the profiler
// and parses the result three ways: as module offsets, as names from the script, and as names with
// the outermost frame first. The tests compare these with the call chain known for each mode.
// Others drive HostProfiler inside this process and stop it before judging the captured text. The
// table and switch tests at the end need no sampling.
std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> parts;
  std::stringstream in(s);
  std::string part;
  while (std::getline(in, part, sep)) parts.push_back(part);
  return parts;
}

// Volatile, so that the compiler must keep the loop in busy and the sampler finds the thread at
// work.
volatile unsigned sink;
void busy(unsigned n) {
  for (unsigned i = 0; i < n; ++i) sink = sink + i;
}

struct Stack {
  uint64_t count;
  // Innermost frame first, except in the output made with --root-first.
  std::vector<std::string> frames;
};

struct Profile {
  std::string header;
  std::vector<Stack> stacks;  // heaviest first
};

// A line "12 burn();main" becomes a count of 12 with the frames burn() and main. Lines beginning
// with # go into the header, and empty ones are skipped, so empty output gives a profile without
// stacks.
Profile parse(const std::string& text) {
  Profile p;
  for (const std::string& line : split(text, '\n')) {
    if (line.empty()) continue;
    if (line[0] == '#') {
      p.header = line;
      continue;
    }
    // Only the first space separates count and frames; a function name may contain spaces itself.
    size_t space = line.find(' ');
    p.stacks.push_back({std::stoull(line.substr(0, space)), split(line.substr(space + 1), ';')});
  }
  // The tests take stacks[0] as the heaviest. Stacks with equal counts keep their order from the
  // file.
  std::stable_sort(p.stacks.begin(), p.stacks.end(), [](const Stack& a, const Stack& b) { return a.count > b.count; });
  return p;
}

std::string temp_path(const std::string& name) {
  return (fs::temp_directory_path() / ("vorda-profile-" + std::to_string(getpid()) + "-" + name)).string();
}

struct TargetRun {
  std::string out;
  Profile raw, named, root_first;
};

TargetRun profile_target(const std::string& mode) {
  std::string path = temp_path(mode + ".txt");
  TargetRun r;
  // The last argument is the sampling interval in microseconds, which the recursion test finds
  // again in the header.
  r.out = command_output(std::string(PROFILE_TARGET) + " " + mode + " " + path + " 200");
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  r.raw = parse(text.str());
  // Raw frames carry only a module's file name, so the script is told the folder in which the
  // target lies.
  std::string name = "python3 " PROFILE_PY " " + path + " -d " + fs::path(PROFILE_TARGET).parent_path().string();
  r.named = parse(command_output(name));
  r.root_first = parse(command_output(name + " --root-first"));
  // Both runs of the script read this file, so it can go only after the second.
  fs::remove(path);
  return r;
}

// What addr2line calls a raw frame of the target; outer frames are return
// addresses, so the call lies one byte before.
std::string addr2line_name(const std::string& frame, bool innermost) {
  // The last plus is the separator, as a file name may contain one too. The offset is hexadecimal
  // without a prefix: 1a40 in an outer frame is looked up as 0x1a3f.
  size_t plus = frame.rfind('+');
  uint64_t offset = std::stoull(frame.substr(plus + 1), nullptr, 16) - (innermost ? 0 : 1);
  char arg[32];
  std::snprintf(arg, sizeof arg, "0x%llx", static_cast<unsigned long long>(offset));
  std::string out = command_output(std::string("addr2line -f -C -e ") + PROFILE_TARGET + " " + arg);
  // With -f addr2line prints the function on the first line and the source position on the next;
  // only the first is wanted.
  return out.substr(0, out.find('\n'));
}

TEST(HostProfiler, AKnownRecursionResolvesToItsFunctionsInOrder) {
  TargetRun run = profile_target("recursion");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(run.raw.header, m,
                                std::regex("^# vordacomp host profile: (\\d+) samples over [0-9.]+ s, "
                                           "interval 200 us, (\\d+) failed$")))
      << run.raw.header;
  uint64_t total = 0;
  for (const Stack& s : run.raw.stacks) total += s.count;
  // Folding must neither lose nor duplicate a sample: the counts of all stacks add up to the
  // number in the header.
  EXPECT_EQ(total, std::stoull(m[1]));
  ASSERT_FALSE(run.raw.stacks.empty());

  const char* const expected[] = {"burn()", "gamma(int)", "beta(int)", "alpha(int)", "gamma(int)",
                                  "beta(int)", "alpha(int)", "gamma(int)", "beta(int)", "alpha(int)",
                                  "run_recursion()", "main"};
  const size_t n = std::size(expected);
  // Every frame by addr2line on the raw module offsets.
  const Stack& heaviest = run.raw.stacks[0];
  // There may be more frames than expected, since the C runtime's startup code lies outside main.
  ASSERT_GE(heaviest.frames.size(), n);
  std::string target = fs::path(PROFILE_TARGET).filename().string();
  for (size_t i = 0; i < n; ++i) {
    EXPECT_EQ(heaviest.frames[i].rfind(target + "+", 0), 0u) << heaviest.frames[i];
    std::string name = addr2line_name(heaviest.frames[i], i == 0);
    EXPECT_NE(name.find(expected[i]), std::string::npos) << i << ": " << name;
  }
  // The same by tools/profile.py, which adds up stacks that name alike:
  // the samples anywhere in burn make up most of the run.
  ASSERT_FALSE(run.named.stacks.empty());
  const Stack& named = run.named.stacks[0];
  ASSERT_GE(named.frames.size(), n);
  for (size_t i = 0; i < n; ++i) EXPECT_NE(named.frames[i].find(expected[i]), std::string::npos) << i;
  // Raw stacks that differ only by an offset within the same functions merge once named: counts of
  // 30 and 25 become 55, never less than the heaviest raw one.
  EXPECT_GE(named.count, heaviest.count);
  // Doubling avoids a division: 55 of 100 samples passes because 110 is greater than 100.
  EXPECT_GT(named.count * 2, total);
  uint64_t named_total = 0;
  for (const Stack& s : run.named.stacks) named_total += s.count;
  EXPECT_EQ(named_total, total);
  // Outermost first for flame-graph tools.
  ASSERT_FALSE(run.root_first.stacks.empty());
  std::vector<std::string> reversed(named.frames.rbegin(), named.frames.rend());
  // The whole stack is compared, including the startup frames beyond main, so --root-first may
  // change the order and nothing else.
  EXPECT_EQ(run.root_first.stacks[0].frames, reversed);
}

TEST(HostProfiler, AFrameWithoutUnwindDataContinuesThroughItsReturnAddress) {
  TargetRun run = profile_target("leaf");
  // The heaviest stack that stops in leaf_spin: on a loaded host, or with the
  // sanitizer's clock interceptor, the loop's clock reads can outweigh it.
  const auto in_leaf = std::find_if(run.named.stacks.begin(), run.named.stacks.end(),
                                    [](const Stack& s) { return !s.frames.empty() && s.frames[0] == "leaf_spin"; });
  ASSERT_NE(in_leaf, run.named.stacks.end()) << "no sample in leaf_spin";
  const Stack& s = *in_leaf;
  ASSERT_GE(s.frames.size(), 4u);
  EXPECT_EQ(s.frames[0], "leaf_spin");
  // If the walk lost its place in leaf_spin, its direct caller would be missing or wrong here.
  EXPECT_NE(s.frames[1].find("with_leaf()"), std::string::npos) << s.frames[1];
  EXPECT_NE(s.frames[2].find("run_leaf()"), std::string::npos) << s.frames[2];
  EXPECT_EQ(s.frames[3], "main");
}

TEST(HostProfiler, StacksDeeperThan64FramesAreCutAt64) {
  TargetRun run = profile_target("deep");
  ASSERT_FALSE(run.raw.stacks.empty());
  size_t deepest = 0;
  for (const Stack& s : run.raw.stacks) deepest = std::max(deepest, s.frames.size());
  // Equality checks both sides of the limit: no stack is longer, and at least one reaches it.
  EXPECT_EQ(deepest, 64u);
  const Stack& s = run.named.stacks[0];
  ASSERT_EQ(s.frames.size(), 64u);
  EXPECT_NE(s.frames[0].find("burn()"), std::string::npos);
  // The cut drops the outermost frames: burn() stays at the front, followed by 63 levels of
  // deep(int), and main no longer appears.
  for (size_t i = 1; i < 64; ++i) EXPECT_NE(s.frames[i].find("deep(int)"), std::string::npos) << i;
}

TEST(HostProfiler, ExceptionsUnwindAsBeforeWhileTheGameThreadIsSampled) {
  // The program's exceptions stay with the compiler's unwinder (or a
  // sanitizer's wrapper of it), never libunwind's.
  Dl_info info{};
  ASSERT_NE(dladdr(reinterpret_cast<void*>(&_Unwind_RaiseException), &info), 0);
  EXPECT_EQ(std::string(info.dli_fname).find("libunwind"), std::string::npos) << info.dli_fname;
  // Sampling a thread that throws all the time: every exception is caught,
  // every sample taken.
  TargetRun run = profile_target("throw");
  EXPECT_NE(run.out.find(" samples ("), std::string::npos) << run.out;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(run.raw.header, m, std::regex("(\\d+) samples .* (\\d+) failed$"))) << run.raw.header;
  // A run with hardly any samples would make the zero failures below mean little.
  EXPECT_GT(std::stoull(m[1]), 100u);
  EXPECT_EQ(m[2].str(), "0");
}

TEST(HostProfiler, StartAndStopLinesClampTheIntervalAndReportTheFile) {
  std::string path = temp_path("lines.txt");
  testing::internal::CaptureStdout();
  // The requested 50 us lies below the minimum, so the output and the header must both say 100 us.
  HostProfiler::start(path, 50);
  HostProfiler::start(temp_path("second.txt"), 1000);  // a second start does nothing
  EXPECT_TRUE(HostProfiler::running());
  busy(30000000);
  HostProfiler::stop();
  // Stopping again must print nothing, as the match below covers the whole of stdout and has room
  // for one closing line.
  HostProfiler::stop();
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(HostProfiler::running());
  std::regex lines("profile: sampling the game thread every 100 us into " + path +
                   "\nprofile: (\\d+) samples \\((\\d+) per second, (\\d+) failed\\) written to " + path + "\n");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(out, m, lines)) << out;
  EXPECT_GT(std::stoull(m[1]), 0u);
  std::ifstream in(path);
  std::string header;
  std::getline(in, header);
  EXPECT_EQ(header.rfind("# vordacomp host profile: " + m[1].str() + " samples over ", 0), 0u) << header;
  // The header in the file and the closing line on stdout must agree on the samples and on the
  // failures.
  EXPECT_NE(header.find(", interval 100 us, " + m[3].str() + " failed"), std::string::npos) << header;
  EXPECT_FALSE(fs::exists(temp_path("second.txt")));
  fs::remove(path);
}

TEST(HostProfiler, AnUnwritableFileLosesTheSamplesWithAMessage) {
  std::string path = "/nonexistent-vorda-dir/profile.txt";
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  HostProfiler::start(path, 200);
  busy(20000000);
  HostProfiler::stop();
  std::string out = testing::internal::GetCapturedStdout();
  std::string err = testing::internal::GetCapturedStderr();
  // The message has to be all of stderr and give the number of samples lost.
  EXPECT_TRUE(std::regex_match(err, std::regex("profile: cannot write " + path + " \\(\\d+ samples lost\\)\n")))
      << err;
  // The start line may still be on stdout, so only the claim of a written file is ruled out.
  EXPECT_EQ(out.find("written"), std::string::npos) << out;
}

TEST(HostProfiler, FramesAreNamedByModuleFileAndOffset) {
  static const uint64_t in_no_module = 0x10;
  // The address of a function in this executable, so the expected module is the test program
  // itself.
  uint64_t here = reinterpret_cast<uint64_t>(&command_output);
  uint64_t frames[] = {in_no_module, here};
  std::vector<std::string> folded = split(HostProfiler::fold(frames, 2), ';');
  ASSERT_EQ(folded.size(), 2u);
  // An address in no module keeps its full value as the offset, in hexadecimal without a prefix.
  EXPECT_EQ(folded[0], "?+10");
  std::string self = fs::read_symlink("/proc/self/exe").filename().string();
  ASSERT_EQ(folded[1].rfind(self + "+", 0), 0u) << folded[1];
  // The process id is spelled out because /proc/self would mean addr2line's own process once the
  // command runs.
  std::string out = command_output("addr2line -f -C -e /proc/" + std::to_string(getpid()) + "/exe 0x" +
                                folded[1].substr(self.size() + 1));
  EXPECT_NE(out.find("command_output"), std::string::npos) << out;
}

TEST(HostProfileTable, RowsLargestFirstWithTheRest) {
  sched::Scheduler scheduler;
  for (const char* name : {"pvr-line", "rtc", "aica-sample"}) scheduler.add_event(name, [](uint64_t, uint64_t) {});
  // Times are set by hand to give exact shares of 4 seconds: 0.5 s is 12.5%. The event at index 1,
  // rtc, is left alone, and no expected table has a row for it.
  scheduler.events[0].host_ns = 500'000'000;
  scheduler.events[0].calls = 1000;
  scheduler.events[2].host_ns = 250'000'000;
  scheduler.events[2].calls = 44100;
  const struct {
    const char* name;
    uint64_t render_ns, render_calls;
    bool events;
    const char* text;
  } cases[] = {
      {"no event called", 0, 0, false,
       "host profile (4.00 s):\n"
       "   100.0%     4.000 s                    guest code, interrupts, HLE (the rest)\n"},
      {"events and the render row", 1'000'000'000, 60, true,
       "host profile (4.00 s):\n"
       "    25.0%     1.000 s          60 calls  pvr render (TA list -> GPU)\n"
       "    12.5%     0.500 s        1000 calls  pvr-line\n"
       "     6.2%     0.250 s       44100 calls  aica-sample\n"
       "    56.2%     2.250 s                    guest code, interrupts, HLE (the rest)\n"},
      {"no render row without a window", 0, 0, true,
       "host profile (4.00 s):\n"
       "    12.5%     0.500 s        1000 calls  pvr-line\n"
       "     6.2%     0.250 s       44100 calls  aica-sample\n"
       "    81.2%     3.250 s                    guest code, interrupts, HLE (the rest)\n"},
  };
  // Its one event is registered but never called, so the rest must take the full 100%.
  sched::Scheduler idle;
  idle.add_event("pvr-line", [](uint64_t, uint64_t) {});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto rows = host_profile_rows(c.events ? scheduler : idle, c.render_ns, c.render_calls);
    // The rest is the total time less the rows: 4 - 1 - 0.5 - 0.25 leaves 2.25 s. Its share of
    // 56.25% prints as 56.2, so the printed shares need not add up to exactly 100.
    EXPECT_EQ(format_host_profile(4.0, rows), c.text);
  }
}

// Only the first character decides, so 0x1 counts as off although its value is not zero. Null is
// what getenv returns for an unset variable.
TEST(HostProfileTable, TheSwitchIsOnWhenSetNotEmptyAndNotBeginningWithZero) {
  const struct {
    const char* value;
    bool on;
  } cases[] = {{nullptr, false}, {"", false}, {"0", false}, {"0x1", false}, {"1", true}, {"yes", true}};
  // Streaming a null char pointer is undefined, so the failure message puts a word in its place.
  for (const auto& c : cases) EXPECT_EQ(env_switch_on(c.value), c.on) << (c.value ? c.value : "null");
}

}  // namespace
}  // namespace vorda::host
