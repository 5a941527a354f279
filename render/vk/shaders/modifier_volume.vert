#version 450
#extension GL_GOOGLE_include_directive : require
#include "push_constants.glsl"

layout(location = 0) in vec3 in_position;
layout(location = 0) noperspective out float v_z;

void main() {
  gl_Position = vec4(in_position.xy * pc.scale + pc.offset, 0.0, 1.0);
  v_z = in_position.z;
}
