// Tilemaps and single tiles. A tileset whose image lies untrimmed on its
// texture is drawn the batched way: quads computed from the image grid and
// written straight into reserved batch memory, reserved in chunks, visiting
// only the cells that meet the view. A trimmed page entry is drawn tile by
// tile through the tile-region draw.

#include "Files/Background/Background.h"
#include "Files/Graphics/Render.h"
#include "Files/Graphics/Draw.h"
#include "Files/Graphics_API/TexturedQuad.h"
#include "Files/Graphics/Render_Tilemap.h"
#include "Files/Graphics/TexturePage.h"
#include "Files/Graphics_API/Graphics.h"
#include "Files/Graphics_API/Graphics_Batch.h"
#include "Files/Room/Room_Layers.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr uint32_t kTileIndexMask = 0x7FFFF;
constexpr uint32_t kMirror = 1u << 28, kFlip = 1u << 29, kRotate = 1u << 30;

// The image cell of tile t at animation frame f; 0 draws nothing. Indices
// beyond the tileset or its frame table draw nothing.
uint32_t Cell(const CBackground* b, uint32_t t, int32_t f)
{
    if (t == 0 || int64_t(t) >= int64_t(b->m_tileCount)) return 0;
    return b->GetTileFrame(int64_t(t) * b->m_framesPerTile + f);
}

// draw_tile's animation frame within a tile's row: its remainder by the
// frames per tile.
int32_t FrameInRow(int32_t frame, int32_t framesPerTile)
{
    if (framesPerTile <= 0) return 0;
    const int32_t f = frame % framesPerTile;
    return f < 0 ? f + framesPerTile : f;
}

void WriteQuad(TexturedVertex* v, const TileLayout& L, uint32_t cell, uint32_t word, float x0, float y0, float x1,
               float y1, float z, uint32_t colour)
{
    float u0, v0, u1, v1;
    Tile_CellUVs(L, cell, &u0, &v0, &u1, &v1);
    if (word & kMirror) std::swap(u0, u1);
    if (word & kFlip) std::swap(v0, v1);
    // Corners: top-left, top-right, bottom-left, bottom-right.
    float cu[4] = {u0, u1, u0, u1}, cv[4] = {v0, v0, v1, v1};
    if (word & kRotate)
    {
        // A quarter turn clockwise: TL(L,B) TR(L,T) BR(R,T) BL(R,B).
        cu[0] = u0, cv[0] = v1;
        cu[1] = u0, cv[1] = v0;
        cu[3] = u1, cv[3] = v0;
        cu[2] = u1, cv[2] = v1;
    }
    const float px[4] = {x0, x1, x0, x1}, py[4] = {y0, y0, y1, y1};
    static const int32_t kOrder[6] = {0, 1, 2, 2, 1, 3};
    for (int32_t i = 0; i < 6; ++i)
    {
        const int32_t k = kOrder[i];
        v[i] = {cu[k], cv[k], colour, px[k], py[k], z};
    }
}

// The per-tile way, for one cell of a trimmed page entry: the rectangle of
// the tileset's image through the page entry's part draw. The rectangle is
// in the image's own pixels: the part draw itself takes off the trim and
// scales to the page, so a tile shows its own texels.
void DrawTrimmedTile(const CBackground* b, uint32_t cell, uint32_t word, float x, float y, uint32_t colour,
                     float alpha)
{
    const float tw = float(b->m_tileWidth), th = float(b->m_tileHeight);
    const float bx = float(b->m_tileSepX), by = float(b->m_tileSepY);
    const uint32_t cols = uint32_t(std::max(1, b->m_tileColumns));
    const float left = float(cell % cols) * (2 * bx + tw) + bx;
    const float top = float(cell / cols) * (2 * by + th) + by;
    const float fx = (word & kMirror) ? -1.0f : 1.0f, fy = (word & kFlip) ? -1.0f : 1.0f;
    const bool rotate = (word & kRotate) != 0;
    const float ox = rotate ? th / 2 * (1 + fy) : tw / 2 * (1 - fx);
    const float oy = rotate ? tw / 2 * (1 - fx) : th / 2 * (1 - fy);
    // The part draw turns by radians: a turned tile is -90 degrees.
    const float angle = rotate ? -90.0f * 3.1415927f / 180.0f : 0.0f;
    Texture_DrawEntryGeneral(const_cast<TexturePageEntry*>(b->m_pTPE), left, top, tw, th, x + ox, y + oy, fx, fy,
                             angle, colour & 0xFFFFFF,
                             colour & 0xFFFFFF, colour & 0xFFFFFF, colour & 0xFFFFFF, alpha);
}
// The part draw takes the depth of the drawing; a tile drawn tile by tile
// is drawn at its own depth (a caller's or a forced one) for the length of
// the draw.
class DepthForTiles
{
  public:
    explicit DepthForTiles(float depth) : m_saved(Win32_GetCurrentDepth()) { Win32_SetCurrentDepthUnclamped(depth); }
    ~DepthForTiles() { Win32_SetCurrentDepthUnclamped(m_saved); }
    DepthForTiles(const DepthForTiles&) = delete;
    DepthForTiles& operator=(const DepthForTiles&) = delete;

