#pragma once
#include <cstdint>

#include "Files/Base/ObjectModel.h"

class CSprite;

// Nine-slice settings of a sprite: four insets that cut each frame into
// corners, edges and a centre, a switch that turns nine-slice drawing on,
// and a tile mode per region (left, top, right, bottom edges, centre; 0 is
// stretch, 0..4 valid). Scripts see the object as a "NineSlice" with the
// properties left, top, right, bottom, enabled and tilemode. The draw cache
// fields belong to the drawing code.
//
// Settings read from the data file stay private to their sprite until a
// script asks for them: only then is the object handed to the collector
// (Expose), and the sprite's collector proxy keeps it alive while the sprite
// holds it. Settings never exposed are deleted with the sprite.
class CNineSliceData : public KXObjectBase
{
public:
    CNineSliceData();
    ~CNineSliceData() override;
    void Free(bool freeMap) override;
    void ThreadFree(bool freeMap, GCThreadContext* context) override;

    // Registers the object with the collector and sets up its script
    // class, once.
    void Expose();
    bool IsExposed() const { return m_slot >= 0; }

    int32_t m_left = 0, m_top = 0, m_right = 0, m_bottom = 0;
    uint8_t m_enabled = 0;
    int32_t m_tileMode[5] = {0, 0, 0, 0, 0};
    uint8_t m_dirty = 1;
    float m_cacheWidth = 0, m_cacheHeight = 0;
    int32_t m_cacheSpriteIndex = 0, m_cacheFrame = 0;
    float m_cacheOriginX = 0, m_cacheOriginY = 0;
    int32_t m_cacheCapacity = 0, m_cacheCount = 0;
    float* m_pCachePositions = nullptr;
    float* m_pCacheTexCoords = nullptr;

    // Drawing (Sprite_NineSliceDraw.cpp). A negative width or height mirrors
    // that axis; the origin is scaled with the target unless ignored.
    void Draw(float x, float y, float width, float height, float angle, uint32_t colour, float alpha, int32_t frame,
              CSprite* sprite, bool ignoreOrigin);
    void BuildCache(float width, float height, int32_t frame, CSprite* sprite);
    void DrawCache(float x, float y, float angle, uint32_t colour, float alpha, CSprite* sprite, bool ignoreOrigin);
};

class CSprite;

// Keeps a sprite's exposed settings alive: it sits in the root container for
// as long as the sprite holds exposed settings and marks them.
class Sprite_GCProxy : public KXObjectBase
{
public:
    explicit Sprite_GCProxy(CSprite* sprite);
    bool Mark(uint32_t* liveBits, int64_t sizeBits) override;
    void Free(bool freeMap) override;
    void ThreadFree(bool freeMap, GCThreadContext* context) override;

    CSprite* m_pSprite;
};

// sprite_get_nineslice, sprite_set_nineslice and sprite_nineslice_create.
void Sprite_RegisterNineSliceBuiltins();
