#include "Files/Base/ScriptError.h"
#include "Files/Option/CommandLine.h"
#include "Files/Variable/Variable.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace
{
bool GetZero(CInstance*, int32_t, RValue* out)
{
    Variable_ReturnReal(out, 0.0);
    return true;
}
bool SetNothing(CInstance*, int32_t, RValue*)
{
    return true;
}

void RegisterInstance()
{
    for (const char* n : {"x", "y", "speed"})
        Variable_AddBuiltin(n, GetZero, SetNothing, true);
}

void RegisterGlobal()
{
    Variable_AddBuiltin("argument_relative", GetZero, nullptr, false);
    Variable_AddBuiltin("argument", GetZero, SetNothing, true);
    static std::vector<std::string> names;
    names.clear();
    for (int i = 0; i < 16; ++i)
        names.push_back("argument" + std::to_string(i));
    for (const std::string& n : names)
        Variable_AddBuiltin(n.c_str(), GetZero, SetNothing, true);
    Variable_AddBuiltin("argument_count", GetZero, nullptr, false);
}

class BuiltinVariables : public testing::Test
{
  protected:
    void SetUp() override { Variable_InitBuiltins(RegisterInstance, RegisterGlobal); }
    void TearDown() override { Variable_Free(); }
};

TEST_F(BuiltinVariables, RegistrationOrderFixesTheIds)
{
    EXPECT_EQ(g_InstanceBuiltinCount, 3);
    EXPECT_EQ(Variable_FindBuiltin("x"), 0);
    EXPECT_EQ(Variable_FindBuiltin("argument_relative"), 3);
    EXPECT_EQ(Variable_FindBuiltin("argument0"), g_InstanceBuiltinCount + 2);
    EXPECT_EQ(Variable_FindBuiltin("argument15"), g_InstanceBuiltinCount + 17);
    EXPECT_EQ(Variable_ArgumentId(0), Variable_FindBuiltin("argument0"));
    EXPECT_EQ(Variable_ArgumentId(15), Variable_FindBuiltin("argument15"));
    EXPECT_EQ(Variable_ArgumentArrayId(), Variable_FindBuiltin("argument"));
    EXPECT_EQ(Variable_FindBuiltin("argument16"), -1);
    EXPECT_EQ(Variable_FindBuiltin(""), -1);
    EXPECT_STREQ(Variable_GetBuiltinName(Variable_FindBuiltin("speed")), "speed");
    EXPECT_TRUE(g_BuiltinVariables[Variable_FindBuiltin("argument0")].canSet);
    EXPECT_FALSE(g_BuiltinVariables[Variable_FindBuiltin("argument_count")].canSet);
}

TEST_F(BuiltinVariables, The501stIsRefused)
{
    std::vector<std::string> names;
    for (int i = g_BuiltinVariableCount; i < 501; ++i)
        names.push_back("v" + std::to_string(i));
    // Shown as a message: in a headless run on standard error, once.
    const bool headless = g_RunnerOptions.headless;
    g_RunnerOptions.headless = true;
    testing::internal::CaptureStderr();
    for (const std::string& n : names)
        Variable_AddBuiltin(n.c_str(), GetZero, nullptr, false);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "INTERNAL ERROR: Adding too many variables\n");
    g_RunnerOptions.headless = headless;
    EXPECT_EQ(g_BuiltinVariableCount, 500);
    EXPECT_EQ(Variable_FindBuiltin(names[names.size() - 2].c_str()), 499);
    EXPECT_EQ(Variable_FindBuiltin(names.back().c_str()), -1);
}

TEST_F(BuiltinVariables, GetBuiltinRefusesIdsWithoutAVariable)
{
    // Ids between the count and 9999 have no getter: refused, not called.
    for (int32_t id : {-1, g_BuiltinVariableCount, 499, 9999, 10000})
    {
        RValue out(5.0);
        EXPECT_FALSE(Variable_GetBuiltin(nullptr, id, ARRAY_INDEX_NONE, &out)) << id;
        EXPECT_EQ(out.Kind(), VALUE_UNSET) << id;
    }
    // A global built-in is read whatever self is; an instance built-in only
    // with an instance (it reads the instance's fields).
    RValue out;
    EXPECT_TRUE(Variable_GetBuiltin(nullptr, g_InstanceBuiltinCount, ARRAY_INDEX_NONE, &out));
    EXPECT_EQ(out.Kind(), VALUE_REAL);
    EXPECT_FALSE(Variable_GetBuiltin(nullptr, 0, ARRAY_INDEX_NONE, &out));
    EXPECT_EQ(out.Kind(), VALUE_UNSET);
    EXPECT_STREQ(Variable_GetBuiltinName(g_BuiltinVariableCount), "<unknown built-in variable>");
    EXPECT_STREQ(Variable_GetBuiltinName(-1), "<unknown built-in variable>");
}

TEST_F(BuiltinVariables, NamesAreMatchedByText)
{
    // A name the registrar built in a buffer that is later reused still resolves.
    char buffer[16] = "dynamic";
    Variable_AddBuiltin(buffer, GetZero, nullptr, false);
    std::snprintf(buffer, sizeof buffer, "%s", "changed");
    EXPECT_EQ(Variable_FindBuiltin("dynamic"), g_BuiltinVariableCount - 1);
    EXPECT_EQ(Variable_FindBuiltin("changed"), -1);
    EXPECT_EQ(Variable_FindBuiltin("dynamiC"), -1);
}

TEST_F(BuiltinVariables, FreeForgetsTheNames)
{
    Variable_Free();
    EXPECT_EQ(g_BuiltinVariableCount, 0);
    EXPECT_EQ(Variable_FindBuiltin("x"), -1);
}

