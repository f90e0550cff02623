/*
 * Keeps the current font and alignment and uses them to split, measure and draw text. Text is
 * decoded from UTF-8 into a list's buffer and cut in place: zeros are written over the ends of
 * lines, and each TextLine points into that buffer. Text_SplitLines also selects the font into
 * g_Text.inUse, which the string calls read afterwards, so splitting has to come first. Drawing
 * makes a shadow pass where the font needs one, then the main pass, each bracketed by
 * Font_BeginSdf and Font_EndSdf for distance-field fonts. Text blocks separate the work:
 * Text_LayoutBlock places the lines and Text_DrawBlock draws them.
 */
#include "Files/Font/Text.h"

#include "Files/Base/Console.h"
#include "Files/Base/Utf8.h"
#include "Files/Font/Font.h"
#include "Files/Font/Font_Device.h"
#include "Files/Graphics/EmbeddedImage.h"
#include "Files/Runner/Header.h"
#include "Files/Sprite/Sprite_Init.h"

#include <cmath>
#include <cstring>

// The text state and the text calls of the drawing built-ins.

namespace
{
struct TextState
{
    // -1 means no font is chosen and the default font stands in.
    int32_t font = -1;
    // 0 starts at the given point, 1 centres on it, 2 ends at it.
    int32_t halign = 0, valign = 0;
    CFontOV* defaultFont = nullptr;
    // The font picked by the latest Text_SelectFont; null after a reset or shutdown.
    CFontOV* inUse = nullptr;
    TexturePageEntry defaultEntry{};
};
TextState g_Text;

// Doubles as a marker: a negative wrap width becomes this value, and Text_SplitLines compares
// against it to skip measuring.
constexpr int32_t kNoWrap = 10000000;

// Zero counts as whitespace, so scans for the end of a word also stop at the terminator. The
// no-break spaces 0xA0 and 0x2007 are left out, which keeps the words they join together.
bool IsWhite(uint32_t c)
{
    switch (c)
    {
    case 0: case 9: case 10: case 11: case 12: case 13: case 32: case 0x85: case 0x1680: case 0x180E:
    case 0x2028: case 0x2029: case 0x205F: case 0x3000: return true;
    default: return (c >= 0x2000 && c <= 0x2006) || (c >= 0x2008 && c <= 0x200D);
    }
}

bool IsBreak(uint32_t c)
{
    return c == 13 || c == 10;
}

// Decodes UTF-8 into the list's buffer with a zero after the last character
// (a text never has more characters than bytes), and says whether a line
// break occurs. Runs of eight plain ASCII bytes are widened together.
uint32_t* Decode(const char* text, TStringList& out, int32_t* length, bool* hasBreak)
{
    const char* p = text ? text : "";
    const size_t bytes = std::strlen(p);
    const char* const end = p + bytes;
    // Room for two zeros, so that looking one place past the terminator still reads a zero.
    uint32_t* buffer = out.Reserve(bytes + 2);
    int32_t n = 0;
    bool brk = false;
    while (p < end)
    {
        uint64_t word;
        // The mask tests the top bit of all eight bytes at once, and memcpy allows the load at an
        // unaligned address. If one byte is not ASCII, characters are taken singly until it has
        // been passed; with it at the fourth byte, three go singly, then it is decoded, and blocks
        // can resume.
        if (end - p >= 8 && (std::memcpy(&word, p, 8), (word & 0x8080808080808080ull) == 0))
        {
            for (int k = 0; k < 8; ++k)
            {
                const uint32_t c = static_cast<unsigned char>(p[k]);
                buffer[n + k] = c;
                brk |= IsBreak(c);
            }
            n += 8;
            p += 8;
            continue;
        }
        const auto byte = static_cast<unsigned char>(*p);
        uint32_t c;
        if (byte < 0x80)
        {
            c = byte;
            ++p;
        }
        else
            c = UTF8_ReadChar(&p);
        buffer[n++] = c;
        brk |= IsBreak(c);
    }
    buffer[n] = buffer[n + 1] = 0;
    *length = n;
    *hasBreak = brk;
    return buffer;
}

// A negative separation asks for the font's line height. Zero is a real value and puts the lines
// on top of each other.
int32_t Separation(CFontOV* font, int32_t separation)
{
    return separation < 0 ? font->GetLineHeight() : separation;
}

int32_t LineCount(const TStringList& lines)
{
    return lines.count;
}
} // namespace

