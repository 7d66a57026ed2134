#version 450
layout(set = 0, binding = 1) uniform ShapeUbo { mat4 projection; } ubo;
layout(location = 0) in vec2 inPos;
layout(location = 1) in vec4 inColA;
layout(location = 2) in vec4 inColB;
layout(location = 3) in vec4 inParams;
layout(location = 4) in float inMode;
layout(location = 5) in float inKind;
layout(location = 0) out vec2 vPos;
layout(location = 1) out vec4 vColA;
layout(location = 2) out vec4 vColB;
layout(location = 3) out vec4 vParams;
layout(location = 4) flat out float vMode;
layout(location = 5) flat out float vKind;
void main() {
  vPos = inPos;
  vColA = inColA;
  vColB = inColB;
  vParams = inParams;
  vMode = inMode;
  vKind = inKind;
  gl_Position = ubo.projection * vec4(inPos, 0.0, 1.0);
}
