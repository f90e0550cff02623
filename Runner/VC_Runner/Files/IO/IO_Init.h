#pragma once
#include <cstdint>

// Input start-up and shutdown, and the input families of built-ins.
// Entry points of this area that the start-up sequence calls; each does
// nothing until the area is built.

// Clears and prepares the input state ("IO Init").
void IO_Init();
// End of the main loop.
void IO_Shutdown();
// Forgets held keys and buttons (before a modal dialog).
void IO_Clear();
// Deletes the gesture recognisers (shutdown).
void Gesture_Shutdown();
// Input and dialog built-ins ("Interaction..").
void Function_Interaction_Register();
// Gamepad built-ins ("Gamepad..").
void Gamepad_Register();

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
void IO_SetLastChar(int32_t character);
// The typed-text buffer; null text empties it.
const char* IO_GetKeyboardString();
void IO_SetKeyboardString(const char* text);

// The game step's input work and the input event phases.
void IO_StartStep();
void IO_DispatchKeyboardEvents();
void IO_DispatchJoystickEvents();
void IO_DispatchMouseEvents();
// The visible virtual keys (end of frame) and their removal (room end).
void IO_DrawVirtualKeys();
void IO_ClearVirtualKeys();
// Forgets every key and button (first room of a game).
void IO_ClearAll();
// Reports every connected gamepad as discovered again (restart).
void IO_RediscoverGamepads();
