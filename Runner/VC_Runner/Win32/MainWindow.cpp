#include "Files/Base/Console.h"
#include "Files/Graphics/Display.h"
#include "Files/IO/SaveArea.h"
#include "Files/Sound/ALDevice.h"
#include "Files/Option/CommandLine.h"
#include "Win32/InputHooks.h"
#include "Win32/Win32.h"
#include "wallpaper/Wallpaper.h"

#include <vector>

Win32WindowSettings g_Win32WindowSettings;

namespace
{
// Caption and sizing-frame heights that a bordered window loses from the
// screen height; the desktop's metrics at 96 dots per inch, since the real
// decorations are known only once the window exists.
constexpr int32_t kCaptionHeight = 23;
constexpr int32_t kSizeFrameHeight = 4;

HostWindow* g_window = nullptr;
HostWindowStyle g_windowedStyle = HostWindowStyle::Windowed;
HostWindowStyle g_createdStyle = HostWindowStyle::Windowed;
HostCursor g_cursor = HostCursor::Arrow;
int32_t g_cursorId = 0;
std::vector<uint8_t> g_icon;
int32_t g_iconW = 0, g_iconH = 0;
} // namespace

HostWindow* Win32_GetMainWindow()
{
    return g_window;
}

HostWindowStyle Win32_GetWindowedStyle()
{
    // The border the window has now: a borderless game may put one on.
    return Window_HasBorder() ? g_windowedStyle : HostWindowStyle::Borderless;
}

void Win32_SetIconImage(const uint8_t* rgba, int32_t w, int32_t h)
{
    if (!rgba || w <= 0 || h <= 0)
    {
        g_icon.clear();
        g_iconW = g_iconH = 0;
        return;
    }
    g_icon.assign(rgba, rgba + size_t(w) * size_t(h) * 4);
    g_iconW = w;
    g_iconH = h;
}

void Win32_FitClientSize(int32_t* w, int32_t* h, int32_t screenW, int32_t screenH, bool keepAspect,
                         bool borderless)
{
    if (*w > screenW && screenW > 0)
    {
        if (keepAspect) *h = int32_t(float(screenW) / float(*w) * float(*h));
        *w = screenW;
    }
    const int32_t usable = screenH - (borderless ? 0 : kCaptionHeight + 2 * kSizeFrameHeight);
    if (*h > usable && usable > 0)
    {
        if (keepAspect) *w = int32_t(float(usable) / float(*h) * float(*w));
        *h = usable;
    }
}

void Win32_SetCursor(HostCursor cursor)
{
    g_cursor = cursor;
    g_cursorId = (cursor == HostCursor::None || cursor == HostCursor::None2) ? -1 : 0;
    Host_SetCursor(cursor);
}

int32_t Win32_GetCursorId()
{
    return g_cursorId;
}

HostCursor Win32_GetCurrentCursor()
{
    return g_cursor;
}

void Win32_ApplySizeLimits()
{
    const SharedRunnerBlock& b = Win32_GetSharedRunnerBlock();
    if (!g_window || b.clientWidth <= 0) return;
    // The block holds client sizes, which is what the window takes.
    Host_SetSizeLimits(g_window, b.minWidth, b.minHeight, b.maxWidth, b.maxHeight);
}

namespace
{
// The display went away under the running game: the process ends now, from
// inside the window system's library, without the exit handlers that would
// free what the mixing thread still reads. Sound stops first; files are
// always written whole (temporary file, then rename), so none is left
// half-written; the temporary folder goes.
void DisplayLost()
{
    ALC_StopOpenDevice();
    File_DeleteTempDirectory();
}
} // namespace

