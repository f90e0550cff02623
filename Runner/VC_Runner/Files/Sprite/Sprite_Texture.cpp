/*
 * Connects sprites to the texture slots: it makes, frees and copies slots, and reads a frame's
 * pixels back into a bitmap. The slot functions work on plain slot numbers and leave the keeping
 * of them to the caller. GenerateBitmapDataForFrame goes the other way, from a frame's page entry
 * to its device texture and then to a new bitmap with the cropped image set at its offset in the
 * full frame.
 */
#include "Files/Sprite/Sprite_Texture.h"

#include "Files/Graphics/TexturePage.h"
#include "Files/Graphics_API/DeviceTexture.h"
#include "Platform/Bitmap.h"
#include "Files/Code/Error.h"
#include "Files/Graphics/EmbeddedImage.h"
#include "Files/Graphics/TextureGroup.h"
#include "Files/Graphics_API/Surface.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Platform/MemoryManager.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

int32_t Sprite_CreateTextureSlot(const CBitmap32* bitmap, bool preload)
{
    const int32_t id = Texture_CreateFromBitmap(bitmap);
    // The slot is looked up again because the creation may have failed; prefetching is then
    // skipped and the failed id goes back as it is.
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
    // Copying needs pixels held in the device texture's store, so a slot without them, or one
    // marked borrowed, gives -1.
    if (!t || !t->store || p->borrowed) return -1;
    const auto size = uint32_t(Texture_DataSize(t->format, t->width, t->height));
    const int32_t copy = Texture_CreateFromData(t->width, t->height, t->store, size, t->format);
    if (TexturePage* c = Texture_GetSlot(copy))
    {
        // The copy is created from the device texture's size, so the page's own width and height
        // are carried over separately in case they differ.
        c->width = p->width;
        c->height = p->height;
    }
    return copy;
}

CBitmap32* GenerateBitmapDataForFrame(const CSprite* sprite, int32_t frame)
{
    if (!sprite || sprite->m_spriteType != SPRITE_BITMAP || frame < 0 || frame >= sprite->m_numFrames) return nullptr;
    // Any frame with an entry reads back: data-file sprites hold no texture
    // slots of their own and a loaded strip holds one for all its frames.
    TexturePageEntry* e = nullptr;
    int32_t id = -1;
    if (!sprite->GetFrameTexture(frame, &e, &id) || !e) return nullptr;
    const int32_t slot = int32_t(uint16_t(e->texture));
    if (!Texture_Prepare(slot, false, false, false, true)) return nullptr;
    DeviceTexture* t = Texture_GetDeviceTexture(slot);
    if (!t) return nullptr;
    if (t->format != 6)
    {
        Error_Raise("GenerateBitmapDataForFrame() - can't use texture with format %s, must be %s",
                    Surface_GetFormatName(int32_t(t->format)), Surface_GetFormatName(6));
        return nullptr;
    }
    const int32_t pw = e->width, ph = e->height, tw = e->cropWidth, th = e->cropHeight;
    // Sizes below 1 stop here, before they are used as divisors for the scales.
    if (pw < 1 || ph < 1 || tw < 1 || th < 1) return nullptr;
    uint8_t* page = Graphics_ReadTexturePixels(t, e->x, e->y, pw, ph);
    if (!page) return nullptr;
    const auto* src = reinterpret_cast<const uint32_t*>(page);
    // The frame, its offsets and its target size are in the sprite's pixels;
    // only the rectangle on the page may be smaller (a page kept at a lower
    // scale), and is stretched to the target size.
    const float sx = float(tw) / float(pw), sy = float(th) / float(ph);
    // Growing the bitmap to at least the target size keeps bw - tw and bh - th at zero or more, as
    // the clamp of the offsets needs. The image then fits even if the entry's frame size is too
    // small.
    const int32_t bw = std::max(int32_t(e->frameWidth), tw);
    const int32_t bh = std::max(int32_t(e->frameHeight), th);
    std::vector<uint32_t> pixels(size_t(bw) * size_t(bh), 0);
    const float fx = float(e->xOffset), fy = float(e->yOffset);
    const int32_t ox = std::clamp(int32_t(fx), 0, bw - tw), oy = std::clamp(int32_t(fy), 0, bh - th);
    if (tw == pw && th == ph)
    {
        for (int32_t y = 0; y < th; ++y)
            std::memcpy(&pixels[size_t(oy + y) * size_t(bw) + size_t(ox)], src + size_t(y) * size_t(pw),
                        size_t(tw) * 4);
    }
    else
    {
        // Nearest page pixel for each target pixel.
        const float du = sx > 0 ? 1.0f / sx : 1.0f, dv = sy > 0 ? 1.0f / sy : 1.0f;
        float v = fy - std::floor(fy);
        for (int32_t y = 0; y < th; ++y, v += dv)
        {
            // The added steps can run past the last row through the starting fraction or rounding,
            // so the row is held at ph - 1; columns are held the same way.
            const int32_t row = std::min(int32_t(v), ph - 1);
            float u = fx - std::floor(fx);
            for (int32_t x = 0; x < tw; ++x, u += du)
                pixels[size_t(oy + y) * size_t(bw) + size_t(ox + x)] =
                    src[size_t(row) * size_t(pw) + size_t(std::min(int32_t(u), pw - 1))];
        }
    }
    MemoryManager::Free(page);
    return new CBitmap32(CBitmap32::FromPixels(bw, bh, pixels.data()));
}
