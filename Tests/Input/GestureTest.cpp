// Gestures on an injected clock: taps and their counts, double taps, drags
// and flicks of one finger, pinches and rotations of two, with the events
// they queue and perform.
#include "InputTestSupport.h"
#include "Object/ObjectTestSupport.h"

#include "Files/Base/GC.h"
#include "Files/IO/Gesture.h"
#include "Files/Run/Run_Event.h"
#include "Files/Sprite/Sprite.h"
#include "Files/Sprite/Sprite_Class.h"

#include <cmath>

using namespace ObjectTest;
using namespace InputTest;
using DataFile::ObjectDef;


// A sprite whose box mask covers a size x size frame at the origin: the
// instances' collision area for the mouse tests.
static int32_t BoxSprite(int32_t size)
{
    const int32_t index = Sprite_CreateNew();
    CSprite* s = Sprite_Get(index);
    s->m_numFrames = 1;
    s->m_width = s->m_height = size;
    s->m_bboxLeft = s->m_bboxTop = 0;
    s->m_bboxRight = s->m_bboxBottom = float(size - 1);
    s->m_collisionKind = COLLISION_BOX;
    return index;
}

namespace
{
constexpr int kGlobalTapCode = 13;

class GestureTest : public Fixture
{
  protected:
    void SetUp() override
    {
        Fixture::SetUp();
        std::vector<std::optional<ObjectDef>> o(1);
        o[0] = ObjectDef{};
        o[0]->name = "oTouchable";
        for (int32_t kind = 0; kind <= 12; ++kind)
            o[0]->events.push_back({EV_GESTURE, kind, kind});
        o[0]->events.push_back({EV_GESTURE, 64 + GESTURE_TAP, kGlobalTapCode});
        ASSERT_TRUE(Load(15, [&](DataFile::Writer& w) { w.AddObjects(o, 15); }));
        ObjectLists_Build();
        UseRoom();
        g_Header.major = 2;
        g_GestureSettings = GestureSettings{};
        Gesture_Reset();
        Gesture_SetDpi(100.0f, 100.0f); // 10 pixels are 0.1 inch
        g_Held.clear();
        Win32_ClearPointerSlots();
        IO_SetSystem(&kFakeSystem);
        IO_Init();
        IO_Update();
    }
    void TearDown() override
    {
        IO_Shutdown();
        IO_SetSystem(nullptr);
        Win32_ResetInputHooks();
        Win32_ClearPointerSlots();
        Gesture_Reset();
        Gesture_SetDpi(0, 0);
        g_GestureSettings = GestureSettings{};
        Fixture::TearDown();
        Sprite_Shutdown();
    }

    CInstance& Make(int32_t id)
    {
        auto* inst = new CInstance(0, 0, id, 0, true);
        GC_AddToRootContainer(inst);
        Instance_MapAdd(inst);
        // A 1000 x 1000 collision box at the origin.
        inst->SetSpriteIndex(BoxSprite(1000));
        inst->ComputeBoundingBox(true);
        return *inst;
    }

    // One step at time t milliseconds: the input update, then the gestures.
    std::vector<int32_t> At(int64_t ms)
    {
        IO_Update();
        g_Calls.clear();
        Gesture_UpdateAt(ms * 1000);
        std::vector<int32_t> kinds;
        for (const GestureEvent& e : Gesture_Events())
            kinds.push_back(e.kind);
        return kinds;
    }
    // The mouse as finger 0.
    static void Mouse(int32_t x, int32_t y, bool down)
    {
        IO_OnMouseMove(x, y);
        if (down && !IO_MouseButtonDown(1, 0))
            IO_OnMouseDown(1, x, y);
        else if (!down && IO_MouseButtonDown(1, 0))
            IO_OnMouseUp(1, x, y);
    }
    // A touch in slot 1.. as another finger.
    static void Finger(int32_t slot, int32_t x, int32_t y, bool down)
    {
        InputFixture_Touch(slot, x, y, down);
    }
    static void InputFixture_Touch(int32_t slot, int32_t x, int32_t y, bool down)
    {
        g_PointerSlots[slot] = {down ? int32_t(0x80000002u) : 0, x, y, 0, down ? 50 + slot : -1};
        IO_OnTouch(slot, down);
    }

