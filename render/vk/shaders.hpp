#pragma once
// The renderer's four shader programs as SPIR-V, compiled from shaders/ at build time.

#include <cstddef>
#include <cstdint>
#include <span>

namespace vorda::render::vk::shaders {

std::span<const uint32_t> polygon_vertex();
std::span<const uint32_t> polygon_fragment();
std::span<const uint32_t> modifier_volume_vertex();
std::span<const uint32_t> modifier_volume_fragment();

}  // namespace vorda::render::vk::shaders
