#include "Files/Base/Console.h"
#include "Files/Graphics/Display.h"
#include "Files/Graphics_API/Graphics.h"
#include "Files/IO/IO_Input.h"
#include "Files/Option/CommandLine.h"
#include "Host/System.h"
#include "Host/Window.h"
#include "Win32/InputHooks.h"
#include "Win32/Win32.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <string>

namespace
{
std::string s_caption;
uint32_t s_colour = 0xFF000000;
int32_t s_cursor = 0;
bool s_bordered = true;
bool s_pauseRequested = false;
bool s_paused = false;

HostWindow* MainWindow()
{
    return Win32_GetMainWindow();
}

// As the window opened: the header's flag and the options' switch.
bool ShowsCursor()
{
    return (g_Win32WindowSettings.headerFlags & kHeaderShowCursor) != 0 && g_Win32InputHooks.cursorOption() == 1;
}

// The frame tick applies what is wanted once the countdown runs out.
void ArmCountdown()
{
    g_DisplayReset.countdown = 10;
}

void ChooseCursor()
{
    const int32_t index = Window_GetMouseLocked() ? 1 : Window_CursorIndex(s_cursor);
    if (index < 0 || !ShowsCursor()) return;
    Win32_SetCursor(HostCursor(index));
}
} // namespace

void Window_SetCaption(const char* text)
{
    s_caption = text ? text : "";
    if (HostWindow* w = MainWindow()) Host_SetTitle(w, s_caption.c_str());
}

void Window_SetCreated(bool bordered, int32_t cursor)
{
    s_bordered = bordered;
    s_cursor = cursor;
}

const char* Window_GetCaption()
{
    return s_caption.c_str();
}

void Window_SetColour(uint32_t colour)
{
    s_colour = colour | 0xFF000000;
}

uint32_t Window_GetColour()
{
    return s_colour & 0xFFFFFF;
}

uint32_t Window_GetColourWord()
{
    return s_colour;
}

int32_t Window_CursorIndex(int32_t c)
{
    switch (c)
    {
    case 0:
    case -2:
        return 0;
    case -1:
    case -5:
        return 1;
    case -3:
        return 2;
    case -4:
        return 3;
    case -6:
        return 4;
    case -7:
        return 5;
    case -8:
        return 6;
    case -9:
        return 7;
    case -10:
        return 8;
    case -11:
        return 9;
    case -12:
    case -21:
        return 10;
    case -19:
        return 12;
    case -22:
        return 14;
    default:
        return c <= -13 && c >= -18 ? 11 : -1;
    }
}

void Window_SetCursor(int32_t constant)
{
    s_cursor = constant;
    ChooseCursor();
}

int32_t Window_GetCursor()
{
    return s_cursor;
}

void Window_SetFullscreen(bool on)
{
    SharedRunnerBlock& b = Win32_GetSharedRunnerBlock();
    if (on == (b.fullScreen != 0)) return;
    if (on)
    {
        // The windowed size to come back to when full screen is left.
        GraphicsSizes& sizes = Graphics_GetSizes();
        Graphics_GetBackBufferSize(&sizes.pendingW, &sizes.pendingH);
    }
    b.fullScreen = on ? 1 : 0;
    g_DisplayReset.sizedByUser = false;
    ArmCountdown();
    g_DisplayReset.windowSizeChanged = true;
}

bool Window_GetFullscreen()
{
    return Win32_GetSharedRunnerBlock().fullScreen != 0;
}

void Window_SetBorder(bool on)
{
    if (on == s_bordered) return;
    s_bordered = on;
    if (Window_GetFullscreen()) return;
    ArmCountdown();
    // The host keeps the client area where it was when the frame changes.
    if (HostWindow* w = MainWindow()) Host_SetStyle(w, on ? Win32_GetWindowedStyle() : HostWindowStyle::Borderless);
}

bool Window_HasBorder()
{
    return s_bordered;
}

namespace
{
// A live wallpaper's window covers its monitor and stays there.
bool Placeable()
{
    return !Window_GetFullscreen() && !g_RunnerOptions.wallpaper;
}
} // namespace

void Window_SetPosition(int32_t x, int32_t y)
{
    if (!Placeable()) return;
    // The host places the client area's corner itself (the frame is the
    // window manager's).
    if (HostWindow* w = MainWindow()) Host_SetWindowPosition(w, x, y);
}

void Window_SetSize(int32_t w, int32_t h)
{
    if (w <= 0 || h <= 0) return;
    g_DisplayReset.newWidth = w;
    g_DisplayReset.newHeight = h;
    g_DisplayReset.sizedByUser = false; // a script's size centres the window
    if (Window_GetWidth() == w && Window_GetHeight() == h) return;
    if (Window_GetFullscreen()) return;
    if (g_DisplayReset.countdown < 11 && g_DisplayReset.countdown != 1) g_DisplayReset.countdown = 10;
    g_DisplayReset.windowSizeChanged = true;
    Graphics_ApplyWindowSize();
}

void Window_SetRectangle(int32_t x, int32_t y, int32_t w, int32_t h)
{
    Window_SetPosition(x, y);
    Window_SetSize(w, h);
    g_DisplayReset.windowSizeChanged = true;
}

