// Frames read back from their textures on the OpenGL device: sprites of the
// data file (which own no textures) and sprites filled by an asynchronous
// load (one texture for all frames) get CPU bitmaps when they are duplicated,
// merged from or measured, so the built-ins that need bitmaps work on them.
#include "SpritePageGLFixture.h"
#include "SpriteMaker.h"

#include "Files/Graphics/Image.h"
#include "Files/Graphics/TexturePage.h"
#include "Files/Graphics_API/Graphics_Batch.h"
#include "Files/Graphics_API/Surface.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Shader/Shader.h"
#include "Files/Sprite/Sprite_Texture.h"
#include "Files/Variable/Conversions.h"
#include "Platform/Bitmap.h"

#include <array>
#include <cstdlib>
#include <functional>
#include <memory>
#include <tuple>

using namespace SpriteTest;

namespace
{
constexpr uint32_t kRed = 0xFF0000FFu, kGreen = 0xFF00FF00u, kBlue = 0xFFFF0000u;

RValue Ref(int32_t index, int32_t kind)
{
    RValue v;
    RValue_SetRef(&v, index, kind);
    return v;
}

// Sprite 0 is the data file's "sFile" (full-image box (0, 0, 7, 7)), sprite
// 1 "sNine" a nine-slice sprite of its frame 0, sprite 2 "sOneMask" its two
// frames with one mask for both, sprite 3 "sPartial" a frame of the page and
// one whose page is missing, sprite 4 "sHalf" a frame stored at half its
// size, sprite 5 "sKept" the two frames kept with their background, sprite 6
// "sTrimmed" the red frame whole and trimmed; the page
// lives in the data file's TXTR chunk as a PNG.
class FrameReadBackGLTest : public SpritePageGLTest
{
  protected:
    void SetUp() override
    {
        SpritePageGLTest::SetUp();
        if (!device) return;
        DataFile::SpriteDef s = Bitmap("sFile", 8, 8, {0, 1});
        s.bboxMode = BBOX_FULL_IMAGE;
        s.bboxRight = s.bboxBottom = 7;
        // Sprite 1: frame 0 of the page as a nine-slice sprite whose regions
        // repeat (so it draws through the nine-slice cache).
        DataFile::SpriteDef nine = Bitmap("sNine", 8, 8, {0});
        nine.nineSlice = std::array<uint32_t, 10>{2, 2, 2, 2, 1, 1, 1, 1, 1, 1};
        // Sprite 2: the page's two frames sharing one mask in the record.
        DataFile::SpriteDef shared = Bitmap("sOneMask", 8, 8, {0, 1});
        shared.masks = {std::vector<uint8_t>(8, 0xFF)};
        // Sprite 3: frame 0 of the page, and a frame whose page is not there
        // (its entry's texture is set to a slot that does not exist below).
        DataFile::SpriteDef partial = Bitmap("sPartial", 8, 8, {0, 2});
        // Sprite 4: an 8 x 8 frame kept on the page at half its size (4 x 4
        // of the red block).
        DataFile::SpriteDef half = Bitmap("sHalf", 8, 8, {3});
        // Sprite 5: the page's two frames kept with their background (every
        // pixel solid at run time), with masks of no solid pixel in the record.
        DataFile::SpriteDef kept = Bitmap("sKept", 8, 8, {0, 1});
        kept.transparent = 0;
        kept.masks = {std::vector<uint8_t>(8, 0), std::vector<uint8_t>(8, 0)};
        // Sprite 6: the red frame twice, whole and trimmed to its block.
        DataFile::SpriteDef trimmed = Bitmap("sTrimmed", 8, 8, {0, 4});
        ASSERT_TRUE(LoadSprites({{0, 0, 8, 8, 0, 0, 8, 8, 8, 8, 0},
                                 {8, 0, 6, 2, 1, 2, 6, 2, 8, 8, 0},
                                 {8, 0, 6, 2, 1, 2, 6, 2, 8, 8, 0},
                                 {2, 1, 4, 4, 0, 0, 8, 8, 8, 8, 0},
                                 {2, 1, 4, 6, 2, 1, 4, 6, 8, 8, 0}},
                                {s, nine, shared, partial, half, kept, trimmed}))
            << consoles.debug.Text();
        Sprite_Get(3)->m_ppTPE[1]->texture = 30000;
    }
    static RValue Call(const char* name, std::vector<RValue> args) { return CallBuiltin(name, std::move(args)); }
    int32_t Duplicate(int32_t sprite) { return Call("sprite_duplicate", {Num(sprite)}).v32; }
    // A surface of 8 x 8 cleared to opaque blue.
    int32_t BlueSurface() { return FilledSurface(kBlue, 8); }
    // A square surface of that size cleared to that colour.
    static int32_t FilledSurface(uint32_t colour, int32_t size)
    {
        const int32_t surface = Surface_Create(size, size, -1, 6);
        EXPECT_TRUE(Surface_PushTarget(0, surface));
        Graphics_Clear(colour, 1.0f, 0, 1);
        EXPECT_TRUE(Surface_PopTarget());
        return surface;
    }
    // A sprite filled as a sprite_add_ext load of these pixels (8 rows) cut
    // into frames fills it: one texture for all its frames; -1 when refused.
    static int32_t LoadedStrip(const uint32_t* pixels, int32_t width, int32_t frames)
    {
        SpriteAsyncImage image;
        image.pixels = pixels;
        image.width = width;
        image.height = 8;
        image.frames = frames;
        Sprite_AddExtComputeFrames(image);
        const int32_t loaded = Sprite_CreateNew();
        return Sprite_ApplyAsyncLoad(Sprite_Get(loaded), image) ? loaded : -1;
    }
    // The page's left half only: its red block.
    static std::vector<uint32_t> LeftHalf()
    {
        const std::vector<uint32_t> page = CroppedFramesPage();
        std::vector<uint32_t> half(64);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) half[size_t(y * 8 + x)] = page[size_t(y * 16 + x)];
        return half;
    }
    // Whether the frame's pixel collides: without a mask every pixel does.
    static bool Solid(int32_t sprite, int32_t frame, int32_t x, int32_t y)
    {
        const CSprite* s = Sprite_Get(sprite);
        return !s->GetMaskData(frame) || MaskBitAt(*s, frame, x, y);
    }
    static uint32_t PixelOf(int32_t sprite, int32_t frame, int32_t x, int32_t y)
    {
        const CSprite* s = Sprite_Get(sprite);
        if (!s || frame >= s->m_numBitmaps || !s->m_ppBitmaps[frame]) return 0xDEADBEEFu;
        return s->m_ppBitmaps[frame]->GetPixel(x, y);
    }
    // The two frames of the page, as their sprite shows them.
    static void ExpectPageFrames(int32_t sprite, int32_t first, const char* what)
    {
        EXPECT_EQ(PixelOf(sprite, first, 3, 3), kRed) << what;
        EXPECT_EQ(PixelOf(sprite, first, 0, 0) >> 24, 0u) << what;
        EXPECT_EQ(PixelOf(sprite, first + 1, 1, 2), kGreen) << what;
        EXPECT_EQ(PixelOf(sprite, first + 1, 6, 3), kGreen) << what;
        EXPECT_EQ(PixelOf(sprite, first + 1, 0, 0) >> 24, 0u) << what;
        EXPECT_EQ(PixelOf(sprite, first + 1, 1, 4) >> 24, 0u) << what;
    }
    // The target, cleared to black, after draw_sprite of each (sprite, frame,
    // x, y) given, blended: a row of text per pixel row, '.' black, 'R', 'G',
    // 'B' the page's colours, '?' anything else.
    std::string DrawnBy(std::vector<std::array<double, 4>> draws)
    {
        return Drawn([&] {
            for (const auto& d : draws)
                Call("draw_sprite", {Num(d[0]), Num(d[1]), Num(d[2]), Num(d[3])});
        });
    }
    // The target as above after the drawing calls of draw.
    std::string Drawn(const std::function<void()>& draw)
    {
        Vertex_FlushBatch();
        device->SetRenderTargets(1, &colour, depth);
        Graphics_SetDeviceViewport(0, 0, kSize, kSize);
        Graphics_SetViewArea(0, 0, kSize, kSize, 0);
        float identity[16];
        Matrix_Identity(identity);
        Matrix_Set(MATRIX_WORLD, identity);
        const float black[4] = {0, 0, 0, 1};
        device->ClearRenderTarget(colour, black);
        g_RenderStateManager.SetRenderState(12, 1); // blended, as a game draws
        draw();
        Vertex_FlushBatch();
        g_RenderStateManager.SetRenderState(12, 0);
        std::string picture;
        const std::vector<uint32_t> pixels = ReadTarget();
        for (uint32_t i = 0; i < pixels.size(); ++i)
        {
            const uint32_t p = pixels[i];
            picture += ColourNear(p, 0xFF000000u) ? '.'
                       : ColourNear(p, kRed)      ? 'R'
                       : ColourNear(p, kGreen)    ? 'G'
                       : ColourNear(p, kBlue)     ? 'B'
                                                  : '?';
            if (i % kSize == kSize - 1) picture += '\n';
        }
        return picture;
    }
    // As Drawn, sampling textures at their nearest texel: scaled frames are
    // not blended with what lies around them on their page.
    std::string DrawnSharp(const std::function<void()>& draw)
    {
        return Drawn([&] {
            const uint32_t filter = g_RenderStateManager.GetSamplerState(0, 0);
            g_RenderStateManager.SetSamplerState(0, 0, 0);
            draw();
            Vertex_FlushBatch();
            g_RenderStateManager.SetSamplerState(0, 0, filter);
        });
    }
};
} // namespace

