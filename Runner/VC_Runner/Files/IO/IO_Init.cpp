#include "Files/IO/IO_Init.h"

// Stand-in: the gamepad work fills these (built-ins, per-step update,
// shutdown and rediscovery).
void Gamepad_Register() {}

// Stand-in: the gamepad work fills this.
void Gamepad_Update() {}

// Stand-in: the gamepad work fills this.
void Gamepad_Shutdown() {}

// Stand-in: the gamepad work fills this.
void IO_RediscoverGamepads() {}

#include "Files/Run/Run_Event.h"

// Stand-in: the gamepad work reads joysticks through the host's input layer;
// until then no legacy joystick is present.
bool IO_ReadLegacyJoystick(int32_t, LegacyJoystickReading*)
{
    return false;
}
