/*
 * Finds a font file, opens it through FreeType and keeps the rendered glyphs in a texture with a
 * CPU copy of its pixels. Loading makes one record per character with metrics and kerning but
 * renders nothing; CacheGlyph renders a glyph when it is first needed and hands it a cell of the
 * texture. Cells form a linked list from which the last is reused, while m_cells maps each glyph
 * record to its cell. The library handle and its distance field spread are shared by the fonts
 * here, so Font_StartFreeType must run before a font is constructed.
 */
#include "Files/Base/Console.h"
#include "Files/Code/Error.h"
#include "Files/Font/Font.h"
#include "Files/Font/Font_Device.h"
#include "Files/IO/SaveArea.h"
#include "Files/Variable/Variable_Builtins.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_MODULE_H

#include <dirent.h>
#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// Fonts from TrueType and OpenType files through FreeType, and the glyph
// cache they draw from.

namespace
{
// Null before start, after stop and when initialisation failed. LoadFontFile and Font_ApplySpread
// test it before use.
FT_Library g_FreeType = nullptr;

// FreeType measures in 1/64 pixel; this rounds up to whole pixels. 64 gives 1, 65 gives 2, and -65
// gives -1.
int32_t PixelsUp(FT_Pos value)
{
    return int32_t((value + 63) >> 6);
}

FT_Face Face(const GlyphCache& cache)
{
    return static_cast<FT_Face>(cache.face);
}

// The folders that stand for the system font folder, in search order.
std::string FontFolder(int i)
{
    // HOME may be unset. The two home folders then come back as empty strings, which SearchFolder
    // rejects.
    const char* home = std::getenv("HOME");
    switch (i)
    {
    case 0: return "/usr/share/fonts";
    case 1: return "/usr/local/share/fonts";
    case 2: return home ? std::string(home) + "/.local/share/fonts" : std::string();
    case 3: return home ? std::string(home) + "/.fonts" : std::string();
    default: return std::string();
    }
}

// Depth-first search of a folder for a file named exactly name (or, when
// blind, regardless of case). Subfolders are searched after the files.
bool SearchFolder(const std::string& folder, const char* name, bool blind, int depth, std::string& out)
{
    // The starting folder has depth 0, so at most nine levels are searched.
    if (folder.empty() || depth > 8)
        return false;
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return false;
    // Subfolders are only collected while the folder is open, so a deep search never holds more
    // than one directory handle.
    std::vector<std::string> subfolders;
    bool found = false;
    while (dirent* e = readdir(dir))
    {
        // Skips "." and "..", which would send the search round in circles, and hidden entries
        // with them. The starting folders are opened by path, so ~/.fonts is still searched.
        if (e->d_name[0] == '.')
            continue;
        const std::string path = folder + "/" + e->d_name;
        if (e->d_type == DT_DIR)
        {
            subfolders.push_back(path);
            continue;
        }
        if (blind ? strcasecmp(e->d_name, name) == 0 : std::strcmp(e->d_name, name) == 0)
        {
            out = path;
            found = true;
            break;
        }
    }
    closedir(dir);
    // readdir gives no fixed order; sorting makes the order of descent the same on each run.
    std::sort(subfolders.begin(), subfolders.end());
    for (size_t i = 0; !found && i < subfolders.size(); ++i)
        found = SearchFolder(subfolders[i], name, blind, depth + 1, out);
    return found;
}

// A plain file name (no folders) found in the font folders: exact name,
// then case-blind.
bool FindSystemFont(const char* name, std::string& out)
{
    if (!name || !*name || std::strchr(name, '/') || std::strchr(name, '\\'))
        return false;
    // The exact pass covers all four folders before the case-blind one begins, so an exact match
    // in the last folder wins over a case-blind match in the first.
    for (const bool blind : {false, true})
        for (int i = 0; i < 4; ++i)
            if (SearchFolder(FontFolder(i), name, blind, 0, out))
                return true;
    return false;
}

// "Arial" is tried as it stands, then as "Arial.ttf". A null or empty name ends up as ".ttf",
// which cannot match because SearchFolder skips entries that begin with a dot.
bool FindSystemFontOrTtf(const char* name, std::string& out)
{
    return FindSystemFont(name, out) || FindSystemFont((std::string(name ? name : "") + ".ttf").c_str(), out);
}

// Fills a rectangle with white at alpha zero. Keeping the colour white means that filtering across
// a glyph's edge changes only alpha. Nothing is clipped here, so the caller must pass a rectangle
// inside the buffer; stride is in pixels.
void SetEmpty(uint32_t* pixels, int32_t stride, int32_t x, int32_t y, int32_t w, int32_t h)
{
    for (int32_t row = 0; row < h; ++row)
        std::fill_n(pixels + size_t(y + row) * size_t(stride) + size_t(x), size_t(w), 0x00FFFFFFu);
}
} // namespace