TEST_F(FrameReadBackGLTest, ACopyOfADataFileSpriteHoldsItsFramesAsBitmaps)
{
    const int32_t copy = Duplicate(0);
    const CSprite* s = Sprite_Get(copy);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->m_numBitmaps, 2);
    ExpectPageFrames(copy, 0, "copy");
    // Its frames are its own now: entries and textures of its own.
    EXPECT_TRUE(s->m_ownsTPE);
    EXPECT_NE(s->m_ppTPE[0], Sprite_Get(0)->m_ppTPE[0]);
    EXPECT_EQ(s->m_numTextures, 2);

    // So the built-ins that need bitmaps take it.
    Call("sprite_collision_mask", {Num(copy), Num(1), Num(BBOX_AUTOMATIC), Num(0), Num(0), Num(0), Num(0),
                                   Num(MASK_PRECISE), Num(0)});
    EXPECT_EQ(s->m_bboxLeft, 1);
    EXPECT_EQ(s->m_bboxTop, 1);
    EXPECT_EQ(s->m_bboxRight, 6);
    EXPECT_EQ(s->m_bboxBottom, 6);
    EXPECT_TRUE(MaskBitAt(*s, 0, 3, 3));
    EXPECT_FALSE(MaskBitAt(*s, 0, 1, 2));
    EXPECT_TRUE(MaskBitAt(*s, 1, 1, 2));
    EXPECT_FALSE(MaskBitAt(*s, 1, 3, 4));

    // Alpha from another copy: (r + g + b) / 3 of a red or green pixel is 85.
    const int32_t other = Duplicate(0);
    Call("sprite_set_alpha_from_sprite", {Num(copy), Num(other)});
    EXPECT_EQ(PixelOf(copy, 0, 3, 3), (kRed & 0xFFFFFFu) | 85u << 24);
    EXPECT_EQ(PixelOf(copy, 1, 1, 2), (kGreen & 0xFFFFFFu) | 85u << 24);
    EXPECT_EQ(PixelOf(copy, 0, 0, 0) >> 24, 0u);

    Call("sprite_add_from_surface", {Num(other), Ref(BlueSurface(), REFTYPE_SURFACE), Num(0), Num(0), Num(8), Num(8),
                                     Num(0), Num(0)});
    EXPECT_EQ(Sprite_Get(other)->m_numFrames, 3);
    EXPECT_EQ(PixelOf(other, 2, 4, 4), kBlue);

    Call("sprite_merge", {Num(other), Num(0)});
    EXPECT_EQ(Sprite_Get(other)->m_numFrames, 5);
    ExpectPageFrames(other, 3, "merged into a copy");

    consoles.debug.Clear();
    Call("sprite_save", {Num(other), Num(1), Text("frame1.png")});
    EXPECT_EQ(consoles.debug.Text().find("sprite_save() failed"), std::string::npos) << consoles.debug.Text();
    EXPECT_TRUE(save.Has("frame1.png"));
}

