#pragma once
#include <cstdint>
#include <utility>
#include <vector>

#include "Files/Graphics/EmbeddedImage.h"

// The sprite asset: a named, fixed-size image of one or more frames with an
// origin, a bounding box, collision settings and playback settings. Frames of
// data-file sprites are texture page entries inside the loaded data file;
// sprites made while the game runs own CPU bitmaps, texture slots and their
// own entry copies.

class CBitmap32;
class IBitmap;
class DataReader;
class CNineSliceData;
class CInstance;
class CSequence;

enum SpriteType : int32_t
{
    SPRITE_BITMAP = 0,
    SPRITE_VECTOR = 1,
    SPRITE_SKELETON = 2,
};

enum BBoxMode : int32_t
{
    BBOX_AUTOMATIC = 0,
    BBOX_FULL_IMAGE = 1,
    BBOX_MANUAL = 2,
};

enum SpriteCollisionKind : int32_t
{
    COLLISION_BOX = 0,
    COLLISION_MASK = 1,
    COLLISION_ROTATED_RECT = 2,
    COLLISION_SKELETON = 3,
};

// Shapes of sprite_collision_mask.
enum MaskShape : int32_t
{
    MASK_PRECISE = 0,
    MASK_RECTANGLE = 1,
    MASK_ELLIPSE = 2,
    MASK_DIAMOND = 3,
};

// A collision mask built at run time: one bit per pixel, rows of
// (width + 7) >> 3 bytes, the leftmost pixel in the most significant bit.
struct SpriteMask
{
    int32_t size = 0;
    uint8_t* bits = nullptr;
};

constexpr int32_t kSkeletonFrameCount = 0x7FFFFFFF;

class CInstance;

class CSprite
{
public:
    CSprite() = default;
    virtual ~CSprite();
    CSprite(const CSprite&) = delete;
    CSprite& operator=(const CSprite&) = delete;

    int32_t m_numMasks = 0;
    SpriteMask* m_pMasks = nullptr;
    int32_t m_numBitmaps = 0;
    CBitmap32** m_ppBitmaps = nullptr;
    int32_t m_numTextures = 0;
    int32_t* m_pTextureIds = nullptr;
    TexturePageEntry** m_ppTPE = nullptr;
    void* m_pSkeleton = nullptr;
    const uint8_t* m_pFileMasks = nullptr;
    const char* m_pName = nullptr;
    void* m_ppVectorItems = nullptr;
    void* m_pVectorFrameSet = nullptr;
    CSequence* m_pSequence = nullptr; // its own sequence, when its frames come from one
    CNineSliceData* m_pNineSlice = nullptr;
    void* m_pGCProxy = nullptr;
    int32_t m_numVectorItems = 0;
    int32_t m_bboxMode = BBOX_AUTOMATIC;
    float m_bboxLeft = 0, m_bboxTop = 0, m_bboxRight = 0, m_bboxBottom = 0;
    int32_t m_numFrames = 0;
    int32_t m_width = 1, m_height = 1;
    int32_t m_xOrigin = 0, m_yOrigin = 0;
    int32_t m_cullRadius = 0;
    int32_t m_numOwnedTPE = 0;
    // Entries the data-file record listed (vector and skeleton sprites have
    // entries that are not one per frame).
    int32_t m_numTPE = 0;
    int32_t m_index = 0;
    int32_t m_numFileMasks = 0;
    float m_playbackSpeed = 30.0f;
    int32_t m_playbackSpeedType = 0;
    int32_t m_spriteType = SPRITE_BITMAP;
    uint8_t m_fromDataFile = 0;
    int32_t m_collisionKind = COLLISION_MASK;
    uint8_t m_masksBuilt = 0;
    uint8_t m_transparent = 1;
    uint8_t m_smooth = 0;
    uint8_t m_preload = 1;
    uint8_t m_sepMasks = 1;
    uint8_t m_ownsTPE = 0;

    // Returns the sprite to its empty state (playback settings, the data-file
    // flag and culling radius are kept).
    void Clear();
    // Fills the sprite from the SPRT record at file offset recordOffset; the
    // reader's window is the chunk and its file the whole data file. False
    // (reader failed) when the record or anything it points at lies outside
    // the file.
    bool LoadFromChunk(DataReader& chunk, uint32_t recordOffset);

    void ComputeCullRadius();

