#include "Files/IO/IO_Init.h"

void IO_Init() {}

void IO_Shutdown() {}

void Gesture_Shutdown() {}

void Function_Interaction_Register() {}

void Gamepad_Register() {}

void IO_Clear() {}

int32_t IO_GetMouseButton(int32_t)
{
    return 0;
}
void IO_SetMouseButton(int32_t, int32_t) {}
int32_t IO_GetLastMouseButton(int32_t)
{
    return 0;
}
void IO_SetLastMouseButton(int32_t, int32_t) {}
int32_t IO_GetCurrentKey()
{
    return 0;
}
void IO_SetCurrentKey(int32_t) {}
int32_t IO_GetLastKey()
{
    return 0;
}
void IO_SetLastKey(int32_t) {}
uint32_t IO_GetLastChar()
{
    return 0;
}
void IO_SetLastChar(int32_t) {}
const char* IO_GetKeyboardString()
{
    return "";
}
void IO_SetKeyboardString(const char*) {}

void IO_StartStep() {}

void IO_DispatchKeyboardEvents() {}

void IO_DispatchJoystickEvents() {}

void IO_DispatchMouseEvents() {}

void IO_DrawVirtualKeys() {}

void IO_ClearVirtualKeys() {}

void IO_ClearAll() {}

void IO_RediscoverGamepads() {}