TEST_F(FrameReadBackGLTest, MergingFromADataFileSpriteAddsItsPixels)
{
    const int32_t made = Call("sprite_create_from_surface", {Ref(BlueSurface(), REFTYPE_SURFACE), Num(0), Num(0),
                                                             Num(8), Num(8), Num(0), Num(0), Num(0), Num(0)})
                             .v32;
    ASSERT_TRUE(Sprite_Exists(made));
    Call("sprite_merge", {Num(made), Num(0)});
    ASSERT_EQ(Sprite_Get(made)->m_numFrames, 3);
    EXPECT_EQ(PixelOf(made, 0, 4, 4), kBlue);
    ExpectPageFrames(made, 1, "merged into a sprite from a surface");
}

TEST_F(FrameReadBackGLTest, AutomaticBoxOfADataFileSpriteMeasuresItsFrames)
{
    const CSprite* s = Sprite_Get(0);
    ASSERT_EQ(s->m_bboxRight, 7);
    Call("sprite_set_bbox_mode", {Num(0), Num(BBOX_AUTOMATIC)});
    EXPECT_EQ(s->m_bboxLeft, 1);
    EXPECT_EQ(s->m_bboxTop, 1);
    EXPECT_EQ(s->m_bboxRight, 6);
    EXPECT_EQ(s->m_bboxBottom, 6);
    // The bitmaps were made for the measurement only.
    EXPECT_EQ(s->m_numBitmaps, 0);
}

