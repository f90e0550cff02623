// The physics debug views on the real device: what each flag of
// physics_world_draw_debug lights up, in the library's colours, and the
// current drawing colour left as it was.
#include "Support/GraphicsFixture.h"

#include "Files/Code/Function.h"
#include "Files/Function/Families.h"
#include "Files/Graphics/Draw.h"
#include "Files/Graphics_API/DeviceTexture.h"
#include "Files/Graphics_API/Graphics_Batch.h"
#include "Files/Physics/PhysicsWorld_Class.h"
#include "Files/Physics/Physics_Init.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"

#include <set>

namespace
{
class PhysicsDebugDrawGL : public OffscreenGLTest
{
  protected:
    void SetUp() override
    {
        OffscreenGLTest::SetUp();
        if (!device) return;
        int32_t id;
        if (!Function_Find("physics_world_draw_debug", &id)) Physics_RegisterFunctions();
        PrepareBatch();
        Graphics_CreateWhiteTexture(); // what the shapes are drawn with
        Draw_SetAlpha(1);
        // One metre to a pixel: a static box filling (4, 4)..(12, 12).
        world = PhysicsWorld_Create(1.0f, 60);
        room.m_pPhysicsWorldObject = world;
        Room_SetCurrent(&room);
        b2BodyDef def;
        def.position.Set(8, 8);
        b2Body* body = world->world->CreateBody(&def);
        b2PolygonShape box;
        box.SetAsBox(4, 4);
        body->CreateFixture(&box, 0);
    }
    void TearDown() override
    {
        if (device)
        {
            ReleaseBatch();
            Room_SetCurrent(nullptr);
            room.m_pPhysicsWorldObject = nullptr;
            PhysicsWorld_Destroy(world);
        }
        OffscreenGLTest::TearDown();
    }
    void DrawDebug(double flags)
    {
        int32_t id = -1;
        ASSERT_TRUE(Function_Find("physics_world_draw_debug", &id));
        RValue result, arg(flags);
        Function_CallByIndex(id, result, nullptr, nullptr, 1, &arg);
        Vertex_FlushBatch();
    }
    // The colours the target holds now, black left out.
    std::set<uint32_t> Colours()
    {
        std::set<uint32_t> out;
        for (uint32_t p : ReadTarget())
            if ((p & 0xFFFFFF) != 0) out.insert(p);
        return out;
    }

    CRoom room;
    PhysicsWorld* world = nullptr;
};
} // namespace

TEST_F(PhysicsDebugDrawGL, EachFlagDrawsItsPartInTheLibrarysColours)
{
    if (!device) GTEST_SKIP() << "no GL device";
    Draw_SetColour(0x123456);
    // Bits that map to nothing the library draws here (joints, pairs) or to
    // nothing at all leave the target black.
    for (double flags : {2.0, 16.0, 32.0, 64.0, 128.0})
    {
        DrawDebug(flags);
        EXPECT_TRUE(Colours().empty()) << flags;
    }
    // Shapes: a static body is filled in (0.5, 0.9, 0.5), by 256 a byte.
    DrawDebug(1);
    EXPECT_TRUE(ColourNear(Pixel(8, 8), 0xFF80E680)) << std::hex << Pixel(8, 8);
    EXPECT_TRUE(ColourNear(Pixel(1, 1), 0xFF000000)) << std::hex << Pixel(1, 1);
    // Centres of mass: the x axis red along +x, the y axis blue down the room
    // (lines land half a pixel down and right).
    const float black[4] = {0, 0, 0, 1};
    device->ClearRenderTarget(colour, black);
    world->scale = 0.1f; // 0.4 metres is 4 pixels
    world->world->GetBodyList()->SetTransform(b2Vec2(0.4f, 0.4f), 0);
    DrawDebug(4);
    EXPECT_TRUE(ColourNear(Pixel(7, 5), 0xFF0000FF)) << std::hex << Pixel(7, 5);
    EXPECT_TRUE(ColourNear(Pixel(4, 7), 0xFFFF0000)) << std::hex << Pixel(4, 7);
    EXPECT_TRUE(ColourNear(Pixel(10, 10), 0xFF000000)) << std::hex << Pixel(10, 10);
    EXPECT_EQ(Draw_GetColour() & 0xFFFFFF, 0x123456u);
}
