// The device in a real window (run under Xvfb; skipped without a display):
// the window appears with the first present, the frame reaches it right side
// up, and resizes and full screen land on the window and the frame target.
#include "Runner/ConsoleCapture.h"
#include "Support/GraphicsFixture.h"

#include "Files/Code/Function.h"
#include "Files/Function/Function_OS.h"
#include "Files/Graphics/Display.h"
#include "Files/Graphics/Render.h"
#include "Files/Graphics_API/DeviceTexture.h"
#include "Files/Graphics_API/Graphics_Init.h"
#include "Files/Run/Run_Main.h"
#include "Files/Runner/Header.h"
#include "Host/Window.h"
#include "Orvane.h"
#include "Win32/Win32.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <cstdlib>

namespace
{
class GraphicsWindowed : public testing::Test
{
  protected:
    void SetUp() override
    {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
        setenv("SDL_VIDEODRIVER", "x11", 1);
        m_block = Win32_GetSharedRunnerBlock();
        m_timing = g_FrameTiming;
        g_DisplayReset = {};
        Win32_CreateMainWindow(160, 120);
        window = Win32_GetMainWindow();
        ASSERT_NE(window, nullptr);
    }
    void TearDown() override
    {
        if (!std::getenv("DISPLAY")) return;
        Graphics_Shutdown();
        if (window) Win32_DestroyMainWindow(window);
        Host_ShutdownWindowing();
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        Win32_GetSharedRunnerBlock() = m_block;
        g_FrameTiming = m_timing;
        g_DisplayReset = {};
    }
    static void Pump()
    {
        for (int32_t i = 0; i < 20; ++i) Win32_ProcessMessages();
    }
    // The device as the runner starts it, with one frame shown.
    static bool StartWithAFrame()
    {
        ConsoleCapture console;
        if (!Runner_InitGraphics() || !g_pGraphicsDevice)
        {
            ADD_FAILURE() << console.debug.Text();
            return false;
        }
        g_FrameTiming.verticalSync = false;
        Graphics_StartFrame();
        Graphics_FinishFrame(true);
        Pump();
        return true;
    }
    // Lets the window manager (when there is one) act on what was asked.
    static void Settle()
    {
        for (int32_t i = 0; i < 15; ++i)
        {
            Pump();
            SDL_Delay(20);
        }
    }
    // The frame tick's countdown, run out at once.
    static void RunCountdown()
    {
        while (g_DisplayReset.countdown >= 2)
        {
            Graphics_ApplyWindowSize();
            --g_DisplayReset.countdown;
        }
        if (g_DisplayReset.countdown == 1)
        {
            Graphics_ResetDisplay();
            g_DisplayReset.countdown = 0;
        }
        Settle();
    }
    // What the X server has: the client area (position on the screen and
    // size) and the outer window, the frame a window manager put around it
    // (the client itself without one).
    struct Rect
    {
        int x = 0, y = 0, w = 0, h = 0;
    };
    struct Placement
    {
        Rect client, outer;
    };
    Placement OnServer() const
    {
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        Placement p;
        if (!SDL_GetWindowWMInfo(static_cast<SDL_Window*>(Host_GetNativeWindow(window)), &info)) return p;
        Display* d = info.info.x11.display;
        Window client = info.info.x11.window, top = client, root = 0, parent = 0, *children = nullptr,
               child = 0;
        unsigned int count = 0, border = 0, depth = 0, w = 0, h = 0;
        for (;;)
        {
            if (!XQueryTree(d, top, &root, &parent, &children, &count)) break;
            if (children) XFree(children);
            if (parent == root || parent == 0) break;
            top = parent;
        }
        XTranslateCoordinates(d, client, root, 0, 0, &p.client.x, &p.client.y, &child);
        XGetGeometry(d, client, &root, &p.outer.x, &p.outer.y, &w, &h, &border, &depth);
        p.client.w = int(w);
        p.client.h = int(h);
        XGetGeometry(d, top, &root, &p.outer.x, &p.outer.y, &w, &h, &border, &depth);
        p.outer.w = int(w);
        p.outer.h = int(h);
        return p;
    }
    // The window size in use, the frame target and the back buffer all have
    // the client size the server gave the window.
    void ExpectDrawnAtTheClientSize() const
    {
        const Rect c = OnServer().client;
        EXPECT_EQ(Graphics_GetSizes().windowW, uint32_t(c.w));
        EXPECT_EQ(Graphics_GetSizes().windowH, uint32_t(c.h));
        EXPECT_EQ(Graphics_GetBackBufferTexture()->width, uint32_t(c.w));
        EXPECT_EQ(Graphics_GetBackBufferTexture()->height, uint32_t(c.h));
        int32_t bw = 0, bh = 0;
        Graphics_GetBackBufferSize(&bw, &bh);
        EXPECT_EQ(bw, c.w);
        EXPECT_EQ(bh, c.h);
    }
    // Sizes the window on the server behind the windowing library's back, as
    // a window manager does.
    void ResizeOnServer(int w, int h) const
    {
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        if (!SDL_GetWindowWMInfo(static_cast<SDL_Window*>(Host_GetNativeWindow(window)), &info)) return;
        XResizeWindow(info.info.x11.display, info.info.x11.window, unsigned(w), unsigned(h));
        XSync(info.info.x11.display, False);
    }
    HostWindow* window = nullptr;