// A sprite_add_ext load keeps the whole strip in one texture; its copy reads
// every frame back from it.
TEST_F(FrameReadBackGLTest, ACopyOfALoadedStripHoldsEveryFrame)
{
    const std::vector<uint32_t> page = CroppedFramesPage();
    const int32_t loaded = LoadedStrip(page.data(), 16, 2);
    ASSERT_TRUE(Sprite_Exists(loaded));
    ASSERT_EQ(Sprite_Get(loaded)->m_numTextures, 1);

    const int32_t copy = Duplicate(loaded);
    const CSprite* s = Sprite_Get(copy);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->m_numBitmaps, 2);
    EXPECT_EQ(PixelOf(copy, 0, 3, 3), kRed);
    EXPECT_EQ(PixelOf(copy, 0, 0, 0) >> 24, 0u);
    // The load cropped frame 1 to its block, which stands at its top left.
    EXPECT_EQ(PixelOf(copy, 1, 0, 0), kGreen);
    EXPECT_EQ(PixelOf(copy, 1, 5, 1), kGreen);
    EXPECT_EQ(PixelOf(copy, 1, 0, 2) >> 24, 0u);
}

// A collision mask measured on a loaded strip crops each frame's entry to its
// pixels; the frames keep showing their own pixels afterwards.
TEST_F(FrameReadBackGLTest, AMaskOnALoadedStripKeepsEachFrameItsPixels)
{
    const std::vector<uint32_t> page = CroppedFramesPage();
    const int32_t loaded = LoadedStrip(page.data(), 16, 2);
    ASSERT_TRUE(Sprite_Exists(loaded));
    Call("sprite_collision_mask", {Num(loaded), Num(1), Num(BBOX_AUTOMATIC), Num(0), Num(0), Num(0), Num(0),
                                   Num(MASK_PRECISE), Num(0)});
    const CSprite* s = Sprite_Get(loaded);
    EXPECT_TRUE(MaskBitAt(*s, 1, 0, 0));
    EXPECT_FALSE(MaskBitAt(*s, 1, 0, 2));
    for (int32_t frame = 0; frame < 2; ++frame)
    {
        std::unique_ptr<CBitmap32> shown(GenerateBitmapDataForFrame(s, frame));
        ASSERT_TRUE(shown) << frame;
        const auto [x, y, colour] = frame == 0 ? std::tuple{3, 3, kRed} : std::tuple{0, 0, kGreen};
        EXPECT_EQ(shown->GetPixel(x, y), colour) << frame;
    }
}

// A copy draws as its source does, and moving the copy's origin leaves the
// source where it was.
TEST_F(FrameReadBackGLTest, ACopyDrawsAsItsSourceAndKeepsItsOwnOrigin)
{
    const int32_t copy = Duplicate(0);
    for (double frame : {0.0, 1.0})
        EXPECT_EQ(DrawnBy({{double(copy), frame, 4, 4}}), DrawnBy({{0, frame, 4, 4}})) << frame;
    Call("sprite_set_offset", {Num(copy), Num(2), Num(3)});
    EXPECT_EQ(Sprite_Get(0)->m_xOrigin, 0);
    EXPECT_EQ(DrawnBy({{double(copy), 1, 6, 7}}), DrawnBy({{0, 1, 4, 4}}));
    // Flushed from the device, its textures come back when it is drawn.
    EXPECT_EQ(Call("sprite_flush", {Num(copy)}).val, 0);
    EXPECT_EQ(DrawnBy({{double(copy), 1, 6, 7}}), DrawnBy({{0, 1, 4, 4}}));
    EXPECT_EQ(Call("sprite_flush", {Num(0)}).val, 0);
    EXPECT_EQ(DrawnBy({{double(copy), 0, 6, 7}}), DrawnBy({{0, 0, 4, 4}}));
}

// A nine-slice sprite that repeats its regions draws through a cache of its
// geometry; a new origin moves it at once.
TEST_F(FrameReadBackGLTest, ANineSliceSpriteDrawsAtItsNewOrigin)
{
    const std::string before = DrawnBy({{1, 0, 4, 4}});
    Call("sprite_set_offset", {Num(1), Num(4), Num(4)});
    EXPECT_EQ(DrawnBy({{1, 0, 8, 8}}), before);
    // So does its copy, whose settings are its own.
    const int32_t copy = Duplicate(1);
    EXPECT_EQ(DrawnBy({{double(copy), 0, 8, 8}}), before);
    Call("sprite_set_offset", {Num(copy), Num(0), Num(0)});
    EXPECT_EQ(DrawnBy({{double(copy), 0, 4, 4}}), before);
    EXPECT_EQ(DrawnBy({{1, 0, 8, 8}}), before);
}

// A frame added without removing its background keeps the sprite's own
// transparency: the masks still follow every frame's alpha.
TEST_F(FrameReadBackGLTest, AFrameAddedFromASurfaceKeepsTheSpritesMasks)
{
    const int32_t copy = Duplicate(0);
    Call("sprite_add_from_surface", {Num(copy), Ref(BlueSurface(), REFTYPE_SURFACE), Num(0), Num(0), Num(8), Num(8),
                                     Num(0), Num(0)});
    const CSprite* s = Sprite_Get(copy);
    ASSERT_EQ(s->m_numFrames, 3);
    EXPECT_TRUE(s->m_transparent);
    EXPECT_TRUE(MaskBitAt(*s, 0, 3, 3));
    EXPECT_FALSE(MaskBitAt(*s, 0, 0, 0));
    EXPECT_TRUE(MaskBitAt(*s, 2, 0, 0));
}

