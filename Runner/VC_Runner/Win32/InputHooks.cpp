/*
 * Keeps the table of function pointers that the window procedure calls for input, display and
 * pause work, and the pointer slots with their previous-frame copy. Installing and resetting hooks
 * both draw on one constant set of defaults, so an entry left null gets a default and callers need
 * not test it. The two slot tables are plain integers and are copied whole.
 */
#include "Win32/InputHooks.h"

#include "Files/Option/Option.h"

#include <cstring>

namespace
{
void NoKeyDown(uint32_t, uint32_t, bool) {}
void NoKey(uint32_t) {}
void NoMouse(int32_t, int32_t, int32_t) {}
void NoMove(int32_t, int32_t) {}
void NoWheel(uint32_t, int32_t, int32_t, bool) {}
void NoChar(uint32_t) {}
void Nothing() {}
void NoDevice(int32_t) {}
void NoTouch(int32_t, int32_t, int32_t, bool) {}
bool No()
{
    return false;
}
// The options chunk's show-cursor switch (on until a game's options say).
int32_t CursorShown()
{
    return g_Options.showCursor ? 1 : 0;
}

// Entries meet the struct's fields by position, and many share a signature, so a swapped pair
// would still compile. The two No entries answer fullScreenSwitchAllowed and swapChainResizing: by
// default no switch is allowed and no resize is under way.
constexpr Win32InputHooks kNoHooks = {
    NoKeyDown, NoKey,   NoMouse, NoMouse, NoMove,  NoWheel, NoChar,  Nothing, NoDevice, NoTouch,
    Nothing,   Nothing, Nothing, Nothing, Nothing, No,      Nothing, Nothing, No,       CursorShown,
};

template <typename T> void Take(T& into, T from, T fallback)
{
    into = from ? from : fallback;
}
} // namespace

Win32InputHooks g_Win32InputHooks = kNoHooks;
Win32PointerSlot g_PointerSlots[kPointerSlotCount];
Win32PointerSlot g_PointerSlotsPrevious[kPointerSlotCount];

void Win32_SetInputHooks(const Win32InputHooks& h)
{
    Win32InputHooks& g = g_Win32InputHooks;
    const Win32InputHooks& n = kNoHooks;
    // Each field is written, so a null entry replaces an earlier hook with its default instead of
    // keeping it. A new field needs its own line here.
    Take(g.keyDown, h.keyDown, n.keyDown);
    Take(g.keyUp, h.keyUp, n.keyUp);
    Take(g.mouseDown, h.mouseDown, n.mouseDown);
    Take(g.mouseUp, h.mouseUp, n.mouseUp);
    Take(g.mouseMove, h.mouseMove, n.mouseMove);
    Take(g.mouseWheel, h.mouseWheel, n.mouseWheel);
    Take(g.keyboardChar, h.keyboardChar, n.keyboardChar);
    Take(g.resetKeyboard, h.resetKeyboard, n.resetKeyboard);
    Take(g.clearMouseDevice, h.clearMouseDevice, n.clearMouseDevice);
    Take(g.setTouch, h.setTouch, n.setTouch);
    Take(g.createGamepads, h.createGamepads, n.createGamepads);
    Take(g.startDirectInput, h.startDirectInput, n.startDirectInput);
    Take(g.probeJoysticks, h.probeJoysticks, n.probeJoysticks);
    Take(g.enumerateDirectInput, h.enumerateDirectInput, n.enumerateDirectInput);
    Take(g.requestPauseEvent, h.requestPauseEvent, n.requestPauseEvent);
    Take(g.fullScreenSwitchAllowed, h.fullScreenSwitchAllowed, n.fullScreenSwitchAllowed);
    Take(g.toggleFullScreen, h.toggleFullScreen, n.toggleFullScreen);
    Take(g.leaveFullScreen, h.leaveFullScreen, n.leaveFullScreen);
    Take(g.swapChainResizing, h.swapChainResizing, n.swapChainResizing);
    Take(g.cursorOption, h.cursorOption, n.cursorOption);
}

void Win32_ResetInputHooks()
{
    g_Win32InputHooks = kNoHooks;
}

void Win32_ClearPointerSlots()
{
    // Free slots carry no pointer id, so no pointer can match them.
    for (Win32PointerSlot& s : g_PointerSlots)
        s = {0, 0, 0, 0, -1};
    // With both tables equal, no slot seems to have changed since the last frame.
    std::memcpy(g_PointerSlotsPrevious, g_PointerSlots, sizeof g_PointerSlots);
}

void Win32_CopyPointerSlots()
{
    std::memcpy(g_PointerSlotsPrevious, g_PointerSlots, sizeof g_PointerSlots);
}
