#pragma once
// Integers from TOML values as toml++'s value<T>() converts them: an integer in
// T's range, a finite float with no fraction in that range, or a boolean. A float
// beyond a 64-bit integer's range is refused before toml++ casts it, since that
// cast is undefined for it.

#include <toml++/toml.h>

#include <optional>

namespace vorda::host {

template <class T>
std::optional<T> toml_integer(const toml::node* node) {
  if (!node) return std::nullopt;
  if (const auto* number = node->as_floating_point()) {
    const double value = number->get();
    if (!(value >= -0x1p63 && value < 0x1p63)) return std::nullopt;  // NaN too
  }
  return node->value<T>();
}

}  // namespace vorda::host
