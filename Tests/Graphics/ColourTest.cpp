// Colour arithmetic, pixel conversion and the array-building routines.
#include "Files/Base/RValue.h"
#include "Files/Graphics/Draw.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
// Packed colours have red in the low byte, so 255 is red, 65280 green and 16711680 blue. Hue spans
// 0 to 255 for a full turn: 85 is a third of it, which is 120 degrees.
TEST(Colour, HsvToColour)
{
    struct Case
    {
        float h, s, v;
        uint32_t colour;
    };
    const Case cases[] = {
        {0, 255, 255, 255},      {85, 255, 255, 65280}, {170, 255, 255, 16711680},
        {255, 255, 255, 255},    // a hue of 255 is 360 degrees, red again
        {300, -4, 128, 0x808080}, // clamped to (255, 0, 128): grey
        {0, 0, 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Colour_FromHSV(Colour_ClampHSV(c.h, c.s, c.v)), c.colour) << c.h << "," << c.s << "," << c.v;
}

// Hue comes back on the same 255 scale: blue is 240 degrees, and 240 * 255 / 360 is 170.
TEST(Colour, ColourToHsvIsNotRounded)
{
    EXPECT_FLOAT_EQ(Colour_ToHSV(16711680).h, 170.0f);
    EXPECT_FLOAT_EQ(Colour_ToHSV(255).h, 0.0f);
    EXPECT_FLOAT_EQ(Colour_ToHSV(0x808080).s, 0.0f);
    EXPECT_FLOAT_EQ(Colour_ToHSV(0x808080).v, 128.0f);
    // Black has no largest channel to divide by; a NaN hue would fail here.
    EXPECT_FLOAT_EQ(Colour_ToHSV(0).h, 0.0f);
    // Magenta: red and blue at the top, hue 300 degrees.
    EXPECT_FLOAT_EQ(Colour_ToHSV(0xFF00FF).h, 300.0f * 255.0f / 360.0f);
}

TEST(Colour, MergeRoundsHalvesToEvenAndDropsTheTopByte)
{
    // Halfway from 0 to 255 is 127.5, a tie that goes to the even 128, or 0x80.
    EXPECT_EQ(Colour_Merge(0, 0xFFFFFF, 0.5f), 0x808080u);
    EXPECT_EQ(Colour_Merge(0xFF123456, 0x00ABCDEF, 0.0f), 0x123456u);
    EXPECT_EQ(Colour_Merge(0xFF123456, 0x77ABCDEF, 1.0f), 0xABCDEFu);
    // Amounts outside 0..1 extrapolate and wrap within each channel.
    EXPECT_EQ(Colour_Merge(0, 200, 2.0f), 144u);
    EXPECT_EQ(Colour_Multiply(0xFFFFFF, 0x123456), 0x123456u);
    EXPECT_EQ(Colour_Multiply(0x808080, 0x808080), 0x404040u);
}

TEST(Colour, DirectCallsAndByteRecord)
{
    EXPECT_EQ(Colour_FromRGB(255, 0, 0), 255u);
    EXPECT_EQ(Colour_FromRGB(0, 0, 255), 16711680u);
    // Channels are not masked: a red of 256 carries into the lowest bit of green.
    EXPECT_EQ(Colour_FromRGB(256, 0, 0), 256u);
    EXPECT_EQ(Colour_GetGreen(0x123456), 0x34u);
    uint8_t record[3];
    RGBBytes_Set(record, 1, 2, 3);
    // The byte record starts with blue, the reverse of the packed colour, whose low byte is red.
    EXPECT_EQ(record[0], 3);
    EXPECT_EQ(RGBBytes_ToColour(record), 0x030201u);
    EXPECT_EQ(Colour_FromBytes(1, 2, 3), 0x030201u);
}

TEST(Colour, PixelToValuePerSurfaceFormat)
{
    RValue v;
    // The top bit is set, so a conversion through a signed integer would give a negative number.
    const uint32_t rgba = 0x80FF0010;
    EXPECT_EQ(Pixel_ToValue(v, &rgba, 6), 1);
    EXPECT_EQ(v.val, double(0x80FF0010u));
    const uint16_t r4 = 0xF00F; // alpha 15, blue 15
    EXPECT_EQ(Pixel_ToValue(v, &r4, 11), 1);
    EXPECT_EQ(v.val, double(0xFFFF0000u));
    // Format 13 reads both bytes, low byte first, as 0x1234; format 12 reads just the first.
    const uint8_t rg[2] = {0x34, 0x12};
    EXPECT_EQ(Pixel_ToValue(v, rg, 13), 1);
    EXPECT_EQ(v.val, double(0x1234));
    EXPECT_EQ(Pixel_ToValue(v, rg, 12), 1);
    EXPECT_EQ(v.val, double(0x34));
    const float f4[4] = {0.25f, 0.5f, 0.75f, 1.0f};
    EXPECT_EQ(Pixel_ToValue(v, f4, 15), 1);
    ASSERT_EQ(Array_GetLength(v), 4);
    EXPECT_EQ(RValueArray_Item(v.pArray, 2)->val, 0.75);
    // From the same four floats format 10 takes the first alone: item 1 is 0, not the 0.5 that
    // follows in memory.
    EXPECT_EQ(Pixel_ToValue(v, f4, 10), 1);
    EXPECT_EQ(RValueArray_Item(v.pArray, 0)->val, 0.25);
    EXPECT_EQ(RValueArray_Item(v.pArray, 1)->val, 0.0);
    const uint16_t halves[4] = {0x3C00, 0x3800, 0, 0xC000}; // 1, 0.5, 0, -2
    EXPECT_EQ(Pixel_ToValue(v, halves, 14), 1);
    EXPECT_EQ(RValueArray_Item(v.pArray, 3)->val, -2.0);
    EXPECT_EQ(Pixel_ToValue(v, halves, 9), 1);
    EXPECT_EQ(RValueArray_Item(v.pArray, 0)->val, 1.0);
    // A format without a conversion returns -1 and also replaces the array left in v with a real
    // 0. Null pixels return 0 instead.
    EXPECT_EQ(Pixel_ToValue(v, &rgba, 7), -1);
    EXPECT_EQ(v.Kind(), uint32_t(VALUE_REAL));
    EXPECT_EQ(v.val, 0.0);
    EXPECT_EQ(Pixel_ToValue(v, nullptr, 6), 0);
}

TEST(Colour, ArraysAreBuiltAndAppendedWithTheirReferences)
{
    RValue a;
    Array_FromReals(a, 0, nullptr);
    EXPECT_EQ(Array_GetLength(a), 0);
    const double uvs[4] = {0, 0, 1, 1};
    // Filling an array again replaces its contents, so the length is the new count.
    Array_FromReals(a, 4, uvs);
    EXPECT_EQ(Array_GetLength(a), 4);
    EXPECT_EQ(RValueArray_Item(a.pArray, 3)->val, 1.0);

    RValue text;
    RValue_SetString(&text, "hello");
    // Appending shares the string rather than copying it, so its count must rise by exactly one.
    const int32_t before = text.pString->m_refCount;
    Array_AppendValue(a, text);
    EXPECT_EQ(Array_GetLength(a), 5);
    EXPECT_EQ(text.pString->m_refCount, before + 1);
    EXPECT_STREQ(RValueArray_Item(a.pArray, 4)->pString->Text(), "hello");

    RValue number(3.0);
    Array_AppendValue(number, text); // not an array: nothing happens
    EXPECT_EQ(Array_GetLength(number), -1);
    EXPECT_EQ(text.pString->m_refCount, before + 1);

    const double numbers[2] = {7, 0};
    // A null text selects the number at that index; otherwise the text wins and the number is
    // ignored.
    const char* const texts[2] = {nullptr, "two"};
    RValue mixed;
    Array_FromNumbersOrStrings(mixed, 2, numbers, texts);
    EXPECT_EQ(RValueArray_Item(mixed.pArray, 0)->val, 7.0);
    EXPECT_STREQ(RValueArray_Item(mixed.pArray, 1)->pString->Text(), "two");
}
} // namespace
