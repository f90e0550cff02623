#include "Files/IO/IO_Init.h"

void IO_Init() {}

void IO_Shutdown() {}

void Gesture_Shutdown() {}

void Function_Interaction_Register() {}

void Gamepad_Register() {}

void IO_StartStep() {}

void IO_DispatchKeyboardEvents() {}

void IO_DispatchJoystickEvents() {}

void IO_DispatchMouseEvents() {}

void IO_DrawVirtualKeys() {}

void IO_ClearVirtualKeys() {}

void IO_ClearAll() {}

void IO_RediscoverGamepads() {}
