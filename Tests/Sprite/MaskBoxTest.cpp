/*
 * Builds small sprites in memory and checks their masks, bounding boxes, copies, texture lookups
 * and asynchronous frame cutting against values worked out by hand. Mask tests take a sprite from
 * PixelSprite, which sends pixels through the real loader, then rebuild its mask and read single
 * bits with MaskBitAt. Box-scaling tests skip the loader and set the fields of a bare CSprite.
 * Stored boxes have inclusive right and bottom edges, so a 10-pixel frame ends at 9, while scaled
 * boxes end one past the last pixel unless compatibility mode is on.
 */
#include "SpriteMaker.h"

#include "Files/Option/Option.h"
#include "Files/Runner/Header.h"
#include "Files/Sprite/Sprite.h"
#include "Files/Sprite/Sprite_NineSlice.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

using namespace SpriteTest;

namespace
{
// A run-time sprite of frames made from 32-bit pixels (alpha in the top byte).
std::unique_ptr<CSprite> PixelSprite(int32_t w, int32_t h, int32_t frames, const std::vector<uint32_t>& pixels)
{
    auto s = std::make_unique<CSprite>();
    // The frames lie side by side in one strip w * frames wide, so pixel (x, y) of frame f is at
    // index y * w * frames + f * w + x. Callers must supply w * frames * h pixels in that order.
    s->LoadFromImageData(pixels.data(), w * frames, h, frames, COLLISION_MASK, true, false, 0, 0, true);
    return s;
}

std::vector<uint32_t> Opaque(int32_t w, int32_t h)
{
    return std::vector<uint32_t>(size_t(w * h), 0xFF0000FFu);
}
} // namespace

TEST(SpriteMasks, EllipseAndDiamondShapes)
{
    struct Case
    {
        int32_t shape, x, y;
        bool set;
    };
    // The centre of a 10 x 10 frame is at 4.5, so (0, 4) and (9, 5) mirror each other through it
    // and lie on the ellipse's widest rows. The tested corners fall outside both shapes.
    const Case cases[] = {
        {MASK_ELLIPSE, 0, 4, true}, {MASK_ELLIPSE, 0, 0, false}, {MASK_ELLIPSE, 9, 5, true},
        {MASK_DIAMOND, 4, 1, true}, {MASK_DIAMOND, 0, 0, false}, {MASK_DIAMOND, 9, 9, false},
    };
    for (const Case& c : cases)
    {
        // SetCollisionMask changes the sprite, so each case starts from a new one.
        auto s = PixelSprite(10, 10, 1, Opaque(10, 10));
        s->SetCollisionMask(true, BBOX_FULL_IMAGE, 0, 0, 0, 0, c.shape, 0);
        EXPECT_EQ(s->m_bboxRight, 9.0f);
        EXPECT_EQ(MaskBitAt(*s, 0, c.x, c.y), c.set) << c.shape << " at " << c.x << "," << c.y;
    }
}

TEST(SpriteMasks, AutomaticBoxWithTolerance)
{
    // One frame whose only pixels of any alpha are (2, 1) at alpha 0x80 and
    // (5, 3) at alpha 0x10.
    std::vector<uint32_t> pixels(8 * 4, 0);
    pixels[1 * 8 + 2] = 0x80FFFFFFu;
    pixels[3 * 8 + 5] = 0x10FFFFFFu;
    struct Case
    {
        uint32_t tolerance;
        float l, t, r, b;
    };
    // The tolerance sits in the top byte, like a pixel's alpha. At 0 both pixels count. At 0x40
    // alpha 0x80 passes and 0x10 does not, which leaves the single pixel (2, 1). At 255 neither
    // passes and the box falls back to zeros.
    const Case cases[] = {{0, 2, 1, 5, 3}, {0x40u << 24, 2, 1, 2, 1}, {255u << 24, 0, 0, 0, 0}};
    for (const Case& c : cases)
    {
        auto s = PixelSprite(8, 4, 1, pixels);
        s->SetCollisionMask(true, BBOX_AUTOMATIC, 0, 0, 0, 0, MASK_PRECISE, c.tolerance);
        EXPECT_EQ(s->m_bboxLeft, c.l) << (c.tolerance >> 24);
        EXPECT_EQ(s->m_bboxTop, c.t);
        EXPECT_EQ(s->m_bboxRight, c.r);
        EXPECT_EQ(s->m_bboxBottom, c.b);
        // The frame's entry is cropped to the pixels of any alpha.
        ASSERT_TRUE(s->m_ownsTPE);
        EXPECT_EQ(s->m_ppTPE[0]->xOffset, 2);
        // Columns 2 to 5 inclusive give 5 - 2 + 1 = 4, whatever the tolerance.
        EXPECT_EQ(s->m_ppTPE[0]->cropWidth, 4);
        // The mask ignores the tolerance as well: this alpha 0x10 pixel stays solid at 0x40 and
        // 255, although the box then excludes it.
        EXPECT_TRUE(MaskBitAt(*s, 0, 5, 3));
        EXPECT_FALSE(MaskBitAt(*s, 0, 4, 3));
    }
}

