#pragma once
#include <cstddef>
#include <cstdint>

// Text state, line breaking, drawing and measuring with the current font, and
// the laid-out text blocks of sequence text tracks.

class CFontOV;
struct FontEffects;

// Lines of one decoded text: one buffer of 32-bit characters with a zero
// after each line, and the lines in order.
struct TextLine
{
    TextLine* next = nullptr;
    uint32_t* text = nullptr;
    float x = 0, y = 0;
    float wordSpacing = 0;
    float width = 0;
    uint8_t paragraphEnd = 0;
    int32_t wordCount = 0;
};
// Clear keeps the character buffer and the line records for the next text,
// so a list used again allocates only when a text outgrows it.
struct TStringList
{
    uint32_t* buffer = nullptr;
    TextLine* head = nullptr;
    TextLine* tail = nullptr;
    int32_t count = 0;
    size_t bufferCapacity = 0;
    TextLine* spare = nullptr;
    TStringList() = default;
    TStringList(const TStringList&) = delete;
    TStringList& operator=(const TStringList&) = delete;
    ~TStringList() { Release(); }
    void Clear();
    void Release();
    // A buffer of at least `size` characters (its contents are not kept).
    uint32_t* Reserve(size_t size);
    TextLine* Add(uint32_t* text);
};

void Text_SetFont(int32_t index);
int32_t Text_GetFont();
void Text_SetHAlign(int32_t value);
void Text_SetVAlign(int32_t value);
int32_t Text_GetHAlign();
int32_t Text_GetVAlign();
CFontOV* Text_SelectFont();
CFontOV* Text_EnsureDefaultFont();

void Text_SplitLines(const char* text, int32_t wrapWidth, TStringList& out);
void Text_Draw(float x, float y, const char* text, int32_t separation, int32_t wrapWidth);
void Text_DrawColour(float x, float y, const char* text, int32_t separation, int32_t wrapWidth, uint32_t c1,
                     uint32_t c2, uint32_t c3, uint32_t c4, float alpha);
void Text_DrawTransformed(float x, float y, const char* text, int32_t separation, int32_t wrapWidth, float xscale,
                          float yscale, float angle);
void Text_DrawTransformedColour(float x, float y, const char* text, int32_t separation, int32_t wrapWidth,
                                float xscale, float yscale, float angle, uint32_t c1, uint32_t c2, uint32_t c3,
                                uint32_t c4, float alpha);
int32_t Text_StringWidth(const char* text, int32_t separation, int32_t wrapWidth);
int32_t Text_StringHeight(const char* text, int32_t separation, int32_t wrapWidth);
void Text_ResetState();
// Text_Shutdown is declared with the area's other shutdown entry points.

void Text_LayoutBlock(const char* text, TStringList& out, int32_t frameWidth, int32_t frameHeight, int32_t alignment,
                      bool wrap, float charSpacing, float lineSpacing, float paragraphSpacing, float* outWidth,
                      float* outHeight);
void Text_DrawBlock(float x, float y, TStringList* list, float charSpacing, const FontEffects* effects);

