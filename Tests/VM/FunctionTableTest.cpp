/*
 * Exercises the table of built-in functions through its own calls: registration, lookup by name,
 * reading an entry, replacing a handler, calling by index and freeing. The fixture empties the
 * table before and after each test, so the first Function_Add of a test gets id 0 and the numeric
 * ids below follow from the order of registration. The handlers treat their result differently,
 * which lets a test tell what the handler wrote from what the call itself did.
 */
#include "Files/Code/Function.h"
#include "Files/Script/Script.h"
#include "VM/VMTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// Gives back the argument count, so a call with two arguments must yield 2.0.
void HandlerA(RValue& result, CInstance*, CInstance*, int argc, RValue*)
{
    result = RValue(double(argc));
}
void HandlerB(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    result = RValue(2.0);
}

// Copied from inside the handler because g_pCurrentBuiltin is null again once Function_CallByIndex
// has returned.
const BuiltinFunctionEntry* g_SeenCurrent = nullptr;
// Leaves the result untouched on purpose: whatever the caller then finds in it came from
// Function_CallByIndex.
void RecordCurrent(RValue&, CInstance*, CInstance*, int, RValue*)
{
    g_SeenCurrent = g_pCurrentBuiltin;
}

class FunctionTable : public testing::Test
{
  protected:
    void SetUp() override { Function_Free(); }
    void TearDown() override
    {
        Function_Free();
        VMTest_ClearScripts();
    }
};

TEST_F(FunctionTable, GrowsBy500AndKeepsIndices)
{
    // Filled completely before the first registration, since a later push_back could move the
    // strings and invalidate their c_str() pointers.
    std::vector<std::string> names;
    for (int i = 0; i < 501; ++i)
        names.push_back("f" + std::to_string(i));
    for (int i = 0; i < 500; ++i)
        Function_Add(names[size_t(i)].c_str(), HandlerA, 0, true);
    EXPECT_EQ(g_BuiltinFunctionCapacity, 500);
    // Entry 501 is the first that does not fit into 500. Its own handler and argument count tell
    // it apart from the others.
    Function_Add(names[500].c_str(), HandlerB, 2, true);
    EXPECT_EQ(g_BuiltinFunctionCapacity, 1000);
    EXPECT_EQ(Function_GetCount(), 501);
    // 499 and 500 lie on either side of the growth step.
    for (int i : {0, 250, 499, 500})
    {
        int32_t id;
        ASSERT_TRUE(Function_Find(names[size_t(i)].c_str(), &id));
        EXPECT_EQ(id, i);
    }
    const char* name = nullptr;
    TRoutine handler = nullptr;
    int32_t argc = 0;
    Function_GetEntry(500, &name, &handler, &argc);
    EXPECT_STREQ(name, "f500");
    EXPECT_EQ(handler, HandlerB);
    EXPECT_EQ(argc, 2);
}

TEST_F(FunctionTable, LookupTakesScriptsBeforeBuiltinsAndFirstRegistration)
{
    Function_Add("show", HandlerA, 1, true);
    Function_Add("twice", HandlerA, 0, true);
    Function_Add("twice", HandlerB, 0, true);
    // 7 is a marker: reading -1 afterwards shows that a failed lookup writes the id too.
    int32_t id = 7;
    EXPECT_FALSE(Function_Find("", &id));
    EXPECT_EQ(id, -1);
    id = 7;
    EXPECT_FALSE(Function_Find(nullptr, &id));
    EXPECT_EQ(id, -1);
    EXPECT_FALSE(Function_Find("nothing", &id));
    EXPECT_EQ(id, -1);
    ASSERT_TRUE(Function_Find("twice", &id));
    EXPECT_EQ(id, 1);

    // A script of the same name hides the built-in; scripts come before
    // extension functions (none are loaded) and built-ins.
    VMTest_LoadScripts({"other", "show"});
    ASSERT_TRUE(Function_Find("show", &id));
    EXPECT_EQ(id, FUNCTION_ID_SCRIPT_BASE + 1);

    // Replacing reaches each entry of that name, here 1 and 2, although a lookup only finds 1.
    Function_Replace("twice", HandlerB);
    EXPECT_EQ(g_BuiltinFunctions[1].handler, HandlerB);
    EXPECT_EQ(g_BuiltinFunctions[2].handler, HandlerB);
    Function_Replace("unknown", HandlerA); // nothing happens
}

TEST_F(FunctionTable, GetEntryLeavesOutputsForOtherIds)
{
    Function_Add("one", HandlerA, 3, true);
    // With one entry registered, 1 is the first id past the end.
    for (int32_t id : {1, -1, FUNCTION_ID_SCRIPT_BASE, FUNCTION_ID_EXTENSION_BASE})
    {
        const char* name = "keep";
        TRoutine handler = HandlerB;
        int32_t argc = 42;
        Function_GetEntry(id, &name, &handler, &argc);
        EXPECT_STREQ(name, "keep") << id;
        EXPECT_EQ(handler, HandlerB) << id;
        EXPECT_EQ(argc, 42) << id;
    }
}

TEST_F(FunctionTable, FreeEmptiesTheTable)
{
    Function_Add("one", HandlerA, 0, true);
    Function_Free();
    int32_t id;
    EXPECT_EQ(Function_GetCount(), 0);
    EXPECT_FALSE(Function_Find("one", &id));
    // A restart registers again and gets the same ids.
    Function_Add("one", HandlerA, 0, true);
    ASSERT_TRUE(Function_Find("one", &id));
    EXPECT_EQ(id, 0);
}

TEST_F(FunctionTable, CallByIndexSetsTheCurrentBuiltinAndResetsTheResult)
{
    Function_Add("count", HandlerA, -1, true);
    Function_Add("record", RecordCurrent, 0, true);
    RValue result;
    RValue_SetString(&result, "old");
    RValue args[2] = {RValue(1.0), RValue(2.0)};
    ASSERT_TRUE(Function_CallByIndex(0, result, nullptr, nullptr, 2, args));
    EXPECT_EQ(result.Kind(), VALUE_REAL);
    EXPECT_EQ(result.val, 2.0);

    // RecordCurrent writes no result, so the undefined value expected below can only come from the
    // reset before the handler runs.
    RValue_SetString(&result, "old");
    ASSERT_TRUE(Function_CallByIndex(1, result, nullptr, nullptr, 0, nullptr));
    EXPECT_EQ(g_SeenCurrent, &g_BuiltinFunctions[1]);
    EXPECT_EQ(g_pCurrentBuiltin, nullptr); // restored
    EXPECT_EQ(result.Kind(), VALUE_UNDEFINED);

    EXPECT_FALSE(Function_CallByIndex(2, result, nullptr, nullptr, 0, nullptr));
    EXPECT_FALSE(Function_CallByIndex(-1, result, nullptr, nullptr, 0, nullptr));
}
} // namespace
