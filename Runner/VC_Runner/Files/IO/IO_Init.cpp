#include "Files/IO/IO_Init.h"

void IO_Init() {}

void IO_Shutdown() {}

void Gesture_Shutdown() {}

void Function_Interaction_Register() {}

void Gamepad_Register() {}

void IO_Clear() {}
