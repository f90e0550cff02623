// The variable built-ins on instances of the data file's objects and on the
// global built-in variables, with the engine's built-in variables registered.
#include "ObjectTestSupport.h"

#include "Files/Base/ScriptError.h"
#include "Files/Code/Function.h"
#include "Files/Function/Families.h"
#include "Files/Function/Function_Struct.h"
#include "Files/Object/Object_Init.h"
#include "Files/Variable/Variable.h"
#include "Files/Variable/Variable_Registrars.h"

#include <string>

using namespace ObjectTest;
using DataFile::ObjectDef;

namespace
{
enum : int32_t
{
    BASE = 0,
    CHILD = 1, // parent BASE
};

class VariableBuiltins : public Fixture
{
  protected:
    void SetUp() override
    {
        Fixture::SetUp();
        Variable_InitBuiltins(&Variable_RegisterInstanceBuiltins, &Variable_RegisterGlobalBuiltins);
        int32_t id;
        if (!Function_Find("instance_find", &id)) Function_Game_Register();
        if (!Function_Find("variable_global_get", &id)) Struct_RegisterBuiltins();
        std::vector<std::optional<ObjectDef>> o(2);
        o[BASE] = ObjectDef{};
        o[BASE]->name = "oBase";
        o[CHILD] = ObjectDef{};
        o[CHILD]->name = "oChild";
        o[CHILD]->parent = BASE;
        ASSERT_TRUE(Load(15, [&](DataFile::Writer& w) { w.AddObjects(o, 15); }));
        UseRoom();
    }
    void TearDown() override
    {
        Fixture::TearDown();
        // The other suites run without the engine's variables.
        Variable_InitBuiltins(nullptr, nullptr);
    }
    // The result as text (numbers %g, strings quoted), or the raised message.
    std::string Call(const char* name, std::vector<RValue> args)
    {
        int32_t id = -1;
        EXPECT_TRUE(Function_Find(name, &id)) << name;
        RValue r;
        try
        {
            Function_CallByIndex(id, r, nullptr, nullptr, int(args.size()), args.data());
        }
        catch (const ScriptErrorRaised& e)
        {
            return std::string("raised: ") + e.what();
        }
        char text[64];
        switch (r.Kind())
        {
        case VALUE_REAL: std::snprintf(text, sizeof text, "%g", r.val); return text;
        case VALUE_BOOL: return r.val > 0.5 ? "true" : "false";
        case VALUE_UNDEFINED: return "undefined";
        case VALUE_STRING: return "'" + std::string(r.pString->m_thing ? r.pString->m_thing : "") + "'";
        case VALUE_ARRAY:
        {
            std::string s = "[";
            for (int32_t i = 0; i < r.pArray->m_Length; ++i)
                s += std::string(i ? "," : "") + r.pArray->m_Array[i].pString->m_thing;
            return s + "]";
        }
        default: std::snprintf(text, sizeof text, "kind %u", r.Kind()); return text;
        }
    }
    static RValue S(const char* text)
    {
        RValue v;
        RValue_SetString(&v, text);
        return v;
    }
    static RValue N(double d) { return RValue(d); }
};
} // namespace

TEST_F(VariableBuiltins, InstancesOfDataFileObjects)
{
    CInstance* a = m_room->AddNewInstance(10, 20, BASE);
    CInstance* b = m_room->AddNewInstance(30, 40, CHILD);
    const RValue ida = N(a->m_id);
    // Built-in variables by name, by instance id and by object index (its
    // first instance, descendants included).
    EXPECT_EQ(Call("variable_instance_get", {ida, S("x")}), "10");
    EXPECT_EQ(Call("variable_instance_get", {N(CHILD), S("y")}), "40");
    Call("variable_instance_set", {ida, S("x"), N(99)});
    EXPECT_EQ(a->m_x, 99.0f);
    EXPECT_EQ(Call("variable_instance_exists", {ida, S("x")}), "true");
    EXPECT_EQ(Call("variable_instance_set", {ida, S("id"), N(5)}), "raised: unable to set built in variable id\n");
    EXPECT_EQ(Call("variable_struct_set_post", {ida, S("x"), N(7)}), "99");
    EXPECT_EQ(a->m_x, 7.0f);

    // A user variable: a member, listed and counted; built-ins never are.
    EXPECT_EQ(Call("variable_instance_exists", {N(BASE), S("hp")}), "false");
    Call("variable_instance_set", {N(b->m_id), S("hp"), N(5)});
    EXPECT_EQ(Call("variable_instance_exists", {N(BASE), S("hp")}), "true") << "any selected instance";
    EXPECT_EQ(Call("variable_instance_get_names", {N(b->m_id)}), "[hp]");
    EXPECT_EQ(Call("variable_instance_names_count", {N(b->m_id)}), "1");
    EXPECT_EQ(Call("variable_instance_get_names", {ida}), "[]");
    // A number names the variable of its text.
    Call("variable_instance_set", {ida, N(7), N(1)});
    EXPECT_EQ(Call("variable_instance_get", {ida, S("7")}), "1");
    EXPECT_EQ(Call("variable_instance_get_names", {ida}), "[7]");
    // A deactivated instance does not have it.
    b->m_instanceFlags |= INST_DEACTIVATED;
    EXPECT_EQ(Call("variable_instance_exists", {N(b->m_id), S("hp")}), "false");
    b->m_instanceFlags &= ~uint32_t(INST_DEACTIVATED);
    // Removing a built-in's name removes nothing.
    Call("struct_remove", {ida, S("x")});
    EXPECT_EQ(Call("variable_instance_get", {ida, S("x")}), "7");
}

// The global built-ins are the engine's own: the global family reads and
// writes them through their getters and setters. Instance built-ins have no
// global meaning.
TEST_F(VariableBuiltins, GlobalBuiltinsByName)
{
    struct Case
    {
        const char* name;
        const char* exists;
        const char* read;
    };
    const Case cases[] = {
        {"infinity", "true", "inf"},
        {"x", "false", "undefined"},
        {"no_such_global_here", "false", "undefined"},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(Call("variable_global_exists", {S(c.name)}), c.exists) << c.name;
        EXPECT_EQ(Call("variable_global_get", {S(c.name)}), c.read) << c.name;
    }
    EXPECT_EQ(Call("variable_global_get", {S("fps")}).find("raised"), std::string::npos);
    EXPECT_NE(Call("variable_global_get", {S("fps")}), "undefined");

    // The game's score itself changes.
    Call("variable_global_set", {S("score"), N(1234)});
    EXPECT_EQ(Call("variable_global_get", {S("score")}), "1234");
    RValue score;
    ASSERT_TRUE(Variable_GetBuiltin(nullptr, Variable_FindBuiltin("score"), ARRAY_INDEX_NONE, &score));
    EXPECT_EQ(score.val, 1234.0);
    EXPECT_EQ(Call("variable_global_set", {S("fps"), N(3)}), "raised: unable to set built in variable fps\n");
    Call("variable_global_set", {S("x"), N(3)});
    EXPECT_EQ(Call("variable_global_get", {S("x")}), "undefined");
}
