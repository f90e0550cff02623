// Window state requests and the display handlers: the cursor table, size
// and full-screen requests with their countdown, the GUI transform, the
// display_* handlers' settings, and the self of method layer scripts.
#include "Files/Base/GCRootScope.h"
#include "Files/Base/ObjectModel.h"
#include "Files/Code/Function.h"
#include "Files/Code/Method.h"
#include "Files/Graphics/Camera.h"
#include "Files/Graphics/Display.h"
#include "Files/Graphics/Display_Builtins.h"
#include "Files/Graphics/Render.h"
#include "Files/IO/IO_Init.h"
#include "Files/IO/IO_Input.h"
#include "Files/Object/Event.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Option/CommandLine.h"
#include "Files/Option/Option.h"
#include "Files/Run/Run_Main.h"
#include "Files/Runner/Header.h"
#include "Files/Runner/LoadGame.h"
#include "Host/Window.h"
#include "Support/BuiltinCall.h"
#include "DataFile/Writer.h"
#include "Orvane.h"
#include "Win32/Win32.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace
{
class WindowState : public testing::Test
{
  protected:
    void SetUp() override
    {
        m_block = Win32_GetSharedRunnerBlock();
        m_settings = g_Win32WindowSettings;
        m_timing = g_FrameTiming;
        m_globals = g_RunGlobals;
        m_sizes = Graphics_GetSizes();
        g_DisplayReset = {};
    }
    void TearDown() override
    {
        Window_SetMouseLocked(false);
        Window_SetCursor(0);
        Win32_GetSharedRunnerBlock() = m_block;
        g_Win32WindowSettings = m_settings;
        g_FrameTiming = m_timing;
        g_RunGlobals = m_globals;
        Graphics_GetSizes() = m_sizes;
        g_DisplayReset = {};
    }
    SharedRunnerBlock m_block;
    Win32WindowSettings m_settings;
    FrameTiming m_timing;
    RunnerGlobals m_globals;
    GraphicsSizes m_sizes;
};

TEST_F(WindowState, CursorConstantsChooseFromTheTable)
{
    struct Case
    {
        int32_t constant, index;
    };
    const Case cases[] = {{0, 0},   {-2, 0},   {-1, 1},   {-5, 1},   {-3, 2},   {-4, 3},  {-6, 4},
                          {-7, 5},  {-8, 6},   {-9, 7},   {-10, 8},  {-11, 9},  {-12, 10}, {-21, 10},
                          {-13, 11}, {-18, 11}, {-19, 12}, {-22, 14}, {-20, -1}, {1, -1},  {-23, -1}};
    for (const Case& c : cases)
        EXPECT_EQ(Window_CursorIndex(c.constant), c.index) << c.constant;

    g_Win32WindowSettings.headerFlags |= kHeaderShowCursor;
    Window_SetCursor(-1);
    EXPECT_EQ(Window_GetCursor(), -1);
    EXPECT_EQ(Win32_GetCurrentCursor(), HostCursor::None);
    Window_SetCursor(-3);
    EXPECT_EQ(Win32_GetCurrentCursor(), HostCursor::Cross);
    // While the mouse is locked every constant leaves it hidden.
    Window_SetMouseLocked(true);
    EXPECT_EQ(Win32_GetCurrentCursor(), HostCursor::None);
    Window_SetCursor(-12);
    EXPECT_EQ(Win32_GetCurrentCursor(), HostCursor::None);
    EXPECT_EQ(Window_GetCursor(), -12);
    Window_SetMouseLocked(false);
    EXPECT_EQ(Win32_GetCurrentCursor(), HostCursor::Hand);
}

TEST_F(WindowState, SizeAndFullScreenRequestsArmTheCountdown)
{
    SharedRunnerBlock& b = Win32_GetSharedRunnerBlock();
    b.clientWidth = 640;
    b.clientHeight = 480;
    b.fullScreen = 0;
    Window_SetSize(640, 480);
    EXPECT_EQ(g_DisplayReset.countdown, 0) << "the current size changes nothing";
    EXPECT_FALSE(g_DisplayReset.windowSizeChanged);
    Window_SetSize(0, 200);
    EXPECT_EQ(g_DisplayReset.newWidth, 640) << "sizes of 0 are ignored";
    Window_SetSize(800, 600);
    EXPECT_EQ(g_DisplayReset.countdown, 10);
    EXPECT_EQ(g_DisplayReset.newWidth, 800);
    g_DisplayReset.countdown = 1;
    Window_SetSize(801, 600);
    EXPECT_EQ(g_DisplayReset.countdown, 1) << "a countdown of 1 stays";

    Window_SetFullscreen(true);
    EXPECT_EQ(g_DisplayReset.countdown, 10);
    g_DisplayReset.countdown = 4;
    Window_SetFullscreen(false);
    EXPECT_EQ(g_DisplayReset.countdown, 10) << "each switch restarts it";
    g_DisplayReset.countdown = 4;
    Window_SetFullscreen(false);
    EXPECT_EQ(g_DisplayReset.countdown, 4) << "no change, no restart";
}

TEST_F(WindowState, TheGuiTransformScalesTheSurfaceRectangle)
{
    Graphics_GetSizes().backW = 640;
    Graphics_GetSizes().backH = 480;
    g_RunGlobals.applicationSurface = 1;
    g_RunGlobals.applicationSurfaceWidth = 640;
    g_RunGlobals.applicationSurfaceHeight = 480;
    g_RunGlobals.guiWidth = 320;
    g_RunGlobals.guiHeight = 240;
    g_RunGlobals.guiMaximiseMode = 0;
    float view[16], inverse[16], sx, sy, tx, ty;
    Render_BuildGuiTransform(view, inverse, &sx, &sy, &tx, &ty);
    EXPECT_EQ(sx, 2.0f);
    EXPECT_EQ(sy, 2.0f);
    EXPECT_EQ(tx, -320.0f);
    EXPECT_EQ(ty, -240.0f);
    EXPECT_EQ(view[14], 16000.0f);
    // The inverse takes a window point back to the GUI.
    Render_UpdateGuiTransform();
    float gx, gy;
    Render_WindowToGui(100, 60, &gx, &gy);
    EXPECT_EQ(gx, 50.0f);
    EXPECT_EQ(gy, 30.0f);
    // Maximised: the window's centre, the offsets and scales given.
    g_RunGlobals.guiMaximiseMode = 1;
    g_RunGlobals.guiScaleX = 3;
    g_RunGlobals.guiScaleY = 0.5f;
    g_RunGlobals.guiOffsetX = 10;
    Render_BuildGuiTransform(view, inverse, &sx, &sy, &tx, &ty);
    EXPECT_EQ(tx, -310.0f);
    EXPECT_EQ(ty, -240.0f);
    EXPECT_EQ(sx, 3.0f);
}

TEST_F(WindowState, DisplayHandlersStoreTheirSettings)
{
    RValue result;
    F_DisplayGetTimingMethod(result, nullptr, nullptr, 0, nullptr);
    EXPECT_EQ(RValue_AsReal(&result), double(g_FrameTiming.syncMethod));
    RValue three[] = {RValue(3.0)};
    const int32_t before = g_FrameTiming.syncMethod;
    F_DisplaySetTimingMethod(result, nullptr, nullptr, 1, three);
    EXPECT_EQ(g_FrameTiming.syncMethod, before) << "3 is ignored";
    RValue zero[] = {RValue(0.0)};
    F_DisplaySetTimingMethod(result, nullptr, nullptr, 1, zero);
    EXPECT_EQ(g_FrameTiming.syncMethod, 0);

    // The anti-alias level is the argument's low byte when the device
    // supports it, else 0; the vertical-sync flag is read only when given.
    const uint32_t mask = Graphics_GetMultisampleMask();
    Graphics_SetVsync(false);
    RValue four[] = {RValue(4.0), RValue(1.0)};
    F_DisplayReset(result, nullptr, nullptr, 2, four);
    EXPECT_EQ(Graphics_GetAntiAliasing(), (mask & 4) ? 4u : 0u);
    EXPECT_TRUE(Graphics_GetVsync());
    EXPECT_EQ(g_DisplayReset.countdown, 1) << "a reset is requested";
    RValue big[] = {RValue(260.0)};
    F_DisplayReset(result, nullptr, nullptr, 1, big);
    EXPECT_EQ(Graphics_GetAntiAliasing(), (mask & 4) ? 4u : 0u);
    EXPECT_TRUE(Graphics_GetVsync()) << "one argument keeps the flag";
    Graphics_SetAntiAliasing(0);
}

// The self a method layer script was called with.
CInstance* g_Self = nullptr;
void RecordSelf(CInstance* self, CInstance*, RValue*, int, RValue**)
{
    g_Self = self;
}

TEST(LayerScriptSelf, AMethodFallsBackToTheLayerScriptInstance)
{
    if (!g_pGlobal) ObjectModel_CreateGlobal();
    CameraManager_Reset(g_CameraManager);
    RValue method;
    Method_CreateForFunction(&method, RecordSelf, nullptr);
    // Held as a script's stack would hold it: running the script may collect.
    GCRootScope keepMethod(method.pObj);
    const int32_t object = g_EventObject;
    Layer_RunScript(42, method, 8, 64);
    EXPECT_NE(g_Self, nullptr);
    EXPECT_EQ(g_Self, g_LayerScriptInstance);
    EXPECT_EQ(g_EventObject, object) << "event_object comes back";
    // The instance goes as at a room's end: without a room running the
    // collector does not hold it, and a later room's collection met it freed.
    Layer_ShutdownRoomElements(nullptr);
}
// A game's window as it opens, read back through the window built-ins: the
// caption is the data file's display name, the border follows the header's
// borderless flag, and the cursor constant says whether a cursor shows.
class OpenedWindow : public WindowState
{
  protected:
    // A data file with that header and, when given, options whose
    // show-cursor switch says so.
    void Open(uint32_t flags, std::optional<bool> optionsShowCursor = std::nullopt)
    {
        DataFile::Writer w;
        DataFile::Header h;
        h.displayName = "Second Game";
        h.flags = flags;
        w.AddHeader(h);
        if (optionsShowCursor)
        {
            DataFile::OptionsNew o;
            o.switches = *optionsShowCursor ? uint64_t(OPTION_SHOW_CURSOR) : 0;
            w.AddOptions(o);
        }
        m_bytes = w.Build();
        WAD_PreScan(m_bytes.data(), uint32_t(m_bytes.size()));
        // As start-up hands the header to the window it creates.
        g_Win32WindowSettings.caption = g_Header.displayName;
        g_Win32WindowSettings.headerFlags = g_Header.flags;
        if (!Host_InitWindowing()) GTEST_SKIP() << "no video driver";
        Win32_CreateMainWindow(320, 200);
        ASSERT_NE(Win32_GetMainWindow(), nullptr);
        // Start-up reads the chunks once the window is open.
        ASSERT_TRUE(WAD_ProcessChunks(m_bytes.data(), uint32_t(m_bytes.size())));
    }
    void TearDown() override
    {
        if (HostWindow* w = Win32_GetMainWindow()) Win32_DestroyMainWindow(w);
        // Opening the window made the gamepad table, as start-up does.
        Gamepad_Shutdown();
        Host_FlushMessages();
        Host_ShutdownWindowing();
        Function_Free();
        g_WAD.base = nullptr;
        g_WAD.size = 0;
        Header_Reset();
        Option_SetDefaults();
        WindowState::TearDown();
    }
    static std::string Caption()
    {
        const RValue v = CallBuiltin("window_get_caption", {});
        return v.Kind() == VALUE_STRING ? std::string(RValue_StringOrEmpty(&v)) : "(not a string)";
    }
    std::vector<uint8_t> m_bytes;
};

TEST_F(OpenedWindow, CaptionBorderAndCursorAreThoseTheWindowOpenedWith)
{
    struct Case
    {
        uint32_t flags;
        double bordered, cursor;
    };
    const Case cases[] = {
        {kHeaderShowCursor, 1, 0},
        {0, 1, -1},
        {kHeaderBorderless | kHeaderShowCursor, 0, 0},
        {kHeaderBorderless | kHeaderResizable, 0, -1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.flags);
        Open(c.flags);
        if (IsSkipped()) return;
        EXPECT_EQ(Caption(), "Second Game");
        EXPECT_EQ(CallBuiltin("window_get_showborder", {}).val, c.bordered);
        EXPECT_EQ(CallBuiltin("window_get_cursor", {}).val, c.cursor);
        // A borderless game can put its border on, and take it off again.
        CallBuiltin("window_set_showborder", {RValue(1.0)});
        EXPECT_EQ(CallBuiltin("window_get_showborder", {}).val, 1.0);
        EXPECT_NE(Host_GetStyle(Win32_GetMainWindow()), HostWindowStyle::Borderless);
        CallBuiltin("window_set_showborder", {RValue(0.0)});
        EXPECT_EQ(Host_GetStyle(Win32_GetMainWindow()), HostWindowStyle::Borderless);
        CallBuiltin("window_set_caption", {[] {
                        RValue v;
                        RValue_SetString(&v, "Level 2");
                        return v;
                    }()});
        EXPECT_EQ(Caption(), "Level 2");
        Win32_DestroyMainWindow(Win32_GetMainWindow());
    }
}
// A game whose options turn the mouse cursor off shows none over its window
// once the game is prepared, whatever cursor a script then asks for; with the
// option on the arrow shows, and then the cursor asked for.
TEST_F(OpenedWindow, TheOptionsShowCursorSwitchDecidesWhetherACursorShows)
{
    // What the window procedure leaves shown when the system asks for the
    // cursor over the client area (the host asks on every mouse move).
    auto shownOverTheWindow = [] {
        Win32_WindowProc(Win32_GetMainWindow(), WM_SETCURSOR, 0, HostLParam(HTCLIENT | (WM_MOUSEMOVE << 16)));
        return SDL_ShowCursor(SDL_QUERY) == SDL_ENABLE;
    };
    for (const bool shown : {false, true})
    {
        SCOPED_TRACE(shown);
        Open(kHeaderShowCursor, shown);
        if (IsSkipped()) return;
        Game_Prepare();
        EXPECT_EQ(CallBuiltin("window_get_cursor", {}).val, shown ? 0.0 : -1.0);
        EXPECT_EQ(shownOverTheWindow(), shown);
        if (shown)
        {
            EXPECT_EQ(Win32_GetCurrentCursor(), HostCursor::Arrow);
        }
        CallBuiltin("window_set_cursor", {RValue(-3.0)}); // the cross
        EXPECT_EQ(CallBuiltin("window_get_cursor", {}).val, -3.0);
        EXPECT_EQ(shownOverTheWindow(), shown);
        if (shown)
        {
            EXPECT_EQ(Win32_GetCurrentCursor(), HostCursor::Cross);
        }
        Win32_DestroyMainWindow(Win32_GetMainWindow());
    }
}
// Each size limit a game sets holds on its own, and -1 lifts it again: the
// player cannot size the window past them.
TEST_F(OpenedWindow, EachSizeLimitHoldsOnItsOwnUntilLifted)
{
    Open(kHeaderResizable);
    if (IsSkipped()) return;
    auto* sdl = static_cast<SDL_Window*>(Host_GetNativeWindow(Win32_GetMainWindow()));
    ASSERT_NE(sdl, nullptr);
    int w = 0, h = 0;
    CallBuiltin("window_set_min_width", {RValue(300.0)});
    SDL_GetWindowMinimumSize(sdl, &w, &h);
    EXPECT_EQ(w, 300);
    EXPECT_LE(h, 1);
    CallBuiltin("window_set_max_height", {RValue(400.0)});
    SDL_GetWindowMaximumSize(sdl, &w, &h);
    EXPECT_EQ(h, 400);
    EXPECT_GE(w, 16384) << "no most width";
    CallBuiltin("window_set_min_width", {RValue(-1.0)});
    CallBuiltin("window_set_max_height", {RValue(-1.0)});
    SDL_GetWindowMinimumSize(sdl, &w, &h);
    EXPECT_LE(w, 1);
    SDL_GetWindowMaximumSize(sdl, &w, &h);
    EXPECT_TRUE(h == 0 || h >= 16384) << h;
}
// A live wallpaper's window covers its monitor: a script neither moves nor
// centres it; a game in a window moves.
TEST_F(OpenedWindow, AWallpaperStaysWhereItIs)
{
    for (const bool wallpaper : {false, true})
    {
        SCOPED_TRACE(wallpaper);
        g_RunnerOptions.wallpaper = wallpaper;
        Open(0);
        g_RunnerOptions.wallpaper = false;
        if (IsSkipped()) return;
        HostWindow* window = Win32_GetMainWindow();
        int32_t x0 = 0, y0 = 0, x = 0, y = 0;
        Host_GetWindowPosition(window, &x0, &y0);
        g_RunnerOptions.wallpaper = wallpaper;
        CallBuiltin("window_set_position", {RValue(double(x0 + 37)), RValue(double(y0 + 21))});
        Host_GetWindowPosition(window, &x, &y);
        EXPECT_EQ(x, wallpaper ? x0 : x0 + 37);
        EXPECT_EQ(y, wallpaper ? y0 : y0 + 21);
        if (wallpaper)
        {
            CallBuiltin("window_center", {});
            Host_GetWindowPosition(window, &x, &y);
            EXPECT_EQ(x, x0);
            EXPECT_EQ(y, y0);
        }
        g_RunnerOptions.wallpaper = false;
        Win32_DestroyMainWindow(window);
    }
}
} // namespace
