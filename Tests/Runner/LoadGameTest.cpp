/*
 * Builds game data files in memory with DataFile::Writer, loads them, and compares the loader's
 * global state and console text with what was written. A load is two passes over the same bytes,
 * WAD_PreScan and then WAD_ProcessChunks, and the results land in globals such as g_Header,
 * g_Options, g_RoomOrder and g_WAD. Parts of g_WAD point straight into the file's bytes, so a
 * buffer has to outlive the use of what was loaded from it. MakeGame supplies a complete sound
 * file whose recorded chunk ids and references let DamageTable break one place at a time. The
 * later tests write the files to a temporary folder and start from RunnerLoadGame_Read instead.
 */
#include "ConsoleCapture.h"
#include "TempFolder.h"

#include "DataFile/Writer.h"
#include "Files/Code/Function.h"
#include "Files/Debug/Debug_NetworkInterface.h"
#include "Files/IO/SaveArea.h"
#include "Files/Language/Language.h"
#include "Files/Option/Option.h"
#include "Files/Room/Room_Main.h"
#include "Files/Runner/Header.h"
#include "Files/Runner/LoadGame.h"
#include "Files/Script/Script.h"
#include "Files/Option/CommandLine.h"
#include "Host/Dialogs.h"
#include "Platform/Timing.h"

#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

using namespace DataFile;

namespace
{
// A small but complete game data file, with the chunk ids and places that
// tests damage.
struct Game
{
    // Kept beside the finished bytes because it still answers where a chunk or reference ended up
    // in the file.
    Writer w;
    std::vector<uint8_t> bytes;
    // Ids handed out by the writer, not file positions; Payload turns one into an offset. They
    // stay -1 until MakeGame adds the chunk.
    int32_t gen8 = -1, optn = -1, strg = -1, code = -1, vari = -1, func = -1, scpt = -1, glob = -1, oven = -1,
            feat = -1, tpag = -1, txtr = -1;
    CodeChunk codeInfo;
    std::vector<Ref> pages;
    // Where the use chain of the first function and of the first variable begins; the
    // looping-chain damage resolves these to file offsets.
    Ref funcFirstUse, variFirstUse;

    uint32_t Payload(int32_t id) const { return w.PayloadStart(id); }
    // Overwrites four bytes in little-endian order, so 0xFFFFFFF0 is stored as F0 FF FF FF. The
    // offset is not checked: the caller keeps at + 3 inside bytes, which is empty until the file
    // has been built.
    void Poke32(uint32_t at, uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            bytes[at + i] = uint8_t(v >> (8 * i));
    }
};

// The values differ from one another and from the loader's defaults wherever a test compares them,
// so a field read from the wrong place shows up as a wrong number.
Header DefaultHeader(uint8_t version)
{
    Header h;
    h.version = version;
    h.configName = "Release";
    h.projectName = "Shooter";
    h.displayName = "Shooter Game";
    h.gameId = 77;
    h.guid = {1, 2, 3, 4};
    h.lastInstanceId = 100030;
    h.lastTileId = 10000050;
    h.width = 640;
    h.height = 384;
    h.flags = 0x1 | 0x10;
    h.featureFlags = 0x0200000000000004ull;
    h.roomOrder = {1, 2};
    h.gameSpeed = 60.0f;
    return h;
}

// The order of the steps matters: AddVariables and AddFunctions take references into the code
// chunk, so AddCode has to run first. From version 15 on, the code, variable and function chunks
// are written in their newer form.
std::unique_ptr<Game> MakeGame(uint8_t version = 15)
{
    auto g = std::make_unique<Game>();
    Writer& w = g->w;
    const bool nu = version >= 15;
    g->gen8 = w.AddHeader(DefaultHeader(version)).Id();
    OptionsNew o;
    o.switches = OPTION_SHOW_CURSOR | OPTION_FREEZE;
    o.windowColour = 0x112233;
    g->optn = w.AddOptions(o).Id();
    g->strg = w.StringChunk().Id();

    std::vector<uint8_t> c0, c1;
    // Four pairs of words, 8 bytes a pair, so the pairs start at 0, 8, 16 and 24. The function
    // uses below sit at 0 and 16.
    for (int i = 0; i < 4; ++i)
    {
        AppendWord(c0, Instruction(0xD9, 2, 0));
        AppendWord(c0, 0);
    }
    AppendWord(c1, Instruction(0xC0, 5, 0));
    // The operand word of a variable use also carries the distance to the next use. This bare
    // value means distance 0, which the "variable chain loops" damage writes back on purpose.
    AppendWord(c1, 0xA0000000u);
    AppendWord(c1, Instruction(0xC0, 5, 0));
    AppendWord(c1, 0xA0000000u);
    g->codeInfo = w.AddCode({{"gml_Object_a", c0, 1, 0}, {"gml_Script_b", c1, 0, 2}}, nu);
    g->code = g->codeInfo.chunk;

    g->variFirstUse = g->codeInfo.At(1, 0);
    g->vari = w.AddVariables({{"score", 0, 0, {g->codeInfo.At(1, 0), g->codeInfo.At(1, 8)}}}, nu, 1, 1, 2).Id();
    // The uses are listed with offset 16 before offset 0, so the chain starts at the higher
    // address and its second use lies 16 bytes before the first.
    g->funcFirstUse = g->codeInfo.At(0, 16);
    g->func = w.AddFunctions({{"show_debug_message", {g->codeInfo.At(0, 16), g->codeInfo.At(0, 0)}},
                              {"unused", {}}},
                             nu, {{"gml_Object_a", {"i"}}})
                  .Id();
    // The second slot is empty, so the table has a hole the loader must accept; the feature list
    // below has one too.
    g->scpt = w.AddScripts({Script{"b", 1, false}, std::nullopt}).Id();
    g->glob = w.AddGlobalInit({1, 0}).Id();
    g->oven = w.AddGameEnd({0}).Id();
    g->feat = w.AddFeatures({"Feature1", std::nullopt}).Id();
    g->tpag = w.AddTexturePages({PageEntry{0, 0, 16, 16, 0, 0, 16, 16, 16, 16, 0},
                                 PageEntry{16, 0, 8, 8, 0, 0, 8, 8, 8, 8, 1}},
                                &g->pages)
                  .Id();
    Texture t;
    t.width = 64;
    t.height = 32;
    t.data = {0x89, 'P', 'N', 'G', 0, 0, 0, 0};
    Texture t2;
    t2.width = 128;
    t2.height = 128;
    g->txtr = w.AddTextures({t, t2}).Id();
    // Chunk positions and resolved references are taken from the writer after this point, when the
    // layout is final.
    g->bytes = w.Build();
    return g;
}

// Runs both passes in the order the loader expects, but returns the result of the second alone.
// The bytes are handed over by pointer, hence the reference parameter: a temporary would leave
// g_WAD pointing at freed memory.
bool Load(std::vector<uint8_t>& b)
{
    WAD_PreScan(b.data(), uint32_t(b.size()));
    return WAD_ProcessChunks(b.data(), uint32_t(b.size()));
}

class LoadGameTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The functions the test game's FUNC chunk names.
        Function_Add("show_debug_message", nullptr, 1, false);
        // Registered although no code uses it, because the function chunk lists it with an empty
        // use list. Both handlers are null: these tests load the game's code but do not run it.
        Function_Add("unused", nullptr, 0, false);
    }
    // All of this is process-wide state that would leak into the next test.
    // HeaderFlagsAndInAWindow, for example, ends with inAWindow still true, which would force full
    // screen off for whichever test follows.
    void TearDown() override
    {
        Script_Free();
        WAD_Free();
        Function_Free();
        Header_Reset();
        Option_SetDefaults();
        g_RunnerOptions = RunnerOptions{};
        SaveArea_Reset();
        IO_AllowListClear();
        // A game's own sleep margin outlives its load.
        Timing_SetSleepMargin(10);
    }
    // Collects the text of the separate consoles for the length of one test. It keeps growing over
    // repeated loads, so tests that look at a single load clear it first.
    ConsoleCapture consoles;
};
} // namespace

