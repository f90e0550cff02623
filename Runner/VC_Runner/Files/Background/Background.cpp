/*
 * Parses the tileset chunk into one global table and answers lookups by index or name.
 * Background_LoadChunk replaces the table and has each CBackground fill itself from its record.
 * Names are copied, but the texture page entry and the frame table are pointers into the loaded
 * file, so that file must stay in memory while the table is in use. The accessors and both
 * built-ins go through Background_Get, which does the range check.
 */
#include "Files/Background/Background.h"

#include "Files/Base/GCRootScope.h"
#include "Files/Base/ObjectModel.h"
#include "Files/Code/ArgAccess.h"
#include "Files/Code/Builtin.h"
#include "Files/Code/Method.h"
#include "Files/IO/DataReader.h"
#include "Files/Runner/Header.h"
#include "Files/Runner/LoadGame.h"
#include "Files/Sprite/Sprite_Init.h"
#include "Files/Sprite/Sprite_Texture.h"

#include <algorithm>
#include <cstring>
#include <string>

extern GameHeader g_Header;

namespace
{
// Both arrays hold count entries and share the tileset index. A null item marks an index without a
// tileset, so a slot must be tested before use.
struct BackgroundTable
{
    int32_t count = 0;
    CBackground** items = nullptr;
    char** names = nullptr;
};
BackgroundTable g_Backgrounds;

void FreeTable(bool freeTextures)
{
    for (int32_t i = 0; i < g_Backgrounds.count; ++i)
    {
        // FreeTexture sets the slot back to -1, so the destructor's own call during the delete
        // below finds nothing left to release.
        if (g_Backgrounds.items[i] && freeTextures)
            g_Backgrounds.items[i]->FreeTexture();
        delete g_Backgrounds.items[i];
        delete[] g_Backgrounds.names[i];
    }
    delete[] g_Backgrounds.items;
    delete[] g_Backgrounds.names;
    // Back to zero entries and null pointers, so a lookup or a second call after this finds an
    // empty table instead of freed memory.
    g_Backgrounds = BackgroundTable{};
}
} // namespace

CBackground::~CBackground()
{
    FreeTexture();
}

void CBackground::FreeTexture()
{
    // Slot 0 is valid; only negative values mean that no slot is held.
    if (m_textureId >= 0)
        Sprite_FreeTextureSlot(m_textureId);
    m_textureId = -1;
}

void CBackground::Clear()
{
    // The slot is given up first because it is the one thing owned here. The two pointers cleared
    // below lead into the data file and are dropped, not freed.
    FreeTexture();
    m_width = m_height = 0;
    m_transparent = m_smooth = m_preload = 0;
    m_pTPE = nullptr;
    m_tileWidth = m_tileHeight = m_tileSepX = m_tileSepY = 0;
    m_tileColumns = m_framesPerTile = m_tileCount = 0;
    m_collisionSprite = -1;
    m_frameLength = 0;
    m_pTileFrames = nullptr;
}

// On false the object may be partly filled, so the caller has to discard it, as
// Background_LoadChunk does.
bool CBackground::LoadFromChunk(DataReader& chunk, uint32_t offset)
{
    Clear();
    DataReader r = chunk.Record(offset, 24);
    if (!r.ok())
        return false;
    m_transparent = r.U32(4) != 0;
    m_smooth = r.U32(8) != 0;
    m_preload = r.U32(12) != 0;
    // A file offset, not a pointer. Zero means no picture, which leaves m_pTPE null and the size 0
    // x 0.
    const uint32_t entry = r.U32(16);
    const int32_t version = r.I32(20);
    if (entry)
    {
        if (!chunk.FileHas(entry, sizeof(TexturePageEntry)))
        {
            chunk.Fail();
            return false;
        }
        m_pTPE = reinterpret_cast<const TexturePageEntry*>(chunk.File() + entry);
        // The size is read from the entry as 16 bits and then taken as signed: a stored 40000
        // would become -25536.
        m_width = int16_t(DataReader::LoadU16(chunk.File() + entry + 16));
        m_height = int16_t(DataReader::LoadU16(chunk.File() + entry + 18));
    }
    // Both the game's major version and the record's own version must be at least 2. Otherwise the
    // tile fields keep the values from Clear, and with zero columns GetTilePosition returns false.
    if (g_Header.major >= 2 && version >= 2)
    {
        // Opened again from the same start with the longer length, so the positions below still
        // count from the beginning of the record.
        DataReader t = chunk.Record(offset, 64);
        if (!t.ok())
            return false;
        m_tileWidth = t.I32(24);
        m_tileHeight = t.I32(28);
        m_tileSepX = t.I32(32);
        m_tileSepY = t.I32(36);
        m_tileColumns = t.I32(40);
        m_framesPerTile = t.I32(44);
        m_tileCount = t.I32(48);
        // Word 52 is the index of the tileset's sprite, whose masks the tiles collide by (-1: none).
        m_collisionSprite = t.I32(52);
        m_frameLength = int64_t(t.U64(56));
        // The table must lie in the file: counts that do not fit are damage.
        if (m_framesPerTile < 0 || m_tileCount < 0)
        {
            chunk.Fail();
            return false;
        }
        // Multiplied in 64 bits because 65536 tiles of 65536 frames would wrap to 0 in 32 bits and
        // pass for an empty table.
        const uint64_t entries = uint64_t(uint32_t(m_tileCount)) * uint64_t(uint32_t(m_framesPerTile));
        if (entries > 0)
        {
            // Entries take four bytes each and start right after the 64-byte head: 10 tiles of 3
            // frames need 120 bytes there.
            if (entries > (uint64_t(1) << 30) || !chunk.FileHas(size_t(offset) + 64, size_t(entries) * 4))
            {
                chunk.Fail();
                return false;
            }
            m_pTileFrames = chunk.File() + offset + 64;
        }
    }
    return true;
}

