/*
 * Runs the precise collision functions over masks of 4 x 4 pixels, small enough to work out each
 * answer by hand. At turns a sprite and a placement into a collider with its world box, and Box
 * gives such a box alone for the shape tests. The tile cases share one quad, its mask points and
 * its bits. Every case is a closure in one table, and the loop at the end compares its result with
 * the expected answer. Colliders keep bare sprite pointers, so the sprites have to outlive that
 * loop.
 */
#include "SpriteMaker.h"

#include "Files/Base/RValue.h"
#include "Files/Sprite/Sprite_Collision.h"

#include <gtest/gtest.h>

#include <functional>

using namespace SpriteTest;

namespace
{
// A 4 x 4 sprite whose only solid pixel is (1, 1), and a fully solid one.
struct Sprites
{
    // A single solid pixel lets boxes overlap without a hit, so a case fails if only boxes are
    // compared.
    std::unique_ptr<CSprite> dot = MaskSprite({"....", ".#..", "....", "...."});
    std::unique_ptr<CSprite> block = MaskSprite({"####", "####", "####", "####"});
    std::unique_ptr<CSprite> empty = MaskSprite({"....", "....", "....", "...."});
    std::unique_ptr<CSprite> boxOnly = [] {
        auto s = MaskSprite({"....", "....", "....", "...."});
        // The mask has no solid pixel, so a hit with this sprite proves the mask was skipped and
        // the whole box counted as solid.
        s->m_collisionKind = COLLISION_BOX; // masks are not read
        return s;
    }();
};

// Places a sprite and derives its world box from position and scale alone. The angle is not worked
// into the box, so a case whose turned sprite leaves that area sets the box itself.
SpriteCollider At(const CSprite* s, float x, float y, float xs = 1, float ys = 1, float angle = 0)
{
    SpriteCollider c;
    c.sprite = s;
    c.x = x;
    c.y = y;
    c.xscale = xs;
    c.yscale = ys;
    c.angle = angle;
    // The world box of a 4 x 4 frame at the origin (0, 0).
    const float l = std::min(x, x + 4 * xs), r = std::max(x, x + 4 * xs);
    const float t = std::min(y, y + 4 * ys), b = std::max(y, y + 4 * ys);
    // Right and bottom name the last pixel covered, so 4 pixels from 0 end at 3, and with scale 2
    // they end at 7.
    c.box = {l, t, r - 1, b - 1};
    return c;
}

CollisionRect Box(float x, float y)
{
    return {x, y, x + 3, y + 3};
}

// A 4 x 4 tile at world (8, 8) over mask points (0, 0)..(4, 4).
const TileQuad kQuad{{8, 12, 12, 8}, {8, 8, 12, 12}};
// The corners run in the quad's order, x values first and then y values, so each world corner
// pairs with its mask point. World (10.5, 10.5) is 2.5 into the tile both ways and reads mask
// pixel (2, 2).
const TileMaskPoints kPoints{{0, 4, 4, 0}, {0, 0, 4, 4}};
// Tileset mask: 8 wide, only (2, 2) solid.
const uint8_t kTileBits[4] = {0x00, 0x00, 0x20, 0x00};
} // namespace

