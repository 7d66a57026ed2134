#version 450
#extension GL_GOOGLE_include_directive : require
#include "output.glsl"
#include "push_block.glsl"
layout(set = 1, binding = 0) uniform sampler2D spanTexture;
layout(location = 0) in vec2 vUv;
layout(location = 1) in vec4 vColor;
layout(location = 0) out vec4 outColor;
void main() {
  outColor = nelOutput(texture(spanTexture, vUv) * vColor);
}
