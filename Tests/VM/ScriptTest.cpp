#include "Files/Base/ObjectModel.h"
#include "Files/Base/ScriptError.h"
#include "Files/IO/DataReader.h"
#include "Files/Runner/LoadGame.h"
#include "Files/Script/Script.h"
#include "Files/Script/ScriptCode.h"
#include "VM/VMTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// Code blocks stand in by their code index until the code area exists.
struct FakeCode
{
    int32_t index;
};
std::vector<int32_t> g_Ran;
int32_t g_EndGameAt = -1;

CCode* CreateFake(int32_t index)
{
    return reinterpret_cast<CCode*>(new FakeCode{index});
}
void DestroyFake(CCode* code)
{
    delete reinterpret_cast<FakeCode*>(code);
}
bool ExecuteFake(CInstance* self, CInstance*, CCode* code, RValue& result, uint32_t)
{
    int32_t index = reinterpret_cast<FakeCode*>(code)->index;
    g_Ran.push_back(index);
    if (index == g_EndGameAt) PendingRoom = PENDING_ROOM_END_GAME;
    // A script body sees its arguments while it runs.
    if (g_VMArgCount > 0) result = g_VMArgs[0];
    EXPECT_EQ(reinterpret_cast<KXObjectBase*>(self), index >= 50 ? g_pGlobal : nullptr);
    return true;
}

// Compiled functions of a fake link record.
std::vector<double> g_CompiledSaw;
void CompiledScript(CInstance*, CInstance*, RValue* result, int argc, RValue** args)
{
    for (int i = 0; i < argc; ++i)
        g_CompiledSaw.push_back(args[i]->val);
    *result = RValue(double(argc));
}

class Scripts : public testing::Test
{
  protected:
    void SetUp() override
    {
        VMTest_EnsureGlobal();
        g_ScriptCodeBlockOps = {CreateFake, DestroyFake, nullptr, ExecuteFake};
        g_Ran.clear();
        g_EndGameAt = -1;
        PendingRoom = -1;
    }
    void TearDown() override
    {
        Script_Free();
        g_ScriptCodeBlockOps = {};
        g_WAD.link = nullptr;
        g_WAD.glob = nullptr;
        g_WAD.globCount = 0;
        PendingRoom = -1;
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
    CompiledFunctionEntry entries[2] = {{"tsl_Script_a", reinterpret_cast<void (*)()>(CompiledScript), nullptr},
                                        {"tsl_Script_b", reinterpret_cast<void (*)()>(CompiledScript), nullptr}};
    CodeLinkRecord link{};
    link.functionCount = 2;
    link.code = entries;
    g_WAD.link = &link;
    ASSERT_TRUE(Script_Prepare());
    EXPECT_EQ(Script_Get(1)->m_compiled, &entries[1]);
    EXPECT_EQ(Script_FindByFunction(reinterpret_cast<void*>(CompiledScript)), Script_Get(0));
    EXPECT_EQ(Script_FindByFunction(reinterpret_cast<void*>(&link)), nullptr);

    g_CompiledSaw.clear();
    RValue args[2] = {RValue(5.0), RValue(6.0)};
    ScriptArgumentBlock block{2, args};
    RValue result;
    ASSERT_TRUE(Script_Execute(100001, nullptr, nullptr, 2, &result, &block));
    EXPECT_EQ(result.val, 2.0);
    EXPECT_EQ(g_CompiledSaw, (std::vector<double>{5.0, 6.0}));
    EXPECT_EQ(args[0].Kind(), VALUE_REAL); // compiled code does not consume them
    EXPECT_FALSE(Script_Execute(100002, nullptr, nullptr, 0, &result, nullptr));
    EXPECT_FALSE(Script_Execute(-1, nullptr, nullptr, 0, &result, nullptr));
    EXPECT_NE(g_pMethodPrototype, nullptr);
}

TEST_F(Scripts, PrepareFailsWithACompilationError)
{
    VMTest_LoadScripts({"tsl_Script_a"});
    CodeLinkRecord link{}; // no compiled entry for code index 0
    g_WAD.link = &link;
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
}

TEST_F(Scripts, ByteCodeBodyConsumesItsArguments)
{
    VMTest_LoadScripts({"tsl_Script_a"});
    Script_Get(0)->m_code = CreateFake(0);
    RValue args[2];
    RValue_SetString(&args[0], "first");
    args[1] = RValue(2.0);
    ScriptArgumentBlock block{2, args};
    RValue result;
    RValue* before = g_VMArgs;
    ASSERT_TRUE(Script_Execute(100000, nullptr, nullptr, 2, &result, &block));
    EXPECT_STREQ(RValue_StringOrEmpty(&result), "first");
    EXPECT_EQ(args[0].Kind(), VALUE_UNDEFINED);
    EXPECT_EQ(args[1].Kind(), VALUE_UNDEFINED);
    EXPECT_EQ(g_VMArgs, before);
    EXPECT_EQ(g_Ran, (std::vector<int32_t>{0}));

    // An empty body returns at once.
    g_ScriptCodeBlockOps.isEmpty = [](const CCode*) { return true; };
    ASSERT_TRUE(Script_Execute(0, nullptr, nullptr, 0, &result, nullptr));
    EXPECT_EQ(g_Ran.size(), 1u);
}

TEST_F(Scripts, GlobalInitialisersRunOnceAndStopAtGameEnd)
{
    uint8_t glob[16];
    for (uint32_t i = 0; i < 4; ++i)
        DataReader::StoreU32(glob + 4 * i, 50 + i);
    g_WAD.glob = glob;
    g_WAD.globCount = 4;
    g_EndGameAt = 51;
    ASSERT_TRUE(Script_Prepare());
    EXPECT_EQ(g_Ran, (std::vector<int32_t>{50, 51}));
    PendingRoom = -1;
    ASSERT_TRUE(Script_Prepare());
    EXPECT_EQ(g_Ran, (std::vector<int32_t>{50, 51}));
    EXPECT_EQ(Script_GetGlobalInitCount(), 2);

    // After a free (a restart) they run again.
    Script_Free();
    g_Ran.clear();
    g_EndGameAt = -1;
    ASSERT_TRUE(Script_Prepare());
    EXPECT_EQ(g_Ran, (std::vector<int32_t>{50, 51, 52, 53}));
}
} // namespace
