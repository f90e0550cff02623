// Keys typed on the system's keyboard and fingers on its touch screen, from
// the windowing library's events through the window's messages and procedure
// into the step's frame state; the lock keys the game sets.
#include "InputTestSupport.h"
#include "Support/BuiltinCall.h"

#include "Files/Function/Families.h"
#include "Host/Window.h"
#include "Win32/Win32.h"

#include <SDL.h>

using namespace InputTest;

namespace
{
class WindowKeyTest : public InputFixture
{
  protected:
    void SetUp() override
    {
        if (!Host_InitWindowing()) GTEST_SKIP() << "no video driver: " << SDL_GetError();
        HostWindowDesc desc;
        desc.width = 320;
        desc.height = 200;
        window = Host_CreateWindow(desc);
        ASSERT_NE(window, nullptr) << SDL_GetError();
        Host_FlushMessages();
        InputFixture::SetUp();
    }
    void TearDown() override
    {
        if (!window) return;
        InputFixture::TearDown();
        Host_DestroyWindow(window);
        Host_FlushMessages();
        Host_ShutdownWindowing();
    }

    void Key(bool down, SDL_Scancode sc, SDL_Keycode sym, bool repeat = false)
    {
        SDL_Event e{};
        e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        e.key.windowID = Host_GetWindowId(window);
        e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
        e.key.repeat = repeat;
        e.key.keysym.scancode = sc;
        e.key.keysym.sym = sym;
        ASSERT_EQ(SDL_PushEvent(&e), 1);
    }
    void Text(const char* utf8)
    {
        SDL_Event e{};
        e.type = SDL_TEXTINPUT;
        e.text.windowID = Host_GetWindowId(window);
        SDL_strlcpy(e.text.text, utf8, sizeof e.text.text);
        ASSERT_EQ(SDL_PushEvent(&e), 1);
    }

