/*
 * Connects fonts and text to texture slots, the vertex batch and the drawing state. Textures are
 * named by slot id, with -1 for failure, and pixels reach one by way of its CPU copy followed by a
 * region update. Most other functions pass straight through to the drawing layer. A global record
 * counts uploads and flushes and, while recording is on, collects glyph quads in place of the
 * batch.
 */
#include "Files/Font/Font_Device.h"

#include "Files/Graphics/Draw.h"
#include "Files/Graphics/EmbeddedImage.h"
#include "Files/Graphics/Image.h"
#include "Files/Graphics/TexturePage.h"
#include "Files/Graphics_API/DeviceTexture.h"
#include "Files/Graphics_API/Graphics.h"
#include "Files/Graphics_API/Graphics_Init.h"
#include "Files/Shader/Shader.h"
#include "Files/Sprite/Sprite.h"
#include "Files/Sprite/Sprite_Class.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

FontDeviceRecord g_FontDeviceRecord;

namespace
{
int32_t g_SpriteFrames = 0;

// The slot's own device texture (not one it borrows).
DeviceTexture* OwnDeviceTexture(int32_t texture)
{
    const TexturePage* p = Texture_GetSlot(texture);
    return p && !p->borrowed ? p->texture : nullptr;
}
} // namespace

// A negative id is refused before the lookup. out is written only on success, so on false it still
// holds what the caller put there.
bool FontDevice_FetchTexture(int32_t texture, FontDrawTexture* out)
{
    const TexturePage* p = texture >= 0 ? Texture_Get(texture, false, false, false, true) : nullptr;
    if (!p || !p->texture || p->textureWidth == 0 || p->textureHeight == 0)
        return false;
    out->id = texture;
    out->device = p->texture;
    out->invW = p->invTextureWidth;
    out->invH = p->invTextureHeight;
    return true;
}

bool FontDevice_TextureSize(int32_t texture, int32_t* width, int32_t* height)
{
    const TexturePage* p = Texture_GetSlot(texture);
    if (!p || p->textureWidth == 0 || p->textureHeight == 0)
        return false;
    *width = p->textureWidth;
    *height = p->textureHeight;
    return true;
}

int32_t FontDevice_CreateTexture(int32_t width, int32_t height)
{
    if (width <= 0 || height <= 0)
        return -1;
    const int32_t id = Texture_CreateRenderTarget(uint32_t(width), uint32_t(height), false, 6);
    DeviceTexture* t = OwnDeviceTexture(id);
    // The CPU pixels are required, since both the fill below and later uploads write to them.
    // Without them the slot is given back and the caller gets -1.
    if (!t || !t->store)
    {
        Texture_Free(id);
        return -1;
    }
    // Empty pixels: white with no coverage, so glyph edges blend to white.
    uint32_t* pixels = reinterpret_cast<uint32_t*>(t->store);
    // Sized by the texture's own width and height, not by the requested ones.
    std::fill(pixels, pixels + size_t(t->width) * t->height, 0x00FFFFFFu);
    return id;
}

int32_t FontDevice_CreateImageTexture(const uint8_t* image, uint32_t size)
{
    int32_t w = -1, h = -1;
    // The decoded pixels belong to the shared PNG reader and are copied here.
    const uint8_t* pixels = Image_DecodePNG(image, size, w, h, false);
    if (!pixels || w <= 0 || h <= 0)
        return -1;
    // Four bytes per pixel: a 256 x 128 image passes 131072 bytes.
    return Texture_CreateFromData(uint32_t(w), uint32_t(h), pixels, uint32_t(w) * uint32_t(h) * 4, 6);
}

int32_t FontDevice_CreateBuiltInTexture(int32_t image)
{
    DeviceTexture* t = EmbeddedImage_CreateTexture(image);
    if (!t)
        return -1;
    return Texture_CreateFromDeviceTexture(t, t->width, t->height);
}

// An id without a slot is ignored, so callers need not check it first.
void FontDevice_FreeTexture(int32_t texture)
{
    if (Texture_GetSlot(texture))
        Texture_Free(texture);
}

