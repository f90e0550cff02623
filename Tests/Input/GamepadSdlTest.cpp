// The pad table over the real SDL controller layer, with SDL's virtual
// joysticks standing in for plugged-in controllers: arrival raises
// "gamepad discovered", removal "gamepad lost", and a controller plugged in
// again takes the slot it left.
#include "GamepadTestSupport.h"

#include "Files/Run/Run_Event.h"
#include "Files/Support/Support_Data_Structures.h"

#include <SDL.h>

using namespace PadTest;

namespace
{
// The mapping's name differs from the device name given in Attach, so a pad described as "Virtual
// Test Pad" must have been matched through this entry. It names buttons 0 and 1, two hat
// directions and axes 0 and 1, which leaves raw buttons 2 to 19 and axis 2 to land behind the
// standard layout.
constexpr const char* kMapping =
    "03000000341200007856000000000000,Virtual Test Pad,a:b0,b:b1,dpup:h0.1,dpright:h0.2,leftx:a0,lefty:a1,"
    "platform:Windows,";

class GamepadSdl : public testing::Test
{
  protected:
    void SetUp() override
    {
        Host_SetPadSystem(nullptr);
        // A skip still runs TearDown, which then finds m_index at -1 and detaches nothing.
        if (!Host_InitPads()) GTEST_SKIP() << "no SDL joystick support: " << SDL_GetError();
        g_RunnerOptions.noDirectInput = false;
        g_Header.featureFlags = ~0ull;
        Win32_GetSharedRunnerBlock().hasFocus = 1;
        Gamepad_FreeMappings();
        const std::string line = kMapping;
        Gamepad_ParseMappings(line.data(), line.size());
        Gamepad_LoadXInput();
        Gamepad_InitAll();
        Gamepad_InitDirectInput();
        // Controllers really attached to the machine are reported here and their events dropped,
        // so later exact comparisons see only the virtual pad.
        Gamepad_Update();
        TakeEvents();
    }
    void TearDown() override
    {
        if (m_index >= 0) Detach();
        Gamepad_Shutdown();
        TakeEvents();
        Gamepad_FreeMappings();
        Host_ShutdownPads();
    }

    void Attach()
    {
        SDL_VirtualJoystickDesc desc;
        SDL_zero(desc);
        desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
        desc.naxes = 3;
        desc.nbuttons = 20;
        desc.nhats = 1;
        // These two ids must agree with the GUID that opens kMapping, or the mapping would not
        // match this device.
        desc.vendor_id = 0x1234;
        desc.product_id = 0x5678;
        desc.name = "Orvane Virtual Pad";
        m_index = SDL_JoystickAttachVirtualEx(&desc);
        ASSERT_GE(m_index, 0) << SDL_GetError();
        m_handle = SDL_JoystickOpen(m_index);
        ASSERT_TRUE(m_handle) << SDL_GetError();
        m_instance = SDL_JoystickInstanceID(m_handle);
    }
    void Detach()
    {
        if (m_handle) SDL_JoystickClose(m_handle);
        m_handle = nullptr;
        // Device indices can shift as controllers come and go, so the device is looked up by its
        // instance id and not by m_index.
        for (int i = 0; i < SDL_NumJoysticks(); ++i)
            if (SDL_JoystickGetDeviceInstanceID(i) == m_instance) SDL_JoystickDetachVirtual(i);
        m_index = -1;
    }
    // The pad holding the virtual controller, found by its description.
    static int32_t PadOfVirtual()
    {
        // The search starts past the standard pads because raw controllers take the slots after
        // them.
        for (int32_t p = kStandardPads; p < Gamepad_Count(); ++p)
            if (std::string(Gamepad_Get(p)->description) == "Virtual Test Pad") return p;
        return -1;
    }