uint32_t CBackground::GetTileFrame(int64_t entry) const
{
    const int64_t total = int64_t(m_tileCount) * int64_t(m_framesPerTile);
    // With 4 tiles of 3 frames there are 12 entries, and frame 1 of tile 2 is entry 7. A result of
    // 0 can mean an outside entry or a stored 0; callers cannot tell them apart.
    if (!m_pTileFrames || entry < 0 || entry >= total)
        return 0;
    return DataReader::LoadU32(m_pTileFrames + size_t(entry) * 4);
}

bool CBackground::IsAnimated() const
{
    // GetAnimationFrame divides by m_frameLength and m_framesPerTile, and relies on this test to
    // keep both above zero.
    return m_tileColumns > 0 && m_frameLength > 0 && m_framesPerTile > 1 && m_pTileFrames;
}

int32_t CBackground::GetAnimationFrame(int64_t time) const
{
    if (!IsAnimated() || time < 0)
        return 0;
    // With 4 frames of 100000 microseconds, time 950000 is step 9, which wraps to frame 1.
    return int32_t((time / m_frameLength) % m_framesPerTile);
}

bool CBackground::GetTilePosition(int32_t tile, int32_t* x, int32_t* y) const
{
    if (m_tileColumns <= 0 || tile < 0)
        return false;
    // A cell is the tile plus a separator on both sides. For 16 x 16 tiles, separators of 2 and 8
    // columns, tile 10 is column 2, row 1, which gives x = 2 * 20 + 2 = 42 and y = 22.
    const int32_t column = tile % m_tileColumns, row = tile / m_tileColumns;
    *x = column * (m_tileWidth + 2 * m_tileSepX) + m_tileSepX;
    *y = row * (m_tileHeight + 2 * m_tileSepY) + m_tileSepY;
    return true;
}

bool Background_LoadChunk(const uint8_t* payload, uint32_t size, const uint8_t*)
{
    DataReader r = WAD_ChunkReader(payload, size);
    DataReader::List list = r.CountedList(0);
    if (!r.ok())
        return WAD_ReportDamage("BGND", "bad tileset table");
    // The old table goes only once the new list has been read, so a damaged list leaves the
    // earlier tilesets in place.
    FreeTable(false);
    if (list.count == 0)
        return true;
    // The trailing parentheses zero both arrays. If a later record is damaged, the unfilled slots
    // are null, which lookups and FreeTable accept.
    g_Backgrounds.items = new CBackground*[list.count]();
    g_Backgrounds.names = new char*[list.count]();
    g_Backgrounds.count = int32_t(list.count);
    for (uint32_t i = 0; i < list.count; ++i)
    {
        const uint32_t at = list[i];
        // An empty slot still uses up its index, so the tilesets after it keep their numbers.
        if (at == 0)
            continue;
        auto* bg = new CBackground;
        const char* name = r.FileHas(at, 4) ? r.String(DataReader::LoadU32(r.File() + at)) : nullptr;
        // The first test catches a name that could not be read. The object is not in the table
        // yet, so it must be deleted here.
        if (!r.ok() || !bg->LoadFromChunk(r, at) || !r.ok())
        {
            delete bg;
            return WAD_ReportDamage("BGND", "bad tileset record");
        }
        const char* text = name ? name : "";
        const size_t n = std::strlen(text);
        g_Backgrounds.names[i] = new char[n + 1];
        std::memcpy(g_Backgrounds.names[i], text, n + 1);
        g_Backgrounds.items[i] = bg;
    }
    return true;
}

void Background_InitTextures()
{
    for (int32_t i = 0; i < g_Backgrounds.count; ++i)
        if (g_Backgrounds.items[i])
            g_Backgrounds.items[i]->FreeTexture();
}

void Background_FreeTables()
{
    FreeTable(false);
}

void Background_Shutdown()
{
    FreeTable(true);
}

// Returns null for a negative index, one past the end or an empty slot. The table keeps ownership,
// and the pointer dies when the table is freed or reloaded.
CBackground* Background_Get(int32_t index)
{
    return index >= 0 && index < g_Backgrounds.count ? g_Backgrounds.items[index] : nullptr;
}

bool Background_Exists(int32_t index)
{
    return Background_Get(index) != nullptr;
}

