// Every writer of the program's own files against the targets a user may give
// it: a regular file, a link to one, a dangling link, a link loop, a read-only
// file, a folder, a FIFO, a device that is always full, and a disk that fills
// up (a file-size limit) while the new file is written.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bkdc/controls_profile.hpp"
#include "bkdc/settings.hpp"
#include "host/audio/sample_sink.hpp"
#include "host/output_file.hpp"
#include "maple/bindings.hpp"
#include "maple/memory_card.hpp"
#include "render/png.hpp"
#include "tests/host/files/limited_child.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

// One way the program writes a file, wrapped so that all of them share one signature and a plain
// success flag. Only the bytes at `at` are compared later, so a change elsewhere in a writer's
// format does not break the test.
struct Writer {
  const char* name;
  const char* file;    // under the case's folder
  std::string prefix;  // how every file it writes begins, at `at`
  size_t at;
  // Gets both paths because the controls profile works from a folder and finds its own file name
  // there, while the others take the file. It must return false for a failed write rather than
  // throw, or the outcome would read "exception: ..." instead of "refused".
  std::function<bool(const fs::path& dir, const fs::path& file)> write;
};

const Writer kWriters[] = {
    {"owned file (reports, dumps)", "out.txt", "the new contents\n", 0,
     [](const fs::path&, const fs::path& p) {
       std::string error;
       // 17 bytes, one more than the 16-byte limit of the full-disk case. A text shorter by one
       // would fit under that limit and be written.
       const std::string text = "the new contents\n";
       return vorda::host::write_output_file(p.string(), text.data(), text.size(), error);
     }},
    {"memory card", "card.vmu", std::string(16, char(0x55)), 0x1FE00,  // the system block
     [](const fs::path&, const fs::path& p) {
       // The freshly formatted card must hold sixteen 0x55 bytes at 0x1FE00 (255 * 512 = 130560),
       // so begins() needs a file of at least 130576 bytes.
       vorda::maple::MemoryCard card;
       card.format();
       return card.save_as(p.string());
     }},
    {"bkdc.toml", "bkdc.toml", "# Choose a render height", 0,
     [](const fs::path&, const fs::path& p) {
       toml::table table;
       // A failure is reported by an exception here, which is turned into the flag the table
       // needs.
       try {
         bkdc::save_settings(p, bkdc::LaunchSettings{}, table);
       } catch (const std::exception&) {
         return false;
       }
       return true;
     }},
    {"controls profile", "user/controls-v2.txt", "2 ", 0,
     [](const fs::path& dir, const fs::path&) {
       // A global is changed, but only in the forked child, so the next case starts with the
       // parent's value again. The row's `file` must stay the path save_profile picks below this
       // folder.
       bkdc::data_directory = dir;
       // Silence on stderr stands for success. GoogleTest captures into a temporary file, which
       // the full-disk limit also cuts at 16 bytes, but that much of a message is enough to make
       // it non-empty.
       testing::internal::CaptureStderr();
       bkdc::controls::save_profile(bkdc::controls::active_profile);
       return testing::internal::GetCapturedStderr().empty();
     }},
    {"bindings file", "bindings.txt", vorda::input::bindings_to_text(vorda::input::Bindings{}).substr(0, 20), 0,
     [](const fs::path&, const fs::path& p) {
       std::string error;
       return vorda::input::write_bindings_file(p.string(), vorda::input::Bindings{}, &error);
     }},
    {"PNG (texture dump)", "t.png", "\x89PNG", 0,
     [](const fs::path&, const fs::path& p) {
       const uint8_t rgba[16] = {};
       return vorda::png::write_file(p, rgba, 2, 2);
     }},
    {"--wav", "out.wav", "RIFF", 0,
     [](const fs::path&, const fs::path& p) {
       std::string error;
       return vorda::host::write_wav(p.string(), std::vector<int16_t>(64, 7), error);
     }},
};

// The last value differs from a regular file only by the limit that write_in_child sets; prepare()
// treats the two alike.
enum class Target { regular, symlink, dangling_link, link_loop, read_only, directory, fifo, dev_full, full_disk };

struct Case {
  const char* name;
  Target target;
  bool written;
};

