/*
 * Drives the window procedure, the thread message handler and the message pump, and checks which
 * input hooks they call and which globals they change. The hooks installed for each test turn
 * every noted call into a short string in one shared list, which the tests compare with the
 * expected list. Input takes one of two ways: SDL events and posted messages wait for
 * Win32_ProcessMessages, while direct calls to the handlers act at once. A separate table test
 * covers fitting a client size to the screen.
 */
#include "Files/Option/CommandLine.h"
#include "Win32/InputHooks.h"
#include "Win32/Win32.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// The calls in the order they came. Most checks compare the whole list, so an extra, missing or
// reordered call fails the test.
std::vector<std::string> g_calls;

void Note(std::string s)
{
    g_calls.push_back(std::move(s));
}

// The strings made here are the format the expected lists are written in; the wheel and touch
// hooks leave out the position they are given.
Win32InputHooks Recorder()
{
    Win32InputHooks h{};
    h.keyDown = [](uint32_t k, uint32_t m, bool r)
    { Note("down " + std::to_string(k) + " m" + std::to_string(m) + (r ? " r" : "")); };
    h.keyUp = [](uint32_t k) { Note("up " + std::to_string(k)); };
    h.mouseDown = [](int32_t b, int32_t x, int32_t y)
    { Note("mdown " + std::to_string(b) + " " + std::to_string(x) + "," + std::to_string(y)); };
    h.mouseUp = [](int32_t b, int32_t x, int32_t y)
    { Note("mup " + std::to_string(b) + " " + std::to_string(x) + "," + std::to_string(y)); };
    h.mouseMove = [](int32_t x, int32_t y) { Note("move " + std::to_string(x) + "," + std::to_string(y)); };
    h.mouseWheel = [](uint32_t m, int32_t, int32_t, bool up)
    { Note(std::string("wheel ") + (up ? "up" : "down") + " m" + std::to_string(m)); };
    h.keyboardChar = [](uint32_t c) { Note("char " + std::to_string(c)); };
    h.resetKeyboard = [] { Note("reset keyboard"); };
    h.clearMouseDevice = [](int32_t d) { Note("clear mouse " + std::to_string(d)); };
    h.setTouch = [](int32_t t, int32_t, int32_t, bool down)
    { Note("touch " + std::to_string(t) + (down ? " down" : " up")); };
    h.probeJoysticks = [] { Note("probe"); };
    h.enumerateDirectInput = [] { Note("directinput"); };
    h.requestPauseEvent = [] { Note("pause"); };
    // Answers yes without a note, so the question itself does not show up in the expected lists.
    h.fullScreenSwitchAllowed = [] { return true; };
    h.toggleFullScreen = [] { Note("toggle full screen"); };
    return h;
}

// The window procedure and pump on SDL's dummy driver, input recorded.
class WindowProc : public testing::Test
{
  protected:
    // The hooks go in before the window exists, so that creation already runs against the recorder
    // and not against real input code.
    void SetUp() override
    {
        g_calls.clear();
        g_RunnerOptions = RunnerOptions{};
        Win32_SetInputHooks(Recorder());
        Win32_ResetWindowState();
        Win32_ClearPointerSlots();
        if (!Host_InitWindowing()) GTEST_SKIP() << "no video driver";
        Win32_CreateMainWindow(320, 200);
        window = Win32_GetMainWindow();
        ASSERT_NE(window, nullptr);
        Win32_ProcessMessages(); // the creation's first WM_SIZE
        // Clears a second time, with the display reset state, so that a test sees nothing of what
        // creating the window caused.
        g_calls.clear();
        g_DisplayReset = {};
    }
    void TearDown() override
    {
        // Asks for the current window instead of using the member, because a test may have
        // destroyed it already.
        if (HostWindow* w = Win32_GetMainWindow()) Win32_DestroyMainWindow(w);
        // Destroying the window leaves a quit message behind; unless it is flushed here, the pump
        // of the next test would meet it.
        Host_FlushMessages();
        Host_ShutdownWindowing();
        Win32_ResetInputHooks();
        g_GameRunning = g_QuitRequested = false;
    }

    // Only queues the event: nothing is recorded before Win32_ProcessMessages runs. The caller
    // supplies the modifier state in mod, as no real keyboard keeps it.
    void Key(bool down, SDL_Scancode sc, SDL_Keycode sym, uint16_t mod)
    {
        SDL_Event e{};
        e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        e.key.windowID = Host_GetWindowId(window);
        e.key.keysym.scancode = sc;
        e.key.keysym.sym = sym;
        e.key.keysym.mod = mod;
        SDL_PushEvent(&e);
    }

