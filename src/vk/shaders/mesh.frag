#version 450
layout(location = 0) in vec3 vNormal;
layout(location = 1) in vec3 vColor;
layout(location = 0) out vec4 outColor;
vec3 linearToSrgb(vec3 c) {
  vec3 lo = c * 12.92;
  vec3 hi = 1.055 * pow(c, vec3(1.0 / 2.4)) - 0.055;
  return mix(hi, lo, step(c, vec3(0.0031308)) * (1.0 - step(vec3(0.0031308), c)));
}
void main() {
  float light = 0.22 + 0.85 * abs(normalize(vNormal).z);
  vec3 c = clamp(vColor * light, 0.0, 1.0);
  outColor = vec4(linearToSrgb(c), 1.0);
}