// Moves all used lines to the front of the spare chain in one step and keeps the buffer, so the
// next text can reuse both.
void TStringList::Clear()
{
    if (tail)
    {
        tail->next = spare;
        spare = head;
    }
    head = tail = nullptr;
    count = 0;
}

void TStringList::Release()
{
    // Clearing first puts every line on the spare chain, so a single loop deletes them all.
    Clear();
    for (TextLine* l = spare; l;)
    {
        TextLine* next = l->next;
        delete l;
        l = next;
    }
    spare = nullptr;
    delete[] buffer;
    buffer = nullptr;
    bufferCapacity = 0;
}

// Old contents are lost when the buffer grows, and lines still pointing into it would dangle. The
// callers therefore clear the list before decoding.
uint32_t* TStringList::Reserve(size_t size)
{
    if (size > bufferCapacity)
    {
        delete[] buffer;
        // Pointer and capacity are reset before the new allocation, so the list stays consistent
        // if that throws.
        buffer = nullptr;
        bufferCapacity = 0;
        buffer = new uint32_t[size];
        bufferCapacity = size;
    }
    return buffer;
}

// Stores the pointer without copying the text, so the line is valid only as long as the buffer
// behind it.
TextLine* TStringList::Add(uint32_t* text)
{
    TextLine* line = spare;
    if (line)
    {
        // The chain has to be advanced before the line is reset, because the reset also clears its
        // next pointer.
        spare = line->next;
        *line = TextLine{};
    }
    else
        line = new TextLine;
    line->text = text;
    if (tail)
        tail->next = line;
    else
        head = line;
    tail = line;
    ++count;
    return line;
}

namespace
{
// Drawing and measuring split into one kept list per thread, so a call
// allocates nothing once the list has grown; a nested call gets its own.
thread_local TStringList t_scratchLines;
thread_local bool t_scratchBusy = false;

// Borrows the thread's shared list for one call. If an outer call on the same thread already holds
// it, this object uses its own list, so the outer call's lines stay intact.
class ScratchLines
{
public:
    ScratchLines() : m_list(t_scratchBusy ? &m_own : &t_scratchLines)
    {
        if (m_list == &t_scratchLines) t_scratchBusy = true;
    }
    ~ScratchLines()
    {
        // Only the object that took the shared list may give it back; a nested one must leave the
        // busy flag set for its outer call.
        if (m_list == &t_scratchLines)
        {
            t_scratchLines.Clear();
            t_scratchBusy = false;
        }
    }
    // A copy would point at the other object's list and would clear the shared one a second time.
    ScratchLines(const ScratchLines&) = delete;
    ScratchLines& operator=(const ScratchLines&) = delete;
    TStringList& operator*() { return *m_list; }

private:
    TStringList m_own;
    TStringList* m_list;
};
} // namespace

// ---------------------------------------------------------------------------
// State

void Text_SetFont(int32_t index)
{
    if (!Font_Exists(index))
    {
        g_Text.font = -1;
        Text_EnsureDefaultFont();
    }
    else
        g_Text.font = index;
}

int32_t Text_GetFont()
{
    return g_Text.font;
}

// Values outside 0 to 2 become 0; the vertical setter does the same.
void Text_SetHAlign(int32_t value)
{
    g_Text.halign = value >= 0 && value <= 2 ? value : 0;
}

void Text_SetVAlign(int32_t value)
{
    g_Text.valign = value >= 0 && value <= 2 ? value : 0;
}

int32_t Text_GetHAlign()
{
    return g_Text.halign;
}

int32_t Text_GetVAlign()
{
    return g_Text.valign;
}

// Looks the font up by index on each call, so if the lookup finds nothing the default font takes
// over without a change to the stored index.
CFontOV* Text_SelectFont()
{
    CFontOV* font = Font_Get(g_Text.font);
    g_Text.inUse = font ? font : Text_EnsureDefaultFont();
    return g_Text.inUse;
}

// The default font survives a reset; only Text_Shutdown deletes it.
void Text_ResetState()
{
    g_Text.font = -1;
    g_Text.halign = g_Text.valign = 0;
    g_Text.inUse = nullptr;
}

