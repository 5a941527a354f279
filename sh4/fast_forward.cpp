#include "sh4/fast_forward.hpp"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "sh4/decoder.hpp"
#include "sh4/helpers.hpp"
#include "sh4/interpreter.hpp"
#include "sh4/runtime.hpp"

namespace vorda::sh4 {

namespace {

constexpr uint32_t kPhysical = 0x1FFFFFFFu;
constexpr uint64_t kDryRunLimit = 4096;  // instructions of one iteration at most
constexpr uint32_t kFirstBackoff = 16;
constexpr uint32_t kMaxBackoff = 1u << 16;

struct Refused {};
struct Finished {};

bool in_ram(uint32_t address, uint32_t size) {
  return mem::is_area3(address) && (address & mem::kRamMask) <= mem::kRamSize - size;
}

// Every way out of plain code (polls, traps, RTE, untranslated calls) ends the dry run.
class RefusingHooks : public Hooks {
 public:
  uint64_t poll(Context&, Memory&) override { throw Refused{}; }
  uint64_t trapa(Context&, Memory&, uint32_t) override { throw Refused{}; }
  void rte(Context&, Memory&) override { throw Refused{}; }
  void call_untranslated(Context&, Memory&, uint32_t) override { throw Refused{}; }
};

}  // namespace

// Main RAM as the iteration sees it: stores held aside, the polled register
// answering its one value, anything else refused. Records what it read and
// what it stored in the proof.
class DryRunMemory : public Memory {
 public:
  using Proof = FastForward::Proof;

  DryRunMemory(const uint8_t* ram, Proof& proof, const Context& start, const Context& shadow)
      : ram_(ram), proof_(proof), start_(start), shadow_(shadow) {}

  uint8_t read8(uint32_t a) override { return uint8_t(load(a, 1)); }
  uint16_t read16(uint32_t a) override { return uint16_t(load(a, 2)); }
  uint32_t read32(uint32_t a) override {
    if (!in_ram(a, 4) && a < 0xE0000000u && (a & kPhysical) == (proof_.address & kPhysical)) return polled();
    return uint32_t(load(a, 4));
  }
  uint64_t read64(uint32_t a) override { return load(a, 4) | load(a + 4, 4) << 32; }
  void write8(uint32_t a, uint8_t v) override { store(a, v, 1); }
  void write16(uint32_t a, uint16_t v) override { store(a, v, 2); }
  void write32(uint32_t a, uint32_t v) override { store(a, v, 4); }
  void write64(uint32_t a, uint64_t v) override {
    store(a, uint32_t(v), 4);
    store(a + 4, uint32_t(v >> 32), 4);
  }
  void write_sq(uint32_t, uint32_t) override { throw Refused{}; }
  void flush_sq(uint32_t) override { throw Refused{}; }

 private:
  FastForward::Byte* held(uint32_t offset) {
    for (FastForward::Byte& b : proof_.held)
      if (b.offset == offset) return &b;
    return nullptr;
  }
  uint64_t load(uint32_t a, uint32_t size) {
    if (!in_ram(a, size)) throw Refused{};
    uint64_t v = 0;
    for (uint32_t i = 0; i < size; ++i) {
      const uint32_t offset = (a + i) & mem::kRamMask;
      uint8_t byte;
      if (const FastForward::Byte* h = held(offset)) {
        byte = h->value;
      } else {
        byte = ram_[offset];
        proof_.read.push_back({offset, byte});
      }
      v |= uint64_t(byte) << (8 * i);
    }
    return v;
  }
  void store(uint32_t a, uint32_t v, uint32_t size) {
    if (!in_ram(a, size)) throw Refused{};
    for (uint32_t i = 0; i < size; ++i) {
      const uint32_t offset = (a + i) & mem::kRamMask;
      const uint8_t byte = uint8_t(v >> (8 * i));
      if (FastForward::Byte* h = held(offset)) h->value = byte;
      else proof_.held.push_back({offset, byte});
    }
    proof_.stores.push_back({a, v, size});
  }
  // The iteration starts with the read at the start's PC and ends at the
  // next read there, which must find the CPU as it started; reads of the
  // register elsewhere in the iteration see the same value.
  uint32_t polled() {
    if (reads_++ == 0) {
      if (shadow_.pc != start_.pc) throw Refused{};
    } else if (shadow_.pc == start_.pc) {
      if (std::memcmp(&shadow_, &start_, offsetof(Context, cycles)) != 0) throw Refused{};
      throw Finished{};
    }
    return proof_.value;
  }