  private:
    SharedRunnerBlock m_block;
    FrameTiming m_timing;
};
} // namespace

TEST_F(GraphicsWindowed, ShowsOnFirstPresentWithTheFrameRightSideUp)
{
    ConsoleCapture console;
    EXPECT_FALSE(Host_IsWindowShown(window));
    ASSERT_TRUE(Runner_InitGraphics());
    ASSERT_NE(g_pGraphicsDevice, nullptr) << console.debug.Text();
    EXPECT_FALSE(Host_IsWindowShown(window));
    g_FrameTiming.verticalSync = false;

    ASSERT_TRUE(Graphics_StartFrame());
    // The frame: green top half, red bottom half.
    HostTexture* frame = Graphics_GetBackBufferTexture()->views->texture;
    const uint32_t w = frame->desc.width, h = frame->desc.height;
    std::vector<uint32_t> pixels(size_t(w) * h, 0xFF0000FFu);
    std::fill(pixels.begin(), pixels.begin() + size_t(w) * (h / 2), 0xFF00FF00u);
    ASSERT_EQ(g_pGraphicsDevice->UpdateTexture(frame, 0, 0, 0, w, h, pixels.data(), w * 4), kHostOk);
    Graphics_BlitBackBuffer();
    HostTexture* screen = g_pGraphicsDevice->GetBackBuffer();
    uint32_t top = 0, bottom = 0;
    ASSERT_EQ(g_pGraphicsDevice->ReadTexture(screen, w / 2, 1, 1, 1, &top, 4), kHostOk);
    ASSERT_EQ(g_pGraphicsDevice->ReadTexture(screen, w / 2, h - 2, 1, 1, &bottom, 4), kHostOk);
    EXPECT_EQ(top, 0xFF00FF00u);
    EXPECT_EQ(bottom, 0xFF0000FFu);
    ASSERT_TRUE(Graphics_FinishFrame(true));
    Pump();
    EXPECT_TRUE(Host_IsWindowShown(window));
}

TEST_F(GraphicsWindowed, ResizeAndFullScreenLand)
{
    ASSERT_TRUE(StartWithAFrame());

    // A requested client size.
    g_DisplayReset.newWidth = 200;
    g_DisplayReset.newHeight = 150;
    Graphics_ResizeWindow();
    Pump();
    int32_t cw = 0, ch = 0;
    Host_GetClientSize(window, &cw, &ch);
    EXPECT_EQ(cw, 200);
    EXPECT_EQ(ch, 150);
    EXPECT_EQ(Graphics_GetBackBufferTexture()->width, 200u);
    EXPECT_EQ(Graphics_GetBackBufferTexture()->height, 150u);
    int32_t bw = 0, bh = 0;
    Graphics_GetBackBufferSize(&bw, &bh);
    EXPECT_EQ(bw, 200);
    EXPECT_EQ(bh, 150);
    EXPECT_EQ(g_DisplayReset.newWidth, -1);

    // Full screen takes the monitor, as the window built-in asks for it.
    uint32_t mw = 0, mh = 0;
    Graphics_GetMonitorSize(&mw, &mh);
    SharedRunnerBlock& block = Win32_GetSharedRunnerBlock();
    Window_SetFullscreen(true);
    Graphics_ResetDisplay();
    Pump();
    EXPECT_EQ(Host_GetStyle(window), HostWindowStyle::FullScreen);
    EXPECT_EQ(block.inFullScreenState, 1);
    // The monitor's size under a window manager; without one nothing grows
    // the window, and the frame is drawn at the size it kept.
    Settle();
    ExpectDrawnAtTheClientSize();
    EXPECT_EQ(Graphics_GetDisplayWidth(), int32_t(mw));
    Graphics_StartFrame();
    EXPECT_TRUE(Graphics_FinishFrame(true));

    // Leaving it gives back the windowed size, centred on the monitor, with
    // the frame target and the back buffer of that size.
    Window_SetFullscreen(false);
    Graphics_ResetDisplay();
    Pump();
    EXPECT_NE(Host_GetStyle(window), HostWindowStyle::FullScreen);
    EXPECT_EQ(block.inFullScreenState, 0);
    EXPECT_EQ(Graphics_GetSizes().windowW, 200u);
    EXPECT_EQ(Graphics_GetSizes().windowH, 150u);
    EXPECT_EQ(Graphics_GetBackBufferTexture()->width, 200u);
    Graphics_GetBackBufferSize(&bw, &bh);
    EXPECT_EQ(bw, 200);
    EXPECT_EQ(bh, 150);
    Host_GetClientSize(window, &cw, &ch);
    EXPECT_EQ(cw, 200);
    EXPECT_EQ(ch, 150);
    int32_t x = -1, y = -1;
    Host_GetWindowPosition(window, &x, &y);
    EXPECT_NEAR(x, (int32_t(mw) - 200) / 2, 30) << "centred";
    EXPECT_NEAR(y, (int32_t(mh) - 150) / 2, 30) << "centred";
}

