#include "Files/Base/Utf8.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace
{
// An exact-size heap copy (terminator included), so that the address
// sanitizer catches any read past the end of the text.
std::unique_ptr<char[]> HeapText(const std::string& bytes)
{
    auto text = std::make_unique<char[]>(bytes.size() + 1);
    std::memcpy(text.get(), bytes.c_str(), bytes.size() + 1);
    return text;
}
} // namespace

TEST(Utf8Test, WriteCharEncodings)
{
    struct Case
    {
        uint32_t ch;
        std::string bytes;
    } cases[] = {
        {0x41, "A"},
        {0x7F, "\x7F"},
        {0x80, "\xC2\x80"},
        {0xE9, "\xC3\xA9"},
        {0x7FF, "\xDF\xBF"},
        {0x800, "\xE0\xA0\x80"},
        {0x20AC, "\xE2\x82\xAC"},
        {0xD800, "\xED\xA0\x80"}, // surrogates are encoded as they come
        {0xFFFF, "\xEF\xBF\xBF"},
        {0x10000, "\xF0\x90\x80\x80"},
        {0x1F600, "\xF0\x9F\x98\x80"},
        {0x10FFFF, "\xF4\x8F\xBF\xBF"},
        {0x200000, "\xF0\x80\x80\x80"}, // bits above bit 20 are dropped
        {0x0, std::string(1, '\0')},     // the terminator
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.ch);
        char buffer[8] = {'#', '#', '#', '#', '#', '#', '#', '#'};
        char* p = buffer;
        UTF8_WriteChar(&p, c.ch);
        EXPECT_EQ(std::string(buffer, p), c.bytes);
    }
}

TEST(Utf8Test, EveryCodePointRoundTrips)
{
    for (uint32_t ch = 1; ch < 0x200000; ++ch)
    {
        char buffer[5] = {};
        char* w = buffer;
        UTF8_WriteChar(&w, ch);
        const char* r = buffer;
        uint32_t read = UTF8_ReadChar(&r);
        if (read != ch || r != w || UTF8_PeekChar(buffer) != ch)
        {
            ADD_FAILURE() << "code point " << ch;
            break;
        }
    }
}

