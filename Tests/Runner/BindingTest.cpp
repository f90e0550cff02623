#include "ConsoleCapture.h"
#include "Files/Base/GC.h"

#include "DataFile/Writer.h"
#include "Files/Base/ObjectModel.h"
#include "Files/Code/ByteCodeTranslate.h"
#include "Files/Code/Function.h"
#include "Files/Runner/Binding.h"
#include "Files/Runner/Header.h"
#include "Files/Runner/LoadGame.h"
#include "Files/Script/Script.h"
#include "Files/Variable/Variable.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>

using namespace DataFile;

namespace
{
void NoRoutine(RValue&, CInstance*, CInstance*, int, RValue*) {}

void InstanceBuiltins()
{
    Variable_AddBuiltin("x", nullptr, nullptr, false);
    Variable_AddBuiltin("y", nullptr, nullptr, false);
}

// A game file built by the writer; tests read and damage its bytes.
struct Game
{
    Writer w;
    std::vector<uint8_t> bytes;
    CodeChunk code;
    int32_t func = -1, vari = -1;

    uint32_t Off(size_t entry, uint32_t at) const { return w.Resolve(code.At(entry, at)); }
    uint32_t Word(uint32_t at) const { return DataReader::LoadU32(bytes.data() + at); }
    void Poke(uint32_t at, uint32_t v) { DataReader::StoreU32(bytes.data() + at, v); }
    uint32_t Entry(int32_t chunk, uint32_t at) const { return w.PayloadStart(chunk) + at; }
};

Header MakeHeader(uint8_t version)
{
    Header h;
    h.version = version;
    return h;
}

// Code entry 0, eight two-word instructions:
//   0 call.i, 8 pushref (sub-operation 0xFFF5), 16 call.i, 24 call.i,
//   32 pop.v.v, 40 push.v, 48 pop.v.v, 56 call.i
// Functions: "show" at 0, 8, 24; the script "scr" at 16. Variables: "score"
// at 32 and 48, the built-in "x" at 40.
std::unique_ptr<Game> MakeGame(uint8_t version, std::vector<FunctionRefs> extraFunctions = {})
{
    auto g = std::make_unique<Game>();
    Writer& w = g->w;
    const bool nu = version >= 15;
    w.AddHeader(MakeHeader(version));
    w.StringChunk();
    std::vector<uint8_t> c;
    for (uint32_t word :
         {Instruction(0xD9, 2, 0), Instruction(0xFF, 2, 0xFFF5), Instruction(0xD9, 2, 1),
          Instruction(0xD9, 2, 2), Instruction(0x45, 0x55, 0xFFFF), Instruction(0xC0, 5, 0xFFFF),
          Instruction(0x45, 0x55, 0xFFFF), Instruction(0xD9, 2, 0)})
    {
        AppendWord(c, word);
        AppendWord(c, 0xA0000000u); // the variable reference kind in the top bits
    }
    g->code = w.AddCode({{"gml_Object_a_Create_0", c, 2, 0}}, nu);
    w.AddScripts({Script{"other", 0, false}, Script{"scr", 0, false}});
    g->vari = w.AddVariables({{"score", 0, 0, {g->code.At(0, 32), g->code.At(0, 48)}},
                              {"x", 0, 0, {g->code.At(0, 40)}},
                              {"unreferenced", 0, 0, {}}}, // old-format chunks bind from 32 bytes
                             nu, 1, 0, 3)
                  .Id();
    std::vector<FunctionRefs> functions = {{"show", {g->code.At(0, 0), g->code.At(0, 8), g->code.At(0, 24)}},
                                           {"scr", {g->code.At(0, 16)}}};
    functions.insert(functions.end(), extraFunctions.begin(), extraFunctions.end());
    g->func = w.AddFunctions(functions, nu, {{"gml_Object_a_Create_0", {"i", "j"}}}).Id();
    g->bytes = w.Build();
    return g;
}

bool Load(std::vector<uint8_t>& b)
{
    WAD_PreScan(b.data(), uint32_t(b.size()));
    return WAD_ProcessChunks(b.data(), uint32_t(b.size()));
}

class BindingTest : public testing::Test
{
  protected:
    void SetUp() override
    {
        // The ids and tables below are the first of a run: a test of another
        // suite may have registered built-ins or loaded a game before.
        FreeLoad();
        Function_Add("sin", NoRoutine, 1, false);
        Function_Add("show", NoRoutine, 1, false);
        Function_Add("show", NoRoutine, 1, false); // the first registration wins
        Variable_InitBuiltins(InstanceBuiltins, nullptr);
    }
    void TearDown() override { FreeLoad(); }
    static void FreeLoad()
    {
        WAD_Free();
        Header_Reset();
        Binding_Reset();
        Script_Free();
        Function_Free();
        Variable_Free();
        // A load makes the global object; the next test's load is the first
        // of its run again (a later load keeps the global count). The names
        // go last: a collection looks its "dispose" name up and so adds it.
        GC_Reset();
        GC_CollectAll();
        Variable_FreeNameTables();
    }
    ConsoleCapture consoles;
};

uint32_t VariableWord(int32_t id)
{
    return 0xA0000000u | (uint32_t(id) & 0x07FFFFFFu);
}
} // namespace