// ---------------------------------------------------------------------------

TEST_F(LoadGameTest, WriterAndLoaderAgreeOnEveryChunk)
{
    // The two versions lie on either side of the change at 15, so both forms of the code, variable
    // and function chunks are written and read back.
    for (uint8_t version : {uint8_t(14), uint8_t(15)})
    {
        auto g = MakeGame(version);
        ASSERT_TRUE(Load(g->bytes)) << int(version) << consoles.debug.Text();
        EXPECT_FALSE(g_WAD.damaged);

        const GameHeader& h = g_Header;
        EXPECT_EQ(h.version, version);
        // The header is referenced in place, which ties it to the buffer's lifetime.
        EXPECT_EQ(h.header, g->bytes.data() + g->Payload(g->gen8));
        EXPECT_EQ(h.configName, "Release");
        EXPECT_EQ(h.projectName, "Shooter");
        EXPECT_EQ(h.displayName, "Shooter Game");
        EXPECT_EQ(h.gameId, 77u);
        EXPECT_EQ(h.guid[3], 4u);
        EXPECT_EQ(h.lastInstanceId, 100030u);
        EXPECT_EQ(h.lastTileId, 10000050u);
        EXPECT_EQ(h.windowWidth, 640u);
        EXPECT_EQ(h.baseHeight, 384u);
        // MakeGame sets 0x1 | 0x10, which is 0x11.
        EXPECT_EQ(h.flags, 0x11u);
        EXPECT_EQ(h.featureFlags, 0x0200000000000004ull);
        EXPECT_TRUE(h.newGeneration);
        EXPECT_EQ(h.newByteCode, version >= 15);
        EXPECT_TRUE(h.gameSpeedSet);
        EXPECT_EQ(h.gameSpeed, 60.0);
        EXPECT_EQ(g_RoomOrder, (std::vector<int32_t>{1, 2}));

        EXPECT_TRUE(g_Options.showCursor);
        EXPECT_TRUE(g_Options.freeze);
        // The new option form sets every switch from its bits, so a clear bit overrides a default
        // that is on. MakeGame sets just the cursor and freeze bits; altEnter and copyOnWrite
        // default to true and must come out false.
        EXPECT_FALSE(g_Options.altEnter);
        EXPECT_FALSE(g_Options.copyOnWrite);
        EXPECT_TRUE(g_Options.windowColourApplied);
        EXPECT_EQ(g_Options.windowColour, 0x112233u);

        ASSERT_GT(g_WAD.stringCount, 0u);
        bool found = false;
        for (uint32_t i = 0; i < g_WAD.stringCount; ++i)
            found |= std::strcmp(WAD_GetString(i), "show_debug_message") == 0;
        EXPECT_TRUE(found);
        // Valid indexes run from 0 to stringCount - 1; the count itself is the first one outside
        // and gives null.
        EXPECT_EQ(WAD_GetString(g_WAD.stringCount), nullptr);

        EXPECT_TRUE(g_CodeChunk.seen);
        EXPECT_EQ(g_WAD.codeBegin, g->Payload(g->code));
        // The end is exclusive: one past the last payload byte.
        EXPECT_EQ(g_WAD.codeEnd, g->Payload(g->code) + g->w.Get(g->code).Size());
        EXPECT_EQ(g_WAD.codeTable, nullptr);  // the compiled game supplies the code

        EXPECT_EQ(g_WAD.globCount, 2);
        EXPECT_EQ(WAD_GetGlobalInitCode(0), 1);
        EXPECT_EQ(WAD_GetGlobalInitCode(1), 0);
        // The list holds {1, 0}, so index 2 is past its end. The answer is -1 because 0 is a valid
        // code index.
        EXPECT_EQ(WAD_GetGlobalInitCode(2), -1);
        EXPECT_EQ(g_WAD.ovenCount, 1);
        EXPECT_EQ(WAD_GetGameEndCode(0), 0u);
        ASSERT_EQ(g_WAD.features.size(), 2u);
        EXPECT_STREQ(g_WAD.features[0], "Feature1");
        EXPECT_EQ(g_WAD.features[1], nullptr);
        EXPECT_EQ(g_WAD.tpag, g->bytes.data() + g->Payload(g->tpag));
        EXPECT_EQ(g_WAD.txtrCount, 2u);

        EXPECT_TRUE(WAD_ContainsPointer(g->bytes.data()));
        // The end pointer itself counts as inside. For a 100-byte file, base + 100 is accepted and
        // base + 101 is refused.
        EXPECT_TRUE(WAD_ContainsPointer(g->bytes.data() + g->bytes.size()));
        EXPECT_FALSE(WAD_ContainsPointer(g->bytes.data() + g->bytes.size() + 1));
        // Has to happen inside the loop: g and its bytes go away at the end of each round while
        // g_WAD still refers to them.
        WAD_Free();
    }
}

TEST_F(LoadGameTest, ChunkLogNamesEveryChunkWithItsSize)
{
    Writer w;
    w.AddHeader(DefaultHeader(15));
    w.StringChunk();
    // 1048576 is 1024 * 1024, which the log must print as exactly 1.00MB; the small chunks round
    // to 0.00MB.
    w.AddRaw("DAFL", std::vector<uint8_t>(1048576));
    w.AddRaw("ABCD", {});  // empty: skipped without a report
    std::vector<uint8_t> f = w.Build();
    ASSERT_TRUE(Load(f)) << consoles.debug.Text();
    // Ids count up in the order of adding, so 0 is the header and 1 the string chunk.
    uint32_t gen8 = w.Get(0).Size(), strg = w.Get(1).Size();
    const std::string expected = "initialise everything! " + std::string() +
                                 [&] {
                                     char b[64];
                                     // The log line contains the buffer's address, which changes
                                     // from run to run, so the expected text is formatted from the
                                     // same pointer.
                                     std::snprintf(b, sizeof b, "%p, %u\n", static_cast<void*>(f.data()),
                                                   uint32_t(f.size()));
                                     return std::string(b);
                                 }() +
                                 "Process Chunk: GEN8   " + std::to_string(gen8) + "  (0.00MB)\n" +
                                 "Process Chunk: STRG   " + std::to_string(strg) + "  (0.00MB)\n" +
                                 "Process Chunk: DAFL   1048576  (1.00MB)\n" + "Process Chunk: ABCD   0  (0.00MB)\n";
    // The pre-pass has written to this console too. Comparing from this marker to the end pins
    // down everything the second pass logs, including the order.
    size_t at = consoles.startup.Text().find("initialise everything!");
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(consoles.startup.Text().substr(at), expected);
    EXPECT_NE(consoles.startup.Text().find("Get Header Information\nInitTSLFunctions\n"), std::string::npos);
    EXPECT_EQ(consoles.debug.Text(), "");
}

TEST_F(LoadGameTest, UnknownTagsFailTheLoadButTheWalkGoesOn)
{
    Writer w;
    w.AddHeader(DefaultHeader(15));
    w.AddRaw("ABCD", {1, 2, 3, 4});
    // Placed after the unknown chunk: reading its 5 back shows that the walk stepped over "ABCD"
    // by its size and carried on, even though the result is already failure.
    w.AddGlobalInit({5});
    std::vector<uint8_t> f = w.Build();
    EXPECT_FALSE(Load(f));
    char expected[64];
    std::snprintf(expected, sizeof expected, "unknown Chunk ABCD:%d\n", int32_t(WAD_Tag("ABCD")));
    EXPECT_EQ(consoles.debug.Text(), expected);
    EXPECT_EQ(WAD_GetGlobalInitCode(0), 5);
}