// window_center centres the outer window, frame and all, on the display.
TEST_F(GraphicsWindowed, CentringPlacesTheOuterWindowInTheMiddle)
{
    ASSERT_TRUE(StartWithAFrame());
    Host_SetWindowPosition(window, 50, 60);
    Settle();
    Window_Center();
    Settle();
    const Placement p = OnServer();
    EXPECT_EQ(p.outer.x, (Graphics_GetDisplayWidth() - p.outer.w) / 2) << p.outer.w << "x" << p.outer.h;
    EXPECT_EQ(p.outer.y, (Graphics_GetDisplayHeight() - p.outer.h) / 2) << p.outer.w << "x" << p.outer.h;
}

// A script's size request puts the outer corner where a window of that
// client size would be centred; the player sizing the window by its edge
// leaves it where it is.
TEST_F(GraphicsWindowed, AScriptSizeCentresTheWindowAndThePlayersSizingKeepsItsPlace)
{
    ASSERT_TRUE(StartWithAFrame());
    uint32_t mw = 0, mh = 0;
    Graphics_GetMonitorSize(&mw, &mh);
    Window_SetSize(200, 150);
    RunCountdown();
    Placement p = OnServer();
    EXPECT_EQ(p.client.w, 200);
    EXPECT_EQ(p.client.h, 150);
    EXPECT_EQ(p.outer.x, (int32_t(mw) - 200) / 2);
    EXPECT_EQ(p.outer.y, (int32_t(mh) - 150) / 2);

    Host_SetWindowPosition(window, 100, 90);
    Settle();
    const Rect before = OnServer().client;
    Host_SetClientSize(window, 260, 180); // as the system sizes it for the player
    Settle();
    EXPECT_EQ(g_DisplayReset.countdown, 10) << "the size change reached the window procedure";
    RunCountdown();
    p = OnServer();
    EXPECT_EQ(p.client.x, before.x);
    EXPECT_EQ(p.client.y, before.y);
    EXPECT_EQ(p.client.w, 260);
    EXPECT_EQ(p.client.h, 180);
    int32_t bw = 0, bh = 0;
    Graphics_GetBackBufferSize(&bw, &bh);
    EXPECT_EQ(bw, 260);
    EXPECT_EQ(bh, 180);
}

// Taking the frame away and giving it back keeps the client area in place.
TEST_F(GraphicsWindowed, TheBorderComesAndGoesAroundAClientAreaThatStays)
{
    ASSERT_TRUE(StartWithAFrame());
    Host_SetWindowPosition(window, 100, 90);
    Settle();
    const Rect before = OnServer().client;
    for (const bool border : {false, true})
    {
        SCOPED_TRACE(border ? "bordered" : "borderless");
        Window_SetBorder(border);
        Settle();
        EXPECT_EQ(Window_HasBorder(), border);
        const Rect now = OnServer().client;
        EXPECT_EQ(now.x, before.x);
        EXPECT_EQ(now.y, before.y);
    }
    g_DisplayReset.countdown = 0;
}

// The window manager may give a full-screen window its size some time after
// the switch (or another size later): the display follows the size the
// window has, once the change is reported. The screen's own size is the
// case a slow window manager makes: the library has reported that size
// already, while the window still had its old one.
TEST_F(GraphicsWindowed, FullScreenFollowsASizeTheSystemGivesLater)
{
    ASSERT_TRUE(StartWithAFrame());
    const struct
    {
        const char* what;
        int w, h;
    } cases[] = {
        {"another size", 400, 300},
        {"the screen's size", Graphics_GetDisplayWidth(), Graphics_GetDisplayHeight()},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        Window_SetFullscreen(true);
        RunCountdown();
        // As a late configure from the window manager would (a window
        // manager that is running keeps the full-screen size instead).
        ResizeOnServer(c.w, c.h);
        Settle();
        RunCountdown();
        ExpectDrawnAtTheClientSize();
        Window_SetFullscreen(false);
        RunCountdown();
    }
}