// ---------------------------------------------------------------------------
// Reference chains of FUNC and VARI

TEST_F(BindingTest, FunctionChainsGetBuiltInAndScriptIds)
{
    for (uint8_t version : {uint8_t(14), uint8_t(15)})
    {
        auto g = MakeGame(version);
        ASSERT_TRUE(Load(g->bytes)) << consoles.debug.Text();
        const uint32_t show = 1, script = 100001;
        EXPECT_EQ(g->Word(g->Off(0, 4)), show) << int(version);
        // Only the new format marks a reference push.
        EXPECT_EQ(g->Word(g->Off(0, 12)), version >= 15 ? show | 0x06000000u : show) << int(version);
        EXPECT_EQ(g->Word(g->Off(0, 28)), show) << int(version);
        EXPECT_EQ(g->Word(g->Off(0, 20)), script) << int(version);
        EXPECT_EQ(Variable_GetCodeLocalsCount(), version >= 15 ? 1 : 0);
        TearDown();
        SetUp();
    }
}

TEST_F(BindingTest, VariableChainsKeepTheReferenceKind)
{
    for (uint8_t version : {uint8_t(14), uint8_t(15)})
    {
        auto g = MakeGame(version);
        ASSERT_TRUE(Load(g->bytes)) << consoles.debug.Text();
        // The first user variable is 100000 in either registry; x is built-in 0.
        EXPECT_EQ(g->Word(g->Off(0, 36)), VariableWord(100000)) << int(version);
        EXPECT_EQ(g->Word(g->Off(0, 52)), VariableWord(100000)) << int(version);
        EXPECT_EQ(g->Word(g->Off(0, 44)), VariableWord(0)) << int(version);
        EXPECT_STREQ(Variable_GetName(100000), "score");
        TearDown();
        SetUp();
    }
}

TEST_F(BindingTest, VariableCountsOfTheNewFormat)
{
    auto g = MakeGame(15);
    ASSERT_TRUE(Load(g->bytes)) << consoles.debug.Text();
    // An instance count of 0 is read as 2.
    EXPECT_EQ(g_VariableCounts.globals, 1);
    EXPECT_EQ(g_VariableCounts.instances, 2);
    EXPECT_EQ(g_VariableCounts.maxLocals, 3);
    EXPECT_EQ(Variable_GetGlobalCount(), 1);
}

TEST_F(BindingTest, ShortVariableChunkSetsUpEmptyNameTables)
{
    Variable_InitNameTables(4, 4);
    std::vector<uint8_t> payload(31, 0xEE);
    EXPECT_FALSE(VARI_Load(payload.data(), 31, payload.data()));
    EXPECT_EQ(Variable_GetGlobalCount(), 0);
    EXPECT_EQ(Variable_GetInstanceVariableCount(), 0);
}

