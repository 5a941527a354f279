#include "host/console/console.hpp"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "aica/aica.hpp"
#include "aica/rtc.hpp"
#include "hle/bios.hpp"
#include "holly/g2dma.hpp"
#include "holly/sysblock.hpp"
#include "host/audio/audio_output.hpp"
#include "host/audio/audio_shell.hpp"
#include "host/audio/sample_sink.hpp"
#include "host/console/instrumentation.hpp"
#include "host/console/press.hpp"
#include "host/console/run_control.hpp"
#include "host/console/stop_run.hpp"
#include "host/console/thread_cycles.hpp"
#include "host/extension.hpp"
#include "host/live/shell.hpp"
#include "host/platform/host_profiler.hpp"
#include "host/regular_file.hpp"
#include "host/report/report.hpp"
#include "host/serial_capture.hpp"
#include "host/sha1.hpp"
#include "maple/bus.hpp"
#include "maple/controller.hpp"
#include "maple/memory_card.hpp"
#include "maple/vibration_pack.hpp"
#include "mem/flash.hpp"
#include "mem/null_region.hpp"
#include "mem/register_file.hpp"
#include "pvr/core.hpp"
#include "sh4/dmac.hpp"
#include "sh4/registry.hpp"
#include "sh4/replay.hpp"
#include "sh4/system.hpp"

