#pragma once
#include "Files/Graphics_API/Graphics.h"

#include <cstdint>

// How a tileset's image lies on its texture, in texture units: the grid the
// batched way computes quads from; a trimmed page entry is drawn tile by tile
// instead.
class CBackground;
struct TileLayout
{
    DeviceTexture* texture = nullptr;
    bool trimmed = false;
    float borderU = 0, borderV = 0, tileU = 0, tileV = 0, startU = 0, startV = 0, stepU = 0, stepV = 0;
    uint32_t columns = 1;
};
// False (nothing to draw) for a missing tileset, a zero tile size or a
// texture that is not ready.
bool Tile_GetLayout(const CBackground* tileset, TileLayout* layout);
// The texture rectangle of image cell n.
void Tile_CellUVs(const TileLayout& layout, uint32_t cell, float* u0, float* v0, float* u1, float* v1);
// The cells of a width x height tilemap at (x, y) that meet rect: first
// column, first row, end column, end row.
void Tile_VisibleCells(const ViewClipRect& rect, float x, float y, int32_t tileW, int32_t tileH, int32_t width,
                       int32_t height, int32_t cells[4]);
