// The motion built-ins: contact and outside moves, bounces, wrap, snap,
// random placement, distances and move_and_collide.
#include "ObjectTestSupport.h"

#include "Files/Base/GC.h"
#include "Files/Base/ScriptError.h"
#include "Files/Code/Function.h"
#include "Files/Object/CollisionTree.h"
#include "Files/Function/Families.h"
#include "Files/Object/Object_Init.h"
#include "Files/Motion/Motion_Grid.h"
#include "Files/Option/Option.h"
#include "Files/Path/Path.h"
#include "Files/Run/Command_Motion.h"
#include "Files/Sprite/Sprite.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Variable/Conversions.h"
#include "Support/BuiltinCall.h"
#include "Support/GraphicsFixture.h"
#include "Files/Graphics_API/Graphics_Batch.h"
#include "Files/Graphics_API/DeviceTexture.h"
#include "Files/Graphics/Draw.h"

#include <algorithm>
#include <cmath>

using namespace ObjectTest;
using DataFile::ObjectDef;

namespace
{
enum : int32_t
{
    MOVER = 0,
    WALL = 1,   // solid
    ROCK = 2,   // not solid
    MASKED = 3, // collides by sprite 1, its mask in the data file
};

class Motion : public Fixture
{
  protected:
    static void SetUpTestSuite()
    {
        int32_t id;
        if (!Function_Find("move_contact_solid", &id)) Function_Game_Register();
    }
    void SetUp() override
    {
        Fixture::SetUp();
        std::vector<std::optional<ObjectDef>> o(4);
        o[MOVER] = ObjectDef{};
        o[MOVER]->name = "oMover";
        o[WALL] = ObjectDef{};
        o[WALL]->name = "oWall";
        o[WALL]->solid = true;
        o[ROCK] = ObjectDef{};
        o[ROCK]->name = "oRock";
        o[MASKED] = ObjectDef{};
        o[MASKED]->name = "oMasked";
        o[MASKED]->mask = 1;
        // A smooth, closed path of the data file: routes written into it
        // replace its points and make it straight and open.
        DataFile::PathDef patrol;
        patrol.name = "pthPatrol";
        patrol.kind = 1;
        patrol.closed = 1;
        patrol.points = {{{0, 0, 50}}, {{100, 0, 50}}, {{100, 100, 50}}};
        ASSERT_TRUE(Load(15, [&](DataFile::Writer& w) {
            w.AddObjects(o, 15);
            w.AddPaths({patrol});
        }));
        Sprite_Shutdown();
        m_box = Sprite_CreateNew();
        CSprite* s = Sprite_Get(m_box);
        s->m_numFrames = 1;
        s->m_width = s->m_height = 16;
        s->m_bboxRight = s->m_bboxBottom = 15;
        s->m_collisionKind = COLLISION_BOX;
        g_Options.collisionCompat = false;
        g_CollisionWholeRoom = false;
        CRoom* room = UseRoom();
        room->m_width = 320;
        room->m_height = 240;
        CollisionTree_Reset();
    }
    void TearDown() override
    {
        CollisionTree_Destroy();
        Path_FreeAll();
        g_CollisionWholeRoom = false;
        Fixture::TearDown();
        Sprite_Shutdown();
    }
    CInstance* Add(float x, float y, int32_t object)
    {
        CInstance* inst = m_room->AddNewInstance(x, y, object);
        inst->SetSpriteIndex(m_box);
        CollisionTree_Add(inst);
        return inst;
    }
    RValue Call(const char* name, CInstance* self, std::vector<RValue> args)
    {
        int32_t id = -1;
        EXPECT_TRUE(Function_Find(name, &id)) << name;
        RValue result;
        Function_CallByIndex(id, result, self, self, int(args.size()), args.data());
        if (result.Kind() == VALUE_ARRAY) GC_AddToRootContainer(reinterpret_cast<KXObjectBase*>(result.pArray->m_pHolder));
        return result;
    }
    int32_t m_box = -1;
};
} // namespace

TEST_F(Motion, ContactMovesStopNextToSolids)
{
    CInstance* m = Add(0, 0, MOVER);
    Add(100, 0, WALL);
    Add(40, 0, ROCK); // not solid: ignored by the solid variant
    Call("move_contact_solid", m, {RValue(0.0), RValue(0.0)});
    EXPECT_FLOAT_EQ(m->m_x, 84); // box 84..100 touches the wall's edge only
    struct Case
    {
        double dist;
        float expect;
    };
    for (Case c : {Case{0.4, 0}, Case{2.5, 2}, Case{3.5, 4}})
    {
        m->SetPosition(0, 100);
        Call("move_contact_solid", m, {RValue(0.0), RValue(c.dist)});
        EXPECT_FLOAT_EQ(m->m_x, c.expect) << c.dist;
    }
    // Against all instances the rock stops it first.
    m->SetPosition(0, 0);
    Call("move_contact_all", m, {RValue(0.0), RValue(0.0)});
    EXPECT_FLOAT_EQ(m->m_x, 24);
    // Already touching: no move.
    m->SetPosition(30, 0);
    Call("move_contact_all", m, {RValue(0.0), RValue(0.0)});
    EXPECT_FLOAT_EQ(m->m_x, 30);
}

TEST_F(Motion, OutsideMoves)
{
    CInstance* m = Add(0, 50, MOVER);
    Call("move_outside_all", m, {RValue(0.0), RValue(0.0)});
    EXPECT_FLOAT_EQ(m->m_x, 0);
    Add(10, 50, WALL);
    Call("move_outside_solid", m, {RValue(180.0), RValue(0.0)});
    EXPECT_NEAR(m->m_x, -6, 1e-4);
}

