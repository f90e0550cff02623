// Kept apart from Window.cpp: the system-window header brings in Xlib,
// whose macros (None, Bool, Status) clash with the host layer's names.
#include "Host/Window.h"

#include <SDL.h>
#include <SDL_syswm.h>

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
