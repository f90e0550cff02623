// Shape particles through OpenGL: the quad lands on its shape texture in the
// vertex batch, an additive particle adds onto what is drawn, and the blend
// factors the emitter found are set back afterwards.
#include "Files/Base/Random.h"
#include "Files/Graphics/EmbeddedImage.h"
#include "Files/Graphics/Render.h"
#include "Files/Graphics_API/Graphics.h"
#include "Files/Graphics_API/Graphics_Batch.h"
#include "Files/Particle/Particle_Init.h"
#include "Files/Particle/Particle_Main.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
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
    void ClearToBlack()
    {
        const float black[4] = {0, 0, 0, 1};
        device->ClearRenderTarget(colour, black);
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

namespace
{
// The room draws a layer's system turned by the system's angle about the
// system's position; a global-space system is drawn where its particles are,
// whatever the element's transform.
TEST_F(ParticleDrawGL, TheRoomTurnsALayersSystemAboutItsPosition)
{
    CRoom room;
    Room_SetCurrent(&room);
    const int32_t s = ParticleSystem_CreateOnLayer(-1, true);
    ParticleSystem* sys = ParticleSystem_Get(s);
    ASSERT_NE(sys, nullptr);
    sys->x = sys->y = 8;
    sys->angle = 90;
    const int32_t e = ParticleEmitter_Create(s);
    const int32_t type = ParticleType_Create();
    ParticleType_Shape(type, 2);
    ParticleType_SizeX(type, 0.0625f, 0.0625f, 0, 0); // 4 x 4 pixels
    ParticleType_SizeY(type, 0.0625f, 0.0625f, 0, 0);
    Particle_Create(s, e, 4, 0, type, 1, true, 0x0000FF);
    struct Case
    {
        const char* what;
        bool global;
        uint32_t x, y; // where the square shows
    } cases[] = {
        {"at (12, 8) before the turn, a quarter turn about (8, 8)", false, 8, 4},
        {"global space: where it is, neither offset nor turned", true, 4, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        sys->globalSpace = c.global;
        ClearToBlack();
        Render_DrawLayers(Graphics_GetViewClip());
        EXPECT_TRUE(ColourNear(Pixel(c.x, c.y) | 0xFF000000u, 0xFF0000FFu, 3)) << std::hex << Pixel(c.x, c.y);
        for (const auto& [x, y] : {std::pair{12u, 8u}, std::pair{8u, 12u}, std::pair{4u, 8u}})
            EXPECT_EQ(Pixel(x, y) & 0xFFFFFFu, 0u) << x << "," << y;
    }

    // Without automatic drawing the room leaves it out; part_system_drawit
    // draws it under the world matrix it finds (here the identity).
    sys->globalSpace = false;
    sys->automaticDraw = false;
    ClearToBlack();
    Render_DrawLayers(Graphics_GetViewClip());
    EXPECT_EQ(Pixel(8, 4) & 0xFFFFFFu, 0u);
    ParticleSystem_Draw(s, 0xFFFFFF, 1);
    Vertex_FlushBatch();
    EXPECT_TRUE(ColourNear(Pixel(12, 8) | 0xFF000000u, 0xFF0000FFu, 3)) << std::hex << Pixel(12, 8);
    Particle_Shutdown();
    Room_SetCurrent(nullptr);
}
} // namespace
