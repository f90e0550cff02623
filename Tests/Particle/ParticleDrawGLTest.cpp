// Shape particles through OpenGL: the quad lands on its shape texture in the
// vertex batch, an additive particle adds onto what is drawn, and the blend
// factors the emitter found are set back afterwards.
#include "Files/Base/Random.h"
#include "Files/Graphics/EmbeddedImage.h"
#include "Files/Graphics_API/Graphics_Batch.h"
#include "Files/Particle/Particle_Init.h"
#include "Files/Particle/Particle_Main.h"
#include "Files/Runner/Header.h"
#include "Support/GraphicsFixture.h"

#include <cstdlib>

extern const uint8_t g_BuiltInImageTable[];

namespace
{
class ParticleDrawGL : public OffscreenGLTest
{
  protected:
    void SetUp() override
    {
        setenv("LP_NUM_THREADS", "2", 0);
        OffscreenGLTest::SetUp();
        if (!device) return;
        BindTarget();
        float identity[16];
        Matrix_Identity(identity);
        Matrix_Set(MATRIX_WORLD, identity);
        Vertex_CreateBuiltinShaders();
        g_RenderStateManager.SetRenderState(2, 0); // no depth test
        g_RenderStateManager.SetRenderState(12, 1); // blending on
        g_Header.major = 2;
        EmbeddedImage_Init(g_BuiltInImageTable);
        Particle_Shutdown();
        Particle_CreateShapeTextures();
        Random_SetSeed(1);
    }
    void TearDown() override
    {
        if (device)
        {
            Vertex_FlushBatch();
            Particle_Shutdown();
            Vertex_ReleaseDeviceObjects();
        }
        OffscreenGLTest::TearDown();
    }
    // A square particle (shape 2) of 16 x 16 pixels over the whole target.
    void Square(int32_t system, int32_t emitter, uint32_t colour, bool additive)
    {
        const int32_t type = ParticleType_Create();
        ParticleType_Shape(type, 2);
        ParticleType_SizeX(type, 0.25f, 0.25f, 0, 0);
        ParticleType_SizeY(type, 0.25f, 0.25f, 0, 0);
        ParticleType_Blend(type, additive);
        Particle_Create(system, emitter, 8, 8, type, 1, true, colour);
    }
};

TEST_F(ParticleDrawGL, AdditiveParticlesAddAndTheBlendStatesComeBack)
{
    const int32_t s = ParticleSystem_CreateOnLayer(-1, true);
    const int32_t e = ParticleEmitter_Create(s);
    Square(s, e, 0x000080, false); // red 128
    Square(s, e, 0x004040, true);  // adds red 64 and green 64
    uint32_t before[4];
    const int32_t ids[4] = {6, 7, 34, 35};
    for (int32_t k = 0; k < 4; ++k) before[k] = g_RenderStateManager.GetRenderState(ids[k]);
    ParticleSystem_Draw(s, 0xFFFFFF, 1);
    Vertex_FlushBatch();
    EXPECT_TRUE(ColourNear(Pixel(8, 8) | 0xFF000000u, 0xFF0040C0u, 3)) << std::hex << Pixel(8, 8);
    for (int32_t k = 0; k < 4; ++k) EXPECT_EQ(g_RenderStateManager.GetRenderState(ids[k]), before[k]) << ids[k];
}
} // namespace