TEST_F(LoadGameTest, HeaderTaggedGen7OrGenlPassesThePrePassOnly)
{
    for (const char* tag : {"GEN7", "GENL"})
    {
        Writer w;
        Header h = DefaultHeader(15);
        // The project name equals the tag, so the second round cannot pass on the header left
        // behind by the first.
        h.projectName = tag;
        w.AddHeader(h, tag);
        std::vector<uint8_t> f = w.Build();
        WAD_PreScan(f.data(), uint32_t(f.size()));
        EXPECT_EQ(g_Header.projectName, tag);
        // The pre-pass accepts these tags as a header, but the chunk table has no loader for them,
        // so the second pass reports them as unknown.
        EXPECT_FALSE(WAD_ProcessChunks(f.data(), uint32_t(f.size())));
        EXPECT_NE(consoles.debug.Text().find(std::string("unknown Chunk ") + tag), std::string::npos);
    }
}

TEST_F(LoadGameTest, HeaderOnlyFileLoadsWithEmptyTables)
{
    Writer w;
    Header h = DefaultHeader(15);
    // The three names are left out altogether, so the loader meets absent strings rather than
    // empty ones.
    h.configName.reset();
    h.projectName.reset();
    h.displayName.reset();
    w.AddHeader(h);
    std::vector<uint8_t> f = w.Build();
    ASSERT_TRUE(Load(f));
    EXPECT_EQ(g_WAD.globCount, 0);
    EXPECT_EQ(g_WAD.ovenCount, 0);
    EXPECT_TRUE(g_WAD.features.empty());
    EXPECT_EQ(g_WAD.stringCount, 0u);
    EXPECT_FALSE(g_CodeChunk.seen);
    EXPECT_FALSE(g_Options.windowColourApplied);  // defaults: stored, not applied
}

// The language tables point into the loaded file: an entry without a text
// is null, and the next file loaded (a game started after this one, with
// no language chunk) leaves none of them pointing into the file that went.
TEST_F(LoadGameTest, LanguageTablesGoWithTheirFile)
{
    // Builds the same file with or without a language chunk. The chunk holds a leading word, the
    // two counts, the entry names, and then for each language its name, its region and one text
    // offset per entry. With one language and two entries that makes two names followed by a block
    // of four offsets.
    auto build = [](bool withLanguages) {
        Writer w;
        w.AddHeader(DefaultHeader(15));
        if (withLanguages)
        {
            Chunk& c = w.Add("LANG");
            c.U32(1);
            c.I32(1); // languages
            c.I32(2); // entries
            c.Offset(w.String("greeting"));
            c.Offset(w.String("farewell"));
            c.Offset(w.String("Deutsch"));
            c.Offset(w.String("DE"));
            c.Offset(w.String("Hallo"));
            c.U32(0); // no text for the farewell
        }
        return w.Build();
    };
    std::vector<uint8_t> first = build(true);
    ASSERT_TRUE(Load(first));
    EXPECT_EQ(Language_GetCurrent(), 0);
    EXPECT_STREQ(Language_GetEntryName(1), "farewell");
    EXPECT_STREQ(Language_GetRegion(0), "DE");
    const char* hello = Language_GetText(0, 0);
    ASSERT_NE(hello, nullptr);
    EXPECT_STREQ(hello, "Hallo");
    EXPECT_TRUE(WAD_ContainsPointer(hello));
    // Entry 1 is the farewell, whose text offset was written as 0; it becomes null rather than a
    // pointer to the start of the file.
    EXPECT_EQ(Language_GetText(0, 1), nullptr);

    // The first buffer is still alive here, so a table left over from it would still read as good
    // text. The current index of -1 and the count of 0 show that the tables were really emptied.
    std::vector<uint8_t> second = build(false);
    ASSERT_TRUE(Load(second));
    EXPECT_EQ(Language_GetCurrent(), -1);
    EXPECT_EQ(Language_GetCount(), 0);
    EXPECT_EQ(Language_GetText(0, 0), nullptr);
}

TEST_F(LoadGameTest, ChunkTableKnowsExactlyItsTags)
{
    const char* known[] = {"GEN8", "GLOB", "FUNC", "BGND", "SOND", "CODE", "NINE", "TPAG", "LANG", "STRG",
                           "PATH", "EMBI", "VARI", "DAFL", "PSEM", "ROOM", "OVEN", "TGIN", "TMLN", "SEQN",
                           "OPTN", "EXTN", "AUDO", "HELP", "AGRP", "RASP", "SHDR", "TXTR", "FEDS", "TAGS",
                           "PSPS", "PSYS", "FEAT", "STAT", "OBJT", "FONT", "SCPT", "SPRT", "ACRV"};
    for (const char* t : known)
    {
        // Five bytes take the four letters and the closing zero.
        char tag[5];
        std::memcpy(tag, t, 5);
        EXPECT_NE(WAD_FindChunkLoader(WAD_Tag(tag)), nullptr) << t;
    }
    // Tags that occur elsewhere but have no loader in this table: header tags that the pre-pass
    // alone takes, the container's own tag, and two chunks of the debug information file. The
    // lower-case "gen8" shows that case matters.
    for (const char* t : {"GEN7", "GENL", "FORM", "INST", "DBGI", "gen8"})
    {
        char tag[5];
        std::memcpy(tag, t, 5);
        EXPECT_EQ(WAD_FindChunkLoader(WAD_Tag(tag)), nullptr) << t;
    }
}

TEST_F(LoadGameTest, NineSliceChunkIsReportedButNotAnError)
{
    Writer w;
    w.AddHeader(DefaultHeader(15));
    w.AddRaw("NINE", {0, 0, 0, 0});
    std::vector<uint8_t> f = w.Build();
    // Text on the debug console does not by itself mean failure; here the load reports something
    // and still succeeds.
    EXPECT_TRUE(Load(f));
    EXPECT_EQ(consoles.debug.Text(), "Nine-slice resource type not handled yet\n");
}

// ---------------------------------------------------------------------------
// The header by format version

struct VersionCase
{
    // One row of the matrix: the format version and major number to write, and which groups of
    // fields the loader should then take from the file. A false means that the default is expected
    // instead.
    uint8_t version;
    int32_t major;
    bool display, features, window, speed;
};

// Inherits the fixture's set-up and clean-up, so every row of the matrix runs as a test of its own
// on fresh globals.
class HeaderVersions : public LoadGameTest, public testing::WithParamInterface<VersionCase>
{
};

// The same values are written for every version, so what differs is how much the loader takes. The
// window size counts from version 8, the display name from 10 and the feature flags from 12. The
// game speed needs version 14 with major 2: the row {14, 1} expects it unset and 0.0.
TEST_P(HeaderVersions, ReadsWhatEachVersionHolds)
{
    const VersionCase& v = GetParam();
    Writer w;
    Header h = DefaultHeader(v.version);
    h.major = v.major;
    // Neither sorted nor free of 0, so the test notices a loader that reorders the rooms or treats
    // room 0 as an empty slot.
    h.roomOrder = {4, 0, 3};
    h.gameSpeed = 30.0f;
    w.AddHeader(h);
    std::vector<uint8_t> f = w.Build();
    ASSERT_TRUE(Load(f)) << consoles.debug.Text();
    EXPECT_EQ(g_Header.version, v.version);
    EXPECT_EQ(g_RoomOrder, (std::vector<int32_t>{4, 0, 3}));
    EXPECT_EQ(g_Header.displayName, v.display ? "Shooter Game" : "Orvane");
    // A file too old to hold feature flags counts as having all of them set.
    EXPECT_EQ(g_Header.featureFlags, v.features ? 0x0200000000000004ull : ~0ull);
    EXPECT_EQ(g_Header.windowWidth, v.window ? 640u : 0u);
    EXPECT_EQ(g_Header.gameSpeedSet, v.speed);
    EXPECT_EQ(g_Header.gameSpeed, v.speed ? 30.0 : 0.0);
    EXPECT_EQ(g_Header.newByteCode, v.version >= 15);
    EXPECT_EQ(g_Header.configName, "Release");
    EXPECT_EQ(g_Header.projectName, "Shooter");
}

