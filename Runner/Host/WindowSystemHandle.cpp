// Kept apart from Window.cpp: the system-window header brings in Xlib,
// whose macros (None, Bool, Status) clash with the host layer's names.
#include "Host/Window.h"
#include "Host/WindowSystem.h"

#include <SDL.h>
#include <SDL_syswm.h>
#if defined(SDL_VIDEO_DRIVER_X11)
#include <X11/Xatom.h>
#endif

#include <unistd.h>

namespace
{
#if defined(SDL_VIDEO_DRIVER_X11)
// Succeeds only when SDL runs on its X11 backend and both handles are non-zero. A build with X11
// support can still run on another backend, so callers must handle false, and should read the
// outputs only after true.
bool X11Of(SDL_Window* window, Display** display, Window* xwindow)
{
    if (!window) return false;
    SDL_SysWMinfo info;
    // SDL checks this version, filled in by the caller, before it writes the struct; left
    // uninitialised, the query could fail.
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return false;
    *display = info.info.x11.display;
    *xwindow = info.info.x11.window;
    return *display && *xwindow;
}

void (*g_displayLost)() = nullptr;

// Xlib ends the process itself if an I/O error handler returns, so this one must finish in _exit.
int DisplayLost(Display*)
{
    static const char text[] = "Lost the connection to the display\n";
    if (write(STDERR_FILENO, text, sizeof text - 1) < 0)
    {
        // Nothing more to say it with.
    }
    // Last chance for cleanup: _exit skips atexit handlers and static destructors and flushes no
    // stdio buffers.
    if (g_displayLost) g_displayLost();
    _exit(1);
}
#endif
} // namespace

// Returns 0 only without a native window. A failed query or an unmatched backend falls through to
// the SDL_Window pointer.
uintptr_t Host_GetSystemWindowHandle(const HostWindow* window)
{
    auto* sdl = static_cast<SDL_Window*>(Host_GetNativeWindow(window));
    if (!sdl) return 0;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(sdl, &info))
    {
#if defined(SDL_VIDEO_DRIVER_X11)
        if (info.subsystem == SDL_SYSWM_X11) return uintptr_t(info.info.x11.window);
#endif
#if defined(SDL_VIDEO_DRIVER_WAYLAND)
        if (info.subsystem == SDL_SYSWM_WAYLAND) return reinterpret_cast<uintptr_t>(info.info.wl.surface);
#endif
    }
    return reinterpret_cast<uintptr_t>(sdl);
}

// Asks the server in a round trip. On false, w and h keep their old values.
bool HostSystem_ClientSize(SDL_Window* window, int* w, int* h)
{
#if defined(SDL_VIDEO_DRIVER_X11)
    Display* display = nullptr;
    Window xwindow = 0, root = 0;
    int x = 0, y = 0;
    unsigned int gw = 0, gh = 0, border = 0, depth = 0;
    if (!X11Of(window, &display, &xwindow) ||
        !XGetGeometry(display, xwindow, &root, &x, &y, &gw, &gh, &border, &depth))
        return false;
    *w = int(gw);
    *h = int(gh);
    return true;
#else
    (void)window, (void)w, (void)h;
    return false;
#endif
}

bool HostSystem_IsResizeOf(const SDL_SysWMmsg* msg, SDL_Window* window)
{
#if defined(SDL_VIDEO_DRIVER_X11)
    Display* display = nullptr;
    Window xwindow = 0;
    // The subsystem test comes first because it tells which member of the msg union is valid.
    return msg && msg->subsystem == SDL_SYSWM_X11 && msg->msg.x11.event.type == ConfigureNotify &&
           X11Of(window, &display, &xwindow) && msg->msg.x11.event.xconfigure.window == xwindow;
#else
    (void)msg, (void)window;
    return false;
#endif
}

bool HostSystem_FrameExtents(SDL_Window* window, int* top, int* left, int* bottom, int* right)
{
#if defined(SDL_VIDEO_DRIVER_X11)
    Display* display = nullptr;
    Window xwindow = 0;
    if (!X11Of(window, &display, &xwindow)) return false;
    // True means look up only: the result is 0 if no client has created the atom yet.
    const Atom extents = XInternAtom(display, "_NET_FRAME_EXTENTS", True);
    if (extents == 0) return false;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    bool found = false;
    // Success is also returned for an absent property, so type, format and count are checked too.
    // Values 1, 2, 30, 4 give left 1, right 2, top 30, bottom 4.
    if (XGetWindowProperty(display, xwindow, extents, 0, 4, False, XA_CARDINAL, &type, &format, &count,
                           &after, &data) == Success &&
        type == XA_CARDINAL && format == 32 && count == 4 && data)
    {
        // Left, right, top, bottom; 32-bit items come as longs.
        const auto* v = reinterpret_cast<const long*>(data);
        *left = int(v[0]);
        *right = int(v[1]);
        *top = int(v[2]);
        *bottom = int(v[3]);
        found = true;
    }
    // Data can be allocated even when the checks above reject it, so it is freed on both paths.
    if (data) XFree(data);
    return found;
#else
    (void)window, (void)top, (void)left, (void)bottom, (void)right;
    return false;
#endif
}

void HostSystem_WatchDisplay(void (*lost)())
{
#if defined(SDL_VIDEO_DRIVER_X11)
    // Stored before the handler is installed, so DisplayLost finds it from the first call.
    g_displayLost = lost;
    XSetIOErrorHandler(&DisplayLost);
#else
    (void)lost;
#endif
}
