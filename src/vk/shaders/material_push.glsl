layout(push_constant) uniform MaterialPush {
  vec4 rect;
  vec4 uv;
  int textureIndex[4];
  vec4 params[5];
} pc;
