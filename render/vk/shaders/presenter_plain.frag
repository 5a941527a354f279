#version 450
// A picture that is not reduced: one sample per pixel.
layout(push_constant) uniform Push {
  vec2 scale;
  vec2 offset;
  vec2 texel;
  vec2 ratio;
  float keep_alpha;
  float unused;
} pc;

layout(set = 0, binding = 0) uniform sampler2D source;
layout(location = 0) in vec2 uv;
layout(location = 0) out vec4 color;

void main() {
  const vec4 c = texture(source, uv);
  color = pc.keep_alpha > 0.5 ? c : vec4(c.rgb, 1.0);
}