TEST_F(Motion, PlainBounceReversesTheBlockedComponent)
{
    CInstance* m = Add(100, 100, MOVER);
    Add(100, 120, WALL); // below: only the vertical probe is blocked
    m->SetHSpeed(3);
    m->SetVSpeed(5);
    Call("move_bounce_solid", m, {RValue(0.0)});
    EXPECT_FLOAT_EQ(m->m_hspeed, 3);
    EXPECT_FLOAT_EQ(m->m_vspeed, -5);
    // A diagonal into a corner reverses both.
    CInstance* c = Add(200, 100, MOVER);
    Add(220, 120, WALL);
    c->SetHSpeed(5);
    c->SetVSpeed(5);
    Call("move_bounce_solid", c, {RValue(0.0)});
    EXPECT_FLOAT_EQ(c->m_hspeed, -5);
    EXPECT_FLOAT_EQ(c->m_vspeed, -5);
}

TEST_F(Motion, AdvancedBounceOffAWallTurnsAround)
{
    CInstance* m = Add(100, 100, MOVER);
    for (float y = 20; y <= 180; y += 16)
        Add(118, y, WALL);
    m->SetDirection(0);
    m->SetSpeed(4);
    Call("move_bounce_solid", m, {RValue(1.0)});
    EXPECT_NEAR(m->m_direction, 180, 10);
}

TEST_F(Motion, WrapSnapAndTowards)
{
    CInstance* m = Add(-1, 10, MOVER);
    Call("move_wrap", m, {RValue(1.0), RValue(0.0), RValue(0.0)});
    EXPECT_FLOAT_EQ(m->m_x, 319);
    m->SetPosition(24, 10);
    Call("move_snap", m, {RValue(16.0), RValue(0.0)});
    EXPECT_FLOAT_EQ(m->m_x, 32); // 1.5 rounds to 2
    EXPECT_FLOAT_EQ(m->m_y, 10);
    Call("move_towards_point", m, {RValue(32.0), RValue(110.0), RValue(2.0)});
    EXPECT_FLOAT_EQ(m->m_vspeed, 2);
    EXPECT_FLOAT_EQ(m->m_direction, 270);
    Call("motion_add", m, {RValue(0.0), RValue(2.0)});
    EXPECT_FLOAT_EQ(m->m_hspeed, 2);
    EXPECT_NEAR(m->m_speed, std::sqrt(8.0f), 1e-5);
}

TEST_F(Motion, RandomPlacementNeverDividesByZero)
{
    CSprite* s = Sprite_Get(m_box);
    s->m_width = 320;
    s->m_height = 240;
    s->m_bboxRight = 319;
    s->m_bboxBottom = 239;
    CInstance* m = Add(0, 0, MOVER);
    m->ComputeBoundingBox(true);
    Call("move_random", m, {RValue(32.0), RValue(32.0)});
    EXPECT_FLOAT_EQ(m->m_x, 0); // the only spot: the room's corner
    // A room full of solids leaves it where it was.
    s->m_width = s->m_height = 16;
    s->m_bboxRight = s->m_bboxBottom = 15;
    m->SetPosition(7, 7);
    for (float x = -16; x < 336; x += 16)
        for (float y = -16; y < 256; y += 16)
            Add(x, y, WALL);
    Call("move_random", m, {RValue(0.0), RValue(0.0)});
    EXPECT_FLOAT_EQ(m->m_x, 7);
}

TEST_F(Motion, Distances)
{
    CInstance* m = Add(0, 0, MOVER);
    EXPECT_EQ(Call("distance_to_object", m, {RValue(double(ROCK))}).val, 1000000);
    Add(46, 56, ROCK);
    EXPECT_DOUBLE_EQ(Call("distance_to_object", m, {RValue(double(ROCK))}).val, 50); // gaps 30 and 40
    EXPECT_DOUBLE_EQ(Call("distance_to_point", m, {RValue(8.0), RValue(8.0)}).val, 0);
    EXPECT_DOUBLE_EQ(Call("distance_to_point", m, {RValue(19.0), RValue(20.0)}).val, 5);
}

TEST_F(Motion, MoveAndCollideSlidesAndListsHitsOnce)
{
    CInstance* m = Add(0, 0, MOVER);
    CInstance* wall = Add(18, -40, WALL);
    wall->SetImageYScale(6); // a tall wall: every slide candidate meets it too
    RValue still = Call("move_and_collide", m, {RValue(0.0), RValue(0.0), RValue(double(WALL))});
    ASSERT_EQ(still.Kind(), VALUE_ARRAY);
    EXPECT_EQ(RValueArray_Length(still.pArray), 0);
    RValue hits = Call("move_and_collide", m, {RValue(10.0), RValue(0.0), RValue(double(WALL))});
    ASSERT_EQ(hits.Kind(), VALUE_ARRAY);
    ASSERT_EQ(RValueArray_Length(hits.pArray), 1);
    EXPECT_EQ(RValueArray_Item(hits.pArray, 0)->v32, wall->m_id);
    EXPECT_LE(m->m_x, 2.0f + 1e-4f);

    // A short wall: the mover slides past it.
    CInstance* s = Add(0, 100, MOVER);
    Add(18, 100, WALL);
    RValue slid = Call("move_and_collide", s, {RValue(20.0), RValue(0.0), RValue(double(WALL)), RValue(8.0)});
    EXPECT_EQ(RValueArray_Length(slid.pArray), 1);
    EXPECT_NE(s->m_y, 100);

    std::string error;
    try
    {
        Call("move_and_collide", nullptr, {RValue(1.0), RValue(0.0), RValue(double(WALL))});
    }
    catch (const ScriptErrorRaised& e)
    {
        error = e.what();
    }
    EXPECT_NE(error.find("Error:: move_and_collide::current self is not an instance"), std::string::npos);
}

