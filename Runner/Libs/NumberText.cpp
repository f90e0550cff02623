#include "Libs/NumberText.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <locale.h>
#include <string>

namespace
{
// Every exact double has at most 767 significant digits; asking for more only
// adds zeros, which are dropped anyway.
constexpr int kMaxSignificantDigits = 770;

size_t Fail(char* buf, size_t cap)
{
    if (cap > 0)
        buf[0] = '\0';
    return 0;
}

// Copies a literal text (with its NUL) when it fits.
size_t PutText(char* buf, size_t cap, const char* text, size_t len)
{
    if (cap < len + 1)
        return Fail(buf, cap);
    std::memcpy(buf, text, len + 1);
    return len;
}

// Lays out nd digits with point position decpt in positional form (see the
// header). Returns the length, or 0 when it does not fit.
size_t LayOutPositional(char* buf, size_t cap, bool negative, const char* digits, int nd, int decpt)
{
    size_t len = negative ? 1 : 0;
    if (decpt <= 0)
        len += 1 + (-decpt) + nd;
    else
        len += std::max(nd, decpt) + (nd > decpt ? 1 : 0);
    if (cap < len + 1)
        return Fail(buf, cap);

    char* o = buf;
    if (negative)
        *o++ = '-';
    if (decpt <= 0)
    {
        *o++ = '.';
        std::memset(o, '0', -decpt);
        o += -decpt;
        std::memcpy(o, digits, nd);
        o += nd;
    }
    else if (nd > decpt)
    {
        std::memcpy(o, digits, decpt);
        o += decpt;
        *o++ = '.';
        std::memcpy(o, digits + decpt, nd - decpt);
        o += nd - decpt;
    }
    else
    {
        std::memcpy(o, digits, nd);
        o += nd;
        std::memset(o, '0', decpt - nd);
        o += decpt - nd;
    }
    *o = '\0';
    return len;
}

// Turns std::to_chars scientific text of a finite non-zero value,
// "[-]d[.ddd]e(+|-)xx[x]", into the engine's layout. That text already has
// the exponent form's shape (at least two exponent digits, always a sign), so
// the exponent form only drops trailing zeros; the positional forms are laid
// out from the digit run. The text is changed in place.
size_t FromScientific(char* buf, size_t cap, char* text, char* textEnd, size_t textCap, bool dropZeros)
{
    const bool negative = text[0] == '-';
    char* mantissa = text + (negative ? 1 : 0);
    char* e = textEnd[-4] == 'e' ? textEnd - 4 : textEnd - 5;
    int exponent = 0;
    for (const char* q = e + 2; q < textEnd; ++q)
        exponent = exponent * 10 + (*q - '0');
    if (e[1] == '-')
        exponent = -exponent;

    char* mantissaEnd = e;
    const bool hasPoint = mantissa[1] == '.';
    if (dropZeros && hasPoint)
    {
        // The leading digit is not zero, so this stops at the point at worst.
        while (mantissaEnd[-1] == '0')
            --mantissaEnd;
        if (mantissaEnd[-1] == '.')
            --mantissaEnd;
    }
    const int nd = static_cast<int>(mantissaEnd - mantissa) - (mantissaEnd - mantissa > 1 ? 1 : 0);
    const int decpt = exponent + 1;

    if (decpt <= -4 || decpt > nd + 5)
    {
        const size_t head = static_cast<size_t>(mantissaEnd - text);
        const size_t tail = static_cast<size_t>(textEnd - e);
        if (cap < head + tail + 1)
            return Fail(buf, cap);
        if (mantissaEnd == e && cap >= kNumberTextShortestCapacity && textCap >= kNumberTextShortestCapacity)
            std::memcpy(buf, text, kNumberTextShortestCapacity);  // one fixed-size copy is cheapest
        else
        {
            std::memcpy(buf, text, head);
            std::memcpy(buf + head, e, tail);
        }
        buf[head + tail] = '\0';
        return head + tail;
    }
    if (hasPoint)
    {
        // Move the leading digit next to the others to make one run.
        mantissa[1] = mantissa[0];
        ++mantissa;
    }
    return LayOutPositional(buf, cap, negative, mantissa, nd, decpt);
}

// Handles the values that have no digits. Returns true when it did.
bool FormatSpecial(char* buf, size_t cap, double value, size_t* len)
{
    if (std::isnan(value))
        *len = PutText(buf, cap, "NaN", 3);
    else if (std::isinf(value))
        *len = value < 0 ? PutText(buf, cap, "-Infinity", 9) : PutText(buf, cap, "Infinity", 8);
    else if (value == 0.0)
        *len = PutText(buf, cap, "0", 1);
    else
        return false;
    return true;
}

bool IsCSpace(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

int HexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    const char lower = static_cast<char>(c | 0x20);
    if (lower >= 'a' && lower <= 'f')
        return lower - 'a' + 10;
    return -1;
}

// The C locale, for the rare texts std::from_chars reports out of range.
locale_t CLocale()
{
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

// from_chars leaves its result unset when the text is out of range, where
// strtod gives infinity or zero (or a denormal); let strtod decide which.
double OutOfRangeValue(const char* first, const char* last, bool hex)
{
    std::string text(hex ? "0x" : "");
    text.append(first, last);
    return strtod_l(text.c_str(), nullptr, CLocale());
}

// Reads a run of digits in `base` (2, 10 or 16) after optional white space
// and sign, as strtoll/strtoull do. Returns false when no digit was read;
// otherwise the magnitude (saturated at UINT64_MAX), the sign and whether it
// saturated.
struct DigitRun
{
    uint64_t magnitude = 0;
    bool negative = false;
    bool overflow = false;
};

bool ReadDigitRun(const char* p, const char* end, int base, bool hexPrefix, DigitRun* run)
{
    const char* s = p;
    while (s < end && IsCSpace(*s))
        ++s;
    if (s < end && (*s == '+' || *s == '-'))
        run->negative = *s++ == '-';
    // strtoull in base 16 takes an optional "0x" when a hex digit follows it.
    if (hexPrefix && end - s >= 3 && s[0] == '0' && (s[1] | 0x20) == 'x' && HexDigitValue(s[2]) >= 0)
        s += 2;
    const char* digitsStart = s;
    uint64_t value = 0;
    for (; s < end; ++s)
    {
        const int digit = HexDigitValue(*s);
        if (digit < 0 || digit >= base)
            break;
        if (value > (std::numeric_limits<uint64_t>::max() - digit) / base)
            run->overflow = true;
        else
            value = value * base + digit;
    }
    run->magnitude = run->overflow ? std::numeric_limits<uint64_t>::max() : value;
    return s != digitsStart;
}

// Signed conversion in the range [min, max] with strtol-style saturation.
bool ParseSigned(const char* p, const char* end, int64_t min, int64_t max, int64_t* out)
{
    int base = 10;
    if (end - p >= 2 && p[0] == '0' && p[1] == 'b')
    {
        base = 2;
        p += 2;
    }
    DigitRun run;
    if (!ReadDigitRun(p, end, base, false, &run))
    {
        *out = 0;
        return false;
    }
    if (run.negative)
        *out = run.magnitude > static_cast<uint64_t>(max) + 1 ? min : static_cast<int64_t>(0 - run.magnitude);
    else
        *out = run.magnitude > static_cast<uint64_t>(max) ? max : static_cast<int64_t>(run.magnitude);
    return true;
}

bool StartsWith(const char* p, const char* end, const char* text, size_t len)
{
    return static_cast<size_t>(end - p) >= len && std::memcmp(p, text, len) == 0;
}
} // namespace

// ---------------------------------------------------------------------------

size_t NumberText_FormatShortest(char* buf, size_t cap, double value)
{
    size_t len;
    if (FormatSpecial(buf, cap, value, &len))
        return len;
    char text[32];
    const auto r = std::to_chars(text, text + sizeof text, value, std::chars_format::scientific);
    return FromScientific(buf, cap, text, r.ptr, sizeof text, false);
}

size_t NumberText_FormatDigits(char* buf, size_t cap, double value, int digits)
{
    if (digits <= 0)
        return NumberText_FormatShortest(buf, cap, value);
    size_t len;
    if (FormatSpecial(buf, cap, value, &len))
        return len;
    digits = std::min(digits, kMaxSignificantDigits);
    char text[kMaxSignificantDigits + 16];  // sign, point, "e-324"
    const auto r = std::to_chars(text, text + sizeof text, value, std::chars_format::scientific, digits - 1);
    return FromScientific(buf, cap, text, r.ptr, sizeof text, true);
}

size_t NumberText_FormatPrintfG(char* buf, size_t cap, double value, int precision)
{
    if (precision < 0)
        precision = 6;
    if (cap == 0)
        return 0;
    const auto r = std::to_chars(buf, buf + cap - 1, value, std::chars_format::general, precision);
    if (r.ec != std::errc())
        return Fail(buf, cap);
    *r.ptr = '\0';
    return static_cast<size_t>(r.ptr - buf);
}

size_t NumberText_FormatFixed(char* buf, size_t cap, double value, int decimals)
{
    if (decimals < 0)
        decimals = 6;
    if (cap == 0)
        return 0;
    const auto r = std::to_chars(buf, buf + cap - 1, value, std::chars_format::fixed, decimals);
    if (r.ec != std::errc())
        return Fail(buf, cap);
    *r.ptr = '\0';
    return static_cast<size_t>(r.ptr - buf);
}

size_t NumberText_FormatInt64(char* buf, size_t cap, int64_t value)
{
    if (cap == 0)
        return 0;
    const auto r = std::to_chars(buf, buf + cap - 1, value);
    if (r.ec != std::errc())
        return Fail(buf, cap);
    *r.ptr = '\0';
    return static_cast<size_t>(r.ptr - buf);
}

// ---------------------------------------------------------------------------

const char* NumberText_ScanDouble(const char* p, const char* end, double* out)
{
    const char* s = p;
    while (s < end && IsCSpace(*s))
        ++s;
    bool negative = false;
    if (s < end && (*s == '+' || *s == '-'))
        negative = *s++ == '-';
    // from_chars takes no "+" and would take a second "-"; strtod takes neither.
    if (s == end || *s == '+' || *s == '-')
    {
        *out = 0.0;
        return p;
    }

    // "0x" counts as a hex prefix only when a hex digit (perhaps after the
    // point) follows; otherwise strtod reads the "0" alone.
    bool hex = false;
    if (end - s >= 3 && s[0] == '0' && (s[1] | 0x20) == 'x')
    {
        const char* h = s + 2;
        hex = HexDigitValue(h[0]) >= 0 || (h[0] == '.' && h + 1 < end && HexDigitValue(h[1]) >= 0);
    }
    const char* first = hex ? s + 2 : s;
    double value = 0.0;
    const auto r = std::from_chars(first, end, value, hex ? std::chars_format::hex : std::chars_format::general);
    if (r.ec == std::errc::invalid_argument)
    {
        *out = 0.0;
        return p;
    }
    if (r.ec == std::errc::result_out_of_range)
        value = OutOfRangeValue(first, r.ptr, hex);
    *out = negative ? -value : value;
    return r.ptr;
}

bool NumberText_ParseReal(const char* p, const char* end, double* out)
{
    if (end - p >= 2 && p[0] == '0' && p[1] == 'b')
    {
        int64_t bits;
        const bool ok = ParseSigned(p, end, std::numeric_limits<int64_t>::min(),
                                    std::numeric_limits<int64_t>::max(), &bits);
        *out = static_cast<double>(bits);
        return ok;
    }
    if (NumberText_ScanDouble(p, end, out) != p)
        return true;
    if (StartsWith(p, end, "ref ", 4))
        return NumberText_ScanDouble(p + 4, end, out) != p + 4;
    return false;
}

bool NumberText_ParseInt64(const char* p, const char* end, int64_t* out)
{
    return ParseSigned(p, end, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(), out);
}

bool NumberText_ParseInt32(const char* p, const char* end, int32_t* out)
{
    int64_t value;
    const bool ok =
        ParseSigned(p, end, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(), &value);
    *out = static_cast<int32_t>(value);
    return ok;
}

bool NumberText_ParseHex(const char* p, const char* end, uint64_t* out)
{
    DigitRun run;
    if (!ReadDigitRun(p, end, 16, true, &run))
    {
        *out = 0;
        return false;
    }
    *out = run.negative && !run.overflow ? 0 - run.magnitude : run.magnitude;
    return true;
}

const char* NumberText_ScanScriptNumber(const char* p, const char* end, bool int64Result,
                                        NumberTextScriptNumber* out)
{
    *out = NumberTextScriptNumber();
    if (p == end)
        return nullptr;
    if (end - p >= 2 && p[0] == '0' && (p[1] | 0x20) == 'x')
    {
        const char* s = p + 2;
        uint64_t value = 0;
        for (int digit; s < end && (digit = HexDigitValue(*s)) >= 0; ++s)
            value = value * 16 + static_cast<uint64_t>(digit);
        if (s == p + 2)
            return nullptr;
        const auto signedValue = static_cast<int64_t>(value);
        if (!int64Result && signedValue >= std::numeric_limits<int32_t>::min() &&
            signedValue <= std::numeric_limits<int32_t>::max())
            out->number = static_cast<double>(signedValue);
        else
        {
            out->isInt64 = true;
            out->int64 = signedValue;
        }
        return s;
    }
    const double infinity = std::numeric_limits<double>::infinity();
    if (StartsWith(p, end, "Infinity", 8))
    {
        out->number = infinity;
        return p + 8;
    }
    if (StartsWith(p, end, "+Infinity", 9) || StartsWith(p, end, "-Infinity", 9))
    {
        out->number = p[0] == '-' ? -infinity : infinity;
        return p + 9;
    }
    const char c = p[0];
    if ((c >= '0' && c <= '9') || c == '.' || c == '+' || c == '-')
    {
        const char* s = NumberText_ScanDouble(p, end, &out->number);
        return s == p ? nullptr : s;
    }
    return nullptr;
}

// ---------------------------------------------------------------------------

int64_t NumberText_SaturateInt64(double value)
{
    if (std::isnan(value))
        return 0;
    if (value >= 9223372036854775808.0)
        return std::numeric_limits<int64_t>::max();
    if (value < -9223372036854775808.0)
        return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(value);
}

uint32_t NumberText_WrapUint32(double value)
{
    if (!std::isfinite(value))
        return 0;
    const double magnitude = std::fabs(value);
    uint32_t low;
    if (magnitude < 9223372036854775808.0)
        low = static_cast<uint32_t>(static_cast<uint64_t>(magnitude));
    else
    {
        // An integer of 2^63 or more: 53 significant bits shifted left by at
        // least 11, so only a shift below 32 leaves bits in the low word.
        uint64_t bits;
        std::memcpy(&bits, &magnitude, sizeof bits);
        const int shift = static_cast<int>(bits >> 52) - 1075;
        const uint64_t mantissa = (bits & ((uint64_t{1} << 52) - 1)) | (uint64_t{1} << 52);
        low = shift >= 32 ? 0u : static_cast<uint32_t>(mantissa << shift);
    }
    return value < 0 ? 0u - low : low;
}
