// The demo disc's tone end to end: its guest code plays a 441 Hz triangle on
// the sound chip; the shell's sink sends it to SDL2's disk device at the set
// volume and keeps it unscaled for --wav; sox measures both files.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sys/resource.h>
#include <string>

#include "tests/host/audio_tone.hpp"

namespace vorda::host {
namespace {

constexpr double kTone = 441;

std::string temp(const std::string& name) { return test::temp_path(name); }

// The disk device's pace: 512 frames every 23 ms.
constexpr double kDeviceFramesPerSecond = 512 / 0.023;

struct DemoRun {
  std::string out, err;
  int status = -1;
  double seconds = 0;      // wall time of the run
  double cpu_seconds = 0;  // the CPU time it had
};

double children_cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_CHILDREN, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The demo for `frames` guest frames with the disk device writing
// `device_file`. By default the device takes 23 ms for each 512 frames, half
// real time: an --unthrottled guest runs faster, so the queue stays full and
// a loaded machine cannot starve the device.
DemoRun run_demo(const std::string& driver, const std::string& device_file, const std::string& options, int frames,
                 int device_ms = 23, const std::string& environment = "") {
  const std::string err_file = temp("audio_demo.err");
  const std::string command = environment + " SDL_AUDIODRIVER=" + driver + " SDL_DISKAUDIODELAY=" + std::to_string(device_ms) +
                              " SDL_DISKAUDIOFILE='" + device_file + "' '" +
                              VORDA_PROGRAM + "' --config '" + VORDA_DEMO_DESCRIPTION + "' --disc '" + VORDA_DEMO_GDI +
                              "' --max-frames " + std::to_string(frames) + " " + options + " 2>'" + err_file + "'";
  DemoRun run;
  const double cpu_before = children_cpu_seconds();
  const auto started = std::chrono::steady_clock::now();
  if (std::FILE* p = popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) run.out.append(buffer, n);
    run.status = pclose(p);
  }
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  run.cpu_seconds = children_cpu_seconds() - cpu_before;
  std::ifstream e(err_file);
  run.err.assign(std::istreambuf_iterator<char>(e), {});
  std::filesystem::remove(err_file);
  return run;
}

// The largest magnitude among the first `count` samples from the first non-zero one.
int peak(const std::string& path, size_t header, size_t count) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), {}};
  int most = 0;
  size_t seen = 0;
  for (size_t i = header; i + 1 < bytes.size() && seen < count; i += 2) {
    const int v = std::abs(int16_t(uint8_t(bytes[i]) | uint8_t(bytes[i + 1]) << 8));
    if (v || seen) ++seen;
    most = std::max(most, v);
  }
  return most;
}

