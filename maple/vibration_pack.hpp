#pragma once
// The vibration pack: set-condition commands become one call of a host rumble
// callback with an intensity and a duration; the auto-stop time is read and
// written through block commands.

#include <cstdint>
#include <functional>

#include "maple/device.hpp"

namespace vorda::maple {

class VibrationPack : public Device {
 public:
  static constexpr uint32_t kFunction = 0x00010000;

  uint32_t function_mask() const override { return kFunction; }
  int8_t handle(uint8_t command, const uint32_t* data, size_t count, std::vector<uint8_t>& reply) override;

  std::function<void(float intensity, uint32_t duration_ms)> rumble;
  uint32_t condition = 0;
  uint32_t auto_stop_ms = 5000;
  uint64_t set_count = 0;

 private:
  void set_condition(uint32_t c);
};

}  // namespace vorda::maple
