// The SDL2 layer of the audio output: a device opened without a callback and
// fed with SDL_QueueAudio. SDL converts to the device's own format. The
// sound library's own diagnostics (ALSA's, when there is no card) are held
// while the device opens and shown only when it opened.

#include <SDL.h>

#include "host/audio/audio_queue.hpp"
#include "host/platform/held_stderr.hpp"

namespace vorda::host {
namespace {

class SdlAudioQueue final : public AudioQueue {
 public:
  ~SdlAudioQueue() override { close(); }

  bool open(int32_t rate, std::string& error) override {
    close();
    HeldStderr held;
    // SIGINT and SIGTERM are the run's own (an orderly stop), not SDL's quit event.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
      error = std::string("SDL_InitSubSystem(audio): ") + SDL_GetError();
      held.release(false);
      return false;
    }
    SDL_AudioSpec want{};
    want.freq = rate;
    want.format = AUDIO_S16LSB;
    want.channels = 2;
    want.samples = 512;  // one batch of the output per device period
    want.callback = nullptr;
    SDL_AudioSpec have{};
    device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (device_ == 0) {
      error = std::string("SDL_OpenAudioDevice: ") + SDL_GetError();
      SDL_QuitSubSystem(SDL_INIT_AUDIO);
      held.release(false);
      return false;
    }
    SDL_PauseAudioDevice(device_, 0);
    if (SDL_GetAudioDeviceStatus(device_) != SDL_AUDIO_PLAYING) {
      error = std::string("SDL_PauseAudioDevice: ") + SDL_GetError();
      close();
      held.release(false);
      return false;
    }
    return true;
  }

  uint32_t queued_bytes() override { return device_ ? SDL_GetQueuedAudioSize(device_) : 0; }

  void put(const int16_t* samples, size_t frames) override {
    if (device_) SDL_QueueAudio(device_, samples, uint32_t(frames * 4));
  }

  void close() override {
    if (device_ == 0) return;
    SDL_CloseAudioDevice(device_);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    device_ = 0;
  }

  uint64_t ticks_ms() override { return SDL_GetTicks64(); }

 private:
  SDL_AudioDeviceID device_ = 0;
};

}  // namespace

std::unique_ptr<AudioQueue> make_sdl_audio_queue() { return std::make_unique<SdlAudioQueue>(); }

}  // namespace vorda::host
