/*
 * Converts colours between packed integers with red in the low byte, HSV triples scaled to 0..255
 * and three-byte records, and mixes them channel by channel. It also turns one raw pixel into a
 * script value: a real for the packed formats, a four-element array for the float ones. The array
 * builders release what the result held, fill a fresh array and attach it to the result as the
 * last step. Pixel_ToValue hands its float formats to Array_FromReals, so both follow the same
 * order.
 */
#include "Files/Base/GC.h"
#include "Files/Base/ObjectModel.h"
#include "Files/Base/RValue.h"
#include "Files/Buffer/Buffer.h"
#include "Files/Graphics/Draw.h"
#include "Libs/NumberText.h"

#include <cmath>
#include <cstring>
#include <new>

// Colour arithmetic, pixel conversion and the array-building routines that
// built-ins of every family use for their small results.

namespace
{
inline float Clamp255(float x)
{
    return x < 0.0f ? 0.0f : x > 255.0f ? 255.0f : x;
}
} // namespace

// Hue is worked out in degrees and then scaled so that 360 becomes 255. Pure green, 0x00FF00, has
// hue 120 and gives h 85, s 255, v 255.
HSV Colour_ToHSV(uint32_t colour)
{
    const float r = float(colour & 0xFF) / 255.0f;
    const float g = float((colour >> 8) & 0xFF) / 255.0f;
    const float b = float((colour >> 16) & 0xFF) / 255.0f;
    const float mx = std::fmax(r, std::fmax(g, b)), mn = std::fmin(r, std::fmin(g, b));
    const float delta = mx - mn;
    float h = 0.0f, s = 0.0f;
    if (mx != 0.0f)
    {
        s = delta / mx;
        // A grey has delta 0 and therefore s 0. Skipping it avoids dividing by delta and leaves
        // the hue at 0.
        if (s != 0.0f)
        {
            if (r == mx)
                h = (g - b) * 60.0f / delta;
            else if (g == mx)
                h = (b - r) * 60.0f / delta + 120.0f;
            else
                h = (r - g) * 60.0f / delta + 240.0f;
            // The red branch goes negative when blue exceeds green: magenta gives (0 - 1) * 60 =
            // -60, which becomes 300.
            if (h < 0.0f) h += 360.0f;
        }
    }
    return {Clamp255(h * 255.0f / 360.0f), Clamp255(s * 255.0f), Clamp255(mx * 255.0f)};
}

HSV Colour_ClampHSV(float h, float s, float v)
{
    return {Clamp255(h), Clamp255(s), Clamp255(v)};
}

uint32_t Colour_FromHSV(HSV hsv)
{
    float H = hsv.h * 360.0f / 255.0f;
    // Hue 255 is 360 degrees, the same as 0. Left alone it would reach the default case with f 0
    // and give magenta instead of red.
    if (H == 360.0f) H = 0.0f;
    const float S = hsv.s / 255.0f, V = hsv.v / 255.0f;
    float r, g, b;
    if (S == 0.0f)
        r = g = b = V;
    else
    {
        H /= 60.0f;
        const int32_t i = int32_t(H);
        const float f = H - float(i);
        // Within a sector p is the lowest channel, q falls from V to p and t rises from p to V.
        // For h 85, s 255, v 255, H is 2 and f is 0, so p and t are 0 and case 2 yields pure
        // green.
        const float p = (1.0f - S) * V, q = (1.0f - f * S) * V, t = (1.0f - (1.0f - f) * S) * V;
        switch (i)
        {
        case 0: r = V, g = t, b = p; break;
        case 1: r = q, g = V, b = p; break;
        case 2: r = p, g = V, b = t; break;
        case 3: r = p, g = q, b = V; break;
        case 4: r = t, g = p, b = V; break;
        default: r = V, g = p, b = q; break;
        }
    }
    auto channel = [](float x) {
        // Adding a half before the truncation rounds to the nearest integer.
        const int32_t c = int32_t(x * 255.0f + 0.5f);
        return uint32_t(c < 0 ? 0 : c > 255 ? 255 : c);
    };
    return channel(r) | channel(g) << 8 | channel(b) << 16;
}

// Blends from c1 at amount 0 to c2 at amount 1. Just the three colour bytes are combined, so the
// top byte of the result is 0. Channels 0 and 255 at 0.5 give 127.5, which rounds to the even 128.
uint32_t Colour_Merge(uint32_t c1, uint32_t c2, float amount)
{
    uint32_t out = 0;
    for (int shift = 0; shift < 24; shift += 8)
    {
        const float x = float((c1 >> shift) & 0xFF) * (1.0f - amount) + float((c2 >> shift) & 0xFF) * amount;
        // Halves go to even; the amount is not clamped, so results wrap in 8 bits.
        out |= (uint32_t(NumberText_TruncInt64(std::nearbyint(x))) & 0xFFu) << shift;
    }
    return out;
}

// Treats each channel as a fraction of 255 and truncates: 128 * 128 / 255 gives 64. A channel of
// 255 in one colour leaves the other's channel unchanged, and the top byte comes out 0.
uint32_t Colour_Multiply(uint32_t c1, uint32_t c2)
{
    uint32_t out = 0;
    for (int shift = 0; shift < 24; shift += 8)
        out |= (((c1 >> shift) & 0xFF) * ((c2 >> shift) & 0xFF) / 255u) << shift;
    return out;
}

// The record is stored blue first, the reverse of the parameter order; RGBBytes_ToColour relies on
// that layout.
uint8_t* RGBBytes_Set(uint8_t record[3], uint8_t red, uint8_t green, uint8_t blue)
{
    record[0] = blue;
    record[1] = green;
    record[2] = red;
    return record;
}

