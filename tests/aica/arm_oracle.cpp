/*
 * Runs an ARM program under qemu-arm to record its registers, then replays it on the core and
 * stops at the first difference. run_lockstep() drives this: parse_trace() turns the log into
 * states, load_elf() fills the bus RAM, and the first state seeds the core. From there, state i of
 * the trace is what the core must show after i steps. The write and exit system calls are handled
 * in the loop itself, because no kernel runs beneath the core.
 */
#include "tests/aica/arm_oracle.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace vorda::aica::test {

namespace {

constexpr uint32_t kSysWrite = 0xEF900004;  // swi 0x900004, old-ABI write
constexpr uint32_t kSysExit = 0xEF900001;   // swi 0x900001, old-ABI exit

std::string hex(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "%08x", v);
  return text;
}

// The bytes are copied in host order, so this little-endian field reads correctly on a
// little-endian host.
uint32_t read_u32(const std::string& data, size_t offset) {
  if (offset + 4 > data.size()) throw std::runtime_error("ELF: truncated");
  uint32_t v;
  std::memcpy(&v, data.data() + offset, 4);
  return v;
}

uint16_t read_u16(const std::string& data, size_t offset) {
  if (offset + 2 > data.size()) throw std::runtime_error("ELF: truncated");
  uint16_t v;
  std::memcpy(&v, data.data() + offset, 2);
  return v;
}

}  // namespace

bool run_command(const std::string& command) { return std::system(command.c_str()) == 0; }

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<TraceState> parse_trace(const std::string& path) {
  std::string text = read_text(path);
  std::vector<TraceState> states;
  TraceState state{};
  uint32_t seen = 0;  // one bit per register read since the last PSR line
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    const char* line = text.c_str() + pos;
    size_t length = end - pos;
    if (length >= 4 && std::strncmp(line, "PSR=", 4) == 0) {
      // All sixteen bits must be set here. Otherwise a register missing from the log would
      // silently keep its value from the previous state.
      if (seen != 0xFFFF) throw std::runtime_error(path + ": PSR line without all registers");
      state.psr = static_cast<uint32_t>(std::strtoul(line + 4, nullptr, 16));
      states.push_back(state);
      seen = 0;
    } else if (length > 0 && line[0] == 'R') {
      // "R00=00000000 R01=... R02=... R03=..."
      const char* p = line;
      while (p < line + length) {
        // Matches 'R', two digits and '=': for "R13=" the index is 1 * 10 + 3 = 13. Anything else
        // is skipped one character at a time.
        if (*p == 'R' && p + 4 <= line + length && p[3] == '=') {
          int index = (p[1] - '0') * 10 + (p[2] - '0');
          if (index < 0 || index > 15) throw std::runtime_error(path + ": bad register in trace");
          char* next;
          state.r[index] = static_cast<uint32_t>(std::strtoul(p + 4, &next, 16));
          seen |= 1u << index;
          p = next;
        } else {
          ++p;
        }
      }
    }
    pos = end + 1;
  }
  // A state counts only once its PSR line is read, so registers after the last PSR line are
  // dropped.
  return states;
}

uint32_t load_elf(const std::string& path, TestBus& bus) {
  std::string data = read_text(path);
  // 52 bytes is the size of a 32-bit ELF header, so the fixed header fields read below are within
  // the data.
  if (data.size() < 52 || std::memcmp(data.data(), "\x7f" "ELF\x01\x01", 6) != 0)
    throw std::runtime_error(path + ": not a 32-bit little-endian ELF file");
  if (read_u16(data, 18) != 40) throw std::runtime_error(path + ": not an ARM ELF file");
  uint32_t entry = read_u32(data, 24);
  uint32_t phoff = read_u32(data, 28);
  uint16_t phentsize = read_u16(data, 42), phnum = read_u16(data, 44);
  for (uint32_t i = 0; i < phnum; ++i) {
    size_t ph = phoff + size_t(i) * phentsize;
    if (read_u32(data, ph) != 1) continue;  // PT_LOAD
    uint32_t offset = read_u32(data, ph + 4), vaddr = read_u32(data, ph + 8);
    uint32_t filesz = read_u32(data, ph + 16), memsz = read_u32(data, ph + 20);
    // The sums are 64-bit because 32-bit ones could wrap: offset 0xFFFFFFF0 plus size 0x20 would
    // become 0x10 and pass the check.
    if (filesz > memsz || uint64_t(offset) + filesz > data.size() || uint64_t(vaddr) + memsz > kWaveRamSize)
      throw std::runtime_error(path + ": segment outside the 2 MB of audio RAM");
    std::memcpy(bus.wave_ram() + vaddr, data.data() + offset, filesz);
    // The part of a segment that has no bytes in the file, such as .bss, must start as zeros.
    std::memset(bus.wave_ram() + vaddr + filesz, 0, memsz - filesz);
  }
  return entry;
}

