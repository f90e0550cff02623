#include "Files/Graphics_API/Graphics_Init.h"

// Stand-in: no-op entry points of the texture and effects areas, which fill
// them when they land.

void TextureLoadManager_Startup() {}

void Graphics_RemoveDeviceResetHook() {}

void Texture_FreeAllSlots() {}

void TextureLoadManager_Service() {}

void Effects_Init() {}

void Effects_Clear() {}

void Effects_Step() {}

void Effects_CallRoomMethod(const char*) {}
