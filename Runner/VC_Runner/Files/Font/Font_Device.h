#pragma once
#include "Files/Graphics_API/Graphics_Batch.h"

#include <cstdint>

// What fonts and text need of the graphics device, the vertex batch and the
// drawing state, in one place. Texture ids are texture slots; glyph quads go
// into the vertex batch, or, while a test records them, into a plain list.

struct DeviceTexture;

// What a drawn glyph quad samples: the slot's device texture and its size.
struct FontDrawTexture
{
    int32_t id = -1;
    DeviceTexture* device = nullptr;
    float invW = 0, invH = 0;
};
// The texture a font draws from this frame; false when the id names none
// (nothing is drawn then).
bool FontDevice_FetchTexture(int32_t texture, FontDrawTexture* out);

// Reserves six vertices (two triangles) on a texture for the caller to fill.
inline TexturedVertex* FontDevice_ReserveQuad(const FontDrawTexture& texture);

// A glyph cache texture of width x height empty pixels (its slot), and the
// texture of an encoded image held by the program (the default fonts).
int32_t FontDevice_CreateTexture(int32_t width, int32_t height);
int32_t FontDevice_CreateImageTexture(const uint8_t* image, uint32_t size);
int32_t FontDevice_CreateBuiltInTexture(int32_t image);
void FontDevice_FreeTexture(int32_t texture);
// The size of a texture's device copy; false when the id names none.
bool FontDevice_TextureSize(int32_t texture, int32_t* width, int32_t* height);
// Copies a rectangle of a glyph cache's CPU pixels (32-bit RGBA, stride in
// pixels) to its device texture.
void FontDevice_UploadRect(int32_t texture, const uint32_t* pixels, int32_t stride, int32_t x, int32_t y,
                           int32_t width, int32_t height);
// Draws what the batch holds (also counted for tests).
void FontDevice_Flush();
// The frame number the graphics device advances at the end of each scene,
// and that end of scene (tests step frames with it).
uint32_t FontDevice_FrameNumber();
void FontDevice_AdvanceFrame();
// The drawing depth and whether a game shader is set.
float FontDevice_DrawDepth();
bool FontDevice_UserShaderSet();
// The drawing colour (alpha in the top byte) and the drawing alpha of the
// drawing state; tests set them (and the depth) in one call.
uint32_t FontDevice_DrawColour();
float FontDevice_DrawAlpha();
void FontDevice_SetDrawState(uint32_t colour, float alpha, float depth);
// Whether shader_enable_corner_id is on (the drawing state's switch).
bool FontDevice_CornerIdsEnabled();
void FontDevice_SetCornerIds(bool on);

// What tests record in place of the batch: every quad with its texture id.
struct RecordedQuad
{
    TexturedVertex v[6];
    int32_t texture;
    int32_t unused[3]; // keeps every quad on a 16-byte boundary
};
struct FontDeviceRecord
{
    bool recording = false;
    RecordedQuad* quads = nullptr;
    int32_t count = 0, capacity = 0;
    int64_t total = 0;
    int32_t flushes = 0;
    int32_t uploads = 0;
};
FontDeviceRecord& FontDevice_Recorded();
extern FontDeviceRecord g_FontDeviceRecord;
TexturedVertex* FontDevice_RecordQuad(int32_t texture);
// Empties the record; recording stays as it was.
void FontDevice_ClearRecord();
// Sends quads to the record (on) or the batch (off).
void FontDevice_SetRecording(bool on);

inline TexturedVertex* FontDevice_ReserveQuad(const FontDrawTexture& texture)
{
    if (__builtin_expect(g_FontDeviceRecord.recording, 0))
        return FontDevice_RecordQuad(texture.id);
    return static_cast<TexturedVertex*>(Vertex_AllocVerts(kPrimTriangleList, texture.device, 24, 6));
}

// Draws a sprite frame at (x, y) scaled and turned, in a colour and alpha
// (the glyphs of sprite fonts); the frames drawn are counted for tests.
void FontDevice_DrawSpriteFrame(int32_t sprite, int32_t frame, float x, float y, float xscale, float yscale,
                                float angle, uint32_t colour, float alpha);
// The whole frame from its top-left corner (no origin), turned about it,
// with a colour per corner: top-left, top-right, bottom-right, bottom-left.
void FontDevice_DrawSpriteFrameCorners(int32_t sprite, int32_t frame, float x, float y, float xscale, float yscale,
                                       float angle, const uint32_t colours[4], float alpha);
int32_t FontDevice_SpriteFramesDrawn();