    HostWindow* window = nullptr;
};

TEST_F(WindowProc, AltAndControlReportBothKeys)
{
    Key(true, SDL_SCANCODE_RALT, SDLK_RALT, KMOD_RALT);
    Key(true, SDL_SCANCODE_LCTRL, SDLK_LCTRL, KMOD_RALT | KMOD_LCTRL);
    Key(false, SDL_SCANCODE_LCTRL, SDLK_LCTRL, KMOD_RALT);
    Key(false, SDL_SCANCODE_RALT, SDLK_RALT, 0);
    Key(true, SDL_SCANCODE_A, SDLK_a, KMOD_LSHIFT);
    Win32_ProcessMessages();
    // A modifier key reports its general code and then its sided one: right Alt gives 18 and 165,
    // left Control 17 and 162. Here m is 2 with Alt down and 6 with Control added; A gives m0
    // although its event carries Shift.
    const std::vector<std::string> expected = {
        "down 18 m2", "down 165 m2", "down 17 m6", "down 162 m6", "up 17",
        "up 162",     "up 18",       "up 165",     "down 65 m0",
    };
    EXPECT_EQ(g_calls, expected);
}

TEST_F(WindowProc, CharactersAndAltKeysReachTheGame)
{
    Key(true, SDL_SCANCODE_BACKSPACE, SDLK_BACKSPACE, 0);
    Key(true, SDL_SCANCODE_X, SDLK_x, KMOD_LALT); // Alt+key is a game key
    Win32_ProcessMessages();
    // Backspace gives a key and a character. Alt+X gives the key alone, with m0 although the event
    // carries KMOD_LALT.
    const std::vector<std::string> expected = {"down 8 m0", "char 8", "down 88 m0"};
    EXPECT_EQ(g_calls, expected);
}

TEST_F(WindowProc, AltF4ClosesThroughQuitAndAltEnterTogglesFullScreen)
{
    // Must be true beforehand, or the later check that Alt+F4 clears it would prove nothing.
    g_GameRunning = true;
    Key(true, SDL_SCANCODE_RETURN, SDLK_RETURN, KMOD_LALT);
    Win32_ProcessMessages();
    EXPECT_EQ(g_calls.back(), "toggle full screen");
    EXPECT_TRUE(g_GameRunning);

    g_calls.clear();
    Key(true, SDL_SCANCODE_F4, SDLK_F4, KMOD_LALT);
    Win32_ProcessMessages();
    EXPECT_TRUE(g_calls.empty()); // F4 with Alt is not a game key
    EXPECT_FALSE(g_GameRunning);
    EXPECT_TRUE(g_QuitRequested);
    EXPECT_EQ(Win32_GetMainWindow(), window); // WM_CLOSE does not destroy it
}

TEST_F(WindowProc, OnlyLaterSizesStartTheDisplayResetCountdown)
{
    // The first WM_SIZE of the process was the window's creation.
    Win32_WindowProc(window, WM_SIZE, SIZE_RESTORED, Host_MakeLParam(400, 300));
    EXPECT_TRUE(g_DisplayReset.windowSizeChanged);
    // A size message stores the new size and starts the countdown at 10; while it is not zero,
    // further sizes are dropped, so 500 below does not replace 400.
    EXPECT_EQ(g_DisplayReset.countdown, 10);
    EXPECT_EQ(g_DisplayReset.newWidth, 400);
    EXPECT_EQ(g_DisplayReset.newHeight, 300);

    // Ignored while the countdown runs, when minimised and during sizing.
    Win32_WindowProc(window, WM_SIZE, SIZE_RESTORED, Host_MakeLParam(500, 300));
    EXPECT_EQ(g_DisplayReset.newWidth, 400);
    g_DisplayReset = {};
    Win32_WindowProc(window, WM_SIZE, SIZE_MINIMIZED, 0);
    EXPECT_FALSE(g_DisplayReset.windowSizeChanged);
    // From here to WM_EXITSIZEMOVE the user counts as dragging the border, and the size message in
    // between is not taken.
    Win32_WindowProc(window, WM_SIZING, 0, 0);
    Win32_WindowProc(window, WM_SIZE, SIZE_RESTORED, Host_MakeLParam(500, 300));
    EXPECT_FALSE(g_DisplayReset.windowSizeChanged);
    Win32_WindowProc(window, WM_EXITSIZEMOVE, 0, 0);
    EXPECT_TRUE(g_DisplayReset.windowSizeChanged);
    // The messages only claimed 400 and 500; the window itself kept the 320 it was created with,
    // and that is what gets measured.
    EXPECT_EQ(g_DisplayReset.newWidth, 320); // the client size now
    EXPECT_EQ(g_DisplayReset.countdown, 10);

    g_DisplayReset = {};
    Win32_WindowProc(window, WM_SIZE, SIZE_MAXIMIZED, Host_MakeLParam(0, 300));
    // A maximised window stores -1 for both sides, not the 0 and 300 from the message.
    EXPECT_EQ(g_DisplayReset.newWidth, -1);
    EXPECT_EQ(g_DisplayReset.newHeight, -1);
}

