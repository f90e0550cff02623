// An instance following a path step by step: the end actions at both ends,
// with and without overshoot, the turned and scaled placement, and the speed
// the step leaves behind.
#include "ObjectTestSupport.h"

#include "Files/Base/ScriptError.h"
#include "Files/Code/Function.h"
#include "Files/Function/Families.h"
#include "Files/Path/Path.h"

#include <string>

using namespace ObjectTest;
using DataFile::ObjectDef;

namespace
{
class PathFollow : public Fixture
{
  protected:
    void SetUp() override
    {
        Fixture::SetUp();
        std::vector<std::optional<ObjectDef>> o(1);
        o[0] = ObjectDef{};
        o[0]->name = "oWalker";
        ASSERT_TRUE(Load(15, [&](DataFile::Writer& w) { w.AddObjects(o, 15); }));
        Path_Reset();
        m_path = Path_Add();
        CPath* p = Path_Get(m_path);
        p->AddPoint(0, 0, 100);
        p->AddPoint(100, 0, 100);
        p->SetClosed(false);
        m_inst = UseRoom()->AddNewInstance(0, 0, 0);
    }
    void TearDown() override
    {
        Path_FreeAll();
        Fixture::TearDown();
    }
    // Steps until an end is reached (at most 10); the steps taken.
    int Walk()
    {
        for (int i = 1; i <= 10; ++i)
            if (m_inst->AdaptToPath()) return i;
        return 0;
    }
    int32_t m_path = -1;
    CInstance* m_inst = nullptr;
};
} // namespace

TEST_F(PathFollow, EndActionsAtBothEnds)
{
    struct Case
    {
        const char* what;
        float speed;
        int32_t action;
        int steps;          // to the end
        float x;            // where the end step leaves the instance
        int32_t pathIndex;  // -1: stopped
        float speedAfter;   // path speed after the end
    };
    const Case cases[] = {
        // Exactly onto the end (4 x 0.25).
        {"stop", 25, 0, 4, 100, -1, 25},
        {"restart", 25, 1, 4, 0, 0, 25},
        {"continue", 25, 2, 4, 100, 0, 25}, // the origin moved by the path's span
        {"reverse", 25, 3, 4, 100, 0, -25},
        {"other", 25, 7, 4, 100, -1, 25},
        // Past the end (4 x 0.3 = 1.2): the overshoot carries over.
        {"stop past", 30, 0, 4, 100, -1, 30},
        {"restart past", 30, 1, 4, 20, 0, 30},
        {"continue past", 30, 2, 4, 120, 0, 30},
        {"reverse past", 30, 3, 4, 80, 0, -30},
        // Backwards from the end (1 - 4 x 0.3 = -0.2).
        {"stop back", -30, 0, 4, 0, -1, -30},
        {"restart back", -30, 1, 4, 80, 0, -30},
        {"continue back", -30, 2, 4, -20, 0, -30},
        {"reverse back", -30, 3, 4, 20, 0, 30},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        m_inst->StartPath(m_path, c.speed, 1, 0, false, c.action);
        m_inst->SetPosition(0, 0);
        m_inst->PathTimeline().pathOriginX = 0;
        m_inst->PathTimeline().pathOriginY = 0;
        EXPECT_EQ(Walk(), c.steps);
        EXPECT_NEAR(m_inst->m_x, c.x, 1e-4);
        EXPECT_EQ(m_inst->PathTimelineIfAny()->pathIndex, c.pathIndex == 0 ? m_path : -1);
        EXPECT_EQ(m_inst->PathTimelineIfAny()->pathSpeed, c.speedAfter);
        // The path moves it: no speed of its own is left.
        EXPECT_EQ(m_inst->m_speed, 0);
        EXPECT_EQ(m_inst->m_hspeed, 0);
    }
}

TEST_F(PathFollow, DrawVerticesCountAQuarterOfTheLengthAndNoneForAPathTooLong)
{
    CPath* p = Path_Get(m_path);
    EXPECT_EQ(p->DrawVertices(0, 0, true).size(), 25u); // 100 long, open
    p->AddPoint(1e10f, 0, 100);                          // past any int32 count
    EXPECT_TRUE(p->DrawVertices(0, 0, true).empty());
}