// A second call does nothing while the library is running. After a failure the handle stays null
// and each later LoadFontFile reports that it cannot open its font.
void Font_StartFreeType()
{
    if (g_FreeType)
        return;
    const FT_Error error = FT_Init_FreeType(&g_FreeType);
    if (error)
    {
        g_FreeType = nullptr;
        g_pDebugConsole->Output("Error while initialising FreeType %d\n", int(error));
        return;
    }
    // The library's own default becomes the known spread, which new fonts copy and
    // Font_ApplySpread compares against. If it cannot be read, the earlier value stays.
    FT_Int spread = 0;
    const FT_Error got = FT_Property_Get(g_FreeType, "bsdf", "spread", &spread);
    if (got)
        g_pDebugConsole->Output("Couldn't get SDF spread value from FreeType %d\n", int(got));
    else
        g_FontStartupSpread = int32_t(spread);
}

// FreeType destroys the faces of a library along with it, so glyph caches must be cleared first:
// GlyphCache_Clear would otherwise release a face that is already gone.
void Font_StopFreeType()
{
    if (g_FreeType)
        FT_Done_FreeType(g_FreeType);
    g_FreeType = nullptr;
}

bool SystemFont_Exists(const char* name)
{
    std::string path;
    return FindSystemFontOrTtf(name, path);
}

// Repeats the search that SystemFont_Exists makes. When nothing is found it returns null and
// leaves size untouched.
uint8_t* SystemFont_Load(const char* name, uint32_t* size)
{
    std::string path;
    if (!FindSystemFontOrTtf(name, path))
        return nullptr;
    return LoadSave_ReadWholeFile(path.c_str(), size);
}

// ---------------------------------------------------------------------------
// Construction

CFontOV::CFontOV(const char* fileName, float size, bool bold, bool italic, int32_t first, int32_t last)
{
    m_sdfSpread = g_FontStartupSpread;
    // The name is copied with its terminator, so the font does not depend on the caller's string;
    // a null name is stored as an empty one.
    const size_t n = std::strlen(fileName ? fileName : "");
    m_name = new char[n + 1];
    std::memcpy(m_name, fileName ? fileName : "", n + 1);
    m_size = size;
    m_bold = bold;
    m_italic = italic;
    // The range is held within 0 to 255, so -5 to 300 becomes 0 to 255. LoadFontFile uses it only
    // to limit kerning pairs; characters outside it still get glyph records.
    m_first = std::max(first, 0);
    m_last = std::min(last, 255);
    m_antialias = g_FontAddAntialias ? 3 : 0;
    m_texelInset = 0.0f;
    if (!LoadFontFile())
        m_valid = 0;
}