    static double Value(const GestureEvent& e, const char* key)
    {
        for (const DSMapArg& a : e.entries)
            if (a.key == key) return a.number;
        ADD_FAILURE() << "no key " << key;
        return 0;
    }
    static const GestureEvent& Event(size_t i) { return Gesture_Events().at(i); }
};

using Kinds = std::vector<int32_t>;

TEST_F(GestureTest, QuickTapsCountUpAndGiveADoubleTap)
{
    CInstance& inst = Make(100001);
    Mouse(100, 100, true);
    EXPECT_EQ(At(0), Kinds{});
    Mouse(100, 100, false);
    EXPECT_EQ(At(50), Kinds{GESTURE_TAP});
    EXPECT_EQ(Value(Event(0), "tapcount"), 1);
    EXPECT_EQ(Value(Event(0), "rawposX"), 100);
    EXPECT_EQ(Value(Event(0), "rawdiffX"), 100); // a tap's previous position is the origin
    EXPECT_EQ(Event(0).entries.size(), 21u);
    EXPECT_EQ(Event(0).ids, std::vector<int32_t>{100001});
    EXPECT_EQ(Codes(&inst), (std::vector<int>{GESTURE_TAP, kGlobalTapCode}));

    Mouse(101, 100, true);
    EXPECT_EQ(At(100), Kinds{});
    Mouse(101, 100, false);
    EXPECT_EQ(At(150), (Kinds{GESTURE_TAP, GESTURE_DOUBLE_TAP}));
    EXPECT_EQ(Value(Event(0), "tapcount"), 2);
    EXPECT_EQ(At(300), Kinds{});
}

TEST_F(GestureTest, WithoutTapCountADoubleTapHidesItsFirstTap)
{
    g_GestureSettings.tapCount = false;
    Mouse(100, 100, true);
    At(0);
    Mouse(100, 100, false);
    EXPECT_EQ(At(50), Kinds{});
    Mouse(100, 100, true);
    EXPECT_EQ(At(100), Kinds{});
    Mouse(100, 100, false);
    EXPECT_EQ(At(150), Kinds{GESTURE_DOUBLE_TAP});

    // A single tap is reported once the double-tap time has passed.
    Mouse(300, 300, true);
    At(500);
    Mouse(300, 300, false);
    EXPECT_EQ(At(550), Kinds{});
    EXPECT_EQ(At(700), Kinds{GESTURE_TAP});
    EXPECT_EQ(Value(Event(0), "tapcount"), 1);
}

TEST_F(GestureTest, HeldFingerDragsAndASlowReleaseIsNoFlick)
{
    Mouse(100, 100, true);
    At(0);
    EXPECT_EQ(At(100), Kinds{});
    EXPECT_EQ(At(200), Kinds{GESTURE_DRAG_START});
    Mouse(101, 100, true);
    EXPECT_EQ(At(216), Kinds{GESTURE_DRAGGING});
    EXPECT_EQ(Value(Event(0), "rawdiffX"), 1);
    EXPECT_EQ(At(232), Kinds{});
    Mouse(101, 100, false);
    EXPECT_EQ(At(400), Kinds{GESTURE_DRAG_END});
    EXPECT_EQ(Value(Event(0), "isflick"), 0);
}

TEST_F(GestureTest, FastReleaseFlicks)
{
    Mouse(100, 100, true);
    At(0);
    Mouse(120, 100, true);
    EXPECT_EQ(At(16), Kinds{GESTURE_DRAG_START});
    EXPECT_EQ(Value(Event(0), "rawposX"), 100); // from where the finger went down
    Mouse(140, 100, true);
    EXPECT_EQ(At(32), Kinds{GESTURE_DRAGGING});
    Mouse(140, 100, false);
    EXPECT_EQ(At(48), (Kinds{GESTURE_DRAG_END, GESTURE_FLICK}));
    EXPECT_EQ(Value(Event(0), "isflick"), 1);
}

TEST_F(GestureTest, NothingHappensWithoutGestureEventsOrOnOldGames)
{
    const int32_t major[] = {1, 2};
    for (int32_t m : major)
    {
        Gesture_Reset();
        g_Header.major = m;
        if (m == 2)
        {
            // A game without any gesture event.
            ObjectLists_Free();
        }
        Mouse(100, 100, true);
        At(1000 * m);
        Mouse(100, 100, false);
        EXPECT_EQ(At(1000 * m + 50), Kinds{}) << "major " << m;
    }
}

TEST_F(GestureTest, FingersMovingApartPinchOut)
{
    Finger(0, 100, 100, true);
    Finger(1, 200, 100, true);
    At(0);
    Finger(0, 80, 100, true);
    Finger(1, 220, 100, true);
    EXPECT_EQ(At(16), (Kinds{GESTURE_DRAG_START, GESTURE_DRAG_START}));
    Finger(0, 60, 100, true);
    Finger(1, 240, 100, true);
    EXPECT_EQ(At(32), (Kinds{GESTURE_DRAGGING, GESTURE_DRAGGING, GESTURE_PINCH_START}));
    EXPECT_EQ(Value(Event(2), "relativescale"), 1);
    EXPECT_EQ(Value(Event(2), "rawmidpointX"), 150);
    EXPECT_EQ(Event(2).entries.size(), 23u);
    Finger(0, 40, 100, true);
    Finger(1, 260, 100, true);
    EXPECT_EQ(At(48), (Kinds{GESTURE_DRAGGING, GESTURE_DRAGGING, GESTURE_PINCH_OUT}));
    EXPECT_NEAR(Value(Event(2), "relativescale"), 2.2 / 1.8, 1e-5);
    EXPECT_NEAR(Value(Event(2), "absolutescale"), 2.2 / 1.8, 1e-5);
    Finger(0, 20, 100, true);
    Finger(1, 280, 100, true);
    At(64);
    EXPECT_NEAR(Value(Event(2), "absolutescale"), 2.6 / 1.8, 1e-5);
    Finger(1, 280, 100, false);
    const Kinds end = At(80);
    // The lifted finger was still moving fast: its drag also flicks.
    EXPECT_EQ(end, (Kinds{GESTURE_DRAG_END, GESTURE_FLICK, GESTURE_PINCH_END}));
}

TEST_F(GestureTest, FingersSlidingTogetherDoNotPinch)
{
    Finger(0, 100, 100, true);
    Finger(1, 200, 100, true);
    At(0);
    for (int32_t step = 1; step <= 4; ++step)
    {
        Finger(0, 100 + 20 * step, 100, true);
        Finger(1, 200 + 20 * step, 100, true);
        for (int32_t kind : At(16 * step))
            EXPECT_LE(kind, GESTURE_FLICK) << "step " << step;
    }
}

TEST_F(GestureTest, TurningPairRotatesAndTurningBackReversesTheSign)
{
    auto place = [](double degrees)
    {
        const double r = degrees * 3.14159265358979 / 180.0;
        const int32_t dx = int32_t(std::lround(50 * std::cos(r))),
                      dy = int32_t(std::lround(50 * std::sin(r)));
        Finger(0, 150 - dx, 100 - dy, true);
        Finger(1, 150 + dx, 100 + dy, true);
    };
    int64_t t = 0;
    place(0);
    for (; t <= 192; t += 16)
        At(t); // still, long enough for the samples to cover the rotate time
    double angle = 0;
    bool started = false;
    std::vector<double> relative;
    for (int i = 0; i < 12; ++i, t += 16)
    {
        angle += i < 8 ? 2.0 : -2.0;
        place(angle);
        for (const GestureEvent& e : (At(t), Gesture_Events()))
        {
            EXPECT_NE(e.kind, GESTURE_PINCH_START);
            if (e.kind == GESTURE_ROTATE_START) started = true;
            if (e.kind == GESTURE_ROTATING) relative.push_back(Value(e, "relativeangle"));
        }
    }
    ASSERT_TRUE(started);
    ASSERT_GE(relative.size(), 4u);
    EXPECT_LT(relative.front() * relative.back(), 0.0); // turning back reverses the sign
    Finger(0, 0, 0, false);
    Finger(1, 0, 0, false);
    bool ended = false;
    for (int32_t kind : At(t))
        ended = ended || kind == GESTURE_ROTATE_END;
    EXPECT_TRUE(ended);
}

// Angles of a pair run from 0 to a whole circle with the second finger
// straight below the first at 0: a pair turning through there turns by the
// short way round, as it does anywhere else.
TEST_F(GestureTest, APairTurningThroughStraightDownTurnsTheShortWay)
{
    auto place = [](double degrees)
    {
        const double r = degrees * 3.14159265358979 / 180.0;
        const int32_t dx = int32_t(std::lround(50 * std::cos(r))),
                      dy = int32_t(std::lround(50 * std::sin(r)));
        Finger(0, 150 - dx, 150 - dy, true);
        Finger(1, 150 + dx, 150 + dy, true);
    };
    // Still at start degrees long enough to cover the rotate time, then
    // `steps` steps of `by` degrees (90 is straight down); the rotation
    // events seen, and the time after the last step.
    int64_t t = 0;
    auto turn = [&](double start, double by, int steps)
    {
        std::vector<GestureEvent> seen;
        place(start);
        for (int i = 0; i <= 12; ++i, t += 16)
            At(t);
        for (int i = 1; i <= steps + 6; ++i, t += 16)
        {
            place(start + by * std::min(i, steps));
            for (const GestureEvent& e : (At(t), Gesture_Events()))
                if (e.kind >= GESTURE_ROTATE_START) seen.push_back(e);
        }
        Finger(0, 0, 0, false);
        Finger(1, 0, 0, false);
        At(t += 16);
        At(t += 16);
        return seen;
    };

    // A still pair nudged by about 4.6 degrees across straight down turns
    // less than the rotate angle: no rotation.
    EXPECT_TRUE(turn(88, 4, 1).empty());

    // A rotation through straight down goes on in small steps of one sign.
    const std::vector<GestureEvent> events = turn(110, -2, 20);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front().kind, GESTURE_ROTATE_START);
    double previousAbsolute = 0;
    int rotating = 0;
    for (const GestureEvent& e : events)
    {
        if (e.kind != GESTURE_ROTATING) continue;
        const double relative = Value(e, "relativeangle"), absolute = Value(e, "absoluteangle");
        EXPECT_GT(relative, 0.0) << "at " << rotating;
        EXPECT_LT(relative, 5.0) << "at " << rotating;
        EXPECT_NEAR(absolute, previousAbsolute + relative, 1e-2) << "at " << rotating;
        previousAbsolute = absolute;
        ++rotating;
    }
    EXPECT_GE(rotating, 12); // through 90 degrees and on
}
} // namespace