TEST_F(Motion, LinearPlanning)
{
    CInstance* m = Add(0, 0, MOVER);
    EXPECT_EQ(Call("mp_linear_step", m, {RValue(5.0), RValue(0.0), RValue(10.0), RValue(0.0)}).val, 1);
    EXPECT_FLOAT_EQ(m->m_x, 5);
    Add(40, 0, WALL);
    // The goal within one step but blocked: reached, no move.
    EXPECT_EQ(Call("mp_linear_step", m, {RValue(30.0), RValue(0.0), RValue(30.0), RValue(0.0)}).val, 1);
    EXPECT_FLOAT_EQ(m->m_x, 5);
    EXPECT_EQ(Call("mp_linear_step", m, {RValue(100.0), RValue(0.0), RValue(10.0), RValue(0.0)}).val, 0);
    EXPECT_FLOAT_EQ(m->m_x, 15);

    const int32_t path = Path_Add();
    m->SetPosition(0, 0);
    EXPECT_EQ(Call("mp_linear_path", m, {RValue(double(path)), RValue(100.0), RValue(0.0), RValue(10.0), RValue(0.0)}).val,
              0);
    EXPECT_FLOAT_EQ(m->m_x, 0); // left where it was
    CPath* p = Path_Get(path);
    EXPECT_EQ(p->GetCount(), 3); // start, 10, 20: the partial route
    EXPECT_FALSE(p->GetClosed());
    EXPECT_EQ(Call("mp_linear_path", m, {RValue(double(path)), RValue(0.0), RValue(50.0), RValue(20.0), RValue(0.0)}).val,
              1);
    EXPECT_EQ(p->GetCount(), 4); // 0, 20, 40, then the goal
    EXPECT_FLOAT_EQ(p->GetPoint(3).y, 50);
    std::string error;
    try
    {
        Call("mp_linear_path", m, {RValue(99.0), RValue(0.0), RValue(0.0), RValue(1.0), RValue(0.0)});
    }
    catch (const ScriptErrorRaised& e)
    {
        error = e.what();
    }
    EXPECT_NE(error.find("Trying to assign to a non-existing path."), std::string::npos);
    Path_FreeAll();
}

TEST_F(Motion, PotentialPlanning)
{
    CInstance* m = Add(100, 100, MOVER);
    // Walled in on every side: each step turns on the spot by the maximum rotation.
    for (float x = 84; x <= 116; x += 16)
    {
        Add(x, 84, WALL);
        Add(x, 116, WALL);
    }
    Add(84, 100, WALL);
    Add(116, 100, WALL);
    m->SetDirection(0);
    EXPECT_EQ(Call("mp_potential_step", m, {RValue(300.0), RValue(100.0), RValue(4.0), RValue(0.0)}).val, 0);
    EXPECT_FLOAT_EQ(m->m_direction, 30);
    Call("mp_potential_settings", m, {RValue(0.0), RValue(0.0), RValue(0.0), RValue(0.0)});
    Call("mp_potential_step", m, {RValue(300.0), RValue(100.0), RValue(4.0), RValue(0.0)});
    EXPECT_FLOAT_EQ(m->m_direction, 30); // rotate on the spot now off
    Call("mp_potential_settings", m, {RValue(30.0), RValue(10.0), RValue(3.0), RValue(1.0)});

    // A detour around a wall makes the route longer than the straight line.
    CInstance* r = Add(0, 200, MOVER);
    Add(40, 196, WALL);
    const int32_t path = Path_Add();
    EXPECT_EQ(Call("mp_potential_path",
                   r, {RValue(double(path)), RValue(100.0), RValue(200.0), RValue(4.0), RValue(1.0), RValue(0.0)})
                  .val,
              0);
    EXPECT_FLOAT_EQ(r->m_x, 0);
    EXPECT_EQ(Call("mp_potential_path",
                   r, {RValue(double(path)), RValue(100.0), RValue(200.0), RValue(4.0), RValue(4.0), RValue(0.0)})
                  .val,
              1);
    EXPECT_FLOAT_EQ(Path_Get(path)->GetPoint(Path_Get(path)->GetCount() - 1).x, 100);
    Path_FreeAll();
}

