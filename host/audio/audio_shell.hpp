#pragma once
// What the shell does with the audio output around a run: opening it for a
// window or --audio run, and the summary line after the run.

#include <cstdio>

namespace vorda::host {

class AudioOutput;

inline constexpr int kAudioRate = 44100;

// The output is opened with --window or --audio, never with --no-audio.
bool audio_output_wanted(bool window, bool audio, bool no_audio);

// Opens the output at 44.1 kHz and says so on `out`, or why not on `err`.
bool open_audio_output(AudioOutput& output, std::FILE* out, std::FILE* err);

// With the output open: flushes it and prints the "audio: ... samples played" line.
void print_audio_summary(AudioOutput& output, std::FILE* out);

}  // namespace vorda::host
