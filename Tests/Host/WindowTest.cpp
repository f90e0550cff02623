/*
 * Exercises the host window layer end to end: synthetic SDL events go in through SDL_PushEvent,
 * and the tests compare the Win32-style messages that Host_PeekMessage hands back. The fixture
 * owns one window and empties the queue after creating it, so a test body starts with no messages
 * waiting. Injected events carry that window's id, and a test usually drains the queue right after
 * a group of pushes. Queue and key state live outside the fixture, so teardown has to clear up
 * before the next test runs.
 */
#include "Host/Window.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <vector>

namespace
{
// A window on SDL's dummy video driver (ctest sets SDL_VIDEODRIVER=dummy);
// events are injected with SDL_PushEvent and read back as messages.
class HostWindowTest : public testing::Test
{
  protected:
    // GTEST_SKIP and a failed ASSERT both leave SetUp early and keep the test body from running,
    // but googletest still calls TearDown, with window possibly null. The closing Drain discards
    // the messages produced by creation; without it the exact size checks in the tests would count
    // them.
    void SetUp() override
    {
        if (!Host_InitWindowing()) GTEST_SKIP() << "no video driver: " << SDL_GetError();
        HostWindowDesc desc;
        desc.className = "KXOrvaneKX";
        desc.width = 320;
        desc.height = 200;
        window = Host_CreateWindow(desc);
        ASSERT_NE(window, nullptr) << SDL_GetError();
        Drain();
    }
    // Runs in reverse order of setup: the window goes first, then whatever is still queued, then
    // the windowing layer itself. Messages left by a test that stopped at a failed ASSERT are
    // therefore not carried into the next one.
    void TearDown() override
    {
        Host_DestroyWindow(window);
        Host_FlushMessages();
        Host_ShutdownWindowing();
    }

    // Polls until Host_PeekMessage reports nothing left, keeping arrival order. Taking a message
    // also has a side effect: Host_GetKeyState changes with it.
    std::vector<HostMessage> Drain()
    {
        std::vector<HostMessage> out;
        HostMessage m;
        while (Host_PeekMessage(&m))
            out.push_back(m);
        return out;
    }

    // The modifier mask travels inside the event, so callers must pass the modifiers they want
    // held; an earlier Key call for Ctrl or Alt does not add them. SDL_PushEvent returns 1 when
    // the event was queued. A failed ASSERT here returns from Key alone, and the calling test
    // carries on.
    void Key(bool down, SDL_Scancode sc, SDL_Keycode sym, uint16_t mod = KMOD_NONE, bool repeat = false)
    {
        SDL_Event e{};
        e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        e.key.windowID = Host_GetWindowId(window);
        e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
        e.key.repeat = repeat;
        e.key.keysym.scancode = sc;
        e.key.keysym.sym = sym;
        e.key.keysym.mod = mod;
        ASSERT_EQ(SDL_PushEvent(&e), 1);
    }

