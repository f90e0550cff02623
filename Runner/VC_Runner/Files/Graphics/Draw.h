#pragma once
#include <cstdint>

// The immediate drawing layer behind the drawing built-ins: the drawing
// colour and alpha, the circle table, the user primitive, every shape, the
// clear, the four corner colours of sprite quads, and the colour arithmetic.
// Shapes write straight into the vertex batch with the white texture; the
// z of every vertex is the current drawing depth. Main thread only.
// What stays true: the alpha byte and the colour word's top byte agree after
// every Draw_SetColour and Draw_SetAlpha (only the whole-word setter used by
// start-up and game end may leave them apart).

struct RValue;
struct TexturePageEntry;

// ---------------------------------------------------------------------------
// Drawing state.

void Draw_SetColour(uint32_t colour);
uint32_t Draw_GetColour();
// The whole colour word, top byte included (start-up, game preparation and
// game end), without touching the alpha byte.
void Draw_SetColourWord(uint32_t word);
// The colour word that game preparation and game end restore.
void Draw_SetDefaultColour(uint32_t word);
uint32_t Draw_GetDefaultColour();
// Game end: colour word back to the default colour, alpha byte 255.
void Draw_ResetState();
void Draw_SetAlpha(float alpha);
float Draw_GetAlpha();
uint32_t Draw_GetAlphaByte();
void Draw_SetCirclePrecision(int32_t n);
int32_t Draw_GetCirclePrecision();
void Draw_InitCircleTable();
// trunc(clamp(a, 0, 1) x 255).
uint32_t Draw_AlphaToByte(float alpha);
void Draw_SetCornerIds(bool on);
bool Draw_CornerIdsEnabled();
// The four corner colours of a quad (top-left, top-right, bottom-right,
// bottom-left) for a colour and alpha; white comes from a cache kept for the
// last alpha, since nearly every sprite quad is white.
void Draw_QuadColours(uint32_t colour, float alpha, uint32_t out[4]);

uint32_t Colour_FromBytes(uint8_t r, uint8_t g, uint8_t b);

// ---------------------------------------------------------------------------
// Shapes. Colour forms take 24-bit colours and apply the current alpha.

void Draw_Point(float x, float y);
void Draw_PointColour(float x, float y, uint32_t colour);
void Draw_Line(float x1, float y1, float x2, float y2);
void Draw_LineColour(float x1, float y1, float x2, float y2, uint32_t c1, uint32_t c2);
void Draw_LineWidth(float x1, float y1, float x2, float y2, float width);
void Draw_LineWidthColour(float x1, float y1, float x2, float y2, float width, uint32_t c1, uint32_t c2);
void Draw_Arrow(float x1, float y1, float x2, float y2, float size);
void Draw_Rectangle(float x1, float y1, float x2, float y2, bool outline);
void Draw_RectangleColour(float x1, float y1, float x2, float y2, uint32_t c1, uint32_t c2, uint32_t c3,
                          uint32_t c4, bool outline);
void Draw_RoundRect(float x1, float y1, float x2, float y2, float rx, float ry, bool outline);
void Draw_RoundRectColour(float x1, float y1, float x2, float y2, float rx, float ry, uint32_t c1, uint32_t c2,
                          bool outline);
void Draw_RoundRectGeneral(float x1, float y1, float x2, float y2, float rx, float ry, uint32_t c1, uint32_t c2,
                           bool outline);
void Draw_Triangle(float x1, float y1, float x2, float y2, float x3, float y3, bool outline);
void Draw_TriangleColour(float x1, float y1, float x2, float y2, float x3, float y3, uint32_t c1, uint32_t c2,
                         uint32_t c3, bool outline);
void Draw_Circle(float x, float y, float r, bool outline);
void Draw_CircleColour(float x, float y, float r, uint32_t c1, uint32_t c2, bool outline);
void Draw_Ellipse(float x1, float y1, float x2, float y2, bool outline);
void Draw_EllipseColour(float x1, float y1, float x2, float y2, uint32_t c1, uint32_t c2, bool outline);
void Draw_EllipseGeneral(float x1, float y1, float x2, float y2, uint32_t c1, uint32_t c2, bool outline);
void Draw_Button(float x1, float y1, float x2, float y2, bool up);
void Draw_Healthbar(float x1, float y1, float x2, float y2, float amount, uint32_t back, uint32_t low, uint32_t mid,
                    uint32_t high, int32_t direction, bool showBack, bool showBorder);
void Draw_Clear(uint32_t colour);
void Draw_ClearAlpha(uint32_t colour, float alpha);

// ---------------------------------------------------------------------------
// The user primitive: at most 1001 vertices; ending submits without resetting.

constexpr int32_t kPrimitiveMaxVerts = 1001;
// False (and "Illegal texture supplied." raised) when the texture is neither
// a drawable slot, nor -1, nor a live texture page entry.
bool Draw_PrimitiveBegin(int32_t kind, int64_t texture);
void Draw_Vertex(float x, float y);
void Draw_VertexColour(float x, float y, uint32_t colour, float alpha);
void Draw_VertexTexture(float x, float y, float u, float v);
void Draw_VertexTextureColour(float x, float y, float u, float v, uint32_t colour, float alpha);
void Draw_PrimitiveEnd();
int32_t Draw_PrimitiveCount();

// The texture page entry a script number names, or null: only entries that
// the data file, a sprite, a tileset or a built-in image holds are accepted,
// so a stray number is never read as memory.
const TexturePageEntry* Draw_FindPageEntry(int64_t value);

// ---------------------------------------------------------------------------
// Colour arithmetic.

struct HSV
{
    float h, s, v;
};
HSV Colour_ToHSV(uint32_t colour);
HSV Colour_ClampHSV(float h, float s, float v);
uint32_t Colour_FromHSV(HSV hsv);
uint32_t Colour_Merge(uint32_t c1, uint32_t c2, float amount);
uint32_t Colour_Multiply(uint32_t c1, uint32_t c2);
uint8_t* RGBBytes_Set(uint8_t record[3], uint8_t red, uint8_t green, uint8_t blue);
uint32_t RGBBytes_ToColour(const uint8_t record[3]);
// One pixel of a surface format into a script value: 1 done, 0 no pixel,
// -1 a format that has no conversion (the result stays the number 0).
int32_t Pixel_ToValue(RValue& result, const void* pixel, int32_t format);
// Direct calls of the compiled game code.
uint32_t Colour_GetRed(uint32_t colour);
uint32_t Colour_GetGreen(uint32_t colour);
uint32_t Colour_GetBlue(uint32_t colour);
uint32_t Colour_FromRGB(int32_t red, int32_t green, int32_t blue);

// ---------------------------------------------------------------------------
// Array-building routines of the built-ins.

void Array_FromReals(RValue& result, int32_t n, const double* values);
// Element i is a new string of texts[i] when that is not null, else numbers[i].
void Array_FromNumbersOrStrings(RValue& result, int32_t n, const double* numbers, const char* const* texts);
void Array_AppendValue(RValue& array, const RValue& value);
int32_t Array_GetLength(const RValue& value);

// The eight texture coordinates of a page entry [x / W, y / H, (x + width) / W,
// (y + height) / H, x offset, y offset, crop / original width and height],
// or [0, 0, 1, 1, 0, 0, 1, 1] when the entry or its page cannot be found.
void Draw_EntryUVArray(RValue& result, const TexturePageEntry* entry);

// ---------------------------------------------------------------------------
// Drawing options kept for other areas.

extern bool g_DrawSwfAA;
extern float g_DrawSwfAALevel;
extern bool g_SkeletonBlendModes; // draw_enable_skeleton_blendmodes
