#pragma once

// What the window layer asks of the window system itself, where the
// windowing library's own answer can be stale: it reports the size it asked
// for, not the one a window manager (or its absence) gave, and learns the
// frame only some time after a change. X11 only; elsewhere each answers
// false and the library's answer stands.

struct SDL_Window;
struct SDL_SysWMmsg;

// The client area's size as the server has it.
bool HostSystem_ClientSize(SDL_Window* window, int* w, int* h);
// Whether a system message is the server's report of a new size of
// window's client area (ConfigureNotify).
bool HostSystem_IsResizeOf(const SDL_SysWMmsg* msg, SDL_Window* window);
// The frame the window manager drew around the window (_NET_FRAME_EXTENTS);
// false when it announced none.
bool HostSystem_FrameExtents(SDL_Window* window, int* top, int* left, int* bottom, int* right);
// From now on a lost connection to the display calls lost (when set), then
// ends the process with exit code 1 without running exit handlers: the
// library's default would call exit() from inside the library, and the exit
// handlers would free state that other threads still use.
void HostSystem_WatchDisplay(void (*lost)());
