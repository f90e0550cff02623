#include "Files/Sprite/Sprite_Init.h"

void Sprite_ShutdownDrawing() {}

void Font_Shutdown() {}

void Text_Shutdown() {}
