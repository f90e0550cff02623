/*
 * Holds the fonts of the game in one table and builds them from the data file, from a font file or
 * from sprite frames. Loading a chunk replaces the whole table, while fonts made at run time are
 * appended through Adopt or swapped in through Replace, both of which take ownership of the new
 * font. An index keeps its meaning while the table lives, because deleting a font leaves an empty
 * slot. Glyph lookup relies on the glyph pointers being in ascending character order. Font_Init
 * starts the font library and empties the table, and Font_Shutdown frees the fonts before it
 * restarts the library.
 */
#include "Files/Font/Font.h"

#include "Files/Base/Utf8.h"
#include "Files/Font/Font_Device.h"
#include "Files/Graphics/EmbeddedImage.h"
#include "Files/IO/DataReader.h"
#include "Files/Runner/Header.h"
#include "Files/Runner/LoadGame.h"
#include "Files/Sprite/Sprite.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Init.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{
// Two parallel arrays: fonts[i] and names[i] belong together, and the table owns both. Slots from
// count up to capacity are null, and a slot below count may be null too, for an absent or deleted
// font.
struct FontTable
{
    CFontOV** fonts = nullptr;
    char** names = nullptr;
    int32_t capacity = 0;
    int32_t count = 0;
};
FontTable g_Fonts;

// Null is copied as an empty string, so the result is never null. The caller owns it and must
// release it with delete[].
char* CopyText(const char* text)
{
    const size_t n = std::strlen(text ? text : "");
    char* copy = new char[n + 1];
    std::memcpy(copy, text ? text : "", n + 1);
    return copy;
}

void FreeTable(bool freeTextures)
{
    for (int32_t i = 0; i < g_Fonts.count; ++i)
    {
        // The texture is released here and both ids are set to -1, so that the destructor, which
        // frees any texture id of 0 or more, does not free it a second time.
        if (g_Fonts.fonts[i] && freeTextures && g_Fonts.fonts[i]->m_texture >= 0)
        {
            FontDevice_FreeTexture(g_Fonts.fonts[i]->m_texture);
            g_Fonts.fonts[i]->m_texture = -1;
            g_Fonts.fonts[i]->m_cache.textureId = -1;
        }
        delete g_Fonts.fonts[i];
        delete[] g_Fonts.names[i];
    }
    delete[] g_Fonts.fonts;
    delete[] g_Fonts.names;
    g_Fonts = FontTable{};
}

// Binary search over pointers sorted by character code. With codes 32, 65, 97 and a search for 97,
// mid is first 1 (65, too small), then 2, which matches. A count of 0 skips the loop, and a null
// pointer met on the way ends the search as not found.
FontGlyph* Search(FontGlyph* const* glyphs, int32_t count, uint32_t ch)
{
    int32_t lo = 0, hi = count - 1;
    while (lo <= hi)
    {
        const int32_t mid = (lo + hi) >> 1;
        const FontGlyph* g = glyphs[mid];
        if (!g)
            return nullptr;
        const uint32_t c = g->ch;
        if (c == ch)
            return glyphs[mid];
        if (c < ch)
            lo = mid + 1;
        else
            hi = mid - 1;
    }
    return nullptr;
}
} // namespace

// Copied into each font as it is constructed, so a change affects only later fonts. A version 17
// record replaces the copy with its own value.
int32_t g_FontStartupSpread = 8;
bool g_FontAddAntialias = true;

// ---------------------------------------------------------------------------
// CFontOV

CFontOV::CFontOV()
{
    m_sdfSpread = g_FontStartupSpread;
}

CFontOV::~CFontOV()
{
    Reset();
}

