// "Gamepad..": pads, buttons, axes, hats, vibration and the mapping database.
#include "Files/Function/Families.h"
#include "Files/IO/IO_Init.h"

void Gamepad_Register()
{
    Gamepad_RegisterBuiltins();
}