TEST_F(BindingTest, ChainOfNoUsesPatchesNothing)
{
    FunctionRefs none{"sin", {}};
    none.countOverride = 0;
    auto g = MakeGame(15, {none});
    // The entry's first use names a real word; with a count of 0 it stays.
    g->Poke(g->Entry(g->func, 4 + 2 * 12 + 8), g->Off(0, 60));
    g->Poke(g->Off(0, 60), 0x12345678u);
    ASSERT_TRUE(Load(g->bytes)) << consoles.debug.Text();
    EXPECT_EQ(g->Word(g->Off(0, 60)), 0x12345678u);
}

TEST_F(BindingTest, UnknownFunctionEndsTheProgram)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct StdErr final : tagIConsole
    {
        void Output(const char* format, ...) override
        {
            va_list args;
            va_start(args, format);
            std::vfprintf(stderr, format, args);
            va_end(args);
        }
    };
    // Named even when nothing uses it.
    for (bool used : {false, true})
    {
        const Ref use = MakeGame(15)->code.At(0, 56); // the same place in every game built here
        auto g = MakeGame(15, {{"nosuch", used ? std::vector<Ref>{use} : std::vector<Ref>{}}});
        EXPECT_EXIT(
            {
                StdErr err;
                g_pDebugConsole = g_pReleaseConsole = &err;
                Load(g->bytes);
            },
            testing::ExitedWithCode(kExitUnresolvedName), "Error on load\nUnable to find function nosuch\n")
            << used;
    }
}

TEST_F(BindingTest, UnknownFunctionFailsTheLoadWhenTheExitReturns)
{
    auto g = MakeGame(15, {{"nosuch", {}}});
    g_pBindingExit = [](int code) { EXPECT_EQ(code, kExitUnresolvedName); };
    EXPECT_FALSE(Load(g->bytes));
    g_pBindingExit = std::exit;
    // The report goes wherever the error machinery sends it.
    const std::string text = consoles.debug.Text() + consoles.release.Text();
    EXPECT_NE(text.find("Error on load\nUnable to find function nosuch\n"), std::string::npos) << text;
}

// ---------------------------------------------------------------------------
// Damage: the load fails and no word of the code changes.

namespace
{
struct Damage
{
    const char* what;
    void (*apply)(Game&);
};

const Damage kDamage[] = {
    {"function chain loops",
     [](Game& g)
     {
         // The second use of "show" points back at the first.
         g.Poke(g.Off(0, 12), uint32_t(int32_t(g.Off(0, 0)) - int32_t(g.Off(0, 8))));
     }},
    {"function chain leaves the code", [](Game& g) { g.Poke(g.Off(0, 12), 0x40000000u); }},
    {"function first use before the code", [](Game& g) { g.Poke(g.Entry(g.func, 4 + 12 + 8), 12); }},
    {"function use count larger than the code",
     [](Game& g) { g.Poke(g.Entry(g.func, 4 + 12 + 4), 0x10000000u); }},
    {"function name outside the file", [](Game& g) { g.Poke(g.Entry(g.func, 4 + 12), 0xFFFFFF00u); }},
    {"function name missing", [](Game& g) { g.Poke(g.Entry(g.func, 4 + 12), 0); }},
    {"function count past the chunk", [](Game& g) { g.Poke(g.Entry(g.func, 0), 40); }},
    {"code locals damaged", [](Game& g) { g.Poke(g.Entry(g.func, 4 + 2 * 12), 1000); }},
    {"variable chain loops", [](Game& g) { g.Poke(g.Off(0, 36), 0xA0000000u); }},
    {"variable chain leaves the code", [](Game& g) { g.Poke(g.Off(0, 36), 0xA7FFFFF0u); }},
    {"variable first use past the file", [](Game& g) { g.Poke(g.Entry(g.vari, 12 + 20 + 16), 0xFFFFFFF0u); }},
    {"variable global count too large", [](Game& g) { g.Poke(g.Entry(g.vari, 0), 4); }},
    {"variable instance count too large", [](Game& g) { g.Poke(g.Entry(g.vari, 4), 0x7FFFFFFFu); }},
    {"variable local count negative", [](Game& g) { g.Poke(g.Entry(g.vari, 8), 0xFFFFFFFFu); }},
};
} // namespace

