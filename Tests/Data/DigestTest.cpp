/*
 * Checks digests, the CRC and Base64 against known values, first by direct calls and then through
 * the built-ins. The direct tests come without a fixture; DigestBuiltins needs the save area and
 * the bundle, and uses the direct digest functions as the reference for what the built-ins return.
 */
#include "DataTestSupport.h"

#include "Files/Base/CRC32.h"
#include "Files/Buffer/Digest.h"

using namespace data;

namespace
{
TEST(Digest, KnownDigestsAndCrc)
{
    EXPECT_EQ(Digest_MD5Hex("abc", 3), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(Digest_MD5Hex("", 0), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(Digest_SHA1Hex("abc", 3), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(Digest_SHA1Hex("", 0), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    // The usual CRC-32 of "abc" is 0x352441C2; this function returns it without the final
    // inversion, so empty input gives the start value 0xFFFFFFFF.
    EXPECT_EQ(CRC32_Buffer("abc", 3), 0xCADBBE3Du);
    EXPECT_EQ(CRC32_Buffer("", 0), 0xFFFFFFFFu);
}

TEST(Digest, Sha1RefusesInputAfterTheDigest)
{
    SHA1Context c;
    SHA1_Init(&c);
    SHA1_Update(&c, "abc", 3);
    ASSERT_TRUE(SHA1_Final(&c));
    // Asking for the digest twice is allowed; only an update in between makes the next call fail.
    EXPECT_TRUE(SHA1_Final(&c));
    SHA1_Update(&c, "x", 1);
    EXPECT_FALSE(SHA1_Final(&c));
}

TEST(Base64, EncodeTable)
{
    struct Case
    {
        std::string in, out;
    };
    // The last input has a zero byte, so its length is given explicitly. Its first three bytes
    // split into the codes 63, 63, 59 and 61, which are "//79".
    const Case cases[] = {{"", ""},
                          {"M", "TQ=="},
                          {"Ma", "TWE="},
                          {"Man", "TWFu"},
                          {std::string("\xff\xfe\xfd\x00", 4), "//79AA=="}};
    for (const Case& c : cases)
        EXPECT_EQ(Base64_Encode(c.in.data(), c.in.size()), c.out) << c.in;
}

TEST(Base64, EncodeRefusesASmallBlock)
{
    char out[4] = {'x', 'x', 'x', 'x'};
    try
    {
        base64_encode("abc", 3, out, 4);
        ADD_FAILURE() << "no error";
    }
    catch (const ScriptErrorRaised& e)
    {
        EXPECT_EQ(std::string(e.what()), "base64_encode:: error too small a buffer passed in to "
                                         "base64_encode, encoded size 4, buffer size "
                                         "4\n");
    }
    // The untouched first byte shows that the size is checked before anything is written.
    EXPECT_EQ(out[0], 'x');
}

TEST(Base64, DecodeTable)
{
    struct Case
    {
        const char* text;
        std::string bytes;
        int32_t decodedLength;
    };
    // The expected lengths are three quarters of the characters before the padding, rounded down.
    // "TW E=" has four, hence 3, although decoding stops at the blank with one byte.
    const Case cases[] = {
        {"TWE=", "Ma", 2},  {"TWE", "Ma", 2},         {"TW E=", "M", 3}, // the blank ends the data
        {"TWFu", "Man", 3}, {"TWFuTWE=", "ManMa", 5}, {"", "", 0},       {"Q", "", 0},
    };
    for (const Case& c : cases)
    {
        uint8_t out[16] = {};
        const int32_t n = Base64_Decode(c.text, 16, out, false);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(out), size_t(n)), c.bytes) << c.text;
        EXPECT_EQ(Base64_DecodedLength(c.text), c.decodedLength) << c.text;
    }
}

TEST(Base64, DecodeCapacityAndTerminator)
{
    uint8_t out[4] = {9, 9, 9, 9};
    EXPECT_EQ(Base64_Decode("TWFu", 2, out, true), 1);
    EXPECT_EQ(out[0], 'M');
    EXPECT_EQ(out[1], 9); // no room left for a terminator
    uint8_t out2[4] = {9, 9, 9, 9};
    Base64_Decode("TQ==", 4, out2, true);
    EXPECT_EQ(out2[0], 'M');
    EXPECT_EQ(out2[1], 0);
}

class DigestBuiltins : public DataFixture
{
};

TEST_F(DigestBuiltins, StringDigests)
{
    // The unicode variant digests two bytes per unit, low byte first, without a terminator: six
    // bytes for "abc".
    const uint8_t wide[] = {0x61, 0, 0x62, 0, 0x63, 0};
    EXPECT_EQ(Txt("md5_string_unicode", {Str("abc")}), Digest_MD5Hex(wide, 6));
    EXPECT_EQ(Txt("md5_string_utf8", {Str("abc")}), Digest_MD5Hex("abc", 3));
    EXPECT_EQ(Txt("sha1_string_utf8", {Str("abc")}), "a9993e364706816aba3e25717850c26c9cd0d89d");
    // U+1F600 gives the units 0xF600 and 0x0001.
    const uint8_t emoji[] = {0x00, 0xF6, 0x01, 0x00};
    // UTF-16 would give the surrogates 0xD83D and 0xDE00; here the code point is split into its
    // low and high halves instead.
    EXPECT_EQ(Txt("sha1_string_unicode", {Str("\xF0\x9F\x98\x80")}), Digest_SHA1Hex(emoji, 4));
}

TEST_F(DigestBuiltins, FileDigestsPreferTheSaveArea)
{
    root.Write("bundle/both.txt", std::string("bundle copy"));
    // The two copies differ in content, so the digest tells which one was read.
    root.Write("save/Game/both.txt", std::string("save copy"));
    root.Write("bundle/only.txt", std::string("abc"));
    EXPECT_EQ(Txt("sha1_file", {Str("both.txt")}), Digest_SHA1Hex("save copy", 9));
    EXPECT_EQ(Txt("md5_file", {Str("only.txt")}), Digest_MD5Hex("abc", 3));
    EXPECT_EQ(Txt("md5_file", {Str("missing.txt")}), "");
    // A file longer than one read piece.
    std::string big(5000, 'q');
    root.Write("save/Game/big.bin", big);
    EXPECT_EQ(Txt("md5_file", {Str("big.bin")}), Digest_MD5Hex(big.data(), big.size()));
}
} // namespace
