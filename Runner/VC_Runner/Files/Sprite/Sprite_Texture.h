#pragma once
#include <cstdint>

class CBitmap32;
class CSprite;

// What sprites need of the texture slots. Until device textures land these
// hand out no slots: run-time sprites keep their CPU bitmaps and masks, and
// their entries name texture 65535.

// Stand-in: device textures fill this: makes a texture slot (RGBA 8-bit)
// from a frame's bitmap, created on the device at once when preload is set;
// -1 when none could be made.
int32_t Sprite_CreateTextureSlot(const CBitmap32* bitmap, bool preload);
// Stand-in: device textures fill this: releases a texture slot.
void Sprite_FreeTextureSlot(int32_t slot);
// Stand-in: device textures fill this: copies a texture slot (same size and
// format); -1 when the source cannot be read.
int32_t Sprite_CopyTextureSlot(int32_t slot);
// Stand-in: device textures fill this: a new bitmap of a bitmap sprite's
// frame read back from its texture, or null.
CBitmap32* GenerateBitmapDataForFrame(const CSprite* sprite, int32_t frame);
