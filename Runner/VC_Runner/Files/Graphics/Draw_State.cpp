/*
 * Keeps the current draw colour and alpha, and gathers one user primitive at a time in a static
 * buffer. Begin resolves a texture number to a texture slot or a page entry and empties the
 * buffer, the vertex calls append to it, and the end copies it into the batch if the texture is
 * still the same one. Colours are 32-bit words with alpha in the top byte, and alpha is also held
 * apart so that setting a colour keeps it. All of this is file-wide state, so primitives cannot be
 * nested.
 */
#include "Files/Code/Error.h"
#include "Files/Graphics/Draw.h"
#include "Files/Graphics/EmbeddedImage.h"
#include "Files/Graphics/TextureGroup.h"
#include "Files/Graphics/TexturePage.h"
#include "Files/Graphics_API/DeviceTexture.h"
#include "Files/Graphics_API/Graphics.h"
#include "Files/Graphics_API/Graphics_Batch.h"

#include "Files/Background/Background.h"
#include "Files/IO/DataReader.h"
#include "Files/Runner/LoadGame.h"
#include "Files/Sprite/Sprite.h"
#include "Files/Sprite/Sprite_Class.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

// The drawing state, the circle table, quad colours and the user primitive.

namespace
{
uint32_t s_colour = 0xFF000000u;
uint32_t s_defaultColour = 0xFFFFFFFFu;
// Kept beside s_colour because Draw_SetColour rebuilds the top byte from it.
uint32_t s_alphaByte = 255;
bool s_cornerIds = false;

// The layout copied raw into the batch, so field order and size must match the 24-byte stride
// passed in Draw_PrimitiveEnd.
struct PrimitiveVertex
{
    float u, v;
    uint32_t colour;
    float x, y, z;
};
static_assert(sizeof(PrimitiveVertex) == 24);

struct PrimitiveState
{
    int32_t kind = 0;
    int32_t texture = -1;
    uint32_t textureSerial = 0; // of the slot when begun
    // The page entry's rectangle, copied: the entry may go with its sprite
    // while the primitive is being built.
    bool entry = false;
    float entryX = 0, entryY = 0, entryWidth = 0, entryHeight = 0;
    float imageWidth = 0, imageHeight = 0;
    int32_t count = 0;
    PrimitiveVertex verts[kPrimitiveMaxVerts];
};
PrimitiveState s_prim;

// Precomputed corner colours for white, valid for s_whiteAlpha.
struct WhiteCache
{
    // The starting values agree with what Draw_QuadColours computes for alpha 1, so the cache is
    // valid before its first refresh.
    float alpha = 1.0f;
    uint32_t plain[4] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
    uint32_t corners[4] = {0xFFFEFFFEu, 0xFFFEFFFFu, 0xFFFFFFFEu, 0xFFFFFFFFu};
};
WhiteCache s_white;
} // namespace

int32_t g_CirclePrecision = 0;
// One more than the largest precision, 64, because the closing point is stored too.
float g_CircleCos[65];
float g_CircleSin[65];

bool g_DrawSwfAA = false;
float g_DrawSwfAALevel = 1.0f;

// Clamps to 0..1 and then truncates rather than rounds: 0.5 gives 127.5, stored as 127.
uint32_t Draw_AlphaToByte(float alpha)
{
    // Not a number (a script's string or struct) counts as 0: converting NaN is undefined.
    const float a = !(alpha > 0.0f) ? 0.0f : alpha > 1.0f ? 1.0f : alpha;
    return uint32_t(a * 255.0f);
}

// The top byte of the argument is ignored. With an alpha byte of 127, 0x0000FF becomes 0x7F0000FF.
void Draw_SetColour(uint32_t colour)
{
    s_colour = (s_alphaByte << 24) | (colour & 0xFFFFFFu);
}

uint32_t Draw_GetColour()
{
    return s_colour;
}