TEST_F(WindowProc, MouseButtonsWheelAndFocus)
{
    // Coordinates are signed 16-bit halves, so -6 must not come back as 65530.
    Win32_WindowProc(window, WM_LBUTTONDOWN, MK_LBUTTON, Host_MakeLParam(5, -6));
    // The high word tells the extra buttons apart: XBUTTON1 is recorded as button 4 and XBUTTON2
    // as button 5.
    Win32_WindowProc(window, WM_XBUTTONDOWN, HostWParam(XBUTTON2) << 16, Host_MakeLParam(1, 2));
    Win32_WindowProc(window, WM_XBUTTONUP, HostWParam(XBUTTON1) << 16, Host_MakeLParam(1, 2));
    // A release over the window frame still counts as a left button release.
    Win32_WindowProc(window, WM_NCLBUTTONUP, 0, Host_MakeLParam(9, 9));
    // The high word holds the signed wheel delta, so -120 means down. The low word's key flags are
    // translated, not passed on: 8 | 2 is recorded as m20.
    Win32_WindowProc(window, WM_MOUSEWHEEL, (HostWParam(uint16_t(-120)) << 16) | MK_CONTROL | MK_RBUTTON, 0);
    Win32_WindowProc(window, WM_MOUSEWHEEL, MK_SHIFT, 0); // no delta: nothing
    Win32_WindowProc(window, WM_MOUSEMOVE, 0, Host_MakeLParam(-1, 70));
    Win32_WindowProc(window, WM_CHAR, 'q', 0);
    // Losing activation, through this message and the next, asks for a pause, resets the keyboard,
    // clears mouse device 0 and drops the focus flag.
    Win32_WindowProc(window, WM_ACTIVATE, WA_INACTIVE, 0);
    Win32_WindowProc(window, WM_ACTIVATEAPP, 0, 0);
    EXPECT_EQ(Win32_GetSharedRunnerBlock().hasFocus, 0);
    Win32_WindowProc(window, WM_DEVICECHANGE, 7, 0);
    const std::vector<std::string> expected = {
        "mdown 1 5,-6", "mdown 5 1,2", "mup 4 1,2",      "mup 1 9,9",     "wheel down m20", "move -1,70",
        "char 113",     "pause",       "reset keyboard", "clear mouse 0", "probe",          "directinput",
    };
    EXPECT_EQ(g_calls, expected);

    g_calls.clear();
    // With this option a device change still probes the joysticks but no longer enumerates
    // DirectInput.
    g_RunnerOptions.noDirectInput = true;
    Win32_HandleThreadMessage(WM_DEVICECHANGE, 7, 0);
    EXPECT_EQ(g_calls, std::vector<std::string>{"probe"});
}