TEST_F(BindingTest, DamagedEntriesFailTheLoadBeforeAnythingIsPatched)
{
    for (const Damage& d : kDamage)
    {
        auto g = MakeGame(15);
        d.apply(*g);
        const uint32_t codeAt = g->Off(0, 0);
        std::vector<uint8_t> before(g->bytes.begin() + codeAt, g->bytes.begin() + codeAt + 64);
        // Exact-size copy, so that a read past the end is a read outside the block.
        std::unique_ptr<uint8_t[]> block(new uint8_t[g->bytes.size()]);
        std::memcpy(block.get(), g->bytes.data(), g->bytes.size());
        consoles.debug.Clear();
        WAD_PreScan(block.get(), uint32_t(g->bytes.size()));
        EXPECT_FALSE(WAD_ProcessChunks(block.get(), uint32_t(g->bytes.size()))) << d.what;
        EXPECT_NE(consoles.debug.Text().find("Data file damaged"), std::string::npos) << d.what;
        // The chunk that failed changed nothing; VARI is bound before FUNC is
        // read, so only a damaged VARI leaves every word as it was.
        if (std::strstr(d.what, "variable"))
            EXPECT_TRUE(std::equal(before.begin(), before.end(), block.get() + codeAt)) << d.what;
        else
            for (uint32_t at : {4u, 12u, 20u, 28u})
                EXPECT_EQ(DataReader::LoadU32(block.get() + codeAt + at),
                          DataReader::LoadU32(before.data() + at))
                    << d.what << " word " << at;
        WAD_Free();
    }
}

// ---------------------------------------------------------------------------
// Old byte code

