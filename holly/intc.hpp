#pragma once
// Holly's interrupt controller: the normal, external and error status words
// that devices set by interrupt id, the masks of the three lines, and the
// lines themselves, which drive the SH-4 controller's IRL sources.

#include <cstdint>

#include "mem/mmio.hpp"
#include "sh4/intc.hpp"

namespace vorda::holly {

// Interrupt ids: 0-31 ISTNRM bit id, 32-63 ISTEXT bit id - 32, 64 and above
// ISTERR bit id & 31.
namespace irq {
inline constexpr uint32_t kRenderVideo = 0;
inline constexpr uint32_t kRenderIsp = 1;
inline constexpr uint32_t kRenderTsp = 2;
inline constexpr uint32_t kVblankIn = 3;
inline constexpr uint32_t kVblankOut = 4;
inline constexpr uint32_t kHblankIn = 5;
inline constexpr uint32_t kYuvDma = 6;
inline constexpr uint32_t kTaOpaque = 7;
inline constexpr uint32_t kTaOpaqueModifier = 8;
inline constexpr uint32_t kTaTranslucent = 9;
inline constexpr uint32_t kTaTranslucentModifier = 10;
inline constexpr uint32_t kMapleDma = 12;
inline constexpr uint32_t kGdromDma = 14;
inline constexpr uint32_t kG2Dma0 = 15;  // channels 0-3: 15-18
inline constexpr uint32_t kCh2Dma = 19;
inline constexpr uint32_t kTaPunchThrough = 21;
inline constexpr uint32_t kAica = 33;
inline constexpr uint32_t kG2DmaRefused = 79;
}  // namespace irq

class Intc : public mem::MmioHandler {
 public:
  explicit Intc(sh4::Intc& sh4_intc) : sh4_intc_(sh4_intc) {}
  Intc(const Intc&) = delete;
  Intc& operator=(const Intc&) = delete;

  uint32_t read(uint32_t address, uint32_t size) override;
  void write(uint32_t address, uint32_t value, uint32_t size) override;

  void raise(uint32_t id);
  void clear(uint32_t id);
  bool pending(uint32_t id) const;  // status bit, no mask applied
  void reset();
  void update_lines();

 private:
  uint32_t& status(uint32_t id);
  uint32_t line(const uint32_t mask[3]) const;

  uint32_t istnrm_ = 0, istext_ = 0, isterr_ = 0;
  uint32_t iml2_[3] = {};  // NRM, EXT, ERR
  uint32_t iml4_[3] = {};
  uint32_t iml6_[3] = {};
  sh4::Intc& sh4_intc_;
};

}  // namespace vorda::holly
