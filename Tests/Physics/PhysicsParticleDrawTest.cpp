// Drawing liquid particles with a sprite on the recording device: corners,
// colours, selection by type mask and category, batches of 2730 particles,
// and the turned and scaled form.
#include "Files/Graphics/Draw.h"
#include "Files/Graphics/EmbeddedImage.h"
#include "Files/Graphics/TexturePage.h"
#include "Files/Physics/PhysicsParticles.h"
#include "Files/Physics/PhysicsWorld_Class.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Support/DrawCapture.h"

#include <cmath>
#include <numbers>
#include <set>

namespace
{
// Checks the vertices that particle drawing emits, by reading captured draw calls instead of
// pixels. The fixture builds one texture, a two-frame sprite over it and an empty world. Each test
// then adds particles, runs the drawing function inside Capture and inspects the returned draws.
// Nothing here steps the world, so particles stay where they were created, and vertices are
// expected in room units although the world's scale is 0.1.
class PhysicsParticleDraw : public DrawCaptureTest
{
  protected:
    void SetUp() override
    {
        DrawCaptureTest::SetUp();
        // The 64 x 32 size is what the expected texture coordinates are divided by, so changing it
        // changes those too.
        std::vector<uint8_t> pixels(64 * 32 * 4, 0xFF);
        slot = Texture_CreateFromData(64, 32, pixels.data(), uint32_t(pixels.size()), 6);
        Win32_SetCurrentDepth(0);
        // Two 8 x 8 frames side by side; origin (4, 4); frame 1 trimmed by (1, 2).
        entries[0] = TexturePageEntry{0, 0, 8, 8, 0, 0, 8, 8, 8, 8, int16_t(slot)};
        entries[1] = TexturePageEntry{8, 0, 6, 4, 1, 2, 6, 4, 8, 8, int16_t(slot)};
        sprite.m_pName = "sDrop";
        sprite.m_numFrames = 2;
        sprite.m_width = sprite.m_height = 8;
        sprite.m_xOrigin = sprite.m_yOrigin = 4;
        sprite.m_ppTPE = tpe;
        world = PhysicsWorld_Create(0.1f, 60);
    }
    void TearDown() override
    {
        // Flushed first, so that nothing still batched outlives the texture freed below.
        Vertex_FlushBatch();
        sprite.m_ppTPE = nullptr; // not the sprite's to free
        PhysicsWorld_Destroy(world);
        Texture_Free(slot);
        DrawCaptureTest::TearDown();
    }
    // Velocity is fixed at zero; the default green reads the same whichever end red is on.
    int32_t Particle(uint32_t flags, float x, float y, int32_t category = 0, uint32_t colour = 0x00FF00,
                     float alpha = 0.5f)
    {
        return PhysicsWorld_CreateParticle(world, flags, x, y, 0, 0, colour, alpha, category);
    }
    // Sums over all draws, so a test need not depend on how the batch was split.
    static int32_t Vertices(const std::vector<CapturedDraw>& draws)
    {
        int32_t n = 0;
        for (const CapturedDraw& d : draws) n += d.count;
        return n;
    }

    int32_t slot = -1;
    TexturePageEntry entries[2]{};
    // Points into entries, so both must live as long as the sprite uses them.
    TexturePageEntry* tpe[2] = {&entries[0], &entries[1]};
    CSprite sprite;
    PhysicsWorld* world = nullptr;
};
} // namespace

TEST_F(PhysicsParticleDraw, EachParticleIsAQuadInItsOwnColour)
{
    Particle(0, 10, 20);
    std::vector<CapturedDraw> d = Capture([&] { PhysicsWorld_DrawParticles(world, 0, 0, &sprite, 0); });
    ASSERT_EQ(d.size(), 1u);
    ASSERT_EQ(d[0].count, 6);
    const CapturedVertex24* v = d[0].V24();
    // top-left, top-right, bottom-right, bottom-right, bottom-left, top-left
    const float expect[6][2] = {{6, 16}, {14, 16}, {14, 24}, {14, 24}, {6, 24}, {6, 16}};
    for (int i = 0; i < 6; ++i)
    {
        EXPECT_NEAR(v[i].x, expect[i][0], 1e-4) << i;
        EXPECT_NEAR(v[i].y, expect[i][1], 1e-4) << i;
        EXPECT_EQ(v[i].colour, 0x7F00FF00u) << i; // alpha 0.5 -> 127
    }
    // Frame 0 starts at the texture's corner, so its right and bottom edges lie 8 texels in.
    EXPECT_FLOAT_EQ(v[1].u, 8.0f / 64);
    EXPECT_FLOAT_EQ(v[2].v, 8.0f / 32);

    // Frame -1 wraps to frame 1, whose trimmed entry moves and shrinks the quad.
    d = Capture([&] { PhysicsWorld_DrawParticles(world, 0, 0, &sprite, -1); });
    ASSERT_EQ(d.size(), 1u);
    // Left is 10 - 4 + 1 = 7; bottom is 20 - 4 + 2 + 4 = 22.
    EXPECT_NEAR(d[0].V24()[0].x, 7, 1e-4);
    EXPECT_NEAR(d[0].V24()[2].y, 22, 1e-4);
    EXPECT_FLOAT_EQ(d[0].V24()[0].u, 8.0f / 64);
}

