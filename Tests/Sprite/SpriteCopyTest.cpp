// Run-time frames put into sprites of the data file (sprite_replace,
// sprite_assign) and copies made of them, as a game sees them through the
// built-ins: collisions with an instance that shows the sprite.
#include "SpriteTestSupport.h"

#include "Files/Base/ObjectModel.h"
#include "Files/Graphics/Image.h"
#include "Files/Object/CollisionTree.h"
#include "Files/Object/Event.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Object.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Platform/Bitmap.h"

#include <cstring>
#include <functional>

using namespace SpriteTest;

namespace
{
// Sprite 0 "sShared": two 8 x 8 frames sharing one mask with no solid pixel,
// so the data file's sprite never collides precisely. Object 0, solid, shows
// it.
class SpriteCopyTest : public testing::Test
{
  protected:
    void SetUp() override
    {
        if (!g_pGlobal) ObjectModel_CreateGlobal();
        DataFile::Writer w;
        DataFile::Header h;
        h.major = 2;
        h.projectName = "Sprites";
        w.AddHeader(h);
        std::vector<DataFile::Ref> entries;
        w.AddTexturePages({{0, 0, 8, 8, 0, 0, 8, 8, 8, 8, 0}, {8, 0, 8, 8, 0, 0, 8, 8, 8, 8, 0}}, &entries);
        DataFile::SpriteDef s = Bitmap("sShared", 8, 8, {0, 1});
        s.bboxRight = s.bboxBottom = 7;
        s.masks = {std::vector<uint8_t>(8, 0)};
        w.AddSprites({s}, 2, entries);
        std::vector<std::optional<DataFile::ObjectDef>> objects(1);
        objects[0] = DataFile::ObjectDef{};
        objects[0]->name = "oShow";
        objects[0]->solid = true; // kept in the room's collision tree
        w.AddObjects(objects, 15);
        bytes = w.Build();
        ASSERT_TRUE(Load(bytes) && !g_WAD.damaged) << consoles.debug.Text();
        save.Enter();
        room = new CRoom();
        Room_SetCurrent(room);
        CollisionTree_Reset();
    }
    void TearDown() override
    {
        CollisionTree_Destroy();
        g_CollisionWholeRoom = false;
        Room_SetCurrent(nullptr);
        delete room;
        Instance_DeleteAll();
        Object_FreeAll();
        ObjectLists_Free();
        Unload();
        save.Leave();
        Image_ReleasePNGReader();
    }
    // The data file loaded afresh in an empty room.
    void Reload()
    {
        NewRoom();
        Unload();
        ASSERT_TRUE(Load(bytes) && !g_WAD.damaged);
    }
    void NewRoom()
    {
        CollisionTree_Reset();
        Room_SetCurrent(nullptr);
        delete room;
        Instance_DeleteAll();
        room = new CRoom();
        Room_SetCurrent(room);
    }
    // A w x h PNG in the save area, every pixel opaque; with columns given,
    // only those columns are opaque (the rest alpha 0).
    void WriteImage(const char* name, int32_t w, int32_t h, std::vector<int32_t> columns = {})
    {
        std::vector<uint32_t> pixels(size_t(w * h), columns.empty() ? 0xFF0000FFu : 0u);
        for (int32_t c : columns)
            for (int32_t y = 0; y < h; ++y)
                pixels[size_t(y * w + c)] = 0xFF0000FFu;
        ASSERT_TRUE(write_png_file(name, reinterpret_cast<const uint8_t*>(pixels.data()), w, h));
    }
    // An instance at (x, y) showing the sprite at that frame.
    CInstance* Show(int32_t sprite, float x, float y, float frame = 0)
    {
        CInstance* inst = room->AddNewInstance(x, y, 0);
        inst->SetSpriteIndex(sprite);
        inst->m_imageIndex = frame;
        CollisionTree_Add(inst);
        return inst;
    }
    // Whether collision_point finds an instance there, precise.
    bool Hits(float x, float y)
    {
        const RValue r = CallBuiltin("collision_point", {Num(x), Num(y), Num(0), Num(1), Num(0)});
        return (r.Kind() == VALUE_REF ? r.v32 : int32_t(r.val)) >= 0;
    }
    static RValue Call(const char* name, std::vector<RValue> args) { return CallBuiltin(name, std::move(args)); }

    std::vector<uint8_t> bytes;
    ConsoleCapture consoles;
    SaveAreaFolder save;
    CRoom* room = nullptr;
};
} // namespace

