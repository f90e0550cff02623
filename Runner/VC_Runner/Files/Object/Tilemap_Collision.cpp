// Shapes and instances against the tiles of a tilemap.
#include "Files/Object/Tilemap_Collision.h"

#include "Files/Background/Background.h"
#include "Files/Code/Error.h"
#include "Files/Object/Instance.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Sprite/Sprite.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Collision.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Variable/Conversions.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace
{
// The low 19 bits of a tile word hold the tile index. Tile_GetQuad reads the mirror, flip and
// rotation from the top bits, so any change of index has to leave the bits above this mask alone.
constexpr uint32_t kTileIndex = 0x7FFFF;
constexpr const char* kRectName = "Tilemap_CollisionRect";

// A tilemap opened for a test: its element, tileset, collision sprite and
// mask, origin and sizes.
struct MapView
{
    CLayerTilemapElement* map = nullptr;
    CBackground* tileset = nullptr;
    const CSprite* sprite = nullptr;
    const uint8_t* bits = nullptr;
    float ox = 0, oy = 0;
    int32_t tw = 0, th = 0, cols = 0, rows = 0, perRow = 0;
    bool precise = false; // the tileset sprite's mask is precise

    // The cell's tile word with the tile resolved through the animation
    // table; 0 for an empty cell.
    uint32_t Word(int32_t col, int32_t row) const
    {
        // Cells lie row by row, so column 3 of row 2 in a map 10 wide is entry 23. There is no
        // bounds check here: callers must keep col and row inside cols and rows. Both masks act
        // before the index is read, so a mask that clears the index bits turns the cell into an
        // empty one.
        const uint32_t word = map->m_pTiles[size_t(row) * size_t(cols) + size_t(col)] & map->m_mask & g_TilemapGlobalMask;
        const uint32_t index = word & kTileIndex;
        if (!index) return 0;
        uint32_t resolved = index;
        // The animation table holds framesPerTile entries for each tile in turn. With 4 frames per
        // tile, tile 5 at frame 2 reads entry 5 * 4 + 2 = 22.
        if (tileset->m_pTileFrames && tileset->m_framesPerTile > 0)
            resolved = tileset->GetTileFrame(int64_t(index) * tileset->m_framesPerTile + int64_t(map->m_frame)) &
                       kTileIndex;
        // The orientation bits of the placed tile are kept, since the animation only swaps the
        // index. A frame that resolves to tile 0 makes the cell count as empty.
        return resolved ? (word & ~kTileIndex) | resolved : 0;
    }
    float Left(int32_t col) const { return ox + float(col) * float(tw); }
    float Top(int32_t row) const { return oy + float(row) * float(th); }
    TileQuad World(int32_t col, int32_t row) const
    {
        // Corner order is top-left, top-right, bottom-right, bottom-left, as in Tile_GetQuad, so
        // corner i here pairs with corner i of Points.
        const float l = Left(col), t = Top(row), r = l + float(tw), b = t + float(th);
        return TileQuad{{l, r, r, l}, {t, t, b, b}};
    }
    // Whether the tile lies in the sprite's picture. One past it (a damaged
    // animation table, a script's tile index) has no mask pixels: the mask
    // tests only look at the pixels inside the picture.
    bool InPicture(uint32_t word) const
    {
        // The division gives the tile's row in the sprite, and the tile's bottom edge must not
        // pass the sprite's height. With 8 tiles per row and 16-pixel tiles, tile 17 is in row 2
        // and needs a height of at least 48.
        return int64_t(word & kTileIndex) / perRow * th + th <= int64_t(sprite->m_height);
    }
    TileMaskPoints Points(uint32_t word) const
    {
        // Needs a perRow above zero, which Open guarantees. Tiles are taken to lie edge to edge in
        // the sprite, with the tile size as their spacing.
        const int32_t tile = int32_t(word & kTileIndex);
        const TileCorners c = Tile_GetQuad(tile / perRow, tile % perRow, tw, th, word);
        return TileMaskPoints{{c.x[0], c.x[1], c.x[2], c.x[3]}, {c.y[0], c.y[1], c.y[2], c.y[3]}};
    }
};

// Steps 1 to 3 of every test: false (a miss) when the element, its tiles,
// the tileset or the collision sprite are not there; a missing tileset raises
// the test's message.
bool Open(int32_t handle, const char* who, MapView& v)
{
    CLayer* layer = nullptr;
    CLayerElement* e = Layer_FindElement(Layer_GetTargetRoom(), handle, &layer);
    // The type has to be checked before the cast below, because the handle may name any kind of
    // layer element.
    if (!e || e->m_type != LAYER_ELEMENT_TILEMAP || !layer) return false;
    v.map = static_cast<CLayerTilemapElement*>(e);
    if (!v.map->m_pTiles || v.map->m_mapWidth <= 0 || v.map->m_mapHeight <= 0) return false;
    v.tileset = Background_Get(v.map->m_tilesetIndex);
    if (!v.tileset)
    {
        Error_Raise("%s() - could not find tileset for this map", who);
        return false;
    }
    v.sprite = Sprite_Get(v.tileset->m_collisionSprite);
    if (!v.sprite || v.sprite->GetMaskCount() <= 0) return false;
    v.tw = v.tileset->m_tileWidth;
    v.th = v.tileset->m_tileHeight;
    // Tiles of no size, or a sprite narrower than a tile, hold no cells to hit.
    if (v.tw <= 0 || v.th <= 0) return false;
    // Whole tiles only: a sprite 130 pixels wide with 16-pixel tiles gives 8 per row, and the last
    // 2 columns of pixels belong to no tile. Zero is refused because InPicture and Points divide
    // by it.
    v.perRow = v.sprite->m_width / v.tw;
    if (v.perRow <= 0) return false;
    v.bits = v.sprite->GetMaskData(0);
    v.precise = v.sprite->m_collisionKind == COLLISION_MASK;
    v.cols = v.map->m_mapWidth;
    v.rows = v.map->m_mapHeight;
    // The layer's offset is part of the origin, so the shapes passed to the tests are compared in
    // the same space as the drawn layer position.
    v.ox = v.map->m_x + layer->m_xoffset;
    v.oy = v.map->m_y + layer->m_yoffset;
    return true;
}

// The cells under a box, low ends truncated: visited while col <= c1 and
// row <= r1. False when the box lies wholly outside.
struct CellRange
{
    int32_t c0, r0;
    float c1, r1;
};
bool Range(const MapView& v, float x1, float y1, float x2, float y2, CellRange& out)
{
    // Turns the box into fractional cell numbers. With origin 0 and 16-pixel tiles, x from 20 to
    // 50 gives 1.25 to 3.125, hence columns 1 to 3. A box that ends exactly at 48 gives 3.0 and
    // still visits column 3.
    float c0 = (x1 - v.ox) / float(v.tw), c1 = (x2 - v.ox) / float(v.tw);
    float r0 = (y1 - v.oy) / float(v.th), r1 = (y2 - v.oy) / float(v.th);
    if (c0 > c1) std::swap(c0, c1);
    if (r0 > r1) std::swap(r0, r1);
    // The high ends stop at the last index, not at the count, because AnyCell visits a cell equal
    // to the high end and Word would then read past the row or the map.
    c1 = std::min(c1, float(v.cols - 1));
    r1 = std::min(r1, float(v.rows - 1));
    c0 = std::max(c0, 0.0f);
    r0 = std::max(r0, 0.0f);
    if (!(c1 >= 0.0f) || !(r1 >= 0.0f)) return false;
    // A low end at or past the last cell truncates past the high end: a miss
    // decided before truncating, so that a box far off (or at infinity, or
    // NaN) never becomes a column the int cannot hold.
    if (!(c0 < float(v.cols)) || !(r0 < float(v.rows))) return false;
    out = {int32_t(c0), int32_t(r0), c1, r1};
    return float(out.c0) <= c1 && float(out.r0) <= r1;
}

// Goes column by column and stops at the first hit. Empty cells are skipped, so the test receives
// a non-zero word that is already resolved through the animation.
template <typename Fn> bool AnyCell(const MapView& v, const CellRange& r, Fn test)
{
    for (int32_t col = r.c0; float(col) <= r.c1; ++col)
        for (int32_t row = r.r0; float(row) <= r.r1; ++row)
            if (const uint32_t word = v.Word(col, row); word && test(col, row, word)) return true;
    return false;
}

// Called once per test, after the cell search, so the list gains at most one entry however many
// tiles were touched. A miss leaves the list as it was, and a null list is allowed.
bool Answer(bool hit, int32_t handle, CDS_List* list)
{
    if (hit && list)
    {
        RValue ref;
        RValue_SetRef(&ref, handle, REFTYPE_BACKGROUND);
        list->Add(&ref);
    }
    return hit;
}
} // namespace

