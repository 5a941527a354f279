/*
 * Writes raw memory, video memory with its registers, and render parameter words to files, and
 * turns guest memory and CPU samples into text. Files go through write_output_file, and each
 * result is reported as one line on out or err, so a failed dump does not stop the run. The render
 * dump keeps its progress in RenderDumpState from one call to the next: it picks a file name or
 * returns early, writes the words, adds video memory once, then decides whether it is done. The
 * memory listing gets each word through guest_read32.
 */
#include <functional>

#include "host/report/report.hpp"
#include "mem/dc_memory.hpp"
#include "pvr/core.hpp"
#include "sh4/system.hpp"

namespace vorda::host {
namespace {

constexpr size_t kNumberedFiles = 64;
constexpr size_t kSmallRenderWords = 512;

// Shifts make the file's byte order independent of the host: the word 0x11223344 becomes the bytes
// 44 33 22 11.
std::vector<uint8_t> little_endian(const uint32_t* words, size_t count) {
  std::vector<uint8_t> bytes(count * 4);
  for (size_t i = 0; i < count; ++i)
    for (int b = 0; b < 4; ++b) bytes[4 * i + b] = uint8_t(words[i] >> (8 * b));
  return bytes;
}

}  // namespace

void write_dump(const std::string& path, const void* bytes, size_t size, const char* what, std::FILE* out,
                std::FILE* err) {
  std::string error;
  if (!write_output_file(path, bytes, size, error)) {
    std::fprintf(err, "cannot write %s: %s\n", path.c_str(), error.c_str());
    return;
  }
  std::fprintf(out, "wrote %s: %zu bytes of %s\n", path.c_str(), size, what);
}

void write_vram_files(mem::DcMemory& memory, const pvr::Core& core, const std::string& path,
                      const std::string& regs_path, const char* what, std::FILE* out, std::FILE* err) {
  std::string error;
  if (write_output_file(path, memory.video_ram.get(), mem::kVideoRamSize, error))
    std::fprintf(out, "wrote %s: %s\n", path.c_str(), what);
  else
    std::fprintf(err, "cannot write %s: %s\n", path.c_str(), error.c_str());
  // The registers are written even when the video memory file failed; the two results are reported
  // separately.
  const std::vector<uint8_t> regs = little_endian(core.regs, pvr::Core::kRegWords);
  if (write_output_file(regs_path, regs.data(), regs.size(), error))
    std::fprintf(out, "wrote %s: %zu bytes of PowerVR registers\n", regs_path.c_str(), regs.size());
  else
    std::fprintf(err, "cannot write %s: %s\n", regs_path.c_str(), error.c_str());
}

void write_render_dump(RenderDumpState& s, const std::vector<uint32_t>& words) {
  if (s.done) return;
  // Counted before the filters below, so renders that are not dumped still advance the number and
  // the first render is 1. That leaves 0 free to mean that the single-render mode is off.
  const uint64_t number = ++s.renders;
  const uint64_t frame = s.system->spg.frames;
  std::string name;
  if (s.at_frame != 0) {
    // Dumping starts with the first render at or after at_frame, so a frame without a render does
    // not lose the dump. With count 3 the files end in .000, .001 and .002; with count 1 the plain
    // path is used.
    if (frame < s.at_frame) return;
    name = s.path;
    if (s.count > 1) {
      char suffix[16];
      std::snprintf(suffix, sizeof suffix, ".%03u", s.sequence);
      name += suffix;
    }
  } else if (s.frame != 0) {
    if (number != s.frame) return;
    name = s.path;
  } else {
    // Renders of up to 512 words (64 chunks of 8) are passed over without using up a number. The
    // limit of 64 files gives the suffixes .000 to .063.
    if (words.size() <= kSmallRenderWords || s.numbered >= kNumberedFiles) return;
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, ".%03u", s.numbered++);
    name = s.path + suffix;
  }
  const std::vector<uint8_t> bytes = little_endian(words.data(), words.size());
  std::string error;
  if (write_output_file(name, bytes.data(), bytes.size(), error))
    std::fprintf(s.out, "wrote %s: render %llu at frame %llu, %zu parameter words (%zu chunks)\n", name.c_str(),
                 static_cast<unsigned long long>(number), static_cast<unsigned long long>(frame), words.size(),
                 words.size() / 8);
  else
    std::fprintf(s.err, "cannot write %s: %s\n", name.c_str(), error.c_str());
  if (!s.vram_path.empty() && !s.vram_written) {
    // Set before the write, so a failed video memory dump is not tried again at the next render.
    s.vram_written = true;
    write_vram_files(s.system->memory, *s.core, name + ".vram", name + ".vram.regs",
                     "video memory as it was for that render", s.out, s.err);
  }
  if (s.frame != 0) {
    s.done = true;
  } else if (s.at_frame != 0) {
    // sequence advances even if the file could not be written, so a failing path is tried count
    // times at most.
    if (++s.sequence >= s.count) s.done = true;
  }
}

