#version 450
layout(set = 0, binding = 1) uniform TexturedUbo { mat4 projection; } ubo;
layout(location = 0) in vec2 inPos;
layout(location = 1) in vec2 inUv;
layout(location = 2) in vec4 inColor;
layout(location = 0) out vec2 vUv;
layout(location = 1) out vec4 vColor;
void main() {
  vUv = inUv;
  vColor = inColor;
  gl_Position = ubo.projection * vec4(inPos, 0.0, 1.0);
}