// Works in pixels of the sprite. The corners keep their order on screen while their sprite
// positions move, so mirror and flip must be applied before the rotation to give the intended
// orientation.
TileCorners Tile_GetQuad(int32_t row, int32_t column, int32_t tileWidth, int32_t tileHeight, uint32_t word)
{
    const float l = float(column * tileWidth), t = float(row * tileHeight);
    const float r = l + float(tileWidth), b = t + float(tileHeight);
    TileCorners c{{l, r, r, l}, {t, t, b, b}};
    if (!(word & 0x70000000u)) return c;
    if (word & 0x10000000u) // mirror: left and right change places
    {
        // Only x changes. A 16-pixel tile in column 2 goes from {32, 48, 48, 32} to {48, 32, 32,
        // 48}.
        std::swap(c.x[0], c.x[1]);
        std::swap(c.x[3], c.x[2]);
    }
    if (word & 0x20000000u) // flip: top and bottom change places
    {
        std::swap(c.y[0], c.y[3]);
        std::swap(c.y[1], c.y[2]);
    }
    // Rotation turns the corner order by one place per quarter turn.
    const int32_t turns = int32_t(word >> 30);
    TileCorners turned = c;
    // Adding 4 keeps the index from going negative. With one turn, corner 0 takes old corner 3, so
    // the screen's top-left shows what was the bottom-left of the tile.
    for (int32_t i = 0; i < 4; ++i)
    {
        turned.x[i] = c.x[(i + 4 - turns) % 4];
        turned.y[i] = c.y[(i + 4 - turns) % 4];
    }
    return turned;
}

