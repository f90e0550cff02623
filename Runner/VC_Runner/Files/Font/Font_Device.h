#pragma once
#include <cstdint>

#include "Files/Graphics_API/Graphics_Batch.h" // TexturedVertex

// What fonts and text need of the graphics device, the vertex batch and the
// drawing state. None of those exist yet, so every entry point here is a
// stand-in that keeps just enough state for text to be laid out, recorded
// and checked.

// Stand-in: the vertex batch fills this: reserves six vertices (two
// triangles) on a texture for the caller to fill. Until the batch exists the
// quads are recorded for tests (FontDevice_Recorded).
inline TexturedVertex* FontDevice_ReserveQuad(int32_t texture);
// Stand-in: device textures fill this: copies a rectangle of a glyph cache's
// CPU pixels (32-bit RGBA, stride in pixels) to its device texture.
void FontDevice_UploadRect(int32_t texture, const uint32_t* pixels, int32_t stride, int32_t x, int32_t y,
                           int32_t width, int32_t height);
// Stand-in: device textures fill these: a texture of width x height pixels
// for a glyph cache (its id), its release, and the size of any texture
// (false when the id names none; such a texture is not drawn).
int32_t FontDevice_CreateTexture(int32_t width, int32_t height);
void FontDevice_FreeTexture(int32_t texture);
bool FontDevice_TextureSize(int32_t texture, int32_t* width, int32_t* height);
void FontDevice_SetTextureSize(int32_t texture, int32_t width, int32_t height);
// Stand-in: the vertex batch fills this: draws what is pending (also counted
// for tests).
void FontDevice_Flush();
// Stand-in: the graphics device fills this: the frame number it advances
// once per frame at the end of the scene.
uint32_t FontDevice_FrameNumber();
void FontDevice_AdvanceFrame();
// Stand-in: the drawing state fills these: the drawing colour (alpha in the
// top byte), the drawing alpha, the drawing depth, and whether a user shader
// is current.
uint32_t FontDevice_DrawColour();
float FontDevice_DrawAlpha();
float FontDevice_DrawDepth();
bool FontDevice_UserShaderSet();
void FontDevice_SetDrawState(uint32_t colour, float alpha, float depth);
// Stand-in: the drawing state fills this: whether shader_enable_corner_id is on.
bool FontDevice_CornerIdsEnabled();
void FontDevice_SetCornerIds(bool on);

// What the stand-ins recorded (tests and the text benchmark).
struct RecordedQuad
{
    TexturedVertex v[6];
    int32_t texture;
    int32_t unused[3]; // keeps every quad on a 16-byte boundary
};
struct FontDeviceRecord
{
    RecordedQuad* quads = nullptr;
    int32_t count = 0, capacity = 0;
    // When set, the record starts over after this many quads, as a batch
    // that draws when full does (the benchmark); total counts them all.
    int32_t wrapAt = 0;
    int64_t total = 0;
    int32_t flushes = 0;
    int32_t uploads = 0;
};
FontDeviceRecord& FontDevice_Recorded();
extern FontDeviceRecord g_FontDeviceRecord;
TexturedVertex* FontDevice_ReserveQuadSlow(int32_t texture);

inline TexturedVertex* FontDevice_ReserveQuad(int32_t texture)
{
    FontDeviceRecord& r = g_FontDeviceRecord;
    if (r.count < r.capacity && (r.wrapAt <= 0 || r.count < r.wrapAt))
    {
        ++r.total;
        RecordedQuad& q = r.quads[r.count++];
        q.texture = texture;
        return q.v;
    }
    return FontDevice_ReserveQuadSlow(texture);
}
void FontDevice_ClearRecord();

// Stand-in: sprite drawing fills this: draws a sprite frame at (x, y)
// scaled and turned, in a colour and alpha (the glyphs of sprite fonts).
// Until then the frames are only counted.
void FontDevice_DrawSpriteFrame(int32_t sprite, int32_t frame, float x, float y, float xscale, float yscale,
                                float angle, uint32_t colour, float alpha);
int32_t FontDevice_SpriteFramesDrawn();