    // Null until SetUp creates it. A test that destroys or replaces the window must update this
    // pointer, because TearDown destroys what it holds.
    HostWindow* window = nullptr;
};

// One row of the translation table: the SDL key and modifiers to inject, then the message, key
// code, scan code and character expected from the press.
struct KeyCase
{
    const char* name;
    SDL_Scancode scancode;
    SDL_Keycode sym;
    uint16_t mod;
    uint32_t message;
    uint32_t vk;
    uint32_t scan;
    // Tells apart keys that share a scan code: Enter and keypad Enter are both 0x1C, and left and
    // right Alt are both 0x38.
    bool extended;
    uint32_t character; // 0: no character message follows
};

// Takes each row through press, held repeat and release, draining between steps so that every step
// is checked alone.
TEST_F(HostWindowTest, KeyTranslationTable)
{
    // The key code follows the keysym while the scan code follows the physical position, as the
    // AZERTY row shows: 'A' with 0x10. Letters, digits and Space expect no character because their
    // text comes from SDL_TEXTINPUT instead. Ctrl turns Enter's character from 13 into 10.
    const KeyCase cases[] = {
        {"A", SDL_SCANCODE_A, SDLK_a, 0, WM_KEYDOWN, 'A', 0x1E, false, 0},
        {"Z", SDL_SCANCODE_Z, SDLK_z, 0, WM_KEYDOWN, 'Z', 0x2C, false, 0},
        {"AZERTY A on the Q key", SDL_SCANCODE_Q, SDLK_a, 0, WM_KEYDOWN, 'A', 0x10, false, 0},
        {"0", SDL_SCANCODE_0, SDLK_0, 0, WM_KEYDOWN, '0', 0x0B, false, 0},
        {"7", SDL_SCANCODE_7, SDLK_7, 0, WM_KEYDOWN, '7', 0x08, false, 0},
        {"left", SDL_SCANCODE_LEFT, SDLK_LEFT, 0, WM_KEYDOWN, VK_LEFT, 0x4B, true, 0},
        {"up", SDL_SCANCODE_UP, SDLK_UP, 0, WM_KEYDOWN, VK_UP, 0x48, true, 0},
        {"right", SDL_SCANCODE_RIGHT, SDLK_RIGHT, 0, WM_KEYDOWN, VK_RIGHT, 0x4D, true, 0},
        {"down", SDL_SCANCODE_DOWN, SDLK_DOWN, 0, WM_KEYDOWN, VK_DOWN, 0x50, true, 0},
        {"F1", SDL_SCANCODE_F1, SDLK_F1, 0, WM_KEYDOWN, 0x70, 0x3B, false, 0},
        {"F10 alone is a system key", SDL_SCANCODE_F10, SDLK_F10, 0, WM_SYSKEYDOWN, 0x79, 0x44, false, 0},
        {"F12", SDL_SCANCODE_F12, SDLK_F12, 0, WM_KEYDOWN, 0x7B, 0x58, false, 0},
        {"Enter", SDL_SCANCODE_RETURN, SDLK_RETURN, 0, WM_KEYDOWN, VK_RETURN, 0x1C, false, 13},
        {"keypad Enter", SDL_SCANCODE_KP_ENTER, SDLK_KP_ENTER, 0, WM_KEYDOWN, VK_RETURN, 0x1C, true, 13},
        {"Ctrl+Enter", SDL_SCANCODE_RETURN, SDLK_RETURN, KMOD_LCTRL, WM_KEYDOWN, VK_RETURN, 0x1C, false, 10},
        {"Escape", SDL_SCANCODE_ESCAPE, SDLK_ESCAPE, 0, WM_KEYDOWN, VK_ESCAPE, 0x01, false, 27},
        {"Space", SDL_SCANCODE_SPACE, SDLK_SPACE, 0, WM_KEYDOWN, VK_SPACE, 0x39, false, 0},
        {"Backspace", SDL_SCANCODE_BACKSPACE, SDLK_BACKSPACE, 0, WM_KEYDOWN, VK_BACK, 0x0E, false, 8},
        {"Tab", SDL_SCANCODE_TAB, SDLK_TAB, 0, WM_KEYDOWN, VK_TAB, 0x0F, false, 9},
        {"left Alt", SDL_SCANCODE_LALT, SDLK_LALT, KMOD_LALT, WM_SYSKEYDOWN, VK_MENU, 0x38, false, 0},
        {"right Alt", SDL_SCANCODE_RALT, SDLK_RALT, KMOD_RALT, WM_SYSKEYDOWN, VK_MENU, 0x38, true, 0},
        {"left Control", SDL_SCANCODE_LCTRL, SDLK_LCTRL, KMOD_LCTRL, WM_KEYDOWN, VK_CONTROL, 0x1D, false, 0},
        {"right Control", SDL_SCANCODE_RCTRL, SDLK_RCTRL, KMOD_RCTRL, WM_KEYDOWN, VK_CONTROL, 0x1D, true, 0},
        {"left Shift", SDL_SCANCODE_LSHIFT, SDLK_LSHIFT, KMOD_LSHIFT, WM_KEYDOWN, VK_SHIFT, 0x2A, false, 0},
        {"Alt+X", SDL_SCANCODE_X, SDLK_x, KMOD_LALT, WM_SYSKEYDOWN, 'X', 0x2D, false, 0},
        {"AltGr (Ctrl+Alt)+X is not a system key", SDL_SCANCODE_X, SDLK_x, KMOD_LCTRL | KMOD_RALT, WM_KEYDOWN,
         'X', 0x2D, false, 0},
    };
    for (const KeyCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        const bool sys = c.message == WM_SYSKEYDOWN;
        const bool alt = (c.mod & KMOD_ALT) != 0;
        // Repeat count 1 sits in the low word and the scan code starts at bit 16, so plain A gives
        // 0x001E0001. The context bit needs both conditions: F10 alone is a system key without
        // Alt, and AltGr+X holds Alt without being a system key.
        const HostLParam downBits = 1 | (HostLParam(c.scan) << 16) | (c.extended ? kKeyExtendedBit : 0) |
                                    (sys && alt ? kKeyContextBit : 0);

        Key(true, c.scancode, c.sym, c.mod);
        std::vector<HostMessage> m = Drain();
        // Must be fatal because m[1] is read below; a failure ends the whole table, not just this
        // row.
        ASSERT_EQ(m.size(), c.character ? 2u : 1u);
        EXPECT_EQ(m[0].window, window);
        EXPECT_EQ(m[0].message, c.message);
        EXPECT_EQ(m[0].wParam, c.vk);
        EXPECT_EQ(m[0].lParam, downBits);
        if (c.character)
        {
            EXPECT_EQ(m[1].message, WM_CHAR);
            EXPECT_EQ(m[1].wParam, c.character);
        }

        // A held key repeats with the previous-state bit.
        Key(true, c.scancode, c.sym, c.mod, true);
        m = Drain();
        // At least one, since a repeated key may bring its character along again; the check covers
        // the key message alone.
        ASSERT_GE(m.size(), 1u);
        EXPECT_EQ(m[0].lParam, downBits | kKeyPreviousBit);

        // Releasing sets the previous-state and transition bits; the
        // modifier's own release no longer has it held.
        const uint16_t upMod =
            (c.scancode == SDL_SCANCODE_LALT || c.scancode == SDL_SCANCODE_RALT) ? 0 : c.mod;
        Key(false, c.scancode, c.sym, upMod);
        m = Drain();
        ASSERT_EQ(m.size(), 1u);
        // Alt makes a release a system one unless Ctrl is held too, and F10 (0x79) is one
        // regardless. Alt+X thus ends in WM_SYSKEYUP, while AltGr+X and Alt itself, released with
        // mask 0, end in WM_KEYUP.
        const bool sysUp = ((upMod & KMOD_ALT) && !(upMod & KMOD_CTRL)) || c.vk == 0x79;
        EXPECT_EQ(m[0].message, sysUp ? WM_SYSKEYUP : WM_KEYUP);
        EXPECT_EQ(m[0].wParam, c.vk);
        // The context bit is masked out on both sides: downBits may have been built with Alt held,
        // while Alt's own release is sent without it.
        EXPECT_EQ(m[0].lParam & ~kKeyContextBit,
                  (downBits & ~kKeyContextBit) | kKeyPreviousBit | kKeyTransitionBit);
    }
}

// Key state advances when a message is taken, not when the event is pushed. A negative value means
// the key is down.
TEST_F(HostWindowTest, KeyStateFollowsTheMessagesTaken)
{
    Key(true, SDL_SCANCODE_RALT, SDLK_RALT, KMOD_RALT);
    Key(true, SDL_SCANCODE_LCTRL, SDLK_LCTRL, KMOD_LCTRL | KMOD_RALT);
    HostMessage m;
    // Takes just the Alt press, leaving Ctrl queued. Right Alt must set both the general and the
    // right-hand code but not the left one.
    ASSERT_TRUE(Host_PeekMessage(&m));
    EXPECT_LT(Host_GetKeyState(VK_MENU), 0);
    EXPECT_LT(Host_GetKeyState(VK_RMENU), 0);
    EXPECT_EQ(Host_GetKeyState(VK_LMENU), 0);
    EXPECT_EQ(Host_GetKeyState(VK_CONTROL), 0); // its message is not taken yet
    ASSERT_TRUE(Host_PeekMessage(&m));
    EXPECT_LT(Host_GetKeyState(VK_CONTROL), 0);
    EXPECT_LT(Host_GetKeyState(VK_LCONTROL), 0);

    Key(false, SDL_SCANCODE_RALT, SDLK_RALT, KMOD_LCTRL);
    Key(false, SDL_SCANCODE_LCTRL, SDLK_LCTRL, 0);
    Drain();
    EXPECT_EQ(Host_GetKeyState(VK_MENU), 0);
    EXPECT_EQ(Host_GetKeyState(VK_RMENU), 0);
    EXPECT_EQ(Host_GetKeyState(VK_CONTROL), 0);
}

TEST_F(HostWindowTest, AltF4AndAltEnterReachTheDefaultProcessing)
{
    Key(true, SDL_SCANCODE_F4, SDLK_F4, KMOD_LALT);
    std::vector<HostMessage> m = Drain();
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].message, WM_SYSKEYDOWN);
    // Default processing answers by queueing WM_CLOSE; the window stays alive for the rest of the
    // test.
    Host_DefWindowProc(m[0]);
    m = Drain();
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].message, WM_CLOSE);

    Key(true, SDL_SCANCODE_RETURN, SDLK_RETURN, KMOD_LALT);
    m = Drain();
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[1].message, WM_SYSCHAR);
    EXPECT_EQ(m[1].wParam, 13u);
    Host_DefWindowProc(m[0]); // the key itself opens nothing
    // The character message is what triggers the menu command, and its code 13 comes back as
    // lParam.
    Host_DefWindowProc(m[1]);
    m = Drain();
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].message, WM_SYSCOMMAND);
    EXPECT_EQ(m[0].wParam, SC_KEYMENU);
    EXPECT_EQ(m[0].lParam, 13);

    // F4 without Alt is an ordinary key.
    Key(true, SDL_SCANCODE_F4, SDLK_F4, 0);
    m = Drain();
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].message, WM_KEYDOWN);
    Host_DefWindowProc(m[0]);
    EXPECT_TRUE(Drain().empty());
}