// Whether mask pixels count here depends on the tileset's sprite alone; the other tests also ask
// the caller.
bool Tilemap_PointPlace(float x, float y, int32_t handle, CDS_List* list, bool)
{
    MapView v;
    if (!Open(handle, "Tilemap_PointPlace", v)) return false;
    const float cx = (x - v.ox) / float(v.tw), cy = (y - v.oy) / float(v.th);
    // The negated comparisons reject NaN as well as negatives, before the casts to int. As the
    // values are not negative after this, truncation picks the cell that holds the point.
    if (!(cx >= 0.0f) || !(cy >= 0.0f) || cx >= float(v.cols) || cy >= float(v.rows)) return false;
    const int32_t col = int32_t(cx), row = int32_t(cy);
    const uint32_t word = v.Word(col, row);
    if (!word) return false;
    if (v.precise)
    {
        if (!v.InPicture(word)) return false;
        const TileMaskPoints p = v.Points(word);
        // Half a pixel is added to sample the pixel's centre, giving the fraction of the way
        // across and down the cell.
        const float fx = (x + 0.5f - v.Left(col)) / float(v.tw), fy = (y + 0.5f - v.Top(row)) / float(v.th);
        // Walks from corner 0 along the edges to corners 1 and 3, which handles every mirror, flip
        // and turn alike. In a mirrored 16-pixel tile with s {16, 0, 0, 16}, the pixel 3 from the
        // left has fx 3.5 / 16, so s is 12.5 and mask column 12 is read.
        const float s = p.s[0] + (p.s[1] - p.s[0]) * fx + (p.s[3] - p.s[0]) * fy;
        const float t = p.t[0] + (p.t[1] - p.t[0]) * fx + (p.t[3] - p.t[0]) * fy;
        if (!SpriteCollision_MaskBit(v.sprite, int32_t(s), int32_t(t), v.bits)) return false;
    }
    return Answer(true, handle, list);
}

