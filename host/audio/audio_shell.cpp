/*
 * Decides whether a run has sound, opens the output and reports on it afterwards. A device that
 * fails to open is reported and not fatal, and the summary then prints nothing.
 */
#include "host/audio/audio_shell.hpp"

#include "host/audio/audio_output.hpp"

namespace vorda::host {

bool audio_output_wanted(bool window, bool audio, bool no_audio) { return (window || audio) && !no_audio; }

bool open_audio_output(AudioOutput& output, std::FILE* out, std::FILE* err) {
  if (output.open(kAudioRate)) {
    std::fputs("audio: playing through the default device\n", out);
    return true;
  }
  std::fprintf(err, "audio: %s; no sound device, so the run goes on without sound\n", output.error().c_str());
  return false;
}

// The flush has to come before the figures are read, because it can add a batch to both the block
// count and the queue.
void print_audio_summary(AudioOutput& output, std::FILE* out) {
  if (!output.is_open()) return;
  output.flush();
  std::fprintf(out, "audio: %llu samples played in %llu blocks, %llu dropped, %llu underruns, %u still queued, playback ratio %.4f\n",
               static_cast<unsigned long long>(output.frames_pushed), static_cast<unsigned long long>(output.batches_put),
               static_cast<unsigned long long>(output.frames_dropped), static_cast<unsigned long long>(output.underruns),
               output.queued_frames(), double(output.ratio));
}

}  // namespace vorda::host
