// The pad table over a fake controller system: constant translation, dead
// zone and threshold readings, the standard pads, raw controllers with and
// without a mapping (hats, buttons beyond the standard ones), arrival, loss
// and slot reuse with their system events, and -nodirectinput.
#include "GamepadTestSupport.h"
#include "Runner/ConsoleCapture.h"

#include "Files/IO/IO_Init.h"

#include <cmath>

using namespace PadTest;

namespace
{
constexpr const char* kPadGuid = "03000000341200007856000000000000"; // vendor 0x1234, product 0x5678

TEST(GamepadTranslation, ConstantsBecomeEachPadsOwnIndices)
{
    struct Case
    {
        int32_t pad, value, expected;
    };
    const Case buttons[] = {
        {0, 0x8001, 12}, {0, 0x8004, 15}, {0, 0x8005, 8},      {0, 0x8007, 10},
        {0, 0x8009, 5},  {0, 0x800A, 4},  {0, 0x800D, 0},      {0, 0x8010, 3},
        {0, 0x8011, 0},  {3, 0x8020, 0},  {0, 5, 5},           {0, 0x1003, 0x1003},
        {4, 0x8001, 0},  {4, 0x8010, 15}, {4, 0x8011, 0x8011}, {11, 0x8020, 0x8020},
        {4, 7, 7},
    };
    for (const Case& c : buttons)
        EXPECT_EQ(Gamepad_MapButton(c.pad, c.value), c.expected) << c.pad << " " << std::hex << c.value;
    const Case axes[] = {
        {0, 0x8011, 0}, {0, 0x8012, 0x8001}, {0, 0x8013, 2}, {0, 0x8014, 0x8003}, {2, 0x8001, 0},
        {0, 5, 5},      {4, 0x8011, 0},      {4, 0x8014, 3}, {4, 0x8001, 0x8001}, {4, 0x1002, 0x1002},
    };
    for (const Case& c : axes)
        EXPECT_EQ(Gamepad_MapAxis(c.pad, c.value), c.expected) << c.pad << " " << std::hex << c.value;
}

TEST(GamepadReading, AxesHonourTheDeadZoneAndFlags)
{
    GamepadDevice pad(4, 3, 0);
    pad.axes = {0.5f, 0.2f, -0.5f};
    pad.buttons = {0.0f, 0.75f, 0.0f, 0.0f};
    struct Case
    {
        float deadZone;
        int32_t axis;
        float expected;
    };
    const Case cases[] = {
        {0.25f, 0, 1.0f / 3.0f},
        {0.25f, 1, 0.0f},
        {0.25f, 2, -1.0f / 3.0f},
        {0.25f, 0 | GP_NEGATE, -1.0f / 3.0f},
        {0.0f, 1, 0.2f},
        {0.0f, 2 | GP_NEGATE, 0.5f},
        {1.0f, 0, 0.0f},
        {1.0f, 2, 0.0f},
        {0.25f, 3, 0.0f},
        {0.25f, -1, 0.0f},
        {0.25f, 1 | GP_AXIS_HALF, 0.75f},
        {0.25f, 9 | GP_AXIS_HALF, 0.0f},
    };
    for (const Case& c : cases)
    {
        pad.deadZone = c.deadZone;
        EXPECT_FLOAT_EQ(Gamepad_AxisValue(&pad, c.axis), c.expected)
            << c.deadZone << " " << std::hex << c.axis;
    }
    // A full dead zone leaves only full travel, read as its sign.
    pad.axes[1] = -1.0f;
    pad.deadZone = 1.0f;
    EXPECT_FLOAT_EQ(Gamepad_AxisValue(&pad, 1), -1.0f);
    EXPECT_FLOAT_EQ(Gamepad_AxisValue(&pad, 1 | GP_NEGATE), 1.0f);
}

TEST(GamepadReading, VibrationStaysWithinTheMotorRange)
{
    GamepadDevice pad(16, 4, 0);
    const float cases[][4] = {
        {0.25f, 0.75f, 0.25f, 0.75f},
        {-1.0f, 3.0f, 0.0f, 1.0f},
        {NAN, INFINITY, 0.0f, 1.0f},
        {-INFINITY, NAN, 0.0f, 0.0f},
    };
    for (const auto& c : cases)
    {
        Gamepad_SetVibration(&pad, c[0], c[1]);
        EXPECT_EQ(pad.vibrationLeft, c[2]);
        EXPECT_EQ(pad.vibrationRight, c[3]);
    }
}

TEST(GamepadReading, ButtonsAndAxisHalvesFollowTheThreshold)
{
    GamepadDevice pad(2, 2, 0);
    pad.buttonsPrevious = {0.0f, 0.6f};
    pad.buttons = {0.5f, 0.2f};
    pad.axesPrevious = {0.1f, 0.0f};
    pad.axes = {0.9f, -0.8f};
    pad.deadZone = 0.25f;
    struct Case
    {
        int32_t button;
        bool down, pressed, released;
        float value;
    };
    const Case cases[] = {
        {0, true, true, false, 0.5f},
        {1, false, false, true, 0.2f},
        {2, false, false, false, 0.0f},
        {-1, false, false, false, 0.0f},
        {GP_AXIS_HALF | 0, true, true, false, 0.9f},
        {GP_AXIS_HALF | GP_AXIS_NEGATIVE_HALF | 0, false, false, false, 0.0f},
        {GP_AXIS_HALF | GP_AXIS_NEGATIVE_HALF | 0x4000 | 1, true, true, false, 0.8f},
        {GP_AXIS_HALF | 1, false, false, false, 0.0f},
        {GP_AXIS_HALF | 7, false, false, false, 0.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.button);
        EXPECT_EQ(Gamepad_ButtonDown(&pad, c.button), c.down);
        EXPECT_EQ(Gamepad_ButtonPressed(&pad, c.button), c.pressed);
        EXPECT_EQ(Gamepad_ButtonReleased(&pad, c.button), c.released);
        EXPECT_FLOAT_EQ(Gamepad_ButtonValue(&pad, c.button), c.value);
    }
}

using GamepadTable = PadFixture;

TEST_F(GamepadTable, StandardPadsConnectReadAndVibrate)
{
    pads.standard[1] = {};
    pads.kinds[1] = 2;
    ASSERT_EQ(Gamepad_InitDirectInput(), 0);
    EXPECT_EQ(Gamepad_Count(), 12);
    EXPECT_EQ(Describe(TakeEvents()), "gamepad discovered 1; ");
    GamepadDevice* pad = Gamepad_Get(1);
    EXPECT_STREQ(pad->description, "XInput WHEEL");
    EXPECT_FALSE(Gamepad_Get(0)->connected);

    HostPadStandardState s;
    s.buttons = 1u << 12 | 1u << 4; // A and start
    s.leftTrigger = 128;
    s.leftY = -32768; // pushed down
    s.rightX = 32767;
    pads.standard[1] = s;
    Gamepad_SetVibration(pad, 0.5f, 7.0f);
    Gamepad_Update();
    EXPECT_TRUE(Gamepad_ButtonPressed(pad, Gamepad_MapButton(1, 0x8001)));
    EXPECT_TRUE(Gamepad_ButtonDown(pad, Gamepad_MapButton(1, 0x800A)));
    // The left trigger is analogue and counts as down from half travel.
    EXPECT_FLOAT_EQ(Gamepad_ButtonValue(pad, Gamepad_MapButton(1, 0x8007)), 128.0f / 255.0f);
    EXPECT_TRUE(Gamepad_ButtonDown(pad, Gamepad_MapButton(1, 0x8007)));
    EXPECT_FLOAT_EQ(Gamepad_AxisValue(pad, Gamepad_MapAxis(1, 0x8012)), 1.0f);
    EXPECT_FLOAT_EQ(Gamepad_AxisValue(pad, Gamepad_MapAxis(1, 0x8013)), 1.0f);
    EXPECT_EQ(pads.vibration[1], std::make_pair(uint16_t(32767), uint16_t(65535)));

    // In the background the values stay as they were, with no shift.
    Win32_GetSharedRunnerBlock().hasFocus = 0;
    pads.standard[1] = {};
    Gamepad_Update();
    EXPECT_TRUE(Gamepad_ButtonPressed(pad, 12));
    // So they do when the game does not use standard pads.
    Win32_GetSharedRunnerBlock().hasFocus = 1;
    g_Header.featureFlags = ~0ull & ~4ull;
    Gamepad_Update();
    EXPECT_TRUE(Gamepad_ButtonPressed(pad, 12));
    g_Header.featureFlags = ~0ull;
    Gamepad_Update();
    EXPECT_TRUE(Gamepad_ButtonReleased(pad, 12));

    // A failed read loses the pad; its values are cleared.
    pads.standard.erase(1);
    Gamepad_Update();
    EXPECT_FALSE(pad->connected);
    EXPECT_STREQ(pad->description, "");
    EXPECT_EQ(Describe(TakeEvents()), "gamepad lost 1; ");
    EXPECT_FLOAT_EQ(Gamepad_AxisValue(pad, 0), 0.0f);
    // Found again only on a device change.
    pads.standard[1] = {};
    Gamepad_Update();
    EXPECT_FALSE(pad->connected);
    DeviceChange();
    EXPECT_TRUE(pad->connected);
    EXPECT_EQ(Describe(TakeEvents()), "gamepad discovered 1; ");
}

TEST_F(GamepadTable, RawControllersWithoutMappingReadTheirOwnLayout)
{
    ConsoleCapture console;
    FakePads::Raw& raw = pads.Plug(7, 0x1234, 0x5678, 12, 8, 2);
    raw.state.axes[0] = 500;
    raw.state.axes[7] = -1000;
    raw.state.hats[0] = 1 | 2;
    raw.state.hats[1] = 8;
    raw.state.buttons[11] = 0x80;
    ASSERT_EQ(Gamepad_InitDirectInput(), 1);
    EXPECT_EQ(console.debug.Text(), std::string("No gamepad mapping found for GUID ") + kPadGuid + "\n");
    GamepadDevice* pad = Gamepad_Get(4);
    EXPECT_EQ(pad->guid, kPadGuid);
    EXPECT_STREQ(pad->description, "Raw Pad");
    EXPECT_FALSE(pad->connected);
    EXPECT_EQ(Gamepad_ButtonCount(pad), 0);

    Gamepad_Update();
    EXPECT_TRUE(pad->connected);
    EXPECT_EQ(Describe(TakeEvents()), "gamepad discovered 4; ");
    EXPECT_EQ(Gamepad_ButtonCount(pad), 12);
    EXPECT_EQ(Gamepad_AxisCount(pad), 8);
    EXPECT_EQ(Gamepad_HatCount(pad), 2);
    // Each hat reads its own value.
    EXPECT_EQ(Gamepad_HatValue(pad, 0), 3);
    EXPECT_EQ(Gamepad_HatValue(pad, 1), 8);
    EXPECT_EQ(Gamepad_HatValue(pad, 2), 0);
    EXPECT_FLOAT_EQ(Gamepad_AxisValue(pad, Gamepad_MapAxis(4, 0x8011)), 0.5f);
    EXPECT_FLOAT_EQ(Gamepad_AxisValue(pad, 7), -1.0f);
    EXPECT_TRUE(Gamepad_ButtonPressed(pad, 11));
    EXPECT_FALSE(Gamepad_ButtonDown(pad, Gamepad_MapButton(4, 0x8001)));

    // Held elsewhere: nothing changes, not even the previous values.
    raw.result = HostPadResult::Busy;
    Gamepad_Update();
    EXPECT_TRUE(Gamepad_ButtonPressed(pad, 11));
    EXPECT_TRUE(pad->connected);
    // So it is while the window is in the background.
    raw.result = HostPadResult::Ok;
    raw.state.buttons[11] = 0;
    raw.state.axes[0] = -1000;
    Win32_GetSharedRunnerBlock().hasFocus = 0;
    Gamepad_Update();
    EXPECT_TRUE(Gamepad_ButtonPressed(pad, 11));
    EXPECT_FLOAT_EQ(Gamepad_AxisValue(pad, 0), 0.5f);
    EXPECT_TRUE(pad->connected);
    Win32_GetSharedRunnerBlock().hasFocus = 1;
    Gamepad_Update();
    EXPECT_TRUE(Gamepad_ButtonReleased(pad, 11));
    EXPECT_FLOAT_EQ(Gamepad_AxisValue(pad, 0), -1.0f);

    // A failed poll loses the pad and says so.
    raw.result = HostPadResult::Lost;
    Gamepad_Update();
    EXPECT_FALSE(pad->connected);
    EXPECT_EQ(console.release.Text().substr(console.release.Text().find("Lost")),
              "Lost device -> Raw Pad - 8007001e\n");
    EXPECT_EQ(Describe(TakeEvents()), "gamepad lost 4; ");
    EXPECT_EQ(Gamepad_HatValue(pad, 0), 0);
}

TEST_F(GamepadTable, MappedControllersTakeTheStandardLayoutAndKeepTheRestBehind)
{
    AddMapping(std::string(kPadGuid) +
               ",Mapped Pad,a:b2,b:b1,dpup:h0.1,dpdown:h0.4,+leftx:+a0,-leftx:-a0,lefty:a1,"
               "righttrigger:a4,back:b18,platform:Windows,");
    FakePads::Raw& raw = pads.Plug(7, 0x1234, 0x5678, 20, 6, 1);
    ASSERT_EQ(Gamepad_InitDirectInput(), 1);
    GamepadDevice* pad = Gamepad_Get(4);
    EXPECT_STREQ(pad->description, "Mapped Pad");

    raw.state.buttons[2] = 1;  // a
    raw.state.buttons[18] = 1; // back
    raw.state.buttons[19] = 1; // unmapped
    raw.state.axes[0] = -400;
    raw.state.axes[1] = 250;
    raw.state.axes[4] = 1000;
    raw.state.axes[5] = 600; // unmapped
    raw.state.hats[0] = 4;
    Gamepad_Update();
    // 17 standard buttons, then the 17 raw buttons no entry names.
    EXPECT_EQ(Gamepad_ButtonCount(pad), 17 + 17);
    EXPECT_EQ(Gamepad_AxisCount(pad), 4 + 3);
    EXPECT_EQ(Gamepad_HatCount(pad), 0);
    struct Case
    {
        int32_t button;
        float value;
    };
    const Case buttons[] = {
        {Gamepad_MapButton(4, 0x8001), 1.0f},
        {Gamepad_MapButton(4, 0x8002), 0.0f},
        {Gamepad_MapButton(4, 0x800D), 0.0f},
        {Gamepad_MapButton(4, 0x800E), 1.0f},
        {Gamepad_MapButton(4, 0x8008), 1.0f},
        {16, 1.0f},
        {17, 0.0f}, // raw button 0
        {18, 0.0f}, // raw button 3
        {33, 1.0f}, // raw button 19
        {34, 0.0f},
    };
    for (const Case& c : buttons)
        EXPECT_FLOAT_EQ(Gamepad_ButtonValue(pad, c.button), c.value) << c.button;
    const Case axes[] = {
        {0, -0.4f}, {1, 0.25f}, {2, 0.0f}, {3, 0.0f}, {4, 0.0f}, // raw axis 2
        {5, 0.0f},                                               // raw axis 3
        {6, 0.6f},                                               // raw axis 5
    };
    for (const Case& c : axes)
        EXPECT_FLOAT_EQ(Gamepad_AxisValue(pad, c.button), c.value) << c.button;

    // Without its mapping the pad reads the raw layout from the next poll.
    Gamepad_SetOwnMapping(pad, nullptr);
    Gamepad_Update();
    EXPECT_EQ(Gamepad_ButtonCount(pad), 20);
    EXPECT_EQ(Gamepad_HatValue(pad, 0), 4);
}

TEST_F(GamepadTable, ArrivalsAndDeparturesShareTheSlots)
{
    pads.Plug(1, 0x1111, 0x0001, 4, 2, 0, "First");
    pads.Plug(2, 0x1111, 0x0002, 4, 2, 0, "Second");
    ASSERT_EQ(Gamepad_InitDirectInput(), 2);
    Gamepad_Update();
    // The list is newest first, so the second found takes pad 4.
    EXPECT_EQ(Describe(TakeEvents()), "gamepad discovered 4; gamepad discovered 5; ");
    EXPECT_STREQ(Gamepad_Get(4)->description, "Second");

    // Unplugged, and another plugged in before the next look: the newcomer
    // takes the freed slot; the loss comes first.
    pads.Unplug(2);
    pads.Plug(3, 0x1111, 0x0003, 4, 2, 0, "Third");
    DeviceChange();
    Gamepad_Update();
    EXPECT_EQ(Describe(TakeEvents()), "gamepad lost 4; gamepad discovered 4; ");
    EXPECT_STREQ(Gamepad_Get(4)->description, "Third");

    // A known device is left alone by a device change.
    DeviceChange();
    Gamepad_Update();
    EXPECT_EQ(Describe(TakeEvents()), "");

    // The same device plugged in again is a new attachment in the freed slot.
    pads.Unplug(1);
    DeviceChange();
    EXPECT_EQ(Describe(TakeEvents()), "gamepad lost 5; ");
    EXPECT_STREQ(Gamepad_Get(5)->description, "");
    pads.Plug(4, 0x1111, 0x0001, 4, 2, 0, "First");
    DeviceChange();
    Gamepad_Update();
    EXPECT_EQ(Describe(TakeEvents()), "gamepad discovered 5; ");

    // More controllers than slots: the extra ones get none and nothing breaks.
    for (uint64_t i = 10; i < 20; ++i)
        pads.Plug(i, 0x2222, uint16_t(i), 2, 2, 0);
    DeviceChange();
    Gamepad_Update();
    EXPECT_EQ(TakeEvents().size(), 6u);
    for (int32_t p = 4; p < 12; ++p)
        EXPECT_TRUE(Gamepad_Get(p)->connected) << p;

    // A restart reports every connected pad again.
    IO_RediscoverGamepads();
    EXPECT_EQ(TakeEvents().size(), 8u);
}

TEST_F(GamepadTable, KnownVirtualAndStandardProductsAreLeftToTheStandardSlots)
{
    pads.Plug(1, 0x045E, 0x028E, 4, 2, 0);
    pads.Plug(2, 0x28DE, 0x11FF, 4, 2, 0);
    pads.Plug(3, 0x045E, 0x02A1, 4, 2, 0);
    EXPECT_EQ(Gamepad_InitDirectInput(), 0);
    EXPECT_EQ(pads.opens, 0);
}

TEST_F(GamepadTable, NoDirectInputKeepsOnlyTheStandardPads)
{
    g_RunnerOptions.noDirectInput = true;
    pads.Plug(1, 0x1111, 0x0001, 4, 2, 0);
    pads.standard[0] = {};
    EXPECT_EQ(Gamepad_InitDirectInput(), 0);
    EXPECT_EQ(Gamepad_Count(), 4);
    Gamepad_Update();
    DeviceChange();
    EXPECT_EQ(pads.enumerations, 0);
    EXPECT_EQ(pads.opens, 0);
    EXPECT_TRUE(Gamepad_Get(0)->connected);
    EXPECT_EQ(Gamepad_Get(4), nullptr);
}
} // namespace
