#include "Files/IO/IO_Init.h"

#include "Files/Run/Run_Event.h"

// Stand-in: the gamepad work fills this (the gamepad built-ins).
void Gamepad_Register() {}

// Stand-in: the gamepad work fills this (the gamepads' per-step update).
void Gamepad_Update() {}

// Stand-in: the gamepad work fills this (closing the gamepads).
void Gamepad_Shutdown() {}

// Stand-in: the gamepad work fills this (gamepads reported again on restart).
void IO_RediscoverGamepads() {}

// Stand-in: the gamepad work reads joysticks through the host's input layer;
// until then no legacy joystick is present.
bool IO_ReadLegacyJoystick(int32_t, LegacyJoystickReading*)
{
    return false;
}
