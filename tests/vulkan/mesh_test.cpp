// Meshes drawn with depth into render targets whose colour is an ordinary texture slot.
#include <gtest/gtest.h>

#include "vk_fixture.h"

// Runs meshes and render targets on a live Vulkan device and skips where none starts. One test
// walks the refusals and successes of creating and resizing, then expects the same calls to fail
// on a software renderer. The other records a rectangle, a mesh drawn into a target and that
// target's texture within one frame, then reads pixels back to show that the mesh draw neither
// lost earlier content nor came too late to be sampled.
static const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

TEST(VulkanMesh, CreationChecksCountsAndTargetSizes) {
  VkRendererFixture v;
  REQUIRE_VULKAN(v);
  MeshVertex tri[4] = {};
  LogCapture log;
  // Four vertices are refused even though the array holds four, since they don't divide into whole
  // triangles.
  EXPECT_EQ(gpuMeshCreate(v.r, tri, 4), nullptr);
  EXPECT_EQ(gpuMeshCreate(v.r, nullptr, 3), nullptr);
  EXPECT_EQ(gpuMeshCreate(v.r, tri, 0), nullptr);
  GpuMesh *m = gpuMeshCreate(v.r, tri, 3);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(gpuMeshVertexCount(m), 3);
  EXPECT_EQ(gpuMeshVertexCount(nullptr), 0);
  EXPECT_EQ(LogCapture::count(log.text(), "vulkan: mesh 3 vertices, 0.0 MB"), 1);
  // The limit is read from the device so that limit + 1 is too large on whichever one runs the
  // test.
  int limit = (int)v.r->backend->vk->core->properties.limits.maxImageDimension2D;
  EXPECT_EQ(gpuTargetCreate(v.r, limit + 1, 4), nullptr);
  EXPECT_EQ(gpuTargetCreate(v.r, 0, 4), nullptr);
  GpuTarget *t = gpuTargetCreate(v.r, 32, 16);
  ASSERT_NE(t, nullptr);
  Texture *color = gpuTargetTexture(t);
  ASSERT_NE(color, nullptr);
  EXPECT_EQ(gpuTargetResize(t, 32, 16), 1);
  EXPECT_EQ(gpuTargetTexture(t), color);  // same size: untouched
  EXPECT_EQ(gpuTargetResize(t, limit + 1, 16), 0);
  // Succeeding here also shows that the refused resize above left the target usable.
  EXPECT_EQ(gpuTargetResize(t, 48, 24), 1);
  EXPECT_EQ(gpuTargetTexture(t)->width, 48);
  EXPECT_TRUE(rendererMeshSupported(v.r));
  SoftFixture s;
  EXPECT_EQ(gpuMeshCreate(s.r, tri, 3), nullptr);
  EXPECT_EQ(gpuTargetCreate(s.r, 8, 8), nullptr);
  EXPECT_FALSE(rendererMeshSupported(s.r));
  gpuTargetDestroy(t);
  gpuMeshDestroy(m);
  // This device has no 2048-entry table: no materials, everything else draws.
  if (!v.r->backend->vk->core->textureTable) {
    EXPECT_EQ(gpuMaterialsAvailable(v.r), 0);
    EXPECT_EQ(gpuMaterialCreate(v.r, nullptr, 0), nullptr);
  }
}

TEST(VulkanMesh, DrawnMeshShowsThroughTheTargetTexture) {
  VkRendererFixture v;
  REQUIRE_VULKAN(v);
  // One triangle covering the whole target, facing the viewer, white, lit by its normal.
  MeshVertex tri[3] = {{{-3, -1, 0.5f}, {0, 0, 1}, {1, 1, 1}}, {{1, 3, 0.5f}, {0, 0, 1}, {1, 1, 1}},
                       {{1, -1, 0.5f}, {0, 0, 1}, {1, 1, 1}}};
  // With identity matrices the corners stay as given: the long edge follows y = x + 2 and passes
  // through (-1, 1), so the square from -1 to 1 is covered.
  GpuMesh *m = gpuMeshCreate(v.r, tri, 3);
  ASSERT_NE(m, nullptr);
  GpuTarget *t = gpuTargetCreate(v.r, 16, 16);
  ASSERT_NE(t, nullptr);
  const float clear[4] = {0, 0, 1, 1};
  v.frame(64, 32, Color{0, 0, 0, 1});
  const Color red{1, 0, 0, 1}, white{1, 1, 1, 1};
  drawRect(v.r, 0, 0, 8, 8, &red);  // before the mesh: kept
  int drawn = gpuMeshDraw(v.r, t, m, kIdentity, kIdentity, clear);
  int noTarget = gpuMeshDraw(v.r, nullptr, m, kIdentity, kIdentity, clear);
  drawTexture(v.r, 32, 0, 32, 32, gpuTargetTexture(t), &white, 0, 0, 1, 1);
  std::vector<uint32_t> px = v.finish();
  ASSERT_FALSE(px.empty());
  EXPECT_EQ(drawn, 1);
  EXPECT_EQ(noTarget, 0);
  EXPECT_EQ(px[4 * 64 + 4] & 0xFFFFFF, 0xFF0000u);
  // Row 16, column 48 is the middle of the textured square at x 32 to 63. The target was cleared
  // to blue, so a high red channel can only come from the mesh.
  uint32_t c = px[16 * 64 + 48];
  // Light 0.22 + 0.85 clamps to 1: white through the sRGB encoding.
  EXPECT_GE((c >> 16) & 255, 250u) << std::hex << c;
  EXPECT_GE(c & 255, 250u) << std::hex << c;
  gpuTargetDestroy(t);
  gpuMeshDestroy(m);
}