TEST(AudioDemo, ToneReachesTheDeviceAndTheWav) {
  const std::string device = temp("audio_demo_device.raw"), wav = temp("audio_demo.wav");
  std::filesystem::remove(device);
  const DemoRun run = run_demo("disk", device, "--audio --unthrottled --volume 50 --wav '" + wav + "'", 300);
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("audio: playing through the default device\n"), std::string::npos) << run.out;

  std::smatch m;
  const std::regex summary(
      "audio: (\\d+) samples played in (\\d+) blocks, (\\d+) dropped, (\\d+) underruns, (\\d+) still queued, "
      "playback ratio (\\d\\.\\d{4})\n");
  ASSERT_TRUE(std::regex_search(run.out, m, summary)) << run.out;
  const uint64_t samples = std::stoull(m[1]), dropped = std::stoull(m[3]), underruns = std::stoull(m[4]);
  const double ratio = std::stod(m[6]);
  EXPECT_EQ(dropped % 512, 0u);
  // Steered within 0.5%, to the line's four decimals.
  EXPECT_GE(ratio, 0.995 - 0.0001);
  EXPECT_LE(ratio, 1.005 + 0.0001);
  // 300 guest frames are 5.0 s of samples, all in the WAV.
  EXPECT_GT(samples, 4.95 * 44100);
  EXPECT_LT(samples, 5.05 * 44100);
  EXPECT_NE(run.out.find("wrote " + wav + ": " + std::to_string(samples) + " frames (5.0 s)\n"), std::string::npos)
      << run.out;
  // The sound CPU is held at 0 throughout.
  EXPECT_NE(run.out.find("ARM7 pc histogram (per sample tick): 00000000:" + std::to_string(samples) + "\n"),
            std::string::npos);

  for (auto [option, value] : {std::pair{"-c", "2\n"}, {"-r", "44100\n"}, {"-b", "16\n"}})
    EXPECT_EQ(test::command_output(std::string(VORDA_SOXI) + " " + option + " '" + wav + "'"), value) << option;
  const test::ToneCheck recorded = test::check_tone(wav, VORDA_SOX, kTone, 44);
  ASSERT_TRUE(recorded.error.empty()) << recorded.error;
  EXPECT_EQ(recorded.gaps, 0u);
  EXPECT_NEAR(recorded.frequency / kTone, 1.0, 0.01) << recorded.frequency;

  // The device file: the queue fills and later batches are dropped; the
  // first 8,192 frames were queued before any drop could happen and play as
  // they were pushed. A run that made its samples at twice the device's pace
  // or more (start-up included) and was not held off the CPU by the host
  // fills the queue and keeps it from running dry: then nothing is silent
  // inside the tone. Any other run is held only to what was played, its
  // silences left out.
  const double pace = double(samples) / run.seconds / kDeviceFramesPerSecond;
  const double on_cpu = run.cpu_seconds / run.seconds;
  const test::ToneCheck played = test::check_tone(device, VORDA_SOX, kTone, 0, 8192);
  ASSERT_TRUE(played.error.empty()) << played.error;
  // A device that never ran dry played tone from its start to the end of
  // what it wrote, up to those first frames. A loaded host may give the
  // device's thread less time than its pace asks, so what it wrote is the
  // measure, not the wall time.
  const uint64_t written = played.total - played.lead;
  if (underruns == 0) {
    EXPECT_GE(played.frames, std::min<uint64_t>(8192, written))
        << "the device wrote " << played.total << " frames, " << played.lead << " of them before the tone";
  }
  if (pace >= 2 && on_cpu >= 0.95) {
    EXPECT_GT(dropped, 0u) << "at " << pace << " times the device's pace";
    EXPECT_EQ(underruns, 0u) << "at " << pace << " times the device's pace";
    EXPECT_EQ(played.gaps, 0u) << "silence inside the tone at " << pace << " times the device's pace";
  } else {
    std::printf("note: the run made its samples at %.2f times the device's pace, on the CPU %.0f%% of the time; "
                "drops, underruns and gaps are not held\n",
                pace, 100 * on_cpu);
  }
  // sox's rough frequency counts crossings: over a short stretch (a loaded host's device may write
  // little of the run) it is good to about one cycle in the stretch's count.
  const double cycles = double(played.frames) * kTone / 44100;
  EXPECT_NEAR(played.frequency / kTone, 1.0, std::max(0.01, 1 / cycles)) << played.frequency << " over "
                                                                          << played.frames << " frames";
  // --volume 50 halves what is played and leaves the WAV alone.
  EXPECT_EQ(peak(wav, 44, 2 * 8192), 12000);
  EXPECT_NEAR(peak(device, 0, 2 * 8192), 6000, 120);
  std::printf("demo tone: %s", m[0].str().c_str());
  std::printf("demo tone: WAV %.0f Hz, device %.0f Hz over %u frames of tone, %u gaps, %.2f times the device's pace, "
              "on the CPU %.0f%% of the time\n",
              recorded.frequency, played.frequency, played.frames, played.gaps, pace, 100 * on_cpu);
  std::filesystem::remove(device);
  std::filesystem::remove(wav);
}