// Looks for the file in the save area, then the bundle, then the system folders, so a saved file
// hides a bundled one of the same name. The face, size and character map must be set before the
// records are built, because their metrics depend on all three. A false return makes the
// constructor mark the font invalid.
bool CFontOV::LoadFontFile()
{
    const char* name = GetName();
    uint32_t bytes = 0;
    uint8_t* data = nullptr;
    if (LoadSave_SaveFileExists(name))
        data = LoadSave_ReadSaveFile(name, &bytes);
    else if (LoadSave_BundleFileExists(name))
        data = LoadSave_ReadBundleFile(name, &bytes);
    else if (SystemFont_Exists(name))
        data = SystemFont_Load(name, &bytes);
    if (!data)
    {
        g_pDebugConsole->Output("FreeType :: unable to find font file %s\n", name);
        return false;
    }
    // FT_New_Memory_Face reads from this buffer without copying it, so the font must keep it for
    // as long as the face lives.
    m_fileData = data;
    m_fileSize = int32_t(bytes);
    FT_Face face = nullptr;
    FT_Error error = g_FreeType ? FT_New_Memory_Face(g_FreeType, data, FT_Long(bytes), 0, &face) : 1;
    if (error)
    {
        g_pDebugConsole->Output("FreeType :: error = %08x(%d) :: Unable to open font file %s\n", unsigned(error),
                                int(error), name);
        return false;
    }
    m_cache.face = face;
    // The size is in points at 96 dpi, passed in 1/64 units: 12 becomes 768, which gives 16 pixels
    // per em. The zero width means the same as the height.
    error = FT_Set_Char_Size(face, 0, FT_F26Dot6(m_size * 64.0f), 96, 96);
    if (error)
    {
        g_pDebugConsole->Output("FreeType :: error = %08x(%d) :: Unable to set font pixel size\n", unsigned(error),
                                int(error));
        return false;
    }
    error = FT_Select_Charmap(face, FT_ENCODING_UNICODE);
    if (error)
    {
        g_pDebugConsole->Output("FreeType :: error = %08x(%d) :: Unable to select unicode font character map\n",
                                unsigned(error), int(error));
        return false;
    }
    // The characters of the map below 0x10000, in ascending order.
    std::vector<uint32_t> chars;
    FT_UInt index = 0;
    // FreeType sets index to 0 when the map is exhausted. Higher characters are left out because a
    // record stores its character in 16 bits.
    for (FT_ULong c = FT_Get_First_Char(face, &index); index != 0; c = FT_Get_Next_Char(face, c, &index))
        if (c < 0x10000)
            chars.push_back(uint32_t(c));
    m_ownsGlyphRecords = true;
    m_glyphs = new FontGlyph*[chars.size() + 1]();
    // An extra space record is made even when the font maps 32 itself. Its x and y stay 0 rather
    // than -1, so CacheGlyph takes it as already placed and never renders it.
    FontGlyph* space = static_cast<FontGlyph*>(std::calloc(1, sizeof(FontGlyph)));
    space->ch = 32;
    if (FT_Load_Glyph(face, FT_Get_Char_Index(face, 32), FT_LOAD_DEFAULT) == 0)
        space->shift = int16_t(PixelsUp(face->glyph->advance.x));
    m_glyphs[0] = space;
    m_glyphCount = 1;
    const bool kerning = FT_HAS_KERNING(face);
    const FT_Pos ascender = face->size->metrics.ascender;
    for (const uint32_t c : chars)
    {
        const FT_UInt glyphIndex = FT_Get_Char_Index(face, c);
        const bool loaded = FT_Load_Glyph(face, glyphIndex, FT_LOAD_DEFAULT) == 0;
        std::vector<FontKerning> pairs;
        // Pairs are kept on the right-hand glyph and keyed by the character before it. Both
        // characters must lie in the font's range, which bounds this quadratic search.
        if (kerning && int32_t(c) >= m_first && int32_t(c) <= m_last)
            for (const uint32_t o : chars)
            {
                if (int32_t(o) < m_first || int32_t(o) > m_last)
                    continue;
                FT_Vector k{};
                if (FT_Get_Kerning(face, FT_Get_Char_Index(face, o), glyphIndex, FT_KERNING_DEFAULT, &k) == 0 &&
                    k.x != 0)
                    pairs.push_back({uint16_t(o), int16_t(PixelsUp(k.x))});
            }
        // The record and its pairs share one block, with the pairs behind the record. The zero
        // fill leaves a glyph that fails to load with empty metrics.
        auto* g = static_cast<FontGlyph*>(std::calloc(1, sizeof(FontGlyph) + pairs.size() * sizeof(FontKerning)));
        g->ch = uint16_t(c);
        // -1 in both means "not in the cache texture".
        g->x = g->y = -1;
        if (loaded)
        {
            const FT_Glyph_Metrics& m = face->glyph->metrics;
            g->width = int16_t(PixelsUp(m.width));
            // Height runs from the top of the line, not of the glyph. With ascender 1024, bearing
            // 704 and height 768 it is 1151 >> 6 = 17 pixels: 5 blank rows and 12 of glyph.
            g->height = int16_t((ascender + 63 + m.height - m.horiBearingY) >> 6);
            g->shift = int16_t(PixelsUp(face->glyph->advance.x));
            g->offset = int16_t(PixelsUp(m.horiBearingX));
        }
        g->kerningCount = int16_t(pairs.size());
        std::copy(pairs.begin(), pairs.end(), g->Kerning());
        m_glyphs[m_glyphCount++] = g;
    }
    // CacheGlyph searches this table by halves, so it must be ordered by character. The stable
    // sort keeps the extra space ahead of the font's own.
    std::stable_sort(m_glyphs, m_glyphs + m_glyphCount,
                     [](const FontGlyph* a, const FontGlyph* b) { return a->ch < b->ch; });
    m_lineHeight = PixelsUp(face->size->metrics.height);

    // Cache texture: sized down so it holds about four cells per character.
    int32_t side = g_FontTexturePageSize > 0 ? g_FontTexturePageSize : 1024;
    const int64_t cellArea = int64_t(m_lineHeight + 4) * (PixelsUp(face->size->metrics.max_advance) + 4);
    // With cells of 24 by 24 and 99 characters the limit is 400 cells: 1024 holds 1820 and 512
    // holds 455, so the side drops to 256, which holds 113. The 64-bit sums keep large pages from
    // overflowing.
    while (side > 1 && cellArea > 0 && int64_t(side) * side / cellArea > 4 * int64_t(chars.size() + 1))
        side /= 2;
    m_cache.spread = m_sdfSpread;
    m_cache.padX = m_cache.padY = 2;
    m_cache.textureId = FontDevice_CreateTexture(side, side);
    int32_t texW = 0, texH = 0;
    if (m_cache.textureId < 0 || !FontDevice_TextureSize(m_cache.textureId, &texW, &texH))
    {
        Error_RaiseText("Couldn't initialise glyph cache due to missing texture");
        return false;
    }
    // The device may hold less than asked for: the cache takes its size.
    m_cache.textureWidth = texW;
    m_cache.textureHeight = texH;
    // No cell size yet: the first glyph that loads sets it and makes CacheGlyph build the grid.
    m_cache.cellWidth = m_cache.cellHeight = -1;
    m_cache.pixels = new uint32_t[size_t(texW) * size_t(texH)];
    SetEmpty(m_cache.pixels, texW, 0, 0, texW, texH);
    // Runs parallel to m_glyphs, so the table must not be reordered after this.
    m_cells = new GlyphCacheCell*[size_t(m_glyphCount)]();
    m_texture = m_cache.textureId;
    m_texelInset = 0.0f;
    return true;
}