void Text_Shutdown()
{
    // The texture entry is filled when the default font is built, so there is a texture to free
    // only if that font exists.
    if (g_Text.defaultFont)
        FontDevice_FreeTexture(g_Text.defaultEntry.texture);
    delete g_Text.defaultFont;
    g_Text.defaultFont = nullptr;
    g_Text.inUse = nullptr;
    g_Text.font = -1;
    // The shared list is per thread, so this releases the calling thread's one, and only when no
    // call is using it.
    if (!t_scratchBusy) t_scratchLines.Release();
}

void Font_BuildDefault(CFontOV* font, TexturePageEntry* entry, bool newGeneration);

// Builds the default font on first use and returns the same one until Text_Shutdown.
CFontOV* Text_EnsureDefaultFont()
{
    if (!g_Text.defaultFont)
    {
        g_Text.defaultFont = new CFontOV;
        Font_BuildDefault(g_Text.defaultFont, &g_Text.defaultEntry, g_Header.newGeneration);
    }
    return g_Text.defaultFont;
}

// ---------------------------------------------------------------------------
// Lines

void Text_SplitLines(const char* text, int32_t wrapWidth, TStringList& out)
{
    out.Clear();
    // Selected before the return for empty text, because callers use g_Text.inUse even when no
    // line comes back.
    CFontOV* font = Text_SelectFont();
    int32_t n = 0;
    bool hasBreak = false;
    uint32_t* b = Decode(text, out, &n, &hasBreak);
    if (n == 0)
        return;
    const int32_t wrap = wrapWidth < 0 ? kNoWrap : wrapWidth;
    if (wrap == kNoWrap && !hasBreak)
    {
        out.Add(b);
        return;
    }
    int32_t pos = 0;
    // After a line ends at a break, its pair partner is part of the same break.
    auto next = [&](int32_t end, uint32_t brk) {
        // brk is passed in because b[end] has already been overwritten with zero. CR LF is skipped
        // as one break, while LF LF advances by one and so yields an empty line. For a space
        // nothing extra is skipped.
        int32_t p = end + 1;
        if (IsBreak(brk) && p < n && IsBreak(b[p]) && b[p] != brk)
            ++p;
        return p;
    };
    while (pos < n)
    {
        const int32_t start = pos;
        if (wrap == kNoWrap)
        {
            while (pos < n && !IsBreak(b[pos]))
                ++pos;
            // At the end of the text this reads the terminator, which is in bounds. A final break
            // adds no line: "a" followed by LF gives one line, since the next position equals n.
            const uint32_t brk = b[pos];
            b[pos] = 0;
            out.Add(b + start);
            if (pos >= n)
                break;
            pos = next(pos, brk);
            continue;
        }
        // Adds up advances until the width is reached. Leading spaces are counted and kept.
        int32_t sum = 0;
        while (pos < n && b[pos] == 32 && sum < wrap)
            sum += font->GetShift(b[pos++]);
        while (pos < n && sum < wrap && !IsBreak(b[pos]))
            sum += font->GetShift(b[pos++]);
        // The last character overshot, so it goes back. With a width of 100 and advances of 30,
        // the sum reaches 120 after four characters and three remain; a sum of exactly 100 would
        // keep its last character.
        if (sum > wrap)
            --pos;
        // A line break ends the line there, even an empty one; like every
        // wrapped line it then loses its trailing whitespace.
        const bool atBreak = pos < n && IsBreak(b[pos]);
        // Not even one character fits. The message is printed and the rest of the text is dropped,
        // but lines already added stay in the list.
        if (!atBreak && pos == start)
        {
            g_pReleaseConsole->Output("string \"%s\" with width %d - unable to fit\ncallstack - %s\n",
                                      text ? text : "", wrapWidth, "");
            return;
        }
        int32_t end = pos;
        if (!atBreak && pos < n && !IsWhite(b[pos]))
        {
            // The cut fell inside a word, so go back to the last space. For "hello world" cut at
            // index 8, k stops at 5 and the line is "hello". Without a space after the start, the
            // line instead runs on to the end of the word and exceeds the width.
            int32_t k = pos - 1;
            while (k > start && b[k] != 32)
                --k;
            if (k > start)
                end = k;
            else
            {
                while (end < n && !IsWhite(b[end]))
                    ++end;
            }
        }
        // Kept before the zeros go in, because next needs it to recognise a two-character break.
        const uint32_t brk = b[end];
        int32_t e = end;
        while (e > start && IsWhite(b[e - 1]))
            --e;
        b[e] = 0;
        b[end] = 0;
        out.Add(b + start);
        if (end >= n)
            break;
        // Steps over the one character that ended the line, or over a break pair. Further spaces
        // belong to the next line.
        pos = next(end, brk);
    }
}

