#include "ArrayTestSupport.h"

#include "Files/Function/Function_Struct.h"
#include "Files/Variable/Variable.h"

#include <algorithm>

using namespace arr;

namespace
{
std::vector<std::string> g_Visited;
void Visit(CInstance*, CInstance*, RValue*, int argc, RValue** args)
{
    if (argc == 2) g_Visited.push_back(Text(*args[0]) + "=" + Show(*args[1]));
}
} // namespace

class StructBuiltins : public BuiltinFixture
{
  protected:
    void SetUp() override
    {
        BuiltinFixture::SetUp();
        // A suite that registered only the math family leaves array_create
        // behind without the struct built-ins.
        int32_t id;
        if (!Function_Find("struct_get_names", &id)) Struct_RegisterBuiltins();
        if (!Variable_HasSlotMap()) Variable_InitNameTables(0, 0);
        g_Visited.clear();
    }
    // A struct with the given number members.
    KXObjectBase* Make(std::initializer_list<std::pair<const char*, double>> members)
    {
        KXObjectBase* s = NewStruct();
        for (const auto& [name, value] : members)
        {
            RValue v(value);
            Variable_SetOnObject(s, Variable_GetSlot(name), ARRAY_INDEX_NONE, &v);
        }
        return s;
    }
    // A name no earlier run of the test has used (names live for the process).
    static std::string Fresh(const char* base)
    {
        static int serial = 0;
        return std::string(base) + "_" + std::to_string(++serial);
    }
    RValue Member(KXObjectBase* s, const char* name) { return Call("struct_get", {Obj(s), Str(name)}); }
};

TEST_F(StructBuiltins, MembersByName)
{
    KXObjectBase* s = Make({{"hp", 4}, {"mp", 2}});
    EXPECT_EQ(Show(Member(s, "hp")), "4");
    EXPECT_EQ(Show(Call("variable_struct_get", {Obj(s), Str("nothing")})), "undefined");
    EXPECT_EQ(Show(Call("struct_exists", {Obj(s), Str("hp")})), "true");
    EXPECT_EQ(Show(Call("variable_struct_exists", {Obj(s), Str("zz")})), "false");

    Call("struct_set", {Obj(s), Str("speed"), Num(3)});
    EXPECT_EQ(Show(Member(s, "speed")), "3");
    EXPECT_EQ(Show(Call("variable_struct_set_post", {Obj(s), Str("hp"), Num(5)})), "4");
    EXPECT_EQ(Show(Member(s, "hp")), "5");
    EXPECT_EQ(Show(Call("variable_struct_set_pre", {Obj(s), Str("hp"), Num(6)})), "6");
    EXPECT_EQ(Show(Member(s, "hp")), "6");
    EXPECT_EQ(Call("variable_struct_set_post", {Obj(s), Str("fresh"), Num(1)}).Kind(), VALUE_UNSET)
        << "a new member yields what new slots of the struct start with";

    EXPECT_EQ(Show(Call("struct_names_count", {Obj(s)})), "4");
    RValue names = Call("struct_get_names", {Obj(s)});
    std::vector<std::string> got;
    for (int32_t i = 0; i < names.pArray->m_Length; ++i)
        got.push_back(Text(names.pArray->m_Array[i]));
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"fresh", "hp", "mp", "speed"}));

    Call("struct_remove", {Obj(s), Str("mp")});
    EXPECT_EQ(Show(Call("struct_exists", {Obj(s), Str("mp")})), "false");
    EXPECT_EQ(Show(Call("struct_names_count", {Obj(s)})), "3");
    Call("variable_struct_remove", {Obj(s), Str("never")});
    EXPECT_EQ(Show(Call("struct_names_count", {Obj(s)})), "3");

    int32_t hp = static_cast<int32_t>(Call("variable_get_hash", {Str("hp")}).val);
    EXPECT_EQ(hp, Variable_GetSlot("hp"));
    EXPECT_EQ(Show(Call("struct_get_from_hash", {Obj(s), Num(hp)})), "6");
    EXPECT_EQ(Show(Call("struct_set_from_hash", {Obj(s), Num(hp), Num(9)})), "undefined");
    EXPECT_EQ(Show(Member(s, "hp")), "9");
    EXPECT_EQ(Show(Call("variable_get_hash", {Str("@@Dispose@@")})), "-1");
    std::string fresh = Fresh("brand_new_name");
    EXPECT_EQ(Variable_LookupSlot(fresh.c_str()), -1);
    Call("variable_get_hash", {Str(fresh.c_str())});
    EXPECT_GE(Variable_LookupSlot(fresh.c_str()), 0);

    EXPECT_EQ(Error("struct_set", {Obj(s), Str(""), Num(1)}),
              "variable_struct_set: illegal to use empty names");
    EXPECT_EQ(Error("variable_struct_set_pre", {Obj(s), Str(""), Num(1)}), "illegal to use empty names");
    EXPECT_EQ(Error("struct_set", {Obj(s), Str("@@x"), Num(1)}),
              "illegal to use internal names (names that start with @@)");
}