TEST(PreciseCollision, EveryTest)
{
    Sprites sp;
    const CSprite* dot = sp.dot.get();
    const CSprite* block = sp.block.get();
    CSprite tileset;
    tileset.m_width = 8;
    tileset.m_height = 4;
    struct Case
    {
        const char* what;
        std::function<bool()> test;
        bool expected;
    };
    // An example of the pixel centre rule is the mirrored dot at x 4 with scale -1: world centre
    // 2.5 maps back to (2.5 - 4) / -1 = 1.5, mask column 1, and the block starting at x 2 covers
    // it.
    const Case cases[] = {
        // Compatibility mode: integer positions, ties to even.
        {"compat: dot meets block", [&] { return SpriteCollision_InstancesCompat(At(dot, 0, 0), At(block, 1, 1)); }, true},
        {"compat: x 2.5 is tested at 2", [&] {
             SpriteCollider b = At(block, 2.5f, 0);
             // At would start the box at 2.5, right of the dot, and the boxes alone would decide.
             // This one overlaps the dot, so the answer comes from the rounded position: at 2 the
             // block covers columns 2 to 5 and misses column 1.
             b.box = {0, 0, 3, 3};
             return SpriteCollision_InstancesCompat(At(dot, 0, 0), b);
         }, false},
        {"compat: x 1.5 is tested at 2", [&] {
             SpriteCollider b = At(block, 1.5f, 0);
             // This tie tells the rounding modes apart: 1.5 goes to the even 2 and misses column
             // 1, while cutting it down to 1 would hit.
             b.box = {0, 0, 3, 3};
             return SpriteCollision_InstancesCompat(At(dot, 0, 0), b);
         }, false},
        {"compat: x 0.5 is tested at 0", [&] {
             SpriteCollider b = At(block, 0.5f, 0);
             // Here the even neighbour is 0, and a block over columns 0 to 3 covers the dot.
             b.box = {0, 0, 3, 3};
             return SpriteCollision_InstancesCompat(At(dot, 0, 0), b);
         }, true},
        {"compat: scale 0 never collides", [&] { return SpriteCollision_InstancesCompat(At(dot, 0, 0), At(block, 0, 0, 0, 1)); }, false},
        {"compat: scaled 2", [&] { return SpriteCollision_InstancesCompat(At(dot, 0, 0, 2, 2), At(block, 2, 2)); }, true},
        {"compat: rotated 90", [&] { return SpriteCollision_InstancesCompat(At(block, 0, 0, 1, 1, 90), At(block, 0, 0)); }, true},
        {"compat: empty mask", [&] { return SpriteCollision_InstancesCompat(At(sp.empty.get(), 0, 0), At(block, 0, 0)); }, false},
        // Pixel centres.
        {"instances: dot meets block", [&] { return SpriteCollision_Instances(At(dot, 0, 0), At(block, 1, 1)); }, true},
        {"instances: dot misses block", [&] { return SpriteCollision_Instances(At(dot, 0, 0), At(block, 2, 2)); }, false},
        {"instances: box-only side", [&] { return SpriteCollision_Instances(At(dot, 0, 0), At(sp.boxOnly.get(), 1, 1)); }, true},
        {"instances: scale 0", [&] { return SpriteCollision_Instances(At(dot, 0, 0, 1, 0), At(block, 0, 0)); }, false},
        {"instances: mirrored dot", [&] { return SpriteCollision_Instances(At(dot, 4, 0, -1, 1), At(block, 2, 1)); }, true},
        {"instances: rotated block", [&] {
             // At ignores the angle and would give rows 4 to 7, which do not meet the dot's box in
             // rows 0 to 3.
             SpriteCollider a = At(block, 0, 4, 1, 1, 90);
             a.box = {0, 0, 3, 3}; // turned up from its position
             return SpriteCollision_Instances(a, At(dot, 0, 0));
         }, true},
        {"instances: empty mask", [&] { return SpriteCollision_Instances(At(sp.empty.get(), 0, 0), At(block, 0, 0)); }, false},
        // Shapes.
        {"ellipse over the dot", [&] { return SpriteCollision_Ellipse(dot, 0, Box(0, 0), 0, 0, 1, 1, 0, {0, 0, 2, 2}); }, true},
        {"ellipse beside the dot", [&] { return SpriteCollision_Ellipse(dot, 0, Box(0, 0), 0, 0, 1, 1, 0, {2, 2, 3, 3}); }, false},
        {"ellipse, no mask: at once", [&] { return SpriteCollision_Ellipse(sp.boxOnly.get(), 0, Box(0, 0), 0, 0, 1, 1, 0, {2, 2, 3, 3}); }, true},
        {"ellipse, scaled 2", [&] { return SpriteCollision_Ellipse(dot, 0, {0, 0, 7, 7}, 0, 0, 2, 2, 0, {2, 2, 4, 4}); }, true},
        {"rectangle over the dot", [&] { return SpriteCollision_Rectangle(dot, 0, Box(0, 0), 0, 0, 1, 1, 0, {1, 1, 1, 1}); }, true},
        {"rectangle beside the dot", [&] { return SpriteCollision_Rectangle(dot, 0, Box(0, 0), 0, 0, 1, 1, 0, {2, 0, 3, 3}); }, false},
        {"rectangle, empty mask", [&] { return SpriteCollision_Rectangle(sp.empty.get(), 0, Box(0, 0), 0, 0, 1, 1, 0, {0, 0, 3, 3}); }, false},
        {"horizontal line through the dot", [&] { return SpriteCollision_Line(dot, 0, Box(0, 0), 0, 0, 1, 1, 0, 0, 1, 3, 1); }, true},
        {"horizontal line below the dot", [&] { return SpriteCollision_Line(dot, 0, Box(0, 0), 0, 0, 1, 1, 0, 0, 2, 3, 2); }, false},
        {"diagonal line through the dot", [&] { return SpriteCollision_Line(dot, 0, Box(0, 0), 0, 0, 1, 1, 0, 0, 0, 3, 3); }, true},
        {"steep line beside the dot", [&] { return SpriteCollision_Line(dot, 0, Box(0, 0), 0, 0, 1, 1, 0, 3, 0, 3, 3); }, false},
        {"point at the dot", [&] { return SpriteCollision_Point(dot, 0, 0, 0, 1, 1, 0, 1, 1); }, true},
        {"point at the origin tests the origin pixel", [&] { return SpriteCollision_Point(dot, 0, 5, 5, 1, 1, 0, 5, 5); }, false},
        {"point outside the frame", [&] { return SpriteCollision_Point(block, 0, 0, 0, 1, 1, 0, 4, 0); }, false},
        {"point, rotated 180", [&] { return SpriteCollision_Point(dot, 0, 4, 4, 1, 1, 180, 2, 2); }, true},
        // Tiles.
        {"instance on the tile's solid pixel", [&] { return SpriteCollision_InstanceTile(At(block, 9, 9), kQuad, kPoints, kTileBits, 8); }, true},
        {"instance on clear tile pixels", [&] {
             SpriteCollider c = At(block, 8, 8);
             // The full box would reach to 11 and take in the solid pixel at world (10, 10). Cut
             // to 8 to 9, it leaves only mask pixels (0, 0) to (1, 1), all clear.
             c.box = {8, 8, 9, 9};
             return SpriteCollision_InstanceTile(c, kQuad, kPoints, kTileBits, 8);
         }, false},
        {"instance on a tile without bits", [&] { return SpriteCollision_InstanceTile(At(block, 8, 8), kQuad, kPoints, nullptr, 8); }, true},
        {"rectangle on the tile's pixel", [&] { return SpriteCollision_TileRectangle(&tileset, kTileBits, 8, kQuad, kPoints, {10, 10, 11, 11}); }, true},
        {"rectangle beside it", [&] { return SpriteCollision_TileRectangle(&tileset, kTileBits, 8, kQuad, kPoints, {8, 8, 9, 9}); }, false},
        {"ellipse on the tile's pixel", [&] { return SpriteCollision_TileEllipse(&tileset, kTileBits, kQuad, kPoints, {9, 9, 11, 11}); }, true},
        {"ellipse beside it", [&] { return SpriteCollision_TileEllipse(&tileset, kTileBits, kQuad, kPoints, {8, 8, 9, 9}); }, false},
        {"line through the tile's pixel", [&] { return SpriteCollision_TileLine(&tileset, kTileBits, kQuad, kPoints, 8, 10.5f, 12, 10.5f); }, true},
        {"line beside it", [&] { return SpriteCollision_TileLine(&tileset, kTileBits, kQuad, kPoints, 8, 8.5f, 12, 8.5f); }, false},
        {"one-point line", [&] { return SpriteCollision_TileLine(&tileset, kTileBits, kQuad, kPoints, 10.5f, 10.5f, 10.5f, 10.5f); }, true},
        {"mask bit set", [&] { return SpriteCollision_MaskBit(&tileset, 2, 2, kTileBits); }, true},
        {"mask bit clear", [&] { return SpriteCollision_MaskBit(&tileset, 3, 2, kTileBits); }, false},
        {"mask bit without bits", [&] { return SpriteCollision_MaskBit(&tileset, 3, 2, nullptr); }, true},
        {"mask bit outside the mask", [&] { return SpriteCollision_MaskBit(&tileset, 9, 2, kTileBits); }, false},
        {"ellipse area overlaps", [&] { return SpriteCollision_EllipseArea(kQuad, {6, 6, 9, 9}); }, true},
        {"ellipse area misses the corner", [&] { return SpriteCollision_EllipseArea(kQuad, {4, 4, 8, 8}); }, false},
        {"line area crosses", [&] { return SpriteCollision_LineArea(kQuad, 0, 0, 20, 20); }, true},
        {"line area passes by", [&] { return SpriteCollision_LineArea(kQuad, 0, 0, 20, 2); }, false},
        {"line area, one point inside", [&] { return SpriteCollision_LineArea(kQuad, 8, 8, 8, 8); }, true},
        {"line area, one point on the far edge", [&] { return SpriteCollision_LineArea(kQuad, 12, 8, 12, 8); }, false},
        // Damaged coordinates end without a hit rather than run for ever.
        {"huge boxes", [&] {
             SpriteCollider a = At(sp.empty.get(), 0, 0);
             a.box = {-1e30f, -1e30f, 1e30f, 1e30f};
             SpriteCollider b = a;
             b.sprite = block;
             // The boxes overlap from 1e20 to 1e30. Neighbouring floats lie far more than 1 apart
             // there, so a loop adding 1 per pixel would never move on, and the values do not fit
             // a 32-bit integer either.
             b.box = {1e20f, 1e20f, 1e30f, 1e30f};
             return SpriteCollision_Instances(a, b);
         }, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.test(), c.expected) << c.what;
}