// Releases all the font owns and leaves it ready to be loaded again; the destructor and
// LoadFromChunk both use it. Plain settings such as size, style and character range keep their
// values.
void CFontOV::Reset()
{
    delete[] m_name;
    m_name = nullptr;
    delete[] m_fileData;
    m_fileData = nullptr;
    m_fileSize = 0;
    // Separately allocated records have to go before the array that points to them. Records that
    // lie in the data file or inside m_glyphBlock must not be freed one by one, which is why the
    // flag is tested.
    if (m_ownsGlyphRecords && m_glyphs)
        for (int32_t i = 0; i < m_glyphCount; ++i)
            std::free(m_glyphs[i]);
    m_ownsGlyphRecords = false;
    // When there is a block, the pointer array is its first part, so m_glyphs is the same address
    // and only one of the two may be deleted.
    if (m_glyphBlock)
        delete[] m_glyphBlock;
    else
        delete[] m_glyphs;
    m_glyphBlock = nullptr;
    m_glyphs = nullptr;
    m_glyphCount = 0;
    delete[] m_cells;
    m_cells = nullptr;
    if (m_texture >= 0)
        FontDevice_FreeTexture(m_texture);
    m_texture = -1;
    m_cache.textureId = -1;
    GlyphCache_Clear(&m_cache);
    m_pTPE = nullptr;
    m_imageWidth = m_imageHeight = 0;
}

// A texture page entry takes precedence over the font's own texture. The result is -1 when the
// font has neither.
int32_t CFontOV::DrawTexture() const
{
    return m_pTPE ? m_pTPE->texture : m_texture;
}

void CFontOV::TallestGlyphLineHeight()
{
    int32_t tallest = 0;
    for (int32_t i = 0; i < m_glyphCount; ++i)
        if (m_glyphs[i])
            tallest = std::max<int32_t>(tallest, m_glyphs[i]->height);
    m_lineHeight = tallest;
}

// Reads one font record. Nothing is copied except the name: glyphs and page entry remain pointers
// into file, which must therefore outlive the font. False can leave the font half filled, and
// Font_LoadChunk then deletes it.
bool CFontOV::LoadFromChunk(const uint8_t* file, uint32_t fileSize, uint32_t offset, int32_t version)
{
    Reset();
    const bool v17 = version >= 17;
    DataReader whole(file, fileSize);
    DataReader r = whole.Record(offset, v17 ? 60 : 44);
    if (!r.ok())
        return false;
    m_name = CopyText(whole.String(r.U32(4)));
    // From version 17 the size is a float whose sign is dropped; earlier records hold an integer.
    m_size = v17 ? std::fabs(r.F32(8)) : float(r.I32(8));
    m_bold = r.U32(12) != 0;
    m_italic = r.U32(16) != 0;
    // One word carries three values. 0x03010020 gives first character 32, charset 1 and antialias
    // 3 - 1 = 2. A zero charset or antialias byte leaves the member as it was.
    const uint32_t packed = r.U32(20);
    m_first = int32_t(packed & 0xFFFF);
    if ((packed >> 16) & 0xFF)
        m_charset = int32_t((packed >> 16) & 0xFF);
    if (packed >> 24)
        m_antialias = int32_t(packed >> 24) - 1;
    m_last = int32_t(r.U32(24));
    const uint32_t entry = r.U32(28);
    m_xScale = r.F32(32);
    m_yScale = r.F32(36);
    uint32_t glyphAt = 44;
    int32_t lineHeight = 0;
    if (v17)
    {
        m_ascenderOffset = r.I32(40);
        m_ascender = r.I32(44);
        const int32_t spread = r.I32(48);
        m_sdfSpread = spread;
        m_sdfEnabled = spread > 0;
        lineHeight = r.I32(52);
        glyphAt = 60;
    }
    // The glyph count sits just before the offset list: at byte 40 in the short record, and at
    // byte 56 in the longer one, whose four extra words come first.
    const uint32_t count = r.Count(glyphAt - 4);
    if (!r.ok() || !whole.ok())
        return false;
    if (entry)
    {
        if (!whole.FileHas(entry, sizeof(TexturePageEntry)))
            return false;
        m_pTPE = reinterpret_cast<const TexturePageEntry*>(file + entry);
        m_imageWidth = m_pTPE->width;
        m_imageHeight = m_pTPE->height;
    }
    DataReader list = whole.Record(offset + glyphAt, size_t(count) * 4);
    if (!list.ok())
        return false;
    m_glyphs = new FontGlyph*[count ? count : 1]();
    m_glyphCount = int32_t(count);
    for (uint32_t i = 0; i < count; ++i)
    {
        const uint32_t at = list.U32(i * 4);
        if (!whole.FileHas(at, sizeof(FontGlyph)))
            return false;
        // The pair count is read only after the fixed part of the glyph is known to lie in the
        // file. It then sets the full length to check, so that FindKerning cannot run past the
        // end; a negative count is refused.
        const int16_t pairs = int16_t(DataReader::LoadU16(file + at + 14));
        if (pairs < 0 || !whole.FileHas(at, sizeof(FontGlyph) + size_t(pairs) * 4))
            return false;
        // Glyphs of data-file fonts are only ever read.
        m_glyphs[i] = reinterpret_cast<FontGlyph*>(const_cast<uint8_t*>(file + at));
    }
    // A stored line height of 0, or an older record without one, falls back to the tallest glyph.
    if (lineHeight != 0 && v17)
        m_lineHeight = lineHeight;
    else
        TallestGlyphLineHeight();
    return true;
}

