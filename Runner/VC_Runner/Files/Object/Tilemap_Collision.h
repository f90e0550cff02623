#pragma once
#include <cstdint>

// Collision tests against the tiles of a tilemap: a shape (or an instance)
// hits when it touches a non-empty tile, optionally pixel-precise against the
// tileset's collision mask. The handle is the tilemap's layer element id; a
// hit with a list appends the tilemap's handle to it.

class CInstance;
class CDS_List;

// The four corners of a tile in the tileset's sprite: top-left, top-right,
// bottom-right, bottom-left, after the tile word's mirror, flip and rotation.
struct TileCorners
{
    float x[4], y[4];
};
TileCorners Tile_GetQuad(int32_t row, int32_t column, int32_t tileWidth, int32_t tileHeight, uint32_t word);

bool Tilemap_PointPlace(float x, float y, int32_t handle, CDS_List* list, bool prec);
bool Tilemap_CollisionRect(float x1, float y1, float x2, float y2, int32_t handle, CDS_List* list, bool prec);
// The ellipse inscribed in the box.
bool Tilemap_CollisionEllipse(float x1, float y1, float x2, float y2, int32_t handle, CDS_List* list, bool prec);
bool Tilemap_CollisionLine(float x1, float y1, float x2, float y2, int32_t handle, CDS_List* list, bool prec);
// Self moved to (x, y) for the test; its position and box are as before afterwards.
bool Tilemap_InstancePlace(CInstance* self, float x, float y, int32_t handle, CDS_List* list, bool prec);
