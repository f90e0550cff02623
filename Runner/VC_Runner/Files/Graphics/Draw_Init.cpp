#include "Files/Graphics/Draw_Init.h"

void Draw_InitCircleTable() {}

void Window_InitDefaults() {}

void Camera_RegisterBuiltins() {}

void Graphics_RegisterFunctions() {}

void Draw_SetColour(uint32_t) {}

float Window_MouseRoomX(int32_t)
{
    return 0.0f;
}

float Window_MouseRoomY(int32_t)
{
    return 0.0f;
}

void Draw_AllViews() {}

void Draw_RoomStart() {}