// ---------------------------------------------------------------------------
// The cache

void GlyphCache_Clear(GlyphCache* cache)
{
    for (GlyphCacheCell* c = cache->head; c;)
    {
        GlyphCacheCell* next = c->next;
        delete c;
        c = next;
    }
    cache->head = cache->tail = nullptr;
    cache->cellCount = 0;
    // A negative id also tells the line drawing that the font has no glyph cache.
    cache->textureId = -1;
    delete[] cache->pixels;
    cache->pixels = nullptr;
    // Needs the library still running and the font's file data still in memory.
    if (cache->face)
        FT_Done_Face(Face(*cache));
    cache->face = nullptr;
}

// Deletes all cells and lays out a new grid from the current cell size. The owning font must null
// its m_cells afterwards, since they point at the deleted cells.
void GlyphCache_Rebuild(GlyphCache* cache)
{
    // Quads waiting in the batch still refer to the old layout, so they must be drawn before it
    // changes.
    FontDevice_Flush();
    for (GlyphCacheCell* c = cache->head; c;)
    {
        GlyphCacheCell* next = c->next;
        if (c->glyph)
            c->glyph->x = c->glyph->y = -1;
        delete c;
        c = next;
    }
    cache->head = cache->tail = nullptr;
    cache->cellCount = 0;
    if (cache->cellWidth < 1 || cache->cellHeight < 1)
        return;
    const int32_t stepX = cache->cellWidth + 2 * cache->padX, stepY = cache->cellHeight + 2 * cache->padY;
    // Cells of 20 by 24 with padding 2 step by 24 and 28, so a 256 texture holds 10 columns and 9
    // rows, 90 cells. At least one cell is made even when the texture is smaller than that.
    const int32_t count = std::max(1, (cache->textureHeight / stepY) * (cache->textureWidth / stepX));
    int32_t x = cache->padX, y = cache->padY;
    for (int32_t i = 0; i < count; ++i)
    {
        auto* cell = new GlyphCacheCell;
        // The position is that of the glyph area; the padding lies around it.
        cell->x = x;
        cell->y = y;
        cell->prev = cache->tail;
        if (cache->tail)
            cache->tail->next = cell;
        else
            cache->head = cell;
        cache->tail = cell;
        x += stepX;
        if (x > cache->textureWidth - cache->cellWidth)
        {
            x = cache->padX;
            y += stepY;
        }
    }
    cache->cellCount = count;
}

