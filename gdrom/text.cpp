/*
 * Converts names between paths and UTF-8 strings, upper-cases ASCII, and escapes text for
 * messages. The escaping walks the text sequence by sequence, copying what its helper accepts and
 * writing any other byte as hex.
 */
#include "gdrom/text.hpp"

#include <cstdint>
#include <cstdio>

namespace vorda::gdrom {

namespace {

// Length of the well-formed UTF-8 sequence at s[i] that is not a control
// character, or 0.
size_t printable_sequence(std::string_view s, size_t i) {
  const auto byte = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  const uint8_t b = byte(i);
  if (b < 0x80) return (b < 0x20 || b == 0x7F) ? 0 : 1;
  size_t len;
  uint32_t cp;
  if (b >= 0xC2 && b <= 0xDF) {
    len = 2;
    cp = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    len = 3;
    cp = b & 0x0F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    len = 4;
    cp = b & 0x07;
  } else {
    // Continuation bytes without a lead, C0 and C1 (which could only start overlong forms) and F5
    // to FF end up here.
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: C3 A9 gives 3, then 0xE9.
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  const bool overlong = (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
  const bool invalid = overlong || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF;
  const bool c1_control = cp >= 0x80 && cp <= 0x9F;
  return (invalid || c1_control) ? 0 : len;
}

}  // namespace

std::string printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const size_t len = printable_sequence(text, i);
    if (len == 0) {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<uint8_t>(text[i]));
      out += hex;
      // Moves on by one byte only, so valid text right after a bad lead byte is kept.
      ++i;
    } else {
      out.append(text.substr(i, len));
      i += len;
    }
  }
  return out;
}

std::string utf8(const std::filesystem::path& p) {
  const std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

std::filesystem::path from_utf8(const std::string& s) {
  // Going through u8string makes the bytes count as UTF-8 whatever the platform's narrow encoding
  // is.
  return std::filesystem::path(std::u8string(s.begin(), s.end()));
}

std::string upper_ascii(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

}  // namespace vorda::gdrom