// ---------------------------------------------------------------------------
// Drawing and measuring

namespace
{
// Runs drawLine for each line that is not empty, in pass 0 for the shadow and pass 1 for the text.
// The shadow goes first so that the text covers it. Each pass has its own begin and end because
// the two use different shader programs.
template <typename DrawLineFn>
void DrawPasses(CFontOV* font, float x, float y, const TStringList& lines, int32_t sep, DrawLineFn drawLine)
{
    const bool shadow = Font_NeedsShadowPass(font, nullptr);
    for (int pass = shadow ? 0 : 1; pass < 2; ++pass)
    {
        const bool shadowPass = pass == 0;
        float ox = x, oy = y;
        if (shadowPass)
        {
            ox += font->m_effects.dropShadowOffsetX;
            oy += font->m_effects.dropShadowOffsetY;
        }
        if (font->IsSdfEnabled())
            Font_BeginSdf(font, shadowPass, nullptr);
        // Counts empty lines too, although they are not drawn, so the lines below them keep their
        // place.
        int32_t i = 0;
        for (const TextLine* l = lines.head; l; l = l->next, ++i)
        {
            if (!l->text[0])
                continue;
            float lx = ox;
            if (g_Text.halign != 0)
            {
                // Halving is done on integers: a width of 7 moves the line left by 3.
                const int32_t w = font->TextWidth(l->text, 0.0f);
                lx -= float(g_Text.halign == 1 ? w / 2 : w);
            }
            drawLine(lx, oy + float(i * sep), l->text);
        }
        if (font->IsSdfEnabled())
            Font_EndSdf();
    }
}
} // namespace

// The text's height is one line height plus a separation for each further line. With line height
// 20, separation 30 and three lines, middle alignment moves up by 10 + 30 = 40 and bottom
// alignment by 80.
void Text_Draw(float x, float y, const char* text, int32_t separation, int32_t wrapWidth)
{
    ScratchLines scratch;
    TStringList& lines = *scratch;
    Text_SplitLines(text, wrapWidth, lines);
    CFontOV* font = g_Text.inUse;
    const int32_t sep = Separation(font, separation), n = LineCount(lines), h = font->GetLineHeight();
    if (g_Text.valign == 1)
        y -= float(h / 2 + ((n - 1) * sep) / 2);
    else if (g_Text.valign == 2)
        y -= float(h + (n - 1) * sep);
    const uint32_t colour = FontDevice_DrawColour();
    const float alpha = FontDevice_DrawAlpha();
    DrawPasses(font, x, y, lines, sep,
               [&](float lx, float ly, const uint32_t* line) { font->DrawLine(lx, ly, line, colour, alpha); });
}

// Vertical alignment here counts a full separation for every line, unlike Text_Draw. Three lines
// with separation 30 move up by 45 or 90 whatever the line height; the two calls agree when the
// separation equals the line height.
void Text_DrawColour(float x, float y, const char* text, int32_t separation, int32_t wrapWidth, uint32_t c1,
                     uint32_t c2, uint32_t c3, uint32_t c4, float alpha)
{
    ScratchLines scratch;
    TStringList& lines = *scratch;
    Text_SplitLines(text, wrapWidth, lines);
    CFontOV* font = g_Text.inUse;
    const int32_t sep = Separation(font, separation), n = LineCount(lines);
    if (g_Text.valign == 1)
        y -= float((n * sep) / 2);
    else if (g_Text.valign == 2)
        y -= float(n * sep);
    DrawPasses(font, x, y, lines, sep, [&](float lx, float ly, const uint32_t* line) {
        font->DrawLineColour(lx, ly, line, c1, c2, c3, c4, alpha);
    });
}