TEST_F(HostWindowTest, TextBecomesOneCharacterPerCodePoint)
{
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    e.text.windowID = Host_GetWindowId(window);
    // The literal is split because b is a hex digit and would otherwise be absorbed into the \xFF
    // escape.
    SDL_strlcpy(e.text.text,
                "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xFF"
                "b",
                sizeof e.text.text);
    ASSERT_EQ(SDL_PushEvent(&e), 1);
    std::vector<HostMessage> m = Drain();
    // The two, three and four byte sequences each become one message, with 0x1F600 kept whole
    // rather than split into surrogates. The invalid byte 0xFF yields nothing, and the b after it
    // still arrives.
    const HostWParam expected[] = {'a', 0xE9, 0x20AC, 0x1F600, 'b'};
    ASSERT_EQ(m.size(), std::size(expected));
    for (size_t i = 0; i < m.size(); ++i)
    {
        EXPECT_EQ(m[i].message, WM_CHAR);
        EXPECT_EQ(m[i].wParam, expected[i]);
    }
}

TEST_F(HostWindowTest, MouseButtonsWheelAndMotion)
{
    // The push result is not checked here; a lost event would show up in the message count below.
    auto button = [&](bool down, uint8_t b, int x, int y)
    {
        SDL_Event e{};
        e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
        e.button.windowID = Host_GetWindowId(window);
        e.button.button = b;
        e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
        e.button.x = x;
        e.button.y = y;
        SDL_PushEvent(&e);
    };
    button(true, SDL_BUTTON_LEFT, 10, 20);
    button(true, SDL_BUTTON_X2, -3, 5);
    button(false, SDL_BUTTON_X2, -3, 5);
    button(false, SDL_BUTTON_LEFT, 10, 20);
    SDL_Event e{};
    e.type = SDL_MOUSEWHEEL;
    e.wheel.windowID = Host_GetWindowId(window);
    e.wheel.y = -1;
    SDL_PushEvent(&e);
    e = {};
    e.type = SDL_MOUSEMOTION;
    e.motion.windowID = Host_GetWindowId(window);
    e.motion.x = 7;
    e.motion.y = 8;
    SDL_PushEvent(&e);

    std::vector<HostMessage> m = Drain();
    ASSERT_EQ(m.size(), 6u);
    EXPECT_EQ(m[0].message, WM_LBUTTONDOWN);
    EXPECT_EQ(m[0].wParam, MK_LBUTTON);
    EXPECT_EQ(m[0].lParam, Host_MakeLParam(10, 20));
    EXPECT_EQ(m[1].message, WM_XBUTTONDOWN);
    // The high word names the button that changed and the low word lists those held, including the
    // one just pressed and the left button from before.
    EXPECT_EQ(m[1].wParam, (HostWParam(XBUTTON2) << 16) | MK_LBUTTON | MK_XBUTTON2);
    // Coordinates are signed 16-bit halves, so -3 is stored as 0xFFFD and needs the cast to come
    // back negative.
    EXPECT_EQ(int16_t(Host_LoWord(uintptr_t(m[1].lParam))), -3);
    EXPECT_EQ(m[2].message, WM_XBUTTONUP);
    EXPECT_EQ(m[3].message, WM_LBUTTONUP);
    // A release reports the state after it, so the last button up leaves an empty mask.
    EXPECT_EQ(m[3].wParam, 0u);
    EXPECT_EQ(m[4].message, WM_MOUSEWHEEL);
    // One wheel notch is 120 units, and the sign is kept: y = -1 gives -120.
    EXPECT_EQ(int16_t(Host_HiWord(m[4].wParam)), -120);
    EXPECT_EQ(m[5].message, WM_MOUSEMOVE);
    EXPECT_EQ(m[5].lParam, Host_MakeLParam(7, 8));
}

