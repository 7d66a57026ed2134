// Shader output by blend family: 0 straight alpha, 1 premultiplied, 2 towards white by alpha.
layout(constant_id = 0) const int OUT_MODE = 0;
vec4 nelOutput(vec4 c) {
  if (OUT_MODE == 1) return vec4(c.rgb * c.a, c.a);
  if (OUT_MODE == 2) return vec4(mix(vec3(1.0), c.rgb, c.a), c.a);
  return c;
}
