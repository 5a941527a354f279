#pragma once
// The standard controller. Its condition record is written directly, once per
// frame, by the host input code; a get-condition frame reports it.

#include <cstdint>

#include "maple/device.hpp"

namespace vorda::maple {

class Controller : public Device {
 public:
  static constexpr uint32_t kFunction = 0x01000000;

  uint32_t function_mask() const override { return kFunction; }
  int8_t handle(uint8_t command, const uint32_t* data, size_t count, std::vector<uint8_t>& reply) override;

  uint16_t buttons = 0xFFFF;  // one bit per button, set = released
  uint8_t right_trigger = 0;
  uint8_t left_trigger = 0;
  uint8_t stick_x = 0x80;
  uint8_t stick_y = 0x80;
  uint8_t stick_x2 = 0x80;
  uint8_t stick_y2 = 0x80;
  uint64_t polls = 0;
};

// Axis byte for a pair of opposite inputs, each 0..1: 0x80 at rest.
int stick_axis(float negative, float positive);
// Trigger byte for an input 0..1.
int trigger_axis(float value);

}  // namespace vorda::maple