namespace
{
// Shared by both transformed calls. With colours null it uses the current draw colour and alpha
// and ignores the alpha argument; otherwise colours must hold four entries.
void DrawTransformed(float x, float y, const char* text, int32_t separation, int32_t wrapWidth, float xscale,
                     float yscale, float angle, const uint32_t* colours, float alpha)
{
    ScratchLines scratch;
    TStringList& lines = *scratch;
    Text_SplitLines(text, wrapWidth, lines);
    CFontOV* font = g_Text.inUse;
    const float a = angle * 3.1415927f / 180.0f, s = std::sin(a), c = std::cos(a);
    const float sep = float(Separation(font, separation));
    // The step from one line to the next, turned by the angle. At 0 degrees it is (0, sep) and at
    // 90 degrees (sep, 0), each times yscale, so lines of rotated text stack along its own down
    // direction.
    const float stepX = s * yscale * sep, stepY = c * yscale * sep;
    const float n = float(LineCount(lines));
    if (g_Text.valign == 1)
    {
        x -= n * stepX * 0.5f;
        y -= n * stepY * 0.5f;
    }
    else if (g_Text.valign == 2)
    {
        x -= n * stepX;
        y -= n * stepY;
    }
    // Glyphs also take the font's own scale, whereas the line step and the alignment widths use
    // only the caller's scale.
    const float gx = xscale * font->m_xScale, gy = yscale * font->m_yScale;
    const uint32_t colour = FontDevice_DrawColour();
    const float drawAlpha = FontDevice_DrawAlpha();
    const bool shadow = Font_NeedsShadowPass(font, nullptr);
    for (int pass = shadow ? 0 : 1; pass < 2; ++pass)
    {
        float ox = x, oy = y;
        if (pass == 0)
        {
            // The shadow offset is scaled and rotated with the text. At 90 degrees an offset of 2
            // along x becomes 2 upwards on the screen.
            const float sx = font->m_effects.dropShadowOffsetX * gx, sy = font->m_effects.dropShadowOffsetY * gy;
            ox += sx * c + sy * s;
            oy += sy * c - sx * s;
        }
        if (font->IsSdfEnabled())
            Font_BeginSdf(font, pass == 0, nullptr);
        for (const TextLine* l = lines.head; l; l = l->next)
        {
            if (l->text[0])
            {
                float h = 0.0f;
                if (g_Text.halign != 0)
                {
                    const float w = float(font->TextWidth(l->text, 0.0f));
                    // A shift along the text's own direction, negative to move back towards its
                    // start; the draw calls below turn it into x and y with c and -s.
                    h = g_Text.halign == 1 ? -(w * xscale * 0.5f) : -(w * xscale);
                }
                if (colours)
                    font->DrawLineTransformedColour(ox + h * c, oy - h * s, l->text, gx, gy, angle, colours[0],
                                                    colours[1], colours[2], colours[3], alpha);
                else
                    font->DrawLineTransformed(ox + h * c, oy - h * s, l->text, gx, gy, angle, colour, drawAlpha);
            }
            // Outside the test above, so that an empty line still moves the next one on.
            ox += stepX;
            oy += stepY;
        }
        if (font->IsSdfEnabled())
            Font_EndSdf();
    }
}
} // namespace

void Text_DrawTransformed(float x, float y, const char* text, int32_t separation, int32_t wrapWidth, float xscale,
                          float yscale, float angle)
{
    DrawTransformed(x, y, text, separation, wrapWidth, xscale, yscale, angle, nullptr, 1.0f);
}

void Text_DrawTransformedColour(float x, float y, const char* text, int32_t separation, int32_t wrapWidth,
                                float xscale, float yscale, float angle, uint32_t c1, uint32_t c2, uint32_t c3,
                                uint32_t c4, float alpha)
{
    const uint32_t colours[4] = {c1, c2, c3, c4};
    DrawTransformed(x, y, text, separation, wrapWidth, xscale, yscale, angle, colours, alpha);
}

// The separation is unnamed because it cannot affect the width. Text without lines gives 0.
int32_t Text_StringWidth(const char* text, int32_t, int32_t wrapWidth)
{
    ScratchLines scratch;
    TStringList& lines = *scratch;
    Text_SplitLines(text, wrapWidth, lines);
    int32_t widest = 0;
    for (const TextLine* l = lines.head; l; l = l->next)
    {
        const int32_t w = g_Text.inUse->TextWidth(l->text, 0.0f);
        widest = w > widest ? w : widest;
    }
    return widest;
}