// Headless with sound the run keeps to the guest clock: it takes at least
// the guest's time, and a device a little slower than real time (12 ms per
// 512 frames, 3% slow) gets nearly every batch. Unpaced, the guest ran many
// times faster than the device and most batches were dropped.
TEST(AudioDemo, HeadlessSoundKeepsToTheGuestClock) {
  const std::string device = temp("audio_demo_paced.raw");
  std::filesystem::remove(device);
  const DemoRun run = run_demo("disk", device, "--audio", 300, 12);
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(run.out, m, std::regex("audio: (\\d+) samples played in \\d+ blocks, (\\d+) dropped")))
      << run.out;
  const double samples = std::stod(m[1]), dropped = std::stod(m[2]);
  // A loaded host may give the device's thread less time than its pace asks;
  // what it did not take in the run's time is dropped, beyond the few batches
  // that its 3% slowness costs.
  const double taken = double(std::filesystem::file_size(device)) / 4;  // 16-bit stereo frames
  const double shortfall = std::max(0.0, run.seconds * 512 / 0.012 - taken);
  EXPECT_LT(dropped, 0.06 * samples + shortfall)
      << m[0] << "; the device took " << taken << " frames in " << run.seconds << " s";
  std::printf("paced: %.0f of %.0f samples dropped; the device took %.0f frames in %.2f s (%.0f short of its pace)\n",
              dropped, samples, taken, run.seconds, shortfall);
  ASSERT_TRUE(std::regex_search(run.out, m, std::regex("\nguest: ([0-9.]+) s .*\nhost: ([0-9.]+) s"))) << run.out;
  // Pacing starts at the first frame and ends at the last: up to two frame
  // periods of the guest's time are not slept for.
  EXPECT_GE(std::stod(m[2]), std::stod(m[1]) - 0.05) << m[0];
  std::filesystem::remove(device);
}

TEST(AudioDemo, NoAudioAndFailedOpens) {
  struct Case {
    const char* what;
    std::string driver, options;
    std::string out_has, err_has;
    bool device_file;
    std::string environment = "";
  };
  const std::string bad_wav = temp("no_such_folder/x.wav"), wav = temp("audio_demo_headless.wav");
  const Case cases[] = {
      {"--no-audio wins over --audio", "disk", "--audio --no-audio", "", "", false},
      {"headless without --audio still records", "disk", "--wav '" + wav + "'", "wrote " + wav + ": ", "", false},
      {"no such driver", "no_such_driver", "--audio", "", "audio: SDL_InitSubSystem(audio): ", false},
      // ALSA without the device prints its own diagnostics, which are kept back.
      {"a sound card that is not there", "alsa", "--audio", "",
       "; no sound device, so the run goes on without sound\n", false, "AUDIODEV=vorda_no_such_device"},
      {"a WAV that cannot be written", "disk", "--wav '" + bad_wav + "'", "",
       "cannot write " + bad_wav + ": No such file or directory\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string device = temp("audio_demo_none.raw");
    std::filesystem::remove(device);
    const DemoRun run = run_demo(c.driver, device, c.options, 10, 23, c.environment);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.find("audio:"), std::string::npos) << run.out;
    if (c.out_has.empty()) {
      EXPECT_EQ(run.out.find("wrote"), std::string::npos) << run.out;
    } else {
      EXPECT_NE(run.out.find(c.out_has), std::string::npos) << run.out;
    }
    EXPECT_NE(run.out.find("ARM7 pc histogram (per sample tick): 00000000:"), std::string::npos) << run.out;
    EXPECT_NE(run.err.find(c.err_has), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("ALSA lib"), std::string::npos) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), c.err_has.empty() ? 0 : 1) << run.err;
    EXPECT_EQ(std::filesystem::exists(device), c.device_file);
  }
  EXPECT_GT(std::filesystem::file_size(wav), 44u);
  std::filesystem::remove(wav);
}

}  // namespace
}  // namespace vorda::host
