#version 450
// The drawn rectangle as a strip of four vertices: only the picture is rasterised, not the bars.
layout(push_constant) uniform Push {
  vec2 scale;
  vec2 offset;
  vec2 texel;
  vec2 ratio;
  float keep_alpha;
  float unused;
} pc;

layout(location = 0) out vec2 uv;

void main() {
  uv = vec2(gl_VertexIndex & 1, (gl_VertexIndex >> 1) & 1);
  gl_Position = vec4((uv * 2.0 - 1.0) * pc.scale + pc.offset, 0.0, 1.0);
}
