#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

// Texture slots: every texture the engine draws with is a texture id, an
// index into one growable table of slots. Slots come from the data file's
// TXTR records at load time and, while the game runs, from images, pixels,
// surfaces, glyph caches and the built-in images. The table only grows;
// released run-time slots are reused lowest id first. Texture page entries
// hold ids in 16 bits, so ids stay below 32768. A slot whose pixels are not
// loaded yet borrows a fallback texture's device texture while it is drawn.
// Main thread only.

struct DeviceTexture;
class CBitmap32;

struct TexturePage
{
    DeviceTexture* texture = nullptr; // null while the pixels are not loaded
    uint16_t width = 0, height = 0;
    float invTextureWidth = 1.0f, invTextureHeight = 1.0f;
    uint16_t textureWidth = 0, textureHeight = 0;
    uint32_t mipCount = 0;
    int32_t txtrIndex = -1; // -1: made while the game runs
    uint32_t fileNumber = 0;
    int32_t groupIndex = -1;
    int32_t loadError = 0;
    uint8_t inUse = 0;
    uint8_t borrowed = 0; // texture is a fallback's, not this slot's own
    uint8_t internal = 0;
    // Changes whenever the slot is given out anew, so that a holder of an id
    // can tell its texture from a later one that reuses the slot.
    uint32_t serial = 0;
};

int32_t Texture_GetSlotCount();
int32_t Texture_AllocSlot();
int32_t Texture_CreateFromChunk(const uint8_t* data, uint32_t size, bool scalable);
int32_t Texture_CreateFromData(uint32_t width, uint32_t height, const uint8_t* data, uint32_t size, uint32_t format);
int32_t Texture_CreateFromImage(const uint8_t* data, uint32_t size);
int32_t Texture_CreateFromBitmap(const CBitmap32* bitmap);
int32_t Texture_CreateRenderTarget(uint32_t width, uint32_t height, bool renderTarget, uint32_t format);
int32_t Texture_CreateFromDeviceTexture(DeviceTexture* texture, uint32_t width, uint32_t height);
int32_t Texture_CreateFromAlpha(uint32_t width, uint32_t height, const uint8_t* coverage);
// surface_depth_disable: render targets made later get no depth buffer.
void Texture_SetSurfaceDepth(bool on);
bool Texture_GetSurfaceDepth();

// Reads the TXTR chunk (the TPAG payload already located): a slot per
// record, then the page entries' texture fields rewritten to texture ids.
// False when the chunk is damaged.
bool Texture_LoadChunk(const uint8_t* payload, uint32_t size, const uint8_t* base);
// The texture id made for each TXTR record.
const std::vector<int32_t>& Texture_GetTXTRMap();

void Texture_Free(int32_t id);
void Texture_FreeAllSlots();
void Texture_Shutdown();
// The table itself, read inline by the lookup below: every drawn quad asks.
extern std::vector<TexturePage*> g_TextureSlots;
inline TexturePage* Texture_GetSlot(int32_t id)
{
    if (id < 0 || std::size_t(id) >= g_TextureSlots.size()) return nullptr;
    TexturePage* p = g_TextureSlots[std::size_t(id)];
    return p->inUse ? p : nullptr;
}
TexturePage* Texture_Get(int32_t id, bool readyAnyway, bool force, bool synchronous, bool wholeGroup);
DeviceTexture* Texture_GetDeviceTexture(int32_t id);
double Texture_GetWidthFraction(intptr_t value);
double Texture_GetHeightFraction(intptr_t value);
void Texture_Preload(int32_t id);
void Texture_SetPriority(int32_t id, int32_t priority);
void Texture_FlushAll(bool includeKept);
void Texture_RefreshGroupStatus(int32_t id);
