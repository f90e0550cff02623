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