    HostWindow* window = nullptr;
};

TEST_F(WindowKeyTest, LetterBecomesItsVirtualKeyAndCharacter)
{
    Key(true, SDL_SCANCODE_A, SDLK_a);
    Text("a");
    Win32_ProcessMessages();
    Step();
    EXPECT_TRUE(IO_KeyDown('A'));
    EXPECT_TRUE(IO_KeyPressed('A'));
    EXPECT_EQ(IO_GetLastKey(), 'A');
    EXPECT_EQ(IO_GetLastChar(), uint32_t('a'));
    EXPECT_STREQ(IO_GetKeyboardString(), "a");

    Key(true, SDL_SCANCODE_A, SDLK_a, true); // auto-repeat
    Win32_ProcessMessages();
    Step();
    EXPECT_TRUE(IO_KeyDown('A'));
    EXPECT_FALSE(IO_KeyPressed('A'));

    Key(false, SDL_SCANCODE_A, SDLK_a);
    Win32_ProcessMessages();
    Step();
    EXPECT_FALSE(IO_KeyDown('A'));
    EXPECT_TRUE(IO_KeyReleased('A'));
}

TEST_F(WindowKeyTest, ControlKeysGiveBothTheKeyAndItsSide)
{
    Key(true, SDL_SCANCODE_RCTRL, SDLK_RCTRL);
    Key(true, SDL_SCANCODE_LALT, SDLK_LALT);
    Win32_ProcessMessages();
    Step();
    EXPECT_TRUE(IO_KeyDown(VK_CONTROL));
    EXPECT_TRUE(IO_KeyDown(VK_RCONTROL));
    EXPECT_FALSE(IO_KeyDown(VK_LCONTROL));
    EXPECT_TRUE(IO_KeyDown(VK_MENU));
    EXPECT_TRUE(IO_KeyDown(VK_LMENU));
}

TEST_F(WindowKeyTest, BackspaceAndReturnArriveAsControlCharacters)
{
    Text("ab");
    Key(true, SDL_SCANCODE_BACKSPACE, SDLK_BACKSPACE);
    Key(true, SDL_SCANCODE_RETURN, SDLK_RETURN);
    Win32_ProcessMessages();
    Step();
    EXPECT_STREQ(IO_GetKeyboardString(), "a");
    EXPECT_EQ(IO_GetLastChar(), 13u);
    EXPECT_TRUE(IO_KeyDown(VK_BACK));
    EXPECT_TRUE(IO_KeyDown(VK_RETURN));
}

// Characters beyond ASCII arrive whole: the text holds them as typed and a
// backspace takes off the last one, however many bytes it has.
TEST_F(WindowKeyTest, TextBeyondAsciiKeepsWholeCharacters)
{
    Text("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"); // a, e acute, euro sign, a face
    Win32_ProcessMessages();
    Step();
    EXPECT_STREQ(IO_GetKeyboardString(), "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
    EXPECT_EQ(IO_GetLastChar(), 0x1F600u);

    Key(true, SDL_SCANCODE_BACKSPACE, SDLK_BACKSPACE);
    Key(false, SDL_SCANCODE_BACKSPACE, SDLK_BACKSPACE);
    Win32_ProcessMessages();
    Step();
    EXPECT_STREQ(IO_GetKeyboardString(), "a\xC3\xA9\xE2\x82\xAC");
    EXPECT_EQ(IO_GetLastChar(), 8u);
}

// keyboard_set_numlock sends Num Lock's key-down and key-up only when the
// state differs, and the state then reads as asked.
constexpr int32_t kNumLock = 0x90;

TEST_F(WindowKeyTest, SettingNumLockTogglesItOnlyWhenItDiffers)
{
    int32_t id = -1;
    if (!Function_Find("keyboard_set_numlock", &id)) Function_Interaction_Register();
    auto numLock = [] { return CallBuiltin("keyboard_get_numlock", {}).val != 0; };
    const bool was = numLock();
    for (const bool want : {!was, !was, was})
    {
        const bool before = numLock();
        CallBuiltin("keyboard_set_numlock", {RValue(want ? 1.0 : 0.0)});
        Win32_ProcessMessages();
        Step();
        EXPECT_EQ(numLock(), want) << "asked " << want;
        EXPECT_EQ(IO_KeyPressed(kNumLock), want != before) << "asked " << want;
        EXPECT_EQ(IO_KeyReleased(kNumLock), want != before) << "asked " << want;
    }
}
// Fingers on a touch screen become the touch devices at their own
// positions, whatever ids the system numbers them with (the first finger is
// often 0, the number the mouse's own touch record carries).
TEST_F(WindowKeyTest, FingersAreTouchDevicesAtTheirOwnPositions)
{
    auto finger = [&](Uint32 type, SDL_FingerID id, float x, float y)
    {
        SDL_Event e{};
        e.type = type;
        e.tfinger.touchId = 1;
        e.tfinger.fingerId = id;
        e.tfinger.x = x;
        e.tfinger.y = y;
        e.tfinger.windowID = Host_GetWindowId(window);
        ASSERT_EQ(SDL_PushEvent(&e), 1);
    };
    IO_OnMouseMove(5, 6); // the mouse rests elsewhere
    finger(SDL_FINGERDOWN, 0, 0.25f, 0.5f);
    finger(SDL_FINGERDOWN, 1, 0.75f, 0.25f);
    Win32_ProcessMessages();
    Step();
    EXPECT_TRUE(IO_MouseButtonDown(1, 0));
    EXPECT_TRUE(IO_MouseButtonDown(1, 1));
    EXPECT_EQ(IO_GetDeviceMouseRawX(0), 80);
    EXPECT_EQ(IO_GetDeviceMouseRawY(0), 100);
    EXPECT_EQ(IO_GetDeviceMouseRawX(1), 240);
    EXPECT_EQ(IO_GetDeviceMouseRawY(1), 50);

    finger(SDL_FINGERMOTION, 0, 0.5f, 0.5f);
    Win32_ProcessMessages();
    Step();
    EXPECT_EQ(IO_GetDeviceMouseRawX(0), 160);
    finger(SDL_FINGERUP, 0, 0.5f, 0.5f);
    finger(SDL_FINGERUP, 1, 0.75f, 0.25f);
    Win32_ProcessMessages();
    Step();
    EXPECT_FALSE(IO_MouseButtonDown(1, 0));
    EXPECT_TRUE(IO_MouseButtonReleased(1, 0));
    EXPECT_FALSE(IO_MouseButtonDown(1, 1));
}
} // namespace