// Replaces all four bytes but leaves s_alphaByte alone, so a later Draw_SetColour brings back the
// alpha set before this call.
void Draw_SetColourWord(uint32_t word)
{
    s_colour = word;
}

void Draw_SetDefaultColour(uint32_t word)
{
    s_defaultColour = word;
}

uint32_t Draw_GetDefaultColour()
{
    return s_defaultColour;
}

void Draw_ResetState()
{
    s_colour = s_defaultColour;
    s_alphaByte = 255;
}

void Draw_SetAlpha(float alpha)
{
    s_alphaByte = Draw_AlphaToByte(alpha);
    s_colour = (s_colour & 0xFFFFFFu) | (s_alphaByte << 24);
}

// Returns the stored byte rather than the float that was set: 0.5 comes back as 127/255, about
// 0.498.
float Draw_GetAlpha()
{
    return float(s_alphaByte) / 255.0f;
}

uint32_t Draw_GetAlphaByte()
{
    return s_alphaByte;
}

void Draw_SetCirclePrecision(int32_t n)
{
    if (n < 4) n = 4;
    if (n > 64)
        n = 64;
    else
        n &= ~3;
    g_CirclePrecision = n;
    // The loop includes n, whose angle is a full turn, so a caller can join point i to i + 1
    // without wrapping the index. At 24 the points are 15 degrees apart.
    for (int32_t i = 0; i <= n; ++i)
    {
        const float angle = float(2 * i) * 3.1415927f / float(n);
        g_CircleCos[i] = std::cos(angle);
        g_CircleSin[i] = std::sin(angle);
    }
}

int32_t Draw_GetCirclePrecision()
{
    return g_CirclePrecision;
}

void Draw_InitCircleTable()
{
    Draw_SetCirclePrecision(24);
}

void Draw_SetCornerIds(bool on)
{
    s_cornerIds = on;
}

bool Draw_CornerIdsEnabled()
{
    return s_cornerIds;
}

// Red goes in the lowest byte: (255, 128, 0) gives 0x0080FF.
uint32_t Colour_FromBytes(uint8_t r, uint8_t g, uint8_t b)
{
    return uint32_t(r) | uint32_t(g) << 8 | uint32_t(b) << 16;
}

// Fills the four corner colours of a quad. With corner ids on, bits 0 and 16 of each colour carry
// the corner's number, changing red and blue by at most one step. White goes through a cache.
void Draw_QuadColours(uint32_t colour, float alpha, uint32_t out[4])
{
    const int32_t a = int32_t(alpha * 255.0f);
    const uint32_t A = a > 255 ? 255u : a < 0 ? 0u : uint32_t(a);
    if ((colour & 0xFFFFFFu) != 0xFFFFFFu)
    {
        const uint32_t q = (colour & 0xFFFFFFu) | A << 24;
        if (!s_cornerIds)
        {
            out[0] = out[1] = out[2] = out[3] = q;
            return;
        }
        // Both id bits are cleared first so the colour's own bits cannot alter the number.
        // 0xFF203040 gives 0xFF203040, 0xFF203041, 0xFF213040 and 0xFF213041.
        const uint32_t base = q & ~0x10001u;
        out[0] = base;
        out[1] = base | 1u;
        out[2] = base | 0x10000u;
        out[3] = base | 0x10001u;
        return;
    }
    // The tolerance is far below one alpha step of 1/255, about 0.0039. Both variants are
    // refreshed together, so switching corner ids needs no new computation.
    if (std::fabs(alpha - s_white.alpha) > 0.0001f)
    {
        s_white.alpha = alpha;
        const uint32_t w = 0xFFFFFFu | A << 24;
        for (uint32_t& c : s_white.plain) c = w;
        const uint32_t base = w & 0xFFFEFFFEu;
        s_white.corners[0] = base;
        s_white.corners[1] = base | 1u;
        s_white.corners[2] = base | 0x10000u;
        s_white.corners[3] = base | 0x10001u;
    }
    std::memcpy(out, s_cornerIds ? s_white.corners : s_white.plain, 4 * sizeof(uint32_t));
}

