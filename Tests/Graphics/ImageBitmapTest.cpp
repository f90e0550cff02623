/*
 * Checks the 32-bit CBitmap32 and the format-tagged TBitmap behind it, all in memory and without a
 * graphics device. Most cases pack pixels with a small helper, build a bitmap from them, convert
 * or alter it, and compare single pixels with values worked out by hand. Where a case needs a
 * TBitmap, pixels go through CBitmap32 and come back by its three-flag constructor: background
 * removal, smoothing, keepAlpha. The last cases turn to the block beneath: its header, row layout,
 * acceptance and change counter.
 */
#include "Platform/Bitmap.h"

#include <gtest/gtest.h>
#include <vector>

namespace
{
uint32_t RGBA(uint8_t r, uint8_t g, uint8_t b, uint8_t a)
{
    // Red sits in the lowest byte and alpha in the highest, so RGBA(0x11, 0x22, 0x33, 255) is
    // 0xFF332211. The casts come before the shifts so that an alpha of 255 never lands in the sign
    // bit of an int.
    return uint32_t(r) | uint32_t(g) << 8 | uint32_t(b) << 16 | uint32_t(a) << 24;
}

// A format-7 TBitmap holding the given pixels.
std::unique_ptr<TBitmap> MakeTBitmap(int32_t w, int32_t h, const std::vector<uint32_t>& pixels)
{
    // `pixels` must hold at least w * h entries, as only its bare pointer is passed on.
    CBitmap32 source = CBitmap32::FromPixels(w, h, pixels.data());
    return source.CreateBitmap();
}

TEST(ImageBitmap, ColourConstructorFillsOpaqueAndClampsSize)
{
    // A width of 0 becomes 1, so the data is 1 * 5 * 4 = 20 bytes. The colour argument has red in
    // its high byte, the reverse of a stored pixel.
    CBitmap32 b(0, 5, 0x112233);
    ASSERT_TRUE(b.IsValid());
    EXPECT_EQ(b.GetWidth(), 1);
    EXPECT_EQ(b.GetHeight(), 5);
    EXPECT_EQ(b.GetDataRef()->size, 20);
    EXPECT_EQ(b.GetPixel(0, 4), RGBA(0x11, 0x22, 0x33, 255));
}

TEST(ImageBitmap, RectangleCopyIsValidOnlyInsideTheSource)
{
    std::vector<uint32_t> px(12);
    for (size_t i = 0; i < px.size(); ++i)
        px[i] = uint32_t(i);
    // Each pixel holds its own index, y * 4 + x. The part's (2, 1) is therefore the source's (3,
    // 2), which is 2 * 4 + 3 = 11.
    CBitmap32 source = CBitmap32::FromPixels(4, 3, px.data());
    CBitmap32 part(source, 1, 1, 3, 2);
    ASSERT_TRUE(part.IsValid());
    EXPECT_EQ(part.GetPixel(0, 0), 5u);
    EXPECT_EQ(part.GetPixel(2, 1), 11u);
    const struct
    {
        // In turn: 2 + 3 passes the width of 4, 2 + 2 passes the height of 3, x is negative, and
        // the width is 0. An empty rectangle is refused here, not raised to 1 as in the colour
        // constructor.
        int32_t x, y, w, h;
    } outside[] = {{2, 0, 3, 1}, {0, 2, 1, 2}, {-1, 0, 1, 1}, {0, 0, 0, 1}};
    for (const auto& r : outside)
        EXPECT_FALSE(CBitmap32(source, r.x, r.y, r.w, r.h).IsValid());
    CBitmap32 invalid = CBitmap32::FromPixels(2, 2, nullptr);
    EXPECT_FALSE(CBitmap32(invalid, 0, 0, 1, 1).IsValid());
    EXPECT_EQ(invalid.CreateBitmap(), nullptr);
}

TEST(ImageBitmap, BackgroundRemovalUsesTheBottomLeftColourAndBleedsNeighbours)
{
    const uint32_t m = RGBA(255, 0, 255, 255), r = RGBA(200, 0, 0, 255), g = RGBA(0, 200, 0, 255);
    // 4 x 4, magenta background, bottom-left magenta.
    const std::vector<uint32_t> px = {
        m, m, m, m, //
        m, r, g, m, //
        m, m, m, m, //
        m, m, m, m,
    };
    auto bitmap = MakeTBitmap(4, 4, px);
    CBitmap32 b(bitmap.get(), true, false, true);
    ASSERT_TRUE(b.IsValid());
    // Every magenta pixel is transparent; in row order each takes the colour
    // of its first opaque neighbour (left, right, up, down).
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
        {
            const bool shape = y == 1 && (x == 1 || x == 2);
            EXPECT_EQ(b.GetPixel(x, y) >> 24, shape ? 255u : 0u) << x << "," << y;
        }
    // The mask drops the alpha byte: a background pixel takes its neighbour's colour but stays at
    // alpha 0.
    EXPECT_EQ(b.GetPixel(0, 1), r & 0xFFFFFF); // right neighbour
    EXPECT_EQ(b.GetPixel(3, 1), g & 0xFFFFFF); // left neighbour
    EXPECT_EQ(b.GetPixel(1, 0), r & 0xFFFFFF); // lower neighbour
    EXPECT_EQ(b.GetPixel(2, 2), g & 0xFFFFFF); // upper neighbour
    // Its neighbours (1, 0) and (0, 1) do take on red, yet their alpha is 0, so they don't count
    // as opaque and the colour spreads one pixel only.
    EXPECT_EQ(b.GetPixel(0, 0), 0xFF00FFu);    // no opaque neighbour: keeps its colour
    EXPECT_EQ(b.GetPixel(1, 1), r);
}

TEST(ImageBitmap, SmoothingTakesAlphaFromPixelsBesideTransparentOnes)
{
    // Row: transparent, alpha 40, transparent. The middle pixel loses 32
    // once (to 8) and then stays, being below 32.
    const std::vector<uint32_t> px = {RGBA(1, 1, 1, 0), RGBA(5, 5, 5, 40), RGBA(1, 1, 1, 0)};
    auto bitmap = MakeTBitmap(3, 1, px);
    CBitmap32 b(bitmap.get(), false, true, true);
    EXPECT_EQ(b.GetPixel(1, 0), RGBA(5, 5, 5, 8));

    // A pixel brought to 0 counts as transparent for the pixels after it.
    const std::vector<uint32_t> chain = {RGBA(0, 0, 0, 0), RGBA(0, 0, 0, 32), RGBA(0, 0, 0, 100)};
    auto chainBitmap = MakeTBitmap(3, 1, chain);
    CBitmap32 c(chainBitmap.get(), false, true, true);
    EXPECT_EQ(c.GetPixel(1, 0) >> 24, 0u);
    // The pass works in place: 32 - 32 leaves the middle pixel at 0, and that new value costs this
    // one 32, so 100 becomes 68. Judged by the old alphas it would have kept 100.
    EXPECT_EQ(c.GetPixel(2, 0) >> 24, 68u); // beside the second transparent pixel only
}

TEST(ImageBitmap, ReadingWithoutKeepAlphaMakesEveryPixelOpaque)
{
    auto bitmap = MakeTBitmap(2, 1, {RGBA(1, 2, 3, 0), RGBA(4, 5, 6, 7)});
    CBitmap32 b(bitmap.get(), false, false, false);
    EXPECT_EQ(b.GetPixel(0, 0), RGBA(1, 2, 3, 255));
    EXPECT_EQ(b.GetPixel(1, 0), RGBA(4, 5, 6, 255));

    // A 24-bit bitmap: three bytes a pixel.
    TBitmap rgb;
    rgb.SetFormat(6);
    rgb.SetWidth(2);
    rgb.SetHeight(1);
    uint8_t* row = nullptr;
    int32_t stride = 0;
    rgb.Lock(0, &row, &stride);
    // Two pixels of three bytes, with no padding to a multiple of four. The copy below writes six
    // bytes, so another stride has to end the test first.
    ASSERT_EQ(stride, 6);
    const uint8_t bytes[6] = {10, 20, 30, 40, 50, 60};
    std::copy(bytes, bytes + 6, row);
    CBitmap32 c(&rgb, false, false, false);
    EXPECT_EQ(c.GetPixel(1, 0), RGBA(40, 50, 60, 255));

    // keepAlpha reads only 32-bit bitmaps.
    EXPECT_FALSE(CBitmap32(&rgb, false, false, true).IsValid());
    // An 8-bit bitmap gives an invalid result.
    TBitmap eight;
    eight.SetFormat(3);
    eight.SetWidth(4);
    eight.SetHeight(1);
    eight.Lock(0, nullptr, nullptr);
    EXPECT_FALSE(CBitmap32(&eight, false, false, false).IsValid());
}

TEST(ImageBitmap, BoundingBoxCoversTheOpaquePixels)
{
    CBitmap32 b(10, 10, 0);
    // The constructor fills with opaque pixels, which would stretch the box over the whole bitmap.
    for (int i = 0; i < 100; ++i)
        b.GetPixels()[i] = 0;
    b.GetPixels()[7 * 10 + 3] = RGBA(1, 1, 1, 1);
    // Alpha 1 is enough to count, and right and bottom are inclusive: a single pixel gives left ==
    // right.
    CBitmap32::BoundingBox box = b.GetBoundingBox();
    EXPECT_EQ(box.left, 3.0f);
    EXPECT_EQ(box.top, 7.0f);
    EXPECT_EQ(box.right, 3.0f);
    EXPECT_EQ(box.bottom, 7.0f);
    b.GetPixels()[7 * 10 + 3] = 0;
    box = b.GetBoundingBox(); // all transparent: the start values
    // Left and top start at size - 1 and right and bottom at 0, so left > right tells an empty box
    // here.
    EXPECT_EQ(box.left, 9.0f);
    EXPECT_EQ(box.top, 9.0f);
    EXPECT_EQ(box.right, 0.0f);
    EXPECT_EQ(box.bottom, 0.0f);
    box = CBitmap32::FromPixels(1, 1, nullptr).GetBoundingBox();
    EXPECT_EQ(box.left + box.top + box.right + box.bottom, 0.0f);
}

TEST(ImageBitmap, ResizeIsNearestNeighbour)
{
    const std::vector<uint32_t> px = {1, 2, 3, 4};
    CBitmap32 b = CBitmap32::FromPixels(2, 2, px.data());
    b.Resize(4, 4);
    ASSERT_EQ(b.GetWidth(), 4);
    // Target x maps to x * 2 / 4, so columns 0 to 3 read source columns 0, 0, 1, 1, and rows do
    // likewise.
    const uint32_t expected[16] = {1, 1, 2, 2, 1, 1, 2, 2, 3, 3, 4, 4, 3, 3, 4, 4};
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(b.GetPixels()[i], expected[i]) << i;
    EXPECT_EQ(b.GetDataRef()->size, 64);
    b.Resize(1, 1);
    EXPECT_EQ(b.GetPixel(0, 0), 1u);
}

TEST(ImageBitmap, AlphaFromAnotherBitmapTakesTheSmallerOfTheTwo)
{
    const std::vector<uint32_t> px = {RGBA(9, 9, 9, 200), RGBA(9, 9, 9, 50), RGBA(9, 9, 9, 255)};
    // Both mask alphas are 0, which shows that the mean of the colour channels is used and the
    // mask's own alpha ignored.
    const std::vector<uint32_t> mask = {RGBA(30, 60, 91, 0), RGBA(255, 255, 255, 0)};
    CBitmap32 b = CBitmap32::FromPixels(3, 1, px.data());
    CBitmap32 m = CBitmap32::FromPixels(2, 1, mask.data());
    b.SetAlphaFromBitmap(&m);
    EXPECT_EQ(b.GetPixel(0, 0), RGBA(9, 9, 9, 60));  // (30 + 60 + 91) / 3
    EXPECT_EQ(b.GetPixel(1, 0), RGBA(9, 9, 9, 50));  // its own is smaller
    EXPECT_EQ(b.GetPixel(2, 0), RGBA(9, 9, 9, 255)); // outside the mask
    // A null mask leaves the pixels as they were.
    b.SetAlphaFromBitmap(nullptr);
    EXPECT_EQ(b.GetPixel(0, 0), RGBA(9, 9, 9, 60));
}

TEST(ImageBitmap, BlocksKeepTheirRowsAt52AndCopyByHeader)
{
    // From Lock.
    auto made = MakeTBitmap(2, 2, {1, 2, 3, 4});
    EXPECT_EQ(made->GetBlockSize(), 52u + 16u);
    TBitmap copy;
    copy.CopyFrom(made.get());
    EXPECT_EQ(copy.GetWidth(), 2);
    EXPECT_EQ(copy.GetHeight(), 2);
    EXPECT_EQ(copy.GetFormat(), 7);
    uint8_t* row = nullptr;
    copy.Lock(1, &row, nullptr);
    ASSERT_NE(row, nullptr);
    // Row 1 starts one stride, 2 * 4 bytes, after the 52-byte header; row[4] is then the low byte
    // of that row's second pixel.
    EXPECT_EQ(row, copy.GetBlock() + 52 + 8);
    EXPECT_EQ(row[4], 4);

    // From a loader: one frame, not separate frames; index 1 is null.
    const uint32_t px[3] = {RGBA(1, 2, 3, 4), RGBA(5, 6, 7, 8), RGBA(9, 10, 11, 12)};
    BitmapLoader loader(px, 3, 1);
    EXPECT_FALSE(loader.HasSeparateFrames());
    EXPECT_EQ(loader.GetFrameCount(), 1);
    EXPECT_EQ(loader.GetFrame(1), nullptr);
    std::unique_ptr<IBitmap> frame = loader.GetFrame(0);
    ASSERT_NE(frame, nullptr);
    TBitmap fromLoader;
    fromLoader.CopyFrom(frame.get());
    CBitmap32 read(&fromLoader, false, false, true);
    ASSERT_TRUE(read.IsValid());
    EXPECT_EQ(read.GetPixel(2, 0), px[2]);
}

TEST(ImageBitmap, AttachRefusesBlocksWhoseRowsDoNotFit)
{
    struct Case
    {
        const char* what;
        uint32_t rowOffset;
        int32_t width, height;
        uint32_t size;
        bool ok;
    };
    const Case cases[] = {
        {"rows fit exactly", 52, 2, 2, 52 + 16, true},
        {"one byte short", 52, 2, 2, 52 + 15, false},
        {"row offset past the end", 1000, 1, 1, 60, false},
        {"negative height", 52, 1, -1, 60, false},
        {"header cut", 52, 1, 1, 20, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // At least 28 zeroed bytes are allocated even when the case states fewer, so the stated
        // size alone decides the outcome.
        uint8_t* block = new uint8_t[std::max<uint32_t>(c.size, 28)]();
        // Stores a little-endian field only if it fits wholly within the stated size: at size 20
        // the width at 16 is written and the height at 20 is skipped.
        auto put = [&](size_t at, uint32_t v)
        {
            if (at + 4 <= c.size)
                for (int i = 0; i < 4; ++i)
                    block[at + size_t(i)] = uint8_t(v >> (8 * i));
        };
        put(8, c.rowOffset);
        put(16, uint32_t(c.width));
        put(20, uint32_t(c.height));
        TBitmap b;
        b.Attach(block, c.size);
        EXPECT_EQ(b.GetBlock() != nullptr, c.ok);
        // After a refusal Lock gives null as well.
        EXPECT_EQ(b.Lock(0, nullptr, nullptr) != nullptr, c.ok);
    }
}

TEST(ImageBitmap, ChangeCounterCountsEverySetter)
{
    TBitmap b;
    EXPECT_EQ(b.GetChangeCount(), -1);
    b.SetWidth(4);
    b.SetHeight(4);
    b.SetFormat(5);
    EXPECT_EQ(b.GetStride(), 8);
    b.FreeData();
    // Counting starts at -1, so three setters bring it to 2 and FreeData to 3; GetStride adds
    // nothing.
    EXPECT_EQ(b.GetChangeCount(), 3);
}
} // namespace