bool Tilemap_CollisionRect(float x1, float y1, float x2, float y2, int32_t handle, CDS_List* list, bool prec)
{
    MapView v;
    CellRange r;
    if (!Open(handle, kRectName, v) || !Range(v, x1, y1, x2, y2, r)) return false;
    const bool precise = prec && v.precise;
    // The corners may come in any order. Range sorts its own values, so the rectangle for the
    // pixel test is sorted separately.
    const CollisionRect rect{std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2)};
    return Answer(AnyCell(v, r,
                          [&](int32_t col, int32_t row, uint32_t word)
                          {
                              // Range only yields cells under the box, so without precision a
                              // non-empty cell is already a hit.
                              if (!precise) return true;
                              if (!v.InPicture(word)) return false;
                              const float l = v.Left(col), t = v.Top(row);
                              // The tile's right and bottom edges are exclusive, the rectangle's
                              // are inclusive. For a tile from 0 to 16, a rectangle starting at 16
                              // misses, while one ending at 0 still goes on to the pixel test.
                              if (!(rect.left < l + float(v.tw) && l <= rect.right && rect.top < t + float(v.th) &&
                                    t <= rect.bottom))
                                  return false;
                              return SpriteCollision_TileRectangle(v.sprite, v.bits, v.sprite->m_width,
                                                                   v.World(col, row), v.Points(word), rect);
                          }),
                  handle, list);
}

bool Tilemap_CollisionEllipse(float x1, float y1, float x2, float y2, int32_t handle, CDS_List* list, bool prec)
{
    MapView v;
    CellRange r;
    if (!Open(handle, kRectName, v) || !Range(v, x1, y1, x2, y2, r)) return false;
    const bool precise = prec && v.precise;
    const CollisionRect e{std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2)};
    return Answer(AnyCell(v, r,
                          [&](int32_t col, int32_t row, uint32_t word)
                          {
                              // The range covers the ellipse's whole box, so even the plain test
                              // must check the shape, or tiles in the box's corners would count.
                              if (!precise) return SpriteCollision_EllipseArea(v.World(col, row), e);
                              if (!v.InPicture(word)) return false;
                              return SpriteCollision_TileEllipse(v.sprite, v.bits, v.World(col, row), v.Points(word),
                                                                 e);
                          }),
                  handle, list);
}

bool Tilemap_CollisionLine(float x1, float y1, float x2, float y2, int32_t handle, CDS_List* list, bool prec)
{
    MapView v;
    CellRange r;
    if (!Open(handle, "Tilemap_CollisionLine", v) || !Range(v, x1, y1, x2, y2, r)) return false;
    // Both coordinates swap together, so it stays the same segment but runs left to right. The
    // clipping below relies on that.
    if (x1 > x2)
    {
        std::swap(x1, x2);
        std::swap(y1, y2);
    }
    const bool precise = prec && v.precise;
    return Answer(AnyCell(v, r,
                          [&](int32_t col, int32_t row, uint32_t word)
                          {
                              const TileQuad quad = v.World(col, row);
                              if (!precise) return SpriteCollision_LineArea(quad, x1, y1, x2, y2);
                              if (!v.InPicture(word)) return false;
                              // Clips copies, because the full segment is needed again for the
                              // next cell. For a line from (0, 0) to (40, 20) and a cell from 16
                              // to 32, the left end becomes (16, 8) and the right end (32, 16).
                              float ax = x1, ay = y1, bx = x2, by = y2;
                              const float l = v.Left(col), rr = l + float(v.tw);
                              const float t = v.Top(row), b = t + float(v.th);
                              if (x1 != x2)
                              {
                                  const float slope = (y2 - y1) / (x2 - x1);
                                  if (l > ax)
                                  {
                                      ay += (l - ax) * slope;
                                      ax = l;
                                  }
                                  // The new right end is measured from the left end as already
                                  // clipped, so the left side must be handled first.
                                  if (bx > rr)
                                  {
                                      by = ay + (rr - ax) * slope;
                                      bx = rr;
                                  }
                                  // A slanted line's box also covers cells the line passes above
                                  // or below. Those have both clipped ends on the same outer side.
                                  if ((ay < t && by < t) || (ay >= b && by >= b)) return false;
                              }
                              return SpriteCollision_TileLine(v.sprite, v.bits, quad, v.Points(word), ax, ay, bx, by);
                          }),
                  handle, list);
}