TEST_F(PathFollow, TurnedScaledPathsAndDegenerateSettings)
{
    // Relative start at (50, 50), turned 90 degrees and twice as large: the
    // first eighth of the path leads 25 pixels up, and the instance faces up.
    m_inst->SetPosition(50, 50);
    m_inst->StartPath(m_path, 25, 2, 90, true, 0);
    EXPECT_FALSE(m_inst->AdaptToPath());
    EXPECT_FLOAT_EQ(m_inst->PathTimelineIfAny()->pathPosition, 0.125f);
    EXPECT_NEAR(m_inst->m_x, 50, 1e-4);
    EXPECT_NEAR(m_inst->m_y, 25, 1e-4);
    EXPECT_NEAR(m_inst->m_direction, 90, 1e-3);

    // Scale 0 (no division by it) and speed 0 stand still at the start; only
    // a moving instance at an end reports it.
    for (auto [speed, scale] : {std::pair{25.0f, 0.0f}, std::pair{0.0f, 1.0f}})
    {
        m_inst->StartPath(m_path, speed, scale, 0, true, 0);
        const float x = m_inst->m_x, y = m_inst->m_y;
        EXPECT_EQ(m_inst->AdaptToPath(), speed != 0);
        EXPECT_EQ(m_inst->PathTimelineIfAny()->pathPosition, 0);
        EXPECT_EQ(m_inst->m_x, x);
        EXPECT_EQ(m_inst->m_y, y);
    }
    // A deleted path is not followed.
    m_inst->StartPath(m_path, 25, 1, 0, true, 0);
    Path_Delete(m_path);
    const float x = m_inst->m_x;
    EXPECT_FALSE(m_inst->AdaptToPath());
    EXPECT_EQ(m_inst->m_x, x);
}

namespace
{
// path_start and path_end called by an instance, over a data file's paths:
// slot 0 "pthL" runs from (10, 20) to (110, 20), slot 1 is empty.
class PathStartBuiltin : public Fixture
{
  protected:
    static void SetUpTestSuite()
    {
        int32_t id;
        if (!Function_Find("path_start", &id)) Function_Game_Register();
    }
    void SetUp() override
    {
        Fixture::SetUp();
        std::vector<std::optional<ObjectDef>> o(1);
        o[0] = ObjectDef{};
        o[0]->name = "oWalker";
        DataFile::PathDef line;
        line.name = "pthL";
        line.points = {{10, 20, 100}, {110, 20, 100}};
        ASSERT_TRUE(Load(15, [&](DataFile::Writer& w) {
            w.AddObjects(o, 15);
            w.AddPaths({line, std::nullopt});
        }));
        ASSERT_EQ(Path_Count(), 2);
        m_inst = UseRoom()->AddNewInstance(50, 50, 0);
    }
    void TearDown() override
    {
        Path_FreeAll();
        Fixture::TearDown();
    }
    std::string Start(std::vector<RValue> args, CInstance* self)
    {
        int32_t id = -1;
        EXPECT_TRUE(Function_Find("path_start", &id));
        RValue result;
        try
        {
            Function_CallByIndex(id, result, self, self, int(args.size()), args.data());
        }
        catch (const ScriptErrorRaised& e)
        {
            return e.what();
        }
        return "";
    }
    CInstance* m_inst = nullptr;
};
} // namespace

TEST_F(PathStartBuiltin, StartsTheFilesPathAbsoluteOrRelative)
{
    // Absolute: the instance moves to the path's start.
    EXPECT_EQ(Start({RValue(0.0), RValue(5.0), RValue(0.0), RValue(1.0)}, m_inst), "");
    EXPECT_EQ(m_inst->PathTimelineIfAny()->pathIndex, 0);
    EXPECT_EQ(m_inst->m_x, 10);
    EXPECT_EQ(m_inst->m_y, 20);
    // Relative, going back: the instance stays where it is and starts at the end.
    m_inst->SetPosition(50, 50);
    EXPECT_EQ(Start({RValue(0.0), RValue(-5.0), RValue(1.0), RValue(0.0)}, m_inst), "");
    EXPECT_EQ(m_inst->PathTimelineIfAny()->pathPosition, 1);
    EXPECT_EQ(m_inst->m_x, 50);
    EXPECT_EQ(m_inst->PathTimelineIfAny()->pathOriginX, 50);
}

