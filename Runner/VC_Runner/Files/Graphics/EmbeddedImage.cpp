/*
 * Keeps two separate sets of images: the list read from the game's data file and one registered
 * table of encoded images. Loading the data file replaces the whole list and drops the fallback
 * pointer, so the fallback has to be looked up again after each load. The table is described by
 * its start, count and end address, which serve both the lookups by index and the test for whether
 * an address belongs to it.
 */
#include "Files/Graphics/EmbeddedImage.h"
#include "Files/Graphics_API/DeviceTexture.h"

#include "Files/IO/DataReader.h"
#include "Files/Runner/LoadGame.h"

#include <cstring>
#include <vector>

const EmbeddedImage* g_pFallbackEmbeddedImage = nullptr;

namespace
{
std::vector<EmbeddedImage> g_embedded;

struct BuiltInTable
{
    const uint8_t* start = nullptr;
    int32_t count = 0;
    const uint8_t* end = nullptr; // one past the last byte of any image
};
BuiltInTable g_builtIn;
} // namespace

void EmbeddedImage_Clear()
{
    g_embedded.clear();
    // The fallback points into the vector just emptied, so it must be dropped together with it.
    g_pFallbackEmbeddedImage = nullptr;
}

bool EmbeddedImage_LoadChunk(const uint8_t* payload, uint32_t size, const uint8_t*)
{
    EmbeddedImage_Clear();
    DataReader r = WAD_ChunkReader(payload, size);
    // A readable version other than 1 is merely refused; only a header that cannot be read is
    // reported as damage.
    if (r.U32(0) != 1) return r.ok() ? false : WAD_ReportDamage("EMBI", "bad header");
    const uint32_t count = r.U32(4);
    // The product is taken in 64 bits: a count of 0x20000000 times 8 would wrap to 0 in 32 bits
    // and pass. The check also bounds the count before the vector is allocated.
    if (!r.ok() || !r.Has(8, uint64_t(count) * 8)) return WAD_ReportDamage("EMBI", "bad count");
    std::vector<EmbeddedImage> images(count);
    for (uint32_t i = 0; i < count && r.ok(); ++i)
    {
        // Pairs start at byte 8, so image 2 has its name offset at 24 and its entry offset at 28.
        const uint32_t nameAt = r.U32(8 + size_t(i) * 8), entryAt = r.U32(12 + size_t(i) * 8);
        images[i].name = r.String(nameAt);
        if (entryAt)
        {
            DataReader entry = r.Record(entryAt, sizeof(TexturePageEntry));
            images[i].entry = reinterpret_cast<const TexturePageEntry*>(entry.Window());
        }
    }
    if (!r.ok()) return WAD_ReportDamage("EMBI", "bad embedded image");
    // The list is replaced only once every record has been read, so a failed load leaves it empty,
    // not half filled.
    g_embedded = std::move(images);
    return true;
}

int32_t EmbeddedImage_GetCount()
{
    return int32_t(g_embedded.size());
}

const EmbeddedImage* EmbeddedImage_Find(const char* name, bool bySubstring)
{
    if (!name) return nullptr;
    for (const EmbeddedImage& image : g_embedded)
    {
        if (!image.name) continue;
        if (bySubstring ? std::strstr(image.name, name) != nullptr : std::strcmp(image.name, name) == 0)
            return &image;
    }
    return nullptr;
}

void Texture_FindFallback()
{
    g_pFallbackEmbeddedImage = EmbeddedImage_Find("fallbacktexture", true);
}

// ---------------------------------------------------------------------------

void EmbeddedImage_Init(const uint8_t* table)
{
    // Resetting first means a null table unregisters the previous one.
    g_builtIn = BuiltInTable{};
    if (!table) return;
    const int32_t count = int32_t(DataReader::LoadU32(table));
    const uint8_t* end = table;
    for (int32_t i = 0; i < count; ++i)
    {
        const uint8_t* pair = table + 4 + size_t(i) * 8;
        const uint8_t* imageEnd = table + DataReader::LoadU32(pair + 4) + DataReader::LoadU32(pair);
        // Takes the furthest end, so images need not be stored in order. With (size 100, offset
        // 20) and (size 50, offset 120) the extent ends at table + 170.
        if (imageEnd > end) end = imageEnd;
    }
    // The extent reaches the end of the last image (padding included), so
    // every byte of every image passes the address test.
    g_builtIn = BuiltInTable{table, count > 0 ? count : 0, end};
}

int32_t EmbeddedImage_GetBuiltInCount()
{
    return g_builtIn.count;
}

bool EmbeddedImage_GetBuiltIn(int32_t index, const uint8_t*& data, uint32_t& size)
{
    if (!g_builtIn.start || index < 0 || index >= g_builtIn.count) return false;
    const uint8_t* pair = g_builtIn.start + 4 + size_t(index) * 8;
    size = DataReader::LoadU32(pair);
    data = g_builtIn.start + DataReader::LoadU32(pair + 4);
    return true;
}

bool EmbeddedImage_IsBuiltIn(const void* address)
{
    const uintptr_t a = uintptr_t(address);
    // The range is half open and starts at the table itself, so addresses in its header also count
    // as built in.
    return g_builtIn.start && a >= uintptr_t(g_builtIn.start) && a < uintptr_t(g_builtIn.end);
}

DeviceTexture* EmbeddedImage_CreateTexture(int32_t index)
{
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    if (!EmbeddedImage_GetBuiltIn(index, data, size)) return nullptr;
    return Graphics_CreateTextureFromImage(data, size, nullptr, 6, false);
}
