#pragma once
// The AICA's effect DSP: a program of up to 128 steps run once per output sample
// over the channels' effect sends, the CD audio input and a ring buffer of 16-bit
// floating-point words in audio RAM, producing the 16 effect outputs (EFREG).
//
// The state lives here; the register file (COEF, MADRS, MPRO, EXTS read, EFREG
// written) and the 2 MB audio RAM belong to the device and are passed in.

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
  uint16_t adreb;             // 0xFFF with ADREB, else 0
  uint16_t coef, madrs, efreg;  // the step's registers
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

  // The state after init and reset: all clear, a 32K-word ring at 0, MDEC_CT 1,
  // stopped, with the program to be decoded at the next run.
  void clear();
  void mark_program_changed() { program_changed = 1; }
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
  void run(uint8_t* regs, uint8_t* ram);
};

}  // namespace vorda::aica
