/*
 * Builds small data files in memory and reads the bytes back at fixed offsets, so each layout rule
 * is checked against the file itself. The Writer tests add chunks, call Build, and then ask
 * PayloadStart, ChunkStart or Resolve for positions; chunk indexes follow the order of the adding
 * calls. Fields that hold file offsets are followed with U32 to a string or another record. The
 * debug information test gets a finished file from BuildDebugInfo and works out the chunk
 * positions from the sizes.
 */
#include "DataFile/Writer.h"

#include <cstring>
#include <gtest/gtest.h>

using namespace DataFile;

namespace
{
// Reads four bytes, lowest first. A read past the end records a failure and gives 0 instead of
// touching memory outside the vector.
uint32_t U32(const std::vector<uint8_t>& b, size_t at)
{
    // A fatal ASSERT needs a function returning void. EXPECT lets the function go on, so the check
    // below must still stop the read.
    EXPECT_LE(at + 4, b.size());
    if (at + 4 > b.size())
        return 0;
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

std::string Tag(const std::vector<uint8_t>& b, size_t at) { return std::string(b.begin() + at, b.begin() + at + 4); }

std::string CStr(const std::vector<uint8_t>& b, size_t at) { return reinterpret_cast<const char*>(b.data() + at); }
} // namespace

TEST(DataFileWriter, ContainerFramesChunksBackToBack)
{
    Writer w;
    w.AddRaw("AAAA", {1, 2, 3});
    w.AddRaw("BBBB", {});
    w.AddRaw("CCCC", {9});
    std::vector<uint8_t> f = w.Build();
    // The container header takes 8 bytes, and each chunk 8 more plus its payload, 36 in all. The
    // three-byte payload gets no padding, so BBBB starts at 8 + 11 = 19.
    ASSERT_EQ(f.size(), 8u + 11 + 8 + 9);
    EXPECT_EQ(Tag(f, 0), "FORM");
    EXPECT_EQ(U32(f, 4), f.size() - 8);
    EXPECT_EQ(Tag(f, 8), "AAAA");
    EXPECT_EQ(U32(f, 12), 3u);
    EXPECT_EQ(Tag(f, 19), "BBBB");
    EXPECT_EQ(U32(f, 23), 0u);
    EXPECT_EQ(Tag(f, 27), "CCCC");
    EXPECT_EQ(w.ChunkStart(2), 27u);
    EXPECT_EQ(w.PayloadStart(2), 35u);
}

// Overrides change only the words written in the headers. The layout still follows the real
// payload, so the file is 8 + 8 + 4 = 20 bytes whatever sizes it claims.
TEST(DataFileWriter, DamageOverridesAreWrittenAsGiven)
{
    Writer w;
    w.AddRaw("AAAA", {1, 2, 3, 4}).sizeOverride = 0xFFFFFFF0u;
    w.containerTag = "MROF";
    w.containerSize = 7;
    std::vector<uint8_t> f = w.Build();
    EXPECT_EQ(Tag(f, 0), "MROF");
    EXPECT_EQ(U32(f, 4), 7u);
    EXPECT_EQ(U32(f, 12), 0xFFFFFFF0u);
    EXPECT_EQ(f.size(), 20u);
}

TEST(DataFileWriter, StringPoolGivesAbsoluteOffsetsOfTheFirstCharacter)
{
    Writer w;
    Chunk& c = w.Add("TEST");
    c.Offset(w.String("alpha"));
    c.Offset(w.String("beta"));
    c.Offset(w.String("alpha"));  // the same text is stored once
    c.Offset(Ref{});              // none
    w.StringChunk();
    std::vector<uint8_t> f = w.Build();

    uint32_t a = U32(f, w.PayloadStart(0)), b = U32(f, w.PayloadStart(0) + 4);
    EXPECT_EQ(CStr(f, a), "alpha");
    EXPECT_EQ(CStr(f, b), "beta");
    EXPECT_EQ(U32(f, w.PayloadStart(0) + 8), a);
    EXPECT_EQ(U32(f, w.PayloadStart(0) + 12), 0u);

    // STRG: count, then offsets of {length, characters, 0}.
    uint32_t strg = w.PayloadStart(1);
    EXPECT_EQ(Tag(f, w.ChunkStart(1)), "STRG");
    ASSERT_EQ(U32(f, strg), 2u);
    // The string table points at the length word, four bytes before the first character that other
    // chunks refer to. For alpha that word is 5 and the closing zero lies at a + 5.
    EXPECT_EQ(U32(f, strg + 4), a - 4);
    EXPECT_EQ(U32(f, a - 4), 5u);
    EXPECT_EQ(U32(f, strg + 8), b - 4);
    EXPECT_EQ(f[a + 5], 0);
}

TEST(DataFileWriter, StringChunkIsAppendedWhenNotPlaced)
{
    Writer w;
    w.Add("TEST").Offset(w.String("x"));
    std::vector<uint8_t> f = w.Build();
    ASSERT_EQ(w.ChunkCount(), 2u);
    EXPECT_EQ(Tag(f, w.ChunkStart(1)), "STRG");
    EXPECT_EQ(CStr(f, U32(f, w.PayloadStart(0))), "x");
}

struct HeaderCase
{
    uint8_t version;
    int32_t major;
    uint32_t countAt;
    bool speed;
};

class DataFileWriterHeader : public testing::TestWithParam<HeaderCase>
{
};

TEST_P(DataFileWriterHeader, PlacesTheRoomOrderAndSpeedByVersion)
{
    const HeaderCase& hc = GetParam();
    Writer w;
    Header h;
    h.version = hc.version;
    h.major = hc.major;
    h.roomOrder = {5, 3};
    h.gameSpeed = 30.0f;
    h.displayName = "Shown";
    h.featureFlags = 0x0200000000000004ull;
    w.AddHeader(h);
    std::vector<uint8_t> f = w.Build();
    uint32_t p = w.PayloadStart(0);
    EXPECT_EQ(f[p + 1], hc.version);
    EXPECT_EQ(U32(f, p + hc.countAt), 2u);
    EXPECT_EQ(U32(f, p + hc.countAt + 4), 5u);
    EXPECT_EQ(U32(f, p + hc.countAt + 8), 3u);
    uint32_t size = U32(f, p - 4);
    if (hc.speed)
    {
        // The payload is 176 bytes without rooms, plus 4 for each of the two: 184. The speed moves
        // back with them to 172 + 8 = 180 and fills the last four bytes.
        ASSERT_EQ(size, 176u + 8);
        float s;
        std::memcpy(&s, f.data() + p + 172 + 8, 4);
        EXPECT_EQ(s, 30.0f);
    }
    else
        EXPECT_LT(size, 176u + 8);
    if (hc.version >= 8)
    {
        // The test sets no size, so these are the defaults of Header.
        EXPECT_EQ(U32(f, p + 60), 640u);
        EXPECT_EQ(U32(f, p + 64), 384u);
    }
    if (hc.version >= 10)
    {
        EXPECT_EQ(CStr(f, U32(f, p + 100)), "Shown");
    }
    if (hc.version >= 12)
    {
        // The 64-bit flags are stored low word first.
        EXPECT_EQ(U32(f, p + 112), 4u);
        EXPECT_EQ(U32(f, p + 116), 0x02000000u);
    }
}

// The room count moves back as fields appear before it: from 100 to 104 in version 10 for the name
// offset, and from 112 to 120 in version 12 for the eight flag bytes. Version 14 is listed twice
// because the speed also depends on the major number.
INSTANTIATE_TEST_SUITE_P(Versions, DataFileWriterHeader,
                         testing::Values(HeaderCase{7, 2, 44, false}, HeaderCase{8, 2, 100, false},
                                         HeaderCase{9, 2, 100, false}, HeaderCase{10, 2, 104, false},
                                         HeaderCase{11, 2, 112, false}, HeaderCase{12, 2, 120, false},
                                         HeaderCase{13, 2, 124, false}, HeaderCase{14, 1, 128, false},
                                         HeaderCase{14, 2, 128, true}, HeaderCase{17, 2, 128, true}));

TEST(DataFileWriter, OptionsInBothForms)
{
    Writer w;
    OptionsNew n;
    n.switches = 0x123456789ull;
    n.windowColour = 0xABCDEF;
    n.constants = {{"@@DrawColour", "0xFF"}};
    w.AddOptions(n);
    OptionsOld o;
    o.fullScreen = true;
    o.windowColour = 0x102030;
    o.constants = {{"k", "v"}};
    w.AddOptions(o);
    std::vector<uint8_t> f = w.Build();
    uint32_t p = w.PayloadStart(0);
    // The new form opens with -1, where the old form has its full screen switch (the 1 at q
    // below).
    EXPECT_EQ(int32_t(U32(f, p)), -1);
    EXPECT_EQ(U32(f, p + 4), 2u);
    EXPECT_EQ(U32(f, p + 8), 0x23456789u);
    EXPECT_EQ(U32(f, p + 12), 1u);
    EXPECT_EQ(U32(f, p + 20), 0xABCDEFu);
    EXPECT_EQ(U32(f, p + 60), 1u);
    EXPECT_EQ(CStr(f, U32(f, p + 64)), "@@DrawColour");
    EXPECT_EQ(CStr(f, U32(f, p + 68)), "0xFF");

    uint32_t q = w.PayloadStart(1);
    EXPECT_EQ(U32(f, q), 1u);
    EXPECT_EQ(U32(f, q + 16), 1u);  // show cursor
    EXPECT_EQ(U32(f, q + 32), 0x102030u);
    EXPECT_EQ(U32(f, q + 140), 1u);
    EXPECT_EQ(CStr(f, U32(f, q + 144)), "k");
}

TEST(DataFileWriter, CodeInShortAndExtendedLayouts)
{
    std::vector<uint8_t> a, b;
    AppendWord(a, 0x11111111);
    AppendWord(b, 0x22222222);
    AppendWord(b, 0x33333333);

    Writer w;
    CodeChunk s = w.AddCode({{"short", a}}, false);
    // The second entry brings no bytes of its own: it shares the first one's code and starts 4
    // bytes in, at 0x33333333.
    CodeChunk x = w.AddCode({{"one", b, 3, 0x2002, 0}, {"two", {}, 1, 0, 4, 0}}, true);
    std::vector<uint8_t> f = w.Build();

    uint32_t rec = U32(f, w.PayloadStart(s.chunk) + 4);
    EXPECT_EQ(CStr(f, U32(f, rec)), "short");
    EXPECT_EQ(U32(f, rec + 4), 4u);
    EXPECT_EQ(U32(f, rec + 8), 0x11111111u);
    EXPECT_EQ(w.Resolve(s.At(0, 0)), rec + 8);

    ASSERT_EQ(U32(f, w.PayloadStart(x.chunk)), 2u);
    uint32_t r1 = U32(f, w.PayloadStart(x.chunk) + 4), r2 = U32(f, w.PayloadStart(x.chunk) + 8);
    EXPECT_EQ(f[r1 + 8], 3);
    EXPECT_EQ(U32(f, r1 + 8) >> 16, 0x2002u);
    // The word at record + 12 is a signed distance from its own position to the code. It is
    // negative for code placed before the record, hence the signed 64-bit sum.
    uint32_t code1 = uint32_t(int64_t(r1) + 12 + int32_t(U32(f, r1 + 12)));
    uint32_t code2 = uint32_t(int64_t(r2) + 12 + int32_t(U32(f, r2 + 12)));
    EXPECT_EQ(U32(f, code1), 0x22222222u);
    EXPECT_EQ(code2, code1);  // shared byte code, own start
    EXPECT_EQ(U32(f, r2 + 4), 8u);
    EXPECT_EQ(U32(f, r2 + 16), 4u);
}

TEST(DataFileWriter, ReferenceChainsLinkUsesByDistance)
{
    // Three uses of one function and one variable, in two code entries.
    std::vector<uint8_t> c0, c1;
    // Four pairs of 8 bytes put instructions at 0, 8, 16 and 24. The function uses the first two
    // and the variable the last two, so no word belongs to two chains.
    for (int i = 0; i < 4; ++i)
    {
        AppendWord(c0, Instruction(0xD9, 2, 0));
        AppendWord(c0, 0xF8000000u);  // top bits that variable patching keeps
    }
    AppendWord(c1, Instruction(0xD9, 2, 0));
    AppendWord(c1, 0xF8000000u);

    Writer w;
    CodeChunk code = w.AddCode({{"c0", c0}, {"c1", c1}}, true);
    // Uses are linked in the order given, not by position: c0 at 8, then c1, then back to c0 at 0.
    w.AddFunctions({{"f", {code.At(0, 8), code.At(1, 0), code.At(0, 0)}}}, true, {{"c0", {"a", "b"}}});
    w.AddVariables({{"v", 0, 5, {code.At(0, 16), code.At(0, 24)}}}, false);
    std::vector<uint8_t> f = w.Build();

    uint32_t u0 = w.Resolve(code.At(0, 8)), u1 = w.Resolve(code.At(1, 0)), u2 = w.Resolve(code.At(0, 0));
    uint32_t func = w.PayloadStart(1);
    EXPECT_EQ(U32(f, func), 1u);
    EXPECT_EQ(CStr(f, U32(f, func + 4)), "f");
    EXPECT_EQ(U32(f, func + 8), 3u);
    EXPECT_EQ(U32(f, func + 12), u0 + 4);  // new form: the patched word
    // Distances run from instruction to instruction, even though the chain's head points at the
    // word after the first one.
    EXPECT_EQ(int32_t(U32(f, u0 + 4)), int32_t(u1 - u0));
    EXPECT_EQ(int32_t(U32(f, u1 + 4)), int32_t(u2 - u1));  // backwards: negative
    // The code-locals section follows the entries.
    EXPECT_EQ(U32(f, func + 16), 1u);
    EXPECT_EQ(U32(f, func + 20), 2u);
    EXPECT_EQ(CStr(f, U32(f, func + 24)), "c0");
    EXPECT_EQ(CStr(f, U32(f, func + 32)), "a");
    EXPECT_EQ(CStr(f, U32(f, func + 40)), "b");

    uint32_t vari = w.PayloadStart(2);
    uint32_t v0 = w.Resolve(code.At(0, 16));
    // The old form has no entry count in front, so its fields lie 4 bytes earlier than those of
    // the function above.
    EXPECT_EQ(U32(f, vari + 4), 2u);
    EXPECT_EQ(U32(f, vari + 8), v0);  // old form: the instruction
    // The uses at 16 and 24 are 8 apart. Of 0xF8000000 only the top three bits stay; bits 27 and
    // 28 give way to the distance.
    EXPECT_EQ(U32(f, v0 + 4), 0xE0000000u | 8u);  // old form: the distance takes the low 29 bits
}

TEST(DataFileWriter, ListsScriptsAndTextures)
{
    Writer w;
    w.AddScripts({Script{"a", 3, false}, std::nullopt, Script{"c", 7, true}});
    w.AddGlobalInit({4, -1});
    w.AddGameEnd({9});
    w.AddFeatures({"x", std::nullopt});
    std::vector<Ref> pages;
    w.AddTexturePages({PageEntry{1, 2, 3, 4, -5, 6, 7, 8, 9, 10, 1}}, &pages);
    Texture t0;
    t0.width = 16;
    t0.height = 8;
    t0.data = {0x89, 'P', 'N', 'G'};
    Texture t1;
    t1.mips = 2;
    w.AddTextures({t0, t1});
    std::vector<uint8_t> f = w.Build();

    uint32_t s = w.PayloadStart(0);
    EXPECT_EQ(U32(f, s), 3u);
    // A missing script keeps its slot as offset 0, so the third one is still found at s + 12.
    EXPECT_EQ(U32(f, s + 8), 0u);
    EXPECT_EQ(CStr(f, U32(f, U32(f, s + 4))), "a");
    EXPECT_EQ(U32(f, U32(f, s + 12) + 4), 0x80000007u);

    EXPECT_EQ(int32_t(U32(f, w.PayloadStart(1) + 8)), -1);
    EXPECT_EQ(U32(f, w.PayloadStart(2) + 4), 9u);
    EXPECT_EQ(U32(f, w.PayloadStart(3) + 8), 0u);

    uint32_t page = w.Resolve(pages[0]);
    EXPECT_EQ(U32(f, w.PayloadStart(4) + 4), page);
    // The fifth 16-bit field starts at byte 8, and the cast restores its sign. Ten such fields
    // take 20 bytes, which puts the last value at byte 20.
    EXPECT_EQ(int16_t(f[page + 8] | f[page + 9] << 8), -5);
    EXPECT_EQ(f[page + 20], 1);

    uint32_t t = w.PayloadStart(5);
    uint32_t r0 = U32(f, t + 4), r1 = U32(f, t + 8);
    EXPECT_EQ(U32(f, r0 + 8), 4u);
    EXPECT_EQ(U32(f, r0 + 12), 16u);
    EXPECT_EQ(f[U32(f, r0 + 24) + 1], 'P');
    EXPECT_EQ(U32(f, r1 + 4), 2u);
    // A texture without data still gets a record, with 0 as its data offset.
    EXPECT_EQ(U32(f, r1 + 24), 0u);
}

TEST(DataFileWriter, DebugInformationFile)
{
    DebugInfo d;
    d.map = {1, -1, 0};
    d.lineTables = {std::vector<uint32_t>{0, 10}, std::nullopt};
    d.sources = {"src"};
    d.instanceNames = {"inst0", "inst1"};
    std::vector<uint8_t> f = BuildDebugInfo(d);
    EXPECT_EQ(Tag(f, 0), "FORM");
    EXPECT_EQ(U32(f, 4), f.size() - 8);
    EXPECT_EQ(Tag(f, 8), "DBGI");
    uint32_t p = 16;
    EXPECT_EQ(U32(f, p), 3u);
    EXPECT_EQ(U32(f, p + 8), 0xFFFFFFFFu);
    // The map takes its count and three entries, 16 bytes, so the number of line tables follows
    // here.
    EXPECT_EQ(U32(f, p + 16), 2u);
    uint32_t rec = U32(f, p + 20);
    EXPECT_EQ(U32(f, rec), 2u);
    EXPECT_EQ(U32(f, rec + 8), 10u);
    EXPECT_EQ(U32(f, p + 24), 0u);
    // The next chunk starts where this payload ends: its start, 16, plus the size word at 12.
    uint32_t scpt = 16 + U32(f, 12);
    EXPECT_EQ(Tag(f, scpt), "SCPT");
    EXPECT_EQ(CStr(f, U32(f, scpt + 12)), "src");
}
