#pragma once
// The AICA's effect DSP: a program of up to 128 steps run once per output sample
// over the channels' effect sends, the CD audio input and a ring buffer of 16-bit
// floating-point words in audio RAM, producing the 16 effect outputs (EFREG).
//
// The state lives here; the register file (COEF, MADRS, MPRO, EXTS read, EFREG
// written) and the 2 MB audio RAM belong to the device and are passed in.

#include <cstddef>
#include <cstdint>

namespace vorda::aica {

// Register-window offsets of the DSP's registers.
inline constexpr uint32_t kDspRingReg = 0x2804;  // RBL bits 14-13, RBP bits 11-0
inline constexpr uint32_t kDspCoef = 0x3000;     // 128 coefficients, 4 bytes apart
inline constexpr uint32_t kDspMadrs = 0x3200;    // 64 memory addresses
inline constexpr uint32_t kDspMpro = 0x3400;     // 128 steps of four 16-bit words, 16 bytes apart
inline constexpr uint32_t kDspMproEnd = 0x3C00;
inline constexpr uint32_t kDspWork = 0x4000;  // TEMP, MEMS, MIXS as two slots each
inline constexpr uint32_t kDspMems = 0x4400;
inline constexpr uint32_t kDspMixs = 0x4500;
inline constexpr uint32_t kDspWorkEnd = 0x4580;
inline constexpr uint32_t kDspEfreg = 0x4580;  // 16 outputs
inline constexpr uint32_t kDspExts = 0x45C0;   // CD audio left, right

inline constexpr int32_t kDspSteps = 128;

// Flag bits of a decoded step.
namespace dsp_flag {
inline constexpr uint16_t kAllZero = 1 << 0;
inline constexpr uint16_t kTwt = 1 << 1;
inline constexpr uint16_t kXsel = 1 << 2;
inline constexpr uint16_t kIwt = 1 << 3;
inline constexpr uint16_t kEwt = 1 << 4;
inline constexpr uint16_t kAdrl = 1 << 5;
inline constexpr uint16_t kFrcl = 1 << 6;
inline constexpr uint16_t kYrl = 1 << 7;
inline constexpr uint16_t kNegb = 1 << 8;
inline constexpr uint16_t kZero = 1 << 9;
inline constexpr uint16_t kBsel = 1 << 10;
inline constexpr uint16_t kMwt = 1 << 11;
inline constexpr uint16_t kMrd = 1 << 12;
inline constexpr uint16_t kTable = 1 << 13;
inline constexpr uint16_t kAdreb = 1 << 14;
inline constexpr uint16_t kNxadr = 1 << 15;
}  // namespace dsp_flag

struct DspStep {
  uint8_t tra, twa, ira, iwa, ewa, masa, ysel, shift;
  uint16_t flags;
  // Derived for the run: the stores a step does not make go to discarding slots.
  uint8_t memory;     // an odd step that reads or writes a ring word
  uint8_t loads;      // YRL, FRCL, ADRL or EWT
  uint8_t iwt_slot;   // IWA, or the discarding input slot 64 without IWT
  uint8_t twt_mask;   // 127, or 0 without TWT
  uint8_t twt_slot;   // 0, or the discarding TEMP slot 128 without TWT
};

// A step of the compiled program: its fields fixed, the B, X, Y and SHIFT
// selections and whether it moves a ring word made its kind.
struct DspOp {
  uint16_t kind;
  uint8_t tra, twa;           // TEMP slots relative to MDEC_CT; TWA 128 discards
  uint8_t ira, iwa;           // INPUTS slots; IWA 64 discards
  uint8_t iwt_slot;           // the read slot IWT moves
  uint8_t mrd_slot;           // the read slot MRD fills
  uint8_t effects;            // MRD, MWT, TABLE and the loads
  uint8_t nxadr;              // 1 with NXADR
  uint8_t step;               // the step's index
  uint16_t adreb;             // 0xFFF with ADREB, else 0
  uint16_t coef, madrs, efreg;  // the step's registers
};

// A step kind is its compute shape ((B * 2 + X) * 4 + YSEL) * 4 + SHIFT, with B
// 0 zero, 1 ACC, 2 -ACC, 3 TEMP, 4 -TEMP and X 1 for INPUTS, plus kDspShapes for a
// step that moves a ring word; kDspOpEnd ends the program.
inline constexpr uint16_t kDspShapes = 160;
inline constexpr uint16_t kDspOpEnd = 2 * kDspShapes;

// Bits of DspOp::effects.
namespace dsp_effect {
inline constexpr uint8_t kMrd = 1 << 0;
inline constexpr uint8_t kMwt = 1 << 1;
inline constexpr uint8_t kTable = 1 << 2;
inline constexpr uint8_t kYrl = 1 << 3;
inline constexpr uint8_t kFrcl = 1 << 4;
inline constexpr uint8_t kAdrl = 1 << 5;
inline constexpr uint8_t kEwt = 1 << 6;
inline constexpr uint8_t kLoads = kYrl | kFrcl | kAdrl | kEwt;
}  // namespace dsp_effect

// What one run works on: TEMP as slots where slot k is TEMP[(k + MDEC_CT) & 127]
// (slot 128 discards), INPUTS (slot 64 discards), the read slots and the run's
// constants.
struct DspFrame {
  int32_t* temp;
  int32_t in[65];
  int32_t read[4];
  uint32_t ct, ring_mask, ring_base, pad;
  int64_t clamp_high, clamp_low;  // the limits of the clamping shifts
  uint8_t* regs;
  uint8_t* ram;
  const struct DspTables* tables;
};

// The ring-word conversions' tables.
struct DspTables {
  // By a word's sign and exponent: the sign at bit 31, the mantissa's leading bit
  // at 30, and in bits 4-0 how far to shift the value down from there.
  uint32_t word_tops[32];
  // The same by a word's high byte.
  uint32_t byte_tops[256];
  // By bits 23-11 of a value: its word's sign and exponent, and in bits 3-0 the
  // bit of the value its mantissa starts at.
  uint16_t value_words[8192];
};
extern const DspTables kDspTables;

// The compiled program as x86-64 machine code for one ring (its base and size are
// built in), made at the first run after a compile or a ring change. A copy starts
// empty and makes its own.
class DspCode {
 public:
  using Entry = void (*)(DspFrame*);
  DspCode() = default;
  DspCode(const DspCode&) noexcept {}
  DspCode& operator=(const DspCode& other) noexcept {
    if (this != &other) reset();
    return *this;
  }
  ~DspCode() { reset(); }

