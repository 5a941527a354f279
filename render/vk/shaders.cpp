/*
 * Embeds the SPIR-V words of the four shader programs in the binary and hands them out as spans.
 */
#include "render/vk/shaders.hpp"

namespace vorda::render::vk::shaders {

namespace {
// The included text becomes the array's initialiser, so it must be a plain list of 32-bit words.
// The arrays have static storage, so the spans stay valid for the whole run.
const uint32_t kPolygonVertex[] = {
#include "polygon.vert.inc"
};
const uint32_t kPolygonFragment[] = {
#include "polygon.frag.inc"
};
const uint32_t kModifierVolumeVertex[] = {
#include "modifier_volume.vert.inc"
};
const uint32_t kModifierVolumeFragment[] = {
#include "modifier_volume.frag.inc"
};
}  // namespace

std::span<const uint32_t> polygon_vertex() { return kPolygonVertex; }
std::span<const uint32_t> polygon_fragment() { return kPolygonFragment; }
std::span<const uint32_t> modifier_volume_vertex() { return kModifierVolumeVertex; }
std::span<const uint32_t> modifier_volume_fragment() { return kModifierVolumeFragment; }

}  // namespace vorda::render::vk::shaders