void FontDevice_UploadRect(int32_t texture, const uint32_t* pixels, int32_t stride, int32_t x, int32_t y,
                           int32_t width, int32_t height)
{
    // Counts calls, including those that end up copying nothing.
    ++g_FontDeviceRecord.uploads;
    DeviceTexture* t = OwnDeviceTexture(texture);
    if (!t || !t->store || !pixels)
        return;
    // Clips the rectangle to the texture and to the source row: x = -2 with width 10 becomes
    // columns 0 to 7. Source height is not known here, so pixels must hold at least y1 rows.
    const int32_t x0 = std::max(x, 0), y0 = std::max(y, 0);
    const int32_t x1 = std::min({x + width, int32_t(t->width), stride});
    const int32_t y1 = std::min(y + height, int32_t(t->height));
    if (x1 <= x0 || y1 <= y0)
        return;
    uint32_t* store = reinterpret_cast<uint32_t*>(t->store);
    // Source and texture share coordinates, so pixels points to the corner of the whole cache
    // image, not of the rectangle. Rows are copied singly because stride and texture width may
    // differ.
    for (int32_t row = y0; row < y1; ++row)
        std::memcpy(store + size_t(row) * t->width + size_t(x0), pixels + size_t(row) * size_t(stride) + size_t(x0),
                    size_t(x1 - x0) * 4);
    // Comes after the copy, since it announces the region that has just changed in the CPU pixels.
    Graphics_UpdateTextureRegion(t, x0, y0, x1 - x0, y1 - y0);
}

void FontDevice_Flush()
{
    ++g_FontDeviceRecord.flushes;
    Graphics_FlushBatch();
}

uint32_t FontDevice_FrameNumber()
{
    return uint32_t(Vertex_GetFrameNumber());
}

void FontDevice_AdvanceFrame()
{
    Vertex_EndFrame();
}

float FontDevice_DrawDepth()
{
    return Win32_GetCurrentDepth();
}

bool FontDevice_UserShaderSet()
{
    return Shader_GetPending() != nullptr;
}

// Text takes the drawing colour, alpha and corner-id switch of the drawing state.
uint32_t FontDevice_DrawColour()
{
    return Draw_GetColour();
}

float FontDevice_DrawAlpha()
{
    return Draw_GetAlpha();
}

void FontDevice_SetDrawState(uint32_t colour, float alpha, float depth)
{
    Draw_SetAlpha(alpha);
    Draw_SetColourWord(colour);
    Win32_SetCurrentDepth(depth);
}

bool FontDevice_CornerIdsEnabled()
{
    return Draw_CornerIdsEnabled();
}

void FontDevice_SetCornerIds(bool on)
{
    Draw_SetCornerIds(on);
}

void FontDevice_DrawSpriteFrame(int32_t sprite, int32_t frame, float x, float y, float xscale, float yscale,
                                float angle, uint32_t colour, float alpha)
{
    // Counted before the lookup, so a request for a missing sprite counts although nothing is
    // drawn.
    ++g_SpriteFrames;
    if (CSprite* s = Sprite_Get(sprite)) s->Draw(float(frame), x, y, xscale, yscale, angle, colour, alpha);
}

void FontDevice_DrawSpriteFrameCorners(int32_t sprite, int32_t frame, float x, float y, float xscale, float yscale,
                                       float angle, const uint32_t colours[4], float alpha)
{
    ++g_SpriteFrames;
    if (CSprite* s = Sprite_Get(sprite))
        s->DrawGeneral(frame, 0, 0, float(s->m_width), float(s->m_height), x, y, xscale, yscale, angle, colours[0],
                       colours[1], colours[2], colours[3], alpha);
}

int32_t FontDevice_SpriteFramesDrawn()
{
    return g_SpriteFrames;
}

// ---------------------------------------------------------------------------
// The test record

FontDeviceRecord& FontDevice_Recorded()
{
    return g_FontDeviceRecord;
}

// Frees the quad list, so pointers into it become invalid, and zeroes the counters. The recording
// flag is saved first because the reset would clear it.
void FontDevice_ClearRecord()
{
    const bool recording = g_FontDeviceRecord.recording;
    std::free(g_FontDeviceRecord.quads);
    g_FontDeviceRecord = FontDeviceRecord{};
    g_FontDeviceRecord.recording = recording;
}

void FontDevice_SetRecording(bool on)
{
    g_FontDeviceRecord.recording = on;
}

// Adds one quad and returns its six vertices, which the caller must fill, as they are not
// initialised. The pointer holds only until the next call, since growing may move the list.
TexturedVertex* FontDevice_RecordQuad(int32_t texture)
{
    FontDeviceRecord& r = g_FontDeviceRecord;
    ++r.total;
    if (r.count == r.capacity)
    {
        // Capacity goes 0, 64, 128 and so on. The first growth passes a null pointer, for which
        // realloc acts like malloc; ClearRecord therefore releases the list with free.
        r.capacity = r.capacity ? r.capacity * 2 : 64;
        r.quads = static_cast<RecordedQuad*>(std::realloc(r.quads, sizeof(RecordedQuad) * size_t(r.capacity)));
    }
    RecordedQuad& q = r.quads[r.count++];
    q.texture = texture;
    return q.v;
}
