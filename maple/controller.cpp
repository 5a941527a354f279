/*
 * Answers bus commands from the controller's public input fields, once the shared info handler has
 * passed on them, and converts host input values to axis bytes.
 */
#include "maple/controller.hpp"

#include <algorithm>
#include <cmath>

namespace vorda::maple {

namespace {

constexpr Identity kIdentity = {
    Controller::kFunction,
    {0xFE060F00, 0, 0},
    "Dreamcast Controller",
    430,
    500,
    "Version 1.010,1998/09/28,315-6211-AB   ,Analog Module : The 4th Edition.5/8  +DF",
};

}  // namespace

int8_t Controller::handle(uint8_t command, const uint32_t* data, size_t count, std::vector<uint8_t>& reply) {
  int8_t response;
  if (handle_info(kIdentity, command, reply, response)) return response;
  switch (command) {
    case cmd::kReset:
    case cmd::kShutdown:
      return resp::kAck;
    case cmd::kGetCondition:
      // The count is tested first because an empty frame has no word to read.
      if (count == 0 || data[0] != kFunction) return resp::kFunctionUnsupported;
      append32(reply, kFunction);
      // Bits 0, 8 and 11-15 name no button and always read as released.
      append16(reply, uint16_t(buttons | 0xF901));
      for (uint8_t b : {right_trigger, left_trigger, stick_x, stick_y, stick_x2, stick_y2}) reply.push_back(b);
      ++polls;
      return resp::kData;
    default:
      return resp::kUnknownCommand;
  }
}

int stick_axis(float negative, float positive) {
  float d = positive - negative;
  // Clamping does not remove a NaN, and rounding one gives no defined integer, so it counts as
  // rest.
  if (std::isnan(d)) d = 0.0f;
  d = std::clamp(d, -1.0f, 1.0f);
  // Rest gives 127.5, which lroundf rounds away from zero to 128; the extremes give 0 and 255.
  return int(std::lroundf(127.5f + d * 127.5f));
}

int trigger_axis(float value) {
  if (std::isnan(value)) value = 0.0f;
  return int(std::lroundf(std::clamp(value, 0.0f, 1.0f) * 255.0f));
}

}  // namespace vorda::maple
