#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// Vector sprites: shapes whose fills and lines arrive as triangle meshes
// (with optional anti-aliasing fringes), bitmap items, frames of placements
// with colour transforms and clipping depths, and run-length coded masks.
// Coordinates are twentieths of a pixel.

class CSprite;
struct DeviceTexture;

constexpr float kVectorScale = 0.05f;
constexpr int32_t kVectorScratchVerts = 65536;

enum VectorItemKind : uint32_t
{
    VECTOR_ITEM_SHAPE = 1,
    VECTOR_ITEM_BITMAP = 2,
};

enum VectorFillKind : uint32_t
{
    VECTOR_FILL_SOLID = 1,
    VECTOR_FILL_GRADIENT = 2,
    VECTOR_FILL_BITMAP = 3,
};

struct VectorGradientStop
{
    uint32_t ratio;
    uint32_t colour; // red in the low byte
};

struct VectorFillStyle
{
    uint32_t kind = 0;
    uint32_t colour = 0;            // solid
    uint32_t gradientKind = 0;      // 0 linear, 1 radial
    int32_t tpe = -1;               // gradient: texture-page entry index
    float matrix[16] = {};          // gradient and bitmap fills
    std::vector<VectorGradientStop> stops;
    int32_t textureId = -1;         // the gradient's own texture
    uint32_t fillMode = 0;          // bitmap
    uint32_t bitmapId = 0;
    int32_t bitmapItem = -1;
};

struct VectorMesh
{
    uint32_t h[12] = {};
    std::vector<float> fillVerts;      // pairs
    std::vector<uint16_t> edges;       // pairs (kept)
    std::vector<uint16_t> fillTris;    // triples
    std::vector<float> lineVerts;      // pairs
    std::vector<uint16_t> lineTris;    // triples
    std::vector<uint16_t> fillFringe;  // pairs
    std::vector<float> fillOffsets;    // pairs
    std::vector<uint16_t> lineFringe;  // pairs
    std::vector<float> lineOffsets;    // pairs
};

struct VectorSubShape
{
    std::vector<VectorMesh> meshes;
    std::vector<std::unique_ptr<VectorFillStyle>> fills; // null for other kinds
    std::vector<uint32_t> lines;                         // colours
};

struct VectorItem
{
    uint32_t kind = 0;
    uint32_t id = 0;
    // Shape.
    uint32_t bounds[4] = {};
    std::vector<VectorSubShape> subShapes;
    // Bitmap.
    int32_t textureId = -1;
    int32_t tpe = -1;
    int32_t width = 0, height = 0;
};

struct VectorPlacement
{
    uint32_t present = 0;
    uint32_t item = 0;
    int32_t depth = 0, clipDepth = 0;
    int32_t mul[4] = {}; // red, green, blue, alpha; 256 means 1
    int32_t add[4] = {};
    int32_t fringeAdd[4] = {};
    float bounds[4] = {};
    float matrix[16] = {};
};

struct VectorFrame
{
    std::vector<VectorPlacement> placements;
    float bounds[4] = {}; // left, right, top, bottom (scaled)
};

struct VectorFrameSet
{
    uint32_t word0 = 0;
    float bounds[4] = {}; // left, right, top, bottom (scaled)
    std::vector<VectorFrame> frames;
};

// Everything a vector sprite owns.
struct VectorData
{
    uint32_t version = 4;
    int32_t tpeCount = 0; // texture-page entries the sprite record carries
    std::vector<VectorItem> items;
    VectorFrameSet frameSet;
};

// Builds a row-vector 4x4 matrix from six floats (x' = m0 x + m1 y + m2,
// y' = m3 x + m4 y + m5).
void Vector_MatrixFromSix(float out[16], const float m[6]);
// The gradient colour at a ratio (0..255 after clamping).
uint32_t Vector_GradientColour(const std::vector<VectorGradientStop>& stops, int32_t ratio);
// Reads a payload of length bytes into the sprite (items, frames, size, box,
// origin, masks). A damaged payload — any count, index, palette entry or
// array outside what the payload holds — is refused whole: false, and the
// sprite keeps no vector data.
bool Sprite_LoadVectorPayload(CSprite* sprite, const uint8_t* payload, size_t length, int32_t xorigin,
                              int32_t yorigin, int32_t tpeCount);
// Frees the sprite's vector data and the textures it made.
void Sprite_FreeVector(CSprite* sprite);
VectorData* Sprite_VectorData(const CSprite* sprite);

// The fringe switch and width of the drawing settings.
void Vector_SetAntiAlias(bool on);
bool Vector_GetAntiAlias();
void Vector_SetAntiAliasLevel(float level);
float Vector_GetAntiAliasLevel();

// (CSprite::DrawVectorFrame draws one frame through the vertex batch.)

// Sees every render and sampler state change the renderer makes (after the
// state manager has it): a test installs one to check the stencil sequence.
struct VectorStateSink
{
    virtual ~VectorStateSink() = default;
    virtual void RenderState(int32_t id, uint32_t value) = 0;
    virtual void SamplerState(int32_t stage, int32_t kind, uint32_t value) = 0;
};
void Vector_SetStateSink(VectorStateSink* sink);