TEST(ByteCodeTranslate, OldWordsTakeTheCurrentNumbering)
{
    struct Case
    {
        uint32_t old, translated;
    };
    const Case cases[] = {
        {Instruction(19, 0x25, 0x0000), Instruction(21, 0x25, 0x0300)}, // comparison kind 3
        {Instruction(17, 0x52, 0xFF00), Instruction(21, 0x52, 0x0100)},
        {Instruction(22, 0x00, 0x00AB), Instruction(21, 0x00, 0x06AB)},
        {Instruction(31, 0x07, 0x1234), Instruction(31, 0x07, 0x1234)},
        {Instruction(0x41, 0x55, 0xFFFF), Instruction(0x45, 0x55, 0xFFFF)},
        {Instruction(0xD9, 0x02, 0x0003), Instruction(0xD8, 0x02, 0x0003)},
        {Instruction(0x00, 0x00, 0x0000), Instruction(0x00, 0x00, 0x0000)},
        {Instruction(16, 0x22, 0x0000), Instruction(20, 0x22, 0x0000)},
        {Instruction(0xB7, 0x7F, 0xFFFF), Instruction(0xB6, 0x7F, 0xFFFF)}, // branch offset kept
        {Instruction(30, 0x00, 0x0000), Instruction(29, 0x00, 0x0000)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ByteCode_TranslateOldWord(c.old), c.translated) << std::hex << c.old;
}

TEST(ByteCodeTranslate, ExtraOperandsAreSteppedOverAndTheEndIsRespected)
{
    std::vector<uint8_t> code;
    AppendWord(code, Instruction(0x40, 0, 0)); // push.d: 8 bytes follow
    AppendWord(code, Instruction(19, 0, 0));   // the double's two words
    AppendWord(code, Instruction(19, 0, 0));
    AppendWord(code, Instruction(19, 0, 0));   // a real comparison
    AppendWord(code, Instruction(0x43, 3, 0)); // int64 operand cut off by the end
    // Exact-size buffer: a read past the code is a read outside it.
    std::unique_ptr<uint8_t[]> buf(new uint8_t[code.size()]);
    std::memcpy(buf.get(), code.data(), code.size());
    ByteCode_TranslateOld(buf.get(), code.size());
    auto word = [&](int i) { return DataReader::LoadU32(buf.get() + 4 * i); };
    EXPECT_EQ(word(0), Instruction(0x40, 0, 0));
    EXPECT_EQ(word(1), Instruction(19, 0, 0));
    EXPECT_EQ(word(2), Instruction(19, 0, 0));
    EXPECT_EQ(word(3), Instruction(21, 0, 0x0300));
    EXPECT_EQ(word(4), Instruction(0x47, 3, 0));
}

TEST_F(BindingTest, OldFilesHaveTheirCodeRenumbered)
{
    for (uint8_t version : {uint8_t(14), uint8_t(15)})
    {
        auto g = MakeGame(version);
        ASSERT_TRUE(Load(g->bytes)) << consoles.debug.Text();
        const bool old = version < 15;
        EXPECT_EQ(g->Word(g->Off(0, 0)), old ? Instruction(0xD8, 2, 0) : Instruction(0xD9, 2, 0));
        EXPECT_EQ(g->Word(g->Off(0, 32)),
                  old ? Instruction(0x49, 0x55, 0xFFFF) : Instruction(0x45, 0x55, 0xFFFF));
        // The operands were bound, not renumbered.
        EXPECT_EQ(g->Word(g->Off(0, 4)), 1u);
        TearDown();
        SetUp();
    }
}

TEST_F(BindingTest, ACodeRecordListedTwiceIsRenumberedOnce)
{
    Writer w;
    w.AddHeader(MakeHeader(14));
    std::vector<uint8_t> c;
    AppendWord(c, Instruction(19, 0, 0));
    CodeChunk code = w.AddCode({{"a", c}, {"b", c}}, false);
    std::vector<uint8_t> f = w.Build();
    // The table's second slot names the first record again.
    const uint32_t table = w.PayloadStart(code.chunk) + 4;
    DataReader::StoreU32(f.data() + table + 4, DataReader::LoadU32(f.data() + table));
    ASSERT_TRUE(Load(f)) << consoles.debug.Text();
    // Twice would make it comparison kind 5.
    EXPECT_EQ(DataReader::LoadU32(f.data() + w.Resolve(code.At(0, 0))), Instruction(21, 0, 0x0300));
    EXPECT_EQ(DataReader::LoadU32(f.data() + w.Resolve(code.At(1, 0))), Instruction(19, 0, 0));
}

// ---------------------------------------------------------------------------
// The compiled game's link record

namespace
{
void NativeEvent() {}

// A record shaped like the game's: its own variables first, then built-ins.
struct Link
{
    VariableRefEntry isAlive{"isAlive", -1}, powLevel{"powLevel", -1}, x{"x", -1}, stored{"stored", 100007},
        later{"later", -1};
    VariableRefEntry* variables[6] = {&isAlive, &powLevel, &x, &stored, &later, nullptr};
    FunctionRefEntry sin{"sin", 0}, scr{"scr", 0}, unknown{"nosuch", 0};
    FunctionRefEntry* functions[4] = {&sin, &scr, &unknown, nullptr};
    // Own references as the game stores them: 100000 + the code index.
    FunctionRefEntry own0{"tsl_Object_a_Create_0", 100000}, own1{"scr", 100001}, own2{"sin", 100002};
    CompiledFunctionEntry code[4] = {{"tsl_Object_a_Create_0", NativeEvent, &own0},
                                     {"scr", NativeEvent, &own1},
                                     {"sin", NativeEvent, &own2},
                                     {"tsl_Object_b_Step_0", NativeEvent, nullptr}};

    CodeLinkRecord* Record(int32_t globals, int32_t instances)
    {
        return new CodeLinkRecord{nullptr, 0, globals, instances, 4, variables, functions, code, nullptr};
    }
};
} // namespace

TEST_F(BindingTest, LinkRecordNamesAreBound)
{
    auto g = MakeGame(15);
    Link link;
    g_WAD.link = link.Record(2, 9); // freed by WAD_Free
    ASSERT_TRUE(Load(g->bytes)) << consoles.debug.Text();

    // The record's counts replace the data file's.
    EXPECT_EQ(g_VariableCounts.globals, 2);
    EXPECT_EQ(g_VariableCounts.instances, 9);
    EXPECT_EQ(Variable_GetGlobalCount(), 2);

    // Declared globals, in order, then built-ins by their index; an id the
    // game stores in advance stays and names its slot.
    EXPECT_EQ(link.isAlive.slot, 100000);
    EXPECT_EQ(link.powLevel.slot, 100001);
    EXPECT_EQ(link.x.slot, 0);
    EXPECT_EQ(link.stored.slot, 100007);
    EXPECT_EQ(Variable_FindSlot("stored"), 100007);
    EXPECT_STREQ(Variable_GetName(100007), "stored");
    EXPECT_STREQ(Variable_GetName(100000), "isAlive");
    EXPECT_EQ(CodeLink_GetInstanceVariableNameCount(), 9);
    EXPECT_STREQ(CodeLink_GetInstanceVariableName(0), "isAlive");
    EXPECT_STREQ(CodeLink_GetInstanceVariableName(1), "powLevel");
    EXPECT_EQ(CodeLink_GetInstanceVariableName(2), nullptr);
    EXPECT_STREQ(CodeLink_GetInstanceVariableName(7), "stored");
    EXPECT_EQ(CodeLink_GetInstanceVariableName(9), nullptr);
    // A later user name of the record goes through the older registry.
    EXPECT_GE(link.later.slot, 100000);

    // Functions: built-in index, script id, -1 for an unknown name.
    EXPECT_EQ(link.sin.id, 0);
    EXPECT_EQ(link.scr.id, 100001);
    EXPECT_EQ(link.unknown.id, -1);
    // Code-table entries: a script's name gives its id; an unknown name and
    // built-in index 0 keep what the game stored.
    EXPECT_EQ(link.own0.id, 100000);
    EXPECT_EQ(link.own1.id, 100001);
    EXPECT_EQ(link.own2.id, 100002);
}

TEST_F(BindingTest, LinkRecordCounts)
{
    struct Case
    {
        int32_t recordGlobals, recordInstances;
        bool globalObjectExists;
        int32_t globals, instances;
    };
    // The data file says 1 global and 2 instance variables.
    const Case cases[] = {
        {2, 9, false, 2, 9},   {0, 0, false, 1, 2}, // counts of 0 leave the data file's
        {-3, -1, false, 1, 2}, {2, 9, true, 1, 9},  // a later load of the run keeps the global count
        {40, 3, false, 40, 3},                      // more globals than the table has: it ends at its null
    };
    for (const Case& c : cases)
    {
        auto g = MakeGame(15);
        Link link;
        g_WAD.link = link.Record(c.recordGlobals, c.recordInstances);
        alignas(16) static uint8_t stand_in[64];
        if (c.globalObjectExists)
            g_pGlobal = reinterpret_cast<KXObjectBase*>(stand_in); // only its presence is asked
        EXPECT_TRUE(Load(g->bytes)) << consoles.debug.Text();
        g_pGlobal = nullptr;
        EXPECT_EQ(g_VariableCounts.globals, c.globals) << c.recordGlobals;
        EXPECT_EQ(g_VariableCounts.instances, c.instances) << c.recordInstances;
        EXPECT_EQ(link.isAlive.slot, c.globals >= 1 ? 100000 : -1);
        TearDown();
        SetUp();
    }
}
