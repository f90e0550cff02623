#pragma once
#include <cstdint>
#include <vector>

// Surfaces: off-screen render targets that scripts create, draw into, draw
// with and read back; the application surface is one of them. This area
// keeps the surface table, the surface target stack (which drives the
// render-target stack of the device textures and restores viewport and view
// on pop), clears the current targets, reads pixels back (rows top first)
// and writes them, and draws surfaces as textured quads. What stays true: a
// surface that is bound or saved on the stack is never resized, and every
// change of target, viewport or surface flushes the vertex batch first.
// Main thread only.

struct DeviceTexture;
class TBitmap;

struct SurfaceRecord
{
    uint32_t id = 0;
    int32_t texture = -1; // texture slot, -1 while it has none
    uint32_t width = 0, height = 0;
};
static_assert(sizeof(SurfaceRecord) == 16);

constexpr int32_t kSurfaceStackSize = 17;
constexpr int32_t kSurfaceTargetSlots = 4;

// id -1 takes the next free id from the counter; a given id must already
// have a record, which is reused. The id, or -1.
int32_t Surface_Create(int32_t width, int32_t height, int32_t id, int32_t format);
bool Surface_Exists(int32_t id);
SurfaceRecord* Surface_Get(int32_t id);
// The application surface answers its pending size; -1 when absent.
int32_t Surface_GetWidth(int32_t id);
int32_t Surface_GetHeight(int32_t id);
int32_t Surface_GetTexture(int32_t id);
// The format of the surface's device texture, 0 when absent.
int32_t Surface_GetFormat(int32_t id);
int32_t Surface_GetCount();
// Appends the id of every surface, in increasing order.
void Surface_GetIds(std::vector<int32_t>& ids);

bool Surface_IsValidFormat(int32_t format);
bool Surface_IsFormatSupported(int32_t format);
const char* Surface_GetFormatName(int32_t format);

// The application surface stays unless force is set.
void Surface_Free(int32_t id, bool force);
// Every surface (device reset, display reset, shutdown); the application
// surface id becomes none.
void Surface_FreeAll();
// Rebuilds the surface at the new size, always in format 6: 1, or 0.
int32_t Surface_Resize(int32_t id, int32_t width, int32_t height);
// Bound in a slot or saved in any stack entry.
bool Surface_IsInUse(int32_t id);

bool Surface_PushTarget(int32_t slot, int32_t id);
bool Surface_PopTarget();
int32_t Surface_GetTarget();
int32_t Surface_GetTargetExt(int32_t slot);
int32_t Surface_GetStackDepth();
// Entries that would restore a destroyed camera restore the view instead.
void Surface_ForgetCamera(int32_t camera);

// The device viewport as last sent, x, y, w, h.
void Graphics_GetDeviceViewport(int32_t out[4]);
void Graphics_SetScissorRect(int32_t x, int32_t y, int32_t w, int32_t h);

// Pixel read-back and write. A read returns a new zero-filled buffer of
// w x h pixels of the texture's format (rows top first; the caller frees it
// with MemoryManager::Free), the part that lies on the texture in place; null
// when nothing of the rectangle lies on it.
uint8_t* Graphics_ReadTexturePixels(DeviceTexture* texture, int32_t x, int32_t y, int32_t w, int32_t h);
uint8_t* Graphics_GetTextureData(DeviceTexture* texture, int32_t x, int32_t y, int32_t w, int32_t h);
void Graphics_WriteTexturePixels(const void* pixels, DeviceTexture* texture, int32_t x, int32_t y, int32_t w,
                                 int32_t h);
// Reads a rectangle of the frame's back buffer (format 6); w and h come back
// as read.
uint8_t* Graphics_GrabScreenRect(int32_t x, int32_t y, int32_t* w, int32_t* h, int32_t* format);
// One back-buffer pixel (red in the low byte); false (and 0) when none.
bool Graphics_GetBackBufferPixel(int32_t x, int32_t y, uint32_t* result);
// A new 32-bit bitmap of a surface rectangle, zero outside the surface; null
// without a device, surface or texture, or for a format other than 6.
TBitmap* GR_Surface_Screenshot_Part(int32_t id, int32_t x, int32_t y, int32_t w, int32_t h);

// Drawing workers of the draw_surface built-ins; nothing for a missing surface.
void Surface_Draw(int32_t id, float x, float y);
void Surface_DrawExt(int32_t id, float x, float y, float xscale, float yscale, float angle, uint32_t colour,
                     float alpha);
void Surface_DrawGeneral(int32_t id, float left, float top, float width, float height, float x, float y,
                         float xscale, float yscale, float angle, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4,
                         float alpha);
// Raises "Trying to use non-existing surface." for a missing surface.
void Surface_DrawPartExt(int32_t id, float left, float top, float width, float height, float x, float y,
                         float xscale, float yscale, uint32_t colour, float alpha);
void Surface_DrawStretchedExt(int32_t id, float x, float y, float w, float h, uint32_t colour, float alpha);
void Surface_DrawTiledExt(int32_t id, float x, float y, float xscale, float yscale, uint32_t colour, float alpha);
// Copies a rectangle of a texture onto the destination surface (which the
// caller made the target) at (x, y).
void Surface_CopyRect(SurfaceRecord* destination, int32_t x, int32_t y, DeviceTexture* source, int32_t sx,
                      int32_t sy, int32_t w, int32_t h);