TEST(SpriteMasks, SharedMasksAreTheUnionWithFrameZero)
{
    // Two 4 x 1 frames: frame 0 solid at x 0, frame 1 at x 3.
    std::vector<uint32_t> pixels(8, 0);
    pixels[0] = 0xFF000000u;
    // Frame 1 starts at column 4 of the 8-wide strip, so its x 3 is index 7.
    pixels[4 + 3] = 0xFF000000u;
    auto s = PixelSprite(4, 1, 2, pixels);
    s->SetCollisionMask(false, BBOX_FULL_IMAGE, 0, 0, 0, 0, MASK_PRECISE, 0);
    EXPECT_TRUE(MaskBitAt(*s, 0, 0, 0));
    EXPECT_FALSE(MaskBitAt(*s, 0, 3, 0)); // a shared table answers mask 0
    // Setting the flag by hand, without a rebuild, makes the second mask reachable. It holds frame
    // 1's own x 3 plus x 0 merged in from frame 0, whereas mask 0 did not gain x 3.
    s->m_sepMasks = 1;
    EXPECT_TRUE(MaskBitAt(*s, 1, 0, 0));
    EXPECT_TRUE(MaskBitAt(*s, 1, 3, 0));
    // Rectangle: no masks at all.
    s->SetCollisionMask(true, BBOX_MANUAL, -3, 0, 99, 0, MASK_RECTANGLE, 0);
    EXPECT_EQ(s->GetMaskData(0), nullptr);
    // SetCollisionMask clamps a manual box to the frame: -3 becomes 0 and 99 becomes 3, the last
    // of four columns. SetBBox does not clamp.
    EXPECT_EQ(s->m_bboxLeft, 0.0f);
    EXPECT_EQ(s->m_bboxRight, 3.0f);
}

TEST(SpriteMasks, RunTimeMasksFollowTheFrames)
{
    std::vector<uint32_t> pixels(4 * 2, 0);
    pixels[1] = 0xFF000000u;
    auto s = PixelSprite(4, 2, 1, pixels);
    // Loading alone builds the masks and measures the box; SetCollisionMask is not called here.
    EXPECT_TRUE(s->m_masksBuilt);
    EXPECT_TRUE(MaskBitAt(*s, 0, 1, 0));
    EXPECT_FALSE(MaskBitAt(*s, 0, 0, 0));
    EXPECT_EQ(s->m_bboxLeft, 1.0f);
    EXPECT_EQ(s->m_bboxRight, 1.0f);
    // Box-only sprites and opaque ones build none.
    auto box = std::make_unique<CSprite>();
    box->LoadFromImageData(pixels.data(), 4, 2, 1, COLLISION_BOX, true, false, 0, 0, true);
    EXPECT_FALSE(box->m_masksBuilt);
    auto opaque = std::make_unique<CSprite>();
    // COLLISION_MASK is requested here too. The one difference from PixelSprite's call is the
    // sixth argument, false instead of true, and it is enough to stop the masks being built.
    opaque->LoadFromImageData(pixels.data(), 4, 2, 1, COLLISION_MASK, false, false, 0, 0, true);
    EXPECT_FALSE(opaque->m_masksBuilt);
    // Its box is still measured from the pixels' alpha.
    EXPECT_EQ(opaque->m_bboxLeft, 1.0f);
    EXPECT_EQ(opaque->m_bboxRight, 1.0f);
}