    // Boxes and masks.
    void ComputeBoundingBox();
    void SetBBoxMode(int32_t mode);
    void SetBBox(float left, float top, float right, float bottom);
    void SetCollisionMask(bool separate, int32_t bboxMode, float left, float top, float right, float bottom,
                          int32_t shape, uint32_t tolerance);
    void BuildMasks();
    // A copy's masks: the source's own, else built from the copy's frames.
    void CopyMasks(const CSprite* source);
    // A ".kxs" file from the save area or the bundle; false (the sprite not
    // made a vector sprite) when it is missing or refused.
    bool LoadVectorFile(const char* path, int32_t xorigin, int32_t yorigin);
    // One frame of a vector sprite through the vertex batch (Sprite_VectorDraw.cpp).
    void DrawVectorFrame(int32_t frame, float xorigin, float yorigin, float x, float y, float xscale, float yscale,
                         float angle, uint32_t colour, float alpha);
    // Masks of a vector sprite from run-length data (one run table each).
    void BuildVectorMasks(const std::vector<std::pair<const uint8_t*, uint32_t>>& runs);
    void FreeMasks();
    // The bits of a frame's mask, or null: every pixel solid.
    const uint8_t* GetMaskData(int32_t frame) const;
    // The masks it holds: those built at run time, else those of the data file.
    int32_t GetMaskCount() const { return m_numMasks > 0 ? m_numMasks : m_numFileMasks; }
    struct Box
    {
        float left, top, right, bottom;
    };
    Box GetScaledBoundingBox(float xscale, float yscale) const;
    // A new float[4] {left, top, right, bottom} (delete[] by the caller).
    float* GetFrameBounds(int32_t frame) const;
    // A copy of the frame's bitmap for saving, or null.
    IBitmap* GetFrameBitmap(int32_t frame) const;
    // One bitmap per frame read back from its texture; false, holding none,
    // when a frame cannot be read.
    bool GenerateAllBitmaps();
    // -1, a texture slot id, or the address of a texture page entry.
    intptr_t GetTexture(int32_t frame) const;
    void FreeTextures();
    void SetAlphaFromSprite(CSprite* source);

    // Frames made at run time.
    void CreateTextures();
    void BuildTexturePageEntries();
    void Assign(const CSprite* source);
    void AddFromSprite(CSprite* source);
    void AddBitmapFrame(IBitmap* bitmap, bool transparent, bool smooth, bool locked);
    void CreateFromBitmap(IBitmap* bitmap, int32_t collisionKind, bool transparent, bool smooth, bool preload,
                          int32_t xorigin, int32_t yorigin, bool locked);
    // skeleton_find_slot: the names of the slots under (x, y), last drawn
    // first, for the instance's frame and transform. False for a sprite that
    // is not a skeleton sprite, or without an instance or list.
    bool FindSkeletonSlots(CInstance* instance, float x, float y, int32_t list);
    bool LoadFromFile(const char* path, int32_t frames, int32_t collisionKind, bool removeBackground, bool smooth,
                      int32_t xorigin, int32_t yorigin, bool locked);
    bool LoadFromImageData(const uint32_t* pixels, int32_t width, int32_t height, int32_t frames,
                           int32_t collisionKind, bool removeBackground, bool smooth, int32_t xorigin,
                           int32_t yorigin, bool locked);
    void LoadStrip(const uint32_t* pixels, int32_t width, int32_t height, bool removeBackground, bool smooth,
                   int32_t frames, bool locked);
    // Drawing (Sprite_Draw.cpp). Angles in degrees; colours 24-bit with the
    // alpha apart. Each draws into the vertex batch, or nothing.
    void Draw(float subimg, float x, float y, float xscale, float yscale, float angle, uint32_t colour,
              float alpha);
    void DrawInstance(CInstance* instance);
    void DrawSimple(float subimg, float x, float y);
    void DrawInstanceSimple(CInstance* instance);
    void DrawPart(int32_t frame, float left, float top, float width, float height, float x, float y, float xscale,
                  float yscale, uint32_t colour, float alpha);
    void DrawGeneral(int32_t frame, float left, float top, float width, float height, float x, float y,
                     float xscale, float yscale, float angle, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4,
                     float alpha);
    void DrawPos(int32_t frame, float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
                 uint32_t colour, float alpha);
    void DrawStretched(int32_t frame, float x, float y, float width, float height, uint32_t colour, float alpha);
    void DrawTiled(int32_t frame, float x, float y, float xscale, float yscale, bool htiled, bool vtiled,
                   float left, float top, float width, float height, uint32_t colour, float alpha);
    void DrawVectorTiled(int32_t frame, float x, float y, float xscale, float yscale, bool htiled, bool vtiled,
                         float left, float top, float width, float height, uint32_t colour, float alpha);
    // The entry (or texture id) a frame draws from; false when the frame has
    // none (the index is bounded by the entries the sprite really holds).
    bool GetFrameTexture(int32_t frame, TexturePageEntry** entry, int32_t* textureId) const;
    // How many entries of m_ppTPE the frames may index (0 without a table).
    int32_t EntryCount() const;
    bool IsNineSlice() const;

    // Takes new settings (or none); exposed settings are kept alive through
    // the sprite's collector proxy.
    void SetNineSlice(CNineSliceData* settings);
    // Hands the sprite's settings to scripts (and the collector).
    void ExposeNineSlice();

private:
    void BuildMaskForFrame(uint8_t* accumulator, uint8_t* mask, const CBitmap32* bitmap, int32_t shape);
    void FreeBitmaps();
    void FreeOwnedEntries();
    // Bitmaps of a sprite that holds its frames in textures only, read back
    // from them (its frames then draw from textures of their own); false,
    // changing nothing, when a frame cannot be read.
    bool MakeBitmapsFromTextures();
};

// Bytes per pixel of an engine texture format number (device textures).
int32_t Texture_BytesPerPixel(int32_t format);