// The two rows for version 14 differ in the major number alone, which separates that condition
// from the version check.
INSTANTIATE_TEST_SUITE_P(Matrix, HeaderVersions,
                         testing::Values(VersionCase{7, 0, false, false, false, false},
                                         VersionCase{8, 2, false, false, true, false},
                                         VersionCase{9, 2, false, false, true, false},
                                         VersionCase{10, 2, true, false, true, false},
                                         VersionCase{11, 2, true, false, true, false},
                                         VersionCase{12, 2, true, true, true, false},
                                         VersionCase{13, 2, true, true, true, false},
                                         VersionCase{14, 1, true, true, true, false},
                                         VersionCase{14, 2, true, true, true, true},
                                         VersionCase{15, 2, true, true, true, true},
                                         VersionCase{16, 3, true, true, true, true}));

TEST_F(LoadGameTest, HeaderFlagsAndInAWindow)
{
    for (bool inAWindow : {false, true})
    {
        g_RunnerOptions.inAWindow = inAWindow;
        Writer w;
        Header h = DefaultHeader(15);
        h.flags = HEADER_FULLSCREEN | HEADER_STORE_BUILD | HEADER_EXTENSION_VISIBLE;
        h.configName.reset();
        h.debugOff = 0;
        w.AddHeader(h);
        std::vector<uint8_t> f = w.Build();
        ASSERT_TRUE(Load(f));
        // The full-screen bit is 0x1, so the masked value is 1 when the flag survives. The file is
        // the same in both rounds; running in a window clears the bit during the load.
        EXPECT_EQ(g_Header.flags & HEADER_FULLSCREEN, inAWindow ? 0u : 1u);
        EXPECT_TRUE(g_Header.storeBuild);
        EXPECT_TRUE(g_Header.extensionVisible);
        // The configuration name was left out of the file, and this one has a fallback text.
        EXPECT_EQ(g_Header.configName, "Default");
        EXPECT_EQ(g_Header.debugOff, 0);
    }
}

// ---------------------------------------------------------------------------
// Options

namespace
{
// Wraps the caller's options chunk in the smallest file that loads, with the header first. The
// result is returned by value, so the caller must hold on to it while the loaded state is in use.
std::vector<uint8_t> WithOptions(const std::function<void(Writer&)>& add)
{
    Writer w;
    w.AddHeader(DefaultHeader(15));
    add(w);
    return w.Build();
}
} // namespace

TEST_F(LoadGameTest, NewFormOptionSwitches)
{
    std::vector<uint8_t> f = WithOptions([](Writer& w) {
        OptionsNew o;
        o.switches = OPTION_FULLSCREEN | OPTION_ALT_ENTER | OPTION_ERRORS_FATAL | OPTION_COLLISION_COMPAT |
                     OPTION_SANDBOX_OFF;
        o.windowColour = 0x445566;
        w.AddOptions(o);
    });
    ASSERT_TRUE(Load(f));
    EXPECT_TRUE(g_Options.fullScreen);
    EXPECT_FALSE(g_Options.showCursor);
    EXPECT_TRUE(g_Options.altEnter);
    EXPECT_FALSE(g_Options.freeze);
    EXPECT_TRUE(g_Options.errorsFatal);
    EXPECT_TRUE(g_Options.collisionCompat);
    EXPECT_TRUE(g_Options.sandboxOff);
    EXPECT_TRUE(IO_GetSandboxOff());
    EXPECT_FALSE(g_Options.copyOnWrite);
    EXPECT_EQ(g_Options.windowColour, 0x445566u);

    // In a window and as a wallpaper, full screen and the sandbox switch are forced off.
    g_RunnerOptions.inAWindow = true;
    g_RunnerOptions.wallpaper = true;
    // The file still asks for full screen and an open sandbox; the runner's own options win,
    // whatever the file says.
    ASSERT_TRUE(Load(f));
    EXPECT_FALSE(g_Options.fullScreen);
    EXPECT_FALSE(g_Options.sandboxOff);
    EXPECT_FALSE(IO_GetSandboxOff());
}

TEST_F(LoadGameTest, OldFormOptionWordsKeepTheNewOnlySwitches)
{
    std::vector<uint8_t> f = WithOptions([](Writer& w) {
        OptionsOld o;
        o.fullScreen = true;
        o.showCursor = false;
        o.altEnter = false;
        o.freeze = true;
        o.errorsFatal = true;
        o.windowColour = 0x010203;
        // The old form carries its constants as name and value pairs, and both are kept as text:
        // "42" is not turned into a number.
        o.constants = {{"answer", "42"}};
        w.AddOptions(o);
    });
    ASSERT_TRUE(Load(f));
    EXPECT_TRUE(g_Options.fullScreen);
    EXPECT_FALSE(g_Options.showCursor);
    EXPECT_FALSE(g_Options.altEnter);
    EXPECT_TRUE(g_Options.freeze);
    EXPECT_TRUE(g_Options.errorsFatal);
    EXPECT_TRUE(g_Options.copyOnWrite);  // default kept
    EXPECT_TRUE(g_Options.windowColourApplied);
    EXPECT_EQ(g_Options.windowColour, 0x010203u);
    ASSERT_EQ(g_Options.constants.size(), 1u);
    EXPECT_EQ(g_Options.constants[0].name, "answer");
    EXPECT_EQ(g_Options.constants[0].value, "42");
}

TEST_F(LoadGameTest, NewFormOfAnotherFormatIsIgnored)
{
    std::vector<uint8_t> f = WithOptions([](Writer& w) {
        OptionsNew o;
        o.format = 1;
        // With every bit set, applying any of it would show: freeze is off by default and would
        // come out true.
        o.switches = ~0ull;
        o.windowColour = 0x777777;
        w.AddOptions(o);
    });
    ASSERT_TRUE(Load(f));
    EXPECT_TRUE(g_Options.showCursor);
    EXPECT_TRUE(g_Options.altEnter);
    EXPECT_FALSE(g_Options.freeze);
    EXPECT_FALSE(g_Options.windowColourApplied);
    EXPECT_EQ(g_Options.windowColour, 0xFFFFFFu);

    // Walks to the options payload by hand: 8 bytes of container header, 8 of the first chunk's
    // header, that chunk's size (read at offset 12), then 8 for the second chunk's header. With a
    // first chunk of 200 bytes this gives 224. The options chunk's own size is the word 4 bytes
    // before its payload.
    const uint8_t* payload = f.data() + 8 + 8 + DataReader::LoadU32(f.data() + 12) + 8;
    // Called directly, the loader returns false for the format it does not know, although the load
    // as a whole succeeded above.
    EXPECT_FALSE(Option_LoadChunk(payload, DataReader::LoadU32(payload - 4), f.data()));
}

