#pragma once
#include <cstdint>

// Precise collision tests: once boxes overlap, these sample the overlap point
// by point, map each point back into the frame of every sprite involved (or
// into a tileset's mask) and answer true at the first point solid on every
// side. Callers test the world boxes first.

class CSprite;

struct CollisionRect
{
    float left, top, right, bottom;
};

// An instance as the tests see it.
struct SpriteCollider
{
    const CSprite* sprite = nullptr;
    int32_t frame = 0;
    CollisionRect box{0, 0, 0, 0}; // world box
    float x = 0, y = 0, xscale = 1, yscale = 1, angle = 0;
};

// A tile: its world corners and the matching points of the tileset's mask,
// both top-left, top-right, bottom-right, bottom-left.
struct TileQuad
{
    float x[4], y[4];
};
struct TileMaskPoints
{
    float s[4], t[4];
};

bool SpriteCollision_InstancesCompat(const SpriteCollider& a, const SpriteCollider& b);
bool SpriteCollision_Instances(const SpriteCollider& a, const SpriteCollider& b);
bool SpriteCollision_Ellipse(const CSprite* sprite, int32_t frame, const CollisionRect& box, int32_t x, int32_t y,
                             float xscale, float yscale, float angle, const CollisionRect& ellipse);
bool SpriteCollision_Rectangle(const CSprite* sprite, int32_t frame, const CollisionRect& box, int32_t x, int32_t y,
                               float xscale, float yscale, float angle, const CollisionRect& rect);
// x1 <= x2.
bool SpriteCollision_Line(const CSprite* sprite, int32_t frame, const CollisionRect& box, int32_t x, int32_t y,
                          float xscale, float yscale, float angle, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
bool SpriteCollision_Point(const CSprite* sprite, int32_t frame, int32_t x, int32_t y, float xscale, float yscale,
                           float angle, int32_t px, int32_t py);
bool SpriteCollision_InstanceTile(const SpriteCollider& a, const TileQuad& quad, const TileMaskPoints& points,
                                  const uint8_t* bits, int32_t maskWidth);
bool SpriteCollision_TileEllipse(const CSprite* tileset, const uint8_t* bits, const TileQuad& quad,
                                 const TileMaskPoints& points, const CollisionRect& ellipse);
bool SpriteCollision_TileRectangle(const CSprite* tileset, const uint8_t* bits, int32_t maskWidth,
                                   const TileQuad& quad, const TileMaskPoints& points, const CollisionRect& rect);
// x1 <= x2.
bool SpriteCollision_TileLine(const CSprite* tileset, const uint8_t* bits, const TileQuad& quad,
                              const TileMaskPoints& points, float x1, float y1, float x2, float y2);
bool SpriteCollision_MaskBit(const CSprite* tileset, int32_t s, int32_t t, const uint8_t* bits);
bool SpriteCollision_EllipseArea(const TileQuad& quad, const CollisionRect& ellipse);
bool SpriteCollision_LineArea(const TileQuad& quad, float x1, float y1, float x2, float y2);
