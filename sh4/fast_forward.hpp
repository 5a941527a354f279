#pragma once
// Poll-loop fast-forward. A guest loop that waits on a device status register
// (Holly's ISTNRM, ISTEXT and ISTERR: event-driven state whose read has no
// side effect) runs many identical iterations until the next scheduled event
// changes the register. When two consecutive reads at one instruction return
// the same value a steady cycle gap apart, one iteration is run dry, in the
// interpreter on a copy of the CPU with its stores held aside; when it comes
// back to the same read with every register equal and its stores only writing
// back what memory already holds, the iteration is a fixed point, and the
// clock jumps over whole iterations up to just before the next event. The
// guest cannot tell: registers, memory, cycle count and event order are those
// of running the iterations, and the write hash folds in their stores.

#include <cstdint>
#include <vector>

#include "mem/dc_memory.hpp"
#include "sched/scheduler.hpp"
#include "sh4/context.hpp"

namespace vorda::sh4 {

class FastForward {
 public:
  FastForward(Context& cpu, mem::DcMemory& memory, sched::Scheduler& scheduler)
      : cpu_(cpu), memory_(memory), scheduler_(scheduler) {}

  // The 32-bit read of `address` returned `value` at the CPU's current cycle
  // count and instruction; may move the count on over skipped iterations.
  // Reads of anything but 0x005F6900-0x005F6908 (physical) are ignored.
  void read(uint32_t address, uint32_t value);

  bool enabled = true;
  uint64_t skips = 0;       // jumps made
  uint64_t iterations = 0;  // iterations jumped over
  uint64_t refusals = 0;    // dry runs that found no fixed point

 private:
  struct Byte {
    uint32_t offset;  // in main RAM
    uint8_t value;
  };
  // What the last dry run proved: from this CPU state at this read, with
  // these RAM bytes, one iteration takes `iteration` cycles and comes back to
  // the same state; its stores leave `held` as it is.
  struct Proof {
    bool valid = false;
    uint32_t address = 0, value = 0;
    uint64_t iteration = 0;
    Context start{};
    std::vector<Byte> read;  // RAM bytes the iteration read (code included)
    std::vector<Byte> held;  // the final bytes of its stores
    std::vector<mem::StoreRecord> stores;
  };
  // Runs one iteration dry from the current read; fills `proof_`.
  void dry_run(uint32_t address, uint32_t value);
  // Whether `proof_` holds for the current CPU state and memory.
  bool proven(uint32_t address, uint32_t value, uint64_t gap) const;

  Context& cpu_;
  mem::DcMemory& memory_;
  sched::Scheduler& scheduler_;
  // The previous qualifying read at an instruction and the gap before it, by
  // instruction (a loop may poll at more than one).
  struct Track {
    uint32_t pc = 0, address = 0, value = 0;
    uint64_t cycles = 0, gap = 0;
    // Steady reads to let pass before the next dry run (low half) and the
    // next such wait (high half), after refusals.
    uint32_t backoff = 0;
  };
  Track tracks_[4];
  Proof proof_;

  friend class DryRunMemory;
};

}  // namespace vorda::sh4