// mp_grid_add_instances blocks the cells an instance's box covers, shrunk a
// little on each side, however far the box reaches past the grid.
TEST_F(Motion, GridAddInstancesBlocksTheCellsOfTheBox)
{
    const double grid = Call("mp_grid_create", nullptr, {RValue(0.0), RValue(0.0), RValue(6.0), RValue(4.0),
                                                          RValue(16.0), RValue(16.0)})
                            .val;
    CGrid* g = MotionGrid_Get(int32_t(grid));
    ASSERT_NE(g, nullptr);
    auto blocked = [&]
    {
        std::vector<std::pair<int32_t, int32_t>> out;
        for (int32_t x = 0; x < g->m_hCells; ++x)
            for (int32_t y = 0; y < g->m_vCells; ++y)
                if (g->Cell(x, y) < 0) out.emplace_back(x, y);
        return out;
    };
    using Cells = std::vector<std::pair<int32_t, int32_t>>;
    struct Case
    {
        const char* what;
        float x, y, xscale;
        Cells cells;
    };
    const Case cases[] = {
        {"exactly one cell", 16, 16, 1, {{1, 1}}},
        {"across four cells", 8, 40, 1, {{0, 2}, {0, 3}, {1, 2}, {1, 3}}},
        {"far right of the grid", 1e12f, 0, 1, {}},
        {"far left of the grid", -1e12f, 0, 1, {}},
        {"a row wider than any cell count", -1e11f, 16, 1e10f, {{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}}},
    };
    for (const Case& c : cases)
    {
        Call("mp_grid_clear_all", nullptr, {RValue(grid)});
        CInstance* rock = Add(c.x, c.y, ROCK);
        rock->SetImageXScale(c.xscale);
        Call("mp_grid_add_instances", rock, {RValue(grid), RValue(-1.0), RValue(0.0)});
        EXPECT_EQ(blocked(), c.cells) << c.what;
        Call("mp_grid_clear_all", nullptr, {RValue(grid)});
        Call("mp_grid_add_instances", rock, {RValue(grid), RValue(-1.0), RValue(1.0)});
        EXPECT_EQ(blocked(), c.cells) << c.what << ", precise";
        rock->m_instanceFlags |= INST_DEACTIVATED;
    }
    MotionGrid_FreeAll();
}

// A sprite whose mask is a rotated rectangle is tested cell by cell even
// without precise: its box would block the corners the shape leaves free.
TEST_F(Motion, GridAddInstancesFollowsARotatedRectangleMask)
{
    const double grid = Call("mp_grid_create", nullptr, {RValue(0.0), RValue(0.0), RValue(16.0), RValue(16.0),
                                                          RValue(4.0), RValue(4.0)})
                            .val;
    CGrid* g = MotionGrid_Get(int32_t(grid));
    ASSERT_NE(g, nullptr);
    CInstance* rock = Add(32, 32, ROCK);
    rock->SetImageAngle(45);
    struct Case
    {
        int32_t kind;
        bool precise, cornerBlocked;
    };
    for (Case c : {Case{COLLISION_BOX, false, true}, Case{COLLISION_ROTATED_RECT, false, false},
                   Case{COLLISION_ROTATED_RECT, true, false}})
    {
        Sprite_Get(m_box)->m_collisionKind = c.kind;
        rock->m_instanceFlags |= INST_BBOX_DIRTY;
        Call("mp_grid_clear_all", nullptr, {RValue(grid)});
        Call("mp_grid_add_instances", rock, {RValue(grid), RValue(double(ROCK)), RValue(c.precise ? 1.0 : 0.0)});
        rock->EnsureBoundingBox(true);
        const int32_t cx = int32_t((rock->m_bboxLeft + 0.5f) / 4), cy = int32_t((rock->m_bboxTop + 0.5f) / 4);
        EXPECT_EQ(g->Cell(cx, cy) < 0, c.cornerBlocked) << "kind " << c.kind << " precise " << c.precise;
        const float mx = (rock->m_bboxLeft + rock->m_bboxRight) / 2, my = (rock->m_bboxTop + rock->m_bboxBottom) / 2;
        EXPECT_LT(g->Cell(int32_t(mx / 4), int32_t(my / 4)), 0) << "kind " << c.kind; // the middle of the shape
    }
    MotionGrid_FreeAll();
}

// ds_grid_to_mp_grid: every non-zero value blocks its cell, or the function
// decides; a function that frees or shrinks either grid ends the fill there.
TEST_F(Motion, DsGridToMpGridSurvivesAFunctionThatFreesTheGrids)
{
    int32_t id;
    if (!Function_Find("ds_grid_create", &id)) DS_RegisterFunctions();
    // The ds_grid is a reference; the motion grid a number.
    RValue mp, ds;
    auto make = [&]
    {
        mp = Call("mp_grid_create", nullptr,
                  {RValue(0.0), RValue(0.0), RValue(3.0), RValue(2.0), RValue(8.0), RValue(8.0)});
        ds = Call("ds_grid_create", nullptr, {RValue(3.0), RValue(2.0)});
    };
    make();
    Call("ds_grid_set", nullptr, {ds, RValue(1.0), RValue(0.0), RValue(5.0)});
    Call("ds_grid_to_mp_grid", nullptr, {ds, mp});
    for (int32_t x = 0; x < 3; ++x)
        for (int32_t y = 0; y < 2; ++y)
            EXPECT_EQ(Call("mp_grid_get_cell", nullptr, {mp, RValue(double(x)), RValue(double(y))}).val,
                      (x == 1 && y == 0) ? -1 : 0)
                << x << "," << y;

    // The function is called with the cell's value: each grid's own id names
    // the grid that the destroying built-in frees.
    struct Case
    {
        const char* function;
        bool freesMotionGrid;
    };
    for (Case c : {Case{"mp_grid_destroy", true}, Case{"ds_grid_destroy", false}})
    {
        MotionGrid_FreeAll();
        Call("ds_grid_destroy", nullptr, {ds});
        make();
        Call("ds_grid_clear", nullptr, {ds, c.freesMotionGrid ? mp : ds});
        int32_t fn = -1;
        ASSERT_TRUE(Function_Find(c.function, &fn));
        Call("ds_grid_to_mp_grid", nullptr, {ds, mp, RValue(double(fn))});
        EXPECT_EQ(MotionGrid_Get(int32_t(mp.val)) == nullptr, c.freesMotionGrid) << c.function;
    }
    // Shrunk under the fill: the cells past the new size are not read. (The
    // last case freed the ds_grid.)
    MotionGrid_FreeAll();
    make();
    int32_t resize = -1;
    ASSERT_TRUE(Function_Find("ds_grid_resize", &resize));
    Call("ds_grid_clear", nullptr, {ds, ds});
    Call("ds_grid_to_mp_grid", nullptr, {ds, mp, RValue(double(resize))});
    // Ids that are no numbers or lie past any range name no grid.
    std::string error;
    for (double bad : {std::nan(""), 1e300, -1e300})
    {
        try
        {
            Call("ds_grid_to_mp_grid", nullptr, {RValue(bad), mp});
        }
        catch (const ScriptErrorRaised& e)
        {
            error = e.what();
        }
        EXPECT_NE(error.find("ds_grid_to_mp_grid :: Invalid source or destination grid"), std::string::npos) << bad;
    }
    Call("ds_grid_destroy", nullptr, {ds});
    MotionGrid_FreeAll();
}