  private:
    float m_saved;
};
} // namespace

bool Tile_GetLayout(const CBackground* b, TileLayout* L)
{
    if (!b || b->m_tileWidth <= 0 || b->m_tileHeight <= 0) return false;
    *L = {};
    if (!b->m_pTPE)
    {
        TexturePage* page = b->m_textureId >= 0 ? Texture_Get(b->m_textureId, false, false, false, false) : nullptr;
        if (!page || !page->texture || page->borrowed || b->m_width <= 0 || b->m_height <= 0) return false;
        L->texture = page->texture;
        L->borderU = float(b->m_tileSepX) / float(b->m_width);
        L->borderV = float(b->m_tileSepY) / float(b->m_height);
        L->tileU = float(b->m_tileWidth) / float(b->m_width);
        L->tileV = float(b->m_tileHeight) / float(b->m_height);
        L->startU = L->borderU;
        L->startV = L->borderV;
    }
    else
    {
        const TexturePageEntry* e = b->m_pTPE;
        TexturePage* page = Texture_Get(e->texture, false, false, false, false);
        if (!page || !page->texture || page->borrowed || e->frameWidth == 0 || e->frameHeight == 0) return false;
        L->texture = page->texture;
        const float scaleU = float(e->width) / float(e->frameWidth);
        const float scaleV = float(e->height) / float(e->frameHeight);
        L->trimmed = !(e->xOffset == 0 && e->yOffset == 0 && e->cropWidth == e->frameWidth &&
                       e->cropHeight == e->frameHeight);
        const float tw = page->invTextureWidth, th = page->invTextureHeight;
        L->borderU = float(b->m_tileSepX) * tw * scaleU;
        L->borderV = float(b->m_tileSepY) * th * scaleV;
        L->startU = float(e->x) * tw + L->borderU;
        L->startV = float(e->y) * th + L->borderV;
        L->tileU = float(b->m_tileWidth) * tw * scaleU;
        L->tileV = float(b->m_tileHeight) * th * scaleV;
    }
    L->stepU = 2 * L->borderU + L->tileU;
    L->stepV = 2 * L->borderV + L->tileV;
    L->columns = uint32_t(std::max(1, b->m_tileColumns));
    return true;
}

void Tile_CellUVs(const TileLayout& L, uint32_t cell, float* u0, float* v0, float* u1, float* v1)
{
    *u0 = float(cell % L.columns) * L.stepU + L.startU;
    *u1 = *u0 + L.tileU;
    *v0 = float(cell / L.columns) * L.stepV + L.startV;
    *v1 = *v0 + L.tileV;
}

void Tile_VisibleCells(const ViewClipRect& rect, float x, float y, int32_t tileW, int32_t tileH, int32_t width,
                       int32_t height, int32_t cells[4])
{
    const float X = std::trunc(x), Y = std::trunc(y);
    const auto clampCell = [](float v) {
        return v >= 2147483647.0f ? 2147483647 : v <= -2147483647.0f ? -2147483647 : int32_t(v);
    };
    cells[0] = std::max(0, clampCell(std::trunc((rect.left - X) / float(tileW))));
    cells[1] = std::max(0, clampCell(std::trunc((rect.top - Y) / float(tileH))));
    cells[2] = std::min(width, clampCell(std::trunc((rect.right - X + float(tileW)) / float(tileW))));
    cells[3] = std::min(height, clampCell(std::trunc((rect.bottom - Y + float(tileH)) / float(tileH))));
}