TEST(Utf8Test, ReadCharTakesLengthFromFirstByte)
{
    struct Case
    {
        std::string bytes; // followed by the terminator
        uint32_t ch;
        int advance;
    } cases[] = {
        {"", 0, 0},
        {"A", 'A', 1},
        {"\xC3\xA9x", 0xE9, 2},
        {"\xE2\x82\xAC", 0x20AC, 3},
        {"\xF0\x9F\x98\x80", 0x1F600, 4},
        // Following bytes are not checked: any non-zero byte completes the character.
        {"\xC3" "A", (0x03 << 6) | 0x01, 2},
        // Stray continuation bytes: 0x80-0x9F read as 2 bytes, 0xA0-0xBF as 3.
        {"\x80" "ab", (0x00 << 6) | 0x21, 2},
        {"\xA0" "ab", (0x00 << 12) | (0x21 << 6) | 0x22, 3},
        {"\xF8" "abc", (0x08 << 12) | (0x21 << 6) | 0x22, 3},
        {"\xFF" "abc", (0x0F << 12) | (0x21 << 6) | 0x22, 3},
        // Cut off by the terminator: stop on it, the missing bits are zero.
        {"\xC3", 0x03 << 6, 1},
        {"\xE2", 0x02 << 12, 1},
        {"\xE2\x82", (0x02 << 12) | (0x02 << 6), 2},
        {"\xF0\x9F\x98", (0x1F600 & ~0x3Fu), 3},
        {"\xF0", 0, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        auto text = HeapText(c.bytes);
        const char* p = text.get();
        EXPECT_EQ(UTF8_PeekChar(p), c.ch);
        EXPECT_EQ(UTF8_ReadChar(&p), c.ch);
        EXPECT_EQ(p - text.get(), c.advance);
    }
}

TEST(Utf8Test, TruncatedSequenceNeverPassesTheTerminator)
{
    // Bytes after the terminator would complete the character if it were read on.
    const char bytes[] = {'\xF0', '\x9F', '\0', '\x98', '\x80', 'Z', '\0'};
    const char* p = bytes;
    UTF8_ReadChar(&p);
    EXPECT_EQ(p, bytes + 2);
    EXPECT_EQ(UTF8_ReadChar(&p), 0u);
    EXPECT_EQ(p, bytes + 2);

    // Walking a text that ends in a cut-off character ends at its terminator.
    for (const std::string& bytes : {std::string("ab\xE2"), std::string("\xF0"), std::string("x\xC3")})
    {
        auto text = HeapText(bytes);
        const char* q = text.get();
        for (int i = 0; i < 10; ++i)
            UTF8_ReadChar(&q);
        EXPECT_EQ(q, text.get() + bytes.size());
    }
}

TEST(Utf8Test, LengthCountsNonContinuationBytesAtEveryAlignment)
{
    EXPECT_EQ(UTF8_Length("h\xC3\xA9llo"), 5u);
    EXPECT_EQ(UTF8_Length(""), 0u);
    EXPECT_EQ(UTF8_Length(nullptr), 0u);

    // Mixed text across the word loop's boundaries, from every start offset.
    const std::string pattern = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z\x80\xBF\xFF\x7F";
    alignas(8) char buffer[128];
    for (size_t offset = 0; offset < 8; ++offset)
        for (size_t length = 0; length < 100; ++length)
        {
            std::string bytes;
            while (bytes.size() < length)
                bytes += pattern;
            bytes.resize(length);
            std::memcpy(buffer + offset, bytes.c_str(), length + 1);
            uint32_t expected = 0;
            for (unsigned char b : bytes)
                expected += (b & 0xC0) != 0x80;
            ASSERT_EQ(UTF8_Length(buffer + offset), expected) << "offset " << offset << " length " << length;
        }
}

TEST(Utf8Test, CompareN)
{
    struct Case
    {
        const char* a;
        const char* b;
        int n;
        int result;
    } cases[] = {
        {"abc", "abc", 3, 0},
        {"abc", "abc", 10, 0},
        {"abc", "abd", 2, 0},
        {"abc", "abd", 3, 'c' - 'd'},
        {"b", "a", 0, 1},           // n = 0 still compares the first characters
        {"b", "a", -5, 1},
        {"abc", "ab", 3, 'c'},      // b ends first
        {"ab", "abc", 3, -'c'},     // a ends first
        {"", "", 1, 0},
        {"\xE2\x82\xAC", "\xC3\xA9", 1, 0x20AC - 0xE9},
        {"x\xF0\x9F\x98\x80", "x\xF0\x9F\x98\x81", 2, -1},
        {"x\xF0\x9F\x98\x80y", "x\xF0\x9F\x98\x80z", 2, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.a << " / " << c.b << " n=" << c.n);
        EXPECT_EQ(UTF8_CompareN(c.a, c.b, c.n), c.result);
    }
}

TEST(Utf8Test, CompareNoCase)
{
    struct Case
    {
        const char* a;
        const char* b;
        bool equal;
    } cases[] = {
        {"", "", true},
        {"Data/File.TXT", "data/file.txt", true},
        {"abc", "abd", false},
        {"abc", "ab", false},
        {"ab", "abc", false},
        {"\xC3\xA9", "\xC3\xA9", true},
        {"[@`{", "[@`{", true},       // the neighbours of the letters are not letters
        {"@", "`", false},
        {"\xF0\x9F\x98\x80", "\xEF\x98\x80", false}, // U+1F600 is not U+F600
        {"\xF0\x90\x80\x80", "", false},            // U+10000 is not the end of the text
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.a << " / " << c.b);
        EXPECT_EQ(UTF8_CompareNoCase(c.a, c.b) == 0, c.equal);
        EXPECT_EQ(UTF8_CompareNoCase(c.b, c.a) == 0, c.equal);
    }
}

TEST(Utf8Test, FindLastOf)
{
    struct Case
    {
        std::string text;
        uint32_t c1, c2;
        int offset; // -1: none
    } cases[] = {
        {"dir/sub\\file.txt", '\\', '/', 7},
        {"dir\\sub/file.txt", '\\', '/', 7},
        {"file.txt", '\\', '/', -1},
        {"archive.tar.gz", '.', '.', 11},
        {"/", '\\', '/', 0},
        {"", '\\', '/', -1},
        {"\xC3\xA9/\xE2\x82\xAC\xF0\x9F\x98\x80", '\\', '/', 2},
        {"a\xE2\x82\xAC" "b", 0x20AC, 0x20AC, 1},
        {"\x80\x80/x\x80", '/', '/', 2},  // stray continuations, even at the start
        {"\x80\x80" "x", 'q', 'q', -1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::PrintToString(c.text));
        auto text = HeapText(c.text);
        const char* found = UTF8_FindLastOf(text.get(), c.c1, c.c2);
        if (c.offset < 0)
            EXPECT_EQ(found, nullptr);
        else
            EXPECT_EQ(found, text.get() + c.offset);
    }
    EXPECT_EQ(UTF8_FindLastOf(nullptr, '/', '/'), nullptr);
}