// A loaded strip holds its frames in textures only; frames merged into it
// from a data-file sprite show that sprite's pixels, and every frame past
// them has no texture to name.
TEST_F(FrameReadBackGLTest, FramesMergedIntoALoadedStripShowTheirSource)
{
    const std::vector<uint32_t> half = LeftHalf();
    const int32_t loaded = LoadedStrip(half.data(), 8, 1);
    ASSERT_TRUE(Sprite_Exists(loaded));
    Call("sprite_merge", {Num(loaded), Num(0)});
    ASSERT_EQ(Sprite_Get(loaded)->m_numFrames, 3);
    EXPECT_EQ(DrawnBy({{double(loaded), 0, 4, 4}}), DrawnBy({{0, 0, 4, 4}}));
    for (double frame : {1.0, 2.0})
        EXPECT_EQ(DrawnBy({{double(loaded), frame, 4, 4}}), DrawnBy({{0, frame - 1, 4, 4}})) << frame;
    for (int32_t frame = 0; frame < 3; ++frame)
    {
        const RValue t = Call("sprite_get_texture", {Num(loaded), Num(frame)});
        EXPECT_NE(t.ptr, nullptr) << frame;
    }
    EXPECT_EQ(Call("sprite_prefetch", {Num(loaded)}).val, 0);
    // Merged with itself it shows its frames twice over.
    Call("sprite_merge", {Num(loaded), Num(loaded)});
    ASSERT_EQ(Sprite_Get(loaded)->m_numFrames, 6);
    for (double frame : {3.0, 4.0, 5.0})
        EXPECT_EQ(DrawnBy({{double(loaded), frame, 4, 4}}), DrawnBy({{double(loaded), frame - 3, 4, 4}})) << frame;
}

// Frames merged into a loaded strip from a sprite of another size are drawn
// at the strip's size, and are the strip's frames in everything that goes by
// a frame's size: tiling steps by it, the UVs scale by it, a copy reads them
// back at it.
TEST_F(FrameReadBackGLTest, FramesMergedFromALargerSpriteTakeTheStripsFrameSize)
{
    const std::vector<uint32_t> half = LeftHalf();
    const int32_t loaded = LoadedStrip(half.data(), 8, 1);
    ASSERT_TRUE(Sprite_Exists(loaded));
    const int32_t big = Call("sprite_create_from_surface", {Ref(FilledSurface(kBlue, 16), REFTYPE_SURFACE), Num(0),
                                                            Num(0), Num(16), Num(16), Num(0), Num(0), Num(0), Num(0)})
                            .v32;
    Call("sprite_merge", {Num(loaded), Num(big)});
    ASSERT_EQ(Sprite_Get(loaded)->m_numFrames, 2);
    ASSERT_EQ(Sprite_Get(loaded)->m_numBitmaps, 0);

    std::string blue;
    for (uint32_t y = 0; y < kSize; ++y) blue += std::string(kSize, 'B') + "\n";
    EXPECT_EQ(DrawnBy({{double(loaded), 1, 0, 0}, {double(loaded), 1, 8, 0}, {double(loaded), 1, 0, 8},
                       {double(loaded), 1, 8, 8}}),
              blue);
    CRoom room;
    room.m_width = room.m_height = int32_t(kSize);
    Room_SetCurrent(&room);
    EXPECT_EQ(Drawn([&] { Call("draw_sprite_tiled", {Num(loaded), Num(1), Num(0), Num(0)}); }), blue);
    Room_SetCurrent(nullptr);
    const RValue uvs = Call("sprite_get_uvs", {Num(loaded), Num(1)});
    EXPECT_EQ(RValueArray_Item(uvs.pArray, 6)->val, 1.0);
    EXPECT_EQ(RValueArray_Item(uvs.pArray, 7)->val, 1.0);

    const int32_t copy = Duplicate(loaded);
    const CSprite* s = Sprite_Get(copy);
    ASSERT_EQ(s->m_numBitmaps, 2);
    EXPECT_EQ(s->m_ppBitmaps[1]->GetWidth(), 8);
    EXPECT_EQ(s->m_ppBitmaps[1]->GetHeight(), 8);
    EXPECT_EQ(PixelOf(copy, 1, 7, 7), kBlue);
}

