#pragma once
#include <cstdint>

// What the window procedure and the thread-message handler call in the input,
// display and pause parts. Each entry starts as a no-op; the owning parts
// install their routines as they are built (and tests install recorders).
//
// A key's road to the Keyboard event: Host/Window turns the SDL key event into
// WM_KEYDOWN for the window procedure (Win32_WindowProc), which reads the
// modifiers and calls Win32_PostKeyDown; with input handled here that calls
// keyDown below, which IO_Init installs (IO_OnKeyDown records the raw key
// state), else it posts kRunnerKeyDown to the runner that handles input. The
// next step's IO_StartFrame turns the raw state into the frame's state, and
// the update's keyboard phase (InputEvents_DispatchKeyboard) performs the
// Keyboard, Key press and Key release events.
struct Win32InputHooks
{
    // Input part. Modifier bits: shift 1, alt 2, control 4 (wheel also left 8,
    // right 16, middle 32).
    void (*keyDown)(uint32_t key, uint32_t modifiers, bool repeat);
    void (*keyUp)(uint32_t key);
    void (*mouseDown)(int32_t button, int32_t x, int32_t y);
    void (*mouseUp)(int32_t button, int32_t x, int32_t y);
    void (*mouseMove)(int32_t x, int32_t y);
    void (*mouseWheel)(uint32_t modifiers, int32_t x, int32_t y, bool up);
    void (*keyboardChar)(uint32_t character);
    void (*resetKeyboard)();
    void (*clearMouseDevice)(int32_t device);
    void (*setTouch)(int32_t touch, int32_t x, int32_t y, bool down);
    void (*createGamepads)();
    void (*startDirectInput)();
    void (*probeJoysticks)();
    void (*enumerateDirectInput)();
    // Pause part: the pause event next frame (window deactivated).
    void (*requestPauseEvent)();
    // Display part.
    bool (*fullScreenSwitchAllowed)();
    void (*toggleFullScreen)();
    void (*leaveFullScreen)();
    bool (*swapChainResizing)();
    // The game's cursor option (1 shows the window cursor).
    int32_t (*cursorOption)();
};

// The hooks in force; never null entries.
extern Win32InputHooks g_Win32InputHooks;
// Installs hooks; null entries fall back to the no-ops.
void Win32_SetInputHooks(const Win32InputHooks& hooks);
// Back to all no-ops.
void Win32_ResetInputHooks();

// The pointer slot table of the input part, written by the window procedure
// on pointer messages and copied to its previous-frame copy before every
// frame tick.
struct Win32PointerSlot
{
    int32_t state;
    int32_t x;
    int32_t y;
    int32_t extra;
    int32_t id;
};
constexpr int kPointerSlotCount = 128;
extern Win32PointerSlot g_PointerSlots[kPointerSlotCount];
extern Win32PointerSlot g_PointerSlotsPrevious[kPointerSlotCount];
void Win32_ClearPointerSlots();
void Win32_CopyPointerSlots();