namespace vorda::host {
namespace {

constexpr uint32_t kRamBytes = 16u << 20;
constexpr uint32_t kLowRamStart = 0x8000;
constexpr uint32_t kLowRamBytes = 0x8000;

// Set, not empty and not beginning with "0".
bool switch_on(const char* name) { return env_switch_on(std::getenv(name)); }

// One fixed region of the address map.
struct StubRegion {
  uint32_t base;
  uint32_t words;
  bool p4;
  uint32_t end;
};

// --flash: exactly one flash image, or the message and exit 2.
std::optional<int> load_flash(const std::string& path, mem::DcMemory& memory, std::FILE* out, std::FILE* err) {
  std::vector<uint8_t> bytes;
  uint64_t size = 0;  // a file that cannot be opened counts as 0 bytes
  const ReadStatus status = read_regular_file(path, mem::kFlashSize, bytes, &size);
  if (status == ReadStatus::cannot_open || status == ReadStatus::not_regular) size = 0;
  if (status != ReadStatus::ok || size != mem::kFlashSize) {
    std::fprintf(err, "--flash %s: expected %u bytes, got %zu\n", path.c_str(), unsigned(mem::kFlashSize),
                 size_t(size));
    return 2;
  }
  std::memcpy(memory.flash.get(), bytes.data(), mem::kFlashSize);
  std::fprintf(out, "flash: loaded %s\n", path.c_str());
  return std::nullopt;
}

// --vmu: the card for port A, slot 0, or the message and exit 2.
std::optional<int> load_memory_card(const Options& options, std::unique_ptr<maple::MemoryCard>& card,
                                    std::FILE* out, std::FILE* err) {
  const std::string& path = options.vmu;
  card = std::make_unique<maple::MemoryCard>();
  switch (card->load(path)) {
    case maple::MemoryCard::kLoaded: {
      // Every save of the game rewrites the card: one that cannot be written would lose them.
      std::string error;
      if (!can_write_output_file(path, error)) {
        std::fprintf(err, "cannot write %s: %s\n", path.c_str(), error.c_str());
        return 2;
      }
      std::fprintf(out, "memory card %s: %s\n", path.c_str(),
                   card->is_formatted() ? "formatted" : "present but not formatted");
      return std::nullopt;
    }
    case maple::MemoryCard::kMissing:
      if (options.no_create_vmu) {
        std::fprintf(err, "no memory card at %s (drop --no-create-vmu to make one)\n", path.c_str());
        return 2;
      }
      card->format();
      if (!card->save_as(path)) {
        std::fprintf(err, "cannot create a memory card at %s\n", path.c_str());
        return 2;
      }
      std::fprintf(out, "memory card %s: created, formatted and empty\n", path.c_str());
      return std::nullopt;
    case maple::MemoryCard::kWrongSize:
      std::fprintf(err,
                   "%s is not a memory card image: a card is exactly %zu bytes.\nRefusing to touch it. Point --vmu "
                   "at a card, or at a path that does not exist yet and one will be made.\n",
                   path.c_str(), size_t(maple::MemoryCard::kImageSize));
      return 2;
    default:
      std::fprintf(err, "cannot read the memory card image %s\n", path.c_str());
      return 2;
  }
}

}  // namespace

int run_console(const Options& options, const GameDescription& description, GameMedia& media, std::FILE* out,
                std::FILE* err) {
  // 1-2. The System and the HLE BIOS, which borrows the disc.
  System system;
  mem::DcMemory& memory = system.memory;
  hle::Bios bios(system);
  bios.disc = media.disc.get();

  // 3. --flash.
  if (!options.flash.empty())
    if (auto code = load_flash(options.flash, memory, out, err)) return *code;

  // 4-5. The flash digits for a new flash, then the boot.
  bios.flash_language = 1;
  bios.flash_region = uint8_t(flash::region_from_name(description.region));
  bios.flash_broadcast = bios.flash_region == 2 ? 1 : 0;
  system.install();
  bios.boot(description.entry);

  // 6. The low RAM as the boot left it, then the executable at its load offset.
  std::vector<uint8_t> low_ram(memory.main_ram.get() + kLowRamStart,
                               memory.main_ram.get() + kLowRamStart + kLowRamBytes);
  const uint32_t load_offset = description.load_address & 0xFFFFFFu;
  if (media.executable.size() > kRamBytes - load_offset) {
    std::fprintf(err, "BKDC.BIN: %zu bytes do not fit in RAM from binary.load_address 0x%08x\n",
                 media.executable.size(), unsigned(description.load_address));
    return 2;
  }
  std::memcpy(memory.main_ram.get() + load_offset, media.executable.data(), media.executable.size());

  // 7-10. The PowerVR core and its hooks; a raised frame rate shortens its render timing.
  pvr::Core core(system.scheduler, system.holly_intc, system.spg, memory);
  core.set_fast_render_timing(live::frame_rate_raised());
  memory.map(pvr::Core::kRegBase, pvr::Core::kRegEnd, &core);
  memory.map(pvr::Core::kTaFifo, pvr::Core::kEnd, &core);
  bool ta_seen = false;
  if (options.stop_on_ta) {
    core.first_data_hook = [&ta_seen] {
      ta_seen = true;
      throw StopRun{"first TA FIFO data"};
    };
  }
  RenderDumpState render_dumps;
  if (!options.dump_ta.empty()) {
    render_dumps.frame = options.dump_ta_frame;
    render_dumps.at_frame = options.dump_ta_at_frame;
    render_dumps.count = options.dump_ta_count;
    render_dumps.path = options.dump_ta;
    render_dumps.vram_path = options.dump_vram;
    render_dumps.system = &system;
    render_dumps.core = &core;
    render_dumps.out = out;
    render_dumps.err = err;
    core.render_hook = [&render_dumps](const std::vector<uint32_t>& words) { write_render_dump(render_dumps, words); };
  }

  // 11-13. On-chip and Holly DMA.
  sh4::Dmac dmac(memory);
  memory.map_p4(sh4::Dmac::kBase, sh4::Dmac::kEnd, &dmac);
  holly::SysBlock sysblock(dmac, system.holly_intc, memory, core);
  memory.map(holly::SysBlock::kBase, holly::SysBlock::kEnd, &sysblock);
  holly::G2Dma g2dma(system.scheduler, system.holly_intc, memory);

  // 14. Register stubs, the cache arrays and the serial capture.
  mem::RegisterFile holly_after_intc(0x005F6940, 8);
  mem::RegisterFile g1_bus(0x005F7400, 64);
  mem::RegisterFile pvr_dma(0x005F7C00, 64);
  mem::NullRegion cache_arrays;
  mem::RegisterFile bus_state(0xFF800000, 20);
  mem::RegisterFile user_break(0xFF200000, 9);
  mem::RegisterFile clock_pulse(0xFFC00000, 4);
  mem::RegisterFile on_chip_rtc(0xFFC80000, 16);
  SerialCapture serial;
  memory.map(0x005F6940, 0x005F6960, &holly_after_intc);
  if (!std::getenv("VORDA_NO_G1_STUB")) memory.map(0x005F7400, 0x005F7500, &g1_bus);
  memory.map(holly::G2Dma::kBase, holly::G2Dma::kEnd, &g2dma);
  memory.map(0x005F7C00, 0x005F7D00, &pvr_dma);
  memory.map_p4(0xF0000000, 0xF8000000, &cache_arrays);
  memory.map_p4(0xFF800000, 0xFF800050, &bus_state);
  memory.map_p4(0xFF200000, 0xFF200024, &user_break);
  memory.map_p4(0xFFC00000, 0xFFC00010, &clock_pulse);
  memory.map_p4(0xFFC80000, 0xFFC80040, &on_chip_rtc);
  memory.map_p4(SerialCapture::kStart, SerialCapture::kEnd, &serial);

  // 15-19. The Maple bus: controller, memory card and vibration pack on port A.
  maple::Bus maple_bus(system.scheduler, system.holly_intc, memory);
  auto controller = std::make_unique<maple::Controller>();
  maple::Controller* port_a = controller.get();
  maple::MemoryCard* memory_card = nullptr;
  if (!options.vmu.empty()) {
    std::unique_ptr<maple::MemoryCard> card;
    if (auto code = load_memory_card(options, card, out, err)) return *code;
    memory_card = card.get();
    maple_bus.set_subdevice(0, 0, std::move(card));
  }
  maple_bus.set_device(0, std::move(controller));
  // Empty unless a window with gamepads exists.
  std::function<void(uint32_t port, float strength, uint32_t duration_ms)> rumble;
  auto vibration = std::make_unique<maple::VibrationPack>();
  vibration->rumble = [&rumble](float strength, uint32_t duration_ms) {
    if (rumble) rumble(0, strength, duration_ms);
  };
  maple_bus.set_subdevice(0, 1, std::move(vibration));
  memory.map(maple::Bus::kBase, maple::Bus::kEnd, &maple_bus);

  // 20. --press and the frame hook.
  const std::vector<PressEntry> presses = parse_press(options.press);
  system.spg.frame_hook = [&system, &presses, &maple_bus, port_a] {
    for (Extension* extension : extensions())
      call_unless_default(extension, Operation::on_frame, [&] { extension->on_frame(system); });
    if (!presses.empty()) {
      const uint16_t word = press_word(presses, system.spg.frames);
      const auto& filter = live::game_link().filter_pad_buttons;
      port_a->buttons = filter ? filter(word) : word;
    }
    maple_bus.frame_trigger();
  };

  // 21. The live window shell wraps the render and frame hooks.
  uint8_t soft_clip = options.soft_clip ? 1 : 0;
  int32_t volume = options.volume;  // the host services write it
  std::unique_ptr<live::Live> window;
  struct CloseShell {  // also on the early returns below
    std::unique_ptr<live::Live>& window;
    ~CloseShell() { live::close_live(window); }
  } close_shell{window};
  if (options.window) {
    live::LiveSetup setup;
    setup.options = &options;
    setup.description = &description;
    setup.system = &system;
    setup.core = &core;
    setup.bus = &maple_bus;
    setup.port_a = port_a;
    setup.rumble = &rumble;
    setup.presses = &presses;
    setup.soft_clip = &soft_clip;
    setup.volume = &volume;
    setup.out = out;
    setup.err = err;
    int code = 0;
    window = live::start_live(setup, code);
    if (!window) return code;
  }

  // 22-23. The AICA; its sample sink belongs to the audio output and the WAV capture.
  aica::Aica aica(system.scheduler, system.holly_intc, memory);
  memory.map(0x00700000, 0x00708000, &aica);
  // 23. The ARM7 histogram, the audio output and the sample sink; the sink
  // also points the mix's soft clip at the flag.
  AudioOutput audio_output;
  if (audio_output_wanted(options.window, options.audio, options.no_audio)) open_audio_output(audio_output, out, err);
  // Headless with sound: paced to the guest clock, or the device's queue overflows.
  if (!window && !options.unthrottled && audio_output.is_open()) {
    system.spg.frame_hook = [previous = system.spg.frame_hook, &system, pacer = GuestClockPacer{}]() mutable {
      previous();
      pacer.frame(system.cpu.cycles);
    };
  }
  SampleSink sample_sink(&aica.drain_pc, &volume, &audio_output, !options.wav.empty());
  install_sample_sink(aica, sample_sink, &soft_clip);
  aica.set_batch(aica::kMaxRun);

  // 24. The RTC and its "rtc" event.
  aica::Rtc rtc;
  // A seed counts from 1970 as the host time does; 0 (of all 64 bits) is no seed.
  const int64_t since_1970 = options.rtc_seed != 0 ? int64_t(options.rtc_seed) : int64_t(std::time(nullptr));
  rtc.set_count(aica::rtc_start_count(0, since_1970));
  rtc.write_enable = 0;
  memory.map(aica::kRtcBase, aica::kRtcEnd, &rtc);
  aica::start_rtc_event(system.scheduler, rtc);

  // 25. Memory instrumentation, the watchdog and the sampler.
  Instrumentation instrumentation;
  if (auto code = install_instrumentation(system, options, std::getenv("VORDA_STOP_ON_UNMAPPED") != nullptr,
                                          instrumentation, err))
    return *code;
  add_watchdog(system, instrumentation, {options.max_frames, options.max_seconds}, err);
  // Ctrl+C or SIGTERM stops a run in order, windowed or headless (a window also ends by closing).
  stop_on_interrupt();
  std::vector<CpuSample> samples;
  add_sampler(system, options.sample, samples);

  // 26. Interpreter ranges, then the write watch.
  apply_interpreter_ranges(std::getenv("VORDA_INTERP_RANGE"), std::getenv("VORDA_INTERP_FUNCS"), out);
  install_write_watch(system, std::getenv("VORDA_WATCH_WRITE"), err);

  // 27. The replay recorder.
  std::unique_ptr<replay::Recorder> recorder;
  if (options.replay || options.replay_self_check || !options.replay_only.empty()) {
    recorder = std::make_unique<replay::Recorder>(system.cpu, memory, &system.interrupts);
    recorder->only = options.replay_functions;  // checked when parsed
    recorder->self_check = options.replay_self_check ? 1 : 0;
    recorder->print_disagreements = 1;
    replay::set_recorder(recorder.get());
    std::fputs(recorder->banner().c_str(), out);
  }
  struct RecorderGuard {
    ~RecorderGuard() { replay::set_recorder(nullptr); }
  } recorder_guard;

  // Start-up 11. The translated entry, and the code it belongs to: a build
  // whose release digest is given apart from the translated image would
  // otherwise run another executable's code.
  if (const std::string wrong =
          sh4::image_mismatch(sha1_hex(media.executable.data(), media.executable.size()), "BKDC.BIN");
      !wrong.empty()) {
    std::fprintf(err, "%s\n", wrong.c_str());
    return 3;
  }
  if (!sh4::find_entry(description.entry, nullptr)) {
    std::fprintf(err, "no translated function at entry 0x%08x\n", unsigned(description.entry));
    return 2;
  }

  // 12-14. The run's state, the inline-access fields, profiling, the extensions.
  const char* stop_reason = "returned from the entry function";
  int exit_code = 0;
  memory.update_fast_paths();
  system.fast_forward.enabled = !options.no_fast_forward;
  system.scheduler.profiling = switch_on("VORDA_PROFILE");
  for (Extension* extension : extensions()) extension->attach(system);

  // 15-17. The run, on this thread until the live window shell brings its game thread.
  const auto started = std::chrono::steady_clock::now();
  RunParams params;
  params.profile_path = options.profile;
  params.profile_interval = options.profile_interval;
  params.system = &system;
  params.entry = description.entry;
  params.interpret = options.interpret;
  params.stop_reason = &stop_reason;
  params.exit_code = &exit_code;
  params.err = err;
  live::run_guest(window.get(), [&params] { run_body(params); });
  aica.flush();
  for (Extension* extension : extensions()) extension->on_stop(system, stop_reason);
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

  // End of run. 1. The host profile table with the render hand-off row.
  if (system.scheduler.profiling && elapsed > 0)
    std::fputs(format_host_profile(elapsed, host_profile_rows(system.scheduler, window ? window->render_ns : 0,
                                                              window ? window->render_calls : 0))
                   .c_str(),
               out);
  // 2. The replay summary, the recorder removed first.
  if (recorder) {
    replay::set_recorder(nullptr);
    std::fputs(recorder->report().c_str(), out);
  }
  // 3. The audio summary.
  print_audio_summary(audio_output, out);
  // 4. The write hash and the write log.
  finish_instrumentation(system, instrumentation, out, err);
  // 5. Window statistics; the shell goes with them.
  if (window) {
    live::print_window_statistics(*window, out);
    live::close_live(window);
  }
  // 6. Video memory and sound RAM.
  if (!options.dump_vram.empty())
    write_vram_files(memory, core, options.dump_vram, options.dump_vram + ".regs", "8388608 bytes of video memory",
                     out, err);
  if (!options.dump_aram.empty())
    write_dump(options.dump_aram, memory.audio_ram.get(), mem::kAudioRamSize, "sound RAM", out, err);
  // 7-8. The ARM7 histogram and the WAV file.
  std::fputs(format_arm7_histogram(sample_sink.arm7_pc_histogram).c_str(), out);
  finish_wav_capture(options.wav, sample_sink.wav_capture, out, err);
  // 9. The stop report.
  const std::string report =
      format_stop_report(system, bios, core, stop_reason, elapsed, media.executable, description.link_address,
                         maple_bus, *port_a, memory_card, aica, g2dma, sysblock, dmac, game_thread_work);
  std::fputs(report.c_str(), out);
  // 10. The suggested configuration.
  output_suggested_config(find_relocations(system, media.executable, description.link_address,
                                           description.load_address, low_ram, description.relocations),
                          format_untranslated_targets(system, description.link_address, media.executable.size(),
                                                      description.extra),
                          options.suggest_config, media.program, stop_reason, out, err);
  // 11. Flash and a memory range.
  if (!options.dump_flash.empty())
    write_dump(options.dump_flash, memory.flash.get(), mem::kFlashSize, "flash", out, err);
  if (!options.dump_range.empty())
    print_memory_dump(memory, options.dump.address, options.dump.length, out);
  // 12. The serial output.
  if (!serial.text().empty())
    std::fprintf(out, "serial output (%zu bytes):\n%s\n", serial.text().size(), serial.text().c_str());
  // 13. The CPU samples.
  if (!options.sample_file.empty()) {
    const std::string text = format_sample_file(samples);
    std::string error;
    if (write_output_file(options.sample_file, text.data(), text.size(), error))
      std::fprintf(out, "wrote %s: %zu samples\n", options.sample_file.c_str(), samples.size());
    else
      std::fprintf(err, "cannot write %s: %s\n", options.sample_file.c_str(), error.c_str());
  } else {
    std::fputs(format_sample_listing(samples).c_str(), out);
  }
  // 14. The report file.
  if (!options.report.empty()) {
    std::string error;
    if (write_output_file(options.report, report.data(), report.size(), error))
      std::fprintf(out, "wrote %s: the stop report\n", options.report.c_str());
    else
      std::fprintf(err, "cannot write %s: %s\n", options.report.c_str(), error.c_str());
  }
  // 15. --stop-on-ta without any TA data is a failed run.
  if (options.stop_on_ta && !ta_seen && exit_code == 0) exit_code = 1;
  return exit_code;
}

}  // namespace vorda::host