// The data file's sprite shares one mask between its frames; masks built for
// its copy are one per frame, and each frame collides by its own.
TEST_F(FrameReadBackGLTest, MasksBuiltForACopyFollowEachFrame)
{
    const int32_t copy = Duplicate(2);
    const CSprite* s = Sprite_Get(copy);
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(MaskBitAt(*s, 1, 0, 0)); // the record's mask, solid throughout
    Call("sprite_collision_mask", {Num(copy), Num(1), Num(BBOX_AUTOMATIC), Num(0), Num(0), Num(0), Num(0),
                                   Num(MASK_PRECISE), Num(0)});
    EXPECT_TRUE(MaskBitAt(*s, 0, 3, 3));
    EXPECT_FALSE(MaskBitAt(*s, 0, 1, 2));
    EXPECT_TRUE(MaskBitAt(*s, 1, 1, 2));
    EXPECT_FALSE(MaskBitAt(*s, 1, 3, 4));
    // The source keeps its record's mask, box and collision kind.
    EXPECT_TRUE(MaskBitAt(*Sprite_Get(2), 1, 3, 4));
    EXPECT_EQ(s->m_bboxRight, 6);
    EXPECT_EQ(Sprite_Get(2)->m_bboxRight, 0);
    Call("sprite_collision_mask", {Num(copy), Num(1), Num(BBOX_AUTOMATIC), Num(0), Num(0), Num(0), Num(0),
                                   Num(MASK_RECTANGLE), Num(0)});
    EXPECT_EQ(s->m_collisionKind, COLLISION_BOX);
    EXPECT_EQ(Sprite_Get(2)->m_collisionKind, COLLISION_MASK);
}

// A copy whose frames cannot all be read back keeps none of them as bitmaps:
// it shows its source's pages, and frames are not added to it.
TEST_F(FrameReadBackGLTest, ACopyWithAFrameThatCannotBeReadBackTakesNoFrames)
{
    const int32_t copy = Duplicate(3);
    const CSprite* s = Sprite_Get(copy);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->m_numBitmaps, 0);
    EXPECT_FALSE(s->m_ownsTPE);
    std::string error;
    CallBuiltin("sprite_add_from_surface", {Num(copy), Ref(BlueSurface(), REFTYPE_SURFACE), Num(0), Num(0), Num(8),
                                            Num(8), Num(0), Num(0)},
                &error);
    EXPECT_EQ(error, "sprite_add_from_surface() requires the destination sprite to have been duplicated");
    EXPECT_EQ(s->m_numFrames, 2);
    EXPECT_EQ(DrawnBy({{double(copy), 0, 4, 4}}), DrawnBy({{0, 0, 4, 4}}));
    EXPECT_EQ(DrawnBy({{double(copy), 2, 4, 4}}), DrawnBy({{0, 0, 4, 4}}));
}

// A frame kept on its page at half its size reads back at its full size: the
// copy covers what its source covers (the source's edges are filtered from
// the smaller page, so they are compared as covered only).
TEST_F(FrameReadBackGLTest, ACopyOfAFrameStoredSmallerDrawsAtItsSize)
{
    auto covered = [](std::string picture) {
        for (char& c : picture)
            if (c == '?') c = 'R';
        return picture;
    };
    const std::string source = covered(DrawnBy({{4, 0, 4, 4}}));
    const int32_t copy = Duplicate(4);
    const CSprite* s = Sprite_Get(copy);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->m_numBitmaps, 1);
    EXPECT_EQ(s->m_ppBitmaps[0]->GetWidth(), 8);
    EXPECT_EQ(s->m_ppBitmaps[0]->GetHeight(), 8);
    EXPECT_EQ(s->m_ppBitmaps[0]->GetPixel(7, 7), kRed);
    EXPECT_EQ(DrawnBy({{double(copy), 0, 4, 4}}), source);
    // Its box, measured from the bitmap, is the frame's.
    Call("sprite_set_bbox_mode", {Num(copy), Num(BBOX_FULL_IMAGE)});
    Call("sprite_set_bbox_mode", {Num(copy), Num(BBOX_AUTOMATIC)});
    EXPECT_EQ(s->m_bboxRight, 7);
    EXPECT_EQ(s->m_bboxBottom, 7);
}