// Three lines with separation 30 and line height 20 give 2 * 30 + 20 = 80. Empty text gives 0
// rather than one line height.
int32_t Text_StringHeight(const char* text, int32_t separation, int32_t wrapWidth)
{
    ScratchLines scratch;
    TStringList& lines = *scratch;
    Text_SplitLines(text, wrapWidth, lines);
    if (lines.count == 0)
        return 0;
    CFontOV* font = g_Text.inUse;
    return (lines.count - 1) * Separation(font, separation) + font->GetLineHeight();
}

// ---------------------------------------------------------------------------
// Text blocks

void Text_LayoutBlock(const char* text, TStringList& out, int32_t frameWidth, int32_t frameHeight, int32_t alignment,
                      bool wrap, float charSpacing, float lineSpacing, float paragraphSpacing, float* outWidth,
                      float* outHeight)
{
    if (!text)
        return;
    out.Clear();
    // A font already in use is kept; only without one is the current font selected.
    CFontOV* font = g_Text.inUse ? g_Text.inUse : Text_SelectFont();
    int32_t n = 0;
    bool hasBreak = false;
    uint32_t* b = Decode(text, out, &n, &hasBreak);
    const float lh = float(font->m_lineHeight);
    const float gap = float(font->GetShift(32)) + charSpacing;
    float y = 0.0f, widest = 0.0f;
    int32_t pos = 0;
    while (pos < n)
    {
        // One paragraph: [start, end).
        const int32_t start = pos;
        int32_t end = start;
        while (end < n && !IsBreak(b[end]))
            ++end;
        // The start of the next paragraph, fixed before any characters move. It stays right when
        // spaces are squeezed out below, as those moves stay inside this paragraph.
        int32_t after = end + 1;
        if (end < n)
        {
            if (after < n && IsBreak(b[after]) && b[after] != b[end])
                ++after;
            b[end] = 0;
        }
        if (!wrap)
        {
            TextLine* l = out.Add(b + start);
            l->y = y;
            l->width = float(font->TextWidth(b + start, charSpacing));
            // An unwrapped paragraph is a single line, and this mark excludes it from
            // justification.
            l->paragraphEnd = 1;
            widest = l->width > widest ? l->width : widest;
            y += lh + lineSpacing;
            pos = after;
            continue;
        }
        int32_t p = start;
        while (b[p] == 32)
            ++p;
        // A paragraph that is empty or only spaces adds no line but still takes up its height.
        if (!b[p])
        {
            y += lh + lineSpacing + paragraphSpacing;
            pos = after;
            continue;
        }
        // Words are collected greedily: lineStart is where the open line begins, width and words
        // describe what it holds, and prevEnd is the place just after its last word, where a zero
        // will end it.
        uint32_t* lineStart = b + p;
        float width = 0.0f;
        int32_t words = 0;
        uint32_t* prevEnd = nullptr;
        TextLine* last = nullptr;
        while (b[p])
        {
            const int32_t w0 = p;
            while (b[p] && b[p] != 32)
                ++p;
            const float w = font->MeasureChars(b + w0, p - w0, charSpacing);
            if (width + w > float(frameWidth))
            {
                // Close the open line before this word, which then starts the next one. With a
                // frame of 100, a gap of 5 and words of 40, 50 and 30, the first two make 95; the
                // third would pass 100, so a line of width 95 with two words is added.
                if (words > 0)
                {
                    *prevEnd = 0;
                    TextLine* l = out.Add(lineStart);
                    l->y = y;
                    l->width = width;
                    l->wordCount = words;
                    widest = width > widest ? width : widest;
                    y += lh + lineSpacing;
                    lineStart = b + w0;
                    width = w;
                    words = 1;
                }
                else
                {
                    // A word wider than the frame on an empty line gets a line to itself and
                    // sticks out. Whether text follows is noted first, because ending the line
                    // overwrites the space after the word.
                    const bool more = b[p] != 0;
                    TextLine* l = out.Add(lineStart);
                    l->y = y;
                    l->width = w;
                    l->wordCount = 1;
                    last = l;
                    widest = w > widest ? w : widest;
                    y += lh + lineSpacing;
                    if (more)
                    {
                        b[p] = 0;
                        ++p;
                        while (b[p] == 32)
                            ++p;
                    }
                    lineStart = b + p;
                    width = 0.0f;
                    words = 0;
                    prevEnd = nullptr;
                    continue;
                }
            }
            else
            {
                width += (words > 0 ? gap : 0.0f) + w;
                ++words;
            }
            prevEnd = b + p;
            // Runs of spaces after a word shrink to one.
            if (b[p] == 32 && b[p + 1] == 32)
            {
                int32_t q = p + 1;
                while (b[q] == 32)
                    ++q;
                // Moves the rest of the paragraph down together with its terminator, hence the +
                // 1. With p = 5, q = 8 and end = 11, four entries move to index 6 and end becomes
                // 9.
                std::memmove(b + p + 1, b + q, sizeof(uint32_t) * size_t(end - q + 1));
                end -= q - p - 1;
            }
            if (b[p] == 32)
                ++p;
        }
        // Nothing is left when an oversized word ended the paragraph; that line is already added
        // and remembered in last.
        if (*lineStart)
        {
            // A trailing space stays out of the last line.
            if (prevEnd)
                *prevEnd = 0;
            TextLine* l = out.Add(lineStart);
            l->y = y;
            l->width = width;
            l->wordCount = words;
            widest = width > widest ? width : widest;
            y += lh + lineSpacing;
            last = l;
        }
        if (last)
            last->paragraphEnd = 1;
        y += paragraphSpacing;
        pos = after;
    }
    // In wrapped text the last line and the last paragraph each left their spacing behind them.
    // With line height 20, line spacing 2 and paragraph spacing 5, one paragraph of two lines
    // brings y to 49 and the height to 42.
    const float height = y - lineSpacing - paragraphSpacing;
    // The low byte is horizontal and the next byte vertical, so 0x0102 means right and middle.
    const int32_t halign = alignment & 0xFF, valign = (alignment >> 8) & 0xFF;
    if (wrap && valign != 0)
    {
        // Middle takes half of the free height, and other nonzero values take all of it. The shift
        // is negative when the text is taller than the frame, so it then starts above it.
        const float dy = valign == 1 ? (float(frameHeight) - height) * 0.5f : float(frameHeight) - height;
        for (TextLine* l = out.head; l; l = l->next)
            l->y += dy;
    }
    if (halign != 0)
    {
        // Without wrapping the frame width plays no part, and lines are aligned against the widest
        // one.
        const float reference = wrap ? float(frameWidth) : widest;
        for (TextLine* l = out.head; l; l = l->next)
        {
            // Mode 3 justifies by sharing the free width among the gaps: 100 against a line of 80
            // with three words adds 10 to each. The last line of a paragraph keeps its natural
            // spacing, and a line of one word is skipped since it has no gap to divide by.
            if (halign == 2)
                l->x = reference - l->width;
            else if (halign == 1)
                l->x = (reference - l->width) * 0.5f;
            else if (halign == 3 && !l->paragraphEnd && l->wordCount > 1)
                l->wordSpacing = (reference - l->width) / float(l->wordCount - 1);
        }
    }
    if (outWidth)
        *outWidth = widest;
    if (outHeight)
        *outHeight = height;
}

