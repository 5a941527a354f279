#version 450
// A picture that is not reduced: one sample per pixel. Pipelines that replace alpha by 1 leave
// the cleared alpha alone through their write mask.
layout(set = 0, binding = 0) uniform sampler2D source;
layout(location = 0) in vec2 uv;
layout(location = 0) out vec4 color;

void main() { color = texture(source, uv); }
