/*
 * Checks the conversions between numbers and text declared in Libs/NumberText.h, both ways, along
 * with the double-to-integer conversions. Fixed tables pin the chosen layouts and edge cases, and
 * seeded random loops compare results with the C and C++ standard libraries. Formatted text passes
 * through Shortest or Digits, which also check the returned length, and Canonical reduces two
 * texts to a common form where the layouts differ by design. Scanners take a begin and an end
 * pointer, so the tests check how far they read as well as the value. The tests share no state:
 * each random loop seeds its own generator and repeats the same sequence on every run.
 */
#include "Libs/NumberText.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <charconv>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>

namespace
{
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Comparing bit patterns is stricter than ==: it tells -0.0 from 0.0, and a result that is off by
// one unit in the last place shows up as a difference.
uint64_t Bits(double d)
{
    uint64_t b;
    std::memcpy(&b, &d, sizeof b);
    return b;
}

// Any 64-bit pattern is accepted, so random input also yields infinities and NaNs, which callers
// filter out where their check can't handle them.
double FromBits(uint64_t b)
{
    double d;
    std::memcpy(&d, &b, sizeof d);
    return d;
}

// Returns a std::string so that EXPECT_EQ against a table's const char* compares characters and
// not addresses. The length check catches a returned count that disagrees with where the
// terminator was written.
std::string Shortest(double d)
{
    char buf[kNumberTextShortestCapacity];
    const size_t n = NumberText_FormatShortest(buf, sizeof buf, d);
    EXPECT_EQ(n, std::strlen(buf));
    return buf;
}

// The buffer is far larger than everyday numbers need because the digit count may exceed what a
// double holds: the denormal test below gets 757 characters back.
std::string Digits(double d, int digits)
{
    char buf[1024];
    const size_t n = NumberText_FormatDigits(buf, sizeof buf, d, digits);
    EXPECT_EQ(n, std::strlen(buf));
    return buf;
}

// The end pointer is the terminator's own address, so the range passed to a scanner leaves the NUL
// out.
const char* End(const char* s) { return s + std::strlen(s); }

// A number text reduced to "digits e exponent" with the exponent of the first
// digit, so that two layouts of one decimal value compare equal.
std::string Canonical(const std::string& text)
{
    std::string digits;
    // Counts the digits in front of the decimal point; -1 means that no point has been seen yet.
    int pointAt = -1;
    int exponent = 0;
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && text[i] == '-')
    {
        negative = true;
        ++i;
    }
    for (; i < text.size() && text[i] != 'e'; ++i)
    {
        if (text[i] == '.')
            pointAt = static_cast<int>(digits.size());
        else
            digits += text[i];
    }
    // The loop stopped on the 'e', so the exponent starts one character later. atoi accepts its
    // sign and leading zeros, so "+06" gives 6 and "-05" gives -5.
    if (i < text.size())
        exponent = std::atoi(text.c_str() + i + 1);
    // Without a point the text is a whole number, and the point belongs after the last digit.
    if (pointAt < 0)
        pointAt = static_cast<int>(digits.size());
    size_t lead = 0;
    while (lead < digits.size() && digits[lead] == '0')
        ++lead;
    // Each leading zero removed moves the point one place left relative to the digits that remain.
    // "0.00123" collects "000123" with pointAt 1; dropping three zeros leaves "123" with pointAt
    // -2, and the result is "123e-3".
    digits.erase(0, lead);
    pointAt -= static_cast<int>(lead);
    // Trailing zeros can go without touching pointAt, which is counted from the left. This makes
    // "1230" and "1.23e+03" both come out as "123e3".
    while (!digits.empty() && digits.back() == '0')
        digits.pop_back();
    // Only nonzero finite numbers have one canonical form. For zero all digits are stripped and
    // the exponent depends on how many zeros were written: "0" gives "e-1" but "0.00" gives "e-3".
    // Callers therefore skip zero.
    return (negative ? "-" : "") + digits + "e" + std::to_string(pointAt - 1 + exponent);
}
} // namespace

// ---------------------------------------------------------------------------
// Shortest text and its layout.

