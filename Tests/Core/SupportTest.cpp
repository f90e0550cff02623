/*
 * Checks the helpers for hashing, power-of-two rounding, path splitting and environment lookup
 * against known results. The tests share no data, and the environment test removes the variable it
 * sets.
 */
#include "Files/Base/Support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

TEST(SupportTest, Murmur3ReferenceVectors)
{
    struct Case
    {
        std::string data;
        uint32_t seed;
        uint32_t hash;
    } cases[] = {
        {"", 0, 0},
        {"", 1, 0x514E28B7},
        {"", 0xFFFFFFFF, 0x81F16F39},
        {std::string(4, '\0'), 0, 0x2362F9DE},
        {std::string(3, '\0'), 0, 0x85F0B427},
        {std::string(2, '\0'), 0, 0x30F4C306},
        {std::string(1, '\0'), 0, 0x514E28B7},
        {"\xFF\xFF\xFF\xFF", 0, 0x76293B50},
        {"\x21\x43\x65\x87", 0, 0xF55B516B},
        {"\x21\x43\x65\x87", 0x5082EDEE, 0x2362F9DE},
        {"\x21\x43\x65", 0, 0x7E4A8634},
        {"\x21\x43", 0, 0xA0F7B07A},
        {"\x21", 0, 0x72661CF4},
        {"a", 0x9747B28C, 0x7FA09EA6},
        {"aa", 0x9747B28C, 0x5D211726},
        {"aaa", 0x9747B28C, 0x283E0130},
        {"aaaa", 0x9747B28C, 0x5A97808A},
        {"abc", 0x9747B28C, 0xC84A62DD},
        {"abcd", 0x9747B28C, 0xF0478627},
        {"Hello, world!", 0x9747B28C, 0x24884CBA},
        {"The quick brown fox jumps over the lazy dog", 0x9747B28C, 0x2FA826CD},
        {"hello", 0, 0x248BFA47},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.data);
        // The length is passed explicitly, so the rows of NUL bytes are hashed in full; lengths 1
        // to 3 exercise the tail after the last 4-byte block.
        EXPECT_EQ(Hash_Murmur3(c.data.data(), uint32_t(c.data.size()), c.seed), c.hash);
    }
    // Blocks are read without alignment.
    char buf[16] = "xHello, world!";
    // The text starts one byte into buf yet must hash like its row in the table; 13 bytes make
    // three blocks and one tail byte.
    EXPECT_EQ(Hash_Murmur3(buf + 1, 13, 0x9747B28C), 0x24884CBAu);
}

TEST(SupportTest, NextPowerOfTwo)
{
    struct Case
    {
        uint32_t v, p;
    } cases[] = {{0, 0},           {1, 1},          {2, 2},       {3, 4},
                 {5, 8},           {4096, 4096},    {4097, 8192}, {0x80000000u, 0x80000000u},
                 {0x80000001u, 0}, {0xFFFFFFFFu, 0}};
    // A power of two returns itself, and 4097 goes up to 8192. Above 0x80000000 the next power is
    // 2^32, which does not fit in 32 bits, and the result is 0.
    for (const Case& c : cases)
        EXPECT_EQ(Math_NextPowerOfTwo(c.v), c.p) << c.v;
}

TEST(SupportTest, ExtractFilePath)
{
    struct Case
    {
        const char* path;
        bool keep;
        const char* result;
    } cases[] = {
        {"dir/sub\\name.txt", false, "dir/sub"},
        {"dir/sub\\name.txt", true, "dir/sub\\"},
        {"name.txt", false, ""},
        {"name.txt", true, ""},
        {"/name.txt", false, ""}, // nothing before the separator
        {"/name.txt", true, "/"},
        {"a/b/", false, "a/b"},
        {"", true, ""},
        {"d\xC3\xA9j\xC3\xA0/f", false, "d\xC3\xA9j\xC3\xA0"},
    };
    // Either slash counts and the last one wins, so "a/b/" yields "a/b": a trailing separator is
    // cut like the one before a file name.
    for (const Case& c : cases)
        EXPECT_EQ(IO_ExtractFilePath(c.path, c.keep), c.result) << c.path << " keep " << c.keep;
}

TEST(SupportTest, EnvironmentVariable)
{
    ::setenv("ORVANE_SUPPORT_TEST", "val\xC3\xBC", 1);
    EXPECT_EQ(Platform_GetEnvironmentVariable("ORVANE_SUPPORT_TEST"), std::string("val\xC3\xBC"));
    ::setenv("ORVANE_SUPPORT_TEST", "", 1);
    // A variable set to nothing gives an empty string, while an unset one gives nullopt, so
    // callers can tell the two apart.
    EXPECT_EQ(Platform_GetEnvironmentVariable("ORVANE_SUPPORT_TEST"), std::string());
    ::unsetenv("ORVANE_SUPPORT_TEST");
    EXPECT_EQ(Platform_GetEnvironmentVariable("ORVANE_SUPPORT_TEST"), std::nullopt);
    EXPECT_EQ(Platform_GetEnvironmentVariable(""), std::nullopt);
    EXPECT_EQ(Platform_GetEnvironmentVariable(nullptr), std::nullopt);
    EXPECT_FALSE(Platform_NeedsVertexConversion());
}