// Tries a direct index first, then a binary search, then the same search for the substitute
// character 9647. Returns null only when that is absent too.
FontGlyph* CFontOV::FindGlyphSlow(uint32_t ch)
{
    FontGlyph* g = nullptr;
    if (m_glyphCount > 0 && m_glyphs[0])
    {
        // In a font without gaps the distance from the first code is the index: with first code
        // 32, character 65 is slot 33. A character below the first wraps to a huge unsigned value
        // and fails the range test.
        const uint32_t slot = ch - m_glyphs[0]->ch;
        if (slot < uint32_t(m_glyphCount) && m_glyphs[slot] && m_glyphs[slot]->ch == ch)
            g = m_glyphs[slot];
    }
    if (!g)
        g = Search(m_glyphs, m_glyphCount, ch);
    if (!g)
    {
        // The substitute itself was just searched for, so a second search could not find it.
        if (ch == 9647)
            return nullptr;
        g = Search(m_glyphs, m_glyphCount, 9647);
        if (!g)
            return nullptr;
    }
    // Only fonts with cache cells need this, and a glyph without width or height has no pixels to
    // cache. A substitute glyph is cached in the same way.
    if (m_cells && g->width >= 1 && g->height >= 1)
        CacheGlyph(g);
    return g;
}

// Pairs hang on the later glyph and are keyed by the character before it, in ascending order. Null
// means that no adjustment is stored; a glyph without pairs gives hi = -1 and skips the loop.
const FontKerning* CFontOV::FindKerning(uint32_t preceding, const FontGlyph* glyph)
{
    if (!glyph)
        return nullptr;
    const FontKerning* pairs = glyph->Kerning();
    int32_t lo = 0, hi = glyph->kerningCount - 1;
    while (lo <= hi)
    {
        const int32_t mid = (lo + hi) >> 1;
        const uint32_t other = pairs[mid].other;
        if (other == preceding)
            return &pairs[mid];
        if (other < preceding)
            lo = mid + 1;
        else
            hi = mid - 1;
    }
    return nullptr;
}

int32_t CFontOV::GetShift(uint32_t ch)
{
    const FontGlyph* g = FindGlyph(ch);
    return g ? g->shift : 0;
}

