#pragma once
#include <cstdint>

// Input start-up and shutdown, and the input families of built-ins.
// Entry points of this area that the start-up sequence calls; each does
// nothing until the area is built.

// Clears and prepares the input state ("IO Init").
void IO_Init();
// End of the main loop.
void IO_Shutdown();
// Deletes the gesture recognisers (shutdown).
void Gesture_Shutdown();
// Input and dialog built-ins ("Interaction..").
void Function_Interaction_Register();
// Gamepad built-ins ("Gamepad..").
void Gamepad_Register();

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
