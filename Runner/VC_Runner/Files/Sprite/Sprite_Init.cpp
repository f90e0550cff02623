#include "Files/Sprite/Sprite_Init.h"

void Sprite_ShutdownDrawing() {}

#include "Files/Sprite/Sprite_Class.h"

// Stand-in: vector sprites fill this with their renderer (shapes as triangle
// meshes); until then a vector frame draws nothing.
void CSprite::DrawVectorFrame(int32_t, float, float, float, float, float, float, float, uint32_t, float) {}
