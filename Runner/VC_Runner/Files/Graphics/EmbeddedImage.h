#pragma once
#include <cstddef>
#include <cstdint>

// Images that come with every game without being its assets: the data file's
// embedded images (EMBI: named texture page entries such as the fallback
// texture and replacements for the particle shapes), and the engine's own
// built-in image table (the particle shapes, the debug font and the particle
// texture), made at build time. Nothing here copies image data: EMBI entries
// point into the loaded data file and built-in images into the program, and
// the texture code never frees either.

// A texture page entry as stored in the data file (22 bytes, little-endian,
// used in place): source rectangle on the texture, where the cropped image
// sits in its frame, the crop and frame sizes, and the texture id.
#pragma pack(push, 1)
struct TexturePageEntry
{
    uint16_t x, y, width, height;
    int16_t xOffset, yOffset;
    uint16_t cropWidth, cropHeight;
    uint16_t frameWidth, frameHeight;
    int16_t texture;
};
#pragma pack(pop)
static_assert(sizeof(TexturePageEntry) == 22);

struct EmbeddedImage
{
    const char* name;              // in the data file; null for none
    const TexturePageEntry* entry; // in the data file; null for none
};

// The fallback embedded image (the first whose name contains
// "fallbacktexture"), or null.
extern const EmbeddedImage* g_pFallbackEmbeddedImage;

// Forgets the embedded images of a previous data file.
void EmbeddedImage_Clear();
// Reads EMBI: +0 u32 version (must be 1), +4 u32 count, then count pairs of
// u32 file offsets (name, texture page entry; 0 for none). False for another
// version; bad offsets mark the data file damaged.
bool EmbeddedImage_LoadChunk(const uint8_t* payload, uint32_t size, const uint8_t* base);
int32_t EmbeddedImage_GetCount();
// The first image whose name equals name (or contains it, bySubstring);
// null for a null name or no match.
const EmbeddedImage* EmbeddedImage_Find(const char* name, bool bySubstring);
// Chooses the fallback embedded image (after every chunk is read).
void Texture_FindFallback();

// ---------------------------------------------------------------------------
// The built-in image table: +0 i32 count, then count pairs of u32 (size,
// offset from the table's start), then the encoded images.

constexpr int32_t kBuiltInImageCount = 17;
constexpr int32_t kBuiltInFontImage = 15;
constexpr int32_t kBuiltInParticleImage = 16;
// The engine's table (generated at build time).
extern const uint8_t g_BuiltInImageTable[];
// Glyph rectangles {x, y, width, height} on built-in image 15 for the
// characters 32 to 136.
constexpr int32_t kBuiltInFontFirst = 32;
constexpr int32_t kBuiltInFontCount = 105;
extern const uint8_t g_BuiltInFontGlyphs[kBuiltInFontCount][4];

// Registers a table (start-up, before the data file is read).
void EmbeddedImage_Init(const uint8_t* table);
int32_t EmbeddedImage_GetBuiltInCount();
// Data and size of built-in image index; false for an index out of range.
bool EmbeddedImage_GetBuiltIn(int32_t index, const uint8_t*& data, uint32_t& size);
// True for an address inside the registered table's images.
bool EmbeddedImage_IsBuiltIn(const void* address);

struct DeviceTexture;
// A device texture whose encoded source is built-in image index (decoded on
// first use, never freed); null for an index out of range.
DeviceTexture* EmbeddedImage_CreateTexture(int32_t index);