uint32_t RGBBytes_ToColour(const uint8_t record[3])
{
    return uint32_t(record[0]) << 16 | uint32_t(record[1]) << 8 | uint32_t(record[2]);
}

uint32_t Colour_GetRed(uint32_t colour)
{
    return colour & 0xFF;
}

uint32_t Colour_GetGreen(uint32_t colour)
{
    return (colour >> 8) & 0xFF;
}

uint32_t Colour_GetBlue(uint32_t colour)
{
    return (colour >> 16) & 0xFF;
}

// Nothing is clamped, so a component outside 0..255 carries into the channels above it: red 256
// with green 0 and blue 0 gives 0x000100.
uint32_t Colour_FromRGB(int32_t red, int32_t green, int32_t blue)
{
    return (uint32_t(blue) * 256u + uint32_t(green)) * 256u + uint32_t(red);
}

// Returns 1 when a pixel was read, 0 for a null pixel and -1 for a format with no case here. In
// the last two outcomes the result is already the real 0, because it is reset before any test.
int32_t Pixel_ToValue(RValue& result, const void* pixel, int32_t format)
{
    RValue_FreeIfRefCounted(&result);
    result.val = 0;
    result.flags = 0;
    result.kind = VALUE_REAL;
    if (!pixel) return 0;
    const auto* p = static_cast<const uint8_t*>(pixel);
    // The memcpy reads let the pixel sit at an address that is not aligned for its type.
    auto u16 = [&](int32_t i) {
        uint16_t v;
        std::memcpy(&v, p + 2 * i, 2);
        return v;
    };
    auto f32 = [&](int32_t i) {
        float v;
        std::memcpy(&v, p + 4 * i, 4);
        return double(v);
    };
    switch (format)
    {
    case 6:
    {
        uint32_t v;
        std::memcpy(&v, p, 4);
        result.val = double(v);
        return 1;
    }
    case 12: result.val = double(p[0]); return 1;
    case 13: result.val = double(u16(0)); return 1;
    case 11:
    {
        const uint16_t v = u16(0);
        auto n = [](uint32_t nibble) {
            // Spreads four bits over the byte range, so nibble 15 becomes 255.
            const uint32_t x = uint32_t(float(nibble) / 15.0f * 255.0f);
            return x > 255 ? 255u : x;
        };
        // The pixel has blue in its lowest nibble and alpha in its highest, while the value built
        // next has red in the low byte.
        const uint32_t b = n(v & 0xF), g = n((v >> 4) & 0xF), r = n((v >> 8) & 0xF), a = n((v >> 12) & 0xF);
        result.val = double(r | g << 8 | b << 16 | a << 24);
        return 1;
    }
    case 9:
    {
        // A one-channel float pixel still gives four elements, with zeros after the first, so a
        // caller can index it like the four-channel formats.
        const double values[4] = {double(Buffer_HalfToFloat(u16(0))), 0, 0, 0};
        Array_FromReals(result, 4, values);
        return 1;
    }
    case 10:
    {
        const double values[4] = {f32(0), 0, 0, 0};
        Array_FromReals(result, 4, values);
        return 1;
    }
    case 14:
    {
        double values[4];
        for (int32_t i = 0; i < 4; ++i) values[i] = double(Buffer_HalfToFloat(u16(i)));
        Array_FromReals(result, 4, values);
        return 1;
    }
    case 15:
    {
        const double values[4] = {f32(0), f32(1), f32(2), f32(3)};
        Array_FromReals(result, 4, values);
        return 1;
    }
    default: return -1;
    }
}

// ---------------------------------------------------------------------------
// Arrays.

void Array_FromReals(RValue& result, int32_t n, const double* values)
{
    // The old value of result goes first, so values must not point into storage that result alone
    // keeps alive. Only val is written below, which relies on the resized items already being
    // reals.
    RValue_FreeIfRefCounted(&result);
    RValueArray* array = Array_Create();
    RValueArray_Resize(array, n);
    for (int32_t i = 0; i < n; ++i) RValueArray_Item(array, i)->val = values[i];
    RValue_SetArray(&result, array);
}

// A non-null text wins for its item; otherwise the number is used, or 0 when numbers is null.
// Either table may therefore be null.
void Array_FromNumbersOrStrings(RValue& result, int32_t n, const double* numbers, const char* const* texts)
{
    RValue_FreeIfRefCounted(&result);
    RValueArray* array = Array_Create();
    RValueArray_Resize(array, n);
    for (int32_t i = 0; i < n; ++i)
    {
        RValue* item = RValueArray_Item(array, i);
        if (texts && texts[i])
            RValue_SetString(item, texts[i]);
        else
            item->val = numbers ? numbers[i] : 0.0;
    }
    RValue_SetArray(&result, array);
}

// Does nothing when arrayValue is not an array. The value is copy-constructed straight into the
// new last slot.
void Array_AppendValue(RValue& arrayValue, const RValue& value)
{
    if (arrayValue.Kind() != VALUE_ARRAY || !arrayValue.pArray) return;
    RValueArray* array = arrayValue.pArray;
    const int32_t at = array->m_Length;
    RValueArray_Resize(array, at + 1);
    // The new slot holds no value yet: it is set, never released.
    RValue* slot = RValueArray_Item(array, at);
    RValue_SetUndefined(slot);
    GCOwnerScope owner(static_cast<KXObjectBase*>(array->m_pHolder));
    new (slot) RValue(value);
}

// -1 marks a value that is not an array, which keeps it apart from an empty array's 0.
int32_t Array_GetLength(const RValue& value)
{
    if (value.Kind() != VALUE_ARRAY || !value.pArray) return -1;
    return value.pArray->m_Length;
}