TEST(SpriteBoxes, ModeAndManualBox)
{
    auto s = PixelSprite(4, 4, 1, Opaque(4, 4));
    // Mode 3 is refused and the old mode stays. Here that is automatic, the mode after loading;
    // further down the same call leaves -1 in place, so a refusal is not a reset to automatic.
    s->SetBBoxMode(3);
    EXPECT_EQ(s->m_bboxMode, BBOX_AUTOMATIC);
    s->SetBBox(1, 1, 2, 2); // not manual: ignored
    EXPECT_EQ(s->m_bboxLeft, 0.0f);
    s->SetBBoxMode(BBOX_MANUAL);
    s->SetBBox(-5, 1, 20, 2); // stored unchanged
    EXPECT_EQ(s->m_bboxLeft, -5.0f);
    EXPECT_EQ(s->m_bboxRight, 20.0f);
    // A negative mode is taken; not being automatic, it keeps the box.
    s->SetBBoxMode(-1);
    EXPECT_EQ(s->m_bboxMode, -1);
    EXPECT_EQ(s->m_bboxLeft, -5.0f);
    EXPECT_EQ(s->m_bboxRight, 20.0f);
    s->SetBBoxMode(3);
    EXPECT_EQ(s->m_bboxMode, -1);
    s->SetBBoxMode(BBOX_AUTOMATIC); // measures the frame again
    EXPECT_EQ(s->m_bboxLeft, 0.0f);
    EXPECT_EQ(s->m_bboxRight, 3.0f);
}

TEST(SpriteBoxes, ScaledBoundingBox)
{
    struct Case
    {
        const char* what;
        int32_t w, h, ox, oy;
        float l, t, r, b, sx, sy;
        std::array<int32_t, 4> nine; // insets; all 0: no settings
        float el, et, er, eb;
    };
    // In the mirrored case the right edge is first made exclusive, 31 + 1 = 32. Relative to origin
    // 16 the edges are -16 and 16, and scaling by -2 turns them into 32 and -32. They must then be
    // swapped so that left stays below right.
    const Case cases[] = {
        {"mirrored", 32, 32, 16, 16, 0, 0, 31, 31, -2, 1, {0, 0, 0, 0}, -32, -16, 32, 16},
        {"unscaled", 10, 10, 0, 0, 2, 3, 5, 6, 1, 1, {0, 0, 0, 0}, 2, 3, 6, 7},
        {"nine-slice, whole frame", 10, 10, 0, 0, 0, 0, 9, 9, 3, 2, {2, 2, 2, 2}, 0, 0, 30, 20},
        // Edges inside the insets stay; edges past them are stretched.
        {"nine-slice, inner box", 10, 10, 0, 0, 1, 1, 8, 8, 3, 1, {2, 2, 2, 2}, 1, 1, 29, 9},
        // Insets larger than the target: the middle collapses.
        {"nine-slice, tiny target", 10, 10, 0, 0, 1, 1, 8, 8, 0.1f, 1, {4, 4, 4, 4}, 1, 1, 1, 9},
    };
    for (const Case& c : cases)
    {
        // No frames are loaded: the scaled box depends on the size, origin, stored box and
        // nine-slice settings set here.
        CSprite s;
        s.m_width = c.w;
        s.m_height = c.h;
        s.m_xOrigin = c.ox;
        s.m_yOrigin = c.oy;
        s.m_bboxLeft = c.l;
        s.m_bboxTop = c.t;
        s.m_bboxRight = c.r;
        s.m_bboxBottom = c.b;
        // The left inset alone decides whether a case has settings, so a new nine-slice case needs
        // a non-zero first value.
        if (c.nine[0])
        {
            auto* n = new CNineSliceData;
            n->m_left = c.nine[0];
            n->m_top = c.nine[1];
            n->m_right = c.nine[2];
            n->m_bottom = c.nine[3];
            n->m_enabled = 1;
            s.SetNineSlice(n);
        }
        // For the inner box the target is 10 * 3 = 30 wide. The left edge 1 lies within the inset
        // 2 and stays. The right edge 8 + 1 = 9 is 1 short of the frame's end, and keeps that
        // distance: 30 - 1 = 29.
        const CSprite::Box box = s.GetScaledBoundingBox(c.sx, c.sy);
        EXPECT_FLOAT_EQ(box.left, c.el) << c.what;
        EXPECT_FLOAT_EQ(box.top, c.et) << c.what;
        EXPECT_FLOAT_EQ(box.right, c.er) << c.what;
        EXPECT_FLOAT_EQ(box.bottom, c.eb) << c.what;
    }
}