    int m_index = -1;
    SDL_Joystick* m_handle = nullptr;
    SDL_JoystickID m_instance = -1;
};

TEST_F(GamepadSdl, VirtualJoysticksArriveAreReadLeaveAndComeBackToTheirSlot)
{
    Attach();
    // The device change gives the controller its slot; the Gamepad_Update further down is followed
    // by the discovered event.
    DeviceChange();
    const int32_t p = PadOfVirtual();
    ASSERT_GE(p, kStandardPads);
    GamepadDevice* pad = Gamepad_Get(p);
    EXPECT_EQ(pad->guid, "03000000341200007856000000000000");
    Gamepad_Update();
    ASSERT_EQ(Describe(TakeEvents()), "gamepad discovered " + std::to_string(p) + "; ");

    SDL_JoystickSetVirtualButton(m_handle, 0, 1);
    SDL_JoystickSetVirtualButton(m_handle, 19, 1);
    // One diagonal hat value must hold down both mapped directions, read below as 0x800D and
    // 0x8010.
    SDL_JoystickSetVirtualHat(m_handle, 0, SDL_HAT_RIGHTUP);
    SDL_JoystickSetVirtualAxis(m_handle, 0, 16384);
    SDL_JoystickSetVirtualAxis(m_handle, 2, -32768);
    Gamepad_Update();
    EXPECT_TRUE(Gamepad_ButtonPressed(pad, Gamepad_MapButton(p, 0x8001)));
    EXPECT_TRUE(Gamepad_ButtonDown(pad, Gamepad_MapButton(p, 0x800D)));
    EXPECT_TRUE(Gamepad_ButtonDown(pad, Gamepad_MapButton(p, 0x8010)));
    EXPECT_FALSE(Gamepad_ButtonDown(pad, Gamepad_MapButton(p, 0x8002)));
    // Raw buttons 2..19 follow the 17 standard ones; raw axis 2 follows the sticks.
    EXPECT_EQ(Gamepad_ButtonCount(pad), 17 + 18);
    // Raw button 19 is the last of the 18 unmapped ones, so its index is 17 + 17 = 34.
    EXPECT_TRUE(Gamepad_ButtonDown(pad, 17 + 17));
    EXPECT_EQ(Gamepad_AxisCount(pad), 4 + 1);
    EXPECT_FLOAT_EQ(Gamepad_AxisValue(pad, Gamepad_MapAxis(p, 0x8011)), 0.5f);
    // Full negative travel, -32768, reads as -1, just as 16384 / 32768 gives 0.5 above.
    EXPECT_FLOAT_EQ(Gamepad_AxisValue(pad, 4), -1.0f);

    // The first joystick also serves the legacy joystick events.
    if (SDL_NumJoysticks() == 1)
    {
        LegacyJoystickReading r;
        ASSERT_TRUE(IO_ReadLegacyJoystick(0, &r));
        // The legacy reading is unsigned: the axis is shifted up by 32768, so 16384 becomes 49152.
        EXPECT_EQ(r.x, 16384u + 32768u);
        EXPECT_EQ(r.buttons, 1u | 1u << 19);
        EXPECT_FALSE(IO_ReadLegacyJoystick(1, &r));
    }

    Detach();
    Gamepad_Update();
    DeviceChange();
    EXPECT_FALSE(pad->connected);
    EXPECT_EQ(Describe(TakeEvents()), "gamepad lost " + std::to_string(p) + "; ");

    Attach();
    DeviceChange();
    EXPECT_EQ(PadOfVirtual(), p);
    Gamepad_Update();
    // The queue was emptied after the loss, so its head is the new arrival.
    ASSERT_TRUE(g_pHttpRequests);
    // The asynchronous phase performs these as system events (75).
    int32_t map = -1;
    EXPECT_EQ(g_pHttpRequests->completion(g_pHttpRequests, g_pHttpRequests->userData, &map), 75);
    // A map the completion hands back is the test's to destroy; the entry itself stays queued for
    // TakeEvents.
    if (map >= 0) DS_MapDestroy(map);
    EXPECT_EQ(Describe(TakeEvents()), "gamepad discovered " + std::to_string(p) + "; ");
}
} // namespace
