// The 80-byte push-constant block every pipeline shares.
layout(push_constant) uniform PushConstants {
  vec2 scale;       // 2 / width, 2 / height of the guest rectangle
  vec2 offset;      // -1 - 2x / width, -1 - 2y / height
  uint flags;
  float alpha_ref;  // punch-through reference; shadow alpha for modifier volumes
  vec2 unused;
  vec4 fog_vertex;  // FOG_COL_VERT
  vec4 fog_table;   // FOG_COL_RAM
  vec4 clip;        // outside-clip rectangle x0, y0, x1, y1 in target pixels
} pc;

// A nearer fragment (larger 1/w) gets the larger depth.
float depth_of(float z) {
  return clamp(log2(1.0 + max(100000.0 * z, -0.999999)) / 34.0, 0.0, 1.0);
}