TEST_F(LoadGameTest, SpecialOptionConstants)
{
    struct Case
    {
        const char* text;
        uint32_t colour;
    };
    // The number's base follows its prefix: 0x for hexadecimal, a leading 0 for octal, otherwise
    // decimal. "010" is therefore 8, and 0xFF0000FF is 4278190335, which needs all 32 unsigned
    // bits.
    for (const Case& c : {Case{"0xFF0000FF", 4278190335u}, Case{"16777215", 16777215u}, Case{"010", 8u}})
    {
        std::vector<uint8_t> f = WithOptions([&](Writer& w) {
            OptionsNew o;
            // Ordinary constants stand first and last with the special names between them, so the
            // test sees that "last" moves up to slot 1 instead of leaving gaps.
            o.constants = {{"first", "1"},
                           {"@@SleepMargin", "7"},
                           {"@@VersionMajor", "2"},
                           {"@@DrawColour", c.text},
                           {"@@VersionMinor", "3"},
                           {"@@VersionBuild", "4"},
                           {"@@VersionRevision", "5"},
                           {"last", "x"}};
            w.AddOptions(o);
        });
        ASSERT_TRUE(Load(f));
        EXPECT_TRUE(g_Options.drawColourSet);
        EXPECT_EQ(g_Options.drawColour, c.colour) << c.text;
        EXPECT_TRUE(g_Options.sleepMarginSet);
        EXPECT_EQ(g_Options.sleepMargin, 7);
        EXPECT_EQ(g_Options.versionMajor, 2);
        EXPECT_EQ(g_Options.versionMinor, 3);
        EXPECT_EQ(g_Options.versionBuild, 4);
        EXPECT_EQ(g_Options.versionRevision, 5);
        // Eight constants less the two that act at once: six slots, of which
        // the version names take none, so the last four stay empty.
        ASSERT_EQ(g_Options.constants.size(), 6u);
        EXPECT_EQ(g_Options.constants[0].name, "first");
        EXPECT_EQ(g_Options.constants[1].name, "last");
        EXPECT_EQ(g_Options.constants[1].value, "x");
        EXPECT_EQ(g_Options.constants[2].name, "");
        EXPECT_EQ(g_Options.constants[5].name, "");
    }
}

TEST_F(LoadGameTest, OptionDefaultsTurnTheErrorDialogBackOn)
{
    g_RunnerOptions.noErrors = true;
    Writer w;
    w.AddHeader(DefaultHeader(15));
    std::vector<uint8_t> f = w.Build();
    WAD_PreScan(f.data(), uint32_t(f.size()));
    EXPECT_TRUE(g_RunnerOptions.noErrors);  // still off during the pre-pass
    // The file has no options chunk, so it is the setting of defaults in the second pass that
    // clears noErrors.
    ASSERT_TRUE(WAD_ProcessChunks(f.data(), uint32_t(f.size())));
    EXPECT_FALSE(g_RunnerOptions.noErrors);
}

// ---------------------------------------------------------------------------
// Damaged files: each fails the load cleanly, reads nothing outside the file.

namespace
{
// A named way of spoiling a finished game file. The function edits the bytes in place, so every
// use needs a freshly made game; the name appears in the message when a check fails.
struct Damage
{
    const char* what;
    std::function<void(Game&)> apply;
};

// Turns an offset within a chunk's payload into an offset in the file, as Poke32 expects.
uint32_t Entry(const Game& g, int32_t chunk, uint32_t at) { return g.Payload(chunk) + at; }

// The offsets below follow the chunk layouts written by MakeGame, so a change to its counts or
// entries can move them. Most cases change one word. The counts and sizes include values that go
// negative as signed numbers or wrap around when multiplied, since these get past a careless range
// check.
std::vector<Damage> DamageTable()
{
    std::vector<Damage> t;
    // The word at offset 4 holds the file size less the 8 bytes of the container header. A file of
    // 1000 bytes has 992 there; this case writes 993 and the next one 991.
    t.push_back({"container size one more", [](Game& g) { g.Poke32(4, uint32_t(g.bytes.size() - 7)); }});
    t.push_back({"container size one less", [](Game& g) { g.Poke32(4, uint32_t(g.bytes.size() - 9)); }});
    t.push_back({"container size zero", [](Game& g) { g.Poke32(4, 0); }});
    // Six bytes do not even hold the container's tag and size, so the length has to be checked
    // before the size word is read.
    t.push_back({"file shorter than the container", [](Game& g) { g.bytes.resize(6); }});
    // A size chosen to wrap in 32 bits: a payload starting at 0x1008 would seem to end at 0xFF8,
    // in front of its own start. The check has to compare with the bytes that remain instead of
    // adding.
    t.push_back({"chunk size past the end",
                 [](Game& g) { g.Poke32(g.w.ChunkStart(g.glob) + 4, 0xFFFFFFF0u); }});
    // The texture chunk is added last, so a single extra byte already takes it past the end of the
    // container.
    t.push_back({"chunk size one too many", [](Game& g) {
                     g.Poke32(g.w.ChunkStart(g.txtr) + 4, g.w.Get(g.txtr).Size() + 1);
                 }});
    t.push_back({"header too short", [](Game& g) { g.Poke32(g.w.ChunkStart(g.gen8) + 4, 40); }});
    t.push_back({"header string past the end",
                 [](Game& g) { g.Poke32(Entry(g, g.gen8, 40), uint32_t(g.bytes.size()) + 100); }});
    t.push_back({"header string without its end",
                 [](Game& g) {
                     // The last byte of the file is made non-zero and a name is pointed at it, so
                     // a search for the closing zero would run out of the file.
                     g.bytes.back() = 'x';
                     g.Poke32(Entry(g, g.gen8, 8), uint32_t(g.bytes.size() - 1));
                 }});
    // 0x40000000 entries of 4 bytes make exactly 2^32, which is 0 in 32 bits, so a multiplied size
    // would look as if it fitted.
    t.push_back({"room order count too large", [](Game& g) { g.Poke32(Entry(g, g.gen8, 128), 0x40000000u); }});
    t.push_back({"room order count negative", [](Game& g) { g.Poke32(Entry(g, g.gen8, 128), 0xFFFFFFFFu); }});
    t.push_back({"option constants count too large", [](Game& g) { g.Poke32(Entry(g, g.optn, 60), 1000); }});
    t.push_back({"option constants count negative", [](Game& g) { g.Poke32(Entry(g, g.optn, 60), 0x80000000u); }});
    t.push_back({"string table count negative", [](Game& g) { g.Poke32(Entry(g, g.strg, 0), 0xFFFFFFFFu); }});
    t.push_back({"string offset past the end",
                 [](Game& g) { g.Poke32(Entry(g, g.strg, 4), uint32_t(g.bytes.size()) - 2); }});
    t.push_back({"string length past the end", [](Game& g) {
                     // The first word after the count is the offset of the first string, and the
                     // word found there is its length. 0x7FFFFFFF stays positive when read as
                     // signed.
                     g.Poke32(DataReader::LoadU32(g.bytes.data() + Entry(g, g.strg, 4)), 0x7FFFFFFFu);
                 }});
    t.push_back({"code entry offset past the end",
                 [](Game& g) { g.Poke32(Entry(g, g.code, 4), uint32_t(g.bytes.size())); }});
    // The chunk gives the offset of the first code entry. Within that entry the length is at 4 and
    // the signed distance to the code at 12, which the next case sends far backwards.
    t.push_back({"code length past the code area", [](Game& g) {
                     g.Poke32(DataReader::LoadU32(g.bytes.data() + Entry(g, g.code, 4)) + 4, 0x100000);
                 }});
    t.push_back({"code offset before the code area", [](Game& g) {
                     g.Poke32(DataReader::LoadU32(g.bytes.data() + Entry(g, g.code, 4)) + 12, uint32_t(-100000));
                 }});
    t.push_back({"function chain loops", [](Game& g) {
                     // The second use points back at the first.
                     uint32_t second = g.w.Resolve(g.codeInfo.At(0, 0));
                     uint32_t first = g.w.Resolve(g.funcFirstUse);
                     g.Poke32(second + 4, first - second);
                     // The first use is at code offset 16 and the second at 0, so the distance
                     // written above is 16 and leads back to the first. Raising the count from 2
                     // to 3 makes the loader follow that step.
                     g.Poke32(Entry(g, g.func, 8), 3);
                 }});
    // File offset 8 is where the first chunk's header starts: inside the file, but not inside the
    // code area.
    t.push_back({"function first use outside the code", [](Game& g) { g.Poke32(Entry(g, g.func, 12), 8); }});
    t.push_back({"function use count huge", [](Game& g) { g.Poke32(Entry(g, g.func, 8), 0xFFFFFFFFu); }});
    t.push_back({"function count too large", [](Game& g) { g.Poke32(Entry(g, g.func, 0), 1000); }});
    t.push_back({"function name past the end",
                 [](Game& g) { g.Poke32(Entry(g, g.func, 4), uint32_t(g.bytes.size()) + 1); }});
    // The function list is a count of 4 bytes and two entries of 12 (name, use count, first use),
    // so the count of the code locals follows at 4 + 2 * 12 = 28.
    t.push_back({"code locals count too large", [](Game& g) { g.Poke32(Entry(g, g.func, 28), 1000); }});
    t.push_back({"variable chain loops", [](Game& g) {
                     uint32_t first = g.w.Resolve(g.variFirstUse);
                     g.Poke32(first + 4, 0xA0000000u);  // distance 0
                 }});
    // The variable payload starts with three words, and the first use is the last word of a
    // 20-byte entry: 12 + 16 = 28.
    t.push_back({"variable first use past the end",
                 [](Game& g) { g.Poke32(Entry(g, g.vari, 28), uint32_t(g.bytes.size()) + 8); }});
    t.push_back({"script record past the end",
                 [](Game& g) { g.Poke32(Entry(g, g.scpt, 4), uint32_t(g.bytes.size()) - 4); }});
    t.push_back({"script count too large", [](Game& g) { g.Poke32(Entry(g, g.scpt, 0), 0x40000000u); }});
    t.push_back({"global list count negative", [](Game& g) { g.Poke32(Entry(g, g.glob, 0), 0xFFFFFFFEu); }});
    // The list holds two entries, so 3 is the smallest count that is wrong: it needs 16 bytes
    // where 12 are present.
    t.push_back({"global list count too large", [](Game& g) { g.Poke32(Entry(g, g.glob, 0), 3); }});
    // One count word and 0x3FFFFFFF entries together make 2^32 bytes, which wraps to 0 when the
    // count word is included in the sum.
    t.push_back({"game-end list count too large", [](Game& g) { g.Poke32(Entry(g, g.oven, 0), 0x3FFFFFFFu); }});
    // An offset equal to the file size is the first one outside, which tests the exact edge of the
    // range check.
    t.push_back({"feature name past the end",
                 [](Game& g) { g.Poke32(Entry(g, g.feat, 8), uint32_t(g.bytes.size())); }});
    t.push_back({"feature count negative", [](Game& g) { g.Poke32(Entry(g, g.feat, 0), 0x80000000u); }});
    // The entry begins 10 bytes before the end, so its start passes a range check and its
    // remaining fields do not.
    t.push_back({"page entry past the end",
                 [](Game& g) { g.Poke32(Entry(g, g.tpag, 8), uint32_t(g.bytes.size()) - 10); }});
    t.push_back({"texture entry past the end",
                 [](Game& g) { g.Poke32(Entry(g, g.txtr, 4), uint32_t(g.bytes.size()) - 20); }});
    t.push_back({"texture entry offset zero", [](Game& g) { g.Poke32(Entry(g, g.txtr, 8), 0); }});
    t.push_back({"texture data past the end", [](Game& g) {
                     uint32_t rec = DataReader::LoadU32(g.bytes.data() + Entry(g, g.txtr, 4));
                     g.Poke32(rec + 8, 0xFFFFFF00u);
                 }});
    return t;
}
} // namespace

