// A small game from a data file, used as a second game would use it: the
// collision queries over its sprites, masks and objects (the frame shown picks
// the mask, scaled, mirrored and turned instances are tested where they are
// drawn, instances changed, deactivated or activated during the step are
// found as what they now are), and a save and load of it.
#include "ObjectTestSupport.h"

#include "Files/Base/ScriptError.h"
#include "Files/Code/Function.h"
#include "Files/Function/Families.h"
#include "Files/Object/CollisionTree.h"
#include "Files/Object/InstanceIterator.h"
#include "Files/Buffer/Buffer.h"
#include "Files/Buffer/Buffer_Init.h"
#include "Files/Run/Command_Instance.h"
#include "Files/Run/GameSave.h"
#include "Files/Run/Run_Main.h"
#include "Files/Sprite/Sprite.h"
#include "Files/Variable/Variable.h"
#include "Files/Base/GC.h"
#include "Files/Sprite/Sprite_Init.h"
#include "Files/Support/Support_Data_Structures.h"

#include <functional>
#include <string>

using namespace ObjectTest;
using DataFile::ObjectDef;
using DataFile::SpriteDef;

namespace
{
enum : int32_t
{
    TWO_FRAMES = 0, // 8 x 8, frame 0 solid in column 0, frame 1 in column 7
    SHARED = 1,     // 8 x 8, two frames sharing frame 0's mask
    CORNER = 2,     // 8 x 4, origin (4, 2), only pixel (7, 0) solid
    BOX = 3,        // 4 x 4 box sprite
    BOX_CHILD = 4,  // parent BOX
    BOSS = 5,       // the box sprite; its Destroy event runs code 1
};

// A mask from rows of '#' (solid) and '.'.
std::vector<uint8_t> Mask(const std::vector<std::string>& rows)
{
    const size_t stride = (rows[0].size() + 7) / 8;
    std::vector<uint8_t> bits(stride * rows.size(), 0);
    for (size_t y = 0; y < rows.size(); ++y)
        for (size_t x = 0; x < rows[y].size(); ++x)
            if (rows[y][x] == '#') bits[y * stride + x / 8] |= uint8_t(0x80 >> (x % 8));
    return bits;
}

std::vector<std::string> Column(int32_t x)
{
    std::string row(8, '.');
    row[size_t(x)] = '#';
    return std::vector<std::string>(8, row);
}

class MaskQuery : public Fixture
{
  protected:
    static void SetUpTestSuite()
    {
        int32_t id;
        if (!Function_Find("collision_point", &id)) Function_Game_Register();
    }
    void SetUp() override
    {
        Fixture::SetUp();
        std::vector<std::optional<ObjectDef>> o(6);
        const char* names[] = {"oTwoFrames", "oShared", "oCorner", "oBox", "oBoxChild", "oBoss"};
        for (int32_t i = 0; i < 6; ++i)
        {
            o[size_t(i)] = ObjectDef{};
            o[size_t(i)]->name = names[i];
            o[size_t(i)]->sprite = uint32_t(i >= BOX ? BOX : i);
        }
        o[BOX_CHILD]->parent = BOX;
        o[BOSS]->events = {{EV_DESTROY, 0, 1}};
        ASSERT_TRUE(Load(15,
                         [&](DataFile::Writer& w)
                         {
                             std::vector<DataFile::Ref> entries;
                             w.AddTexturePages({{0, 0, 8, 8, 0, 0, 8, 8, 8, 8, 0}}, &entries);
                             SpriteDef two;
                             two.name = "sTwoFrames";
                             two.width = two.height = 8;
                             two.bboxRight = two.bboxBottom = 7;
                             two.frames = {0, 0};
                             two.masks = {Mask(Column(0)), Mask(Column(7))};
                             SpriteDef shared = two;
                             shared.name = "sShared";
                             shared.masks = {Mask(Column(0))};
                             SpriteDef corner;
                             corner.name = "sCorner";
                             corner.width = 8;
                             corner.height = 4;
                             corner.xorigin = 4;
                             corner.yorigin = 2;
                             corner.bboxRight = 7;
                             corner.bboxBottom = 3;
                             corner.frames = {0};
                             corner.masks = {Mask({".......#", "........", "........", "........"})};
                             SpriteDef box;
                             box.name = "sBox";
                             box.width = box.height = 4;
                             box.bboxRight = box.bboxBottom = 3;
                             box.collisionKind = 0;
                             box.frames = {0};
                             w.AddSprites({two, shared, corner, box}, 2, entries);
                             w.AddObjects(o, 15);
                         }));
        // The room is the run-time room of slot 0, as a game's first room.
        Room_RunRooms().assign(1, UseRoom());
        Room_SetCurrentIndex(0);
        m_room = nullptr;
    }
    void TearDown() override
    {
        Run_ClearDeferredLists();
        Fixture::TearDown();
        Sprite_Shutdown();
    }
    CInstance* Make(int32_t object, float x, float y) { return Room_GetCurrent()->AddNewInstance(x, y, object); }
    RValue Call(const char* name, std::vector<RValue> args, CInstance* self = nullptr)
    {
        int32_t id = -1;
        EXPECT_TRUE(Function_Find(name, &id)) << name;
        RValue result;
        Function_CallByIndex(id, result, self, self, int(args.size()), args.data());
        return result;
    }
    // The instance id a query answered, or -4 for noone.
    static int32_t Id(const RValue& v) { return v.Kind() == VALUE_REF ? v.v32 : int32_t(v.val); }
    int32_t Point(float x, float y, int32_t target, bool precise = true)
    {
        return Id(Call("collision_point", {RValue(x), RValue(y), RValue(double(target)), RValue(double(precise)),
                                           RValue(0.0)}));
    }
};
} // namespace

