#pragma once
// The platform's playback queue behind the host audio output: one device
// playing signed 16-bit little-endian stereo frames queued by the game thread.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace vorda::host {

class AudioQueue {
 public:
  virtual ~AudioQueue() = default;

  // Opens and starts the default playback device at `rate` frames per second.
  // On failure `error` names the failing call and the platform's message.
  virtual bool open(int32_t rate, std::string& error) = 0;
  // Bytes queued and not yet played.
  virtual uint32_t queued_bytes() = 0;
  // Queues `frames` interleaved left/right frames.
  virtual void put(const int16_t* samples, size_t frames) = 0;
  virtual void close() = 0;
  // Milliseconds since the platform layer started.
  virtual uint64_t ticks_ms() = 0;
};

// The SDL2 queue of the default playback device.
std::unique_ptr<AudioQueue> make_sdl_audio_queue();

}  // namespace vorda::host
