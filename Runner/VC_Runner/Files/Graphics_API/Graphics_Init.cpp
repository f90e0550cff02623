#include "Files/Graphics_API/Graphics_Init.h"

// Stand-in: no-op entry points of the texture, batch, shader and effects
// areas, which fill them when they land.

void TextureLoadManager_Startup() {}

// Stand-in: the unchecked vertex builder fills this when it is built; until
// then the checking handlers stay registered in release mode too.
void VertexBuilder_SetChecked(bool) {}

void Graphics_RemoveDeviceResetHook() {}

void Texture_FreeAllSlots() {}

void TextureLoadManager_Service() {}

void Effects_Init() {}

void Effects_Clear() {}

void Effects_Step() {}

void Effects_CallRoomMethod(const char*) {}
