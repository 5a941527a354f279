#include "host/executable_check.hpp"

#include <cctype>
#include <cstdio>

#include "host/sha1.hpp"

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

}  // namespace

std::string executable_mismatch(const GameDescription& description, const std::vector<uint8_t>& executable) {
  if (!description.sha1_1st_read.empty()) {
    const std::string digest = sha1_hex(executable.data(), executable.size());
    if (digest == lower(description.sha1_1st_read)) return "";
    return "its SHA-1 is " + digest + ", the description's " + lower(description.sha1_1st_read);
  }
  if (executable.empty()) return "it is empty";
  const uint64_t start = description.link_address, end = start + executable.size();
  const auto inside = [&](uint32_t address, uint64_t size) { return address >= start && address + size <= end; };
  const std::string image = hex32(uint32_t(start)) + "-" + hex32(uint32_t(end - 1));
  if (!inside(description.entry, 2)) return "the entry " + hex32(description.entry) + " lies outside its " + image;
  for (const Relocation& r : description.relocations)
    if (!inside(r.source, r.size))
      return "the relocated block " + hex32(r.source) + " + " + hex32(r.size) + " lies outside its " + image;
  for (uint32_t address : description.extra)
    if (!inside(address, 2)) return "the function " + hex32(address) + " lies outside its " + image;
  for (const auto& [address, name] : description.hooks)
    if (!inside(address, 2)) return "the hook " + hex32(address) + " (" + name + ") lies outside its " + image;
  return "";
}

}  // namespace vorda::host
