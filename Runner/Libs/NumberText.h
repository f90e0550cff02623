#pragma once
#include <cstddef>
#include <cstdint>
#if defined(__SSE2__) && defined(__x86_64__)
#include <emmintrin.h>
#endif

// Number text for the engine: doubles to text and text to numbers, the same on
// every machine whatever the process locale (the engine switches locales for
// case mapping, and a comma decimal point must never leak into script text).
//
// Formatting functions write into the caller's buffer, always end the text
// with a NUL when the buffer has room for one, and return the text's length
// without the NUL. When the text does not fit they return 0 and leave an
// empty text (every successful result is at least one character long).

// ---------------------------------------------------------------------------
// Shortest and fixed-digit text in the engine's number style.
//
// The digits are either the shortest run that reads back as the same double,
// or the value correctly rounded to a given number of significant digits
// (exact halves go to the even digit); trailing zeros are always dropped.
// The layout of those nd digits, with the decimal point position decpt
// (value = 0.d1d2d3... x 10^decpt), is:
//   - exponent form when decpt <= -4 or decpt > nd + 5: the first digit, a
//     point and the remaining digits only when there are any, then "e", the
//     exponent's sign ("+" or "-") and at least two exponent digits:
//     1e-05, 1.5e+300, 5e-324, 1.2345e+21;
//   - a value below 1: a point with no zero before it, decpt zeros, the
//     digits: .5, .001234;
//   - otherwise the digits with the point after decpt of them (no point when
//     nothing follows it), padded with zeros up to the point: 123.45, 100000.
// A minus sign leads negative values. Special values: "NaN", "Infinity",
// "-Infinity", and "0" for zero of either sign (script text never shows -0).

// Buffer size that holds any shortest text with its NUL.
inline constexpr size_t kNumberTextShortestCapacity = 32;

// Shortest text that reads back as the same double.
size_t NumberText_FormatShortest(char* buf, size_t cap, double value);

// The value rounded to `digits` significant digits (trailing zeros dropped);
// digits <= 0 gives the shortest text. Needs at most digits + 8 bytes.
size_t NumberText_FormatDigits(char* buf, size_t cap, double value, int digits);

// ---------------------------------------------------------------------------
// printf-style text, as printf gives it in the "C" locale.

// "%.*g": `precision` significant digits (0 counts as 1, negative as 6),
// trailing zeros removed, exponent form for exponents below -4 or at least the
// precision. Non-finite values read "inf", "-inf", "nan" or "-nan".
size_t NumberText_FormatPrintfG(char* buf, size_t cap, double value, int precision = 6);

// "%.*f": fixed point with `decimals` digits after the point (negative counts
// as 6). Needs at most NumberText_FixedCapacity(decimals) bytes.
size_t NumberText_FormatFixed(char* buf, size_t cap, double value, int decimals);
constexpr size_t NumberText_FixedCapacity(int decimals)
{
    // Sign, 309 integer digits, the point, the decimals and the NUL.
    return 312 + static_cast<size_t>(decimals < 0 ? 6 : decimals);
}

// "%lld" (and "%d" for 32-bit values). 21 bytes always suffice.
size_t NumberText_FormatInt64(char* buf, size_t cap, int64_t value);

// ---------------------------------------------------------------------------
// Text to numbers. Texts are byte ranges [p, end); they need not end in a NUL.

// The C library's strtod in the "C" locale: leading white space (space, \t,
// \n, \v, \f, \r), an optional sign, then the longest decimal, hexadecimal
// ("0x" with an optional binary exponent "p"), "inf", "infinity", "nan" or
// "nan(...)" prefix, letter case ignored. Values too large become infinity,
// values too small zero or a denormal. Returns the end of the number, or p
// (with 0 stored) when no number starts the text.
const char* NumberText_ScanDouble(const char* p, const char* end, double* out);

// The engine's real-number reading of a text: "0b" at the very start reads
// the rest as a base-2 integer; otherwise the strtod prefix above; failing
// that, a text beginning "ref " is read after those four characters. True
// when a number was read; what follows it is ignored. On failure *out is 0.
bool NumberText_ParseReal(const char* p, const char* end, double* out);

// Integers as the C library's string-to-integer conversions read them
// (leading white space, optional sign, digits; a result outside the type's
// range saturates at its limit): "0b" at the very start reads base 2 from the
// third character, anything else base 10. True when at least one digit was
// read; on failure *out is 0. The 32-bit form keeps a 32-bit long's range.
bool NumberText_ParseInt64(const char* p, const char* end, int64_t* out);
bool NumberText_ParseInt32(const char* p, const char* end, int32_t* out);

// Hexadecimal text as an unsigned 64-bit value (strtoull in base 16: leading
// white space, optional sign, optional "0x", hex digits; a minus negates
// modulo 2^64, overflow saturates at the maximum). True when a digit was read.
bool NumberText_ParseHex(const char* p, const char* end, uint64_t* out);

// A number at the start of a script text, by the script object runtime's
// rules; the caller skips white space before and after it.
//   "0x"/"0X": hex digits accumulated in 64 bits (wrapping) up to the first
//     non-digit; a result within the signed 32-bit range is a number, a larger
//     one (or any one when int64 results are asked for) an int64;
//   "Infinity", "+Infinity", "-Infinity";
//   a digit, ".", "+" or "-": NumberText_ScanDouble.
// Returns the end of the number, or nullptr when the text does not start with
// one (the caller's NaN).
struct NumberTextScriptNumber
{
    double number = 0.0;
    int64_t int64 = 0;
    bool isInt64 = false;
};
const char* NumberText_ScanScriptNumber(const char* p, const char* end, bool int64Result,
                                        NumberTextScriptNumber* out);

// ---------------------------------------------------------------------------
// Doubles to integers, defined for every input.

// Truncation toward zero into 32 bits; NaN and values outside the int32 range
// give INT32_MIN (the processor's "integer indefinite"). Inline: the
// operators of the script machine take it on every bitwise step.
inline int32_t NumberText_TruncInt32(double value)
{
#if defined(__SSE2__) && defined(__x86_64__)
    return _mm_cvttsd_si32(_mm_set_sd(value)); // INT32_MIN for NaN and out of range, as below
#else
    if (value > -2147483649.0 && value < 2147483648.0) return static_cast<int32_t>(value);
    return INT32_MIN;
#endif
}

// Truncation toward zero into 64 bits; NaN and values outside the int64 range
// give INT64_MIN. A caller that asks whether a double is integral compares
// the double with this result converted back, which then differs.
inline int64_t NumberText_TruncInt64(double value)
{
#if defined(__SSE2__) && defined(__x86_64__)
    return _mm_cvttsd_si64(_mm_set_sd(value)); // INT64_MIN for NaN and out of range, as below
#else
    if (value >= -9223372036854775808.0 && value < 9223372036854775808.0) return static_cast<int64_t>(value);
    return INT64_MIN;
#endif
}

// Truncation toward zero into 64 bits; NaN gives 0, values beyond either end
// (infinities included) the nearest limit.
int64_t NumberText_SaturateInt64(double value);

// The low 32 bits of the value truncated toward zero, taken as an exact
// integer however large (arithmetic modulo 2^32); NaN and infinities give 0.
uint32_t NumberText_WrapUint32(double value);