TEST_F(LoadGameTest, DamagedFilesFailCleanly)
{
    {
        // If the sound file failed too, every damage case would pass for the wrong reason.
        auto g = MakeGame();
        ASSERT_TRUE(Load(g->bytes)) << consoles.debug.Text();  // the undamaged file loads
        WAD_Free();
    }
    for (const Damage& d : DamageTable())
    {
        auto g = MakeGame();
        d.apply(*g);
        // Exact-size copy, so that a read past the end is a read outside the block.
        std::unique_ptr<uint8_t[]> block(new uint8_t[g->bytes.size()]);
        std::memcpy(block.get(), g->bytes.data(), g->bytes.size());
        consoles.debug.Clear();
        // The pre-pass reads the same damaged bytes and has no result to check here; what matters
        // is that it stays inside the block.
        WAD_PreScan(block.get(), uint32_t(g->bytes.size()));
        EXPECT_FALSE(WAD_ProcessChunks(block.get(), uint32_t(g->bytes.size()))) << d.what;
        // A refused load must also say something, or the user would see a failure without a cause.
        EXPECT_FALSE(consoles.debug.Text().empty()) << d.what;
        WAD_Free();
    }
}

TEST_F(LoadGameTest, RoomListsThatLeaveTheFileAreDamageWhereTheRecordReadsThem)
{
    // Far past the end of these small files, yet still positive as a signed number.
    constexpr uint32_t kOutside = 0x7FFFFF00u;
    // Layer lists written by hand into a chunk the loader skips.
    const auto recordOutside = [](Chunk& c)
    {
        c.U32(1);
        c.U32(kOutside);
    };
    const auto assetLayerWithTilesOutside = [](Chunk& c)
    {
        c.U32(1);
        // The count and this offset take 8 bytes, so the layer record starts right behind them, at
        // 8.
        c.Offset(c.At(8));
        // Layer record: no name, id 7, type 3 (assets), visible, no effect
        // and no properties; then its four element lists, tiles first.
        c.U32(0);
        c.I32(7);
        c.I32(3);
        c.Zeros(20);
        c.U32(1);
        c.U32(1);
        c.U32(0);
        c.U32(0);
        c.U32(kOutside);
        // The three other element lists, 4 bytes each, are left at zero.
        c.Zeros(12);
    };
    struct Case
    {
        const char* what;
        int16_t version;
        // An empty reference means that the room has no such list; Ref::Abs writes the given
        // number as it stands.
        Ref layers, sequences;
        std::function<void(Chunk&)> writeLayers;
        bool loads;
    };
    // The cases come in pairs around the record version that starts to read a list: layers from
    // version 2 and sequences from version 3. A bad offset in an older record is not looked at, so
    // that file has to load.
    const Case cases[] = {
        {"layer list outside, record version 1 (no layers)", 1, Ref::Abs(kOutside), {}, nullptr, true},
        {"layer list outside, record version 2", 2, Ref::Abs(kOutside), {}, nullptr, false},
        {"layer record outside", 2, {}, {}, recordOutside, false},
        {"an asset layer's tile list outside", 2, {}, {}, assetLayerWithTilesOutside, false},
        {"sequence list outside, record version 2 (no sequences)", 2, {}, Ref::Abs(kOutside), nullptr, true},
        {"sequence list outside, record version 3", 3, {}, Ref::Abs(kOutside), nullptr, false},
    };
    for (const Case& c : cases)
    {
        Writer w;
        Header h = DefaultHeader(15);
        h.roomOrder = {0};
        w.AddHeader(h);
        w.AddOptions(OptionsNew{});
        w.StringChunk();
        RoomDef room;
        room.name = "first";
        room.version = c.version;
        room.layerList = c.layers;
        room.sequenceList = c.sequences;
        if (c.writeLayers)
        {
            Chunk& list = w.AddRaw("DAFL", {});
            c.writeLayers(list);
            // Replaces the reference from the table: these cases point to a list that is inside
            // the file, and the bad offset lies one or two levels deeper.
            room.layerList = list.At(0);
        }
        w.AddRooms({room});
        std::vector<uint8_t> bytes = w.Build();
        consoles.debug.Clear();
        EXPECT_EQ(Load(bytes), c.loads) << c.what;
        // Failure and a report naming the room chunk go together: the text has to be there when
        // the load fails and absent when it succeeds.
        EXPECT_EQ(consoles.debug.Text().find("ROOM") != std::string::npos, !c.loads)
            << c.what << ": " << consoles.debug.Text();
        // The fixture's clean-up does not free rooms, and those loaded here came from bytes that
        // end with this round, so they go first.
        Room_FreeAll();
        WAD_Free();
    }
}