TEST_F(SpriteCopyTest, TheDataFilesMaskStaysWithItsOwnFrames)
{
    Show(0, 100, 100);
    ASSERT_FALSE(Hits(103, 103)); // the data file's empty mask

    // An opaque image kept as it is (no background removed): every pixel of
    // the new frames is solid, whatever mask the data file held.
    WriteImage("solid.png", 16, 16);
    ASSERT_EQ(Call("sprite_replace", {Num(0), Text("solid.png"), Num(1), Num(0), Num(0), Num(0), Num(0)}).val, 1);
    EXPECT_TRUE(Hits(103, 103));
    EXPECT_TRUE(Hits(114, 114));
}

// Frame 0 of "strip.png" is solid in its column 1 only, frame 1 in its
// column 6 only; the data file's sprite shared one mask between its frames.
TEST_F(SpriteCopyTest, RunTimeFramesInADataFileSpriteCollideFrameByFrame)
{
    WriteImage("strip.png", 16, 8, {1, 14});
    struct Case
    {
        const char* how;
        void (*put)();
    };
    const Case cases[] = {
        {"sprite_replace",
         [] { Call("sprite_replace", {Num(0), Text("strip.png"), Num(2), Num(1), Num(0), Num(0), Num(0)}); }},
        {"sprite_assign",
         [] {
             const int32_t added =
                 Call("sprite_add", {Text("strip.png"), Num(2), Num(1), Num(0), Num(0), Num(0)}).v32;
             Call("sprite_collision_mask",
                  {Num(added), Num(1), Num(BBOX_AUTOMATIC), Num(0), Num(0), Num(0), Num(0), Num(MASK_PRECISE), Num(0)});
             Call("sprite_assign", {Num(0), Num(added)});
         }},
    };
    for (const Case& c : cases)
    {
        Reload();
        c.put();
        NewRoom();
        Show(0, 100, 100, 1);
        EXPECT_TRUE(Hits(106, 103)) << c.how;
        EXPECT_FALSE(Hits(101, 103)) << c.how;
    }
}

// An instance already showing a sprite takes its new box at once when the
// sprite's frames or box change under it.
TEST_F(SpriteCopyTest, InstancesShowingASpriteTakeItsNewBox)
{
    WriteImage("big.png", 16, 16);
    WriteImage("line.png", 16, 16, {1});
    // "line.png" with its background removed keeps its one column.
    auto add = [](const char* name) {
        const double removeBackground = std::strcmp(name, "line.png") == 0;
        return Call("sprite_add", {Text(name), Num(1), Num(removeBackground), Num(0), Num(0), Num(0)}).v32;
    };
    struct Case
    {
        const char* how;
        // The sprite the instance shows, made before the instance's box.
        std::function<int32_t()> before;
        std::function<void(int32_t)> change;
        float x, y;
        bool hit;
    };
    const Case cases[] = {
        {"sprite_assign", [] { return 0; }, [&](int32_t s) { Call("sprite_assign", {Num(s), Num(add("big.png"))}); },
         113, 113, true},
        {"sprite_merge", [&] { return add("line.png"); },
         [&](int32_t s) { Call("sprite_merge", {Num(s), Num(add("big.png"))}); }, 110, 110, true},
        {"sprite_set_offset", [] { return 0; },
         [](int32_t s) { Call("sprite_set_offset", {Num(s), Num(-8), Num(0)}); }, 110, 102, true},
        {"sprite_replace", [] { return 0; },
         [](int32_t s) {
             Call("sprite_replace", {Num(s), Text("big.png"), Num(1), Num(0), Num(0), Num(0), Num(0)});
         },
         113, 113, true},
        {"sprite_collision_mask", [&] { return add("big.png"); },
         [](int32_t s) {
             Call("sprite_collision_mask",
                  {Num(s), Num(1), Num(BBOX_MANUAL), Num(0), Num(0), Num(3), Num(3), Num(MASK_RECTANGLE), Num(0)});
         },
         105, 105, false},
    };
    for (const Case& c : cases)
    {
        Reload();
        const int32_t sprite = c.before();
        Show(sprite, 100, 100);
        // The instance's box is made (and the room's tree with it) before the change.
        g_CollisionWholeRoom = false;
        CallBuiltin("collision_rectangle", {Num(0), Num(0), Num(1), Num(1), Num(0), Num(0), Num(0)});
        c.change(sprite);
        EXPECT_EQ(CallBuiltin("collision_rectangle",
                              {Num(c.x), Num(c.y), Num(c.x + 2), Num(c.y + 2), Num(0), Num(0), Num(0)})
                          .Kind() == VALUE_REF,
                  c.hit)
            << c.how;
    }
}
// A copy collides as its source does: masks given a shape by
// sprite_collision_mask are copied, not built again from the pixels.
TEST_F(SpriteCopyTest, ACopyCollidesByItsSourcesMasks)
{
    WriteImage("solid.png", 8, 8);
    WriteImage("strip.png", 16, 8, {1, 14});
    struct Case
    {
        const char* how;
        // The source, with its masks set.
        int32_t (*make)();
        float frame, x, y;
        bool hit;
    };
    const Case cases[] = {
        // An ellipse over the whole frame of an opaque image: its corners are clear.
        {"ellipse",
         [] {
             const int32_t s = Call("sprite_add", {Text("solid.png"), Num(1), Num(0), Num(0), Num(0), Num(0)}).v32;
             Call("sprite_collision_mask", {Num(s), Num(1), Num(BBOX_FULL_IMAGE), Num(0), Num(0), Num(0), Num(0),
                                            Num(MASK_ELLIPSE), Num(0)});
             return s;
         },
         0, 100, 100, false},
        // Masks not separate: frame 1's is its own column and frame 0's.
        {"shared with frame 0",
         [] {
             const int32_t s = Call("sprite_add", {Text("strip.png"), Num(2), Num(1), Num(0), Num(0), Num(0)}).v32;
             Call("sprite_collision_mask", {Num(s), Num(0), Num(BBOX_FULL_IMAGE), Num(0), Num(0), Num(0), Num(0),
                                            Num(MASK_PRECISE), Num(0)});
             return s;
         },
         1, 101, 103, true},
    };
    for (const Case& c : cases)
    {
        Reload();
        const int32_t source = c.make();
        const int32_t copy = Call("sprite_duplicate", {Num(source)}).v32;
        Call("sprite_assign", {Num(0), Num(source)});
        for (int32_t shown : {source, copy, 0})
        {
            NewRoom();
            Show(shown, 100, 100, c.frame);
            EXPECT_EQ(Hits(c.x, c.y), c.hit) << c.how << " " << shown;
            EXPECT_TRUE(Hits(100 + 6, 100 + 4)) << c.how << " " << shown;
        }
    }
}