// Records and their pairs are copied into one block after the pointer array.
void CFontOV::BuildFromGlyphTable(const uint8_t* records, int32_t count)
{
    // Records vary in length, as each is followed by 4 bytes per kerning pair, so a first pass
    // adds up the sizes before the block is allocated. The old m_glyphs is not released here; call
    // this on a font that has no glyphs yet.
    size_t bytes = 0;
    const uint8_t* p = records;
    for (int32_t i = 0; i < count; ++i)
    {
        const size_t n = sizeof(FontGlyph) + size_t(reinterpret_cast<const FontGlyph*>(p)->kerningCount) * 4;
        bytes += n;
        p += n;
    }
    m_glyphBlock = new uint8_t[sizeof(FontGlyph*) * size_t(count) + bytes];
    m_glyphs = reinterpret_cast<FontGlyph**>(m_glyphBlock);
    uint8_t* dst = m_glyphBlock + sizeof(FontGlyph*) * size_t(count);
    std::memcpy(dst, records, bytes);
    for (int32_t i = 0; i < count; ++i)
    {
        m_glyphs[i] = reinterpret_cast<FontGlyph*>(dst);
        dst += sizeof(FontGlyph) + size_t(m_glyphs[i]->kerningCount) * 4;
    }
    m_glyphCount = count;
}

// ---------------------------------------------------------------------------
// Sprite fonts

CFontOV::CFontOV(int32_t sprite, const char* map, bool proportional, int32_t separation)
{
    m_sdfSpread = g_FontStartupSpread;
    m_texelInset = 0.0f;
    m_sprite = sprite;
    const CSprite* s = Sprite_Get(sprite);
    if (!s || !s->m_ppTPE || s->m_numFrames <= 0)
    {
        // m_valid = 0 is how a constructor reports failure. Adopt and Replace test it and delete
        // the font.
        m_valid = 0;
        return;
    }
    m_name = CopyText(s->m_pName);
    m_lineHeight = s->m_height;
    std::vector<uint16_t> chars;
    for (const char* p = map ? map : ""; *p;)
        chars.push_back(uint16_t(UTF8_ReadChar(&p)));
    // Characters are matched to frames in order, and the shorter of the two lists decides. Map
    // "AB" with a three-frame sprite gives mapped = 2; as it has no space, n becomes 3 and the
    // last record is an added space.
    int32_t n = std::min<int32_t>(int32_t(chars.size()), s->m_numFrames);
    const bool hasSpace = std::find(chars.begin(), chars.end(), uint16_t(32)) != chars.end();
    const int32_t mapped = n;
    if (!hasSpace)
        ++n;
    m_glyphBlock = new uint8_t[(sizeof(FontGlyph*) + sizeof(FontGlyph)) * size_t(n)];
    m_glyphs = reinterpret_cast<FontGlyph**>(m_glyphBlock);
    FontGlyph* records = reinterpret_cast<FontGlyph*>(m_glyphBlock + sizeof(FontGlyph*) * size_t(n));
    int16_t widest = 0;
    for (int32_t i = 0; i < n; ++i)
    {
        const bool added = i >= mapped;
        float left = 0.0f, right = float(s->m_width);
        if (!added && proportional && i < s->m_numFrames)
        {
            if (s->m_spriteType == SPRITE_VECTOR)
            {
                // The bounds array belongs to the caller, hence the delete[] below. Elements 0 and
                // 2 are the left and right edges.
                float* b = s->GetFrameBounds(i);
                left = b[0];
                right = b[2];
                delete[] b;
            }
            else if (const TexturePageEntry* e = s->m_ppTPE[i])
            {
                left = float(e->xOffset);
                right = float(e->xOffset + e->cropWidth);
            }
        }
        FontGlyph& g = records[i];
        g = FontGlyph{};
        g.ch = added ? 32 : chars[size_t(i)];
        // In sprite fonts width holds the frame index, not a size. It keeps glyph and frame
        // together after the sort below reorders the pointers.
        g.width = int16_t(i);
        g.height = int16_t(s->m_height);
        // With a crop from 3 to 13 and a separation of 2, shift is 12 and offset is -3, which
        // pulls the visible part back to the pen position.
        g.shift = int16_t(std::trunc(right - left + float(separation)));
        g.offset = int16_t(std::trunc(-left));
        if (!added)
            widest = std::max(widest, g.shift);
        m_glyphs[i] = &g;
    }
    // The added space has no frame to measure, so it advances as far as the widest mapped glyph.
    // This must come before the sort, though the records themselves do not move.
    if (!hasSpace)
        records[n - 1].shift = widest;
    // Maps may list characters in any order, but Search needs them ascending. There is at least
    // one glyph here, since an empty map has no space and is given one, so m_glyphs[0] can be read
    // below.
    std::sort(m_glyphs, m_glyphs + n, [](const FontGlyph* a, const FontGlyph* b) { return a->ch < b->ch; });
    m_glyphCount = n;
    m_first = m_glyphs[0]->ch;
    m_last = m_first + n;
}

