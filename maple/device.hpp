#pragma once
// A peripheral on the Maple bus: it answers one frame at a time with a
// response code and a reply payload, built byte by byte (multi-byte values
// least significant byte first; the bus regroups the bytes into words).

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vorda::maple {

namespace cmd {
inline constexpr uint8_t kDeviceInfo = 1;
inline constexpr uint8_t kExtDeviceInfo = 2;
inline constexpr uint8_t kReset = 3;
inline constexpr uint8_t kShutdown = 4;
inline constexpr uint8_t kGetCondition = 9;
inline constexpr uint8_t kGetMediaInfo = 10;
inline constexpr uint8_t kBlockRead = 11;
inline constexpr uint8_t kBlockWrite = 12;
inline constexpr uint8_t kGetLastError = 13;
inline constexpr uint8_t kSetCondition = 14;
}  // namespace cmd

namespace resp {
inline constexpr int8_t kDeviceInfo = 5;
inline constexpr int8_t kExtDeviceInfo = 6;
inline constexpr int8_t kAck = 7;
inline constexpr int8_t kData = 8;
inline constexpr int8_t kFunctionUnsupported = -2;
inline constexpr int8_t kUnknownCommand = -3;
inline constexpr int8_t kFileError = -5;
}  // namespace resp

class Device {
 public:
  virtual ~Device() = default;
  virtual uint32_t function_mask() const = 0;
  // `data` holds `count` words in host order; the payload is appended to `reply`.
  virtual int8_t handle(uint8_t command, const uint32_t* data, size_t count, std::vector<uint8_t>& reply) = 0;
};

// What a device-info reply says about a device.
struct Identity {
  uint32_t function_mask;
  uint32_t function_data[3];
  const char* name;
  uint16_t standby_current;
  uint16_t max_current;
  const char* version;  // 80 characters
};

inline void append16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}

inline void append32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

// Exactly `width` bytes: the text up to its terminator, cut at width, then spaces.
inline void append_padded(std::vector<uint8_t>& out, const char* text, size_t width) {
  size_t i = 0;
  for (; i < width && text[i] != '\0'; ++i) out.push_back(uint8_t(text[i]));
  out.insert(out.end(), width - i, uint8_t(' '));
}

inline void append_name(std::vector<uint8_t>& out, const char* text) { append_padded(out, text, 30); }

inline void append_license(std::vector<uint8_t>& out) {
  append_padded(out, "Produced By or Under License From SEGA ENTERPRISES,LTD.", 60);
}

// The 112-byte device info, or with `extended` the 192-byte one ending in the version text.
inline void append_device_info(std::vector<uint8_t>& out, const Identity& id, bool extended) {
  append32(out, id.function_mask);
  for (uint32_t w : id.function_data) append32(out, w);
  out.push_back(0xFF);  // area code
  out.push_back(0);     // connector direction
  append_name(out, id.name);
  append_license(out);
  append16(out, id.standby_current);
  append16(out, id.max_current);
  if (extended) {
    append_padded(out, id.version, 80);
    while (out.size() % 4 != 0) out.push_back(0);
  }
}

// Answers the commands every device shares; false when `command` is not one of them.
inline bool handle_info(const Identity& id, uint8_t command, std::vector<uint8_t>& reply, int8_t& response) {
  if (command != cmd::kDeviceInfo && command != cmd::kExtDeviceInfo) return false;
  const bool extended = command == cmd::kExtDeviceInfo;
  append_device_info(reply, id, extended);
  response = extended ? resp::kExtDeviceInfo : resp::kDeviceInfo;
  return true;
}

}  // namespace vorda::maple