namespace
{
// A loaded strip keeps its frames in its texture only. Taking its alpha from
// an all-white sprite leaves it as it was; given as the source, its frames
// are read back and their alpha taken.
TEST_F(FrameReadBackGLTest, AlphaFromASpriteReadsALoadedStripsFrames)
{
    const std::vector<uint32_t> page = CroppedFramesPage();
    const int32_t loaded = LoadedStrip(page.data(), 16, 2);
    ASSERT_TRUE(Sprite_Exists(loaded));
    const int32_t surface = FilledSurface(0xFFFFFFFFu, 8);
    const int32_t white = Call("sprite_create_from_surface", {Ref(surface, REFTYPE_SURFACE), Num(0), Num(0), Num(8),
                                                              Num(8), Num(0), Num(0), Num(0), Num(0)})
                              .v32;
    ASSERT_TRUE(Sprite_Exists(white));
    const std::vector<std::array<double, 4>> both = {{double(loaded), 0, 0, 0}, {double(loaded), 1, 8, 8}};
    const std::string before = DrawnBy(both);
    ASSERT_NE(before.find('R'), std::string::npos);
    Call("sprite_set_alpha_from_sprite", {Num(loaded), Num(white)});
    EXPECT_EQ(DrawnBy(both), before);

    // The data file's copy takes the strip's alpha: its red block, under the
    // strip's red block ((255 + 0 + 0) / 3), is no longer opaque.
    const int32_t copy = Duplicate(0);
    EXPECT_EQ(DrawnBy({{double(copy), 0, 0, 0}}).substr(3 * (kSize + 1), kSize), "..RRRR..........");
    Call("sprite_set_alpha_from_sprite", {Num(copy), Num(loaded)});
    EXPECT_EQ(PixelOf(copy, 0, 3, 3) >> 24, 85u);
    EXPECT_EQ(DrawnBy({{double(copy), 0, 0, 0}}).substr(3 * (kSize + 1), kSize), "..????..........");
}
} // namespace

// A copy of a data-file sprite collides by the record's masks; once frames
// are added to it, its masks are built for its frames as they now stand. A
// sprite that kept its background builds none: every pixel of every frame is
// solid, the added ones too, rather than borrowing the record's mask of
// another frame.
TEST_F(FrameReadBackGLTest, FramesAddedToACopyAreNotGivenTheRecordsMasks)
{
    struct Case
    {
        const char* how;
        std::function<void(int32_t copy, int32_t surface)> add;
    };
    const Case cases[] = {
        {"sprite_add_from_surface",
         [](int32_t copy, int32_t surface) {
             Call("sprite_add_from_surface",
                  {Num(copy), Ref(surface, REFTYPE_SURFACE), Num(0), Num(0), Num(8), Num(8), Num(0), Num(0)});
         }},
        {"sprite_merge",
         [](int32_t copy, int32_t surface) {
             const int32_t blue = Call("sprite_create_from_surface", {Ref(surface, REFTYPE_SURFACE), Num(0), Num(0),
                                                                      Num(8), Num(8), Num(0), Num(0), Num(0), Num(0)})
                                      .v32;
             Call("sprite_merge", {Num(copy), Num(blue)});
         }},
    };
    for (const Case& c : cases)
    {
        const int32_t copy = Duplicate(5);
        ASSERT_EQ(Sprite_Get(copy)->m_numBitmaps, 2) << c.how;
        EXPECT_FALSE(Solid(copy, 0, 3, 3)) << c.how; // the record's mask
        c.add(copy, BlueSurface());
        ASSERT_EQ(Sprite_Get(copy)->m_numFrames, 3) << c.how;
        for (int32_t frame = 0; frame < 3; ++frame)
            EXPECT_TRUE(Solid(copy, frame, 3, 3)) << c.how << " frame " << frame;
        // The data file's sprite keeps its record's masks.
        EXPECT_FALSE(Solid(5, 0, 3, 3)) << c.how;
    }
}

// The data file's "sFile" holds no masks in its record, so every pixel of it
// is solid; so is every copy of it, made from it or from another copy.
TEST_F(FrameReadBackGLTest, CopiesOfASpriteWithoutMasksAreSolidAsItIs)
{
    const int32_t copy = Duplicate(0);
    const int32_t second = Duplicate(copy);
    const int32_t assigned = Call("sprite_create_from_surface", {Ref(BlueSurface(), REFTYPE_SURFACE), Num(0), Num(0),
                                                                 Num(8), Num(8), Num(0), Num(0), Num(0), Num(0)})
                                 .v32;
    Call("sprite_assign", {Num(assigned), Num(copy)});
    for (int32_t sprite : {0, copy, second, assigned})
    {
        ASSERT_EQ(Sprite_Get(sprite)->m_numFrames, 2) << sprite;
        for (int32_t frame = 0; frame < 2; ++frame)
        {
            EXPECT_TRUE(Solid(sprite, frame, 0, 0)) << sprite << " frame " << frame; // a clear pixel
            EXPECT_TRUE(Solid(sprite, frame, 3, 3)) << sprite << " frame " << frame;
        }
    }
}

