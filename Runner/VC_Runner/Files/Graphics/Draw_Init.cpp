#include "Files/Graphics/Draw_Init.h"

#include "Files/IO/IO_Input.h"

void Draw_InitCircleTable() {}

void Window_InitDefaults() {}

void Camera_RegisterBuiltins() {}

void Graphics_RegisterFunctions() {}

void Draw_SetColour(uint32_t) {}

void Graphics_SetViewDirty() {}

// Stand-in: the window-to-room mapping through the views fills these; until
// it is built a room position is the device's window position.
float Window_MouseRoomX(int32_t device)
{
    return float(IO_GetDeviceMouseRawX(device));
}

float Window_MouseRoomY(int32_t device)
{
    return float(IO_GetDeviceMouseRawY(device));
}

void Draw_AllViews() {}

void Draw_RoomStart() {}
