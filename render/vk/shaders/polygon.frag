#version 450
#extension GL_GOOGLE_include_directive : require
#include "push_constants.glsl"

layout(set = 0, binding = 0) uniform sampler2D tex;

layout(location = 0) noperspective in vec4 v_base;
layout(location = 1) noperspective in vec4 v_offset;
layout(location = 2) noperspective in vec3 v_uvz;
layout(location = 3) noperspective in float v_fog;

layout(location = 0) out vec4 out_colour;

const uint kTextured = 4u;
const uint kIgnoreTextureAlpha = 8u;
const uint kOffset = 16u;
const uint kPunchThrough = 32u;
const uint kUseAlpha = 64u;
const uint kOutsideClip = 512u;

void main() {
  const uint flags = pc.flags;
  if ((flags & kOutsideClip) != 0u && gl_FragCoord.x >= pc.clip.x && gl_FragCoord.x < pc.clip.z &&
      gl_FragCoord.y >= pc.clip.y && gl_FragCoord.y < pc.clip.w)
    discard;

  const float z = v_uvz.z;
  vec4 base = v_base / z;
  const vec4 offs = v_offset / z;
  const vec2 uv = v_uvz.xy / z;
  const uint fog = (flags >> 7) & 3u;

  if ((flags & kUseAlpha) == 0u) base.a = 1.0;
  if (fog == 3u) base = vec4(pc.fog_table.rgb, v_fog);

  vec4 c = base;
  if ((flags & kTextured) != 0u) {
    vec4 t = texture(tex, uv);
    if ((flags & kIgnoreTextureAlpha) != 0u) t.a = 1.0;
    const uint shading = flags & 3u;
    if (shading == 0u) c = t;                                           // decal
    else if (shading == 1u) c = vec4(t.rgb * base.rgb, t.a);            // modulate
    else if (shading == 2u) c = vec4(mix(base.rgb, t.rgb, t.a), base.a);  // decal alpha
    else c = t * base;                                                  // modulate alpha
  }
  if ((flags & kOffset) != 0u) c.rgb += offs.rgb;

  if (fog == 0u) c.rgb = mix(c.rgb, pc.fog_table.rgb, v_fog);
  else if (fog == 1u && (flags & kOffset) != 0u) c.rgb = mix(c.rgb, pc.fog_vertex.rgb, offs.a);

  if ((flags & kPunchThrough) != 0u) {
    const float a = round(clamp(c.a, 0.0, 1.0) * 255.0) / 255.0;
    if (a < pc.alpha_ref) discard;
    c.a = 1.0;
  }
  out_colour = clamp(c, 0.0, 1.0);
  gl_FragDepth = depth_of(z);
}