  // The code for `ops` and the ring; null where machine code cannot be made
  // (another host, or no executable memory).
  Entry entry(const DspOp* ops, uint32_t ring_base, uint32_t ring_mask) {
    if (!tried_ || ring_base != ring_base_ || ring_mask != ring_mask_) build(ops, ring_base, ring_mask);
    return entry_;
  }
  void reset();
  // Where the code is and its size in bytes; null and 0 when there is none.
  const void* address() const { return entry_ ? map_ : nullptr; }
  size_t size() const { return entry_ ? used_ : 0; }

 private:
  void build(const DspOp* ops, uint32_t ring_base, uint32_t ring_mask);
  Entry entry_ = nullptr;
  void* map_ = nullptr;
  size_t map_size_ = 0, used_ = 0;
  uint32_t ring_base_ = 0, ring_mask_ = 0;
  bool tried_ = false;
};

// Ring-buffer word formats: sign bit 15, exponent bits 14-11, mantissa bits 10-0.
int32_t dsp_float_to_value(uint16_t word);
uint16_t dsp_value_to_float(int32_t value);

struct Dsp {
  int32_t temp[128];  // 24-bit values; the unclamped shifts store wider ones as they are
  int32_t mems[32];   // 24-bit values
  int32_t mixs[16];   // 20-bit values, cleared and summed by the mixer every sample
  uint32_t ring_base;  // byte offset in audio RAM
  uint32_t ring_mask;  // ring size in 16-bit words minus 1
  uint32_t mdec_ct;
  uint8_t stopped;
  uint8_t program_changed;
  int32_t length;  // steps run: up to the last non-zero one
  DspStep steps[kDspSteps];
  // The program as run, then an end: steps without an observable effect left out.
  DspOp ops[kDspSteps + 1];
  DspCode code;  // `ops` as machine code
  // Within a run of samples TEMP is in the window, slot k of the samples'
  // slots at window_pos being TEMP[(k + window_ct) & 127]: as MDEC_CT steps
  // down, the slots move down one and the one entering takes the value of
  // the one leaving. Outside it (window_pos -1), TEMP is in `temp`.
  static constexpr int32_t kWindow = 512;
  int32_t window[kWindow];
  int32_t window_pos = -1;
  uint32_t window_ct = 0;
  uint8_t in_run = 0;
  // The frame of the samples run; while open (within a run), MEMS are its
  // INPUTS 0-31 and `mems` is stale until `end_run`.
  uint8_t frame_open = 0;
  DspFrame frame;

  // The state after init and reset: all clear, a 32K-word ring at 0, MDEC_CT 1,
  // stopped, with the program to be decoded at the next run.
  void clear();
  void mark_program_changed() { program_changed = 1; }
  // Whether the next sample may run the program: it runs, or a changed one is
  // still to be decoded (which may start it).
  bool may_run() const { return !stopped || program_changed; }
  // Re-derives the ring from the register at 0x2804 of `regs` (the 32 KB register file).
  void update_ring_buffer(const uint8_t* regs);

  // Work registers (0x4000-0x457F); offsets with bit 1 set are not handled here.
  // `size` 1 is a byte access; any other size a 16-bit one. A byte read returns the
  // addressed byte of the 16-bit value.
  uint16_t read_work(uint32_t offset, uint32_t size) const;
  void write_work(uint32_t offset, uint32_t value, uint32_t size);

  // Decodes MPRO from the register file and compiles it. COEF and MADRS are read
  // as the program runs, so their writes need no new decode.
  void decode(const uint8_t* regs);
  // Builds `ops` from `steps`.
  void compile();
  // One sample: decodes a changed program, then runs it unless stopped. `ram` is
  // the 2 MB audio RAM; EFREG is written into `regs`.
  void run(uint8_t* regs, uint8_t* ram) { run_sample(regs, ram, true, mixs); }
  // The same with the sample's 16 MIXS values from `sends`, leaving `mixs` as
  // it is: a run's caller sets it to the last sample's after the run.
  void run_sends(uint8_t* regs, uint8_t* ram, const int32_t* sends) { run_sample(regs, ram, true, sends); }
  // The same through the ops alone, without the machine code.
  void run_ops(uint8_t* regs, uint8_t* ram) { run_sample(regs, ram, false, mixs); }
  // Around samples run one after another with no access to the work registers
  // between them: TEMP stays in the window and MEMS in the frame until `end_run`.
  void begin_run() { in_run = 1; }
  void end_run();

 private:
  void run_sample(uint8_t* regs, uint8_t* ram, bool machine_code, const int32_t* sends);
  // TEMP into the window, and back.
  void open_window();
  void close_window();
  // MEMS and the fixed INPUTS into the frame, and MEMS back.
  void open_frame();
  void close_frame();
};

}  // namespace vorda::aica