bool Tilemap_InstancePlace(CInstance* self, float x, float y, int32_t handle, CDS_List* list, bool prec)
{
    MapView v;
    if (!self || !Open(handle, "Tilemap_InstancePlace", v)) return false;
    const CSprite* own = Sprite_Get(self->GetMaskSpriteIndex());
    if (!own || own->GetMaskCount() <= 0) return false;
    // Moved for the test and put back on every way out, box included.
    const float sx = self->m_x, sy = self->m_y;
    // ComputeBoundingBox overwrites the box, so it is saved along with the dirty bit, which tells
    // whether that box was current.
    const float bl = self->m_bboxLeft, bt = self->m_bboxTop, br = self->m_bboxRight, bb = self->m_bboxBottom;
    const uint32_t dirty = self->m_instanceFlags & INST_BBOX_DIRTY;
    self->m_x = x;
    self->m_y = y;
    self->ComputeBoundingBox(false);
    const CollisionRect box{self->m_bboxLeft, self->m_bboxTop, self->m_bboxRight, self->m_bboxBottom};
    bool hit = false;
    CellRange r;
    // A miss must not return from here, since the instance still stands at the test position until
    // the restore below.
    if (Range(v, box.left, box.top, box.right, box.bottom, r))
    {
        // One precise mask on either side is enough to compare pixels, provided the caller asked
        // for it.
        const bool precise = prec && (v.precise || own->m_collisionKind == COLLISION_MASK);
        SpriteCollider a;
        a.sprite = own;
        a.frame = int32_t(std::floor(self->m_imageIndex));
        a.box = box;
        a.x = x;
        a.y = y;
        a.xscale = self->m_imageXScale;
        a.yscale = self->m_imageYScale;
        a.angle = self->m_imageAngle;
        hit = AnyCell(v, r,
                      [&](int32_t col, int32_t row, uint32_t word)
                      {
                          if (precise && !v.InPicture(word)) return false;
                          if (precise)
                              return SpriteCollision_InstanceTile(a, v.World(col, row), v.Points(word), v.bits,
                                                                  v.sprite->m_width);
                          const float l = v.Left(col), t = v.Top(row);
                          const float rr = l + float(v.tw), b = t + float(v.th);
                          // Rounds the overlap to whole pixels and refuses one that covers none. A
                          // box ending at 16.2 against a tile starting at 16 rounds to 16 on both
                          // sides and misses; ending at 16.5 it rounds to 17 and counts.
                          if (std::floor(std::max(box.left, l) + 0.49999f) == std::floor(std::min(box.right, rr) + 0.5f))
                              return false;
                          if (std::floor(std::max(box.top, t) + 0.49999f) == std::floor(std::min(box.bottom, b) + 0.5f))
                              return false;
                          return true;
                      });
    }
    self->m_x = sx;
    self->m_y = sy;
    self->m_bboxLeft = bl;
    self->m_bboxTop = bt;
    self->m_bboxRight = br;
    self->m_bboxBottom = bb;
    // Only the dirty bit is put back, so a box that was stale before the test is still marked
    // stale and other flags keep their present value.
    self->m_instanceFlags = (self->m_instanceFlags & ~uint32_t(INST_BBOX_DIRTY)) | dirty;
    return Answer(hit, handle, list);
}