TEST_F(HostWindowTest, FocusSizeAndClose)
{
    auto windowEvent = [&](SDL_WindowEventID id, int a = 0, int b = 0)
    {
        SDL_Event e{};
        e.type = SDL_WINDOWEVENT;
        e.window.windowID = Host_GetWindowId(window);
        e.window.event = id;
        e.window.data1 = a;
        e.window.data2 = b;
        SDL_PushEvent(&e);
    };
    windowEvent(SDL_WINDOWEVENT_FOCUS_LOST);
    windowEvent(SDL_WINDOWEVENT_FOCUS_GAINED);
    windowEvent(SDL_WINDOWEVENT_MINIMIZED);
    windowEvent(SDL_WINDOWEVENT_CLOSE);
    std::vector<uint32_t> ids;
    for (const HostMessage& m : Drain())
        ids.push_back(m.message);
    // Four messages for losing focus, four for gaining it, then one each for minimize and close.
    // The order is not mirrored: WM_ACTIVATEAPP comes third on loss but first on gain.
    const std::vector<uint32_t> expected = {WM_NCACTIVATE,  WM_ACTIVATE,   WM_ACTIVATEAPP, WM_KILLFOCUS,
                                            WM_ACTIVATEAPP, WM_NCACTIVATE, WM_ACTIVATE,    WM_SETFOCUS,
                                            WM_SIZE,        WM_CLOSE};
    EXPECT_EQ(ids, expected);
}