// mp_grid_to_ds_grid: every ds_grid cell becomes 0 or -1, whatever it held;
// a grid of another size or a missing grid is refused.
TEST_F(Motion, MpGridToDsGridWritesEveryCell)
{
    int32_t id;
    if (!Function_Find("ds_grid_create", &id)) DS_RegisterFunctions();
    const RValue mp = Call("mp_grid_create", nullptr,
                           {RValue(0.0), RValue(0.0), RValue(3.0), RValue(2.0), RValue(8.0), RValue(8.0)});
    Call("mp_grid_add_cell", nullptr, {mp, RValue(2.0), RValue(1.0)});
    const RValue ds = Call("ds_grid_create", nullptr, {RValue(3.0), RValue(2.0)});
    RValue text;
    RValue_SetString(&text, "a text the copy replaces");
    Call("ds_grid_set", nullptr, {ds, RValue(2.0), RValue(1.0), text});
    Call("ds_grid_set", nullptr, {ds, RValue(0.0), RValue(0.0), text});
    RValue_Free(&text);
    Call("mp_grid_to_ds_grid", nullptr, {mp, ds});
    for (int32_t x = 0; x < 3; ++x)
        for (int32_t y = 0; y < 2; ++y)
        {
            const RValue v = Call("ds_grid_get", nullptr, {ds, RValue(double(x)), RValue(double(y))});
            EXPECT_EQ(v.Kind(), VALUE_REAL) << x << "," << y;
            EXPECT_EQ(v.val, (x == 2 && y == 1) ? -1 : 0) << x << "," << y;
        }
    const RValue small = Call("ds_grid_create", nullptr, {RValue(2.0), RValue(3.0)});
    struct Case
    {
        RValue mp, ds;
        const char* message;
    };
    const Case cases[] = {
        {mp, small, "Error, grid sizes do not match (mp_grid_to_ds_grid) "},
        {RValue(7.0), ds, "Invalid source or destination grid"},
        {mp, RValue(99.0), "Invalid source or destination grid"},
    };
    for (const Case& c : cases)
    {
        std::string error;
        try
        {
            Call("mp_grid_to_ds_grid", nullptr, {c.mp, c.ds});
        }
        catch (const ScriptErrorRaised& e)
        {
            error = e.what();
        }
        EXPECT_NE(error.find(c.message), std::string::npos) << c.message << ": " << error;
    }
    Call("ds_grid_destroy", nullptr, {small});
    Call("ds_grid_destroy", nullptr, {ds});
    MotionGrid_FreeAll();
}

// A goal that is not a finite number, or a step or factor that is no
// number, has no route: the path built-ins answer 0 at once instead of
// stepping for ever.
TEST_F(Motion, PathsToAGoalThatIsNotANumberEndAtOnce)
{
    CInstance* m = Add(0, 0, MOVER);
    const int32_t path = Path_Add();
    const double nan = std::nan("");
    struct Case
    {
        const char* name;
        std::vector<RValue> args;
    };
    const Case cases[] = {
        {"mp_linear_path", {RValue(double(path)), RValue(nan), RValue(0.0), RValue(4.0), RValue(0.0)}},
        {"mp_linear_path", {RValue(double(path)), RValue(10.0), RValue(nan), RValue(4.0), RValue(0.0)}},
        {"mp_potential_path",
         {RValue(double(path)), RValue(nan), RValue(0.0), RValue(4.0), RValue(2.0), RValue(0.0)}},
        {"mp_potential_path",
         {RValue(double(path)), RValue(10.0), RValue(10.0), RValue(4.0), RValue(nan), RValue(0.0)}},
        {"mp_linear_path", {RValue(double(path)), RValue(10.0), RValue(0.0), RValue(nan), RValue(0.0)}},
        {"mp_potential_path",
         {RValue(double(path)), RValue(HUGE_VAL), RValue(0.0), RValue(4.0), RValue(2.0), RValue(0.0)}},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(Call(c.name, m, c.args).val, 0) << c.name;
        EXPECT_FLOAT_EQ(m->m_x, 0);
        EXPECT_FLOAT_EQ(m->m_y, 0);
    }
    Path_FreeAll();
}