// ---------------------------------------------------------------------------
// The table

bool Font_LoadChunk(const uint8_t* payload, uint32_t size, const uint8_t*)
{
    DataReader r = WAD_ChunkReader(payload, size);
    DataReader::List list = r.CountedList(0);
    // The list is checked before the old table is freed, so a damaged list leaves the present
    // fonts in place.
    if (!r.ok())
        return WAD_ReportDamage("FONT", "bad font table");
    FreeTable(false);
    if (list.count == 0)
        return true;
    g_Fonts.fonts = new CFontOV*[list.count]();
    g_Fonts.names = new char*[list.count]();
    g_Fonts.capacity = g_Fonts.count = int32_t(list.count);
    for (uint32_t i = 0; i < list.count; ++i)
    {
        const uint32_t at = list[i];
        // A zero offset marks an absent font. Its slot stays null so that later fonts keep their
        // index.
        if (at == 0)
            continue;
        auto* font = new CFontOV;
        const char* name = r.FileHas(at, 4) ? r.String(DataReader::LoadU32(r.File() + at)) : nullptr;
        if (!r.ok() || !font->LoadFromChunk(r.File(), uint32_t(r.FileSize()), at, g_Header.version))
        {
            delete font;
            return WAD_ReportDamage("FONT", "bad font record");
        }
        g_Fonts.names[i] = CopyText(name);
        g_Fonts.fonts[i] = font;
    }
    return true;
}

CFontOV* Font_Get(int32_t index)
{
    return index >= 0 && index < g_Fonts.count ? g_Fonts.fonts[index] : nullptr;
}

bool Font_Exists(int32_t index)
{
    return Font_Get(index) != nullptr;
}

int32_t Font_Count()
{
    return g_Fonts.count;
}

const void* const* Font_Slots()
{
    return reinterpret_cast<const void* const*>(g_Fonts.fonts);
}

const char* Font_GetName(int32_t index)
{
    if (!Font_Exists(index) || !g_Fonts.names[index])
        return "<undefined>";
    return g_Fonts.names[index];
}

int32_t Font_Find(const char* name)
{
    if (!name)
        return -1;
    for (int32_t i = 0; i < g_Fonts.count; ++i)
        if (g_Fonts.fonts[i] && g_Fonts.names[i] && std::strcmp(g_Fonts.names[i], name) == 0)
            return i;
    return -1;
}

// The slot is emptied but not removed, and AppendSlot does not reuse it, so other indices remain
// valid and this one does not come to name a different font.
bool Font_Delete(int32_t index)
{
    if (!Font_Exists(index))
        return false;
    delete g_Fonts.fonts[index];
    delete[] g_Fonts.names[index];
    g_Fonts.fonts[index] = nullptr;
    g_Fonts.names[index] = nullptr;
    return true;
}

int32_t Font_Utf32Length(const uint32_t* text)
{
    int32_t n = 0;
    while (text && text[n])
        ++n;
    return n;
}

