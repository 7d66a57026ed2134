// Fragment push constants of the batch layout (72 bytes).
layout(push_constant) uniform PushBlock {
  uint textureIndex;
  float maskW;
  float maskH;
  float time;
  float speed;
  float freq;
  float smoothing;
  int isStatic;
  vec4 light;
  vec4 dark;
  float width;
  float pixelScale;
} pc;