// With precise set, a precise mask blocks only the cells its pixels reach;
// without it the box blocks them all.
TEST_F(Motion, GridAddInstancesPreciseFollowsTheMaskPixels)
{
    const int32_t quarter = Sprite_CreateNew();
    CSprite* s = Sprite_Get(quarter);
    s->m_width = s->m_height = 16;
    s->m_numFrames = 1;
    s->m_bboxRight = s->m_bboxBottom = 15;
    s->m_collisionKind = COLLISION_MASK;
    s->m_numMasks = 1;
    s->m_pMasks = new SpriteMask[1];
    s->m_pMasks[0].size = 32; // two bytes a row; the top-left 8 x 8 pixels set
    s->m_pMasks[0].bits = new uint8_t[32]{};
    for (int32_t row = 0; row < 8; ++row)
        s->m_pMasks[0].bits[row * 2] = 0xFF;
    s->m_masksBuilt = 1;
    const double grid = Call("mp_grid_create", nullptr, {RValue(0.0), RValue(0.0), RValue(4.0), RValue(4.0),
                                                          RValue(8.0), RValue(8.0)})
                            .val;
    CGrid* g = MotionGrid_Get(int32_t(grid));
    ASSERT_EQ(quarter, 1); // the mask the data file gives oMasked
    CInstance* rock = Add(8, 8, ROCK);
    rock->SetSpriteIndex(quarter);
    // An instance whose data-file mask is the sprite: drawn by the plain box,
    // it collides by the mask alone.
    CInstance* masked = Add(8, 8, MASKED);
    for (CInstance* inst : {rock, masked})
        for (bool precise : {false, true})
        {
            Call("mp_grid_clear_all", nullptr, {RValue(grid)});
            Call("mp_grid_add_instances", inst, {RValue(grid), RValue(-1.0), RValue(precise ? 1.0 : 0.0)});
            for (int32_t x = 0; x < 4; ++x)
                for (int32_t y = 0; y < 4; ++y)
                {
                    const bool inBox = x >= 1 && x <= 2 && y >= 1 && y <= 2;
                    const bool want = precise ? (x == 1 && y == 1) : inBox;
                    EXPECT_EQ(g->Cell(x, y) < 0, want)
                        << x << "," << y << (precise ? " precise" : "") << (inst == masked ? ", by its mask" : "");
                }
        }
    MotionGrid_FreeAll();
}

// mp_grid_path: a breadth-first route over the free cells, written into a
// path as the exact start, the centres of the cells between and the exact
// goal; no route leaves the path as it was.
TEST_F(Motion, GridPathRoutesThroughCellCentres)
{
    using Points = std::vector<std::pair<float, float>>;
    struct Case
    {
        const char* what;
        std::vector<std::pair<int32_t, int32_t>> blocked;
        int32_t sx, sy, gx, gy;
        bool diagonals;
        bool found;
        Points points; // when found
    };
    // A 5 x 4 grid of 16-pixel cells whose corner is (-8, 0).
    const Case cases[] = {
        {"same cell", {}, 0, 2, 5, 9, false, true, {{0, 2}, {5, 9}}},
        {"straight along a row", {}, 0, 8, 50, 8, false, true, {{0, 8}, {16, 8}, {32, 8}, {50, 8}}},
        {"round a corner without diagonals", {}, 0, 2, 40, 40, false, true,
         {{0, 2}, {0, 24}, {0, 40}, {16, 40}, {32, 40}, {40, 40}}},
        {"diagonally when allowed", {}, 0, 2, 40, 40, true, true, {{0, 2}, {16, 24}, {32, 40}, {40, 40}}},
        {"never between two blocked corners", {{1, 0}, {0, 1}}, 0, 2, 16, 24, true, false, {}},
        {"around a wall", {{1, 0}, {1, 1}, {1, 2}}, 0, 2, 24, 2, true, true,
         {{0, 2}, {0, 24}, {0, 40}, {0, 56}, {16, 56}, {32, 56}, {32, 40}, {32, 24}, {24, 2}}},
        {"a blocked goal", {{3, 3}}, 0, 2, 44, 60, true, false, {}},
        {"a blocked start", {{0, 0}}, 0, 2, 44, 60, true, false, {}},
        {"an enclosed goal", {{2, 3}, {3, 2}, {4, 3}, {2, 2}, {4, 2}}, 0, 2, 44, 60, true, false, {}},
        {"less than a cell left of the grid", {}, -11, 2, 8, 2, false, true, {{-11, 2}, {8, 2}}},
        {"a whole cell left of the grid", {}, -24, 2, 8, 2, false, false, {}},
        {"below the grid", {}, 0, 2, 8, 64, false, false, {}},
    };
    const double grid = Call("mp_grid_create", nullptr, {RValue(-8.0), RValue(0.0), RValue(5.0), RValue(4.0),
                                                          RValue(16.0), RValue(16.0)})
                            .val;
    ASSERT_EQ(grid, 0);
    const int32_t patrol = Path_Find("pthPatrol");
    ASSERT_GE(patrol, 0);
    const int32_t made = Path_Add();
    for (const int32_t path : {patrol, made})
        for (const Case& c : cases)
        {
            CPath* p = Path_Get(path);
            p->Clear();
            p->SetKind(1);
            p->SetClosed(true);
            p->AddPoint(1, 2, 3);
            Call("mp_grid_clear_all", nullptr, {RValue(grid)});
            for (auto [x, y] : c.blocked)
                Call("mp_grid_add_cell", nullptr, {RValue(grid), RValue(double(x)), RValue(double(y))});
            const RValue r = Call("mp_grid_path", nullptr,
                                  {RValue(grid), RValue(double(path)), RValue(double(c.sx)), RValue(double(c.sy)),
                                   RValue(double(c.gx)), RValue(double(c.gy)), RValue(c.diagonals ? 1.0 : 0.0)});
            EXPECT_EQ(r.val, c.found ? 1 : 0) << c.what;
            Points got;
            for (int32_t i = 0; i < p->GetCount(); ++i)
                got.emplace_back(p->GetPoint(i).x, p->GetPoint(i).y);
            if (c.found)
            {
                EXPECT_EQ(got, c.points) << c.what << (path == patrol ? ", data-file path" : "");
                EXPECT_EQ(p->GetKind(), 0) << c.what;
                EXPECT_FALSE(p->GetClosed()) << c.what;
                for (int32_t i = 0; i < p->GetCount(); ++i) EXPECT_EQ(p->GetPoint(i).speed, 100) << c.what;
            }
            else
            {
                EXPECT_EQ(got, (Points{{1, 2}})) << c.what;
                EXPECT_TRUE(p->GetClosed()) << c.what;
            }
            // The search leaves no distances behind.
            for (int32_t x = 0; x < 5; ++x)
                for (int32_t y = 0; y < 4; ++y)
                    EXPECT_LE(Call("mp_grid_get_cell", nullptr, {RValue(grid), RValue(double(x)), RValue(double(y))}).val,
                              0);
        }
    MotionGrid_FreeAll();
    Path_FreeAll();
}