  const uint8_t* ram_;
  Proof& proof_;
  const Context& start_;
  const Context& shadow_;
  unsigned reads_ = 0;
};

void FastForward::read(uint32_t address, uint32_t value) {
  const uint32_t device = address & kPhysical;
  if (!enabled || device < 0x005F6900u || device > 0x005F6908u) return;
  const uint64_t now = cpu_.cycles;
  const uint32_t pc = cpu_.pc;
  Track* found = &tracks_[0];
  for (Track& t : tracks_) {
    if (t.pc == pc) {
      found = &t;
      break;
    }
    if (t.cycles < found->cycles) found = &t;  // else the one least recently read
  }
  Track& last = *found;
  if (pc != last.pc || address != last.address || value != last.value || now <= last.cycles) {
    last = {pc, address, value, now, 0, last.pc == pc ? last.backoff : 0};
    return;
  }
  const uint64_t gap = now - last.cycles;
  const bool steady = gap == last.gap;
  last.gap = gap;
  last.cycles = now;
  // Only a steady loop is worth a look, and only outside event callbacks,
  // with device time at the CPU's and nothing journaled.
  if (!steady || scheduler_.depth != 0 || scheduler_.now != now || memory_.journal_enabled) return;
  // The read that follows the jump must still come before the next event
  // and the CPU's next deadline test.
  const uint64_t limit = std::min(scheduler_.next_deadline(), cpu_.deadline);
  if (now >= limit) return;
  const uint64_t n = (limit - 1 - now) / gap;
  if (n == 0) return;
  if (!proven(address, value, gap)) {
    uint32_t& backoff = last.backoff;
    if (backoff & 0xFFFFu) {
      --backoff;
      return;
    }
    dry_run(address, value);
    if (!proven(address, value, gap)) {
      ++refusals;
      const uint32_t next = std::min(std::max(backoff >> 16, kFirstBackoff / 2) * 2, kMaxBackoff - 1);
      backoff = next << 16 | next;
      return;
    }
    backoff = 0;
  }
  memory_.observe_stores(proof_.stores.data(), proof_.stores.size(), n);
  cpu_.cycles = now + n * gap;
  scheduler_.advance_to(cpu_.cycles);
  last.cycles = cpu_.cycles;
  ++skips;
  iterations += n;
}

bool FastForward::proven(uint32_t address, uint32_t value, uint64_t gap) const {
  const Proof& p = proof_;
  if (!p.valid || p.start.pc != cpu_.pc || p.iteration != gap || p.address != address || p.value != value ||
      std::memcmp(&p.start, &cpu_, offsetof(Context, cycles)) != 0)
    return false;
  const uint8_t* ram = memory_.main_ram.get();
  for (const Byte& b : p.read)
    if (ram[b.offset] != b.value) return false;
  for (const Byte& b : p.held)
    if (ram[b.offset] != b.value) return false;
  return true;
}

void FastForward::dry_run(uint32_t address, uint32_t value) {
  proof_.valid = false;
  proof_.address = address;
  proof_.value = value;
  proof_.start = cpu_;
  proof_.read.clear();
  proof_.held.clear();
  proof_.stores.clear();
  // The polled read must be the instruction at PC (inside a delay slot PC
  // holds the branch).
  if (!in_ram(cpu_.pc, 2)) return;
  const uint8_t* at = memory_.main_ram.get() + (cpu_.pc & mem::kRamMask);
  if (has_delay_slot(decode(uint16_t(at[0] | at[1] << 8)).kind)) return;

  Context shadow = cpu_;
  shadow.cycles -= 1;  // the read's own instruction is counted again as the interpreter fetches it
  shadow.deadline = ~uint64_t{0};
  DryRunMemory dry(memory_.main_ram.get(), proof_, cpu_, shadow);
  RefusingHooks refusing;
  struct Restore {
    Hooks* hooks;
    uint32_t fpscr;
    ~Restore() {
      set_hooks(hooks);
      apply_fpscr_mode(packed_fp_mode(fpscr));
    }
  } restore{hooks(), cpu_.fpscr};
  set_hooks(&refusing);
  InterpretOptions options{};
  options.instruction_limit = kDryRunLimit;
  try {
    interpret(shadow, dry, 0xFFFFFFFFu, &options, nullptr);
    return;
  } catch (const Finished&) {
  } catch (...) {
    return;
  }
  proof_.iteration = shadow.cycles - cpu_.cycles;
  proof_.valid = proof_.iteration != 0;
}

}  // namespace vorda::sh4
