#pragma once
#include <cstdint>

// Input start-up and shutdown, and the input families of built-ins, as the
// start-up sequence and the other areas call them. The keyboard and mouse
// state itself is Files/IO/IO_Input.h.

// Clears and prepares the input state ("IO Init").
void IO_Init();
// End of the main loop.
void IO_Shutdown();
// Forgets the typed text, held keys and the mouse's buttons (room start,
// after an error report and after every modal dialog).
void IO_Clear();
// Deletes the gesture recognisers and queued events, forgets the count of
// gesture objects and restores the default settings (the end of a run).
void Gesture_Shutdown();
// The input and dialog built-ins, and those only new-generation games have
// (virtual keyboard, gesture settings), each in their family's order.
void IO_RegisterBuiltins();
void IO_RegisterNewGenerationBuiltins();
// The gamepad built-ins, in their family's order; registering them starts
// the controller support.
void Gamepad_RegisterBuiltins();
// Once per step, from the input update.
void Gamepad_Update();
// From IO_Shutdown.
void Gamepad_Shutdown();

// Mouse and keyboard state read and written by the built-in variables.
int32_t IO_GetMouseButton(int32_t device);
void IO_SetMouseButton(int32_t button, int32_t device);
int32_t IO_GetLastMouseButton(int32_t device);
void IO_SetLastMouseButton(int32_t button, int32_t device);
int32_t IO_GetCurrentKey();
void IO_SetCurrentKey(int32_t key);
int32_t IO_GetLastKey();
void IO_SetLastKey(int32_t key);
// The last character as a code point.
uint32_t IO_GetLastChar();
// An 8-bit signed character, widened with its sign.
void IO_SetLastChar(int32_t character);
// The typed-text buffer as UTF-8; null text empties it.
const char* IO_GetKeyboardString();
void IO_SetKeyboardString(const char* text);

// The step's input work (first thing of the step) and the update's input
// event phases: keyboard, legacy joystick, then mouse with gestures.
void IO_Update();
void InputEvents_DispatchKeyboard();
void Event_DispatchJoystick();
void InputEvents_DispatchMouse();
// The visible virtual keys (end of frame) and their removal (room end).
void IO_DrawVirtualKeys();
void IO_ClearVirtualKeys();
// Reports every connected gamepad as discovered again (restart).
void IO_RediscoverGamepads();