void Font_ApplySpread(CFontOV* font);

// Returns the cell that holds a glyph, rendering the glyph first if it has none. A glyph already
// placed only has its frame stamped and the list is left alone, so cells are reused in the order
// they were filled, not by last use. Null means that the record is not in this font, or is the
// extra space.
GlyphCacheCell* CFontOV::CacheGlyph(FontGlyph* glyph)
{
    const int32_t index = int32_t(std::lower_bound(m_glyphs, m_glyphs + m_glyphCount, glyph,
                                                   [](const FontGlyph* a, const FontGlyph* b) {
                                                       return a->ch < b->ch;
                                                   }) -
                                  m_glyphs);
    // Two records may share a character: find this one.
    int32_t slot = index;
    while (slot < m_glyphCount && m_glyphs[slot] != glyph)
        ++slot;
    if (slot >= m_glyphCount)
        return nullptr;
    if (glyph->x != -1 || glyph->y != -1)
    {
        if (m_cells[slot])
            m_cells[slot]->frame = FontDevice_FrameNumber();
        return m_cells[slot];
    }
    GlyphCache& cache = m_cache;
    FT_Face face = Face(cache);
    const uint32_t frame = FontDevice_FrameNumber();
    bool loaded = false;
    if (FT_Load_Glyph(face, FT_Get_Char_Index(face, glyph->ch), FT_LOAD_DEFAULT) == 0 &&
        FT_Render_Glyph(face->glyph, m_antialias ? FT_RENDER_MODE_NORMAL : FT_RENDER_MODE_MONO) == 0)
    {
        loaded = true;
        // The distance field is made from the coverage bitmap just rendered, so both renders are
        // needed, in this order.
        if (cache.sdf)
        {
            // The library's spread is whatever font drew last: text measured
            // or wrapped before its first draw must not take another's.
            Font_ApplySpread(this);
            (void)FT_Render_Glyph(face->glyph, FT_RENDER_MODE_SDF);
        }
    }
    const FT_Bitmap& bitmap = face->glyph->bitmap;
    int32_t top = 0;
    if (loaded)
    {
        // Blank rows between the line's top and the glyph; a glyph that rises above the ascender
        // starts at row 0.
        top = std::max<int32_t>(0, int32_t((face->size->metrics.ascender - face->glyph->metrics.horiBearingY + 63) >> 6));
        const int32_t needed = top + int32_t(bitmap.rows);
        // A cell the glyph does not fit grows, within the texture; what still
        // does not fit is clipped when copied.
        const int32_t maxW = cache.textureWidth - 2 * cache.padX, maxH = cache.textureHeight - 2 * cache.padY;
        // Cells only grow. Each growth empties the whole cache, and the glyphs return as they are
        // next used.
        if (cache.cellWidth < int32_t(bitmap.width) || needed > cache.cellHeight)
        {
            cache.cellWidth = std::min(std::max(cache.cellWidth, int32_t(bitmap.width)), maxW);
            cache.cellHeight = std::min(std::max(cache.cellHeight, needed), maxH);
            cache.cellWidth = std::max(cache.cellWidth, 1);
            cache.cellHeight = std::max(cache.cellHeight, 1);
            GlyphCache_Rebuild(&cache);
            for (int32_t i = 0; i < m_glyphCount; ++i)
                m_cells[i] = nullptr;
        }
    }
    if (!cache.tail)
    {
        // No cell yet (a glyph that failed to load before any was made).
        cache.cellWidth = std::max(cache.cellWidth, 1);
        cache.cellHeight = std::max(cache.cellHeight, 1);
        GlyphCache_Rebuild(&cache);
        if (!cache.tail)
            return nullptr;
    }
    // The last cell is taken and moved to the front. With a single cell there is nothing to
    // relink.
    GlyphCacheCell* cell = cache.tail;
    if (cell != cache.head)
    {
        cache.tail = cell->prev;
        cache.tail->next = nullptr;
        cell->prev = nullptr;
        cell->next = cache.head;
        cache.head->prev = cell;
        cache.head = cell;
    }
    if (cell->glyph)
    {
        // If the old glyph was used in this frame, its quads may still be waiting and must be
        // drawn before its pixels are replaced.
        if (cell->frame == frame)
            FontDevice_Flush();
        // Sends the evicted glyph back through rendering at its next use.
        cell->glyph->x = cell->glyph->y = -1;
        for (int32_t i = 0; i < m_glyphCount; ++i)
            if (m_cells[i] == cell)
                m_cells[i] = nullptr;
    }
    cell->glyph = glyph;
    cell->frame = frame;
    glyph->x = int16_t(cell->x);
    glyph->y = int16_t(cell->y);
    m_cells[slot] = cell;
    const int32_t w = cache.textureWidth;
    const int32_t cx = cell->x - cache.padX, cy = cell->y - cache.padY;
    const int32_t cw = std::min(cache.cellWidth + 2 * cache.padX, w - cx);
    const int32_t ch = std::min(cache.cellHeight + 2 * cache.padY, cache.textureHeight - cy);
    // The padding is emptied too, because quads sample one texel beyond the glyph and would pick
    // up remains of the old one.
    SetEmpty(cache.pixels, w, cx, cy, cw, ch);
    if (loaded)
    {
        // The metrics now follow the rendered bitmap, which for a distance field is wider than the
        // outline by the spread on each side.
        glyph->width = int16_t(std::min<int32_t>(int32_t(bitmap.width), cache.cellWidth));
        glyph->shift = int16_t(PixelsUp(face->glyph->advance.x));
        glyph->offset = int16_t(PixelsUp(face->glyph->metrics.horiBearingX));
        glyph->height = int16_t(std::min<int32_t>(top + int32_t(bitmap.rows), cache.cellHeight));
        // A texture too small for one padded cell still has that cell: what
        // lies past the texture's edge is not copied.
        const int32_t rows = std::min<int32_t>({int32_t(bitmap.rows), cache.cellHeight - top,
                                                cache.textureHeight - cell->y - top});
        const int32_t cols = std::min<int32_t>({int32_t(bitmap.width), cache.cellWidth, w - cell->x});
        for (int32_t row = 0; row < rows; ++row)
        {
            // The pitch is signed, so the offset is computed in a signed type.
            const uint8_t* src = bitmap.buffer + ptrdiff_t(row) * bitmap.pitch;
            uint32_t* dst = cache.pixels + size_t(cell->y + top + row) * size_t(w) + size_t(cell->x);
            for (int32_t col = 0; col < cols; ++col)
            {
                // Each format is scaled to 0..255: two-bit 3 * 85 and four-bit 15 * 17 both give
                // 255. In one-bit rows the leftmost pixel is the highest bit, so column 10 is bit
                // 5 of byte 1.
                uint32_t a;
                if (bitmap.pixel_mode == FT_PIXEL_MODE_MONO)
                    a = (src[col >> 3] >> (7 - (col & 7))) & 1 ? 255 : 0;
                else if (bitmap.pixel_mode == FT_PIXEL_MODE_GRAY2)
                    a = ((src[col >> 2] >> (6 - 2 * (col & 3))) & 3) * 85;
                else if (bitmap.pixel_mode == FT_PIXEL_MODE_GRAY4)
                    a = ((src[col >> 1] >> (4 - 4 * (col & 1))) & 15) * 17;
                else if (bitmap.pixel_mode == FT_PIXEL_MODE_BGRA)
                    a = src[col * 4 + 3];
                else
                    a = src[col];
                dst[col] = 0x00FFFFFFu | a << 24;
            }
        }
    }
    // A glyph that failed to load uploads a blank cell and counts as placed, so it is not tried
    // again on each draw.
    FontDevice_UploadRect(cache.textureId, cache.pixels, w, cx, cy, cw, ch);
    return cell;
}