LockstepResult run_lockstep(const std::string& qemu, const std::string& elf, const std::string& work_dir) {
  LockstepResult result;
  // Without a slash, npos + 1 wraps to 0 and the whole name is kept. ELF files with the same name
  // share their trace and output paths within one work_dir.
  std::string base = work_dir + "/" + elf.substr(elf.find_last_of('/') + 1);
  std::string trace_path = base + ".trace", out_path = base + ".out";
  if (!run_command(qemu + " -cpu sa1110 -singlestep -d cpu,nochain -D " + trace_path + " " + elf + " > " +
                   out_path)) {
    result.message = "qemu-arm failed on " + elf;
    return result;
  }
  std::vector<TraceState> trace = parse_trace(trace_path);
  result.qemu_output = read_text(out_path);
  std::remove(trace_path.c_str());
  if (trace.empty()) {
    result.message = "empty trace from qemu-arm";
    return result;
  }

  TestBus bus;
  uint32_t entry = load_elf(elf, bus);
  Arm7 cpu;
  cpu.init(&bus);
  cpu.set_running(true);
  // The mode is set before the registers because r13 and r14 are banked: values loaded earlier
  // would belong to another mode.
  cpu.switch_mode(arm_mode::kUser, false);
  const TraceState& first = trace[0];
  for (int i = 0; i < 15; ++i) cpu.r[i] = first.r[i];
  cpu.pc = first.r[15];
  cpu.unpack_cpsr(first.psr);
  if (cpu.pc != entry) {
    result.message = "trace starts at " + hex(cpu.pc) + ", entry is " + hex(entry);
    return result;
  }

  // Each pass runs one instruction from state i - 1 and compares with state i, so a trace of 3
  // states gives 2 steps.
  for (size_t i = 1; i < trace.size(); ++i) {
    uint32_t address = cpu.pc;
    uint32_t op = bus.word(address);
    if (op == kSysWrite) {
      // Stands in for the kernel's write: r1 is the buffer and r2 the length, and the address
      // wraps at 2 MB. r0 then returns the full length, as a complete write does.
      for (uint32_t k = 0; k < cpu.r[2]; ++k) result.output += char(bus.wave_ram()[(cpu.r[1] + k) & 0x1FFFFF]);
      cpu.r[0] = cpu.r[2];
      cpu.pc += 4;
    } else if (op == kSysExit) {
      result.message = "exit at " + hex(address) + " before the end of the trace";
      return result;
    } else {
      cpu.budget = -1;  // exactly one instruction
      cpu.run(0);
    }
    ++result.steps;
    const TraceState& want = trace[i];
    std::string diff;
    for (int k = 0; k < 15; ++k)
      if (cpu.r[k] != want.r[k]) diff += " r" + std::to_string(k) + "=" + hex(cpu.r[k]) + " want " + hex(want.r[k]);
    if (cpu.pc != want.r[15]) diff += " pc=" + hex(cpu.pc) + " want " + hex(want.r[15]);
    // Only the N, Z, C and V bits are compared. The message shows them as one digit, so Z and C
    // set print as 6.
    uint32_t flags = cpu.pack_cpsr() & 0xF0000000;
    if (flags != (want.psr & 0xF0000000))
      diff += " nzcv=" + hex(flags >> 28) + " want " + hex(want.psr >> 28);
    if (cpu.mode != arm_mode::kUser || !cpu.running) diff += " left user mode";
    if (!diff.empty()) {
      result.message = "step " + std::to_string(i) + ", instruction " + hex(op) + " at " + hex(address) + ":" + diff;
      return result;
    }
  }
  // The trace must end with the state before the exit call, so the core has to be standing on that
  // instruction, still not executed.
  if (bus.word(cpu.pc) != kSysExit) {
    result.message = "trace ended at " + hex(cpu.pc) + ", not at the exit call";
    return result;
  }
  // Registers can agree while a store went wrong, so the written bytes are compared as well.
  if (result.output != result.qemu_output) {
    result.message = "program output differs from qemu-arm's";
    return result;
  }
  result.ok = true;
  return result;
}

}  // namespace vorda::aica::test
