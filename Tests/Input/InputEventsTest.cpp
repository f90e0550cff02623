// The update's keyboard and mouse phases: which events are performed on which
// instances, in which order, for the step's input.
#include "InputTestSupport.h"
#include "Object/ObjectTestSupport.h"

#include "Files/Base/GC.h"
#include "Files/IO/Gesture.h"
#include "Files/Run/Run_Event.h"
#include "Files/Sprite/Sprite.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Run/Run_Main.h"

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
enum : int32_t
{
    KEYS = 0,  // Keyboard, Key press and Key release for no key, any key and key 65, 200
    MOUSE = 1, // Left pressed, any press, global left pressed, left held, global left held, enter, leave
    BUTTONS = 2, // Right held, no button, left released, any release, global right held and left released, wheel
};

// Code indices of the events, in the order the table lists them.
enum Code : int
{
    KB_NONE,
    KB_ANY,
    KB_65,
    KP_NONE,
    KP_ANY,
    KP_65,
    KR_NONE,
    KR_ANY,
    KR_65,
    M_LEFT_PRESSED,
    M_ANY_PRESSED,
    M_GLOB_LEFT_PRESSED,
    M_LEFT,
    M_GLOB_LEFT,
    M_ENTER,
    M_LEAVE,
};

// The third object's events run the first code indices again (the code
// table is short); no test makes instances of both it and the first object.
enum ButtonCode : int
{
    B_RIGHT,
    B_NONE,
    B_LEFT_RELEASED,
    B_ANY_RELEASED,
    B_GLOB_RIGHT,
    B_GLOB_LEFT_RELEASED,
    B_WHEEL_UP,
    B_WHEEL_DOWN,
};

class InputEventsTest : public Fixture
{
  protected:
    void SetUp() override
    {
        Fixture::SetUp();
        std::vector<std::optional<ObjectDef>> o(3);
        o[KEYS] = ObjectDef{};
        o[KEYS]->name = "oKeys";
        o[KEYS]->events = {
            {EV_KEYBOARD, 0, KB_NONE},   {EV_KEYBOARD, 1, KB_ANY},   {EV_KEYBOARD, 65, KB_65},
            {EV_KEYPRESS, 0, KP_NONE},   {EV_KEYPRESS, 1, KP_ANY},   {EV_KEYPRESS, 65, KP_65},
            {EV_KEYRELEASE, 0, KR_NONE}, {EV_KEYRELEASE, 1, KR_ANY}, {EV_KEYRELEASE, 65, KR_65}};
        o[MOUSE] = ObjectDef{};
        o[MOUSE]->name = "oMouse";
        o[MOUSE]->events = {
            {EV_MOUSE, 4, M_LEFT_PRESSED}, {EV_MOUSE, 12, M_ANY_PRESSED}, {EV_MOUSE, 53, M_GLOB_LEFT_PRESSED},
            {EV_MOUSE, 0, M_LEFT},         {EV_MOUSE, 50, M_GLOB_LEFT},   {EV_MOUSE, 10, M_ENTER},
            {EV_MOUSE, 11, M_LEAVE}};
        o[BUTTONS] = ObjectDef{};
        o[BUTTONS]->name = "oButtons";
        o[BUTTONS]->events = {{EV_MOUSE, 1, B_RIGHT},         {EV_MOUSE, 3, B_NONE},
                              {EV_MOUSE, 7, B_LEFT_RELEASED}, {EV_MOUSE, 13, B_ANY_RELEASED},
                              {EV_MOUSE, 51, B_GLOB_RIGHT},   {EV_MOUSE, 56, B_GLOB_LEFT_RELEASED},
                              {EV_MOUSE, 60, B_WHEEL_UP},     {EV_MOUSE, 61, B_WHEEL_DOWN}};
        ASSERT_TRUE(Load(15, [&](DataFile::Writer& w) { w.AddObjects(o, 15); }));
        ObjectLists_Build();
        UseRoom(); // events are performed only in a room
        g_Header.major = 2;
        Gesture_Reset();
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
        Fixture::TearDown();
        Sprite_Shutdown();
    }