TEST_F(StructBuiltins, MissingTargetsAreNoError)
{
    EXPECT_EQ(Show(Call("struct_names_count", {Num(-4)})), "-1");
    EXPECT_EQ(Show(Call("struct_get_names", {Num(-4)})), "[]");
    EXPECT_EQ(Show(Call("variable_instance_get", {Num(-4), Str("hp")})), "undefined");
    EXPECT_EQ(Show(Call("variable_instance_exists", {Num(-4), Str("hp")})), "false");
    Call("variable_instance_set", {Num(-4), Str("hp"), Num(1)});
    Call("struct_remove", {Num(-4), Str("hp")});
}

TEST_F(StructBuiltins, GlobalsByName)
{
    std::string name = Fresh("score_total");
    EXPECT_EQ(Show(Call("variable_global_exists", {Str(name.c_str())})), "false");
    Call("variable_global_set", {Str(name.c_str()), Num(12)});
    EXPECT_EQ(Show(Call("variable_global_exists", {Str(name.c_str())})), "true");
    EXPECT_EQ(Show(Call("variable_global_get", {Str(name.c_str())})), "12");
    EXPECT_EQ(Show(Call("variable_global_get", {Str("never_set_global")})), "undefined");
}

TEST_F(StructBuiltins, ForeachAndStatics)
{
    KXObjectBase* s = Make({{"a", 1}, {"b", 2}});
    Call("struct_foreach", {Obj(s), Fn(Visit)});
    std::sort(g_Visited.begin(), g_Visited.end());
    EXPECT_EQ(g_Visited, (std::vector<std::string>{"a=1", "b=2"}));
    EXPECT_EQ(Error("struct_foreach", {Num(1), Fn(Visit)}),
              "struct_foreach :: argument 0 should be of type struct");

    KXObjectBase* a = NewStruct();
    KXObjectBase* b = NewStruct();
    Call("static_set", {Obj(a), Obj(b)});
    EXPECT_EQ(Call("static_get", {Obj(a)}).pObj, b);
    EXPECT_EQ(Error("static_set", {Obj(b), Obj(a)}), "static_set :: infinite loop detected, unable to set");
    EXPECT_EQ(Error("static_set", {Obj(a), Obj(a)}), "static_set :: infinite loop detected, unable to set");
    EXPECT_EQ(Call("static_get", {Obj(a)}).pObj, b) << "nothing changed";
    EXPECT_EQ(Show(Call("static_get", {Num(3)})), "undefined") << "built-in ids have no statics";
}

TEST_F(StructBuiltins, CloneCopiesContainersAndKeepsSharing)
{
    // A struct whose member refers back to it, and two references to one inner struct.
    KXObjectBase* inner = Make({{"v", 1}});
    KXObjectBase* s = Make({{"n", 3}});
    Call("struct_set", {Obj(s), Str("me"), Obj(s)});
    Call("struct_set", {Obj(s), Str("left"), Obj(inner)});
    Call("struct_set", {Obj(s), Str("right"), Obj(inner)});
    RValue copy = Call("variable_clone", {Obj(s)});
    ASSERT_EQ(copy.Kind(), VALUE_OBJECT);
    EXPECT_NE(copy.pObj, s);
    EXPECT_EQ(Show(Member(copy.pObj, "n")), "3");
    EXPECT_EQ(Member(copy.pObj, "me").pObj, copy.pObj) << "the cycle closes on the copy";
    RValue left = Member(copy.pObj, "left");
    EXPECT_NE(left.pObj, inner);
    EXPECT_EQ(Member(copy.pObj, "right").pObj, left.pObj) << "shared stays shared";

    RValue nested = Nums({1});
    RValue outer = Arr({nested, Num(2)});
    EXPECT_EQ(Call("variable_clone", {outer, Num(0)}).pArray, outer.pArray);
    RValue one = Call("variable_clone", {outer, Num(1)});
    EXPECT_NE(one.pArray, outer.pArray);
    EXPECT_EQ(one.pArray->m_Array[0].pArray, nested.pArray);
    RValue deep = Call("variable_clone", {outer});
    EXPECT_NE(deep.pArray->m_Array[0].pArray, nested.pArray);
    EXPECT_EQ(Show(deep), "[[1],2]");
    EXPECT_EQ(Show(Call("variable_clone", {Str("text")})), "'text'");

    // A method member bound to the struct is rebound; one bound elsewhere is kept.
    RValue own = Fn(Visit);
    static_cast<CScriptRef*>(own.pObj)->m_boundThis = Obj(s);
    RValue foreign = Fn(Visit);
    static_cast<CScriptRef*>(foreign.pObj)->m_boundThis = Obj(inner);
    Call("struct_set", {Obj(s), Str("own"), own});
    Call("struct_set", {Obj(s), Str("foreign"), foreign});
    RValue again = Call("variable_clone", {Obj(s)});
    RValue ownCopy = Member(again.pObj, "own");
    EXPECT_NE(ownCopy.pObj, own.pObj);
    EXPECT_EQ(static_cast<CScriptRef*>(ownCopy.pObj)->m_boundThis.pObj, again.pObj);
    EXPECT_EQ(Member(again.pObj, "foreign").pObj, foreign.pObj);

    KXObjectBase* statics = NewStruct();
    statics->m_kind = OBJECT_KIND_STRUCT_CONSTRUCTED;
    EXPECT_EQ(Error("variable_clone", {Obj(statics)}), "Unable to clone a static structure");
    statics->m_kind = OBJECT_KIND_PLAIN;
    EXPECT_EQ(Show(Call("variable_clone", {Obj(s)})), "struct") << "a failed clone leaves nothing behind";
}
