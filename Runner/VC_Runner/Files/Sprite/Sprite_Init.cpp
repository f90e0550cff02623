/*
 * Supplies a drawing shutdown step that does nothing when called.
 */
#include "Files/Sprite/Sprite_Init.h"

void Sprite_ShutdownDrawing() {}

