/*
 * Trains the colour network on small synthetic frames and reads its fields directly to check the
 * starting values, the sampling and the finished palette. Network entries hold their components as
 * blue, green, red, while pixels and the palette put red first, so a red pixel shows up as 255 in
 * component 2. Entries 0 to 2 are reserved for black, white and the background; the tests of
 * training look at the entries from 3 on.
 */
#include "Files/Graphics/GifQuantiser.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace
{
constexpr uint32_t kRed = 0xFF0000FFu; // format 6: red in the lowest byte

// Sums the three component differences, in the network's order, and needs the sum strictly below
// within. The search starts at q.specials because the reserved entries, one of which takes the
// first sample's colour, could match without any training.
bool AnyEntryNear(const GifQuantiser& q, double c0, double c1, double c2, double within)
{
    for (int i = q.specials; i < 256; ++i)
        if (std::abs(q.network[i][0] - c0) + std::abs(q.network[i][1] - c1) + std::abs(q.network[i][2] - c2) <
            within)
            return true;
    return false;
}

TEST(ImageGifQuantiser, InitialNetworkHasTheReservedEntriesAndAGreyRamp)
{
    auto q = std::make_unique<GifQuantiser>(nullptr, 0);
    EXPECT_EQ(q->network[0][0], 0.0);
    EXPECT_EQ(q->network[1][1], 255.0);
    EXPECT_EQ(q->network[2][2], 0.0);
    EXPECT_EQ(q->network[3][0], 0.0);
    // Entry 255 is 252 steps up the ramp from entry 3. 64260 / 253 is 253.99, so the expected
    // 253.0 holds only when the ramp is worked out in whole numbers.
    EXPECT_EQ(q->network[255][2], 253.0); // 252 x 255 / 253
    EXPECT_EQ(q->frequency[100], 1.0 / 256.0);
    EXPECT_EQ(q->sampleFactor, 30);
}

TEST(ImageGifQuantiser, FirstSampleSetsTheBackgroundInComponentOrder)
{
    std::vector<uint32_t> px(1000, 0xFF808080u);
    // Red stands at pixel 0 alone: a background taken from any other pixel would read 128 in all
    // three components.
    px[0] = kRed;
    auto q = std::make_unique<GifQuantiser>(px.data(), int32_t(px.size()), 10);
    GifQuantiser_Learn(*q);
    EXPECT_EQ(q->network[2][0], 0.0);
    EXPECT_EQ(q->network[2][1], 0.0);
    EXPECT_EQ(q->network[2][2], 255.0);
}

TEST(ImageGifQuantiser, ReservedColoursMoveNothing)
{
    // Every sample is white: it matches reserved entry 1 and no entry moves.
    std::vector<uint32_t> px(2000, 0xFFFFFFFFu);
    auto q = std::make_unique<GifQuantiser>(px.data(), int32_t(px.size()), 1);
    // An untrained twin of the same input supplies the starting values, so the comparison can be
    // exact.
    auto before = std::make_unique<GifQuantiser>(px.data(), int32_t(px.size()), 1);
    GifQuantiser_Learn(*q);
    for (int i = 3; i < 256; ++i)
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(q->network[i][c], before->network[i][c]);
}

TEST(ImageGifQuantiser, SampleStepAvoidsAPrimeThatDividesTheFrame)
{
    // 998 pixels (2 x 499) with sample factor 499: two samples, pixel 0 and
    // the pixel one step on. The step is 491, so only a red pixel there is
    // learned.
    struct Case
    {
        int redAt;
        bool learned;
    };
    // The second case is the counter-check: a step of 499 would land on pixel 499 and learn its
    // red.
    for (const Case c : {Case{491, true}, Case{499, false}})
    {
        std::vector<uint32_t> px(998, 0xFF000000u);
        px[size_t(c.redAt)] = kRed;
        auto q = std::make_unique<GifQuantiser>(px.data(), 998, 499);
        GifQuantiser_Learn(*q);
        // An untrained grey v lies 255 + v away from pure red, so only a trained entry can come
        // within 100.
        EXPECT_EQ(AnyEntryNear(*q, 0, 0, 255, 100), c.learned) << c.redAt;
    }
}

TEST(ImageGifQuantiser, TinyFramesTrainWithoutDividingByZero)
{
    std::vector<uint32_t> px(600);
    for (size_t i = 0; i < px.size(); ++i)
        px[i] = 0xFF000000u | uint32_t(i * 97 % 256) << 8 | uint32_t(i % 256);
    // 20 / 100 is 0 in whole numbers, so a count of samples per cycle taken that way cannot serve
    // as a divisor.
    auto q = std::make_unique<GifQuantiser>(px.data(), int32_t(px.size()), 30); // 20 samples, 100 cycles
    GifQuantiser_Learn(*q);
    auto none = std::make_unique<GifQuantiser>(nullptr, 0);
    GifQuantiser_Learn(*none);
    // With every entry reserved the contest has no candidate left, which it reports as -1.
    none->specials = 256;
    EXPECT_EQ(GifQuantiser_Contest(*none, 1, 2, 3), -1);
}

TEST(ImageGifQuantiser, PaletteHoldsBlackAndWhiteAndEveryPixelGetsItsNearestEntry)
{
    const int w = 64, h = 32;
    // All 2048 colours differ, so 256 entries cannot hold them exactly. Red ends at 252, green at
    // 248 and blue at 188: white is not in the image and must come from its reserved entry.
    std::vector<uint32_t> px(size_t(w * h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            px[size_t(y * w + x)] =
                0xFF000000u | uint32_t(x * 4) | uint32_t(y * 8) << 8 | uint32_t((x + y) * 2) << 16;
    for (int factor : {1, 10, 30})
    {
        SCOPED_TRACE(factor);
        auto q = std::make_unique<GifQuantiser>(px.data(), int32_t(px.size()), factor);
        uint8_t palette[256 * 3];
        std::vector<uint8_t> indices(px.size());
        GifQuantiser_Quantise(*q, palette, indices.data());
        bool black = false, white = false;
        for (int i = 0; i < 256; ++i)
        {
            black |= palette[i * 3] == 0 && palette[i * 3 + 1] == 0 && palette[i * 3 + 2] == 0;
            white |= palette[i * 3] == 255 && palette[i * 3 + 1] == 255 && palette[i * 3 + 2] == 255;
        }
        EXPECT_TRUE(black);
        EXPECT_TRUE(white);
        // The index is sorted by green.
        for (int i = 1; i < 256; ++i)
            EXPECT_LE(q->intNetwork[i - 1][1], q->intNetwork[i][1]);
        // The green-indexed search finds the true nearest entry (city-block).
        int worse = 0;
        for (size_t n = 0; n < px.size(); ++n)
        {
            const int r = int(px[n] & 0xFF), g = int(px[n] >> 8 & 0xFF), b = int(px[n] >> 16 & 0xFF);
            auto distance = [&](int i)
            {
                return std::abs(palette[i * 3] - r) + std::abs(palette[i * 3 + 1] - g) +
                       std::abs(palette[i * 3 + 2] - b);
            };
            int best = 1 << 30;
            for (int i = 0; i < 256; ++i)
                best = std::min(best, distance(i));
            // Distances are compared, not indices, so either of two equally near entries passes.
            worse += distance(indices[n]) != best;
        }
        EXPECT_EQ(worse, 0);
    }
}
} // namespace