TEST(SpriteBoxes, CompatibilityModeSubtractsOne)
{
    CSprite s;
    s.m_width = s.m_height = 4;
    s.m_bboxRight = s.m_bboxBottom = 3;
    // The options are global, so the flag is on for one call and off again before anything is
    // checked; left on, it would change the boxes of later tests.
    g_Options.collisionCompat = true;
    const CSprite::Box box = s.GetScaledBoundingBox(1, 1);
    g_Options.collisionCompat = false;
    // Only the options chunk's flag selects the mode, not the header's bit 27.
    g_Header.flags |= 1u << 27;
    EXPECT_EQ(s.GetScaledBoundingBox(1, 1).right, 4.0f);
    g_Header.flags &= ~(1u << 27);
    EXPECT_EQ(box.right, 3.0f);
    EXPECT_EQ(box.bottom, 3.0f);
}

TEST(SpriteTextures, BytesPerPixel)
{
    // Formats 0 and -1 still give 1, not 0 or an error value.
    const std::pair<int32_t, int32_t> cases[] = {{6, 4}, {10, 4}, {9, 2}, {11, 2}, {13, 2},
                                                 {14, 8}, {15, 16}, {7, 1}, {0, 1}, {-1, 1}};
    for (auto [format, bytes] : cases)
        EXPECT_EQ(Texture_BytesPerPixel(format), bytes) << format;
}

TEST(SpriteCopies, OnlyBitmapSpritesAreAssigned)
{
    auto source = PixelSprite(4, 4, 1, Opaque(4, 4));
    for (int32_t type : {SPRITE_VECTOR, SPRITE_SKELETON})
    {
        // Only the type changes. The source keeps its loaded frame, so the refusal rests on the
        // type alone, and width 9 shows that the destination is not even cleared.
        source->m_spriteType = type;
        CSprite copy;
        copy.m_width = 9;
        copy.Assign(source.get());
        EXPECT_EQ(copy.m_width, 9) << type;
        EXPECT_EQ(copy.m_numFrames, 0) << type;
    }
    source->m_spriteType = SPRITE_BITMAP;
    auto* settings = new CNineSliceData;
    settings->m_left = 2;
    settings->m_tileMode[4] = 3;
    source->SetNineSlice(settings);
    CSprite copy;
    copy.Assign(source.get());
    EXPECT_EQ(copy.m_numFrames, 1);
    ASSERT_NE(copy.m_pNineSlice, nullptr);
    // The settings are copied into an object of the copy's own, with equal values, so later edits
    // to one sprite's settings do not reach the other.
    EXPECT_NE(copy.m_pNineSlice, settings);
    EXPECT_EQ(copy.m_pNineSlice->m_left, 2);
    EXPECT_EQ(copy.m_pNineSlice->m_tileMode[4], 3);
    EXPECT_TRUE(copy.m_pNineSlice->m_dirty);
}

TEST(SpriteCopies, FrameBoundsAndTextures)
{
    std::vector<uint32_t> pixels(8 * 4, 0);
    pixels[1 * 8 + 5] = 0xFF000000u; // frame 1, pixel (1, 1)
    auto s = PixelSprite(4, 4, 2, pixels);
    struct Case
    {
        int32_t frame;
        std::array<float, 4> bounds;
    };
    // Run-time frames have entries: their offsets and page sizes.
    for (const Case& c : {Case{0, {0, 0, 4, 4}}, Case{2, {0, 0, 0, 0}}, Case{-1, {0, 0, 0, 0}}})
    {
        // The returned array belongs to the caller. Frames 2 and -1 are out of range and give four
        // zeros, not null, and do not wrap as GetTexture does. Frame 0 has no visible pixel yet
        // reports its full 4 x 4.
        std::unique_ptr<float[]> b(s->GetFrameBounds(c.frame));
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(b[i], c.bounds[size_t(i)]) << c.frame << " " << i;
    }
    // Frames wrap for textures; entries are the sprite's own.
    EXPECT_EQ(s->GetTexture(-1), intptr_t(s->m_ppTPE[1]));
    EXPECT_EQ(s->GetTexture(2), intptr_t(s->m_ppTPE[0]));
    CSprite empty;
    // Without frames there is nothing to wrap into, so the answer is -1.
    EXPECT_EQ(empty.GetTexture(0), -1);
}

