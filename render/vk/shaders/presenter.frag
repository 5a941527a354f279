#version 450
// A reduced picture: a box average of up to 4 x 4 texels.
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
  ivec2 n = clamp(ivec2(ceil(pc.ratio - 0.05)), ivec2(1), ivec2(4));
  vec4 c;
  if (n == ivec2(1)) {
    c = texture(source, uv);
  } else {
    c = vec4(0.0);
    vec2 base = uv - vec2(n - 1) * 0.5 * pc.texel;
    for (int j = 0; j < n.y; ++j) {
      for (int i = 0; i < n.x; ++i) c += texture(source, base + vec2(i, j) * pc.texel);
    }
    c /= float(n.x * n.y);
  }
  color = pc.keep_alpha > 0.5 ? c : vec4(c.rgb, 1.0);
}