// The expected outcome depends on the target alone, never on the writer. With seven writers and
// nine targets the test below starts 63 children.
const Case kTargets[] = {
    {"regular file", Target::regular, true},
    {"symlink to a file", Target::symlink, true},
    {"dangling link", Target::dangling_link, true},  // the file it names is made
    {"symlink loop", Target::link_loop, false},
    {"mode 0444", Target::read_only, false},
    {"directory", Target::directory, false},
    {"FIFO", Target::fifo, true},
    {"/dev/full", Target::dev_full, false},
    {"full disk", Target::full_disk, false},
};

// A file that cannot be opened gives an empty string, so a missing output shows up as a failed
// comparison.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void spit(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
}

// The size is checked first because compare() throws when its start lies past the end of the text.
bool begins(const std::string& text, const Writer& w) {
  return text.size() >= w.at + w.prefix.size() && text.compare(w.at, w.prefix.size(), w.prefix) == 0;
}

// Follows links, so for a link it gives the mode of the file behind it. A failed stat gives 0,
// which matches none of the modes expected below.
mode_t mode_of(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Sets up the target at `file`; the file the bytes should land in is `real`.
void prepare(Target t, const fs::path& file, const fs::path& real) {
  // Needed for writers whose file lies in a subfolder, such as "user/controls-v2.txt".
  fs::create_directories(file.parent_path());
  switch (t) {
    case Target::regular:
    case Target::full_disk:
      // The old text shows whether the file was replaced, and 0640 differs from the 0644 a new
      // file gets under the common umask 022, so a lost mode is noticed.
      spit(file, "old");
      ::chmod(file.c_str(), 0640);
      break;
    case Target::symlink:
      spit(real, "old");
      ::chmod(real.c_str(), 0600);
      // The link holds a bare file name, which resolves in the link's own folder.
      fs::create_symlink(real.filename(), file);
      break;
    case Target::dangling_link: fs::create_symlink(real.filename(), file); break;
    // The link names itself, so following it fails with ELOOP.
    case Target::link_loop: fs::create_symlink(file.filename(), file); break;
    // A rename over this file would need only a writable folder, so a writer that replaces files
    // that way must look at the mode itself to refuse.
    case Target::read_only:
      spit(file, "old");
      ::chmod(file.c_str(), 0444);
      break;
    case Target::directory: fs::create_directory(file); break;
    case Target::fifo: ASSERT_EQ(::mkfifo(file.c_str(), 0644), 0); break;
    // The device can be opened, but writes to it fail with ENOSPC.
    case Target::dev_full: fs::create_symlink("/dev/full", file); break;
  }
}

// Runs the writer in a child; a FIFO gets a reader there, a full disk a
// file-size limit. The result is "written" or "refused", then what the FIFO's
// reader received.
std::string write_in_child(const Writer& w, Target t, const fs::path& dir, const fs::path& file) {
  return vorda::test::run_limited([&] {
           if (t == Target::full_disk) {
             ::signal(SIGXFSZ, SIG_IGN);  // the write fails with EFBIG instead
             // Set in the child because a lowered hard limit cannot be raised again without
             // privilege. It does not apply to pipes, so the result still reaches the parent.
             const rlimit fsize{16, 16};
             ::setrlimit(RLIMIT_FSIZE, &fsize);
           }
           std::string received;
           std::thread reader;
           std::atomic<bool> done{false};
           int fd = -1;
           if (t == Target::fifo) {
             // Without O_NONBLOCK this open would wait for a writer that has not started yet. The
             // flag is cleared afterwards so that reads wait for data while a writer has the FIFO
             // open.
             fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK);
             ::fcntl(fd, F_SETFL, 0);
             // Reading has to run beside the writer: a Linux pipe holds 65536 bytes by default,
             // and the memory card is more than 130000, so its write would block for good.
             reader = std::thread([&] {
               // Until the writer is through: before it opens the FIFO a read sees the end at once.
               char buffer[4096];
               for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) >= 0;) {
                 if (n > 0) received.append(buffer, size_t(n));
                 else if (done) break;
                 else ::usleep(1000);
               }
             });
           }
           const bool ok = w.write(dir, file);
           // Lets the reader leave its loop; otherwise the join below would wait until the alarm
           // ended the child.
           done = true;
           if (reader.joinable()) {
             // The join also comes before `received` is used, so two threads never touch the
             // string at once.
             reader.join();
             ::close(fd);
           }
           return std::string(ok ? "written" : "refused") + "\n" + received;
         })
      .value;
}