TEST(SpriteAsyncLoad, FramesCroppedToTheirPixels)
{
    // 3 frames of 4 x 2: frame 0 has (1, 0) and (2, 1); frame 1 is empty;
    // frame 2 has (3, 1). The last two columns of the 14-wide image are left over.
    const int32_t w = 14, h = 2;
    // The background is white with zero alpha, so a crop that tested the whole pixel value instead
    // of its alpha would keep everything.
    std::vector<uint32_t> pixels(size_t(w * h), 0x00FFFFFFu);
    pixels[1] = 0xFF000000u;
    pixels[size_t(w + 2)] = 0x01000000u;
    pixels[size_t(w + 8 + 3)] = 0xFF000000u;
    pixels[size_t(w + 13)] = 0xFF000000u; // leftover column: never read
    SpriteAsyncImage image;
    image.pixels = pixels.data();
    image.width = w;
    image.height = h;
    image.frames = 3;
    image.xorigin = 2;
    Sprite_AddExtComputeFrames(image);
    ASSERT_EQ(image.entries.size(), 3u);
    struct Case
    {
        int32_t x, y, width, height, xOffset, yOffset;
    };
    // x and y are positions in the strip, the offsets are positions in the frame: frame 2 starts
    // at column 8, so its pixel is at x 8 + 3 = 11 with offset 3. The empty frame 1 still gets a 1
    // x 1 entry at its first column, 4.
    const Case expected[] = {{1, 0, 2, 2, 1, 0}, {4, 0, 1, 1, 0, 0}, {11, 1, 1, 1, 3, 1}};
    for (size_t i = 0; i < 3; ++i)
    {
        const TexturePageEntry& e = image.entries[i];
        const Case& c = expected[i];
        EXPECT_EQ(e.x, c.x) << i;
        EXPECT_EQ(e.y, c.y) << i;
        EXPECT_EQ(e.cropWidth, c.width) << i;
        EXPECT_EQ(e.cropHeight, c.height) << i;
        EXPECT_EQ(e.xOffset, c.xOffset) << i;
        EXPECT_EQ(e.yOffset, c.yOffset) << i;
        EXPECT_EQ(e.frameWidth, 4) << i;
    }
    // The box joins the frames' pixels: left is min(1, 3) and right is max(2, 3). The empty frame
    // is left out, as its offset 0 would otherwise pull left to 0.
    EXPECT_EQ(image.left, 1.0f);
    EXPECT_EQ(image.right, 3.0f);
    EXPECT_EQ(image.top, 0.0f);
    EXPECT_EQ(image.bottom, 1.0f);

    CSprite s;
    ASSERT_TRUE(Sprite_ApplyAsyncLoad(&s, image));
    EXPECT_EQ(s.m_numFrames, 3);
    EXPECT_EQ(s.m_width, 4);
    EXPECT_EQ(s.m_collisionKind, COLLISION_BOX);
    EXPECT_EQ(s.m_xOrigin, 2);
    EXPECT_EQ(s.m_bboxRight, 3.0f);
    EXPECT_TRUE(s.m_ownsTPE);
    EXPECT_EQ(s.m_numTextures, 1);
    EXPECT_EQ(s.GetMaskData(0), nullptr);

    // Zero frames count as one; an image narrower than its frame count gets
    // one-pixel frames.
    SpriteAsyncImage thin;
    thin.pixels = pixels.data();
    thin.width = 2;
    thin.height = 1;
    thin.frames = 5;
    // 2 / 5 is 0, raised to 1. Frame 4 would then start at column 4, past the image, so its x is
    // held at the last column, 1.
    Sprite_AddExtComputeFrames(thin);
    EXPECT_EQ(thin.entries.size(), 5u);
    EXPECT_EQ(thin.entries[4].frameWidth, 1);
    EXPECT_EQ(thin.entries[4].x, 1);
    // The same image is computed again: the entries are replaced, not appended to the five already
    // there.
    thin.frames = 0;
    Sprite_AddExtComputeFrames(thin);
    EXPECT_EQ(thin.entries.size(), 1u);
}
