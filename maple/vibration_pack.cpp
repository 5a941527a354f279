/*
 * Turns vibration commands into calls of the host's rumble callback and keeps the last condition
 * word and the auto-stop time for later read commands.
 */
#include "maple/vibration_pack.hpp"

#include <algorithm>

namespace vorda::maple {

namespace {

constexpr Identity kIdentity = {
    VibrationPack::kFunction,
    {0x00000101, 0, 0},
    "Puru Puru Pack",
    200,
    1600,
    "Version 1.000,1998/11/10,315-6211-AH   ,Vibration Motor:1,Fm:4 - 30Hz,Pow:7     ",
};

}  // namespace

int8_t VibrationPack::handle(uint8_t command, const uint32_t* data, size_t count, std::vector<uint8_t>& reply) {
  int8_t response;
  if (handle_info(kIdentity, command, reply, response)) return response;
  switch (command) {
    case cmd::kReset:
    case cmd::kShutdown:
      // Stops the motor; the condition word and the auto-stop time survive a reset.
      if (rumble) rumble(0.0f, 0);
      return resp::kAck;
    case cmd::kGetCondition:
      append32(reply, kFunction);
      append32(reply, condition);
      return resp::kData;
    case cmd::kGetMediaInfo:
      append32(reply, kFunction);
      append32(reply, 0x3B07E010);
      return resp::kData;
    case cmd::kBlockRead:
      append32(reply, kFunction);
      append32(reply, 0);
      // The inverse of the block write below: 5000 ms is sent as 19, and 19 is read back as (19 +
      // 1) * 250.
      append32(reply, 2u | ((auto_stop_ms - 250) / 250) << 16);
      return resp::kData;
    case cmd::kBlockWrite:
      if (count >= 3) auto_stop_ms = (((data[2] >> 16) & 0xFF) + 1) * 250;
      return resp::kAck;
    case cmd::kSetCondition:
      if (count >= 2) set_condition(data[1]);
      return resp::kAck;
    default:
      return resp::kUnknownCommand;
  }
}

void VibrationPack::set_condition(uint32_t c) {
  condition = c;
  const uint32_t power_a = (c >> 8) & 7;
  const uint32_t power_b = (c >> 12) & 7;
  const uint32_t f = (c >> 16) & 0xFF;
  const uint32_t magnitude = c >> 24;
  const int32_t step = (c & 0x8000) ? -int32_t(magnitude) : (c & 0x800) ? int32_t(magnitude) : 0;
  uint32_t duration = auto_stop_ms;
  // With c = 0x02140F00, magnitude 2, power 7 and f 20 give 2 * 7 * 1000 / 20 = 700 ms, shorter
  // than the default 5000. Testing f first avoids a division by zero; when the condition fails,
  // the auto-stop time applies.
  if (f != 0 && (!(c & 1) || step != 0)) {
    const uint32_t t = step != 0 ? magnitude * std::max(power_a, power_b) * 1000 / f : 1000 / f;
    duration = std::min(duration, t);
  }
  ++set_count;
  if (rumble) {
    const float intensity = std::min(float(power_a + power_b) / 7.0f, 1.0f);
    rumble(intensity, intensity > 0.0f ? duration : 0);
  }
}

}  // namespace vorda::maple
