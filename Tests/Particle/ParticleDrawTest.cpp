// Drawing through the hand-off: order, quads, blend switching, world space.
#include "ParticleTestSupport.h"

#include "Sprite/SkeletonFixtures.h"

#include "Files/Base/GameClock.h"
#include "Files/Graphics/Draw.h"
#include "Files/Sprite/Sprite.h"
#include "Files/Sprite/Sprite_Class.h"

using namespace parttest;

namespace
{
class ParticleDraw : public Fixture
{
  protected:
    std::vector<ParticleDrawOp> Ops() { return Particle_GetDrawRecord(); }
    // Two animated particles of the sprite, one from frame 2 at x 10.7 and a
    // stretched one living 8 steps, updated twice and then drawn twice.
    int32_t DrawTwoSpriteParticlesTwice(int32_t sprite)
    {
        int32_t e;
        const int32_t s = System(&e);
        const int32_t plain = ParticleType_Create(), stretched = ParticleType_Create();
        ParticleType_Sprite(plain, sprite, true, false, false);
        ParticleType_Subimage(plain, 2);
        ParticleType_Sprite(stretched, sprite, true, true, false);
        ParticleType_Life(stretched, 8, 8);
        Particle_Create(s, e, 10.7f, 0, plain, 1, false, 0);
        Particle_Create(s, e, 0, 0, stretched, 1, false, 0);
        ParticleSystem_Update(s);
        ParticleSystem_Update(s);
        ParticleSystem_Draw(s, 0xFFFFFF, 1);
        ParticleSystem_Draw(s, 0xFFFFFF, 1);
        return s;
    }
};

TEST_F(ParticleDraw, AShapeIsOneSnappedQuad)
{
    int32_t e;
    const int32_t s = System(&e);
    const int32_t type = ParticleType_Create();
    ParticleType_Shape(type, 4);
    ParticleType_SizeX(type, 0.5f, 0.5f, 0, 0);
    ParticleType_Scale(type, 1, 2);
    Particle_Create(s, e, 10.7f, -3.6f, type, 1, true, 0x204080);
    ParticleSystem_Get(s)->colour = 0x808080;
    ParticleSystem_Draw(s, 0xFFFFFF, 0.5f);

    const auto ops = Ops();
    ASSERT_EQ(ops.size(), 1u);
    const ParticleDrawOp& q = ops[0];
    EXPECT_EQ(q.kind, ParticleDrawOp::ShapeQuad);
    EXPECT_EQ(q.shape, 4);
    EXPECT_FLOAT_EQ(q.x, 10);
    EXPECT_FLOAT_EQ(q.y, -3);
    // Half width 32 x 0.5 x 1, half height 32 x 1 x 2.
    const float corners[6][4] = {{-16, -64, 0, 0}, {16, -64, 1, 0}, {16, 64, 1, 1},
                                 {16, 64, 1, 1},   {-16, 64, 0, 1}, {-16, -64, 0, 0}};
    const uint32_t colour = Particle_ColourMultiply(0x808080, 0x204080) | 127u << 24;
    for (int v = 0; v < 6; ++v)
    {
        SCOPED_TRACE(v);
        EXPECT_FLOAT_EQ(q.vertices[v].x, 10 + corners[v][0]);
        EXPECT_FLOAT_EQ(q.vertices[v].y, -3 + corners[v][1]);
        EXPECT_FLOAT_EQ(q.vertices[v].u, corners[v][2]);
        EXPECT_FLOAT_EQ(q.vertices[v].v, corners[v][3]);
        EXPECT_EQ(q.vertices[v].colour, colour);
    }
}

TEST_F(ParticleDraw, ARotatedQuadTurnsItsCorners)
{
    int32_t e;
    const int32_t s = System(&e);
    const int32_t type = ParticleType_Create();
    ParticleType_Orientation(type, 90, 90, 0, 0, false);
    Particle_Create(s, e, 0, 0, type, 1, false, 0);
    ParticleSystem_Draw(s, 0xFFFFFF, 1);
    const auto ops = Ops();
    ASSERT_EQ(ops.size(), 1u);
    // (-32, -32) turned by 90 degrees: (cos·dx + sin·dy, −sin·dx + cos·dy) = (-32, 32).
    EXPECT_NEAR(ops[0].vertices[0].x, -32, 1e-3);
    EXPECT_NEAR(ops[0].vertices[0].y, 32, 1e-3);
}

TEST_F(ParticleDraw, OrderFollowsOldToNew)
{
    int32_t e;
    const int32_t s = System(&e);
    const int32_t type = ParticleType_Create();
    for (int32_t i = 0; i < 3; ++i)
        Particle_Create(s, e, float(i), 0, type, 1, false, 0);
    for (bool oldtonew : {true, false})
    {
        SCOPED_TRACE(oldtonew);
        Particle_ClearDrawRecord();
        ParticleSystem_Get(s)->oldtonew = oldtonew;
        ParticleSystem_Draw(s, 0xFFFFFF, 1);
        std::vector<float> xs;
        for (const ParticleDrawOp& op : Ops())
            xs.push_back(op.x);
        EXPECT_EQ(xs, oldtonew ? std::vector<float>({0, 1, 2}) : std::vector<float>({2, 1, 0}));
    }
}

TEST_F(ParticleDraw, AdditiveIsSwitchedOnlyWhenItChangesAndRestored)
{
    int32_t e;
    const int32_t s = System(&e);
    const int32_t glow = ParticleType_Create(), plain = ParticleType_Create();
    ParticleType_Blend(glow, true);
    for (int32_t type : {glow, glow, plain, glow})
        Particle_Create(s, e, 0, 0, type, 1, false, 0);
    ParticleSystem_Draw(s, 0xFFFFFF, 1);
    std::vector<ParticleDrawOp::Kind> kinds;
    for (const ParticleDrawOp& op : Ops())
        kinds.push_back(op.kind);
    using K = ParticleDrawOp;
    EXPECT_EQ(kinds, (std::vector<ParticleDrawOp::Kind>{K::BlendAdditive, K::ShapeQuad, K::ShapeQuad,
                                                        K::BlendRestore, K::ShapeQuad, K::BlendAdditive,
                                                        K::ShapeQuad, K::BlendRestore}));
}

TEST_F(ParticleDraw, WhatIsSkippedOrEndsAnEmitter)
{
    int32_t e;
    const int32_t s = System(&e);
    const int32_t good = ParticleType_Create(), gone = ParticleType_Create(), bad = ParticleType_Create();
    // A sprite that does not exist falls back to the shape.
    ParticleType_Sprite(good, 12345, true, false, false);
    ParticleType_Shape(bad, 14);
    ParticleType_Get(good)->sprite = 12345;
    Particle_Create(s, e, 1, 0, good, 1, false, 0);
    Particle_Create(s, e, 2, 0, gone, 1, false, 0);
    Particle_Create(s, e, 3, 0, good, 1, false, 0);
    Particle_Create(s, e, 4, 0, bad, 1, false, 0);
    Particle_Create(s, e, 5, 0, good, 1, false, 0);
    ParticleType_Destroy(gone);
    ParticleSystem_Draw(s, 0xFFFFFF, 1);
    std::vector<float> xs;
    for (const ParticleDrawOp& op : Ops())
    {
        EXPECT_EQ(op.kind, ParticleDrawOp::ShapeQuad);
        xs.push_back(op.x);
    }
    EXPECT_EQ(xs, (std::vector<float>{1, 3}));

    // A disabled emitter and a missing system draw nothing.
    Particle_ClearDrawRecord();
    ParticleEmitter_Enable(s, e, false);
    ParticleSystem_Draw(s, 0xFFFFFF, 1);
    ParticleSystem_Draw(99, 0xFFFFFF, 1);
    EXPECT_TRUE(Ops().empty());
}

TEST_F(ParticleDraw, OffsetsAndWorldSpace)
{
    int32_t e;
    const int32_t s = System(&e);
    const int32_t type = ParticleType_Create();
    Particle_Create(s, e, 1, 2, type, 1, false, 0);
    ParticleSystem_Get(s)->x = 100;
    ParticleSystem_Get(s)->y = 200;
    ParticleSystem_Draw(s, 0xFFFFFF, 1);
    ASSERT_EQ(Ops().size(), 1u);
    EXPECT_FLOAT_EQ(Ops()[0].x, 101);
    EXPECT_FLOAT_EQ(Ops()[0].y, 202);

    // In global space the offset is not added and the world matrix is set aside.
    Particle_ClearDrawRecord();
    ParticleSystem_Get(s)->globalSpace = true;
    ParticleSystem_Draw(s, 0xFFFFFF, 1);
    const auto ops = Ops();
    ASSERT_EQ(ops.size(), 3u);
    EXPECT_EQ(ops[0].kind, ParticleDrawOp::SaveWorld);
    EXPECT_FLOAT_EQ(ops[1].x, 1);
    EXPECT_EQ(ops[2].kind, ParticleDrawOp::RestoreWorld);
}

// Sprite particles are drawn where they are (not snapped), and their frame
// advances per draw, or follows the age with stretch; a deleted sprite falls
// back to the shape.
TEST_F(ParticleDraw, SpriteParticles)
{
    Sprite_Init();
    const int32_t sprite = Sprite_CreateNew();
    ASSERT_TRUE(Sprite_Exists(sprite));
    Sprite_Get(sprite)->m_numFrames = 4;
    const int32_t s = DrawTwoSpriteParticlesTwice(sprite);
    auto ops = Ops();
    ASSERT_EQ(ops.size(), 4u);
    EXPECT_EQ(ops[2].kind, ParticleDrawOp::SpriteFrame);
    EXPECT_EQ(ops[2].sprite, sprite);
    EXPECT_FLOAT_EQ(ops[2].x, 10.7f);
    EXPECT_FLOAT_EQ(ops[2].frame, 4); // 2, then +1 per draw
    EXPECT_FLOAT_EQ(ops[3].frame, 1); // age 2 of 8, 4 frames

    // A sprite without frames ends the emitter's drawing.
    Particle_ClearDrawRecord();
    Sprite_Get(sprite)->m_numFrames = 0;
    ParticleSystem_Draw(s, 0xFFFFFF, 1);
    EXPECT_TRUE(Ops().empty());

    Sprite_Delete(sprite);
    ParticleSystem_Draw(s, 0xFFFFFF, 1);
    ops = Ops();
    ASSERT_EQ(ops.size(), 2u);
    EXPECT_EQ(ops[0].kind, ParticleDrawOp::ShapeQuad);
    Sprite_Shutdown();
}

// A skeleton sprite has no frames of its own: a stretched particle runs
// through the frames of the first animation over its life, and a plain one
// moves on by one step of game time per draw.
TEST_F(ParticleDraw, SkeletonSpriteParticlesFollowTheFirstAnimation)
{
    Sprite_Init();
    struct RateBack
    {
        double rate = g_GameClock.GetTargetFPS();
        ~RateBack() { g_GameClock.SetFPS(rate); }
    } rateBack;
    g_GameClock.SetFPS(60);
    const int32_t sprite = Sprite_CreateNew();
    CSprite* spr = Sprite_Get(sprite);
    const std::vector<uint8_t> payload =
        SkeletonFixture::ChunkPayload(SkeletonFixture::kJson, SkeletonFixture::kAtlas, 64, 32);
    bool damaged = false;
    spr->m_pSkeleton =
        SkeletonAsset_FromPayload(payload.data(), uint32_t(payload.size()), nullptr, 0, &damaged);
    ASSERT_FALSE(damaged);
    spr->m_spriteType = SPRITE_SKELETON;
    spr->m_numFrames = kSkeletonFrameCount;
    spr->m_playbackSpeedType = 0;
    spr->m_playbackSpeed = 30; // the first animation lasts one second: 30 frames
    ASSERT_EQ(Sprite_GetAnimationFrameCount(sprite), 30);

    DrawTwoSpriteParticlesTwice(sprite);
    const auto ops = Ops();
    ASSERT_EQ(ops.size(), 4u);
    EXPECT_EQ(ops[2].kind, ParticleDrawOp::SpriteFrame);
    EXPECT_FLOAT_EQ(ops[2].frame, 2 + 2 * float(1.0 / 60)); // two draws at 60 frames per second
    EXPECT_FLOAT_EQ(ops[3].frame, 7.5f);                    // age 2 of 8, 30 frames

    Sprite_Shutdown();
}

TEST_F(ParticleDraw, DrawItIgnoresAutomaticDraw)
{
    int32_t e;
    const int32_t s = System(&e);
    Particle_Create(s, e, 0, 0, ParticleType_Create(), 1, false, 0);
    ParticleSystem_Get(s)->automaticDraw = false;
    Call("part_system_drawit", {Ref(s, REFTYPE_PARTICLESYSTEM_INSTANCE)});
    EXPECT_EQ(Ops().size(), 1u);
}
} // namespace

namespace
{
// Shape quads take their corner colours from the drawing state, so with
// corner ids on each corner is marked like any other quad's.
TEST_F(ParticleDraw, ShapeQuadsCarryCornerIds)
{
    int32_t e;
    const int32_t s = System(&e);
    const int32_t type = ParticleType_Create();
    Particle_Create(s, e, 0, 0, type, 1, true, 0xFFFFFF);
    Draw_SetCornerIds(true);
    ParticleSystem_Draw(s, 0xFFFFFF, 1);
    Draw_SetCornerIds(false);
    const auto ops = Ops();
    ASSERT_EQ(ops.size(), 1u);
    const uint32_t bits[6] = {0, 0x1, 0x10000, 0x10000, 0x10001, 0};
    for (int v = 0; v < 6; ++v)
        EXPECT_EQ(ops[0].vertices[v].colour & 0x10001u, bits[v]) << v;
}
} // namespace
