/*
 * Checks the buffer and string forms of the checksum against fixed values, then their handling of
 * empty, null and negative-length input.
 */
#include "Files/Base/CRC32.h"

#include <gtest/gtest.h>

#include <string>

// The engine's CRC is the complement of the usual CRC-32 of the same bytes.
TEST(CRC32Test, KnownValues)
{
    struct Case
    {
        // A std::string carries its own length, so the case of four zero bytes keeps them all.
        std::string bytes;
        uint32_t crc;
    } cases[] = {
        {"", 0xFFFFFFFFu},
        {"a", ~0xE8B7BE43u},
        {"abc", 0xCADBBE3Du},
        {"123456789", ~0xCBF43926u},
        {"The quick brown fox jumps over the lazy dog", ~0x414FA339u},
        {std::string("\0\0\0\0", 4), ~0x2144DF1Cu},
        {"\xFF\xFE\x80", ~0x265EA2ECu},
    };
    CRC32_InitTable();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        EXPECT_EQ(CRC32_Buffer(c.bytes.data(), static_cast<int>(c.bytes.size())), c.crc);
        // A C string ends at its first zero byte, so the four-zero case would be hashed as empty
        // text and give 0xFFFFFFFF; it goes through the buffer call alone.
        if (c.bytes.find('\0') == std::string::npos)
        {
            EXPECT_EQ(CRC32_String(c.bytes.c_str()), c.crc);
        }
    }
}

TEST(CRC32Test, EmptyAndBadInputGiveTheStartValue)
{
    EXPECT_EQ(CRC32_String(nullptr), 0xFFFFFFFFu);
    EXPECT_EQ(CRC32_String(""), 0xFFFFFFFFu);
    EXPECT_EQ(CRC32_Buffer("abc", 0), 0xFFFFFFFFu);
    EXPECT_EQ(CRC32_Buffer("abc", -3), 0xFFFFFFFFu);
    EXPECT_EQ(CRC32_Buffer(nullptr, 16), 0xFFFFFFFFu);
    // A text stops at its terminator; a buffer does not.
    const char bytes[] = "ab\0c";
    EXPECT_EQ(CRC32_String(bytes), CRC32_Buffer(bytes, 2));
    EXPECT_NE(CRC32_Buffer(bytes, 4), CRC32_Buffer(bytes, 2));
}