// ---------------------------------------------------------------------------
// Texture page entries named by script numbers.

namespace
{
// The TPAG payload's entries, sorted, for the data file loaded now.
struct FileEntries
{
    const uint8_t* tpag = nullptr;
    std::vector<const TexturePageEntry*> sorted;
};
FileEntries s_fileEntries;

// Tests membership by address alone and never reads through the candidate pointer. The sorted list
// is rebuilt when the data file's payload pointer changes.
bool InDataFile(const TexturePageEntry* entry)
{
    if (!g_WAD.tpag || !g_WAD.base) return false;
    FileEntries& f = s_fileEntries;
    if (f.tpag != g_WAD.tpag)
    {
        f.tpag = g_WAD.tpag;
        f.sorted.clear();
        DataReader r = WAD_ChunkReader(g_WAD.tpag, g_WAD.tpagSize);
        const DataReader::List list = r.CountedList(0);
        for (uint32_t i = 0; r.ok() && i < list.count; ++i)
            if (list[i] && r.Record(list[i], 22).ok())
                f.sorted.push_back(reinterpret_cast<const TexturePageEntry*>(g_WAD.base + list[i]));
        std::sort(f.sorted.begin(), f.sorted.end());
    }
    return std::binary_search(f.sorted.begin(), f.sorted.end(), entry);
}

bool HeldBySprite(const TexturePageEntry* entry)
{
    const int32_t n = Sprite_TableSize();
    for (int32_t i = 0; i < n; ++i)
    {
        const CSprite* s = Sprite_Get(i);
        if (!s || !s->m_ppTPE || s->m_spriteType == SPRITE_SKELETON) continue;
        for (int32_t f = 0; f < s->m_numFrames; ++f)
            if (s->GetTexture(f) == reinterpret_cast<intptr_t>(entry)) return true;
    }
    return false;
}

bool HeldByTileset(const TexturePageEntry* entry)
{
    const int32_t n = Background_Count();
    for (int32_t i = 0; i < n; ++i)
        if (const CBackground* b = Background_Get(i); b && b->m_pTPE == entry) return true;
    return false;
}
} // namespace

// Turns a script number into a pointer only when it matches a known entry. The binary search runs
// first, and the scans of sprites and tilesets follow only if it misses.
const TexturePageEntry* Draw_FindPageEntry(int64_t value)
{
    if (value <= 0) return nullptr;
    const auto* entry = reinterpret_cast<const TexturePageEntry*>(static_cast<intptr_t>(value));
    return InDataFile(entry) || HeldBySprite(entry) || HeldByTileset(entry) ? entry : nullptr;
}

// ---------------------------------------------------------------------------
// The user primitive.

bool Draw_PrimitiveBegin(int32_t kind, int64_t texture)
{
    PrimitiveState& p = s_prim;
    p.kind = kind;
    p.texture = int32_t(uint32_t(uint64_t(texture)));
    // Emptied before the texture is checked, so a refused begin leaves no vertices from the
    // previous primitive.
    p.count = 0;
    p.entry = false;
    if (texture >= 0 && texture <= 0x7FFFFFFF && Texture_Prepare(int32_t(texture), false, false, false, true))
    {
        const TexturePage* slot = Texture_GetSlot(p.texture);
        p.textureSerial = slot ? slot->serial : 0;
        return true;
    }
    if (texture == -1)
    {
        p.texture = -1;
        return true;
    }
    // Anything else must be a live texture page entry; a number that names
    // none is refused rather than read as memory.
    const TexturePageEntry* entry = Draw_FindPageEntry(texture);
    if (!entry)
    {
        Error_RaiseText("Illegal texture supplied.");
        return false;
    }
    p.entry = true;
    p.entryX = float(entry->x);
    p.entryY = float(entry->y);
    p.entryWidth = float(entry->cropWidth);
    p.entryHeight = float(entry->cropHeight);
    p.texture = int32_t(entry->texture);
    p.textureSerial = 0;
    p.imageWidth = p.imageHeight = 0;
    if (const TexturePage* slot = Texture_GetSlot(p.texture))
    {
        p.textureSerial = slot->serial;
        p.imageWidth = float(slot->textureWidth);
        p.imageHeight = float(slot->textureHeight);
    }
    return true;
}