TEST_F(MaskQuery, TheShownFrameScaleAndAngleDecideWhereAMaskHits)
{
    CInstance* two = Make(TWO_FRAMES, 100, 100);
    CInstance* shared = Make(SHARED, 200, 100);
    CInstance* corner = Make(CORNER, 50, 50);
    struct Case
    {
        const char* what;
        CInstance* inst;
        float index, xscale, yscale, angle;
        int32_t mask;
        float x, y;
        bool hit;
    };
    // sCorner's one solid pixel lies 3 right of and 2 above its origin.
    const Case cases[] = {
        {"frame 0, its column 0", two, 0, 1, 1, 0, -1, 100, 104, true},
        {"frame 0, column 7 is clear", two, 0, 1, 1, 0, -1, 107, 104, false},
        {"frame 1, its own column 7", two, 1, 1, 1, 0, -1, 107, 104, true},
        {"frame 1, column 0 is clear", two, 1, 1, 1, 0, -1, 100, 104, false},
        {"image_index 3 shows frame 1", two, 3, 1, 1, 0, -1, 107, 104, true},
        {"image_index 1.75 shows frame 1", two, 1.75f, 1, 1, 0, -1, 100, 104, false},
        {"one mask serves every frame", shared, 1, 1, 1, 0, -1, 200, 104, true},
        {"and only frame 0's pixels", shared, 1, 1, 1, 0, -1, 207, 104, false},
        {"unscaled", corner, 0, 1, 1, 0, -1, 53, 48, true},
        {"unscaled, beside it", corner, 0, 1, 1, 0, -1, 52, 48, false},
        {"scaled 2: two by two pixels", corner, 0, 2, 2, 0, -1, 57, 47, true},
        {"scaled 2: its first pixel", corner, 0, 2, 2, 0, -1, 56, 46, true},
        {"scaled 2: the unscaled place", corner, 0, 2, 2, 0, -1, 53, 48, false},
        {"mirrored", corner, 0, -1, 1, 0, -1, 46, 48, true},
        {"mirrored: the unmirrored place", corner, 0, -1, 1, 0, -1, 53, 48, false},
        {"turned 90 degrees", corner, 0, 1, 1, 90, -1, 48, 46, true},
        {"turned 90 degrees, beside it", corner, 0, 1, 1, 90, -1, 47, 46, false},
        {"turned 180 degrees", corner, 0, 1, 1, 180, -1, 46, 51, true},
        {"another sprite as the mask", two, 0, 1, 1, 0, CORNER, 103, 98, true},
        {"another sprite as the mask: its own column", two, 0, 1, 1, 0, CORNER, 100, 101, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        c.inst->m_imageIndex = c.index;
        c.inst->SetImageXScale(c.xscale);
        c.inst->SetImageYScale(c.yscale);
        c.inst->SetImageAngle(c.angle);
        c.inst->SetMaskIndex(c.mask);
        const int32_t object = c.inst->m_objectIndex;
        const int32_t expected = c.hit ? c.inst->m_id : -4;
        EXPECT_EQ(Point(c.x, c.y, object), expected);
        EXPECT_EQ(Id(Call("instance_position", {RValue(c.x), RValue(c.y), RValue(double(object))})), expected);
        EXPECT_EQ(Call("position_meeting", {RValue(c.x), RValue(c.y), RValue(double(object))}).val, c.hit ? 1 : 0);
        // Inside the box the box test always hits.
        EXPECT_EQ(Point(c.inst->m_bboxLeft, c.inst->m_bboxTop, object, false), c.inst->m_id);
    }
}

// An instance changed into another object during the step is found as its
// new object, and one activated during the step is found at all, by every
// shape, whether the query walks the object's instances or the collision tree.
TEST_F(MaskQuery, InstancesChangedOrActivatedThisStepAreFoundAsWhatTheyNowAre)
{
    CInstance* changed = Make(BOX, 400, 400);
    CInstance* woken = Make(BOX, 500, 500);
    Call("instance_deactivate_object", {RValue(double(woken->m_id))});
    Run_ProcessPending();
    Point(0, 0, -3); // the room's first query has been made
    Call("collision_rectangle", {RValue(0.0), RValue(0.0), RValue(1.0), RValue(1.0), RValue(-3.0), RValue(0.0),
                                 RValue(0.0)});

    Command_InstanceChange(changed, SHARED, false);
    Call("instance_activate_object", {RValue(double(woken->m_id))});
    const double list = DS_ListCreate();
    using Args = std::vector<RValue>;
    struct Query
    {
        const char* name;
        // The arguments of a query about the pixel (x, y) for the target t.
        std::function<Args(double x, double y, double t)> args;
        bool list;
    };
    const Query queries[] = {
        {"collision_point", [](double x, double y, double t) { return Args{RValue(x), RValue(y), RValue(t), RValue(1.0), RValue(0.0)}; }, false},
        {"collision_circle", [](double x, double y, double t) { return Args{RValue(x), RValue(y), RValue(1.0), RValue(t), RValue(1.0), RValue(0.0)}; }, false},
        {"collision_ellipse", [](double x, double y, double t) { return Args{RValue(x - 1), RValue(y - 1), RValue(x + 1), RValue(y + 1), RValue(t), RValue(1.0), RValue(0.0)}; }, false},
        {"collision_rectangle", [](double x, double y, double t) { return Args{RValue(x - 1), RValue(y - 1), RValue(x + 1), RValue(y + 1), RValue(t), RValue(1.0), RValue(0.0)}; }, false},
        {"collision_line", [](double x, double y, double t) { return Args{RValue(x - 1), RValue(y), RValue(x + 2), RValue(y), RValue(t), RValue(1.0), RValue(0.0)}; }, false},
        {"instance_position", [](double x, double y, double t) { return Args{RValue(x), RValue(y), RValue(t)}; }, false},
        {"collision_point_list", [=](double x, double y, double t) { return Args{RValue(x), RValue(y), RValue(t), RValue(1.0), RValue(0.0), RValue(list), RValue(0.0)}; }, true},
        {"collision_circle_list", [=](double x, double y, double t) { return Args{RValue(x), RValue(y), RValue(1.0), RValue(t), RValue(1.0), RValue(0.0), RValue(list), RValue(0.0)}; }, true},
        {"instance_position_list", [=](double x, double y, double t) { return Args{RValue(x), RValue(y), RValue(t), RValue(list), RValue(0.0)}; }, true},
    };
    struct Target
    {
        CInstance* inst;
        int32_t object;
        bool found;
    };
    const Target targets[] = {{changed, SHARED, true}, {changed, BOX, false}, {woken, BOX, true}};
    for (const Query& q : queries)
        for (const Target& t : targets)
        {
            SCOPED_TRACE(std::string(q.name) + " for object " + std::to_string(t.object) + " at " +
                         std::to_string(int32_t(t.inst->m_x)));
            CDS_List* results = DS_GetList(int32_t(list));
            results->Clear();
            // Inside sShared's column 0 and inside the box.
            const RValue r = Call(q.name, q.args(t.inst->m_x + 0.0, t.inst->m_y + 2.0, double(t.object)));
            if (q.list)
            {
                EXPECT_EQ(r.val, t.found ? 1 : 0);
                ASSERT_EQ(results->Size(), t.found ? 1 : 0);
                if (t.found)
                {
                    EXPECT_EQ(results->GetValue(0)->v32, t.inst->m_id);
                }
            }
            else
                EXPECT_EQ(Id(r), t.found ? t.inst->m_id : -4);
        }
    EXPECT_EQ(Call("position_meeting", {RValue(400.0), RValue(402.0), RValue(double(SHARED))}).val, 1);
    EXPECT_EQ(Call("position_meeting", {RValue(400.0), RValue(402.0), RValue(double(BOX))}).val, 0);
    EXPECT_EQ(Call("position_meeting", {RValue(500.0), RValue(502.0), RValue(double(BOX))}).val, 1);
}

// Whatever a step does to an instance's activation, it is recorded once:
// it is counted, and visited, once.
TEST_F(MaskQuery, SwitchingActivationBackAndForthInOneStepRecordsItOnce)
{
    CInstance* asleep = Make(BOX, 300, 300);
    CInstance* awake = Make(BOX_CHILD, 300, 300);
    Call("instance_deactivate_object", {RValue(double(asleep->m_id))});
    Run_ProcessPending();
    auto visits = [](int32_t target)
    { return Instance_ForEachTarget(target, [](KXObjectBase*, void*) { return true; }, nullptr); };
    for (const char* name : {"instance_activate_object", "instance_deactivate_object", "instance_activate_object"})
        Call(name, {RValue(double(asleep->m_id))});
    for (const char* name : {"instance_deactivate_object", "instance_activate_object", "instance_deactivate_object"})
        Call(name, {RValue(double(awake->m_id))});
    EXPECT_EQ(Run_ActivationChangedInstances().count, 2);
    EXPECT_EQ(Call("instance_number", {RValue(double(BOX))}).val, 1);
    EXPECT_EQ(visits(BOX), 1);
    EXPECT_EQ(visits(BOX_CHILD), 0);
    Run_ProcessPending();
    EXPECT_EQ(Run_ActivationChangedInstances().count, 0);
    EXPECT_EQ(Call("instance_number", {RValue(double(BOX))}).val, 1);
    EXPECT_EQ(visits(BOX), 1);
    EXPECT_EQ(Instance_FindById(awake->m_id)->m_instanceFlags & INST_IN_INACTIVE_LIST, uint32_t(INST_IN_INACTIVE_LIST));
    // Recorded again in a later step.
    Call("instance_activate_object", {RValue(double(BOX_CHILD))});
    EXPECT_EQ(Run_ActivationChangedInstances().count, 1);
    EXPECT_EQ(Call("instance_number", {RValue(double(BOX))}).val, 2);
}

// An instance activated earlier in the step is still in the room's inactive
// list when a query first puts the whole room in the collision tree: it is
// one of the room's instances then, and in every later step.
TEST_F(MaskQuery, TheRoomsFirstQueryFindsAnInstanceActivatedThisStep)
{
    CInstance* woken = Make(BOX, 500, 500);
    CInstance* self = Make(SHARED, 50, 50); // its column 0 meets the box
    using Args = std::vector<RValue>;
    struct Query
    {
        const char* name;
        Args args;
        CInstance* self;
    };
    const double t = double(BOX);
    const Query queries[] = {
        {"collision_rectangle",
         Args{RValue(499.0), RValue(501.0), RValue(501.0), RValue(503.0), RValue(t), RValue(0.0),
              RValue(0.0)},
         nullptr},
        {"collision_line",
         Args{RValue(499.0), RValue(502.0), RValue(502.0), RValue(502.0), RValue(t), RValue(0.0),
              RValue(0.0)},
         nullptr},
        {"collision_circle",
         Args{RValue(501.0), RValue(502.0), RValue(1.0), RValue(t), RValue(0.0), RValue(0.0)}, nullptr},
        {"instance_place", Args{RValue(500.0), RValue(500.0), RValue(t)}, self},
        {"place_meeting", Args{RValue(500.0), RValue(500.0), RValue(t)}, self},
    };
    for (const Query& q : queries)
    {
        SCOPED_TRACE(q.name);
        Call("instance_deactivate_object", {RValue(double(woken->m_id))});
        Run_ProcessPending();
        g_CollisionWholeRoom = false; // as in a room that has made no query yet
        Call("instance_activate_object", {RValue(double(woken->m_id))});
        for (const char* step : {"this step", "the next step"})
        {
            SCOPED_TRACE(step);
            const RValue r = Call(q.name, q.args, q.self);
            if (std::string(q.name) == "place_meeting")
                EXPECT_EQ(r.val, 1);
            else
                EXPECT_EQ(Id(r), woken->m_id);
            Run_ProcessPending();
        }
    }
}

// A query of all puts every instance of the room in the collision tree; a
// cleared room starts again with only those that collide, until its own
// first query of all.
TEST_F(MaskQuery, AClearedRoomPutsOnlyCollidingInstancesInTheTree)
{
    Make(BOX, 10, 10);
    g_CollisionWholeRoom = false;
    Call("collision_rectangle",
         {RValue(0.0), RValue(0.0), RValue(1.0), RValue(1.0), RValue(-3.0), RValue(0.0), RValue(0.0)});
    Room_GetCurrent()->Clear();
    CInstance* plain = Make(BOX, 20, 20);
    EXPECT_EQ(plain->m_instanceFlags & INST_IN_TREE, 0u);
    EXPECT_EQ(Id(Call("collision_rectangle", {RValue(19.0), RValue(19.0), RValue(21.0), RValue(21.0),
                                              RValue(-3.0), RValue(0.0), RValue(0.0)})),
              plain->m_id);
    EXPECT_NE(plain->m_instanceFlags & INST_IN_TREE, 0u);
}

// position_change and position_destroy act on the instances whose mask holds
// the point, and a change into an object the game does not have is refused
// wherever the point is.
TEST_F(MaskQuery, PositionChangeAndDestroyGoByTheMask)
{
    CInstance* two = Make(TWO_FRAMES, 100, 100);
    CInstance* box = Make(BOX, 300, 300);
    auto change = [&](float x, float y, int32_t object)
    { Call("position_change", {RValue(x), RValue(y), RValue(double(object)), RValue(0.0)}); };
    change(107, 104, BOX); // frame 0's column 7 is clear
    EXPECT_EQ(two->m_objectIndex, TWO_FRAMES);
    change(100, 104, SHARED);
    EXPECT_EQ(two->m_objectIndex, SHARED);
    for (float x : {0.0f, 100.0f})
    {
        SCOPED_TRACE(x);
        try
        {
            change(x, 104, 99);
            ADD_FAILURE() << "no error";
        }
        catch (const ScriptErrorRaised& e)
        {
            EXPECT_NE(std::string(e.what()).find("Asking to change into non-existing object: 99"), std::string::npos)
                << e.what();
        }
    }
    EXPECT_EQ(two->m_objectIndex, SHARED);
    Call("position_destroy", {RValue(107.0), RValue(104.0)}); // sShared's frame 0 has column 0 only
    EXPECT_TRUE(two->IsLive());
    Call("position_destroy", {RValue(301.0), RValue(301.0)});
    EXPECT_FALSE(box->IsLive());
}

// Instance against instance: the box sprite meets sCorner only where it
// covers the one solid pixel, wherever scale and angle put that pixel, and
// both ask the same question of each other.
TEST_F(MaskQuery, PairsMeetOnlyOnTheSolidPixelOfAScaledOrTurnedMask)
{
    CInstance* corner = Make(CORNER, 50, 50);
    CInstance* box = Make(BOX, 0, 0);
    struct Case
    {
        const char* what;
        float xscale, yscale, angle;
        float x, y; // the 4 x 4 box's top-left corner
        bool meet;
    };
    const Case cases[] = {
        {"unscaled: the pixel at its bottom-right", 1, 1, 0, 50, 45, true},
        {"unscaled: the pixel at its top-left", 1, 1, 0, 53, 48, true},
        {"unscaled: one right of it", 1, 1, 0, 54, 48, false},
        {"unscaled: one below it", 1, 1, 0, 53, 49, false},
        {"turned 90: the pixel at its top-left", 1, 1, 90, 48, 46, true},
        {"turned 90: the pixel at its bottom-right", 1, 1, 90, 45, 43, true},
        {"turned 90: one right and below", 1, 1, 90, 49, 47, false},
        {"scaled 2: the last of its four pixels", 2, 2, 0, 57, 47, true},
        {"scaled 2: one right of them", 2, 2, 0, 58, 46, false},
        {"mirrored: the pixel at its top-left", -1, 1, 0, 46, 48, true},
        {"mirrored: one right of it", -1, 1, 0, 47, 48, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        corner->SetImageXScale(c.xscale);
        corner->SetImageYScale(c.yscale);
        corner->SetImageAngle(c.angle);
        box->SetPosition(c.x, c.y);
        EXPECT_EQ(Call("place_meeting", {RValue(50.0), RValue(50.0), RValue(double(BOX))}, corner).val, c.meet);
        EXPECT_EQ(Call("place_meeting", {RValue(c.x), RValue(c.y), RValue(double(CORNER))}, box).val, c.meet);
    }
}

// A game saved while instances are being destroyed (the save in a Destroy
// event, or after an instance_destroy in the same event) loads without them:
// by the end of that event they were gone.
TEST_F(MaskQuery, InstancesBeingDestroyedWhenTheGameIsSavedStayGone)
{
    CInstance* stays = Make(BOX, 10, 10);
    CInstance* grunt = Make(BOX, 20, 20);
    CInstance* boss = Make(BOSS, 30, 30);
    const int32_t ids[] = {stays->m_id, grunt->m_id, boss->m_id};
    const int32_t saved = Buffer_Create(64, BUFFER_GROW, 1);
    g_Hooks[1] = [&](CInstance*, CInstance*) { EXPECT_TRUE(GameSave_SaveBuffer(saved)); };
    Call("instance_destroy", {}, grunt);
    Call("instance_destroy", {}, boss); // its Destroy event saves
    ASSERT_EQ(Codes(), std::vector<int>{1});
    ASSERT_TRUE(GameSave_QueueLoadBuffer(saved));
    ASSERT_TRUE(GameSave_ApplyQueuedLoad());
    EXPECT_NE(Instance_FindById(ids[0]), nullptr);
    EXPECT_EQ(Instance_FindById(ids[1]), nullptr);
    EXPECT_EQ(Instance_FindById(ids[2]), nullptr);
    EXPECT_EQ(Room_GetCurrent()->m_active.count, 1);
    EXPECT_EQ(Call("instance_number", {RValue(double(BOX))}).val, 1);
    EXPECT_EQ(Call("instance_number", {RValue(double(BOSS))}).val, 0);
    Buffer_Free(saved);
}

// The engine keeps objects of its own on the global object (the collector's
// root container, the exception prototype). A saved game does not carry
// them, and a stream that names them does not replace them: they used to come
// back undefined, and what they held was collected under the running game.
TEST_F(MaskQuery, ALoadedGameKeepsTheEnginesOwnGlobals)
{
    const int32_t container = Variable_GetSlot("@@ObjectContainer@@");
    auto held = [&]
    {
        RValue* m = g_pGlobal->FindProperty(container);
        return m && m->Kind() == VALUE_OBJECT ? m->pObj : nullptr;
    };
    ASSERT_EQ(held(), g_pRootContainer);
    Make(BOX, 10, 10);
    const int32_t saved = Buffer_Create(64, BUFFER_GROW, 1);
    ASSERT_TRUE(GameSave_SaveBuffer(saved));
    ASSERT_TRUE(GameSave_QueueLoadBuffer(saved));
    ASSERT_TRUE(GameSave_ApplyQueuedLoad());
    EXPECT_EQ(held(), g_pRootContainer);
    Buffer_Free(saved);

    // A globals record naming the container, as such a save wrote it.
    struct Record : VariableSaveReader
    {
        std::vector<RValue> values;
        std::vector<int32_t> numbers;
        bool ReadInt32(int32_t* v) override
        {
            if (numbers.empty()) return false;
            *v = numbers.front();
            numbers.erase(numbers.begin());
            return true;
        }
        bool ReadValue(RValue* v) override
        {
            if (values.empty()) return false;
            *v = values.front();
            values.erase(values.begin());
            return true;
        }
    } record;
    RValue name;
    RValue_SetString(&name, "@@ObjectContainer@@");
    record.numbers = {Variable_GetGlobalCount(), 1, 0};
    record.values = {name, RValue()};
    EXPECT_TRUE(Variable_LoadGlobals(&record));
    EXPECT_EQ(held(), g_pRootContainer);
}
