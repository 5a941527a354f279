#pragma once
// The end-of-run reports: the stop report, the suggested configuration, the
// render and memory dumps, the CPU samples, and the files they are written to.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "host/console/run_control.hpp"
#include "host/console/thread_cycles.hpp"
#include "host/game_description.hpp"
#include "host/output_file.hpp"

namespace vorda {
class System;
namespace hle {
class Bios;
}
namespace pvr {
class Core;
}
namespace maple {
class Bus;
class Controller;
class MemoryCard;
}  // namespace maple
namespace aica {
class Aica;
}
namespace holly {
class G2Dma;
class SysBlock;
}  // namespace holly
namespace sh4 {
class Dmac;
}
namespace mem {
class DcMemory;
}
}  // namespace vorda

namespace vorda::host {

// printf into the end of `out`, however long the piece.
void append_format(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The whole stop report; the game thread's line is left out when its work was not measured.
std::string format_stop_report(System& system, const hle::Bios& bios, const pvr::Core& core,
                               const char* stop_reason, double host_seconds, const std::vector<uint8_t>& image,
                               uint32_t link_address, const maple::Bus& maple_bus, const maple::Controller& port_a,
                               const maple::MemoryCard* memory_card, const aica::Aica& aica,
                               const holly::G2Dma& g2dma, const holly::SysBlock& sysblock, const sh4::Dmac& dmac,
                               const ThreadWork& game_thread);

// Image changes: ranges [first, last] of image offsets whose bytes differ in
// RAM, differences at most 7 equal bytes apart sharing a range.
struct ChangedRange {
  uint32_t first, last;
};
std::vector<ChangedRange> changed_ranges(const std::vector<uint8_t>& image, const uint8_t* ram_at_image);

// The [functions] extra fragment for call targets inside the image that had no
// translated code; empty when there are none.
std::string format_untranslated_targets(const System& system, uint32_t link_address, size_t image_length,
                                        const std::vector<uint32_t>& extra);

// The [[relocations]] fragment for blocks of the image found below the load
// address in RAM; `boot_low_ram` is RAM 0x8000-0xFFFF after the boot.
std::string find_relocations(const System& system, const std::vector<uint8_t>& image, uint32_t link_address,
                             uint32_t load_address, const std::vector<uint8_t>& boot_low_ram,
                             const std::vector<Relocation>& relocations);

// The end-of-run step after the stop report: candidate relocations, call
// targets, and the --suggest-config file when `path` is not empty.
void output_suggested_config(const std::string& relocations, const std::string& targets, const std::string& path,
                             const std::string& program, const char* stop_reason, std::FILE* out, std::FILE* err);

// The 32-bit word at a guest address: RAM directly, anything else through the
// memory's handlers as they stand, without catching guest time up (which would
// run events and the hooks they call after the run).
uint32_t guest_read32(mem::DcMemory& memory, uint32_t address);

// The --dump listing: "%08x:" and up to four words per 16 bytes.
void print_memory_dump(mem::DcMemory& memory, uint32_t address, uint32_t length, std::FILE* out);

// The render-dump writer behind the core's render hook.
struct RenderDumpState {
  uint64_t renders = 0;
  bool vram_written = false;
  bool done = false;
  uint64_t frame = 0;     // --dump-ta-frame N
  uint64_t at_frame = 0;  // --dump-ta-at-frame F
  uint32_t count = 1;     // --dump-ta-count K
  uint32_t numbered = 0;  // next FILE.NNN of the default mode
  uint32_t sequence = 0;  // next FILE.NNN of the at-frame mode
  std::string path;       // --dump-ta
  std::string vram_path;  // --dump-vram
  System* system = nullptr;
  pvr::Core* core = nullptr;
  std::FILE* out = stdout;
  std::FILE* err = stderr;
};
void write_render_dump(RenderDumpState& state, const std::vector<uint32_t>& words);

// Video memory to `path` and the PowerVR registers to `regs_path`; each
// written file gets its "wrote" line, a failed one its "cannot write" line.
void write_vram_files(mem::DcMemory& memory, const pvr::Core& core, const std::string& path,
                      const std::string& regs_path, const char* what, std::FILE* out, std::FILE* err);

// One end-of-run dump of raw bytes with its "wrote" or "cannot write" line.
void write_dump(const std::string& path, const void* bytes, size_t size, const char* what, std::FILE* out,
                std::FILE* err);

// --sample-file lines, or the "samples (first 40)" and "(last N)" listing.
std::string format_sample_file(const std::vector<CpuSample>& samples);
std::string format_sample_listing(const std::vector<CpuSample>& samples);

}  // namespace vorda::host
