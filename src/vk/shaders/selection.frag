#version 450
#extension GL_GOOGLE_include_directive : require
#include "push_block.glsl"
layout(set = 1, binding = 0) uniform sampler2D spanTexture;
layout(location = 0) in vec2 vUv;
layout(location = 1) in vec2 vScreen;
layout(location = 0) out vec4 outColor;
bool insideAt(vec2 uv) { return texture(spanTexture, uv).r > 0.5; }
void main() {
  bool inside = insideAt(vUv);
  vec2 texel = vec2(1.0 / pc.maskW, 1.0 / pc.maskH);
  vec2 cell = fract(vUv * vec2(pc.maskW, pc.maskH));
  float pxX = 1.0 / max(fwidth(vUv.x * pc.maskW), 1e-6);
  float pxY = 1.0 / max(fwidth(vUv.y * pc.maskH), 1e-6);
  float halfW = pc.width * pc.pixelScale * 0.5;
  bool edge = false;
  if (insideAt(vUv - vec2(texel.x, 0.0)) != inside && cell.x * pxX <= halfW) edge = true;
  else if (insideAt(vUv + vec2(texel.x, 0.0)) != inside && (1.0 - cell.x) * pxX <= halfW) edge = true;
  else if (insideAt(vUv - vec2(0.0, texel.y)) != inside && cell.y * pxY <= halfW) edge = true;
  else if (insideAt(vUv + vec2(0.0, texel.y)) != inside && (1.0 - cell.y) * pxY <= halfW) edge = true;
  if (!edge) discard;
  float phase = (vScreen.x + vScreen.y) * pc.freq;
  if (pc.isStatic == 0) phase += pc.time * pc.speed;
  float t = smoothstep(-pc.smoothing, pc.smoothing, sin(phase));
  outColor = mix(pc.dark, pc.light, t);
}
