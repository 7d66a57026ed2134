#version 450
#extension GL_GOOGLE_include_directive : require
#include "output.glsl"
layout(location = 0) in vec2 vPos;
layout(location = 1) in vec4 vColA;
layout(location = 2) in vec4 vColB;
layout(location = 3) in vec4 vParams;
layout(location = 4) flat in float vMode;
layout(location = 5) flat in float vKind;
layout(location = 0) out vec4 outColor;
const float PI = 3.14159265358979;

float grainHash(uvec2 p) {
  uint h = p.x * 374761393u + p.y * 668265263u + uint(vParams.x) * 2246822519u;
  h = (h ^ (h >> 13u)) * 1274126177u;
  h = h ^ (h >> 16u);
  return float(h & 65535u) * 1.52590219e-05;
}

float fallGauss(float dist, float sigma) {
  float z = dist / (sigma * 1.41421354);
  float a = abs(z);
  float t = 1.0 / (1.0 + 0.327591091 * a);
  float poly = t * (0.254829586 + t * (-0.284496725 + t * (1.42141378 + t * (-1.45315206 + t * 1.06140542))));
  float e = poly * exp(-a * a);
  return z >= 0.0 ? 0.5 * e : 1.0 - 0.5 * e;
}

float sdArcEnd(vec2 rel, float a, float midR, float halfT) {
  vec2 dir = vec2(cos(a), sin(a));
  float t = clamp(dot(rel, dir), midR - halfT, midR + halfT);
  return length(rel - dir * t);
}

vec2 rotateBy(vec2 q, float angle) {
  float c = cos(angle), s = sin(angle);
  return vec2(c * q.x - s * q.y, s * q.x + c * q.y);
}

float sdShape(vec2 position, float kind) {
  int k = int(kind + 0.5);
  vec2 q = position - vParams.xy;
  if (k == 0) return length(q) - vParams.z;
  if (k == 1) return max(length(q) - vParams.w, vParams.z - length(q));
  if (k == 2) {
    float mid = vColB.x, halfA = vColB.y;
    float angle = atan(q.y, q.x) - mid;
    angle = mod(angle + PI, 2.0 * PI) - PI;
    if (abs(angle) <= halfA) return abs(length(q) - vParams.z) - vParams.w;
    return min(sdArcEnd(q, mid - halfA, vParams.z, vParams.w), sdArcEnd(q, mid + halfA, vParams.z, vParams.w));
  }
  if (k == 3) {
    vec2 pa = position - vParams.xy, ba = vParams.zw - vParams.xy;
    float bb = dot(ba, ba);
    float h = bb > 0.0 ? clamp(dot(pa, ba) / bb, 0.0, 1.0) : 0.0;
    return length(pa - ba * h) - vColB.x;
  }
  if (k == 4) {
    vec2 halfSize = vParams.zw;
    float cr = min(vColB.x, min(vParams.z, vParams.w));
    vec2 p = rotateBy(q, -vColB.y);
    vec2 dd = abs(p) - (halfSize - cr);
    return length(max(dd, 0.0)) + min(max(dd.x, dd.y), 0.0) - cr;
  }
  if (k == 6) {
    vec2 p = rotateBy(q, -vColB.y);
    float he = vColB.x, r1 = vParams.z, r2 = vParams.w;
    vec2 k1 = vec2(r2, he), k2 = vec2(r2 - r1, 2.0 * he);
    p.x = abs(p.x);
    vec2 ca = vec2(p.x - min(p.x, p.y < 0.0 ? r1 : r2), abs(p.y) - he);
    float kk = dot(k2, k2);
    vec2 cb = p - k1 + k2 * (kk > 0.0 ? clamp(dot(k1 - p, k2) / kk, 0.0, 1.0) : 0.0);
    float s = (cb.x < 0.0 && ca.y < 0.0) ? -1.0 : 1.0;
    return s * sqrt(min(dot(ca, ca), dot(cb, cb)));
  }
  float n = max(vColB.x, 3.0);
  float seg = 2.0 * PI / (2.0 * n);
  float angle = mod(atan(q.y, q.x) - vColB.y, 2.0 * seg);
  if (angle > seg) angle = 2.0 * seg - angle;
  vec2 apex = vec2(vParams.z, 0.0);
  vec2 valley = vec2(cos(seg), sin(seg)) * vParams.w;
  vec2 pf = vec2(cos(angle), sin(angle)) * length(q);
  vec2 pa = pf - apex, ba = valley - apex;
  float bb = dot(ba, ba);
  float h = bb > 0.0 ? clamp(dot(pa, ba) / bb, 0.0, 1.0) : 0.0;
  float du = length(pa - ba * h);
  float s1 = ba.x * pa.y - ba.y * pa.x;
  float s2 = ba.x * (-apex.y) - ba.y * (-apex.x);
  return s1 * s2 > 0.0 ? -du : du;
}

void main() {
  vec4 c;
  if (vMode > 4.5) {
    float cell = max(vParams.y, 1.0);
    float n = grainHash(uvec2(floor(gl_FragCoord.xy / cell))) - 0.5;
    c = vec4(vec3(n > 0.0 ? 1.0 : 0.0), vColA.a * abs(n) * 2.0);
  } else if (vMode < 0.5) {
    c = vColA;
  } else if (vMode < 1.5) {
    vec2 axis = vParams.zw - vParams.xy;
    float l = dot(axis, axis);
    float t = l > 0.0 ? clamp(dot(vPos - vParams.xy, axis) / l, 0.0, 1.0) : 0.0;
    c = mix(vColA, vColB, t);
  } else if (vMode < 2.5) {
    float span = max(vParams.w - vParams.z, 1e-6);
    float t = clamp((length(vPos - vParams.xy) - vParams.z) / span, 0.0, 1.0);
    c = mix(vColA, vColB, t);
  } else {
    float d = sdShape(vPos, vKind) - vColB.z;
    float sigma = max(vColB.w, 0.35);
    float alpha = vMode < 3.5 ? fallGauss(d, sigma) : (d <= 0.0 ? fallGauss(-d, sigma) : 0.0);
    c = vec4(vColA.rgb, vColA.a * alpha);
  }
  outColor = nelOutput(c);
}
