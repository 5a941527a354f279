// The AICA's sample sink: volume on the output but not the WAV, the sound
// CPU's histogram, the WAV file as sox reads it, the 600-second cap, and the
// shell's audio lines.

#include "host/audio/sample_sink.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>

#include "host/audio/audio_output.hpp"
#include "host/audio/audio_shell.hpp"
#include "tests/host/audio_fake_queue.hpp"
#include "tests/host/audio_tone.hpp"
#include "tests/host/capture.hpp"

namespace vorda::host {
namespace {

using test::FakeQueue;
using test::FakeQueueState;

std::string run(const std::string& command) { return test::command_output(command); }

// Process-unique names matter because these tests write and delete fixed file names, and a
// parallel run would otherwise remove a file still being read.
std::string temp(const std::string& name) { return test::temp_path(name); }

// Volume is a percentage applied on the way to the output, with a division that truncates toward
// zero: -3 at 50 gives -150 / 100 = -1, not -2. A volume outside 0 to 100 is clamped first, so -20
// mutes and 250 passes the samples unchanged. The WAV capture must hold the samples as they came,
// whatever the volume.
TEST(SampleSink, VolumeScalesTheOutputNotTheWav) {
  struct Case {
    int32_t volume;
    int16_t in;
    int16_t out;
  };
  const Case cases[] = {
      {100, -3, -3},  {50, -3, -1},        {50, 3, 1},        {0, -32768, 0},  {33, 32767, 10813},
      {33, -32768, -10813}, {99, -32768, -32440}, {-20, 1000, 0}, {250, -32768, -32768},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("volume " + std::to_string(c.volume) + ", sample " + std::to_string(c.in));
    // A new queue, output and sink for each case, so that the single put checked below is all that
    // this case sent.
    FakeQueueState q;
    AudioOutput output(std::make_unique<FakeQueue>(q));
    output.steering = false;  // ratio 1: the queue gets the samples as they are
    ASSERT_TRUE(output.open(44100));
    const uint32_t pc = 0;
    SampleSink sink(&pc, &c.volume, &output, true);
    // Left and right differ, so swapped channels would show. These 512 frames fill one batch,
    // which goes to the queue without a flush.
    for (int k = 0; k < 512; ++k) sink.sample(c.in, int16_t(c.in / 2));
    ASSERT_EQ(q.puts.size(), 1u);
    // At ratio 1 the 512 frames pushed still come out as 510, each of two int16 values.
    ASSERT_EQ(q.puts[0].size(), 2u * 510);
    EXPECT_EQ(q.puts[0][0], c.out);
    // Index 1019 is the right channel of the last frame, 2 * 509 + 1. The expected value repeats
    // the clamp, the multiplication and the truncating division in that order.
    EXPECT_EQ(q.puts[0][1019], int16_t(std::clamp(c.volume, 0, 100) * (c.in / 2) / 100));
    ASSERT_EQ(sink.wav_capture.size(), 1024u);
    EXPECT_EQ(sink.wav_capture[0], c.in);
    EXPECT_EQ(sink.wav_capture[1023], int16_t(c.in / 2));
  }
}

TEST(SampleSink, VolumeFromTheHostService) {
  struct Case {
    float value;
    int32_t percent;
  };
  const Case cases[] = {{0.996f, 100}, {1.5f, 100}, {-0.2f, 0}, {0.25f, 25}, {0.994f, 99},
                        {0.0f, 0},     {1.0f, 100}, {std::numeric_limits<float>::quiet_NaN(), 0},
                        {std::numeric_limits<float>::infinity(), 100}};
  for (const Case& c : cases) EXPECT_EQ(volume_percent(c.value), c.percent) << c.value;
}

TEST(SampleSink, HistogramOfTheSoundCpu) {
  FakeQueueState q;
  // The output is never opened here: the histogram has to count every sample tick whether or not
  // sound is playing.
  AudioOutput closed(std::make_unique<FakeQueue>(q));
  const int32_t volume = 100;
  uint32_t pc = 0;
  // The sink is given the address of the pc and reads it at each sample, which is why the loop
  // below can move it by assigning to the variable.
  SampleSink sink(&pc, &volume, &closed, false);
  EXPECT_EQ(format_arm7_histogram(sink.arm7_pc_histogram), "ARM7 pc histogram (per sample tick):\n");
  sink.sample(1, 1);
  sink.sample(1, 1);
  EXPECT_EQ(format_arm7_histogram(sink.arm7_pc_histogram), "ARM7 pc histogram (per sample tick): 00000000:2\n");

  // pc -> samples there; the pc is masked to a word of the 2 MB sound RAM.
  const std::pair<uint32_t, int> visits[] = {
      {0x00000100, 5}, {0x00000102, 1}, {0x00200104, 3}, {0x001FFFFC, 3}, {0x00000040, 7}, {0x80000010, 4},
  };
  for (auto [at, n] : visits) {
    pc = at;
    for (int k = 0; k < n; ++k) sink.sample(0, 0);
  }
  // 0x100 and 0x102 fall in the same word, so 5 + 1 gives 6. 0x00200104 wraps past 2 MB to 0x104,
  // and 0x80000010 to 0x10. The two addresses with 3 samples are listed higher address first, and
  // the 2 at address 0 come from the ticks above.
  EXPECT_EQ(format_arm7_histogram(sink.arm7_pc_histogram),
            "ARM7 pc histogram (per sample tick): 00000040:7 00000100:6 00000010:4 001ffffc:3 00000104:3 "
            "00000000:2\n");
  EXPECT_TRUE(sink.wav_capture.empty());
  EXPECT_EQ(closed.frames_pushed, 0u);

  // Fourteen addresses: the twelve most frequent, ties by the higher address.
  std::vector<uint32_t> many(0x80000, 0);
  // Index times 4 is the address, so index 100 prints as 0x190. Entries 0 to 3 hold 9 each,
  // entries 4 to 13 run from 16 down to 7. Entry 11 at 0x1bc also has 9 and comes first among the
  // ties, while the last two, with 8 and 7, fall outside the twelve.
  for (uint32_t i = 0; i < 14; ++i) many[100 + i] = i < 4 ? 9 : 20 - i;
  EXPECT_EQ(format_arm7_histogram(many),
            "ARM7 pc histogram (per sample tick): 000001a0:16 000001a4:15 000001a8:14 000001ac:13 000001b0:12 "
            "000001b4:11 000001b8:10 000001bc:9 0000019c:9 00000198:9 00000194:9 00000190:9\n");
}

// What soxi says of the file, and the samples as sox reads them back.
TEST(SampleSink, WavAsSoxReadsIt) {
  std::vector<int16_t> capture;
  for (int i = 0; i < 4410; ++i) {
    // The left channel is a ramp from -15000 to 15863, which shows lost or shifted frames. The
    // right one alternates between the two int16 extremes, which shows any clipping or sign error.
    capture.push_back(int16_t(i * 7 - 15000));
    capture.push_back(int16_t(i % 2 ? -32768 : 32767));
  }
  const std::string path = temp("sink_test.wav");
  vorda::test::Capture out, err;
  finish_wav_capture(path, capture, out.get(), err.get());
  EXPECT_EQ(out.text(), "wrote " + path + ": 4410 frames (0.1 s)\n");
  EXPECT_EQ(err.text(), "");
  // 44 bytes of header, then 4 bytes for each stereo frame.
  EXPECT_EQ(std::filesystem::file_size(path), 44u + 4 * 4410);
  // The data is written under a .tmp name and renamed at the end, so a finished capture leaves
  // only the final file.
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
  EXPECT_EQ(run(std::string(VORDA_SOXI) + " -c '" + path + "'"), "2\n");
  EXPECT_EQ(run(std::string(VORDA_SOXI) + " -r '" + path + "'"), "44100\n");
  EXPECT_EQ(run(std::string(VORDA_SOXI) + " -b '" + path + "'"), "16\n");
  EXPECT_EQ(run(std::string(VORDA_SOXI) + " -s '" + path + "'"), "4410\n");
  EXPECT_EQ(run(std::string(VORDA_SOXI) + " -e '" + path + "'"), "Signed Integer PCM\n");
  const std::string raw = temp("sink_test.raw");
  ASSERT_EQ(std::system((std::string(VORDA_SOX) + " '" + path + "' -t raw -e signed -b 16 -L '" + raw + "'").c_str()), 0);
  std::ifstream f(raw, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(f), {}};
  ASSERT_EQ(bytes.size(), capture.size() * 2);
  // The raw file is forced to little-endian, so this byte comparison with the int16 values in
  // memory needs a little-endian host.
  EXPECT_EQ(std::memcmp(bytes.data(), capture.data(), bytes.size()), 0);
  std::filesystem::remove(path);
  std::filesystem::remove(raw);

  // An empty capture is a valid file of no samples.
  finish_wav_capture(path, {}, out.get(), err.get());
  EXPECT_EQ(run(std::string(VORDA_SOXI) + " -s '" + path + "'"), "0\n");
  std::filesystem::remove(path);
}

TEST(SampleSink, WavWriteFailuresAreReported) {
  vorda::test::Capture out, err;
  finish_wav_capture("", {1, 2}, out.get(), err.get());  // no --wav: nothing at all
  const std::string missing = temp("no_such_folder/x.wav");
  finish_wav_capture(missing, {1, 2}, out.get(), err.get());
  EXPECT_EQ(out.text(), "");
  // An exact match on a single message also shows that the call with the empty path reported
  // nothing.
  EXPECT_EQ(err.text(), "cannot write " + missing + ": No such file or directory\n");

  // A folder in the way of the rename: the existing entry stays, no .tmp is left.
  const std::string dir = temp("sink_test_dir.wav");
  // The inner folder lets the check below see that the contents survived, not just the name.
  std::filesystem::create_directories(dir + "/inside");
  finish_wav_capture(dir, {1, 2}, out.get(), err.get());
  EXPECT_EQ(out.text(), "");
  // Searched for, not compared whole, because the stream still holds the message of the first
  // failure.
  EXPECT_NE(err.text().find("cannot write " + dir + ": "), std::string::npos);
  EXPECT_TRUE(std::filesystem::is_directory(dir + "/inside"));
  EXPECT_FALSE(std::filesystem::exists(dir + ".tmp"));
  std::filesystem::remove_all(dir);
}

// More than 600 seconds of samples: the capture stops at exactly 600 s.
TEST(SampleSink, WavCaptureCapsAt600Seconds) {
  FakeQueueState q;
  AudioOutput closed(std::make_unique<FakeQueue>(q));
  const int32_t volume = 100;
  const uint32_t pc = 0;
  SampleSink sink(&pc, &volume, &closed, true);
  const uint32_t frames = 600 * 44100;
  // The values wrap at 16 bits, which does no harm: only the last captured frame is compared. The
  // ten frames past the cap are there to be refused.
  for (uint32_t i = 0; i < frames + 10; ++i) sink.sample(int16_t(i), int16_t(~i));
  EXPECT_EQ(sink.wav_capture.size() * 2, kWavCaptureMaxBytes);
  // The last frame kept is the last one before the cap, so later samples are dropped and do not
  // overwrite earlier ones.
  EXPECT_EQ(sink.wav_capture[2 * (frames - 1)], int16_t(frames - 1));
  // The cap stops the capture alone; the histogram goes on counting the ten extra ticks.
  EXPECT_EQ(sink.arm7_pc_histogram[0], frames + 10);
  const std::string path = temp("sink_cap.wav");
  vorda::test::Capture out, err;
  finish_wav_capture(path, sink.wav_capture, out.get(), err.get());
  EXPECT_EQ(out.text(), "wrote " + path + ": 26460000 frames (600.0 s)\n");
  EXPECT_EQ(run(std::string(VORDA_SOXI) + " -s '" + path + "'"), "26460000\n");
  std::filesystem::remove(path);
}

// All eight combinations: a window or --audio asks for sound, and --no-audio overrides both.
TEST(AudioShell, WhenTheOutputIsOpened) {
  struct Case {
    bool window, audio, no_audio, wanted;
  };
  const Case cases[] = {
      {false, false, false, false}, {true, false, false, true},  {false, true, false, true},
      {true, true, false, true},    {true, false, true, false},  {false, true, true, false},
      {true, true, true, false},    {false, false, true, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(audio_output_wanted(c.window, c.audio, c.no_audio), c.wanted) << c.window << c.audio << c.no_audio;
}

// A failed open is reported on the error stream but is not fatal, and the same output object can
// be opened again afterwards. The queue's fill level is set by hand, which decides whether a batch
// is dropped or accepted.
TEST(AudioShell, OpenLinesAndSummary) {
  FakeQueueState q;
  AudioOutput output(std::make_unique<FakeQueue>(q));
  vorda::test::Capture out, err;
  print_audio_summary(output, out.get());  // closed: no line
  q.fail_open = true;
  EXPECT_FALSE(open_audio_output(output, out.get(), err.get()));
  EXPECT_EQ(out.text(), "");
  EXPECT_EQ(err.text(), "audio: SDL_OpenAudioDevice: no playback device; no sound device, so the run goes on without sound\n");
  print_audio_summary(output, out.get());
  EXPECT_EQ(out.text(), "");

  q.fail_open = false;
  EXPECT_TRUE(open_audio_output(output, out.get(), err.get()));
  EXPECT_EQ(q.rate, 44100);
  EXPECT_EQ(out.text(), "audio: playing through the default device\n");
  // The fake counts bytes, 4 to a frame, so this is a backlog of 9000 frames, enough for the next
  // batch to be dropped.
  q.queued_bytes = 4 * 9000;
  for (int i = 0; i < 512; ++i) output.push(1, 1);  // dropped
  q.queued_bytes = 4 * 6144;
  for (int i = 0; i < 700; ++i) output.push(1, 1);  // one batch, then 188 flushed
  q.queued_bytes = 4 * 321;
  // The summary flushes first: the 188 frames left from 700 - 512 become the second block. Its
  // sample count is everything pushed, 512 + 700 = 1212, dropped frames included.
  print_audio_summary(output, out.get());
  EXPECT_EQ(out.text(),
            "audio: playing through the default device\n"
            "audio: 1212 samples played in 2 blocks, 512 dropped, 0 underruns, 321 still queued, playback ratio "
            "1.0050\n");
  EXPECT_EQ(q.puts.size(), 2u);
}

}  // namespace
}  // namespace vorda::host