    static CInstance& Make(int32_t object, int32_t id)
    {
        auto* inst = new CInstance(0, 0, id, object, true);
        GC_AddToRootContainer(inst);
        Instance_MapAdd(inst);
        // A 10 x 10 collision box at the origin.
        inst->SetSpriteIndex(BoxSprite(10));
        inst->ComputeBoundingBox(true);
        return *inst;
    }

    static std::vector<int> KeyboardPhase()
    {
        g_Calls.clear();
        InputEvents_DispatchKeyboard();
        return Codes();
    }
    static std::vector<int> MousePhase()
    {
        g_Calls.clear();
        InputEvents_DispatchMouse();
        return Codes();
    }
};

using Codes_ = std::vector<int>;

TEST_F(InputEventsTest, NoKeyFiresTheNoKeySubtypes)
{
    Make(KEYS, 100001);
    IO_Update();
    EXPECT_EQ(KeyboardPhase(), (Codes_{KB_NONE, KP_NONE, KR_NONE}));
}

TEST_F(InputEventsTest, HeldKeyPressesInItsFirstStepOnly)
{
    Make(KEYS, 100001);
    IO_OnKeyDown(65, false);
    IO_Update();
    EXPECT_EQ(KeyboardPhase(), (Codes_{KB_65, KP_65, KB_ANY, KP_ANY, KR_NONE}));
    IO_OnKeyDown(65, true);
    IO_Update();
    EXPECT_EQ(KeyboardPhase(), (Codes_{KB_65, KB_ANY, KP_NONE, KR_NONE}));
    IO_OnKeyUp(65);
    IO_Update();
    EXPECT_EQ(KeyboardPhase(), (Codes_{KR_65, KB_NONE, KP_NONE, KR_ANY}));
}

// The key state keeps the press of a key released before the step, so the
// step performs its press as well as its release.
TEST_F(InputEventsTest, KeyPressedAndReleasedBetweenStepsFiresPressAndRelease)
{
    Make(KEYS, 100001);
    IO_OnKeyDown(65, false);
    IO_OnKeyUp(65);
    IO_Update();
    EXPECT_EQ(KeyboardPhase(), (Codes_{KB_65, KP_65, KR_65, KB_ANY, KP_ANY, KR_ANY}));
}

TEST_F(InputEventsTest, KeyWithoutListedObjectsStillFiresTheAnyKeySubtypes)
{
    Make(KEYS, 100001);
    IO_OnKeyDown(200, false);
    IO_Update();
    EXPECT_EQ(KeyboardPhase(), (Codes_{KB_ANY, KP_ANY, KR_NONE}));
}

TEST_F(InputEventsTest, InstanceMadeInAPassJoinsOnlyTheLaterPasses)
{
    CInstance& first = Make(KEYS, 100001);
    CInstance* made = nullptr;
    g_Hooks[KP_65] = [&](CInstance*, CInstance*)
    {
        if (!made) made = &Make(KEYS, 100002);
    };
    IO_OnKeyDown(65, false);
    IO_Update();
    KeyboardPhase();
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(Codes(&first), (Codes_{KB_65, KP_65, KB_ANY, KP_ANY, KR_NONE}));
    EXPECT_EQ(Codes(made), (Codes_{KB_ANY, KP_ANY, KR_NONE}));
}

TEST_F(InputEventsTest, LeftPressOrderDependsOnTheMajorVersion)
{
    struct Case
    {
        int32_t major;
        Codes_ codes;
    };
    const Case cases[] = {
        {2, {M_LEFT_PRESSED, M_ANY_PRESSED, M_GLOB_LEFT_PRESSED, M_LEFT, M_GLOB_LEFT, M_ENTER}},
        {1, {M_LEFT, M_GLOB_LEFT, M_LEFT_PRESSED, M_ANY_PRESSED, M_GLOB_LEFT_PRESSED, M_ENTER}},
    };
    int32_t id = 100001;
    for (const Case& c : cases)
    {
        CInstance& inst = Make(MOUSE, id++);
        g_Header.major = c.major;
        IO_OnMouseMove(5, 5);
        IO_OnMouseDown(1, 5, 5);
        IO_Update();
        EXPECT_EQ(MousePhase(), c.codes) << "major " << c.major;
        IO_OnMouseUp(1, 5, 5);
        IO_OnMouseMove(50, 50);
        IO_Update();
        MousePhase();
        inst.m_instanceFlags |= INST_DEACTIVATED;
    }
}