TEST_F(PathStartBuiltin, AnEmptySlotInRangeStopsTheInstanceWithoutAnError)
{
    // Only the range is tested: an empty slot, or a path deleted since,
    // leaves the instance without a path.
    ASSERT_EQ(Start({RValue(0.0), RValue(5.0), RValue(0.0), RValue(1.0)}, m_inst), "");
    EXPECT_EQ(Start({RValue(1.0), RValue(5.0), RValue(0.0), RValue(1.0)}, m_inst), "");
    EXPECT_EQ(m_inst->PathTimelineIfAny()->pathIndex, -1);
    ASSERT_TRUE(Path_Delete(0));
    EXPECT_EQ(Start({RValue(0.0), RValue(5.0), RValue(0.0), RValue(1.0)}, m_inst), "");
    EXPECT_EQ(m_inst->PathTimelineIfAny()->pathIndex, -1);
    EXPECT_EQ(m_inst->m_x, 10);

    EXPECT_EQ(Start({RValue(2.0), RValue(5.0), RValue(0.0), RValue(1.0)}, m_inst),
              "path_start argument 1 invalid reference to (path) - requested 2 max is 2");
    EXPECT_EQ(Start({RValue(0.0), RValue(5.0), RValue(0.0), RValue(1.0)}, nullptr),
              "path_start :: function cannot be called from outside the scope of an instance");
}

namespace
{
// A game's own paths from its data file, used through the built-ins: slot 0
// "pthSquare" is a closed straight square from (0, 0) round to (0, 100), 400
// long; slot 1 "pthCurve" is smooth and open.
class FilePaths : public Fixture
{
  protected:
    static void SetUpTestSuite()
    {
        int32_t id;
        if (!Function_Find("path_start", &id)) Function_Game_Register();
        if (!Function_Find("path_duplicate", &id)) Resource_RegisterFunctions();
    }
    void SetUp() override
    {
        Fixture::SetUp();
        std::vector<std::optional<ObjectDef>> o(1);
        o[0] = ObjectDef{};
        o[0]->name = "oWalker";
        DataFile::PathDef square;
        square.name = "pthSquare";
        square.closed = 1;
        square.points = {{0, 0, 100}, {100, 0, 100}, {100, 100, 100}, {0, 100, 100}};
        DataFile::PathDef curve;
        curve.name = "pthCurve";
        curve.kind = 1;
        curve.precision = 3;
        curve.points = {{0, 0, 100}, {100, 0, 50}, {100, 100, 100}};
        ASSERT_TRUE(Load(15,
                         [&](DataFile::Writer& w)
                         {
                             w.AddObjects(o, 15);
                             w.AddPaths({square, curve});
                         }));
        m_inst = UseRoom()->AddNewInstance(50, 50, 0);
    }
    void TearDown() override
    {
        Path_FreeAll();
        Fixture::TearDown();
    }
    RValue Call(const char* name, std::vector<RValue> args, CInstance* self = nullptr)
    {
        int32_t id = -1;
        EXPECT_TRUE(Function_Find(name, &id)) << name;
        RValue result;
        Function_CallByIndex(id, result, self, self, int(args.size()), args.data());
        return result;
    }
    double Number(const char* name, std::vector<RValue> args) { return Call(name, std::move(args)).val; }
    CInstance* m_inst = nullptr;
};
} // namespace

// Round a closed path the last point leads back to the first: continuing
// moves the origin by nothing, so it goes round again like a restart.
TEST_F(FilePaths, EachEndActionOnAClosedPath)
{
    struct Case
    {
        const char* what;
        int32_t action;
        int32_t pathIndex; // after the end
        float x, y;        // one step after the end
    };
    const Case cases[] = {
        {"stop", 0, -1, 0, 0},
        {"restart", 1, 0, 100, 0},
        {"continue", 2, 0, 100, 0},
        {"reverse", 3, 0, 0, 100},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Call("path_start", {RValue(0.0), RValue(100.0), RValue(double(c.action)), RValue(1.0)}, m_inst);
        for (int i = 0; i < 3; ++i)
            EXPECT_FALSE(m_inst->AdaptToPath());
        EXPECT_TRUE(m_inst->AdaptToPath());
        EXPECT_EQ(m_inst->PathTimelineIfAny()->pathIndex, c.pathIndex);
        EXPECT_EQ(m_inst->m_x, 0);
        EXPECT_EQ(m_inst->m_y, 0);
        m_inst->AdaptToPath();
        EXPECT_NEAR(m_inst->m_x, c.x, 1e-3);
        EXPECT_NEAR(m_inst->m_y, c.y, 1e-3);
    }
}