// Window points map to the room through the client size the window has now,
// after a resize and on entering and leaving full screen.
TEST_F(GraphicsWindowed, WindowPointsMapThroughTheCurrentClientSize)
{
    ASSERT_TRUE(StartWithAFrame());
    const RunnerGlobals globals = g_RunGlobals;
    const bool newGeneration = g_Header.newGeneration;
    g_Header.newGeneration = false;
    g_RunGlobals.applicationSurfaceWidth = 160;
    g_RunGlobals.applicationSurfaceHeight = 120;
    g_PortScale = {};
    // One view showing the room's 160 x 120 over the whole surface.
    Window_SetViewMapping(0, 0, 0, 160, 120, 0, 0, 160, 120, 0, -1, -1);
    auto centreMapsToTheRoomCentre = [&](const char* what) {
        int32_t cw = 0, ch = 0;
        Host_GetClientSize(window, &cw, &ch);
        float rx = -1, ry = -1;
        Window_ToRoomThroughView(0, float(cw / 2), float(ch / 2), &rx, &ry);
        EXPECT_NEAR(rx, 80, 1) << what << ": client " << cw << "x" << ch;
        EXPECT_NEAR(ry, 60, 1) << what << ": client " << cw << "x" << ch;
    };

    g_DisplayReset.newWidth = 200;
    g_DisplayReset.newHeight = 150;
    Graphics_ResizeWindow();
    Pump();
    centreMapsToTheRoomCentre("resized");
    Window_SetFullscreen(true);
    Graphics_ResetDisplay();
    Pump();
    centreMapsToTheRoomCentre("full screen");
    Window_SetFullscreen(false);
    Graphics_ResetDisplay();
    Pump();
    centreMapsToTheRoomCentre("windowed again");

    Window_ClearViewMapping(0);
    g_RunGlobals = globals;
    g_Header.newGeneration = newGeneration;
}

// A window moved off every monitor comes back onto the nearest at the next
// resize, even one that keeps its place.
TEST_F(GraphicsWindowed, AResizeKeepsTheWindowOnAMonitor)
{
    ASSERT_TRUE(StartWithAFrame());
    uint32_t mw = 0, mh = 0;
    Graphics_GetMonitorSize(&mw, &mh);
    Host_SetWindowPosition(window, int32_t(mw) + 300, 40);
    Pump();
    // A resize to the size it has keeps the window where it is.
    Host_GetClientSize(window, &g_DisplayReset.newWidth, &g_DisplayReset.newHeight);
    Graphics_ResizeWindow();
    Pump();
    int32_t x = -1, y = -1, cw = 0, ch = 0;
    Host_GetWindowPosition(window, &x, &y);
    Host_GetClientSize(window, &cw, &ch);
    // On the monitor at least in part (a window manager may keep it so itself).
    EXPECT_TRUE(x < int32_t(mw) && x + cw > 0 && y < int32_t(mh) && y + ch > 0)
        << x << "," << y << " " << cw << "x" << ch;
}

// Native extensions get the system's window and the context they can draw
// with, not tokens.
TEST_F(GraphicsWindowed, NativeHandlesAreTheX11WindowAndTheGLContext)
{
    ASSERT_TRUE(Runner_InitGraphics());
    ASSERT_NE(g_pGraphicsDevice, nullptr);
    int32_t handleId = -1, deviceId = -1;
    if (!Function_Find("window_handle", &handleId)) Clipboard_RegisterBuiltins();
    ASSERT_TRUE(Function_Find("window_handle", &handleId));
    ASSERT_TRUE(Function_Find("window_device", &deviceId));
    RValue handle, device;
    Function_CallByIndex(handleId, handle, nullptr, nullptr, 0, nullptr);
    Function_CallByIndex(deviceId, device, nullptr, nullptr, 0, nullptr);

    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    ASSERT_TRUE(SDL_GetWindowWMInfo(static_cast<SDL_Window*>(Host_GetNativeWindow(window)), &info));
    ASSERT_EQ(info.subsystem, SDL_SYSWM_X11);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(handle.ptr), uintptr_t(info.info.x11.window));
    EXPECT_NE(handle.ptr, nullptr);
    EXPECT_EQ(device.ptr, SDL_GL_GetCurrentContext());
    EXPECT_NE(device.ptr, nullptr);
}