// Draws a list laid out by Text_LayoutBlock, starting at x, y. The font is g_Text.inUse again, so
// it should still be the one used for the layout, or the stored widths and positions will not
// match the glyphs.
void Text_DrawBlock(float x, float y, TStringList* list, float charSpacing, const FontEffects* effects)
{
    if (!list)
        return;
    CFontOV* font = g_Text.inUse ? g_Text.inUse : Text_SelectFont();
    // Given effects replace the font's own for the shadow decision, the offset and the shader
    // settings alike.
    const FontEffects& e = effects ? *effects : font->m_effects;
    const uint32_t colour = FontDevice_DrawColour();
    const float alpha = FontDevice_DrawAlpha();
    const bool shadow = Font_NeedsShadowPass(font, effects);
    for (int pass = shadow ? 0 : 1; pass < 2; ++pass)
    {
        // The shadow offset is added as it stands, because blocks are neither scaled nor rotated
        // here.
        const float ox = x + (pass == 0 ? e.dropShadowOffsetX : 0.0f), oy = y + (pass == 0 ? e.dropShadowOffsetY : 0.0f);
        if (font->IsSdfEnabled())
            Font_BeginSdf(font, pass == 0, effects);
        for (const TextLine* l = list->head; l; l = l->next)
            if (l->text && l->text[0])
                font->DrawLineSpaced(ox + l->x, oy + l->y, l->text, colour, alpha, charSpacing, l->wordSpacing);
        if (font->IsSdfEnabled())
            Font_EndSdf();
    }
}