TEST_F(PhysicsParticleDraw, TheMaskAndCategoryChooseTheParticles)
{
    Particle(0, 0, 0, 1);
    Particle(kParticleViscous, 10, 0, 1);
    Particle(kParticlePowder, 20, 0, 2);
    // Category 0 accepts every category, and a particle without flags passes even mask 0. Viscous
    // with category 2 draws nothing, because the only particle in that category is powder.
    const struct
    {
        uint32_t mask;
        int32_t category;
        int32_t drawn;
    } cases[] = {
        {0, 0, 1}, {kParticleViscous, 0, 2}, {kParticleViscous | kParticlePowder, 0, 3},
        {kParticleViscous | kParticlePowder, 2, 1}, {kParticleViscous, 2, 0}, {0, 1, 1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.mask << " " << c.category);
        const auto d = Capture([&] { PhysicsWorld_DrawParticles(world, c.mask, c.category, &sprite, 0); });
        EXPECT_EQ(Vertices(d), 6 * c.drawn);
    }
}

TEST_F(PhysicsParticleDraw, LargeCountsDrawEachParticleOnce)
{
    // Places are distinct, from (0, 0) to (99, 29), so a repeated particle can be told from a new
    // one.
    for (int i = 0; i < 3000; ++i) Particle(0, float(i % 100), float(i / 100));
    const auto d = Capture([&] { PhysicsWorld_DrawParticles(world, 0, 0, &sprite, 0); });
    // Reserved as 2730 quads and then 270; the batch may send them as one draw.
    ASSERT_EQ(Vertices(d), 3000 * 6);
    // The vertex total alone would miss one particle drawn twice in place of another; distinct
    // top-left corners reveal it.
    std::set<std::pair<float, float>> corners;
    for (const CapturedDraw& c : d)
        for (int32_t q = 0; q < c.count; q += 6) corners.insert({c.V24()[q].x, c.V24()[q].y});
    EXPECT_EQ(corners.size(), 3000u); // each particle once
}

TEST_F(PhysicsParticleDraw, TheExtendedFormScalesTurnsAndColoursAlike)
{
    Particle(0, 100, 100, 0, 0x0000FF, 1);
    Particle(0, 200, 100, 0, 0x00FF00, 1);
    // Scaled by 2 across and 1 down; the one colour passed replaces both particles' own.
    auto d = Capture([&] { PhysicsWorld_DrawParticlesExt(world, 0, 0, &sprite, 0, 2, 1, 0, 0x123456, 2.0f); });
    ASSERT_EQ(d.size(), 1u);
    ASSERT_EQ(d[0].count, 12);
    const CapturedVertex24* v = d[0].V24();
    EXPECT_NEAR(v[0].x, 92, 1e-4); // -(4 - 0) * 2
    EXPECT_NEAR(v[0].y, 96, 1e-4);
    EXPECT_NEAR(v[2].x, 108, 1e-4);
    EXPECT_NEAR(v[2].y, 104, 1e-4);
    for (int i = 0; i < 12; ++i) EXPECT_EQ(v[i].colour, 0xFF123456u); // alpha kept within 255

    // A quarter turn: the top-left corner offset (-4, -4) goes to (-4, 4).
    const float quarter = std::numbers::pi_v<float> / 2;
    // The angle is in radians. With sine 1 and cosine 0, (x, y) becomes (y, -x), giving 100 - 4 =
    // 96 and 100 + 4 = 104.
    d = Capture([&] { PhysicsWorld_DrawParticlesExt(world, 0, 0, &sprite, 0, 1, 1, quarter, 0xFFFFFF, 1); });
    ASSERT_EQ(d.size(), 1u);
    EXPECT_NEAR(d[0].V24()[0].x, 96, 1e-4);
    EXPECT_NEAR(d[0].V24()[0].y, 104, 1e-4);
}