// Rectangles reaching far past a grid at the edge of the coordinate range
// touch only the grid's own cells.
TEST_F(Motion, GridRectanglesFarFromTheGridStayInIt)
{
    const double lo = -2147483648.0, hi = 2147483647.0;
    struct Case
    {
        double corner, x1, y1, x2, y2;
    };
    // Grids at each end of the range, rectangles at the other end.
    for (Case c : {Case{lo, hi, hi, hi, hi}, Case{lo, hi, lo, hi, lo + 1}, Case{hi - 8, lo, lo, lo, lo},
                   Case{hi - 8, lo, hi - 8, lo + 1, hi}})
    {
        const double grid = Call("mp_grid_create", nullptr, {RValue(c.corner), RValue(c.corner), RValue(4.0),
                                                              RValue(3.0), RValue(1.0), RValue(1.0)})
                                .val;
        ASSERT_GE(grid, 0);
        Call("mp_grid_add_rectangle", nullptr, {RValue(grid), RValue(c.x1), RValue(c.y1), RValue(c.x2), RValue(c.y2)});
        for (int32_t x = 0; x < 4; ++x)
            for (int32_t y = 0; y < 3; ++y)
                EXPECT_EQ(Call("mp_grid_get_cell", nullptr, {RValue(grid), RValue(double(x)), RValue(double(y))}).val, 0)
                    << c.corner << ": " << c.x1 << "," << c.y1;
        MotionGrid_FreeAll();
    }
}

// mp_grid_draw on the GL device: each cell a filled rectangle, red where
// blocked and dark green where free.
class MotionGridGLTest : public OffscreenGLTest
{
  protected:
    void SetUp() override
    {
        OffscreenGLTest::SetUp();
        if (!device) return;
        int32_t id;
        if (!Function_Find("mp_grid_create", &id)) Function_Game_Register();
        PrepareBatch();
        Graphics_CreateWhiteTexture();
        Draw_SetAlpha(1);
        g_RenderStateManager.SetRenderState(2, 0); // no depth test
    }
    void TearDown() override
    {
        if (device) ReleaseBatch();
        MotionGrid_FreeAll();
        OffscreenGLTest::TearDown();
    }
};

TEST_F(MotionGridGLTest, CellsDrawRedWhenBlockedAndDarkGreenWhenFree)
{
    const RValue grid = CallBuiltin("mp_grid_create", {RValue(0.0), RValue(0.0), RValue(2.0), RValue(2.0),
                                                       RValue(8.0), RValue(8.0)});
    CallBuiltin("mp_grid_add_cell", {grid, RValue(1.0), RValue(0.0)});
    CallBuiltin("mp_grid_add_cell", {grid, RValue(0.0), RValue(1.0)});
    CallBuiltin("mp_grid_draw", {grid});
    Vertex_FlushBatch();
    const uint32_t red = 0xFF0000FF, green = 0xFF008000;
    struct Probe
    {
        uint32_t x, y, colour;
    };
    for (Probe p : {Probe{3, 3, green}, Probe{12, 3, red}, Probe{3, 12, red}, Probe{12, 12, green}})
        EXPECT_TRUE(ColourNear(Pixel(p.x, p.y), p.colour)) << p.x << "," << p.y << ": " << std::hex << Pixel(p.x, p.y);
}

