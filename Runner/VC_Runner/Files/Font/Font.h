#pragma once
#include <cstdint>
#include <vector>

// Fonts: the font table, the FONT chunk, glyph lookup, fonts from font files
// with their glyph cache, sprite fonts, distance-field settings and effects.

struct TexturePageEntry;
struct RValue;

#pragma pack(push, 1)
// A kerning pair: the pen moves by amount when the glyph follows other.
struct FontKerning
{
    uint16_t other;
    int16_t amount;
};
// A glyph record as the data file stores it; its kerning pairs follow it.
struct FontGlyph
{
    uint16_t ch;
    int16_t x, y, width, height;
    int16_t shift, offset;
    int16_t kerningCount;
    const FontKerning* Kerning() const { return reinterpret_cast<const FontKerning*>(this + 1); }
    FontKerning* Kerning() { return reinterpret_cast<FontKerning*>(this + 1); }
};
#pragma pack(pop)
static_assert(sizeof(FontGlyph) == 16);

struct FontEffects
{
    uint8_t enabled = 0;
    float thickness = 0.0f;
    uint32_t coreColour = 0xFFFFFFFF;
    float coreAlpha = 1.0f;
    uint8_t glowEnable = 0;
    float glowStart = 0.0f, glowEnd = 32.0f;
    uint32_t glowColour = 0xFFFFFFFF;
    float glowAlpha = 1.0f;
    uint8_t outlineEnable = 0;
    float outlineDistance = 1.0f;
    uint32_t outlineColour = 0xFFFFFFFF;
    float outlineAlpha = 1.0f;
    uint8_t dropShadowEnable = 0;
    float dropShadowSoftness = 0.0f;
    float dropShadowOffsetX = 0.0f, dropShadowOffsetY = 0.0f;
    uint32_t dropShadowColour = 0xFF000000;
    float dropShadowAlpha = 1.0f;
};

struct GlyphCacheCell
{
    GlyphCacheCell* next = nullptr;
    GlyphCacheCell* prev = nullptr;
    FontGlyph* glyph = nullptr;
    int32_t x = 0, y = 0;
    uint32_t frame = 0;
};

// One square texture of equal cells; head = filled most recently.
struct GlyphCache
{
    GlyphCacheCell* head = nullptr;
    GlyphCacheCell* tail = nullptr;
    uint32_t* pixels = nullptr; // CPU copy of the texture
    void* face = nullptr;       // FT_Face, owned
    int32_t textureId = -1;
    int32_t cellCount = 0;
    int32_t cellWidth = -1, cellHeight = -1;
    int32_t textureWidth = 0, textureHeight = 0;
    int32_t padX = 2, padY = 2;
    uint8_t sdf = 0;
    int32_t spread = 0;
};

class CFontOV
{
public:
    CFontOV();
    // From a font file (save area, game bundle or the system font folders).
    CFontOV(const char* fileName, float size, bool bold, bool italic, int32_t first, int32_t last);
    // From a sprite: one frame per character of the map (UTF-8).
    CFontOV(int32_t sprite, const char* map, bool proportional, int32_t separation);
    virtual ~CFontOV();
    CFontOV(const CFontOV&) = delete;
    CFontOV& operator=(const CFontOV&) = delete;

    // Reads a FONT record at a file offset; false for a damaged record.
    bool LoadFromChunk(const uint8_t* file, uint32_t fileSize, uint32_t offset, int32_t version);
    bool LoadFontFile();

    const char* GetName() const { return m_name ? m_name : ""; }
    bool IsBold() const { return m_bold != 0; }
    bool IsItalic() const { return m_italic != 0; }
    int32_t GetFirst() const { return m_first; }
    int32_t GetLast() const { return m_last; }
    float GetSize() const { return m_size; }
    int32_t GetSdfSpread() const { return m_sdfSpread; }
    bool IsSdfEnabled() const { return m_sdfEnabled != 0; }
    bool IsFreeTypeFont() const { return m_cells != nullptr; }
    int32_t GetShift(uint32_t ch);
    int32_t GetLineHeight() const { return int32_t(float(m_lineHeight) * m_yScale); }

    FontGlyph* FindGlyph(uint32_t ch)
    {
        // Most fonts hold a run of consecutive characters: the slot the
        // character would have in that run answers without a search (fonts
        // from files always go through the cache).
        if (!m_cells && m_glyphCount > 0 && m_glyphs[0])
        {
            const uint32_t slot = ch - m_glyphs[0]->ch;
            if (slot < uint32_t(m_glyphCount) && m_glyphs[slot] && m_glyphs[slot]->ch == ch)
                return m_glyphs[slot];
        }
        return FindGlyphSlow(ch);
    }
    FontGlyph* FindGlyphSlow(uint32_t ch);
    static const FontKerning* FindKerning(uint32_t preceding, const FontGlyph* glyph);

    // The effect settings as a new struct (18 members), and read back from
    // one: only the members present change, clamped to their ranges.
    void GetEffectParams(RValue* out) const;
    void SetEffectParams(const RValue* structValue);
    void SetSdfEnabled(bool on);
    void SetSdfSpread(int32_t spread);

    // Glyph quads of one zero-terminated line of 32-bit characters.
    void DrawLine(float x, float y, const uint32_t* text, uint32_t colour, float alpha);
    void DrawLineColour(float x, float y, const uint32_t* text, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4,
                        float alpha);
    void DrawLineSpaced(float x, float y, const uint32_t* text, uint32_t colour, float alpha, float charSpacing,
                        float wordSpacing);
    void DrawLineTransformed(float x, float y, const uint32_t* text, float xscale, float yscale, float angle,
                             uint32_t colour, float alpha);
    void DrawLineTransformedColour(float x, float y, const uint32_t* text, float xscale, float yscale, float angle,
                                   uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float alpha);
    int32_t TextWidth(const uint32_t* text, float spacing);
    float MeasureChars(const uint32_t* text, int32_t n, float spacing);