TEST_F(HostWindowTest, CreationReportsTheFirstSize)
{
    Host_DestroyWindow(window);
    HostWindowDesc desc;
    desc.width = 256;
    desc.height = 144;
    // Stored back in the fixture so that TearDown destroys the replacement. Nothing is drained in
    // between, so the old window must leave no message ahead of the new WM_SIZE.
    window = Host_CreateWindow(desc);
    ASSERT_NE(window, nullptr);
    std::vector<HostMessage> m = Drain();
    ASSERT_FALSE(m.empty());
    EXPECT_EQ(m[0].message, WM_SIZE);
    EXPECT_EQ(m[0].wParam, SIZE_RESTORED);
    EXPECT_EQ(m[0].lParam, Host_MakeLParam(256, 144));
}

TEST_F(HostWindowTest, PostedMessagesKeepTheirOrderAndDestroyDropsTheWindows)
{
    Host_PostThreadMessage(WM_USER + 2, 1, Host_MakeLParam(3, 4));
    Host_PostMessage(window, WM_CLOSE, 0, 0);
    Host_PostQuitMessage(7);
    std::vector<HostMessage> m = Drain();
    ASSERT_EQ(m.size(), 3u);
    // Thread messages belong to no window, which is also why one survives the window's destruction
    // below.
    EXPECT_EQ(m[0].window, nullptr);
    EXPECT_EQ(m[0].message, WM_USER + 2u);
    EXPECT_EQ(m[1].window, window);
    EXPECT_EQ(m[2].message, WM_QUIT);
    EXPECT_EQ(m[2].wParam, 7u);

    Host_PostMessage(window, WM_CLOSE, 0, 0);
    Host_PostThreadMessage(WM_USER, 0, 0);
    Host_DestroyWindow(window);
    // Cleared so that TearDown does not pass the destroyed window on a second time.
    window = nullptr;
    m = Drain();
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].message, WM_USER);
}
} // namespace