// ---------------------------------------------------------------------------
// Distance fields

void CFontOV::SetSdfEnabled(bool on)
{
    if (!IsFreeTypeFont())
        return;
    m_sdfEnabled = on;
    if (m_cache.sdf != uint8_t(on))
    {
        // Coverage and distance field bitmaps cannot share a cache, so a switch drops all cells.
        m_cache.sdf = on;
        GlyphCache_Rebuild(&m_cache);
        for (int32_t i = 0; i < m_glyphCount; ++i)
            m_cells[i] = nullptr;
    }
}

void CFontOV::SetSdfSpread(int32_t spread)
{
    if (!IsFreeTypeFont())
        return;
    m_sdfSpread = spread;
    if (m_cache.spread != spread)
    {
        m_cache.spread = spread;
        // Coverage bitmaps do not depend on the spread, so without distance fields the cells are
        // kept.
        if (m_cache.sdf)
        {
            GlyphCache_Rebuild(&m_cache);
            for (int32_t i = 0; i < m_glyphCount; ++i)
                m_cells[i] = nullptr;
        }
    }
}

// FreeType holds one spread for all fonts. g_FontStartupSpread follows the value last set, so
// fonts with spreads 8 and 4 drawn in turn each set their own, while repeated use of one font
// costs nothing. A failed set leaves it unchanged, and the next call tries again.
void Font_ApplySpread(CFontOV* font)
{
    if (!font->IsFreeTypeFont() || font->m_sdfSpread == g_FontStartupSpread || !g_FreeType)
        return;
    FT_Int spread = font->m_sdfSpread;
    if (FT_Property_Set(g_FreeType, "bsdf", "spread", &spread))
        g_pDebugConsole->Output("Could not set spread value of %d for SDF rendering of font %s\n", font->m_sdfSpread,
                                font->m_name ? font->m_name : "unknown");
    else
        g_FontStartupSpread = font->m_sdfSpread;
}