TEST_F(InputEventsTest, TwoButtonsPressedPerformTheAnyPressTwice)
{
    Make(MOUSE, 100001);
    IO_OnMouseMove(50, 50); // outside the instance
    IO_OnMouseDown(1, 50, 50);
    IO_OnMouseDown(2, 50, 50);
    IO_Update();
    EXPECT_EQ(MousePhase(), (Codes_{M_ANY_PRESSED, M_GLOB_LEFT_PRESSED, M_ANY_PRESSED, M_GLOB_LEFT}));
}

TEST_F(InputEventsTest, EnterAndLeaveFireOnceEach)
{
    CInstance& inst = Make(MOUSE, 100001);
    const std::pair<int32_t, Codes_> moves[] = {
        {50, {}}, {5, {M_ENTER}}, {6, {}}, {50, {M_LEAVE}}, {60, {}},
    };
    for (const auto& [x, codes] : moves)
    {
        IO_OnMouseMove(x, 5);
        IO_Update();
        EXPECT_EQ(MousePhase(), codes) << "x " << x;
    }
    // A deactivated instance is not tested: coming back while deactivated
    // changes nothing, so its first step back gives the enter.
    inst.m_instanceFlags |= INST_DEACTIVATED;
    IO_OnMouseMove(5, 5);
    IO_Update();
    EXPECT_EQ(MousePhase(), Codes_{});
    EXPECT_EQ(inst.m_mouseOver & 3, 2);
    inst.m_instanceFlags &= ~INST_DEACTIVATED;
    IO_Update();
    EXPECT_EQ(MousePhase(), Codes_{M_ENTER});
}

// Releases, held buttons, no button and the wheel, under the mouse and away
// from it: the instance events need the mouse over the instance, the global
// ones do not, and each wheel turn is one event of its direction.
TEST_F(InputEventsTest, ReleasesHeldButtonsAndTheWheel)
{
    Make(BUTTONS, 100001);
    struct Case
    {
        const char* name;
        int32_t x;
        std::vector<std::pair<char, int32_t>> input; // d down, u up, w wheel (1 up, -1 down)
        Codes_ codes;
    };
    const Case cases[] = {
        {"nothing over it", 5, {}, {B_NONE}},
        {"nothing away from it", 50, {}, {}},
        {"right held over it", 5, {{'d', 2}}, {B_RIGHT, B_GLOB_RIGHT}},
        {"right still held away", 50, {}, {B_GLOB_RIGHT}},
        {"right let go", 50, {{'u', 2}}, {B_ANY_RELEASED}},
        {"left pressed and released over it", 5, {{'d', 1}, {'u', 1}},
         {B_NONE, B_LEFT_RELEASED, B_ANY_RELEASED, B_GLOB_LEFT_RELEASED}},
        {"wheel both ways", 50, {{'w', 1}, {'w', -1}}, {B_WHEEL_UP, B_WHEEL_DOWN}},
        {"wheel down", 5, {{'w', -1}}, {B_NONE, B_WHEEL_DOWN}},
    };
    for (const Case& c : cases)
    {
        IO_OnMouseMove(c.x, 5);
        for (const auto& [kind, value] : c.input)
        {
            if (kind == 'd')
                IO_OnMouseDown(value, c.x, 5);
            else if (kind == 'u')
                IO_OnMouseUp(value, c.x, 5);
            else if (value > 0)
                IO_OnWheelUp();
            else
                IO_OnWheelDown();
        }
        IO_Update();
        EXPECT_EQ(MousePhase(), c.codes) << c.name;
    }
}
} // namespace
