#pragma once
#include <cstdint>

// Nine-slice settings of a sprite: four insets that cut each frame into
// corners, edges and a centre, a switch that turns nine-slice drawing on,
// and a tile mode per region (left, top, right, bottom edges, centre; 0 is
// stretch, 0..4 valid). The draw cache fields belong to the drawing code.
class CNineSliceData
{
public:
    CNineSliceData() = default;
    virtual ~CNineSliceData();
    CNineSliceData(const CNineSliceData&) = delete;
    CNineSliceData& operator=(const CNineSliceData&) = delete;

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
};