    // Frees what a previous load or construction left.
    void Reset();
    // Texture the glyphs are drawn from: the page entry's, else the run-time one.
    int32_t DrawTexture() const;

    char* m_name = nullptr;
    const TexturePageEntry* m_pTPE = nullptr;
    FontGlyph** m_glyphs = nullptr;
    uint8_t* m_fileData = nullptr;
    GlyphCache m_cache;
    GlyphCacheCell** m_cells = nullptr;
    int32_t m_fileSize = 0;
    float m_size = 12.0f;
    int32_t m_ascenderOffset = 0;
    int32_t m_ascender = 0;
    int32_t m_sdfSpread = 8;
    FontEffects m_effects;
    int32_t m_charset = 0;
    int32_t m_antialias = 0;
    int32_t m_first = 32, m_last = 128;
    int32_t m_sprite = -1;
    int32_t m_imageWidth = 0, m_imageHeight = 0;
    int32_t m_lineHeight = 0;
    int32_t m_texture = -1;
    int32_t m_glyphCount = 0;
    float m_xScale = 1.0f, m_yScale = 1.0f;
    float m_texelInset = 0.5f;
    uint8_t m_bold = 0, m_italic = 0;
    uint8_t m_valid = 1;
    uint8_t m_sdfEnabled = 0;
    // Glyph records this font allocated one by one (fonts from files).
    bool m_ownsGlyphRecords = false;
    // Glyph array and records share one block (sprite and default fonts).
    uint8_t* m_glyphBlock = nullptr;

    // Each glyph's quad worked out once for a set of scales, spread, inset and
    // texture placement, by glyph slot: line drawing adds only the pen. The
    // same operations in the same order as working it out per glyph.
    struct GlyphQuad
    {
        float left, width, height, advance; // left from the pen (before the -1), widened sizes, shift
        float u0, v0, u1, v1;
    };
    struct GlyphQuadKey
    {
        FontGlyph* const* glyphs = nullptr;
        int32_t count = 0;
        float xs = 0, ys = 0, spread = 0, inset = 0, invW = 0, invH = 0, ex = 0, ey = 0;
        bool entry = false;
        bool operator==(const GlyphQuadKey&) const = default;
    };
    std::vector<GlyphQuad> m_quads;
    GlyphQuadKey m_quadKey;

    // Copies glyph records (each followed by its pairs) into one block.
    void BuildFromGlyphTable(const uint8_t* records, int32_t count);
    void TallestGlyphLineHeight();

private:
    GlyphCacheCell* CacheGlyph(FontGlyph* glyph);
};

// The font table.
bool Font_LoadChunk(const uint8_t* payload, uint32_t size, const uint8_t* base);
CFontOV* Font_Get(int32_t index);
bool Font_Exists(int32_t index);
int32_t Font_Count();
const char* Font_GetName(int32_t index);
int32_t Font_Find(const char* name);
const void* const* Font_Slots();
bool Font_Delete(int32_t index);
int32_t Font_Utf32Length(const uint32_t* text);
void Font_Init();
// Font_Shutdown is declared with the area's other shutdown entry points.

// Fonts added at run time; -1 when the font could not be made.
int32_t Font_AddFromFile(const char* name, float size, bool bold, bool italic, int32_t first, int32_t last);
int32_t Font_AddSprite(int32_t sprite, int32_t first, bool proportional, int32_t separation);
int32_t Font_AddSpriteExt(int32_t sprite, const char* map, bool proportional, int32_t separation);
bool Font_ReplaceSprite(int32_t font, int32_t sprite, int32_t first, bool proportional, int32_t separation);
bool Font_ReplaceSpriteExt(int32_t font, int32_t sprite, const char* map, bool proportional, int32_t separation);
extern bool g_FontAddAntialias;

// System font folders searched by font_add after the save area and bundle.
bool SystemFont_Exists(const char* name);
uint8_t* SystemFont_Load(const char* name, uint32_t* size);

// Glyph cache.
void GlyphCache_Rebuild(GlyphCache* cache);
void GlyphCache_Clear(GlyphCache* cache);

// Distance fields.
extern int32_t g_FontStartupSpread;
void Font_InitSdfShaders();
bool Font_NeedsShadowPass(CFontOV* font, const FontEffects* effects);
void Font_BeginSdf(CFontOV* font, bool shadowPass, const FontEffects* effects);
void Font_EndSdf();
// GLSL text of the three distance-field programs, under their names.
const char* Font_SdfShaderSource(const char* name, bool fragment);

// The font built-ins (the resource registrar calls these: font_set_cache_size
// among the sprite built-ins, the rest after the texture built-ins).
void Font_RegisterCacheSizeBuiltin();
void Font_RegisterBuiltins();

// The distance-field program chosen for the last pass (0 plain, 1 effects,
// 2 blurred shadow) and the uniforms worked out for it.
struct FontSdfPass
{
    int32_t program = -1;
    float glowMinMax[2] = {}, glowColour[4] = {};
    float drawGlow = 0, drawOutline = 0;
    float outlineThreshold = 0, outlineColour[4] = {};
    float coreThreshold = 0, coreColour[4] = {};
    float blurMinMax[2] = {}, blurColour[4] = {};
};
extern FontSdfPass g_FontSdfPass;