void Window_Center()
{
    HostWindow* w = MainWindow();
    if (!w || !Placeable()) return;
    // The outer window is centred; the host places the client area, inside
    // the frame.
    int32_t ow = 0, oh = 0, top = 0, left = 0;
    Host_GetWindowSize(w, &ow, &oh);
    Host_GetBorderSize(w, &top, &left, nullptr, nullptr);
    Host_SetWindowPosition(w, (Graphics_GetDisplayWidth() - ow) / 2 + left,
                           (Graphics_GetDisplayHeight() - oh) / 2 + top);
}

void Window_SetMinWidth(int32_t v)
{
    Win32_GetSharedRunnerBlock().minWidth = v;
    Win32_ApplySizeLimits();
}

void Window_SetMaxWidth(int32_t v)
{
    Win32_GetSharedRunnerBlock().maxWidth = v;
    Win32_ApplySizeLimits();
}

void Window_SetMinHeight(int32_t v)
{
    Win32_GetSharedRunnerBlock().minHeight = v;
    Win32_ApplySizeLimits();
}

void Window_SetMaxHeight(int32_t v)
{
    Win32_GetSharedRunnerBlock().maxHeight = v;
    Win32_ApplySizeLimits();
}

int32_t Window_GetWidth()
{
    HostWindow* w = MainWindow();
    if (!w) return Win32_GetSharedRunnerBlock().clientWidth;
    int32_t cw = 0, ch = 0;
    Host_GetClientSize(w, &cw, &ch);
    return cw;
}

int32_t Window_GetHeight()
{
    HostWindow* w = MainWindow();
    if (!w) return Win32_GetSharedRunnerBlock().clientHeight;
    int32_t cw = 0, ch = 0;
    Host_GetClientSize(w, &cw, &ch);
    return ch;
}

int32_t Window_GetX()
{
    int32_t x = 0, y = 0;
    if (HostWindow* w = MainWindow()) Host_GetWindowPosition(w, &x, &y);
    return x;
}

int32_t Window_GetY()
{
    int32_t x = 0, y = 0;
    if (HostWindow* w = MainWindow()) Host_GetWindowPosition(w, &x, &y);
    return y;
}

int32_t Window_GetWindowedWidth()
{
    return int32_t(Graphics_GetSizes().rememberedW);
}

int32_t Window_GetWindowedHeight()
{
    return int32_t(Graphics_GetSizes().rememberedH);
}

int32_t Window_GetVisibleRects(double left, double top, double right, double bottom, double** out)
{
    HostMonitor monitors[16];
    const int32_t n = Host_GetMonitors(monitors, 16);
    *out = n > 0 ? new double[size_t(n) * 8] : nullptr;
    for (int32_t i = 0; i < n; ++i)
    {
        const double ml = monitors[i].x, mt = monitors[i].y;
        const double mr = ml + monitors[i].w, mb = mt + monitors[i].h;
        double* r = *out + size_t(i) * 8;
        const bool meets = right > ml && mr > left && bottom > mt && mb > top;
        r[0] = meets ? std::max(left, ml) : 0;
        r[1] = meets ? std::max(top, mt) : 0;
        r[2] = meets ? std::min(right, mr) : 0;
        r[3] = meets ? std::min(bottom, mb) : 0;
        r[4] = ml;
        r[5] = mt;
        r[6] = mr;
        r[7] = mb;
    }
    return n;
}

void Window_KeepOnMonitor()
{
    // The block's client size, which the graphics resize keeps current.
    const SharedRunnerBlock& b = Win32_GetSharedRunnerBlock();
    const int32_t cw = b.clientWidth, ch = b.clientHeight;
    const double l = Window_GetX(), t = Window_GetY();
    const double r = l + cw, bm = t + ch;
    double* rects = nullptr;
    const int32_t n = Window_GetVisibleRects(l, t, r, bm, &rects);
    int32_t nearest = -1;
    double best = 0;
    for (int32_t i = 0; i < n; ++i)
    {
        const double* m = rects + size_t(i) * 8;
        if (m[0] != 0 || m[1] != 0 || m[2] != 0 || m[3] != 0)
        {
            delete[] rects;
            return;
        }
        const double dx = std::max({m[4] - r, l - m[6], 0.0}), dy = std::max({m[5] - bm, t - m[7], 0.0});
        const double d = std::sqrt(dx * dx + dy * dy);
        if (nearest < 0 || d < best)
        {
            nearest = i;
            best = d;
        }
    }
    if (nearest < 0)
    {
        delete[] rects;
        return;
    }
    const double* m = rects + size_t(nearest) * 8;
    double x = l, y = t;
    if (m[4] >= r)
        x = m[4];
    else if (l >= m[6])
        x = m[6] - cw;
    if (m[5] >= bm)
        y = m[5];
    else if (t >= m[7])
        y = m[7] - ch;
    delete[] rects;
    Window_SetPosition(int32_t(x), int32_t(y));
    Window_SetSize(cw, ch);
    g_DisplayReset.windowSizeChanged = true;
}

bool Window_HasFocus()
{
    HostWindow* window = Host_GetMainWindow();
    return window && Host_HasKeyboardFocus(Host_GetWindowId(window));
}

void PauseEvent_Request()
{
    s_pauseRequested = true;
}

void PauseEvent_Update()
{
    if (s_pauseRequested)
    {
        g_pDebugConsole->Output("Pause event has been registered for this frame\n");
        s_paused = true;
        s_pauseRequested = false;
    }
    else if (s_paused)
    {
        g_pDebugConsole->Output("Pause event has been unregistered\n");
        s_paused = false;
    }
}

bool PauseEvent_IsActive()
{
    return s_paused;
}
