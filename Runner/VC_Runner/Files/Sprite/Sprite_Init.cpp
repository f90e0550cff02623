#include "Files/Sprite/Sprite_Init.h"

void Resource_RegisterFunctions() {}

void Sprite_ShutdownDrawing() {}

void Sprite_Shutdown() {}

void Background_Shutdown() {}

void Font_Shutdown() {}

void Text_Shutdown() {}