// path_position and path_speed set between steps are where and how fast the
// next step goes on from.
TEST_F(FilePaths, PositionAndSpeedChangedMidPath)
{
    Call("path_start", {RValue(0.0), RValue(100.0), RValue(1.0), RValue(1.0)}, m_inst);
    m_inst->AdaptToPath();
    m_inst->SetPathPosition(0.5f);
    m_inst->PathTimeline().pathSpeed = -50;
    m_inst->AdaptToPath();
    EXPECT_FLOAT_EQ(m_inst->PathTimelineIfAny()->pathPosition, 0.375f);
    EXPECT_NEAR(m_inst->m_x, 100, 1e-3);
    EXPECT_NEAR(m_inst->m_y, 50, 1e-3);
    // The smooth path's speed factor of 50 at its middle halves the step.
    Call("path_start", {RValue(1.0), RValue(10.0), RValue(0.0), RValue(1.0)}, m_inst);
    m_inst->SetPathPosition(0.5f);
    const float factor = float(Number("path_get_speed", {RValue(1.0), RValue(0.5)}));
    EXPECT_LT(factor, 100);
    m_inst->AdaptToPath();
    EXPECT_FLOAT_EQ(m_inst->PathTimelineIfAny()->pathPosition,
                    0.5f + factor / 100.0f * 10.0f / float(Number("path_get_length", {RValue(1.0)})));
}

// A copy of a file's path is a path of its own: edits of the copy leave the
// file's path and the instance on it alone, and a path deleted under an
// instance stops moving it.
TEST_F(FilePaths, CopiesAreTheirOwnAndADeletedPathStopsItsFollower)
{
    const double copy = Number("path_duplicate", {RValue(0.0)});
    EXPECT_EQ(copy, 2);
    const RValue name = Call("path_get_name", {RValue(copy)});
    ASSERT_EQ(name.Kind(), VALUE_STRING);
    EXPECT_STREQ(name.pString->m_thing, "__newpath2");
    EXPECT_EQ(Number("path_get_closed", {RValue(copy)}), 1);
    Call("path_add_point", {RValue(copy), RValue(50.0), RValue(50.0), RValue(100.0)});
    EXPECT_EQ(Number("path_get_number", {RValue(copy)}), 5);
    EXPECT_EQ(Number("path_get_number", {RValue(0.0)}), 4);
    EXPECT_EQ(Number("path_get_length", {RValue(0.0)}), 400);
    EXPECT_GT(Number("path_get_length", {RValue(copy)}), 400);

    const double curveCopy = Number("path_duplicate", {RValue(1.0)});
    EXPECT_EQ(Number("path_get_kind", {RValue(curveCopy)}), 1);
    EXPECT_EQ(Number("path_get_precision", {RValue(curveCopy)}), 3);
    EXPECT_EQ(Number("path_get_length", {RValue(curveCopy)}), Number("path_get_length", {RValue(1.0)}));

    Call("path_start", {RValue(copy), RValue(100.0), RValue(1.0), RValue(1.0)}, m_inst);
    m_inst->AdaptToPath();
    const float x = m_inst->m_x, y = m_inst->m_y;
    EXPECT_EQ(Number("path_delete", {RValue(copy)}), 1);
    EXPECT_FALSE(m_inst->AdaptToPath());
    EXPECT_EQ(m_inst->m_x, x);
    EXPECT_EQ(m_inst->m_y, y);
    EXPECT_EQ(Number("path_exists", {RValue(copy)}), 0);
    EXPECT_EQ(Number("path_add", {}), 4); // the deleted slot is not given out again
    EXPECT_FALSE(m_inst->AdaptToPath());
    EXPECT_EQ(m_inst->m_x, x);
}