// Member names given at run time take a built-in first, then the name map;
// their recent finds must follow built-ins registered later and texts
// rewritten at the same address.
TEST_F(BuiltinVariables, MemberNamesTakeTheBuiltInFirstAndFollowChanges)
{
    static int serial = 0;
    char name[32];
    std::snprintf(name, sizeof name, "late_builtin_%d", ++serial);
    bool builtin = true;
    const int32_t slot = Variable_GetSlot(name);
    for (int k = 0; k < 2; ++k)
    {
        EXPECT_EQ(Variable_MemberId(name, false, &builtin), slot);
        EXPECT_FALSE(builtin);
    }
    // A built-in of the same name registered later takes over for members;
    // the name map's own answer stays, asked in turn at the same address.
    Variable_AddBuiltin(name, GetZero, nullptr, false);
    const int32_t late = g_BuiltinVariableCount - 1;
    for (bool create : {false, true, false})
    {
        EXPECT_EQ(Variable_MemberId(name, create, &builtin), late);
        EXPECT_TRUE(builtin);
        EXPECT_EQ(Variable_GetSlot(name), slot);
    }
    // Registered anew without it, the name is the user slot again.
    Variable_InitBuiltins(RegisterInstance, RegisterGlobal);
    EXPECT_EQ(Variable_MemberId(name, true, &builtin), slot);
    EXPECT_FALSE(builtin);

    // The same buffer rewritten: a built-in's name, then names never seen.
    std::snprintf(name, sizeof name, "%s", "speed");
    EXPECT_EQ(Variable_MemberId(name, false, &builtin), Variable_FindBuiltin("speed"));
    EXPECT_TRUE(builtin);
    std::snprintf(name, sizeof name, "unseen_%d", serial);
    EXPECT_EQ(Variable_MemberId(name, false, &builtin), -1);
    EXPECT_FALSE(builtin);
    EXPECT_EQ(Variable_LookupSlot(name), -1) << "a read makes no name";
    const int32_t made = Variable_MemberId(name, true, &builtin);
    EXPECT_GE(made, VARIABLE_ID_USER_BASE);
    EXPECT_EQ(Variable_LookupSlot(name), made);
    EXPECT_EQ(Variable_MemberId(name, false, &builtin), made);
    // Another game may have named a member "": a read still makes none.
    EXPECT_EQ(Variable_MemberId("", false), Variable_LookupSlot(""));
    EXPECT_EQ(Variable_MemberId(nullptr, true), -1);
}

// A member name given in a string holder: one built anew for each look-up
// (only its caller holds it) is found again by its text, a read of a name
// never seen makes none, and a holder that another also holds is found as
// well, whichever find answers.
TEST_F(BuiltinVariables, MemberNamesInNewHoldersFollowTheirText)
{
    static int serial = 0;
    // Short, so that it lies in its holder's own room.
    char text[16];
    std::snprintf(text, sizeof text, "built_%d", ++serial % 1000);
    const auto lookUp = [&](bool create, int32_t holders)
    {
        RefCountedString* name = RefCountedString_NewText(text, std::strlen(text));
        for (int32_t k = 1; k < holders; ++k)
            name->Inc();
        const int32_t id = Variable_MemberIdOf(name, create);
        for (int32_t k = 0; k < holders; ++k)
            name->Release();
        return id;
    };
    EXPECT_EQ(lookUp(false, 1), -1);
    EXPECT_EQ(lookUp(false, 1), -1);
    EXPECT_EQ(Variable_LookupSlot(text), -1) << "a read makes no name";
    const int32_t made = lookUp(true, 1);
    EXPECT_GE(made, VARIABLE_ID_USER_BASE);
    EXPECT_EQ(Variable_LookupSlot(text), made);
    for (int32_t holders : {1, 2, 1, 2})
        EXPECT_EQ(lookUp(false, holders), made) << holders << " holders";
    // Another text of the same length is its own name.
    text[0] = 'B';
    EXPECT_EQ(lookUp(false, 1), -1);
}

struct SetterCase
{
    double input;
    int32_t asInt;
    bool asBool;
};

TEST(BuiltinVariableSetters, RoundToNearestEvenAndFlagsAboveHalf)
{
    const SetterCase cases[] = {
        {0.5, 0, false},  {0.6, 1, true},    {1.5, 2, true},   {2.5, 2, true},
        {-0.5, 0, false}, {-1.5, -2, false}, {0.49, 0, false}, {3.0, 3, true},
    };
    for (const SetterCase& c : cases)
    {
        RValue v(c.input);
        EXPECT_EQ(Variable_SetterInt(&v), c.asInt) << c.input;
        EXPECT_EQ(Variable_SetterBool(&v), c.asBool) << c.input;
        EXPECT_EQ(Variable_SetterFloat(&v), static_cast<float>(c.input)) << c.input;
    }
    RValue text;
    RValue_SetString(&text, "2.5");
    EXPECT_EQ(Variable_SetterInt(&text), 2);
    EXPECT_EQ(Variable_SetterReal(&text), 2.5);
    RValue i32;
    i32.v32 = 7;
    i32.kind = VALUE_INT32;
    EXPECT_EQ(Variable_SetterInt(&i32), 7);
    RValue nan(std::nan(""));
    EXPECT_EQ(Variable_SetterInt(&nan), INT32_MIN);
}

TEST(BuiltinVariableGetters, RefValuesCarryTypeAndIndex)
{
    RValue out;
    Variable_ReturnRef(&out, 0x1000001, 12);
    EXPECT_EQ(out.Kind(), VALUE_REF);
    EXPECT_EQ(out.v32, 12);
    EXPECT_EQ(uint64_t(out.v64) >> 32, 0x1000001u);
}
} // namespace