// An automatic box is the rectangle of the frames' opaque pixels whether or
// not their background was removed: pixels kept as they are still carry
// their alpha. "block.png" is opaque in its columns 2 to 5 only.
TEST_F(SpriteCopyTest, AnAutomaticBoxMeasuresFramesThatKeptTheirBackground)
{
    WriteImage("block.png", 8, 8, {2, 3, 4, 5});
    auto add = [](double removeBackground) {
        return Call("sprite_add", {Text("block.png"), Num(1), Num(removeBackground), Num(0), Num(0), Num(0)}).v32;
    };
    struct Case
    {
        const char* how;
        std::function<int32_t()> make;
    };
    const Case cases[] = {
        {"sprite_add keeping the background", [&] { return add(0); }},
        {"sprite_add removing the background", [&] { return add(1); }},
        {"sprite_replace keeping the background",
         [] {
             Call("sprite_replace", {Num(0), Text("block.png"), Num(1), Num(0), Num(0), Num(0), Num(0)});
             return 0;
         }},
        {"a copy measured again",
         [&] {
             const int32_t source = add(0);
             Call("sprite_set_bbox_mode", {Num(source), Num(BBOX_FULL_IMAGE)});
             const int32_t copy = Call("sprite_duplicate", {Num(source)}).v32;
             Call("sprite_set_bbox_mode", {Num(copy), Num(BBOX_AUTOMATIC)});
             return copy;
         }},
        {"frames merged into it",
         [&] {
             const int32_t s = add(0);
             Call("sprite_merge", {Num(s), Num(add(0))});
             return s;
         }},
    };
    for (const Case& c : cases)
    {
        Reload();
        const int32_t s = c.make();
        EXPECT_EQ(Call("sprite_get_bbox_left", {Num(s)}).val, 2) << c.how;
        EXPECT_EQ(Call("sprite_get_bbox_right", {Num(s)}).val, 5) << c.how;
        EXPECT_EQ(Call("sprite_get_bbox_top", {Num(s)}).val, 0) << c.how;
        EXPECT_EQ(Call("sprite_get_bbox_bottom", {Num(s)}).val, 7) << c.how;
        // Its instances collide inside that box only.
        NewRoom();
        Show(s, 100, 100);
        EXPECT_FALSE(Hits(101, 103)) << c.how;
        EXPECT_TRUE(Hits(103, 103)) << c.how;
    }
}
