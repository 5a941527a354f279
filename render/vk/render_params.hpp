#pragma once
// What the host shell fills in for each render: the guest rectangle mapped onto the target and the
// render registers the drawing reads.

#include "render/fog.hpp"

namespace vorda::render {

struct RenderParams {
  float x = 0, y = 0, width = 640, height = 480;  // guest rectangle that maps onto the target
  float alpha_reference = 0;                      // PT_ALPHA_REF bits 0-7 / 255
  float shadow_scale = 0.5f;                      // FPU_SHAD_SCALE bits 0-7 / 256
  bool autosort = true;  // FPU_PARAM_CFG bit 21 set or ISP_FEED_CFG bit 0 clear
  FogState fog;
};

}  // namespace vorda::render