TEST_F(WindowProc, ThreadMessagesCarryKeysAndButtons)
{
    // Bit 0 of the last argument is the repeat flag and the rest is the modifier value: 1 | 4 is
    // recorded as "m4 r".
    Win32_HandleThreadMessage(WM_USER, 'K', 1 | 4);
    Win32_HandleThreadMessage(WM_USER + 1, 'K', 0);
    Win32_HandleThreadMessage(WM_USER + 2, 3, Host_MakeLParam(10, 20));
    Win32_HandleThreadMessage(WM_USER + 3, 3, Host_MakeLParam(10, 20));
    const std::vector<std::string> expected = {"down 75 m4 r", "up 75", "mdown 3 10,20", "mup 3 10,20"};
    EXPECT_EQ(g_calls, expected);

    // Posted thread messages come back through the pump.
    g_calls.clear();
    Host_PostThreadMessage(WM_USER + 1, 'Z', 0);
    Host_PostThreadMessage(WM_CLOSE, 0, 0);
    // Set before the pump runs, so that the false seen afterwards comes from the posted WM_CLOSE.
    g_GameRunning = true;
    Win32_ProcessMessages();
    EXPECT_EQ(g_calls, std::vector<std::string>{"up 90"});
    EXPECT_FALSE(g_GameRunning);

    // WM_QUIT ends the pump at once; what follows waits for the next one.
    g_calls.clear();
    Host_PostQuitMessage(0);
    Host_PostThreadMessage(WM_USER + 1, 'Y', 0);
    Win32_ProcessMessages();
    EXPECT_TRUE(g_calls.empty());
    Win32_ProcessMessages();
    EXPECT_EQ(g_calls, std::vector<std::string>{"up 89"});
}

TEST_F(WindowProc, PointerSlots)
{
    // Eleven touches: all get slots, only the first ten are game touches.
    for (int id = 1; id <= 11; ++id)
        Win32_WindowProc(window, WM_POINTERDOWN, HostWParam(id), Host_MakeLParam(id, id));
    EXPECT_EQ(g_calls.size(), 10u);
    // Slots fill from the front, so pointer 11 sits at index 10, the first index that is not
    // reported as a touch.
    EXPECT_EQ(g_PointerSlots[10].id, 11);
    EXPECT_EQ(g_PointerSlots[10].state, int32_t(0x80000003u));

    g_calls.clear();
    Win32_WindowProc(window, WM_POINTERUPDATE, 11, 0);
    Win32_WindowProc(window, WM_POINTERUP, 11, 0);
    Win32_WindowProc(window, WM_POINTERUP, 2, 0);
    // The hook gets the slot index, not the pointer id: pointer 2 is in slot 1. Pointer 11 reports
    // nothing, yet its slot is freed as well.
    EXPECT_EQ(g_calls, std::vector<std::string>{"touch 1 up"});
    EXPECT_EQ(g_PointerSlots[10].state, 0);
    EXPECT_EQ(g_PointerSlots[10].id, -1);
    // A lifted pointer is found no more; its slot is free for the next one.
    Win32_WindowProc(window, WM_POINTERUP, 2, 0);
    Win32_WindowProc(window, WM_POINTERDOWN, 40, 0);
    // Slots 1 and 10 are both free now, and the lower one is taken.
    EXPECT_EQ(g_PointerSlots[1].id, 40);
}

TEST_F(WindowProc, DestroyPostsQuit)
{
    g_GameRunning = true;
    // The window pointer and the shared block's handle are checked straight after this call, the
    // quit flags only after the pump has run.
    Win32_DestroyMainWindow(window);
    EXPECT_EQ(Win32_GetMainWindow(), nullptr);
    EXPECT_EQ(Win32_GetSharedRunnerBlock().window, 0u);
    Win32_ProcessMessages();
    EXPECT_FALSE(g_GameRunning);
    EXPECT_TRUE(g_QuitRequested);
}

TEST(WindowSize, FitsTheScreen)
{
    // With keepAspect the other side shrinks in proportion: 1280 to 1024 takes 720 to 720 * 1024 /
    // 1280 = 576. Without it each side is cut by itself, so 720 stays. A size that fits is left
    // alone, and a borderless window may use the full 1080.
    const struct
    {
        int32_t w, h, screenW, screenH;
        bool keepAspect, borderless;
        int32_t ew, eh;
    } cases[] = {
        {1280, 720, 1024, 768, true, false, 1024, 576},
        {1280, 720, 1024, 768, false, false, 1024, 720},
        {640, 480, 1920, 1080, true, false, 640, 480},
        {800, 1200, 1920, 1080, true, false, 800 * 1049 / 1200, 1049}, // 1080 less caption and frame
        {800, 1200, 1920, 1080, false, true, 800, 1080},
    };
    for (const auto& c : cases)
    {
        int32_t w = c.w, h = c.h;
        Win32_FitClientSize(&w, &h, c.screenW, c.screenH, c.keepAspect, c.borderless);
        EXPECT_EQ(w, c.ew);
        EXPECT_EQ(h, c.eh);
    }
}
} // namespace
