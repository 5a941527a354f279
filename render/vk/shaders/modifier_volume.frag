#version 450
#extension GL_GOOGLE_include_directive : require
#include "push_constants.glsl"

layout(location = 0) noperspective in float v_z;
layout(location = 0) out vec4 out_colour;

void main() {
  out_colour = vec4(0.0, 0.0, 0.0, pc.alpha_ref);
  gl_FragDepth = depth_of(v_z);
}