namespace
{
// Appends an empty slot (growing by 5) and returns its index.
int32_t AppendSlot()
{
    // Only the two arrays are reallocated, so CFontOV pointers stay valid while a pointer obtained
    // from Font_Slots does not. A table loaded with 3 fonts grows to 8 on the first addition and
    // returns index 3.
    if (g_Fonts.count == g_Fonts.capacity)
    {
        const int32_t capacity = g_Fonts.capacity + 5;
        auto** fonts = new CFontOV*[size_t(capacity)]();
        auto** names = new char*[size_t(capacity)]();
        for (int32_t i = 0; i < g_Fonts.count; ++i)
        {
            fonts[i] = g_Fonts.fonts[i];
            names[i] = g_Fonts.names[i];
        }
        delete[] g_Fonts.fonts;
        delete[] g_Fonts.names;
        g_Fonts.fonts = fonts;
        g_Fonts.names = names;
        g_Fonts.capacity = capacity;
    }
    return g_Fonts.count++;
}

// Takes ownership either way: an invalid font is deleted and gives -1. A valid one is named after
// its slot, so index 12 becomes "__newfont12".
int32_t Adopt(CFontOV* font)
{
    if (!font->m_valid)
    {
        delete font;
        return -1;
    }
    const int32_t index = AppendSlot();
    char name[32];
    std::snprintf(name, sizeof name, "__newfont%d", index);
    g_Fonts.fonts[index] = font;
    g_Fonts.names[index] = CopyText(name);
    return index;
}

// Builds a UTF-8 map of consecutive characters, one per frame: first = 48 with ten frames gives
// "0123456789". A missing sprite gives an empty map.
std::string MapFrom(int32_t sprite, int32_t first)
{
    const CSprite* s = Sprite_Get(sprite);
    std::string map;
    for (int32_t i = 0; s && i < s->m_numFrames; ++i)
    {
        char buffer[8] = {};
        char* p = buffer;
        UTF8_WriteChar(&p, uint32_t(first + i));
        map.append(buffer, size_t(p - buffer));
    }
    return map;
}

// Takes ownership of font even when it returns false. The slot keeps its name, and pointers to the
// old font are dead afterwards.
bool Replace(int32_t index, CFontOV* font)
{
    if (index < 0 || index >= g_Fonts.count || !font->m_valid)
    {
        delete font;
        return false;
    }
    delete g_Fonts.fonts[index];
    g_Fonts.fonts[index] = font;
    return true;
}
} // namespace

int32_t Font_AddFromFile(const char* name, float size, bool bold, bool italic, int32_t first, int32_t last)
{
    return Adopt(new CFontOV(name, size, bold, italic, first, last));
}

int32_t Font_AddSprite(int32_t sprite, int32_t first, bool proportional, int32_t separation)
{
    // The temporary map string lives until the whole expression ends, which is long enough because
    // the constructor reads it during the call.
    return Font_AddSpriteExt(sprite, MapFrom(sprite, first).c_str(), proportional, separation);
}

int32_t Font_AddSpriteExt(int32_t sprite, const char* map, bool proportional, int32_t separation)
{
    return Adopt(new CFontOV(sprite, map, proportional, separation));
}

bool Font_ReplaceSprite(int32_t font, int32_t sprite, int32_t first, bool proportional, int32_t separation)
{
    if (font < 0 || font >= g_Fonts.count)
        return false;
    return Font_ReplaceSpriteExt(font, sprite, MapFrom(sprite, first).c_str(), proportional, separation);
}

bool Font_ReplaceSpriteExt(int32_t font, int32_t sprite, const char* map, bool proportional, int32_t separation)
{
    if (font < 0 || font >= g_Fonts.count)
        return false;
    return Replace(font, new CFontOV(sprite, map, proportional, separation));
}

void Font_StartFreeType();
void Font_StopFreeType();

void Font_Init()
{
    Font_StartFreeType();
    FreeTable(false);
}

void Font_Shutdown()
{
    FreeTable(true);
    Font_StopFreeType();
    Font_StartFreeType();
}