// A loaded strip drawn as a nine-slice sprite whose regions repeat draws
// through a cache of its geometry. Measuring its mask, or taking alpha into
// it, moves its frames to textures of their own: the cache is built anew,
// and frame 1 still shows its own pixels.
TEST_F(FrameReadBackGLTest, ANineSliceStripDrawsItsFramesAfterTheyMoveToTexturesOfTheirOwn)
{
    const std::vector<uint32_t> page = CroppedFramesPage();
    const std::vector<std::function<void(int32_t)>> changes = {
        [](int32_t s) {
            Call("sprite_collision_mask", {Num(s), Num(1), Num(BBOX_AUTOMATIC), Num(0), Num(0), Num(0), Num(0),
                                           Num(MASK_PRECISE), Num(0)});
        },
        [this](int32_t s) {
            const int32_t white = Call("sprite_create_from_surface", {Ref(FilledSurface(0xFFFFFFFFu, 8), REFTYPE_SURFACE),
                                                                      Num(0), Num(0), Num(8), Num(8), Num(0), Num(0),
                                                                      Num(0), Num(0)})
                                      .v32;
            Call("sprite_set_alpha_from_sprite", {Num(s), Num(white)});
        },
    };
    for (size_t i = 0; i < changes.size(); ++i)
    {
        const int32_t loaded = LoadedStrip(page.data(), 16, 2);
        ASSERT_TRUE(Sprite_Exists(loaded));
        // The settings of "sNine": insets of 2, every region repeated.
        Call("sprite_set_nineslice", {Num(loaded), Call("sprite_get_nineslice", {Num(1)})});
        const std::string before = DrawnBy({{double(loaded), 1, 4, 4}});
        ASSERT_NE(before.find('G'), std::string::npos) << i;
        changes[i](loaded);
        ASSERT_GT(Sprite_Get(loaded)->m_numTextures, 1) << i;
        EXPECT_EQ(DrawnBy({{double(loaded), 1, 4, 4}}), before) << i;
    }
}

// The data file's frame 1 is trimmed on its page: a 6 x 2 block standing at
// (1, 2) of its frame. A copy (and a copy of the copy) holds the frame whole
// on a texture of its own, and shows it trimmed as its source does: the UVs
// give the same offsets and share of the frame, a proportional sprite font
// spaces the glyph as narrow, and draw_sprite_pos spreads the same block.
TEST_F(FrameReadBackGLTest, ACopyShowsItsFramesTrimmedAsItsSourceDoes)
{
    const int32_t copy = Duplicate(0);
    const int32_t second = Duplicate(copy);
    auto widthOfGlyphs = [](int32_t sprite) {
        const RValue font = Call("font_add_sprite_ext", {Num(sprite), Text("ab"), Num(1), Num(0)});
        Call("draw_set_font", {font});
        const double width = Call("string_width", {Text("b")}).val;
        Call("draw_set_font", {Num(-1)});
        Call("font_delete", {font});
        return width;
    };
    auto spread = [this](int32_t sprite) {
        return DrawnSharp([&] {
            Call("draw_sprite_pos",
                 {Num(sprite), Num(1), Num(2), Num(2), Num(14), Num(2), Num(14), Num(10), Num(2), Num(10), Num(1)});
        });
    };
    const std::string spreadBySource = spread(0);
    ASSERT_NE(spreadBySource.find("GGGGGGGGGGGG"), std::string::npos) << spreadBySource;
    for (int32_t sprite : {0, copy, second})
    {
        ASSERT_EQ(Sprite_Get(sprite)->m_numFrames, 2) << sprite;
        const std::vector<double> uvs = RealsOf(Call("sprite_get_uvs", {Num(sprite), Num(1)}));
        ASSERT_EQ(uvs.size(), 8u) << sprite;
        EXPECT_EQ(std::vector<double>(uvs.begin() + 4, uvs.end()), (std::vector<double>{1, 2, 0.75, 0.25}))
            << sprite;
        EXPECT_EQ(widthOfGlyphs(sprite), 6) << sprite;
        EXPECT_EQ(spread(sprite), spreadBySource) << sprite;
        // Whole, as drawn and as read back.
        EXPECT_EQ(DrawnBy({{double(sprite), 1, 4, 4}}), DrawnBy({{0, 1, 4, 4}})) << sprite;
        if (sprite != 0) ExpectPageFrames(sprite, 0, "copy");
    }
}

// A frame trimmed on its page tiles as the whole frame does, mirrored too:
// its block keeps its place in every tile whatever the scales' signs.
TEST_F(FrameReadBackGLTest, ATrimmedFrameTilesAsItsWholeFrame)
{
    CRoom room;
    room.m_width = room.m_height = int32_t(kSize);
    Room_SetCurrent(&room);
    const std::array<double, 2> scales[] = {{1, 1}, {-1, 1}, {1, -1}, {-1, -1}};
    for (const auto& [xs, ys] : scales)
    {
        auto tiled = [&](double frame) {
            return DrawnSharp([&] {
                Call("draw_sprite_tiled_ext", {Num(6), Num(frame), Num(3), Num(1), Num(xs), Num(ys),
                                               Num(0xFFFFFF), Num(1)});
            });
        };
        const std::string whole = tiled(0);
        ASSERT_NE(whole.find('R'), std::string::npos) << xs << " " << ys;
        EXPECT_EQ(tiled(1), whole) << xs << " " << ys;
    }
    Room_SetCurrent(nullptr);
}
