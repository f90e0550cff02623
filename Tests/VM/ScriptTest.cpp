#include "Files/Base/ObjectModel.h"
#include "Files/Base/ObjectRuntime.h"
#include "Files/Base/ScriptError.h"
#include "Files/Code/Code.h"
#include "Files/Code/Error.h"
#include "Files/IO/DataReader.h"
#include "Files/Run/Run.h"
#include "Files/Runner/LoadGame.h"
#include "Files/Script/Script.h"
#include "VM/VMTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{
// Compiled script bodies: they record what they were given.
std::vector<double> g_CompiledSaw;
void CompiledScript(CInstance*, CInstance*, RValue* result, int argc, RValue** args)
{
    for (int i = 0; i < argc; ++i)
        g_CompiledSaw.push_back(args[i]->val);
    *result = RValue(double(argc));
}

// Global initialisers of the compiled code table: entry N records N, and the
// one at g_EndGameAt asks for the game to end.
std::vector<int32_t> g_Ran;
int32_t g_EndGameAt = -1;
template <int N> void GlobalInit(CInstance* self, CInstance* other, RValue*, int argc, RValue**)
{
    g_Ran.push_back(N);
    EXPECT_EQ(reinterpret_cast<KXObjectBase*>(self), g_pGlobal);
    EXPECT_EQ(reinterpret_cast<KXObjectBase*>(other), g_pGlobal);
    EXPECT_EQ(argc, 0);
    if (N == g_EndGameAt) PendingRoom = PENDING_ROOM_END_GAME;
}

template <typename F> void (*Entry(F* f))()
{
    return reinterpret_cast<void (*)()>(f);
}

// Code index: 0 and 1 scripts, 2 to 5 global initialisers.
CompiledFunctionEntry g_CodeTable[] = {
    {"tsl_Script_a", Entry(CompiledScript), nullptr},
    {"tsl_Script_b", Entry(CompiledScript), nullptr},
    {"tsl_GlobalScript_init2", Entry(GlobalInit<2>), nullptr},
    {"tsl_GlobalScript_init3", Entry(GlobalInit<3>), nullptr},
    {"tsl_GlobalScript_init4", Entry(GlobalInit<4>), nullptr},
    {"tsl_GlobalScript_init5", Entry(GlobalInit<5>), nullptr},
};

class Scripts : public testing::Test
{
  protected:
    void SetUp() override
    {
        VMTest_EnsureGlobal();
        g_bCompiledCode = true;
        g_pCompiledFunctions = g_CodeTable;
        g_CompiledFunctionCount = 6;
        g_Ran.clear();
        g_CompiledSaw.clear();
        g_EndGameAt = -1;
        PendingRoom = PENDING_ROOM_NONE;
    }
    void TearDown() override
    {
        Script_Free();
        g_bCompiledCode = true;
        g_bCodeExecutionEnabled = true;
        g_pCompiledFunctions = nullptr;
        g_CompiledFunctionCount = 0;
        g_CodeChunk = CodeChunkInfo{};
        g_WAD.glob = nullptr;
        g_WAD.globCount = 0;
        PendingRoom = PENDING_ROOM_NONE;
    }
};

TEST_F(Scripts, ChunkWithAnEmptyEntry)
{
    VMTest_LoadScripts({"tsl_Script_first", "", "second"});
    EXPECT_EQ(Script_GetCount(), 3);
    EXPECT_TRUE(Script_Exists(100000));
    EXPECT_FALSE(Script_Exists(100001));
    EXPECT_TRUE(Script_Exists(2));
    EXPECT_STREQ(Script_GetName(100001), "<undefined>");
    EXPECT_STREQ(Script_GetName(100003), "<undefined>");
    EXPECT_STREQ(Script_GetName(0), "first");
    EXPECT_STREQ(Script_GetName(100000), "first");
    EXPECT_STREQ(Script_GetName(2), "second");
    EXPECT_EQ(Script_Get(2)->m_index, 2);
    std::vector<int32_t> ids;
    Script_ListIds(ids);
    EXPECT_EQ(ids, (std::vector<int32_t>{100000, 100002}));
}

TEST_F(Scripts, NameLookups)
{
    VMTest_LoadScripts({"tsl_Script_move", "jump", "tsl_Script_move"});
    EXPECT_EQ(Script_FindByName("move"), 100002); // the last one wins
    EXPECT_EQ(Script_FindByName("jump"), 100001);
    EXPECT_EQ(Script_FindByName("tsl_Script_move"), 100002);
    EXPECT_EQ(Script_FindByName("fall"), -1);
    EXPECT_EQ(Script_FindIndex("tsl_Script_move"), 2);
    EXPECT_EQ(Script_FindIndex("move"), -1);
    EXPECT_EQ(Script_FindIndex(nullptr), -1);
}