TEST_F(LoadGameTest, FilesTruncatedAtEveryChunkFailCleanly)
{
    auto g = MakeGame();
    for (size_t id = 0; id < g->w.ChunkCount(); ++id)
    {
        uint32_t start = g->w.ChunkStart(int32_t(id));
        // Three cuts for each chunk: in front of it, in the middle of its 8-byte header, and
        // halfway through its payload.
        for (uint32_t cut : {start, start + 4, start + 8 + g->w.Get(int32_t(id)).Size() / 2})
        {
            if (cut >= g->bytes.size())
                continue;
            // Each cut is tried twice. With the old container size, the mismatch with the file
            // length can give it away; with the size corrected, the loader has to notice that the
            // chunk itself is incomplete.
            for (bool fixSize : {false, true})
            {
                if (fixSize && cut == start)
                    continue;  // whole chunks only: a shorter but sound file
                std::unique_ptr<uint8_t[]> block(new uint8_t[cut]);
                std::memcpy(block.get(), g->bytes.data(), cut);
                // No underflow: cuts at a chunk's start are skipped when the size is fixed, so the
                // smallest one here is 12 (the first chunk starts at 8), which stores 4.
                if (fixSize)
                    DataReader::StoreU32(block.get() + 4, cut - 8);
                WAD_PreScan(block.get(), cut);
                EXPECT_FALSE(WAD_ProcessChunks(block.get(), cut))
                    << g->w.Get(int32_t(id)).Tag() << " cut at " << cut << (fixSize ? " (size fixed)" : "");
                WAD_Free();
            }
        }
    }
}

// Every chunk that holds a table reports a payload too short for its first
// count as damage: a loader that gave up in silence would let the game start
// with the chunk's content missing.
TEST_F(LoadGameTest, ChunksTooShortForTheirCountAreDamage)
{
    for (const char* tag : {"BGND", "SOND", "LANG", "PATH", "EMBI", "PSEM", "ROOM", "TGIN", "TMLN",
                            "SEQN", "AUDO", "AGRP", "SHDR", "TXTR", "FEDS", "TAGS", "PSYS", "FEAT",
                            "OBJT", "FONT", "SCPT", "SPRT", "ACRV", "GLOB", "OVEN"})
    {
        Writer w;
        w.AddHeader(DefaultHeader(15));
        // Two bytes cannot hold a 32-bit count. They are not zero, so a loader that read them
        // anyway would be unlikely to take them for an empty table.
        w.AddRaw(tag, {0xEE, 0xEE});
        std::vector<uint8_t> f = w.Build();
        consoles.debug.Clear();
        EXPECT_FALSE(Load(f)) << tag;
        EXPECT_NE(consoles.debug.Text().find(std::string("Data file damaged: ") + tag), std::string::npos)
            << tag << ": " << consoles.debug.Text();
        WAD_Free();
    }
}

TEST_F(LoadGameTest, ShortVariableChunkBindsNothingButIsNoDamage)
{
    Writer w;
    w.AddHeader(DefaultHeader(15));
    // One byte short of the three leading words and a single 20-byte entry, 12 + 20 = 32.
    w.AddRaw("VARI", std::vector<uint8_t>(31, 0xEE));
    std::vector<uint8_t> f = w.Build();
    EXPECT_TRUE(Load(f)) << consoles.debug.Text();
}

TEST_F(LoadGameTest, VariableListEndsAtANullName)
{
    // After an entry with name offset 0, what follows is not read.
    Writer w;
    w.AddHeader(DefaultHeader(15));
    Chunk& v = w.Add("VARI");
    v.U32(0);
    v.U32(0);
    v.U32(0);
    v.Zeros(20);                 // name 0: the end
    // This is where the next 20-byte entry would start, with its name offset first; with the zeros
    // below it is complete, so its length is no reason to stop.
    v.U32(0xFFFFFFF0u);          // garbage that would be a bad name
    v.Zeros(16);
    std::vector<uint8_t> f = w.Build();
    EXPECT_TRUE(Load(f)) << consoles.debug.Text();
}

// ---------------------------------------------------------------------------
// Start-up: the files beside the program

class RunnerLoadGameTest : public LoadGameTest
{
protected:
    TempFolder dir;
};

TEST_F(RunnerLoadGameTest, ReadsTheGameAndItsDebugInformation)
{
    auto g = MakeGame();
    dir.Write("game.win", g->bytes);
    DebugInfo d;
    // One record index for each code entry. There are two line-table records, so 0 and 1 are valid
    // and 5 lies outside.
    d.map = {1, 0, 5};
    d.lineTables = {std::vector<uint32_t>{0, 1, 8, 2}, std::nullopt};
    d.sources = {"a = 1;"};
    d.instanceNames = {"inst_a", "inst_b"};
    dir.Write("game.kxdebug", BuildDebugInfo(d));
    dir.Write("options.ini", std::string("[Windows]\n[DEFAULT]\nOrientPortrait=True\n"));

    g_RunnerOptions.gameFile = dir / "game.win";
    // Set to false so that a true after the load can have come from options.ini alone.
    g_RunnerOptions.orientPortrait = false;
    ASSERT_EQ(RunnerLoadGame_Read(), LoadGameStatus::Ok) << consoles.debug.Text();
    // The options file beside the game is applied.
    EXPECT_TRUE(g_RunnerOptions.orientPortrait);
    g_RunnerOptions.orientPortrait = false;
    EXPECT_EQ(g_WAD.size, g->bytes.size());
    EXPECT_EQ(std::memcmp(g_WAD.base, g->bytes.data(), g->bytes.size()), 0);
    EXPECT_EQ(SaveArea_GetWorkingDirectory(), dir.path + "/");

    const std::string file = dir / "game.win";
    const std::string& log = consoles.startup.Text();
    const std::string expected[] = {
        "RunnerLoadGame: " + file + "\n",
        "RunnerLoadGame() - " + file + "\n",
        "KXM Game launching. Game file: " + file + "\n",
        "Checking if INIFile exists at " + dir.path + "/options.ini\n",
        "INIFile " + dir.path + "/options.ini Exists, loading....\n",
        "Process Chunk: DBGI   ",
        "Process Chunk: SCPT   ",
        "Process Chunk: INST   ",
        "Reading File " + file + "\n",
        "Loaded File " + file + "(" + std::to_string(g->bytes.size()) + ")\n",
    };
    // The search resumes behind the previous match, so the lines must appear in this order while
    // other output may stand between them. A line that is not found leaves the position alone, and
    // the rest are still checked.
    size_t at = 0;
    for (const std::string& line : expected)
    {
        size_t next = log.find(line, at);
        EXPECT_NE(next, std::string::npos) << line;
        if (next != std::string::npos)
            at = next + line.size();
    }

    // code 0 -> record 1 (none), code 1 -> record 0, code 2 -> record 5 (outside).
    EXPECT_EQ(Debug_GetCodeDebugInfo(0), nullptr);
    const uint8_t* lines = Debug_GetCodeDebugInfo(1);
    ASSERT_NE(lines, nullptr);
    // A table starts with its number of words. Record 0 holds {0, 1, 8, 2}, so the count is 4, and
    // byte offset 12 is the third word after it, 8.
    EXPECT_EQ(DataReader::LoadU32(lines), 4u);
    EXPECT_EQ(DataReader::LoadU32(lines + 12), 8u);
    EXPECT_EQ(Debug_GetCodeDebugInfo(2), nullptr);
    EXPECT_EQ(Debug_GetCodeDebugInfo(3), nullptr);

    // The placed instances' names, and the whole file as the debugger's
    // debug-information packet: magic, length, the file's bytes.
    EXPECT_STREQ(Debug_GetInstanceName(0), "inst_a");
    EXPECT_STREQ(Debug_GetInstanceName(1), "inst_b");
    EXPECT_EQ(Debug_GetInstanceName(2), nullptr);
    std::vector<uint8_t> request(44, 0);
    const uint32_t ask[4] = {0xBE11C0DEu, 44, 44, 21};
    std::memcpy(request.data(), ask, sizeof ask);
    const std::string reply = Debug_BuildReply(request.data(), request.size());
    const std::vector<uint8_t> kxdebug = BuildDebugInfo(d);
    // The 8 extra bytes are the magic and the length, and the length counts them as well.
    ASSERT_EQ(reply.size(), 8 + kxdebug.size());
    EXPECT_EQ(DataReader::LoadU32(reinterpret_cast<const uint8_t*>(reply.data())), 0xBE11C0DEu);
    EXPECT_EQ(DataReader::LoadU32(reinterpret_cast<const uint8_t*>(reply.data()) + 4), reply.size());
    EXPECT_EQ(reply.substr(8), std::string(kxdebug.begin(), kxdebug.end()));
    EXPECT_EQ(Debug_GetCodeDebugInfo(-1), nullptr);
    EXPECT_EQ(g_WAD.debugInstanceCount, 2u);
    EXPECT_NE(g_WAD.debugScripts, nullptr);

    // The block is the one the loops read.
    WAD_PreScan(g_WAD.base, g_WAD.size);
    // Takes no arguments: it works on the block that RunnerLoadGame_Read left in g_WAD, the one
    // the pre-pass above has just read.
    EXPECT_TRUE(LoadGameData());
    EXPECT_EQ(g_Header.projectName, "Shooter");
}

