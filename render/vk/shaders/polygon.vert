#version 450
#extension GL_GOOGLE_include_directive : require
#include "push_constants.glsl"

layout(location = 0) in vec3 in_position;  // guest pixels; z = 1/w
layout(location = 1) in vec2 in_uv;
layout(location = 2) in vec4 in_base;
layout(location = 3) in vec4 in_offset;
layout(location = 4) in float in_fog;

// Everything is interpolated linearly in screen space, premultiplied by z = 1/w; the fragment
// program divides by the interpolated z for perspective-correct values.
layout(location = 0) noperspective out vec4 v_base;
layout(location = 1) noperspective out vec4 v_offset;
layout(location = 2) noperspective out vec3 v_uvz;
layout(location = 3) noperspective out float v_fog;

void main() {
  gl_Position = vec4(in_position.xy * pc.scale + pc.offset, 0.0, 1.0);
  float z = in_position.z;
  if (abs(z) < 1e-20) z = 1e-20;
  v_base = in_base * z;
  v_offset = in_offset * z;
  v_uvz = vec3(in_uv * z, z);
  v_fog = in_fog;
}