TEST_F(Scripts, DamagedChunkChangesNothing)
{
    VMTest_LoadScripts({"keep"});
    ScptImage image = VMTest_MakeScpt({"a", "b"});
    // Point the second record past the end of the file.
    DataReader::StoreU32(image.bytes.data() + image.payload + 8, uint32_t(image.bytes.size()) + 100);
    uint8_t* savedBase = g_WAD.base;
    uint32_t savedSize = g_WAD.size;
    g_WAD.base = image.bytes.data();
    g_WAD.size = uint32_t(image.bytes.size());
    bool savedDamaged = g_WAD.damaged;
    EXPECT_FALSE(Script_LoadChunk(image.bytes.data() + image.payload, image.size, image.bytes.data()));
    // A count larger than the table.
    DataReader::StoreU32(image.bytes.data() + image.payload, 1000);
    EXPECT_FALSE(Script_LoadChunk(image.bytes.data() + image.payload, image.size, image.bytes.data()));
    g_WAD.base = savedBase;
    g_WAD.size = savedSize;
    g_WAD.damaged = savedDamaged;
    EXPECT_EQ(Script_GetCount(), 1);
    EXPECT_EQ(Script_FindIndex("keep"), 0);
}

TEST_F(Scripts, PrepareLinksCompiledEntriesAndExecuteCallsThem)
{
    VMTest_LoadScripts({"tsl_Script_a", "tsl_Script_b"});
    ASSERT_TRUE(Script_Prepare());
    EXPECT_EQ(Script_Get(1)->m_compiled, &g_CodeTable[1]);
    EXPECT_EQ(Script_Get(1)->GetCode(), nullptr); // compiled scripts have no code block
    EXPECT_EQ(Script_FindByFunction(reinterpret_cast<void*>(CompiledScript)), Script_Get(0));
    EXPECT_EQ(Script_FindByFunction(reinterpret_cast<void*>(&g_CodeTable)), nullptr);

    RValue args[2] = {RValue(5.0), RValue(6.0)};
    ScriptArgumentBlock block{2, args};
    RValue result;
    ASSERT_TRUE(Script_Execute(100001, nullptr, nullptr, 2, &result, &block));
    EXPECT_EQ(result.val, 2.0);
    EXPECT_EQ(g_CompiledSaw, (std::vector<double>{5.0, 6.0}));
    EXPECT_EQ(args[0].Kind(), VALUE_REAL); // compiled code does not consume them
    EXPECT_FALSE(Script_Execute(100002, nullptr, nullptr, 0, &result, nullptr));
    EXPECT_FALSE(Script_Execute(-1, nullptr, nullptr, 0, &result, nullptr));
    EXPECT_EQ(g_pMethodPrototype, JS_CreateMethodPrototype());
}

TEST_F(Scripts, PrepareFailsWithACompilationError)
{
    VMTest_LoadScripts({"tsl_Script_a"});
    g_CompiledFunctionCount = 0; // no compiled entry for code index 0
    std::string message;
    try
    {
        Script_Prepare();
    }
    catch (const ScriptErrorRaised& e)
    {
        message = e.what();
    }
    EXPECT_EQ(message, "COMPILATION ERROR in Script: tsl_Script_a\n");

    // The report carries the last error text below the script's name.
    Error_SetLastText("no code for the body");
    message.clear();
    try
    {
        Script_Prepare();
    }
    catch (const ScriptErrorRaised& e)
    {
        message = e.what();
    }
    Error_SetLastText("");
    EXPECT_EQ(message, "COMPILATION ERROR in Script: tsl_Script_a\nno code for the body");
}

namespace
{
// A data file image with two short CODE records: code index 0 holds four
// bytes of byte code, code index 1 none.
struct ByteCodeFile
{
    std::vector<uint8_t> bytes = std::vector<uint8_t>(64, 0);
    uint32_t records[2] = {16, 32};

    ByteCodeFile()
    {
        std::memcpy(&bytes[48], "gml_Script_a", 13);
        DataReader::StoreU32(&bytes[16], 48);
        DataReader::StoreU32(&bytes[20], 4);
        DataReader::StoreU32(&bytes[24], 0x9D0F0000); // exit
        DataReader::StoreU32(&bytes[32], 48);
        DataReader::StoreU32(&bytes[36], 0);
        g_bCompiledCode = false;
        g_CodeChunk.base = bytes.data();
        g_CodeChunk.size = bytes.size();
        g_CodeChunk.recordOffsets = records;
        g_CodeChunk.count = 2;
        g_CodeChunk.seen = true;
    }
};
} // namespace

