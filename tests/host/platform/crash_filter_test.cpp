// The crash filter in crashing child processes: the exact report lines, one
// report per process, and a minidump that our reader and lldb both open.

#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/host/platform/command_output.hpp"

namespace {

namespace fs = std::filesystem;

// Runs the crasher program once per kind of crash and checks three accounts of it against each
// other: the text on stderr, the minidump and, where lldb is installed, what it reads out of that
// dump. run_crasher starts the child in a fresh folder from temp_dir and collects its wait status
// and both streams. The thread id and addresses parsed from those streams then become the expected
// values for the fields that Minidump reads. The last two tests cover where a dump goes: nowhere
// without a logs folder, or into the folder of a given path.
std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

using vorda::test::command_output;

struct Child {
  int status = 0;
  std::string out, err;
};

// Runs the crasher in dir with the given arguments.
Child run_crasher(const fs::path& dir, const std::vector<std::string>& args) {
  fs::path out = dir / "stdout.txt", err = dir / "stderr.txt";
  pid_t pid = fork();
  if (pid == 0) {
    // Status 127 marks a failed setup: it is a normal exit, so a WIFSIGNALED check fails on it.
    // _exit also keeps the forked copy from flushing buffers and running exit handlers inherited
    // from the parent.
    if (chdir(dir.c_str()) != 0) _exit(127);
    std::freopen(out.c_str(), "w", stdout);
    std::freopen(err.c_str(), "w", stderr);
    std::vector<char*> argv{const_cast<char*>(CRASHER)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(CRASHER, argv.data());
    _exit(127);
  }
  Child c;
  // The files are read only after the child has ended, when it can add nothing more to them.
  waitpid(pid, &c.status, 0);
  c.out = read_text(out);
  c.err = read_text(err);
  return c;
}

fs::path temp_dir(const std::string& name) {
  // The process id keeps simultaneous runs apart, and remove_all clears what an earlier process
  // with the same id left behind. No logs folder is made here, since one test depends on its
  // absence.
  fs::path d = fs::temp_directory_path() / ("vorda-crash-" + std::to_string(getpid()) + "-" + name);
  fs::remove_all(d);
  fs::create_directories(d);
  return d;
}

// A minimal reader of the streams the filter writes.
class Minidump {
 public:
  explicit Minidump(std::string bytes) : b_(std::move(bytes)) {
    // Data shorter than the 32-byte header, or not beginning with the characters MDMP (read here
    // as a little-endian number), leaves valid_ false and the stream map empty.
    if (b_.size() < 32 || u32(0) != 0x504D444D) return;
    uint32_t n = u32(8), dir = u32(12);
    for (uint32_t i = 0; i < n; ++i) {
      uint32_t at = dir + i * 12;
      // A directory entry holds type, size and offset, four bytes each. The map puts the offset
      // first, which is what at() returns. With the directory at 32, entry 2 begins at 56.
      streams_[u32(at)] = {u32(at + 8), u32(at + 4)};
    }
    valid_ = true;
  }
  bool valid() const { return valid_; }
  bool has(uint32_t type) const { return streams_.count(type) != 0; }
  uint32_t at(uint32_t type) const { return streams_.at(type).first; }
  uint32_t u32(size_t off) const {
    uint32_t v = 0;
    // Copied because a field need not be aligned. Past the end the result is 0, so a truncated
    // dump shows up as a wrong value in the comparisons.
    if (off + 4 <= b_.size()) std::memcpy(&v, b_.data() + off, 4);
    return v;
  }
  uint64_t u64(size_t off) const { return u32(off) | uint64_t{u32(off + 4)} << 32; }
  std::string utf16(uint32_t rva) const {
    std::string s;
    // The length in front counts bytes, so 10 means five UTF-16 units. Keeping the low byte of
    // each is enough for ASCII text.
    for (uint32_t i = 0; i < u32(rva) / 2; ++i) s += static_cast<char>(b_[rva + 4 + 2 * i]);
    return s;
  }
  // True when [addr, addr + size) lies in one memory-list range.
  bool has_memory(uint64_t addr, uint64_t size) const {
    uint32_t list = at(5);
    for (uint32_t i = 0; i < u32(list); ++i) {
      // After the 32-bit count come 16-byte descriptors: a 64-bit start address, a 32-bit size and
      // a 32-bit file offset.
      uint32_t d = list + 4 + i * 16;
      if (u64(d) <= addr && addr + size <= u64(d) + u32(d + 8)) return true;
    }
    return false;
  }

 private:
  std::string b_;
  bool valid_ = false;
  std::map<uint32_t, std::pair<uint32_t, uint32_t>> streams_;
};

struct CrashCase {
  const char* mode;
  int signal;
  const char* access;    // "read", "write", or null for no memory fault
  const char* function;  // where the crash lies; null outside every module
  uint64_t data_address;
  uint32_t access_code;  // the exception's first parameter
  bool overflow = false;  // the stack overflowed: its data address is below it
};

// The jump case prints "read" like a null read, but its first parameter in the dump is 8, which
// marks an instruction fetch, where 0 is a read and 1 a write.
const CrashCase kCases[] = {
    {"null-read", SIGSEGV, "read", "crash_null_read", 0, 0},
    {"reinstalled", SIGSEGV, "read", "crash_null_read", 0, 0},
    {"null-write", SIGSEGV, "write", "crash_null_write", 0, 1},
    {"jump", SIGSEGV, "read", nullptr, 0xDEAD0000, 8},
    {"two-threads", SIGSEGV, "write", "crash_null_write", 0, 1},
    {"abort", SIGABRT, nullptr, nullptr, 0, 0},
    {"illegal", SIGILL, nullptr, "crash_illegal", 0, 0},
    {"overflow", SIGSEGV, "write", "overflow", 0, 1, true},
    {"thread-overflow", SIGSEGV, "write", "overflow", 0, 1, true},
};

class CrashFilter : public ::testing::TestWithParam<CrashCase> {};

TEST_P(CrashFilter, ReportsOnceAndWritesAReadableDump) {
  const CrashCase& c = GetParam();
  fs::path dir = temp_dir(c.mode);
  fs::create_directories(dir / "logs");
  Child child = run_crasher(dir, {c.mode});
  ASSERT_TRUE(WIFSIGNALED(child.status)) << child.err;
  EXPECT_EQ(WTERMSIG(child.status), c.signal);

  std::smatch tid_match;
  ASSERT_TRUE(std::regex_search(child.out, tid_match, std::regex("tid (\\d+)"))) << child.out;
  const std::string tid = tid_match[1];

  // The whole of stderr: one report line and the dump line.
  char code[16];
  // The signal number serves as the exception code: SIGSEGV is 11 and prints as 0000000B.
  std::snprintf(code, sizeof code, "%08X", c.signal);
  std::string access = c.access ? std::string(", ") + c.access + " of 0x([0-9a-f]+)" : "";
  std::regex report("\ncrash: exception 0x" + std::string(code) +
                    " at 0x([0-9a-f]+) \\((.+) \\+ 0x([0-9a-f]+)\\) on thread " + tid + access +
                    "\ncrash: minidump written to (logs/crash-[0-9]+\\.dmp)\n");
  std::smatch m;
  // regex_match has to consume all of stderr, so a second report, such as one from the other
  // thread in two-threads, fails here.
  ASSERT_TRUE(std::regex_match(child.err, m, report)) << child.err;
  const uint64_t pc = std::stoull(m[1], nullptr, 16);
  const std::string module = m[2];
  const uint64_t offset = std::stoull(m[3], nullptr, 16);
  const uint64_t data_address = c.access ? std::stoull(m[4], nullptr, 16) : 0;
  if (c.access && !c.overflow) {
    EXPECT_EQ(data_address, c.data_address);
  }
  // The access part adds one capture group, the data address, which moves the dump name from group
  // 4 to group 5.
  const std::string dump_name = m[c.access ? 5 : 4];

  if (c.function) {
    // The offset is the module's own address of the fault: addr2line names it.
    EXPECT_EQ(module, fs::canonical(CRASHER).string());
    // A module is loaded at a page boundary, so the address less the offset is a multiple of 4096.
    EXPECT_EQ((pc - offset) % 4096, 0u);
    char off[32];
    std::snprintf(off, sizeof off, "0x%llx", static_cast<unsigned long long>(offset));
    EXPECT_NE(command_output("addr2line -f -C -e '" + module + "' " + off).find(c.function), std::string::npos);
  } else if (c.signal == SIGSEGV) {
    // Nothing is mapped at the jump's target, so pc is the target itself. The abort case takes
    // neither branch, because its pc lies in library code.
    EXPECT_EQ(module, "?");
    EXPECT_EQ(offset, 0u);
    EXPECT_EQ(pc, c.data_address);
  }

  // Our reader: the crashing thread with its registers and stack, the
  // exception, the crasher among the modules, every thread's id.
  Minidump dump(read_text(dir / dump_name));
  ASSERT_TRUE(dump.valid());
  for (uint32_t type : {3u, 4u, 5u, 6u, 7u, 15u, 17u, 0x47670009u}) EXPECT_TRUE(dump.has(type)) << type;
  // In the exception stream the thread id is at 0, the code at 8, the fault address at 24, the
  // parameter count at 32, the parameters from 40 and the context's offset at 164.
  uint32_t x = dump.at(6);
  EXPECT_EQ(std::to_string(dump.u32(x)), tid);
  EXPECT_EQ(dump.u32(x + 8), static_cast<uint32_t>(c.signal));
  EXPECT_EQ(dump.u64(x + 24), pc);
  if (c.access) {
    EXPECT_EQ(dump.u32(x + 32), 2u);
    EXPECT_EQ(dump.u64(x + 40), c.access_code);
    EXPECT_EQ(dump.u64(x + 48), data_address);
  }
  uint32_t threads = dump.at(3);
  // Only the crashing thread has an entry with stack and registers; the other threads are counted
  // in stream 17 below.
  ASSERT_EQ(dump.u32(threads), 1u);
  EXPECT_EQ(std::to_string(dump.u32(threads + 4)), tid);
  uint32_t context = dump.u32(threads + 4 + 44);
  EXPECT_EQ(dump.u32(x + 164), context);
  EXPECT_EQ(dump.u64(context + 248), pc);  // rip
  uint64_t rsp = dump.u64(context + 152);
  uint64_t stack_start = dump.u64(threads + 4 + 24);
  EXPECT_TRUE(dump.has_memory(stack_start, 256));
  if (c.overflow) {
    // After an overflow rsp may point below the readable stack, so the saved range may begin
    // higher, but by less than one page.
    EXPECT_GE(stack_start, rsp);
    EXPECT_LT(stack_start - rsp, 4096u);
    EXPECT_LT(data_address, stack_start);
  } else {
    // The x86-64 ABI lets a function use 128 bytes below rsp without moving it, so the saved stack
    // must include them.
    EXPECT_EQ(stack_start, rsp - 128);
  }
  bool crasher_listed = false;
  uint32_t modules = dump.at(4);
  for (uint32_t i = 0; i < dump.u32(modules); ++i) {
    crasher_listed |= dump.utf16(dump.u32(modules + 4 + i * 108 + 20)) == fs::canonical(CRASHER).string();
  }
  EXPECT_TRUE(crasher_listed);
  // The system facts as uname gives them, however often the filter was installed.
  utsname u{};
  ASSERT_EQ(uname(&u), 0);
  std::string system = std::string(u.sysname) + " " + u.release + " " + u.version + " " + u.machine;
  uint32_t info = dump.at(7);
  EXPECT_EQ(dump.utf16(dump.u32(info + 24)), system.substr(0, 255));
  // stoul stops at the first character that is no digit, so a release of 6.8.0 gives the major
  // version 6.
  EXPECT_EQ(dump.u32(info + 8), std::stoul(u.release));
  uint32_t infos = dump.at(17);
  EXPECT_GE(dump.u32(infos + 8), std::string(c.mode) == "two-threads" ? 2u : 1u);

  // lldb opens it: the crashing thread, its signal and, where the crash lies
  // in our code, the function by name.
  if (fs::exists("/usr/bin/lldb")) {
    std::string out = command_output("timeout 120 lldb -b -c '" + (dir / dump_name).string() +
                                  "' -o 'thread list' -o bt 2>/dev/null");
    EXPECT_NE(out.find("tid = " + tid), std::string::npos) << out;
    EXPECT_NE(out.find(std::string("stop reason = signal SIG") + sigabbrev_np(c.signal)), std::string::npos) << out;
    if (c.function) {
      EXPECT_NE(out.find(c.function), std::string::npos) << out;
    }
  }
  fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Crashes, CrashFilter, ::testing::ValuesIn(kCases),
                         [](const auto& info) {
                           std::string n = info.param.mode;
                           // gtest allows only letters, digits and underscores in these names, so
                           // null-read becomes null_read.
                           for (char& ch : n) ch = ch == '-' ? '_' : ch;
                           return n;
                         });

TEST(CrashFilterDumpFolder, WithoutTheLogsFolderOnlyTheLineIsPrinted) {
  fs::path dir = temp_dir("nologs");
  Child child = run_crasher(dir, {"null-read"});
  EXPECT_TRUE(WIFSIGNALED(child.status));
  EXPECT_EQ(child.err.rfind("\ncrash: exception 0x0000000B at ", 0), 0u) << child.err;
  EXPECT_EQ(child.err.find("minidump"), std::string::npos) << child.err;
  // One newline opens the report and one ends it, so a count of 2 leaves no room for another line.
  EXPECT_EQ(std::count(child.err.begin(), child.err.end(), '\n'), 2);
  EXPECT_FALSE(fs::exists(dir / "logs"));
  fs::remove_all(dir);
}

TEST(CrashFilterDumpFolder, TheDumpGoesIntoTheFolderOfTheDataPath) {
  fs::path dir = temp_dir("datadir");
  fs::create_directories(dir / "data" / "logs");
  std::string data_path = (dir / "data" / "logs" / "crash.dmp").string();
  Child child = run_crasher(dir, {"null-write", data_path});
  std::smatch m;
  ASSERT_TRUE(std::regex_search(child.err, m, std::regex("minidump written to (.*)/crash-[0-9]+\\.dmp\n")))
      << child.err;
  // Only the folder of the given path is used: crash.dmp gives way to a numbered name beside it.
  EXPECT_EQ(m[1].str(), (dir / "data" / "logs").string());
  size_t dumps = 0;
  for (const auto& e : fs::directory_iterator(dir / "data" / "logs")) dumps += e.path().extension() == ".dmp";
  EXPECT_EQ(dumps, 1u);
  fs::remove_all(dir);
}

}  // namespace
