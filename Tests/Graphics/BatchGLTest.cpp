// The built-in programs on OpenGL, drawn through the batch: texture times
// colour, the alpha test, fog and lighting.
#include "Files/Graphics_API/DeviceTexture.h"
#include "Files/Graphics_API/Graphics_Batch.h"
#include "Support/GraphicsFixture.h"

#include <bit>
#include <cstring>

namespace
{
class BatchGLTest : public OffscreenGLTest
{
  protected:
    void SetUp() override
    {
        OffscreenGLTest::SetUp();
        if (!device) return;
        BindTarget();
        float identity[16];
        Matrix_Identity(identity);
        Matrix_Set(MATRIX_WORLD, identity); // earlier tests may leave a world matrix
        Vertex_CreateBuiltinShaders();
        g_RenderStateManager.SetRenderState(12, 0); // no blending: colours land as computed
        g_RenderStateManager.SetRenderState(2, 0);  // no depth test
    }
    void TearDown() override
    {
        if (device)
        {
            Vertex_FlushBatch();
            Vertex_ReleaseDeviceObjects();
            for (GraphicsLight& l : g_Lights) l = GraphicsLight{};
            g_AmbientColour = 0;
        }
        OffscreenGLTest::TearDown();
    }
    // A quad of coloured vertices (format 16) through the batch.
    void Coloured(float x0, float x1, float z, uint32_t colour)
    {
        const std::vector<float> q = Quad(x0, 0, x1, float(kSize), z, colour);
        std::memcpy(Vertex_AllocVerts(kPrimTriangleList, nullptr, 16, 6), q.data(), q.size() * 4);
        Vertex_FlushBatch();
    }
    static float Bits(uint32_t v) { return std::bit_cast<float>(v); }
};

TEST_F(BatchGLTest, TexturedVerticesMultiplyTextureByColour)
{
    const uint32_t texel = 0xFF8040FF; // red 255, green 64, blue 128
    DeviceTexture* texture = Graphics_CreateTextureFromPixels(&texel, 4, 1, 1, nullptr, 6);
    ASSERT_NE(texture, nullptr);
    // Format 24: u, v, colour, x, y, z; the colour halves green.
    const std::vector<float> q = Quad(0, 0, kSize, kSize, 0, 0xFFFF80FF);
    std::vector<float> v;
    for (size_t i = 0; i < 6; ++i)
    {
        v.insert(v.end(), {0.5f, 0.5f, q[i * 4 + 3], q[i * 4], q[i * 4 + 1], q[i * 4 + 2]});
    }
    std::memcpy(Vertex_AllocVerts(kPrimTriangleList, texture, 24, 6), v.data(),
                v.size() * 4);
    Vertex_FlushBatch();
    EXPECT_TRUE(ColourNear(Pixel(8, 8), 0xFF8020FF)) << std::hex << Pixel(8, 8);
    Graphics_FreeTexture(texture);
}

TEST_F(BatchGLTest, AlphaTestDrawsOnlyAlphaAboveTheReference)
{
    g_RenderStateManager.SetRenderState(5, 1);
    g_RenderStateManager.SetRenderState(10, 128);
    Coloured(0, 8, 0, 0x80FFFFFF);
    Coloured(8, 16, 0, 0x81FFFFFF);
    EXPECT_EQ(Pixel(4, 8) & 0xFFFFFF, 0u);
    EXPECT_EQ(Pixel(12, 8) & 0xFFFFFF, 0xFFFFFFu);
}

TEST_F(BatchGLTest, FogReachesItsColourAtTheFogEnd)
{
    float worldView[16];
    Matrix_Get(MATRIX_WORLD_VIEW, worldView);
    const float viewZ = 0 * worldView[2] + 0 * worldView[6] + 0 * worldView[10] + worldView[14];
    g_RenderStateManager.SetRenderState(13, 1);
    g_RenderStateManager.SetRenderState(15, 0x0000FF);                              // red fog
    g_RenderStateManager.SetRenderState(17, std::bit_cast<uint32_t>(viewZ - 100.0f)); // start
    g_RenderStateManager.SetRenderState(18, std::bit_cast<uint32_t>(viewZ));          // end
    Coloured(0, 8, 0, 0xFF00FF00);
    // Nearer than the fog start: 1000 towards the eye keeps its colour.
    const float nearer = worldView[10] > 0 ? -1000.0f : 1000.0f;
    Coloured(8, 16, nearer, 0xFF00FF00);
    EXPECT_TRUE(ColourNear(Pixel(4, 8), 0xFF0000FF)) << std::hex << Pixel(4, 8);
    EXPECT_TRUE(ColourNear(Pixel(12, 8), 0xFF00FF00)) << std::hex << Pixel(12, 8);
}

TEST_F(BatchGLTest, LitVerticesTakeTheirColourFromLightsAndAmbient)
{
    const uint32_t white = 0xFFFFFFFF;
    DeviceTexture* texture = Graphics_CreateTextureFromPixels(&white, 4, 1, 1, nullptr, 6);
    ASSERT_NE(texture, nullptr);
    Graphics_SetLighting(true);
    auto draw = [&](float x0, float x1) {
        // Format 36: position, normal (towards the eye), colour, u, v.
        const std::vector<float> q = Quad(x0, 0, x1, kSize, 0, 0x80FFFFFF);
        std::vector<float> v;
        for (size_t i = 0; i < 6; ++i)
            v.insert(v.end(), {q[i * 4], q[i * 4 + 1], q[i * 4 + 2], 0, 0, -1, q[i * 4 + 3], 0.5f, 0.5f});
        std::memcpy(Vertex_AllocVerts(kPrimTriangleList, texture, 36, 6),
                    v.data(), v.size() * 4);
        Vertex_FlushBatch();
    };
    // No light and a black ambient: black, the alpha kept.
    draw(0, 8);
    // A red directional light shining along +z lights the quad red.
    g_Lights[0] = {true, 0, 0, 0, 1, 0, 0xFF0000FF};
    StateManager_MarkAllConstantsDirty();
    draw(8, 16);
    EXPECT_EQ(Pixel(4, 8), 0x80000000u) << std::hex << Pixel(4, 8);
    EXPECT_TRUE(ColourNear(Pixel(12, 8), 0x800000FF)) << std::hex << Pixel(12, 8);
    Graphics_SetLighting(false);
    Graphics_FreeTexture(texture);
}
} // namespace