TEST_F(Scripts, ByteCodeScriptsGetCodeBlocks)
{
    ByteCodeFile file;
    VMTest_LoadScripts({"tsl_Script_a", "tsl_Script_b"});
    ASSERT_TRUE(Script_Prepare());
    CCode* code = Script_Get(0)->GetCode();
    ASSERT_NE(code, nullptr);
    EXPECT_EQ(code->m_index, 0);
    EXPECT_STREQ(code->m_name, "gml_Script_a");
    ASSERT_NE(code->m_code, nullptr);
    EXPECT_EQ(code->m_code->m_size, 4);
    EXPECT_EQ(Script_Get(0)->m_compiled, nullptr);
    EXPECT_EQ(Script_FindByCodeIndex(1), Script_Get(1));
    EXPECT_EQ(Script_FindByCodeIndex(7), nullptr);

    // Without a CODE chunk byte-code scripts cannot be prepared.
    g_CodeChunk.seen = false;
    EXPECT_THROW(Script_Prepare(), ScriptErrorRaised);
}

// A byte-code body runs in the virtual machine with the caller's arguments:
// Script_Execute hands them over (the caller's copies end undefined) and
// puts the argument globals back afterwards.
TEST_F(Scripts, ByteCodeBodyConsumesItsArguments)
{
    ByteCodeFile file;
    VMTest_LoadScripts({"tsl_Script_a", "tsl_Script_b"});
    ASSERT_TRUE(Script_Prepare());
    RValue args[2];
    RValue_SetString(&args[0], "first");
    args[1] = RValue(2.0);
    ScriptArgumentBlock block{2, args};
    RValue result(7.0);
    RValue* before = g_VMArgs;
    const int32_t beforeCount = g_VMArgCount;
    ASSERT_TRUE(Script_Execute(100000, nullptr, nullptr, 2, &result, &block));
    EXPECT_EQ(args[0].Kind(), VALUE_UNDEFINED);
    EXPECT_EQ(args[1].Kind(), VALUE_UNDEFINED);
    EXPECT_EQ(g_VMArgs, before);
    EXPECT_EQ(g_VMArgCount, beforeCount);
    EXPECT_EQ(result.val, 7.0);

    // An empty body returns at once and leaves the arguments alone.
    args[0] = RValue(3.0);
    ASSERT_TRUE(Script_Execute(100001, nullptr, nullptr, 1, &result, &block));
    EXPECT_EQ(args[0].Kind(), VALUE_REAL);
}

TEST_F(Scripts, GlobalInitialisersRunOnceAndStopAtGameEnd)
{
    uint8_t glob[16];
    for (uint32_t i = 0; i < 4; ++i)
        DataReader::StoreU32(glob + 4 * i, 2 + i);
    g_WAD.glob = glob;
    g_WAD.globCount = 4;
    g_EndGameAt = 3;
    ASSERT_TRUE(Script_Prepare());
    EXPECT_EQ(g_Ran, (std::vector<int32_t>{2, 3}));
    PendingRoom = PENDING_ROOM_NONE;
    ASSERT_TRUE(Script_Prepare());
    EXPECT_EQ(g_Ran, (std::vector<int32_t>{2, 3}));
    EXPECT_EQ(Script_GetGlobalInitCount(), 2);

    // After a free (a restart) they run again.
    Script_Free();
    g_Ran.clear();
    g_EndGameAt = -1;
    ASSERT_TRUE(Script_Prepare());
    EXPECT_EQ(g_Ran, (std::vector<int32_t>{2, 3, 4, 5}));
}

// A test that prepared scripts leaves the next one a game that has not run
// its initialisers: the tests' script reset is a game's end.
TEST_F(Scripts, ClearedScriptsRunTheGlobalInitialisersAtTheNextPrepare)
{
    uint8_t glob[4];
    DataReader::StoreU32(glob, 2);
    g_WAD.glob = glob;
    g_WAD.globCount = 1;
    VMTest_LoadScripts({"tsl_Script_a"});
    ASSERT_TRUE(Script_Prepare());
    VMTest_ClearScripts();
    g_Ran.clear();
    ASSERT_TRUE(Script_Prepare());
    EXPECT_EQ(g_Ran, (std::vector<int32_t>{2}));
}

TEST_F(Scripts, NoCodeRunsWithExecutionTurnedOff)
{
    uint8_t glob[4];
    DataReader::StoreU32(glob, 2);
    g_WAD.glob = glob;
    g_WAD.globCount = 1;
    g_bCodeExecutionEnabled = false;
    EXPECT_TRUE(Script_Prepare());
    g_bCodeExecutionEnabled = true;
    EXPECT_TRUE(g_Ran.empty());
}
} // namespace