TEST(NumberTextShortest, LayoutTable)
{
    struct Case
    {
        double value;
        const char* text;
    };
    // The layout depends on the number of shortest digits as well as on the size. 1230000 has 3
    // digits and decpt 7, within 3 + 5, so it stays positional; 123000000 has decpt 9 and switches
    // to an exponent. 12345600000 has 6 digits and decpt 11, exactly at the limit. A value below
    // one has no zero before the point, and neither negative zero nor a negative NaN shows its
    // sign.
    const Case cases[] = {
        {1.0, "1"},
        {-1.0, "-1"},
        {0.5, ".5"},
        {-0.25, "-.25"},
        {0.1, ".1"},
        {0.30000000000000004, ".30000000000000004"},
        {123.456, "123.456"},
        {1e-4, ".0001"},         // decpt -3: still positional
        {0.000123, ".000123"},
        {1e-5, "1e-05"},         // decpt -4: exponent form, two exponent digits
        {1.5e-5, "1.5e-05"},
        {-1.5e-7, "-1.5e-07"},
        {100000.0, "100000"},    // decpt 6 = digits + 5
        {1e6, "1e+06"},          // decpt 7 > digits + 5
        {1230000.0, "1230000"},
        {123000000.0, "1.23e+08"},
        {12345600000.0, "12345600000"},
        {123456000000.0, "1.23456e+11"},
        {1e15, "1e+15"},
        {1e20, "1e+20"},
        {1e23, "1e+23"},         // shortest, not 9.999999999999999e+22
        {1e100, "1e+100"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
        {2.2250738585072014e-308, "2.2250738585072014e-308"}, // smallest normal
        {2.225073858507201e-308, "2.225073858507201e-308"},   // largest denormal
        {5e-324, "5e-324"},                                   // smallest denormal
        {-5e-324, "-5e-324"},
        {9007199254740992.0, "9007199254740992"},              // 2^53
        {9007199254740994.0, "9007199254740994"},
        {9223372036854775807.0, "9223372036854776000"},       // INT64_MAX as a double
        {-9223372036854775808.0, "-9223372036854776000"},     // INT64_MIN
        {4294967295.0, "4294967295"},
        {0.0, "0"},
        {-0.0, "0"},
        {kNaN, "NaN"},
        {-kNaN, "NaN"},
        {kInf, "Infinity"},
        {-kInf, "-Infinity"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Shortest(c.value), c.text) << "value " << c.value;
}

TEST(NumberTextShortest, PowersOfTenSwitchNotation)
{
    // One digit: positional from 1e-4 to 1e5, exponent form outside.
    for (int e = -320; e <= 308; ++e)
    {
        // Parsing the decimal text gives the double nearest to the power of ten; computing the
        // power in floating point could land on a neighbour, whose shortest text is longer.
        const double value = std::strtod(("1e" + std::to_string(e)).c_str(), nullptr);
        std::string expected;
        if (e < -4 || e > 5)
        {
            char exp[16];
            // Pads the exponent to at least two digits but doesn't cut longer ones: -5 becomes
            // "-05" and 100 becomes "+100".
            std::snprintf(exp, sizeof exp, "%c%02d", e < 0 ? '-' : '+', e < 0 ? -e : e);
            expected = std::string("1e") + exp;
        }
        else if (e < 0)
            expected = "." + std::string(-e - 1, '0') + "1";
        else
            expected = "1" + std::string(e, '0');
        EXPECT_EQ(Shortest(value), expected) << "1e" << e;
    }
}

TEST(NumberTextShortest, RandomDoublesReadBackToTheSameBits)
{
    std::mt19937_64 random(0x5eed1234u);
    char buf[kNumberTextShortestCapacity];
    for (int i = 0; i < 1'000'000; ++i)
    {
        // Half raw bit patterns (every exponent, denormals included), half
        // values of everyday size.
        double value = (i & 1) ? FromBits(random())
                               : std::ldexp(static_cast<double>(random() >> 11), -53) * 2e6 - 1e6;
        // Infinity and NaN have no digits to compare. Zero is skipped because its text drops the
        // sign, so -0.0 would read back as +0.0 and fail the bit comparison.
        if (!std::isfinite(value) || value == 0.0)
            continue;
        const size_t n = NumberText_FormatShortest(buf, sizeof buf, value);
        ASSERT_GT(n, 0u);
        double back = 0.0;
        const char* end = NumberText_ScanDouble(buf, buf + n, &back);
        // The scanner must consume exactly what the formatter wrote. ASSERT is used in this loop
        // so that one defect ends the test instead of reporting up to a million failures.
        ASSERT_EQ(end, buf + n) << buf;
        ASSERT_EQ(Bits(back), Bits(value)) << buf;
        // The same decimal as the standard library's shortest digits.
        char ref[64];
        // A round trip alone would also pass with needlessly long digits, so the digits are
        // compared with to_chars, which gives the shortest ones when no precision is passed. It
        // writes no terminator, hence the string built from the two pointers.
        const auto r = std::to_chars(ref, ref + sizeof ref, value, std::chars_format::scientific);
        ASSERT_EQ(Canonical(buf), Canonical(std::string(ref, r.ptr))) << buf;
    }
}

// ---------------------------------------------------------------------------
// A given number of significant digits.

TEST(NumberTextDigits, Table)
{
    struct Case
    {
        double value;
        int digits;
        const char* text;
    };
    // Notation is chosen after rounding. 99999.5 to 5 digits becomes the single digit 1 with decpt
    // 6, which is still positional, while 999999.5 to 6 digits becomes 1 with decpt 7 and takes an
    // exponent. Halves go to even only when the double is exactly a half, as 2.5 and 0.125 are.
    const Case cases[] = {
        {1.0 / 3.0, 5, ".33333"},
        {2.0 / 3.0, 3, ".667"},
        {2.5, 1, "2"},              // exact half: to the even digit
        {3.5, 1, "4"},
        {-2.5, 1, "-2"},
        {0.125, 2, ".12"},
        {0.375, 2, ".38"},
        {1.0, 5, "1"},              // trailing zeros dropped
        {1.5, 17, "1.5"},
        {9.99, 2, "10"},            // carry into a new digit
        {99999.5, 5, "100000"},
        {999999.5, 6, "1e+06"},
        {123456.0, 3, "123000"},
        {123456789.0, 3, "1.23e+08"},
        {0.1, 17, ".10000000000000001"},
        {0.1, 20, ".10000000000000000555"},
        {0.1, 30, ".100000000000000005551115123126"},
        {1e23, 17, "9.9999999999999992e+22"},
        {5e-324, 3, "4.94e-324"},
        {1.7976931348623157e308, 1, "2e+308"},
        {0.00012345, 3, ".000123"},
        {0.000012345, 3, "1.23e-05"},
        {-0.0, 5, "0"},
        {kNaN, 5, "NaN"},
        {-kInf, 5, "-Infinity"},
        {1e23, 0, "1e+23"},         // no digit count: shortest
        {0.1, -3, ".1"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Digits(c.value, c.digits), c.text) << c.value << " to " << c.digits << " digits";
}

TEST(NumberTextDigits, ExactDigitsOfADenormal)
{
    // The smallest denormal has 751 significant digits; more are zeros.
    const std::string text = Digits(5e-324, 2000);
    EXPECT_EQ(text.substr(0, 20), "4.940656458412465441");
    EXPECT_EQ(text.substr(text.size() - 5), "e-324");
    // The 751 digits, the decimal point, and the five characters of "e-324".
    EXPECT_EQ(text.size(), 751u + 1 + 5);
    char ref[1024];
    // Prints 761 significant digits, ten more than the value has, so the reference is exact.
    // Canonical then strips the surplus zeros.
    std::snprintf(ref, sizeof ref, "%.760e", 5e-324);
    EXPECT_EQ(Canonical(text), Canonical(ref));
}

TEST(NumberTextDigits, RandomAgreeWithCorrectRounding)
{
    // glibc's printf rounds correctly with exact halves to even, as the digit
    // mode must.
    std::mt19937_64 random(77);
    for (int i = 0; i < 200'000; ++i)
    {
        const double value = FromBits(random());
        if (!std::isfinite(value) || value == 0.0)
            continue;
        // Gives 1 to 20 digits. Zero must not occur, since it would select the shortest mode
        // instead of a rounding.
        const int digits = 1 + static_cast<int>(random() % 20);
        char ref[64];
        // The precision of %e counts the digits after the point, and one more stands before it,
        // hence digits - 1.
        std::snprintf(ref, sizeof ref, "%.*e", digits - 1, value);
        ASSERT_EQ(Canonical(Digits(value, digits)), Canonical(ref)) << ref;
    }
    // Values with few digits give many exact halves.
    for (int i = 0; i < 100'000; ++i)
    {
        // Dividing by a power of two is exact, so these values have short binary fractions and can
        // fall exactly between two candidates. 2560 / 1024 is 2.5, for example, which must give 2
        // when rounded to one digit.
        const double value = static_cast<double>(random() % 2000000) / 1024.0;
        const int digits = 1 + static_cast<int>(random() % 8);
        char ref[64];
        std::snprintf(ref, sizeof ref, "%.*e", digits - 1, value);
        if (value != 0.0)
        {
            ASSERT_EQ(Canonical(Digits(value, digits)), Canonical(ref)) << ref;
        }
    }
}

TEST(NumberTextFormat, BufferTooSmallGivesEmptyText)
{
    char buf[32];
    // "-1.5e-07" is 8 characters: 9 bytes fit, 8 do not.
    EXPECT_EQ(NumberText_FormatShortest(buf, 9, -1.5e-7), 8u);
    EXPECT_STREQ(buf, "-1.5e-07");
    // Fills the buffer so that the empty string seen next must come from the failing call itself,
    // not from text left over from earlier.
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(NumberText_FormatShortest(buf, 8, -1.5e-7), 0u);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(NumberText_FormatShortest(buf, 3, kInf), 0u);
    // A null buffer of size zero must be reported as too small without being written to.
    EXPECT_EQ(NumberText_FormatShortest(nullptr, 0, 1.0), 0u);
    EXPECT_EQ(NumberText_FormatDigits(buf, 5, 1.0 / 3.0, 10), 0u);
    EXPECT_EQ(NumberText_FormatPrintfG(buf, 4, 0.125), 0u);
    EXPECT_STREQ(buf, "");
    // "2.50" has four characters, so five bytes are just enough with the terminator and four are
    // not.
    EXPECT_EQ(NumberText_FormatFixed(buf, 5, 2.5, 2), 4u);
    EXPECT_EQ(NumberText_FormatFixed(buf, 4, 2.5, 2), 0u);
    EXPECT_EQ(NumberText_FormatInt64(buf, 3, 100), 0u);
    EXPECT_EQ(NumberText_FormatInt64(nullptr, 0, 1), 0u);
}

// ---------------------------------------------------------------------------
// printf-style text.

TEST(NumberTextPrintf, Table)
{
    char buf[400];
    struct GCase
    {
        double value;
        int precision;
        const char* text;
    };
    // This style follows printf and differs from the shortest layout: the zero before the point
    // stays, negative zero keeps its sign, and infinity and NaN are in lower case. Precision 0
    // acts as one digit and a negative precision as the default of six.
    const GCase gCases[] = {
        {0.1, 6, "0.1"}, {1e20, 6, "1e+20"}, {100000.0, 6, "100000"}, {1e6, 6, "1e+06"},
        {1e-5, 6, "1e-05"}, {0.0001, 6, "0.0001"}, {2.5, 0, "2"}, {123456789.0, -1, "1.23457e+08"},
        {-0.0, 6, "-0"}, {kInf, 6, "inf"}, {-kInf, 6, "-inf"}, {kNaN, 6, "nan"},
    };
    for (const GCase& c : gCases)
    {
        EXPECT_EQ(NumberText_FormatPrintfG(buf, sizeof buf, c.value, c.precision), std::strlen(c.text));
        EXPECT_STREQ(buf, c.text);
    }
    NumberText_FormatFixed(buf, sizeof buf, 2.5, 2);
    EXPECT_STREQ(buf, "2.50");
    NumberText_FormatFixed(buf, sizeof buf, 1e20, 2);
    EXPECT_STREQ(buf, "100000000000000000000.00");
    NumberText_FormatFixed(buf, sizeof buf, -0.005, 2);
    EXPECT_STREQ(buf, "-0.01");  // -0.005 is slightly below the half
    NumberText_FormatFixed(buf, sizeof buf, 0.125, 2);
    EXPECT_STREQ(buf, "0.12");
    NumberText_FormatFixed(buf, sizeof buf, 1.0, -1);
    EXPECT_STREQ(buf, "1.000000");
    // The longest text for two decimals: a sign, 309 integer digits, the point and 2 decimals make
    // 313. Passing the computed capacity instead of sizeof buf proves that it has room for this
    // text and its terminator.
    EXPECT_EQ(NumberText_FormatFixed(buf, NumberText_FixedCapacity(2), -DBL_MAX, 2), 313u);
    // The magnitude of the smallest int64 has no positive int64 counterpart, so a formatter that
    // simply negates its input would overflow here.
    NumberText_FormatInt64(buf, sizeof buf, std::numeric_limits<int64_t>::min());
    EXPECT_STREQ(buf, "-9223372036854775808");
    NumberText_FormatInt64(buf, sizeof buf, std::numeric_limits<int64_t>::max());
    EXPECT_STREQ(buf, "9223372036854775807");
    NumberText_FormatInt64(buf, sizeof buf, 0);
    EXPECT_STREQ(buf, "0");
}

TEST(NumberTextPrintf, RandomAgreeWithPrintf)
{
    std::mt19937_64 random(99);
    char ours[400];
    char ref[400];
    for (int i = 0; i < 100'000; ++i)
    {
        // Odd rounds use raw bit patterns. Even rounds scale a 53-bit integer by 2^-40, which
        // gives values from 0 up to 8192 with many fraction bits to round.
        const double value = (i & 1) ? FromBits(random()) : std::ldexp(static_cast<double>(random() >> 11), -40);
        // How a NaN is spelled, including its sign, is left to the C library, so it is no reliable
        // reference. Infinities and zeros are still compared.
        if (std::isnan(value))
            continue;
        const int precision = static_cast<int>(random() % 18);
        NumberText_FormatPrintfG(ours, sizeof ours, value, precision);
        std::snprintf(ref, sizeof ref, "%.*g", precision, value);
        ASSERT_STREQ(ours, ref);
        NumberText_FormatFixed(ours, sizeof ours, value, 2);
        std::snprintf(ref, sizeof ref, "%.2f", value);
        ASSERT_STREQ(ours, ref);
        const auto integer = static_cast<int64_t>(random());
        NumberText_FormatInt64(ours, sizeof ours, integer);
        // int64_t may be long on some platforms, while %lld requires long long, hence the cast.
        std::snprintf(ref, sizeof ref, "%lld", static_cast<long long>(integer));
        ASSERT_STREQ(ours, ref);
    }
}

// ---------------------------------------------------------------------------
// Text to double: the C library's strtod in the C locale is the reference.

TEST(NumberTextScanDouble, MatchesStrtod)
{
    // Several entries sit on rounding borders. 2.4703282292062328e-324 is just above half the
    // smallest denormal and rounds up to it, while the text ending in 27 rounds to zero.
    // 9007199254740993 is 2^53 + 1, a tie that goes to the even neighbour 2^53.
    // 0x1.fffffffffffff8p1023 is a tie at the top of the range and becomes infinity.
    const char* texts[] = {
        "", " ", "  12.5xyz", "+5", "-5", "--5", "+-5", "-+5", "- 5", "0x1F", "0X1f", "0x", "0x.", "0x.8",
        "0xg", "0x1p3", "0x1.8p", "0x1.8p-", "-0x10", "0x-5", "0xinf", "1e5", "1e", "1e+", "1E-2", ".5", ".",
        "5.", ".e5", "inf", "-Infinity", "INFINITY", "infinit", "nan", "-nan", "NAN(abc_1)", "nan(", "1e400",
        "-1e400", "1e-400", "4e-324", "2.4703282292062328e-324", "2.4703282292062327e-324", "0x1p-1080",
        "0x1p2000", "-0x1p2000", "1e-310", "\t\n\v\f\r 7", "1,5", "0b101", "ref 5", "12abc", "00012", "1_000",
        "-0", "0.0000000000000000000000000000001e31", "1e99999999999999999999", "1e-99999999999999999999",
        "123456789012345678901234567890", "9007199254740993", "0x1.fffffffffffff8p1023",
    };
    for (const char* text : texts)
    {
        errno = 0;
        char* refEnd = nullptr;
        const double ref = std::strtod(text, &refEnd);
        // Starts from a value no text here produces, so a scanner that finds no number but leaves
        // the output untouched is caught: strtod returns 0 in that case.
        double value = -7.0;
        const char* end = NumberText_ScanDouble(text, End(text), &value);
        // An incomplete tail must be given back. "1e+" consumes only the "1", "0xg" only the "0",
        // and "infinit" only "inf"; text without a number consumes nothing.
        EXPECT_EQ(end - text, refEnd - text) << '"' << text << '"';
        // NaN never equals itself and its payload bits may differ between readers, so only the
        // kind and the sign are compared.
        if (std::isnan(ref))
        {
            EXPECT_TRUE(std::isnan(value)) << text;
            EXPECT_EQ(std::signbit(value), std::signbit(ref)) << text;
        }
        else
            EXPECT_EQ(Bits(value), Bits(ref)) << '"' << text << "\" gives " << value;
    }
}

TEST(NumberTextScanDouble, StopsAtTheRangeEnd)
{
    // The text need not end in a NUL: nothing past the range is read.
    const char text[] = "12345";
    double value = 0.0;
    EXPECT_EQ(NumberText_ScanDouble(text, text + 3, &value), text + 3);
    EXPECT_EQ(value, 123.0);
    // An empty range returns its start and stores 0, overwriting the 123 from the call before.
    EXPECT_EQ(NumberText_ScanDouble(text, text, &value), text);
    EXPECT_EQ(value, 0.0);
    const char hex[] = "0x1F";
    EXPECT_EQ(NumberText_ScanDouble(hex, hex + 2, &value), hex + 1);  // "0x" alone reads "0"
    EXPECT_EQ(NumberText_ScanDouble(hex, hex + 3, &value), hex + 3);
    EXPECT_EQ(value, 1.0);
}

TEST(NumberTextScanDouble, RandomTextsMatchStrtod)
{
    std::mt19937_64 random(4242);
    char text[64];
    for (int i = 0; i < 200'000; ++i)
    {
        const double value = FromBits(random());
        if (!std::isfinite(value))
            continue;
        // Rotates through 17 significant digits, 0 to 24 decimals in exponent form, and
        // hexadecimal notation.
        switch (i % 3)
        {
        case 0: std::snprintf(text, sizeof text, "%.17g", value); break;
        case 1: std::snprintf(text, sizeof text, "%.*e", static_cast<int>(random() % 25), value); break;
        default: std::snprintf(text, sizeof text, "%a", value); break;
        }
        double ours = 0.0;
        const char* end = NumberText_ScanDouble(text, End(text), &ours);
        ASSERT_EQ(end, End(text)) << text;
        // The reference is strtod on the same text, not the original value, because a text with
        // few decimals stands for another number. The largest double printed with no decimals is
        // "2e+308", which reads as infinity.
        ASSERT_EQ(Bits(ours), Bits(std::strtod(text, nullptr))) << text;
    }
}

// ---------------------------------------------------------------------------
// The engine's string readers.

TEST(NumberTextParse, RealTable)
{
    struct Case
    {
        const char* text;
        bool ok;
        double value;
    };
    // Text after a number is ignored, as in "12abc", and a "ref " prefix is skipped only if a
    // number follows. The binary prefix takes its minus sign after "0b", and without a binary
    // digit behind it the parse fails.
    const Case cases[] = {
        {"0b101", true, 5.0}, {"0b101x", true, 5.0}, {"0b-11", true, -3.0}, {"0b", false, 0.0},
        {"0b2", false, 0.0},  {" 0b11", true, 0.0},  // white space first: strtod reads the 0
        {"0B11", true, 0.0},  // upper-case B is no prefix
        {"ref 12", true, 12.0}, {"ref x", false, 0.0}, {"ref", false, 0.0}, {"abc", false, 0.0},
        {"12abc", true, 12.0}, {"", false, 0.0}, {"0x1F", true, 31.0}, {" 3 ", true, 3.0},
        {"-inf", true, -kInf}, {"1e3", true, 1000.0}, {".", false, 0.0},
    };
    for (const Case& c : cases)
    {
        // A failed parse must store 0, which this start value makes visible.
        double value = -7.0;
        EXPECT_EQ(NumberText_ParseReal(c.text, End(c.text), &value), c.ok) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
    }
}

TEST(NumberTextParse, IntegerTable)
{
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    struct Case
    {
        const char* text;
        bool ok;
        int64_t value64;
        int32_t value32;
    };
    // Out-of-range input still succeeds and clamps to the nearest limit of each width, so
    // 2147483648 is exact in 64 bits but becomes 2147483647 in 32. Hexadecimal isn't recognised
    // here: "0x10" reads just the leading 0. The smallest int32 is written as -2147483647 - 1
    // because 2147483648 doesn't fit in an int.
    const Case cases[] = {
        {"123", true, 123, 123},
        {"-123", true, -123, -123},
        {"  +7", true, 7, 7},
        {"12abc", true, 12, 12},
        {"1.5", true, 1, 1},
        {"abc", false, 0, 0},
        {"", false, 0, 0},
        {"-", false, 0, 0},
        {"0b101", true, 5, 5},
        {"0b", false, 0, 0},
        {"0x10", true, 0, 0},
        {"2147483647", true, 2147483647, 2147483647},
        {"2147483648", true, 2147483648, 2147483647},
        {"-2147483648", true, -2147483648LL, -2147483647 - 1},
        {"-2147483649", true, -2147483649LL, -2147483647 - 1},
        {"9223372036854775807", true, kMax, 2147483647},
        {"9223372036854775808", true, kMax, 2147483647},
        {"-9223372036854775808", true, kMin, -2147483647 - 1},
        {"-9223372036854775809", true, kMin, -2147483647 - 1},
        {"99999999999999999999999", true, kMax, 2147483647},
        {"0b1111111111111111111111111111111111111111111111111111111111111111", true, kMax, 2147483647},
    };
    for (const Case& c : cases)
    {
        int64_t v64 = -7;
        int32_t v32 = -7;
        EXPECT_EQ(NumberText_ParseInt64(c.text, End(c.text), &v64), c.ok) << c.text;
        EXPECT_EQ(v64, c.value64) << c.text;
        EXPECT_EQ(NumberText_ParseInt32(c.text, End(c.text), &v32), c.ok) << c.text;
        EXPECT_EQ(v32, c.value32) << c.text;
        // strtoll in base 10 also clamps on overflow, so it can confirm the decimal rows. The
        // binary prefix is unknown to it in that base: for "0b101" it would stop after the 0,
        // while 5 is expected.
        if (std::strncmp(c.text, "0b", 2) != 0)
        {
            EXPECT_EQ(v64, std::strtoll(c.text, nullptr, 10)) << c.text;
        }
    }
}

TEST(NumberTextParse, HexMatchesStrtoull)
{
    // Covers the odd corners of strtoull: " -1" is negated in unsigned arithmetic and gives all
    // ones, while too many digits give the maximum, even with a minus sign in front.
    const char* texts[] = {"ff", "0xFF", "0XaBc", "0x", "0xg", " -1", "+10", "FFFFFFFFFFFFFFFF",
                           "FFFFFFFFFFFFFFFFF", "-FFFFFFFFFFFFFFFFF", "g", "", "12 34"};
    for (const char* text : texts)
    {
        char* refEnd = nullptr;
        const unsigned long long ref = std::strtoull(text, &refEnd, 16);
        uint64_t value = 7;
        // strtoull leaves its end pointer at the start when it finds no digits, which is the case
        // where ParseHex must return false and store 0.
        EXPECT_EQ(NumberText_ParseHex(text, End(text), &value), refEnd != text) << text;
        EXPECT_EQ(value, ref) << text;
    }
}

TEST(NumberTextParse, ScriptNumberTable)
{
    struct Case
    {
        const char* text;
        bool int64Result;
        int consumed;  // -1: not a number
        bool isInt64;
        double number;
        int64_t int64;
    };
    // Unsigned hex is judged after wrapping to a signed 64-bit value. If the result fits in 32
    // bits it comes back as a double, otherwise as an int64: 0x7FFFFFFF is a double and 0x80000000
    // an int64, while sixteen F digits wrap to -1 and are a double again. With int64Result set,
    // even the small 0x10 comes back as an int64.
    const Case cases[] = {
        {"0x1F ", false, 4, false, 31.0, 0},
        {"0X1f", false, 4, false, 31.0, 0},
        {"0x", false, -1, false, 0, 0},
        {"0xg", false, -1, false, 0, 0},
        {"0x1FFFFFFFF", false, 11, true, 0, 0x1FFFFFFFF},
        {"0x7FFFFFFF", false, 10, false, 2147483647.0, 0},
        {"0x80000000", false, 10, true, 0, 0x80000000},
        {"0x10", true, 4, true, 0, 16},
        {"0xFFFFFFFFFFFFFFFF", false, 18, false, -1.0, 0},   // 64-bit wrap gives -1
        {"0x10000000000000001", false, 19, false, 1.0, 0},
        {"0x1.8", false, 3, false, 1.0, 0},                  // stops at the point
        {"12abc", false, 2, false, 12.0, 0},
        {"-Infinity", false, 9, false, -kInf, 0},
        {"+Infinity", false, 9, false, kInf, 0},
        {"Infinity ", false, 8, false, kInf, 0},
        {"infinity", false, -1, false, 0, 0},
        {"+inf", false, 4, false, kInf, 0},                  // the C reader's own spelling
        {"abc", false, -1, false, 0, 0},
        {".", false, -1, false, 0, 0},
        {"-", false, -1, false, 0, 0},
        {"", false, -1, false, 0, 0},
        {".5", false, 2, false, 0.5, 0},
        {"-0x10", false, 5, false, -16.0, 0},                // signed: the C reader's hex
        {"1e3", false, 3, false, 1000.0, 0},
    };
    for (const Case& c : cases)
    {
        NumberTextScriptNumber n;
        const char* end = NumberText_ScanScriptNumber(c.text, End(c.text), c.int64Result, &n);
        // This scanner reports "not a number" with a null pointer, unlike ScanDouble, which
        // returns the start of the text.
        if (c.consumed < 0)
        {
            EXPECT_EQ(end, nullptr) << c.text;
            continue;
        }
        // Has to be fatal, because the next line subtracts pointers and a null end would make that
        // meaningless.
        ASSERT_NE(end, nullptr) << c.text;
        EXPECT_EQ(end - c.text, c.consumed) << c.text;
        EXPECT_EQ(n.isInt64, c.isInt64) << c.text;
        // isInt64 says which of the two fields holds the result, so only that one is compared; the
        // other table column is just filled with 0.
        if (c.isInt64)
            EXPECT_EQ(n.int64, c.int64) << c.text;
        else
            EXPECT_EQ(n.number, c.number) << c.text;
    }
}

// ---------------------------------------------------------------------------
// Doubles to integers.

TEST(NumberTextIntegers, Table)
{
    constexpr int32_t kMin32 = std::numeric_limits<int32_t>::min();
    constexpr int64_t kMin64 = std::numeric_limits<int64_t>::min();
    constexpr int64_t kMax64 = std::numeric_limits<int64_t>::max();
    // 2^63 is exact as a double, whereas the largest int64 is not, so this is the first positive
    // value that no longer fits.
    const double two63 = 9223372036854775808.0;
    struct Case
    {
        double value;
        int32_t trunc32;
        int64_t trunc64;
        int64_t saturated;
        uint32_t wrapped;
    };
    // Every column drops the fraction first. Out of range, the Trunc functions give the minimum of
    // their type for both signs, while Saturate follows the sign and maps NaN to 0. Wrap keeps the
    // value modulo 2^32: -4294967301 leaves -5, which is 0xFFFFFFFB. At 2^84 neighbouring doubles
    // are 2^32 apart, so the low 32 bits are zero from there on.
    const Case cases[] = {
        {2.9, 2, 2, 2, 2u},
        {-2.9, -2, -2, -2, 0xFFFFFFFEu},
        {-1.5, -1, -1, -1, 0xFFFFFFFFu},
        {0.0, 0, 0, 0, 0u},
        {-0.0, 0, 0, 0, 0u},
        {3e9, kMin32, 3000000000, 3000000000, 3000000000u},
        {2147483647.9, 2147483647, 2147483647, 2147483647, 2147483647u},
        {2147483648.0, kMin32, 2147483648, 2147483648, 0x80000000u},
        {-2147483648.9, kMin32, -2147483648, -2147483648, 0x80000000u},
        {-2147483649.0, kMin32, -2147483649, -2147483649, 0x7FFFFFFFu},
        {4294967295.0, kMin32, 4294967295, 4294967295, 0xFFFFFFFFu},
        {4294967296.0, kMin32, 4294967296, 4294967296, 0u},
        {-(4294967296.0 + 5), kMin32, -4294967301, -4294967301, 0xFFFFFFFBu},
        {4611686018427387904.0, kMin32, 4611686018427387904, 4611686018427387904, 0u},
        {-two63, kMin32, kMin64, kMin64, 0u},
        {two63, kMin32, kMin64, kMax64, 0u},
        {two63 + 2048.0, kMin32, kMin64, kMax64, 2048u},
        {1e19, kMin32, kMin64, kMax64, 2313682944u},
        {-1e19, kMin32, kMin64, kMin64, 0u - 2313682944u},
        {1e20, kMin32, kMin64, kMax64, 1661992960u},
        {std::ldexp(1.0, 84), kMin32, kMin64, kMax64, 0u},
        {kInf, kMin32, kMin64, kMax64, 0u},
        {-kInf, kMin32, kMin64, kMin64, 0u},
        {kNaN, kMin32, kMin64, 0, 0u},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(NumberText_TruncInt32(c.value), c.trunc32) << c.value;
        EXPECT_EQ(NumberText_TruncInt64(c.value), c.trunc64) << c.value;
        EXPECT_EQ(NumberText_SaturateInt64(c.value), c.saturated) << c.value;
        EXPECT_EQ(NumberText_WrapUint32(c.value), c.wrapped) << c.value;
    }
}

TEST(NumberTextIntegers, WrapMatchesExactRemainder)
{
    // fmod is exact, so it gives the true low 32 bits of any integral double.
    std::mt19937_64 random(5);
    for (int i = 0; i < 100'000; ++i)
    {
        const double value = FromBits(random());
        // fmod of an infinity is NaN, and converting that to an integer below would be undefined.
        if (!std::isfinite(value))
            continue;
        // Working on the truncated magnitude keeps the remainder between 0 and 2^32 - 1, so the
        // cast to uint32_t is exact.
        double r = std::fmod(std::trunc(std::fabs(value)), 4294967296.0);
        auto low = static_cast<uint32_t>(r);
        // Unsigned subtraction restores the sign modulo 2^32: for -2.9 the magnitude leaves 2, and
        // 0 - 2 gives 0xFFFFFFFE, the same as in the table above.
        if (value < 0)
            low = 0u - low;
        ASSERT_EQ(NumberText_WrapUint32(value), low) << value;
    }
}