uint32_t guest_read32(mem::DcMemory& memory, uint32_t address) {
  // The low 24 bits are the offset into the 16 MB of RAM, so 0x0C010000 and 0x8C010000 both give
  // 0x10000. The offset limit keeps all four bytes inside RAM. The upper address limit is needed
  // because 0xEC000000 also passes the mask test but lies in the SH-4's own control space, not in
  // RAM.
  const uint32_t offset = address & 0xFFFFFFu;
  if ((address & 0x1C000000u) == 0x0C000000u && offset <= 0xFFFFFCu && address <= 0xDFFFFFFFu) {
    const uint8_t* p = memory.main_ram.get() + offset;
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
  }
  // A named object, so that it lives until read32 has returned; an unnamed temporary would be gone
  // before the read.
  const mem::SyncHook::Off no_sync(memory.sync_hook);
  return memory.read32(address);
}

void print_memory_dump(mem::DcMemory& memory, uint32_t address, uint32_t length, std::FILE* out) {
  // The whole address space is 12 GB of text: it goes out in blocks of many
  // lines (the program's stdout is unbuffered), formatted by hand.
  static constexpr char kDigits[] = "0123456789abcdef";
  static constexpr size_t kBlock = 64 * 1024;
  // Eight address digits and a colon, four times a space and eight digits, and the newline: 46
  // bytes. The block is flushed as soon as less than that is free, so the unchecked stores always
  // have room for a whole line.
  static constexpr size_t kLongestLine = 9 + 4 * 9 + 1;
  std::vector<char> block(kBlock);
  size_t used = 0;
  const auto put_hex = [&](uint32_t value) {
    for (int shift = 28; shift >= 0; shift -= 4) block[used++] = kDigits[(value >> shift) & 0xF];
  };
  // The offset has 64 bits because a 32-bit one would wrap to 0 for a length near 4 GB and never
  // end the loop. Words are printed whole: length 20 gives a line of four words and a line of one,
  // and length 5 gives two words.
  for (uint64_t offset = 0; offset < length; offset += 16) {
    put_hex(uint32_t(address + offset));
    block[used++] = ':';
    for (uint64_t k = 0; k < 16 && offset + k < length; k += 4) {
      block[used++] = ' ';
      put_hex(guest_read32(memory, uint32_t(address + offset + k)));
    }
    block[used++] = '\n';
    if (kBlock - used < kLongestLine) {
      if (std::fwrite(block.data(), 1, used, out) != used) return;  // a closed or full output ends the listing
      used = 0;
    }
  }
  if (used != 0) std::fwrite(block.data(), 1, used, out);
}

std::string format_sample_file(const std::vector<CpuSample>& samples) {
  std::string out;
  for (const CpuSample& s : samples)
    append_format(out, "%llu %08x %08x %08x %08x %08x\n", static_cast<unsigned long long>(s.cycles), s.pc, s.r15,
                  s.r10, s.sr, s.pr);
  return out;
}

std::string format_sample_listing(const std::vector<CpuSample>& samples) {
  std::string out;
  if (samples.empty()) return out;
  const auto line = [&out](const CpuSample& s) {
    append_format(out, "  %12llu pc %08x r15 %08x r10 %08x sr %08x pr %08x\n",
                  static_cast<unsigned long long>(s.cycles), s.pc, s.r15, s.r10, s.sr, s.pr);
  };
  out += "samples (first 40):\n";
  for (size_t i = 0; i < samples.size() && i < 40; ++i) line(samples[i]);
  // The two parts may overlap: of 50 samples, 0 to 39 are listed first and then 26 to 49, so 26 to
  // 39 appear twice.
  const size_t last = std::min<size_t>(samples.size(), 24);
  append_format(out, "samples (last %zu):\n", last);
  for (size_t i = samples.size() - last; i < samples.size(); ++i) line(samples[i]);
  return out;
}

}  // namespace vorda::host