void Render_DrawTilemap(const ViewClipRect* rect, CLayer* layer, CLayerTilemapElement* element, float x, float y,
                        float depth)
{
    if (!element || !element->m_pTiles) return;
    const CBackground* b = Background_Get(element->m_tilesetIndex);
    TileLayout L;
    if (!Tile_GetLayout(b, &L)) return;
    if (layer)
    {
        x = element->m_x + layer->m_xoffset;
        y = element->m_y + layer->m_yoffset;
        depth = Win32_GetCurrentDepth();
    }
    const uint32_t mask = element->m_mask & g_TilemapGlobalMask;
    // The room update keeps a tilemap's frame below the frames per tile; it is
    // only truncated here.
    const int32_t frame = int32_t(element->m_frame);
    const int32_t tw = b->m_tileWidth, th = b->m_tileHeight, width = element->m_mapWidth;
    if (L.trimmed)
    {
        const DepthForTiles atDepth(depth);
        for (int32_t r = 0; r < element->m_mapHeight; ++r)
            for (int32_t c = 0; c < width; ++c)
            {
                const uint32_t word = element->m_pTiles[size_t(r) * size_t(width) + size_t(c)] & mask;
                const uint32_t n = Cell(b, word & kTileIndexMask, frame);
                if (n) DrawTrimmedTile(b, n, word, x + float(c * tw), y + float(r * th), 0xFFFFFFFF, 1.0f);
            }
        return;
    }
    int32_t cells[4];
    Tile_VisibleCells(rect ? *rect : Graphics_GetViewClip(), x, y, tw, th, width, element->m_mapHeight, cells);
    if (cells[2] <= cells[0] || cells[3] <= cells[1]) return;
    const int32_t perReservation = Vertex_GetMaxBatchVerts() / 6;
    int64_t left = int64_t(cells[3] - cells[1]) * int64_t(cells[2] - cells[0]);
    TexturedVertex* out = nullptr;
    int32_t reserved = 0;
    for (int32_t r = cells[1]; r < cells[3]; ++r)
        for (int32_t c = cells[0]; c < cells[2]; ++c, --left)
        {
            const uint32_t word = element->m_pTiles[size_t(r) * size_t(width) + size_t(c)] & mask;
            const uint32_t n = Cell(b, word & kTileIndexMask, frame);
            if (!n) continue;
            if (reserved == 0)
            {
                reserved = int32_t(std::min<int64_t>(perReservation, left));
                out = static_cast<TexturedVertex*>(
                    Vertex_AllocVerts(kPrimTriangleList, L.texture, 24, reserved * 6));
                if (!out) return;
            }
            const float x0 = float(c) * float(tw) + x, y0 = float(r) * float(th) + y;
            WriteQuad(out, L, n, word, x0, y0, x0 + float(tw), y0 + float(th), depth, 0xFFFFFFFF);
            out += 6;
            --reserved;
        }
    if (reserved > 0) Vertex_ReturnVerts(reserved * 6);
}

void Render_DrawTile(const ViewClipRect* rect, int32_t tileset, uint32_t tileData, int32_t frame, float x, float y,
                     float depth)
{
    if (!rect) return;
    const CBackground* b = Background_Get(tileset);
    TileLayout L;
    // A negative frame has no tile to show.
    if (frame < 0 || !Tile_GetLayout(b, &L)) return;
    const uint32_t word = tileData & g_TilemapGlobalMask;
    const uint32_t n = Cell(b, word & kTileIndexMask, FrameInRow(frame, b->m_framesPerTile));
    if (!n) return;
    const uint32_t colour = Draw_GetColour();
    if (L.trimmed)
    {
        const DepthForTiles atDepth(depth);
        DrawTrimmedTile(b, n, word, x, y, colour, float(colour >> 24) / 255.0f);
        return;
    }
    auto* out = static_cast<TexturedVertex*>(Vertex_AllocVerts(kPrimTriangleList, L.texture, 24, 6));
    if (!out) return;
    WriteQuad(out, L, n, word, x, y, x + float(b->m_tileWidth), y + float(b->m_tileHeight), depth, colour);
}
