#version 450
#extension GL_GOOGLE_include_directive : require
#include "material_push.glsl"
layout(set = 0, binding = 0) uniform sampler2D textures[2048];
layout(location = 0) in vec2 vUv;
layout(location = 0) out vec4 outColor;
void main() { outColor = texture(textures[pc.textureIndex[0]], vUv); }