namespace
{
// A second game's room, all from its data file: a 16 x 16 box sprite that
// walls and mover both wear, three solid walls stacked at x 64 leaving the
// bottom row (y 48 to 64) open, and the mover in the top-left cell.
class WalledRoom : public Motion
{
  protected:
    void SetUp() override
    {
        Fixture::SetUp();
        std::vector<std::optional<ObjectDef>> o(2);
        o[0] = ObjectDef{};
        o[0]->name = "oMover";
        o[0]->sprite = 0;
        o[1] = ObjectDef{};
        o[1]->name = "oWall";
        o[1]->sprite = 0;
        o[1]->solid = true;
        ASSERT_TRUE(Load(15, [&](DataFile::Writer& w) {
            std::vector<DataFile::Ref> entries;
            w.AddTexturePages({{0, 0, 16, 16, 0, 0, 16, 16, 16, 16, 0}}, &entries);
            DataFile::SpriteDef box;
            box.name = "sBox";
            box.width = box.height = 16;
            box.bboxRight = box.bboxBottom = 15;
            box.collisionKind = 0;
            box.frames = {0};
            box.masks = {std::vector<uint8_t>(32, 0xFF)};
            w.AddSprites({box}, 2, entries);
            w.AddObjects(o, 15);
            DataFile::PathDef route;
            route.name = "pthRoute";
            route.points = {{{0, 0, 100}}};
            w.AddPaths({route});
        }));
        m_box = 0; // the data file's sprite
        g_Options.collisionCompat = false;
        g_CollisionWholeRoom = false;
        CRoom* room = UseRoom();
        room->m_width = 128;
        room->m_height = 64;
        CollisionTree_Reset();
        m_mover = Add(8, 8, 0);
        for (float y : {0.0f, 16.0f, 32.0f})
            Add(64, y, 1);
        m_path = Path_Find("pthRoute");
    }
    void TearDown() override
    {
        MotionGrid_FreeAll();
        Motion::TearDown();
    }
    // The built-in called by the mover.
    RValue Do(const char* name, std::vector<RValue> args) { return Call(name, m_mover, std::move(args)); }
    std::vector<std::pair<float, float>> Route() const
    {
        std::vector<std::pair<float, float>> out;
        const CPath* p = Path_Get(m_path);
        for (int32_t i = 0; i < p->GetCount(); ++i)
            out.emplace_back(p->GetPoint(i).x, p->GetPoint(i).y);
        return out;
    }
    CInstance* m_mover = nullptr;
    int32_t m_path = -1;
};
} // namespace

// The planners, the grid and the moves meet the walls the room holds, and
// the planners leave the mover where it stood.
TEST_F(WalledRoom, PlannersGridAndMovesMeetTheRoomsWalls)
{
    ASSERT_GE(m_path, 0);
    auto num = [](double d) { return RValue(d); };
    const double path = m_path;

    // The grid blocks the walls' cells; the route runs under them.
    const double grid = Do("mp_grid_create", {num(0), num(0), num(8), num(4), num(16), num(16)}).val;
    Do("mp_grid_add_instances", {num(grid), num(1), num(0)});
    for (int32_t x = 0; x < 8; ++x)
        for (int32_t y = 0; y < 4; ++y)
            EXPECT_EQ(Do("mp_grid_get_cell", {num(grid), num(x), num(y)}).val, x == 4 && y < 3 ? -1 : 0)
                << x << "," << y;
    EXPECT_EQ(Do("mp_grid_path", {num(grid), num(path), num(8), num(8), num(120), num(8), num(0)}).val, 1);
    const auto route = Route();
    ASSERT_GE(route.size(), 3u);
    EXPECT_EQ(route.front(), std::make_pair(8.0f, 8.0f));
    EXPECT_EQ(route.back(), std::make_pair(120.0f, 8.0f));
    EXPECT_NE(std::find(route.begin(), route.end(), std::make_pair(72.0f, 56.0f)), route.end()); // under the walls
    for (size_t i = 1; i + 1 < route.size(); ++i)
    {
        const int32_t cx = int32_t(route[i].first) / 16, cy = int32_t(route[i].second) / 16;
        EXPECT_EQ(Do("mp_grid_get_cell", {num(grid), num(cx), num(cy)}).val, 0) << cx << "," << cy;
    }

    // The straight line stops short of the walls; the potential field goes round.
    struct Case
    {
        const char* name;
        std::vector<RValue> args;
        double found;
    };
    const Case cases[] = {
        {"mp_linear_path", {num(path), num(120), num(8), num(4), num(0)}, 0},
        {"mp_linear_path_object", {num(path), num(120), num(8), num(4), num(1)}, 0},
        {"mp_potential_path", {num(path), num(120), num(8), num(4), num(4), num(0)}, 1},
        {"mp_potential_path_object", {num(path), num(120), num(8), num(4), num(4), num(1)}, 1},
        // A rock of no object the walls are: nothing stops the line.
        {"mp_linear_path_object", {num(path), num(120), num(8), num(4), num(0)}, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Do(c.name, c.args).val, c.found);
        EXPECT_EQ(m_mover->m_x, 8);
        EXPECT_EQ(m_mover->m_y, 8);
        const auto r = Route();
        ASSERT_FALSE(r.empty());
        EXPECT_EQ(r.front(), std::make_pair(8.0f, 8.0f));
        if (c.found == 1)
            EXPECT_EQ(r.back(), std::make_pair(120.0f, 8.0f));
        else
            EXPECT_LE(r.back().first, 48); // the box still clear of the walls
    }

    // Stepping and moving: contact stops with the box against the walls.
    EXPECT_NEAR(Do("distance_to_object", {num(1)}).val, 40, 1e-4);
    Do("move_contact_solid", {num(0), num(0)});
    EXPECT_FLOAT_EQ(m_mover->m_x, 48);
    EXPECT_EQ(Do("distance_to_object", {num(1)}).val, 0);
    EXPECT_EQ(Do("mp_linear_step", {num(120), num(8), num(4), num(0)}).val, 0);
    EXPECT_FLOAT_EQ(m_mover->m_x, 48);
}
