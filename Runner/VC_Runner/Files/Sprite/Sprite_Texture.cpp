#include "Files/Sprite/Sprite_Texture.h"

#include "Files/Graphics/TexturePage.h"
#include "Files/Graphics_API/DeviceTexture.h"
#include "Platform/Bitmap.h"

int32_t Sprite_CreateTextureSlot(const CBitmap32* bitmap, bool preload)
{
    const int32_t id = Texture_CreateFromBitmap(bitmap);
    if (preload)
        if (TexturePage* p = Texture_GetSlot(id)) Graphics_PrefetchTexture(p->texture);
    return id;
}

void Sprite_FreeTextureSlot(int32_t slot)
{
    Texture_Free(slot);
}

int32_t Sprite_CopyTextureSlot(int32_t slot)
{
    const TexturePage* p = Texture_GetSlot(slot);
    const DeviceTexture* t = p ? p->texture : nullptr;
    if (!t || !t->store || p->borrowed) return -1;
    const uint32_t size = t->width * t->height * uint32_t(Texture_BytesPerPixel(int32_t(t->format)));
    const int32_t copy = Texture_CreateFromData(t->width, t->height, t->store, size, t->format);
    if (TexturePage* c = Texture_GetSlot(copy))
    {
        c->width = p->width;
        c->height = p->height;
    }
    return copy;
}

// Stand-in: reading a frame back from a GPU-only texture comes with the
// surfaces area's read-back; until then bitmap sprites keep their own bitmaps.
CBitmap32* GenerateBitmapDataForFrame(const CSprite*, int32_t)
{
    return nullptr;
}
