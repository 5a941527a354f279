/*
 * Decides whether an executable matches a game description and words the first mismatch it finds.
 * A digest in the description settles the question alone. Without one, the image is laid at its
 * link address, the entry, relocated blocks, extra functions and hooks are tested against its
 * bounds, and the entry and extra functions are then walked as code. The bounds tests come first,
 * so the walk starts inside the image.
 */
#include "host/executable_check.hpp"

#include <cctype>
#include <cstdio>
#include <optional>
#include <set>

#include "host/sha1.hpp"
#include "tools/translator/plausible.hpp"

namespace vorda::host {
namespace {

std::string hex32(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

std::string lower(std::string text) {
  for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The executable laid at its link address.
struct LaidImage {
  const std::vector<uint8_t>& bytes;
  uint32_t base;
  // The sum is 64-bit, so a large size cannot wrap round to a small one. With base 0x8C010000 and
  // 0x100 bytes, address 0x8C0100FE with size 2 ends at 0x100 and fits; size 3 does not.
  bool contains(uint32_t address, uint64_t size) const {
    return address >= base && uint64_t(address - base) + size <= bytes.size();
  }
  // Little-endian: bytes 09 00 give 0x0009. There is no bounds check here, so contains has to hold
  // for two bytes first.
  uint16_t word(uint32_t address) const {
    const size_t at = address - base;
    return uint16_t(bytes[at] | (bytes[at + 1] << 8));
  }
};

}  // namespace

std::string executable_mismatch(const GameDescription& description, const std::vector<uint8_t>& executable) {
  if (!description.sha1_1st_read.empty()) {
    const std::string digest = sha1_hex(executable.data(), executable.size());
    if (digest == lower(description.sha1_1st_read)) return "";
    return "its SHA-1 is " + digest + ", the description's " + lower(description.sha1_1st_read);
  }
  if (executable.empty()) return "it is empty";
  const LaidImage laid{executable, description.link_address};
  const uint64_t start = description.link_address, end = start + executable.size();
  // The range is printed with its last byte included; the empty check above keeps end - 1 from
  // falling below start.
  const std::string image = hex32(uint32_t(start)) + "-" + hex32(uint32_t(end - 1));
  if (!laid.contains(description.entry, 2))
    return "the entry " + hex32(description.entry) + " lies outside its " + image;
  for (const Relocation& r : description.relocations)
    if (!laid.contains(r.source, r.size))
      return "the relocated block " + hex32(r.source) + " + " + hex32(r.size) + " lies outside its " + image;
  for (uint32_t address : description.extra)
    if (!laid.contains(address, 2)) return "the function " + hex32(address) + " lies outside its " + image;
  for (const auto& [address, name] : description.hooks)
    if (!laid.contains(address, 2)) return "the hook " + hex32(address) + " (" + name + ") lies outside its " + image;
  // Without a digest the starts must also look like code, as the translator
  // judges a start it finds; a path may end at another of them, and the
  // entry's in an idle loop.
  std::set<uint32_t> starts(description.extra.begin(), description.extra.end());
  starts.insert(description.entry);
  const auto code = [&](uint32_t address) -> std::string {
    // SH-4 instructions are 16 bits wide and lie at even addresses, so an odd start is refused
    // before the walk.
    if (address & 1) return "an odd address";
    return xlate::code_plausibility(
        laid, address,
        [&](uint32_t a) -> std::optional<std::string> {
          if (a != address && starts.count(a)) return std::string();
          return std::nullopt;
        },
        address == description.entry);
  };
  if (std::string why = code(description.entry); !why.empty())
    return "the entry " + hex32(description.entry) + " is not code: " + why;
  for (uint32_t address : description.extra)
    if (std::string why = code(address); !why.empty()) return "the function " + hex32(address) + " is not code: " + why;
  return "";
}

}  // namespace vorda::host
