#version 450
layout(push_constant) uniform MeshPush { mat4 mvp; mat4 viewRotation; } pc;
layout(location = 0) in vec3 inPos;
layout(location = 1) in vec3 inNormal;
layout(location = 2) in vec3 inColor;
layout(location = 0) out vec3 vNormal;
layout(location = 1) out vec3 vColor;
void main() {
  gl_Position = pc.mvp * vec4(inPos, 1.0);
  vNormal = mat3(pc.viewRotation) * inNormal;
  vColor = inColor;
}