void Win32_CreateMainWindow(int32_t w, int32_t h)
{
    g_Win32InputHooks.createGamepads();
    const uint32_t flags = g_Win32WindowSettings.headerFlags;
    const bool borderless = (flags & kHeaderBorderless) != 0;

    int32_t screenW = 0, screenH = 0;
    HostMonitorArea area{0, 0, 0, 0};
    if (g_RunnerOptions.wallpaper)
    {
        // A wallpaper covers the monitor area -monitor chose.
        if (Host_InitWindowing()) area = Wallpaper_GetMonitorArea();
        if (area.right > area.left && area.bottom > area.top)
        {
            w = area.right - area.left;
            h = area.bottom - area.top;
        }
    }
    else if (Host_InitWindowing() && Host_GetScreenSize(nullptr, &screenW, &screenH))
        Win32_FitClientSize(&w, &h, screenW, screenH, (flags & kHeaderKeepAspect) != 0, borderless);
    SharedRunnerBlock& block = Win32_GetSharedRunnerBlock();
    block.clientWidth = block.windowWidth = w;
    block.clientHeight = block.windowHeight = h;

    g_windowedStyle = (flags & kHeaderResizable) ? HostWindowStyle::Resizable : HostWindowStyle::Windowed;
    g_createdStyle = borderless || g_RunnerOptions.wallpaper ? HostWindowStyle::Borderless : g_windowedStyle;
    if (flags & kHeaderFullScreen) g_createdStyle = HostWindowStyle::FullScreen;

    // A child runner of a game change cannot adopt its parent's window here
    // (windows do not pass between processes); it opens its own.
    HostWindowDesc desc;
    desc.className = "KXOrvaneKX";
    desc.title = "";
    desc.width = w;
    desc.height = h;
    desc.style = g_createdStyle;
    // The graphics device draws into the window through OpenGL and shows it
    // with the first frame; a headless run makes no device and keeps the
    // window as it always had it.
    desc.openGL = !g_RunnerOptions.headless;
    desc.visible = g_RunnerOptions.headless;
    Host_SetDisplayLostHandler(&DisplayLost);
    g_window = Host_CreateWindow(desc);
    if (!g_window)
    {
        g_pDebugConsole->Output("Failed to create mainwindow\n");
        return;
    }
    if (g_RunnerOptions.wallpaper) Host_SetWindowPosition(g_window, area.left, area.top);
    Host_GetWindowSize(g_window, &block.windowWidth, &block.windowHeight);
    block.window = Host_GetWindowId(g_window);

    Window_SetCaption(g_Win32WindowSettings.caption.c_str());
    if (!Host_SetIcon(g_window, g_icon.data(), g_iconW, g_iconH))
    {
        g_pReleaseConsole->Output("Unable to load icon\n");
        g_pReleaseConsole->Output("Unable to load small icon\n");
    }
    Win32_ApplySizeLimits();

    const bool showCursor = (flags & kHeaderShowCursor) && g_Win32InputHooks.cursorOption() == 1;
    Win32_SetCursor(showCursor ? HostCursor::Arrow : HostCursor::None);
    // window_get_caption, window_get_showborder and window_get_cursor answer
    // what the window opened with.
    Window_SetCreated(!borderless && !g_RunnerOptions.wallpaper, showCursor ? 0 : -1);

    // The gamepad part builds its table either way (-nodirectinput: only
    // the four standard pads).
    g_Win32InputHooks.startDirectInput();
}

void Win32_DestroyMainWindow(HostWindow* window)
{
    if (!window) return;
    // The system runs the window's destroy handling from inside the destroy.
    Win32_WindowProc(window, WM_DESTROY, 0, 0);
    Host_DestroyWindow(window);
    if (window == g_window) g_window = nullptr;
}

void Win32_PostQuit()
{
    Host_PostMessage(g_window, WM_QUIT, 0, 0);
}

void Win32_BringWindowToFront()
{
    if (!g_window) return;
    Host_ShowWindow(g_window, true);
    Host_RaiseWindow(g_window);
    // Toggling top-most lifts the window above others without keeping it
    // there.
    Host_SetAlwaysOnTop(g_window, false);
    Host_SetAlwaysOnTop(g_window, true);
    Host_SetAlwaysOnTop(g_window, false);
    Host_ShowWindow(g_window, true);
}