namespace
{
// Maps u and v from the entry's rectangle to the whole image. An entry at x 64, 32 wide, in a
// 256-wide image turns u 0.5 into (32 * 0.5 + 64) / 256 = 0.3125. Vertices beyond the buffer's
// limit are dropped silently.
void StoreVertex(float x, float y, float u, float v, uint32_t colour)
{
    PrimitiveState& p = s_prim;
    if (p.count >= kPrimitiveMaxVerts) return;
    if (p.entry)
    {
        // Without an image size there is nothing to map against: the
        // coordinates stay in the entry's own 0..1 range.
        if (p.imageWidth > 0) u = (p.entryWidth * u + p.entryX) / p.imageWidth;
        if (p.imageHeight > 0) v = (p.entryHeight * v + p.entryY) / p.imageHeight;
    }
    p.verts[p.count++] = {u, v, colour, x, y, Win32_GetCurrentDepth()};
}
} // namespace

void Draw_Vertex(float x, float y)
{
    PrimitiveState& p = s_prim;
    if (p.count >= kPrimitiveMaxVerts) return;
    // Stored directly rather than through StoreVertex, so the zero coordinates are not moved to
    // the entry's corner. Colour and depth are taken now, so later changes do not affect this
    // vertex.
    p.verts[p.count++] = {0, 0, s_colour, x, y, Win32_GetCurrentDepth()};
}

void Draw_VertexColour(float x, float y, uint32_t colour, float alpha)
{
    PrimitiveState& p = s_prim;
    if (p.count >= kPrimitiveMaxVerts) return;
    p.verts[p.count++] = {0, 0, (colour & 0xFFFFFFu) | Draw_AlphaToByte(alpha) << 24, x, y, Win32_GetCurrentDepth()};
}

void Draw_VertexTexture(float x, float y, float u, float v)
{
    StoreVertex(x, y, u, v, s_colour);
}

void Draw_VertexTextureColour(float x, float y, float u, float v, uint32_t colour, float alpha)
{
    StoreVertex(x, y, u, v, (colour & 0xFFFFFFu) | Draw_AlphaToByte(alpha) << 24);
}

int32_t Draw_PrimitiveCount()
{
    return s_prim.count;
}

void Draw_PrimitiveEnd()
{
    const PrimitiveState& p = s_prim;
    // Serves only as a threshold: a strip of two vertices gives 0 triangles and is not submitted,
    // while the copy below uses the full vertex count.
    int32_t prims = 0;
    switch (p.kind)
    {
    case kPrimPointList: prims = p.count; break;
    case kPrimLineList: prims = p.count / 2; break;
    case kPrimLineStrip: prims = p.count - 1; break;
    case kPrimTriangleList: prims = p.count / 3; break;
    case kPrimTriangleStrip:
    case kPrimTriangleFan: prims = p.count - 2; break;
    default: return;
    }
    if (prims < 1) return;
    // A texture freed since the begin (its sprite or surface deleted) is gone,
    // even when a newer one now has its slot: the primitive draws untextured.
    DeviceTexture* texture = nullptr;
    const TexturePage* slot = Texture_GetSlot(p.texture);
    if (slot && slot->serial == p.textureSerial)
        if (const TexturePage* page = Texture_Get(p.texture, false, false, false, true)) texture = page->texture;
    void* at = Vertex_AllocVerts(p.kind, texture, 24, p.count);
    if (at) std::memcpy(at, p.verts, sizeof(PrimitiveVertex) * size_t(p.count));
}