TEST_F(RunnerLoadGameTest, DamagedDebugInformationIsDropped)
{
    auto g = MakeGame();
    dir.Write("game.win", g->bytes);
    DebugInfo d;
    d.map = {0};
    d.lineTables = {std::vector<uint32_t>{0, 1}};
    d.instanceNames = {"a"};
    const std::vector<uint8_t> sound = BuildDebugInfo(d);
    // FORM, DBGI {n, map[0], m, record[0], line table (3 words)}, SCPT {0}, INST {1, name}.
    const uint32_t record = 16 + 12, lineCount = 16 + 16, instName = 16 + 28 + 8 + 4 + 8 + 4;
    // Guards that arithmetic: the word before the name offset has to be the instance count, 1. If
    // the layout shifted, the damage would otherwise land on some other field.
    ASSERT_EQ(DataReader::LoadU32(sound.data() + instName - 4), 1u);
    const std::pair<uint32_t, uint32_t> damage[] = {
        {record, 0x7FFFFFF0u},    // record far outside
        {lineCount, 0x10000000u}, // line table longer than the file
        {instName, uint32_t(sound.size())},
    };
    for (const auto& [at, value] : damage)
    {
        std::vector<uint8_t> dbg = sound;
        DataReader::StoreU32(dbg.data() + at, value);
        dir.Write("game.kxdebug", dbg);
        g_RunnerOptions.gameFile = dir / "game.win";
        consoles.debug.Clear();
        // Debug information is optional, so damage to it must not stop the game from being read;
        // all of it is dropped, not just the broken part.
        ASSERT_EQ(RunnerLoadGame_Read(), LoadGameStatus::Ok);
        EXPECT_EQ(g_WAD.debugBase, nullptr) << at;
        EXPECT_EQ(g_WAD.debugInstances, nullptr) << at;
        EXPECT_EQ(Debug_GetCodeDebugInfo(0), nullptr) << at;
        EXPECT_NE(consoles.debug.Text().find("Ignoring damaged debug information"), std::string::npos) << at;
    }
    // After the rounds with damage, the sound file must work again, so dropping the information
    // leaves nothing switched off.
    dir.Write("game.kxdebug", sound);
    ASSERT_EQ(RunnerLoadGame_Read(), LoadGameStatus::Ok);
    EXPECT_NE(Debug_GetCodeDebugInfo(0), nullptr);
}

TEST_F(RunnerLoadGameTest, MissingGame)
{
    g_RunnerOptions.gameFile = dir / "absent.win";
    EXPECT_EQ(RunnerLoadGame_Read(), LoadGameStatus::NotFound);
    EXPECT_NE(consoles.release.Text().find("FAILED to load File"), std::string::npos);

    g_RunnerOptions = RunnerOptions{};
    // With no file named, a headless run ends in a status of its own, distinct from a named file
    // that is not there.
    g_RunnerOptions.headless = true;
    EXPECT_EQ(RunnerLoadGame_Read(), LoadGameStatus::NoGameFile);
}

TEST_F(RunnerLoadGameTest, MissingGameExitsWithCodeOne)
{
    // EXPECT_EXIT runs the call in a child process, because RunnerLoadGame ends the process
    // itself; the pattern is matched against the child's standard error.
    g_RunnerOptions.gameFile = dir / "absent.win";
    // The message names the file looked for, also when the save area refuses its path.
    EXPECT_EXIT(RunnerLoadGame(), testing::ExitedWithCode(kExitNoGame), "Unable to find game!!: [^\n]*absent\\.win");
}

// The engine's messages reach whoever started the game: a box where one can
// be shown, standard error in a headless run or where none can.
TEST(Win32ShowMessage, BoxOrStandardError)
{
    struct Case
    {
        bool headless;
        int answer; // what the dialog provider answers
        // Both can be true: a provider that answers HOST_DIALOG_FAILED was still asked, so the box
        // is recorded and the text goes to standard error as well.
        bool boxed, onStderr;
    } cases[] = {
        {false, HOST_DIALOG_OK, true, false},
        {false, HOST_DIALOG_FAILED, true, true},
        {true, HOST_DIALOG_OK, false, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.headless << " " << c.answer);
        ScriptedDialogProvider dialogs;
        dialogs.answers = {c.answer};
        Host_SetDialogProvider(&dialogs);
        g_RunnerOptions.headless = c.headless;
        testing::internal::CaptureStderr();
        Win32_ShowMessage("Failed to compile the scripts.");
        const std::string err = testing::internal::GetCapturedStderr();
        // The provider is a local object, so it is unregistered before the round ends, and ahead
        // of the ASSERT below, which would leave the function at once.
        Host_SetDialogProvider(nullptr);
        g_RunnerOptions = RunnerOptions{};
        ASSERT_EQ(dialogs.shown.size(), c.boxed ? 1u : 0u);
        if (c.boxed)
        {
            EXPECT_EQ(dialogs.shown[0].text, "Failed to compile the scripts.");
        }
        EXPECT_EQ(err, c.onStderr ? "Failed to compile the scripts.\n" : "");
    }
    // The system's boxes need a display: the dummy video driver has none.
    testing::internal::CaptureStderr();
    // The loop has reset the options and the provider, so this call is not headless and goes to
    // the system's box first; the text arrives on standard error because that box cannot open.
    Win32_ShowMessage("no display");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "no display\n");
}