// Games that follow one another in the process (a game started by another)
// each find their own gesture objects and start from the default settings.
TEST_F(GestureTest, ALaterGameFindsItsOwnGestureObjectsAndTheDefaultSettings)
{
    // The game before had no gesture event and turned tap counting off.
    ObjectLists_Free();
    g_GestureSettings.tapCount = false;
    g_GestureSettings.dragTime = 5000000;
    Mouse(100, 100, true);
    At(0);
    Mouse(100, 100, false);
    EXPECT_EQ(At(50), Kinds{});
    Gesture_Shutdown(); // the end of its run

    EXPECT_TRUE(g_GestureSettings.tapCount);
    EXPECT_EQ(g_GestureSettings.dragTime, GestureSettings{}.dragTime);
    ObjectLists_Build();
    CInstance& inst = Make(100001);
    Mouse(100, 100, true);
    At(1000);
    Mouse(100, 100, false);
    EXPECT_EQ(At(1050), Kinds{GESTURE_TAP});
    EXPECT_EQ(Codes(&inst), (std::vector<int>{GESTURE_TAP, kGlobalTapCode}));
}

// A handler that destroys the event's map and makes one of its own (which
// takes the freed index) keeps its own when the step's events are cleared.
TEST_F(GestureTest, AHandlerThatDestroysTheEventMapKeepsTheMapItMakes)
{
    Make(100001);
    int32_t sent = -1, made = -1;
    ObjectTest::g_Hooks[GESTURE_TAP] = [&](CInstance*, CInstance*)
    {
        if (made >= 0) return;
        sent = g_EventDataMap;
        DS_MapDestroy(sent);
        made = DS_MapCreate();
    };
    Mouse(100, 100, true);
    At(0);
    Mouse(100, 100, false);
    EXPECT_EQ(At(50), Kinds{GESTURE_TAP});
    At(300);
    At(600);
    ASSERT_EQ(made, sent) << "the new map takes the freed index";
    EXPECT_NE(DS_GetMap(made), nullptr) << "the handler's own map was destroyed";
    if (DS_GetMap(made)) DS_MapDestroy(made);
}
