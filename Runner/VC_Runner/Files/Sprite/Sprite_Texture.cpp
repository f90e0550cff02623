#include "Files/Sprite/Sprite_Texture.h"

int32_t Sprite_CreateTextureSlot(const CBitmap32*, bool)
{
    return -1;
}

void Sprite_FreeTextureSlot(int32_t) {}

int32_t Sprite_CopyTextureSlot(int32_t)
{
    return -1;
}

CBitmap32* GenerateBitmapDataForFrame(const CSprite*, int32_t)
{
    return nullptr;
}
