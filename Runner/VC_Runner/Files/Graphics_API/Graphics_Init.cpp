#include "Files/Graphics_API/Graphics_Init.h"

// Stand-in: no-op entry points of the effects area, which fills them when it
// lands.

void Graphics_RemoveDeviceResetHook() {}

void Effects_Init() {}

void Effects_Clear() {}

void Effects_Step() {}

void Effects_CallRoomMethod(const char*) {}