TEST(OutputFiles, EveryWriterAgainstEveryTarget) {
  for (const Writer& w : kWriters) {
    for (const Case& c : kTargets) {
      test_support::TempDir dir("output-files");
      const fs::path file = dir.path / w.file;
      const fs::path real = file.parent_path() / "real-file";
      prepare(c.target, file, real);
      const std::string where = std::string(w.name) + " to a " + c.name;
      const std::string result = write_in_child(w, c.target, dir.path, file);
      // Split at the first newline only, as the received bytes may contain more. If the child
      // died, as in "killed by signal 14", there is no newline and the whole text becomes the
      // outcome, which fails the comparison and is printed.
      const std::string outcome = result.substr(0, result.find('\n'));
      const std::string received = result.substr(result.find('\n') + 1);
      EXPECT_EQ(outcome, c.written ? "written" : "refused") << where << ": " << result;

      switch (c.target) {
        case Target::regular:
          EXPECT_EQ(begins(slurp(file), w), true) << where;
          EXPECT_EQ(mode_of(file), 0640u) << where << ": the mode is kept";
          break;
        case Target::symlink:
        case Target::dangling_link:
          EXPECT_TRUE(fs::is_symlink(file)) << where << ": the link stays a link";
          EXPECT_EQ(begins(slurp(real), w), true) << where << ": the file it names is written";
          if (c.target == Target::symlink) EXPECT_EQ(mode_of(real), 0600u) << where;
          break;
        case Target::link_loop:
          EXPECT_TRUE(fs::is_symlink(file)) << where;
          break;
        case Target::read_only:
          EXPECT_EQ(slurp(file), "old") << where;
          EXPECT_EQ(mode_of(file), 0444u) << where;
          break;
        case Target::directory:
          EXPECT_TRUE(fs::is_directory(file)) << where;
          break;
        case Target::fifo:
          EXPECT_TRUE(fs::is_fifo(file)) << where << ": the pipe is not replaced";
          EXPECT_EQ(begins(received, w), true) << where << ": the reader gets the file";
          break;
        case Target::dev_full:
          EXPECT_TRUE(fs::is_symlink(file)) << where;
          break;
        case Target::full_disk:
          EXPECT_EQ(slurp(file), "old") << where << ": a failed write leaves the old file";
          break;
      }
      // Nothing but the target (and the file a link names) is left behind.
      std::set<std::string> left;
      // Plain folders such as "user" are skipped, but a folder that is itself the target counts.
      // symlink_status looks at the link, not at what it names.
      for (const auto& e : fs::recursive_directory_iterator(dir.path))
        if (!fs::is_directory(e.symlink_status()) || e.path() == file) left.insert(e.path().lexically_relative(dir.path).string());
      std::set<std::string> expected;
      // fs::exists would follow the link and throw on the loop, so the link itself is asked for.
      if (fs::symlink_status(file).type() != fs::file_type::not_found)
        expected.insert(file.lexically_relative(dir.path).string());
      if (fs::exists(real)) expected.insert(real.lexically_relative(dir.path).string());
      EXPECT_EQ(left, expected) << where << ": no temporary file is left";
    }
  }
}

// Two writers of one file at once each go through their own temporary file:
// the file ends up as one of the two, whole.
TEST(OutputFiles, ConcurrentWritersDoNotShareATemporaryFile) {
  test_support::TempDir dir("output-files");
  const std::string path = (dir.path / "out.bin").string();
  // One letter per writer, 1 MiB each, so any mixture or cut differs from both strings.
  const std::string a(1 << 20, 'a'), b(1 << 20, 'b');
  bool ok_a = false, ok_b = false;
  std::string error_a, error_b;
  std::thread first([&] {
    for (int i = 0; i < 20; ++i) ok_a = vorda::host::write_output_file(path, a.data(), a.size(), error_a);
  });
  for (int i = 0; i < 20; ++i) ok_b = vorda::host::write_output_file(path, b.data(), b.size(), error_b);
  // Must come before ok_a and error_a are read, since the other thread writes them.
  first.join();
  EXPECT_TRUE(ok_a) << error_a;
  EXPECT_TRUE(ok_b) << error_b;
  const std::string result = slurp(path);
  EXPECT_TRUE(result == a || result == b);
  // Exactly one entry: the output, with no temporary file beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 1);
}

}  // namespace