int32_t Background_Find(const char* name)
{
    if (!name)
        return -1;
    // Exact, case-sensitive comparison; with duplicate names the lowest index wins.
    for (int32_t i = 0; i < g_Backgrounds.count; ++i)
        if (g_Backgrounds.items[i] && g_Backgrounds.names[i] && std::strcmp(g_Backgrounds.names[i], name) == 0)
            return i;
    return -1;
}

// Never returns null. A real name belongs to the table and is valid only until the table is freed.
const char* Background_GetName(int32_t index)
{
    return Background_Exists(index) && g_Backgrounds.names[index] ? g_Backgrounds.names[index] : "<undefined>";
}

void Background_ListIds(std::vector<int32_t>& list)
{
    // Appends to the list without clearing it and skips empty slots, so it can add fewer entries
    // than Background_Count reports.
    for (int32_t i = 0; i < g_Backgrounds.count; ++i)
        if (g_Backgrounds.items[i])
            list.push_back(i);
}

int32_t Background_Count()
{
    return g_Backgrounds.count;
}

int32_t Background_GetWidth(int32_t index)
{
    const CBackground* b = Background_Get(index);
    return b ? b->m_width : 0;
}

int32_t Background_GetHeight(int32_t index)
{
    const CBackground* b = Background_Get(index);
    return b ? b->m_height : 0;
}

intptr_t Background_GetTexture(int32_t index)
{
    const CBackground* b = Background_Get(index);
    if (!b)
        return -1;
    // The result is either an address or a small slot number. -1 stands for a missing tileset as
    // well as for one with neither page entry nor slot.
    return b->m_pTPE ? intptr_t(b->m_pTPE) : intptr_t(b->m_textureId);
}

bool Background_GetSize(int32_t index, int32_t* width, int32_t* height)
{
    const CBackground* b = Background_Get(index);
    if (!b)
        return false;
    *width = b->m_width;
    *height = b->m_height;
    return true;
}

// ---------------------------------------------------------------------------
// Built-ins

BUILTIN(F_TilesetGetName)
{
    RValue_FreeIfRefCounted(&result);
    RValue_SetString(&result, Background_GetName(Arg_GetInt32(args, 0)));
}

BUILTIN(F_TilesetGetInfo)
{
    const CBackground* b = Background_Get(Arg_GetInt32(args, 0));
    // For an unknown tileset the result stays as the caller passed it in.
    if (!b)
        return;
    RValue_FreeIfRefCounted(&result);
    Struct_Create(&result);
    KXObjectBase* info = result.pObj;
    // The result and its "frames" are reachable from nothing else while the
    // arrays inside are made.
    GCRootScope keepInfo(info);
    info->SetMemberReal("width", b->m_width, 0);
    info->SetMemberReal("height", b->m_height, 0);
    // Gives the texture number stored in the page entry, unlike Background_GetTexture, which
    // returns the entry's address.
    info->SetMemberReal("texture", b->m_pTPE ? double(b->m_pTPE->texture) : double(b->m_textureId), 0);
    info->SetMemberReal("tile_width", b->m_tileWidth, 0);
    info->SetMemberReal("tile_height", b->m_tileHeight, 0);
    info->SetMemberReal("tile_horizontal_separator", b->m_tileSepX, 0);
    info->SetMemberReal("tile_vertical_separator", b->m_tileSepY, 0);
    info->SetMemberReal("tile_columns", b->m_tileColumns, 0);
    info->SetMemberReal("tile_count", b->m_tileCount, 0);
    info->SetMemberReal("frame_count", b->m_framesPerTile, 0);
    info->SetMemberReal("frame_length_ms", double(b->m_frameLength) / 1000.0, 0);
    RValue frames;
    Struct_Create(&frames);
    GCRootScope keepFrames(frames.pObj);
    const int32_t per = std::max(b->m_framesPerTile, 0);
    for (int32_t t = 0; t < b->m_tileCount && per > 0; ++t)
    {
        const int64_t first = int64_t(t) * per;
        if (b->GetTileFrame(first) == 0)
            continue;
        // The frame list of a tile ends at the first 0. With 4 frames per tile, tile 5 holding 5,
        // 6, 7, 0 is listed as 5, 6, 7, while 5, 5, 5, 5 is left out because it never shows
        // another tile.
        int32_t length = 0;
        bool differs = false;
        while (length < per && b->GetTileFrame(first + length) != 0)
        {
            differs = differs || b->GetTileFrame(first + length) != uint32_t(t);
            ++length;
        }
        if (!differs)
            continue;
        RValueArray* array = Array_Create();
        RValueArray_Resize(array, length);
        for (int32_t i = 0; i < length; ++i)
            RValueArray_Item(array, i)->val = double(b->GetTileFrame(first + i));
        RValue value;
        RValue_SetArray(&value, array);
        frames.pObj->SetMemberRValue(std::to_string(t).c_str(), &value, 0);
        RValue_Free(&value);
    }
    // Set even when no tile was listed, so scripts find an empty struct for a still tileset.
    info->SetMemberRValue("frames", &frames, 0);
    RValue_Free(&frames);
}
