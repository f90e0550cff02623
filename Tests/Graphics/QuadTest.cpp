// Textured quads on the recording device: corner order and colours, the 8 x 8
// stand-in for an empty slot, the crop rule for parts of page entries, the
// rotation thresholds and both tilings.
#include "Files/Graphics/Draw_Init.h"
#include "Files/Graphics/EmbeddedImage.h"
#include "Files/Graphics/TexturePage.h"
#include "Files/Graphics_API/DeviceTexture.h"
#include "Files/Graphics_API/Graphics_Batch.h"
#include "Files/Graphics_API/TexturedQuad.h"
#include "Support/GraphicsFixture.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <vector>

namespace
{
// Draws through the texture functions and reads the resulting vertices back from the calls the
// device recorded. SetUp makes one 64 x 32 texture, and Entry describes parts of it as page
// entries. Drawing gathers in a batch, so Drawn flushes it first, then rebuilds the vertex list
// from the buffer updates and clears the record. Depth, alpha and the corner marks are global, so
// SetUp or TearDown puts them back to known values.
class QuadTest : public RecordingDeviceTest
{
  protected:
    void SetUp() override
    {
        RecordingDeviceTest::SetUp();
        Vertex_CreateBuiltinShaders();
        Vertex_EndFrame();
        Win32_SetCurrentDepth(0);
        Draw_SetAlpha(1.0f);
        // A 64 x 32 texture: texture coordinates are pixel / 64 and / 32.
        std::vector<uint8_t> pixels(64 * 32 * 4, 0xFF);
        slot = Texture_CreateFromData(64, 32, pixels.data(), uint32_t(pixels.size()), 6);
        // The calls made while setting up are dropped, so a test sees just its own drawing.
        device->Clear();
    }
    void TearDown() override
    {
        // Vertices still waiting in the batch may refer to the texture, so they are flushed before
        // it is freed. The device objects go before the base class tears down.
        Vertex_FlushBatch();
        Texture_Free(slot);
        Draw_SetCornerIds(false);
        Vertex_ReleaseDeviceObjects();
        RecordingDeviceTest::TearDown();
    }
    // Every textured vertex drawn since the last clear, in order.
    std::vector<TexturedVertex> Drawn()
    {
        Vertex_FlushBatch();
        // Buffer updates are recorded for other buffers too. A first pass collects the objects
        // bound as vertex buffers, and the second keeps the updates to those.
        std::set<const void*> vertexBuffers;
        for (const HostCallRecord& c : device->calls)
            if (c.call == HostCall::SetVertexBuffer) vertexBuffers.insert(c.object);
        std::vector<TexturedVertex> out;
        for (const HostCallRecord& c : device->calls)
        {
            if (c.call != HostCall::UpdateBuffer || !vertexBuffers.count(c.object)) continue;
            const size_t n = c.bytes.size() / sizeof(TexturedVertex);
            const size_t at = out.size();
            out.resize(at + n);
            std::memcpy(out.data() + at, c.bytes.data(), n * sizeof(TexturedVertex));
        }
        // Clearing here means the next call returns only what was drawn after this one.
        device->Clear();
        return out;
    }
    TexturePageEntry Entry(uint16_t x, uint16_t y, uint16_t w, uint16_t h, int16_t xoff, int16_t yoff,
                           uint16_t cropW, uint16_t cropH, uint16_t frameW, uint16_t frameH) const
    {
        // The values fill the struct in its declared order, so the arguments must keep the order
        // of its fields.
        return TexturePageEntry{x, y, w, h, xoff, yoff, cropW, cropH, frameW, frameH, int16_t(slot)};
    }
    int32_t slot = -1;
};

// Texture coordinates get the tighter tolerance because they run from 0 to 1, where one texel is
// just 1/64 or 1/32.
void ExpectCorner(const TexturedVertex& v, float x, float y, float u, float t, const char* what)
{
    EXPECT_NEAR(v.x, x, 1e-4) << what;
    EXPECT_NEAR(v.y, y, 1e-4) << what;
    EXPECT_NEAR(v.u, u, 1e-6) << what;
    EXPECT_NEAR(v.v, t, 1e-6) << what;
}

TEST_F(QuadTest, QuadsRunTopLeftTopRightBottomRightThenBackWithColoursByCorner)
{
    Win32_SetCurrentDepth(7);
    // The part starts at (16, 8) and is 32 x 16, scaled by 2 and 1. The right edge is 100 + 32 * 2
    // = 164 and the bottom is 50 + 16 = 66; u runs from 16/64 to 48/64 and v from 8/32 to 24/32.
    ASSERT_TRUE(Texture_DrawGeneral(slot, 16, 8, 32, 16, 100, 50, 2, 1, 0, 0x0000FF, 0x00FF00, 0xFF0000, 0xFFFFFF,
                                    0.5f));
    const std::vector<TexturedVertex> v = Drawn();
    ASSERT_EQ(v.size(), 6u);
    ExpectCorner(v[0], 100, 50, 0.25f, 0.25f, "top-left");
    ExpectCorner(v[1], 164, 50, 0.75f, 0.25f, "top-right");
    ExpectCorner(v[2], 164, 66, 0.75f, 0.75f, "bottom-right");
    ExpectCorner(v[3], 164, 66, 0.75f, 0.75f, "bottom-right again");
    ExpectCorner(v[4], 100, 66, 0.25f, 0.75f, "bottom-left");
    ExpectCorner(v[5], 100, 50, 0.25f, 0.25f, "top-left again");
    // The alpha of id-addressed primitives is truncated: 127.5 gives 127.
    const uint32_t colours[6] = {0x7F0000FF, 0x7F00FF00, 0x7FFF0000, 0x7FFF0000, 0x7FFFFFFF, 0x7F0000FF};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(v[size_t(i)].colour, colours[i]) << i;
    for (const TexturedVertex& c : v) EXPECT_EQ(c.z, 7.0f);
}

TEST_F(QuadTest, AlphaIsTruncatedForTexturesAndRoundedForEntryColoursAndTiles)
{
    TexturePageEntry e = Entry(0, 0, 8, 8, 0, 0, 8, 8, 8, 8);
    struct Case
    {
        const char* what;
        // The lambdas capture nothing, so they convert to plain function pointers and one table
        // can hold draws with different parameters.
        bool (*draw)(int32_t slot, TexturePageEntry* e);
        uint32_t colour;
    };
    // Half alpha is 127.5 of 255. The truncating draws give 0x7F and the rounding ones 0x80.
    const Case cases[] = {
        {"DrawExt", [](int32_t s, TexturePageEntry*) { return Texture_DrawExt(s, 0, 0, 0, 0, 1, 1, 0, 0x112233, 0.5f); },
         0x7F112233},
        {"DrawPart", [](int32_t s, TexturePageEntry*) { return Texture_DrawPart(s, 0, 0, 4, 4, 0, 0, 1, 1, 0, 0x112233, 0.5f); },
         0x7F112233},
        {"DrawTiled", [](int32_t s, TexturePageEntry*) {
             return Texture_DrawTiled(s, 0, 0, 0, 0, 1, 1, false, false, 0, 0, 64, 32, 0x112233, 0.5f); },
         0x80112233},
        {"DrawEntryGeneral", [](int32_t, TexturePageEntry* en) {
             return Texture_DrawEntryGeneral(en, 0, 0, 8, 8, 0, 0, 1, 1, 0, 0x112233, 0x112233, 0x112233, 0x112233, 0.5f); },
         0x80112233},
        {"alpha above 1 clamps", [](int32_t s, TexturePageEntry*) { return Texture_DrawExt(s, 0, 0, 0, 0, 1, 1, 0, 0x112233, 3.0f); },
         0xFF112233},
        {"negative alpha clamps", [](int32_t s, TexturePageEntry*) { return Texture_DrawExt(s, 0, 0, 0, 0, 1, 1, 0, 0x112233, -1.0f); },
         0x00112233},
    };
    for (const Case& c : cases)
    {
        ASSERT_TRUE(c.draw(slot, &e)) << c.what;
        const std::vector<TexturedVertex> v = Drawn();
        ASSERT_FALSE(v.empty()) << c.what;
        EXPECT_EQ(v[0].colour, c.colour) << c.what;
    }
}

TEST_F(QuadTest, AnEmptySlotIsDrawnAsEightByEightAndKeepsThatSize)
{
    TexturePage* p = Texture_GetSlot(slot);
    // The slot loses its size but stays in use, which is the state an empty slot is drawn from.
    p->width = p->height = 0;
    ASSERT_TRUE(Texture_DrawExt(slot, 0, 0, 10, 20, 1, 1, 0, 0xFFFFFF, 1));
    const std::vector<TexturedVertex> v = Drawn();
    ASSERT_EQ(v.size(), 6u);
    // With 8 x 8 assumed, the far corner is 10 + 8 and 20 + 8, and the texture coordinates reach
    // 1.
    ExpectCorner(v[2], 18, 28, 1, 1, "bottom-right");
    EXPECT_EQ(p->width, 8);
    EXPECT_EQ(p->height, 8);
    EXPECT_EQ(p->textureWidth, 8);
    EXPECT_EQ(p->invTextureWidth, 0.125f);
}

TEST_F(QuadTest, AZeroCropSizeIsDrawnAsOnePixelAndStored)
{
    // The crop width is 0 while the stored width is 8. The one pixel drawn, from 10 + 2 = 12 to
    // 13, still covers the whole stored part, so u ends at 8/64 = 0.125.
    TexturePageEntry e = Entry(0, 0, 8, 8, 2, 3, 0, 5, 8, 8);
    ASSERT_TRUE(Texture_DrawEntry(&e, 10, 10));
    const std::vector<TexturedVertex> v = Drawn();
    ASSERT_EQ(v.size(), 6u);
    ExpectCorner(v[0], 12, 13, 0, 0, "top-left");
    ExpectCorner(v[2], 13, 18, 0.125f, 0.25f, "bottom-right");
    // The draw writes the corrected width into the caller's entry. The height of 5 was usable and
    // is kept.
    EXPECT_EQ(e.cropWidth, 1);
    EXPECT_EQ(e.cropHeight, 5);
}

TEST_F(QuadTest, PartsOfEntriesAreCutToTheCropRectangle)
{
    // Frame 32 x 32; the cropped image (16 x 16) sits at (8, 8) and is stored
    // at (0, 0) on the texture, at full size or at half size.
    struct Case
    {
        const char* what;
        uint16_t storedW; // 16 full, 8 half
        float left, top, width, height;
        size_t vertices;
        float x1, y1, x2, y2; // drawn top-left and bottom-right
        float u1, v1, u2, v2; // in texture pixels
    };
    // In the second case the part starts at 4 and the image at 8, so drawing moves right by 4 and
    // the width shrinks from 8 to 4. Past the right edge, 20 - 8 = 12 leaves 16 - 12 = 4 of the 10
    // columns. On the half-size entry those columns read texels 12 / 2 = 6 to 8.
    const Case cases[] = {
        {"inside the crop", 16, 10, 12, 4, 2, 6, 0, 0, 4, 2, 2, 4, 6, 6},
        {"left edge in the border is shifted and shortened", 16, 4, 8, 8, 4, 6, 4, 0, 8, 4, 0, 0, 4, 4},
        {"top edge in the border", 16, 8, 2, 4, 8, 6, 0, 6, 4, 8, 0, 0, 4, 2},
        {"entirely in the border draws nothing", 16, 0, 0, 8, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {"runs past the right edge", 16, 20, 8, 10, 2, 6, 0, 0, 4, 2, 12, 0, 16, 2},
        {"half-size page entry", 8, 20, 8, 10, 2, 6, 0, 0, 4, 2, 6, 0, 8, 1},
    };
    for (const Case& c : cases)
    {
        TexturePageEntry e = Entry(0, 0, c.storedW, c.storedW, 8, 8, 16, 16, 32, 32);
        // A part that lies wholly in the border still returns true: nothing to draw is not a
        // failure.
        ASSERT_TRUE(Texture_DrawEntryPart(&e, c.left, c.top, c.width, c.height, 0, 0, 1, 1, 0, 0xFFFFFF, 1)) << c.what;
        const std::vector<TexturedVertex> v = Drawn();
        ASSERT_EQ(v.size(), c.vertices) << c.what;
        if (v.empty()) continue;
        ExpectCorner(v[0], c.x1, c.y1, c.u1 / 64, c.v1 / 32, c.what);
        ExpectCorner(v[2], c.x2, c.y2, c.u2 / 64, c.v2 / 32, c.what);
    }
}

TEST_F(QuadTest, TinyAnglesTurnOnlyThePrimitivesWithTheSmallerThreshold)
{
    TexturePageEntry e = Entry(0, 0, 16, 16, 0, 0, 16, 16, 16, 16);
    const float a = 0.0005f;
    // The large scale makes a tiny turn measurable. Over 16 * 100 = 1600 pixels, an angle of
    // 0.0005 radians lifts the corner by 0.8 pixels.
    ASSERT_TRUE(Texture_DrawEntryExt(&e, 0, 0, 0, 0, 100, 100, a, 0xFFFFFF, 1));
    std::vector<TexturedVertex> v = Drawn();
    ASSERT_EQ(v.size(), 6u);
    EXPECT_EQ(v[1].y, 0.0f) << "Ext below 0.001 is not turned";
    // The same angle does turn the quad here, so this draw uses a smaller threshold than the Ext
    // one.
    ASSERT_TRUE(Texture_DrawEntryGeneral(&e, 0, 0, 16, 16, 0, 0, 100, 100, a, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF,
                                         0xFFFFFF, 1));
    v = Drawn();
    ASSERT_EQ(v.size(), 6u);
    // Counter-clockwise on a y-down screen: the top-right corner rises.
    EXPECT_NEAR(v[1].y, -1600 * std::sin(a), 1e-3);
    EXPECT_LT(v[1].y, 0.0f);
}

TEST_F(QuadTest, TiledColumnsStartAtTheFirstColumnReachingTheRegion)
{
    struct Case
    {
        float x, regionLeft, firstColumn;
    };
    // Tiles 32 wide (the 64-pixel texture at scale 0.5).
    const Case cases[] = {{5, 0, -27}, {-5, 0, -5}, {5, 40, 37}, {-5, 40, 27}};
    for (const Case& c : cases)
    {
        ASSERT_TRUE(Texture_DrawTiled(slot, 0, 0, c.x, 0, 0.5f, 1, true, false, c.regionLeft, 0, 100, 32, 0xFFFFFF, 1));
        const std::vector<TexturedVertex> v = Drawn();
        ASSERT_FALSE(v.empty());
        EXPECT_EQ(v[0].x, c.firstColumn) << "x " << c.x << " region left " << c.regionLeft;
        // Columns continue while they start inside the region.
        const float last = v[v.size() - 6].x;
        EXPECT_LT(last, c.regionLeft + 100);
        // The last column starts inside the region and must also reach its right edge, or a gap
        // would remain.
        EXPECT_GE(last + 32, c.regionLeft + 100);
    }
    // A region wholly left of the one column draws nothing; a tile below one
    // pixel cannot tile.
    EXPECT_TRUE(Texture_DrawTiled(slot, 0, 0, 50, 0, 1, 1, false, false, 0, 0, 40, 32, 0xFFFFFF, 1));
    EXPECT_TRUE(Drawn().empty());
    // The tile would be 64 * 0.01 = 0.64 pixels wide, and this is reported as false.
    EXPECT_FALSE(Texture_DrawTiled(slot, 0, 0, 0, 0, 0.01f, 1, true, true, 0, 0, 40, 32, 0xFFFFFF, 1));
}

TEST_F(QuadTest, EntryTilingCoversTheViewInBatchSizedPieces)
{
    // This tiling takes no region and fills the view area, so the area decides the number of
    // tiles.
    Graphics_SetViewArea(0, 0, 1000, 1000, 0);
    TexturePageEntry e = Entry(0, 0, 2, 2, 0, 0, 2, 2, 2, 2);
    // 2-pixel tiles over 1000 x 1000: 502 x 502 quads, far above one batch.
    ASSERT_TRUE(Texture_DrawEntryTiled(&e, 0, 0, 1, 1, 1, 1, true, true, 0xFFFFFF, 1));
    Vertex_FlushBatch();
    // The vertex counts of the draw calls are added up instead of reading the vertices back. They
    // come to 502 * 502 * 6 = 1,512,024.
    size_t drawn = 0;
    for (const HostCallRecord& c : device->calls)
        if (c.call == HostCall::Draw)
        {
            // A count that is no multiple of 6 would mean a quad was split between two batches.
            EXPECT_EQ(c.args[1] % 6, 0u);
            drawn += c.args[1];
        }
    EXPECT_EQ(drawn, size_t(502) * 502 * 6);
    device->Clear();
    // Not tiled in either direction: one quad, drawn as by DrawEntryExt.
    ASSERT_TRUE(Texture_DrawEntryTiled(&e, 0, 0, 5, 6, 1, 1, false, false, 0xFFFFFF, 1));
    const std::vector<TexturedVertex> v = Drawn();
    ASSERT_EQ(v.size(), 6u);
    ExpectCorner(v[0], 5, 6, 0, 0, "untiled");
    // A tile of 2 * 0.00001 pixels would need an enormous number of columns, so the call is
    // refused.
    EXPECT_FALSE(Texture_DrawEntryTiled(&e, 0, 0, 0, 0, 0.00001f, 1, true, true, 0xFFFFFF, 1));
}

TEST_F(QuadTest, CornerIdsMarkTheLowRedAndBlueBits)
{
    // The switch is global; TearDown turns it off again.
    Draw_SetCornerIds(true);
    TexturePageEntry e = Entry(0, 0, 8, 8, 0, 0, 8, 8, 8, 8);
    ASSERT_TRUE(Texture_DrawEntryGeneral(&e, 0, 0, 8, 8, 0, 0, 1, 1, 0, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 1));
    ASSERT_TRUE(Texture_DrawEntryExt(&e, 0, 0, 0, 0, 1, 1, 0, 0xFFFFFF, 1));
    const std::vector<TexturedVertex> v = Drawn();
    ASSERT_EQ(v.size(), 12u);
    for (size_t q = 0; q < 2; ++q)
    {
        // The lowest bits of red (bit 0) and blue (bit 16) number the corner: both clear at the
        // top-left, red set at the top-right, blue set at the bottom-right, both set at the
        // bottom-left. With white as input, the top-left becomes 0xFFFEFFFE.
        EXPECT_EQ(v[q * 6 + 0].colour, 0xFFFEFFFEu) << q;
        EXPECT_EQ(v[q * 6 + 1].colour, 0xFFFEFFFFu) << q;
        EXPECT_EQ(v[q * 6 + 2].colour, 0xFFFFFFFEu) << q;
        EXPECT_EQ(v[q * 6 + 4].colour, 0xFFFFFFFFu) << q;
    }
}

TEST_F(QuadTest, UnusableTexturesDrawNothingAndSayFalse)
{
    EXPECT_FALSE(Texture_Draw(-1, 0, 0));
    EXPECT_FALSE(Texture_DrawExt(Texture_GetSlotCount() + 5, 0, 0, 0, 0, 1, 1, 0, 0, 1));
    EXPECT_FALSE(Texture_DrawEntry(nullptr, 0, 0));
    TexturePageEntry e = Entry(0, 0, 8, 8, 0, 0, 8, 8, 8, 8);
    // The entry itself is well formed, but it names a slot past the end, so the check has to look
    // at the texture as well as at the pointer.
    e.texture = int16_t(Texture_GetSlotCount() + 5);
    EXPECT_FALSE(Texture_DrawEntryPart(&e, 0, 0, 8, 8, 0, 0, 1, 1, 0, 0, 1));
    // The refused draws must also leave no vertices in the batch, where a later flush would draw
    // them.
    EXPECT_TRUE(Drawn().empty());
}
} // namespace
