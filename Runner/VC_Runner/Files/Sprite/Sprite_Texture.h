#pragma once
#include <cstdint>

class CBitmap32;
class CSprite;

// What sprites need of the texture slots.

// Makes a texture slot (RGBA 8-bit) from a frame's bitmap, created on the
// device at once when preload is set; -1 when none could be made.
int32_t Sprite_CreateTextureSlot(const CBitmap32* bitmap, bool preload);
// Releases a texture slot.
void Sprite_FreeTextureSlot(int32_t slot);
// Copies a texture slot (same size and format); -1 when the source cannot be read.
int32_t Sprite_CopyTextureSlot(int32_t slot);
// A new bitmap of a bitmap sprite's frame read back from its texture (the
// whole frame, transparent around the cropped image), or null.
CBitmap32* GenerateBitmapDataForFrame(const CSprite* sprite, int32_t frame);
