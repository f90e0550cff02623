/*
 * Checks the built-ins that read, write, list, remove and clone members by names given at run
 * time, on structs and on the global scope. SetUp fills in the registration and the name tables,
 * helpers build structs and names, and Show turns many results into text for comparison. The last
 * tests change which name lies at a string address, or free strings in turn, to check that a
 * remembered lookup does not answer for another name. Names stay known for the whole process, so
 * tests that depend on a new one take it from Fresh.
 */
#include "ArrayTestSupport.h"

#include "Files/Function/Function_Struct.h"
#include "Files/Variable/Variable.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>

using namespace arr;

namespace
{
std::vector<std::string> g_Visited;
// Arguments arrive as an array of pointers. A call with a count other than two adds nothing, so it
// shows as a missing name=value entry.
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
        // Both guards add just what is still absent, because SetUp runs before each test while the
        // tables outlast it. The name map must exist before Make asks for a slot.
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
            // Writes by slot, not through struct_set, so checks of the readers do not lean on that
            // setter. ARRAY_INDEX_NONE addresses the member itself, not an element of it.
            Variable_SetOnObject(s, Variable_GetSlot(name), ARRAY_INDEX_NONE, &v);
        }
        return s;
    }
    // A name no earlier run of the test has used (names live for the process).
    static std::string Fresh(const char* base)
    {
        // One counter serves all bases and is not reset, so a repeated run in the same process
        // gets a higher number than the alpha_1 of an earlier one.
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
    // The _post form returns the value from before the write, the _pre form the one just written;
    // hp reads 5 after the first and 6 after the second.
    EXPECT_EQ(Show(Call("variable_struct_set_post", {Obj(s), Str("hp"), Num(5)})), "4");
    EXPECT_EQ(Show(Member(s, "hp")), "5");
    EXPECT_EQ(Show(Call("variable_struct_set_pre", {Obj(s), Str("hp"), Num(6)})), "6");
    EXPECT_EQ(Show(Member(s, "hp")), "6");
    EXPECT_EQ(Call("variable_struct_set_post", {Obj(s), Str("fresh"), Num(1)}).Kind(), VALUE_UNSET)
        << "a new member yields what new slots of the struct start with";

    // Counts hp and mp from Make, then speed and fresh. Asking for nothing and zz above has added
    // no member.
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

    // The hash is the slot number of the name, returned as a real, and reaches the member without
    // its text.
    int32_t hp = static_cast<int32_t>(Call("variable_get_hash", {Str("hp")}).val);
    EXPECT_EQ(hp, Variable_GetSlot("hp"));
    EXPECT_EQ(Show(Call("struct_get_from_hash", {Obj(s), Num(hp)})), "6");
    EXPECT_EQ(Show(Call("struct_set_from_hash", {Obj(s), Num(hp), Num(9)})), "undefined");
    EXPECT_EQ(Show(Member(s, "hp")), "9");
    EXPECT_EQ(Show(Call("variable_get_hash", {Str("@@Dispose@@")})), "-1");
    std::string fresh = Fresh("brand_new_name");
    // Variable_LookupSlot just looks and gives -1 for an unknown name; variable_get_hash creates
    // the slot, which is 0 or higher.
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
    // A target that is not found counts as -1, not 0, while its list of names is simply empty.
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
    // Needs a name with no global behind it yet, which a fixed name could not promise on a second
    // run in the same process.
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
    // Makes b the static of a. Setting a on b would then close the ring a, b, a, and setting a on
    // itself a ring of one; both are refused and a keeps b.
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
    // The clone has to recognize objects it has already copied. Without that, me would send it
    // round without end, and left and right would become two objects.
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
    // The second argument is the depth: 0 hands back the same array, 1 copies the outer one and
    // still shares nested, and leaving it out copies nested as well.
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
    // inner is copied too, through left and right, yet the method bound to it stays the same
    // object; it is the binding to the cloned struct itself that moves to the copy.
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

// Names given at run time are resolved once per text address or string
// holder and then remembered: a text rewritten where it lies, or a freed
// string whose block comes back with another name, must still find its own
// member.
TEST_F(StructBuiltins, NamesAtOneAddressKeepTheirOwnMembers)
{
    KXObjectBase* s = NewStruct();
    const std::string alpha = Fresh("alpha"), beta = Fresh("beta"), never = Fresh("never");
    // One string value whose text is rewritten in place before each call
    // where a short concatenation would do it (no one else holds the
    // string), else given a new holder as the concatenation then makes.
    RValue held = Str("");
    // Changes the name but keeps its address as long as no other value holds the string; writing
    // in place would otherwise change that value's text as well.
    auto rewrite = [&](const std::string& text)
    {
        // Strictly less, which leaves a byte for the terminator that the memcpy copies too.
        ASSERT_LT(text.size(), size_t(RefCountedString::INLINE_TEXT_BYTES));
        if (!held.pString->IsSoleInline())
        {
            held = Str(text.c_str());
            return;
        }
        std::memcpy(held.pString->m_thing, text.c_str(), text.size() + 1);
        // The stored length has to follow the text, or the count that belonged to alpha would be
        // applied to beta.
        held.pString->m_size = uint32_t(text.size());
    };
    struct Step
    {
        const std::string& name;
        const char* call; // "get", "set" (the value 0 + the step), "exists"
        const char* expected;
    };
    const std::string empty;
    // A set writes its own row number, counted from 0: 1 for alpha, 7 for beta, then 13 for alpha.
    // Adding or moving a row shifts these, and the expected texts must follow. Row 4 is the
    // telling one: beta lies where alpha was just read as 1 and must still be undefined.
    const Step steps[] = {
        {alpha, "get", "undefined"},  {alpha, "set", ""},        {alpha, "get", "1"},
        {alpha, "get", "1"},          {beta, "get", "undefined"}, {beta, "exists", "false"},
        {alpha, "exists", "true"},    {beta, "set", ""},         {alpha, "get", "1"},
        {beta, "get", "7"},           {never, "get", "undefined"}, {empty, "get", "undefined"},
        {empty, "exists", "false"},   {alpha, "set", ""},        {beta, "get", "7"},
        {alpha, "get", "13"},
    };
    for (size_t k = 0; k < std::size(steps); ++k)
    {
        const Step& step = steps[k];
        // Runs at the held address first, then from a new string, so a rewritten name has to give
        // the same answer as one that was made with its text.
        for (bool sameAddress : {true, false})
        {
            RValue name = Str(step.name.c_str());
            if (sameAddress)
            {
                rewrite(step.name);
                name = held;
            }
            const std::string where = "step " + std::to_string(k) + " '" + step.name + "' " + step.call +
                                      (sameAddress ? " at the held address" : " from a new string");
            if (std::strcmp(step.call, "set") == 0)
            {
                // Each pass sets the same value, so the second pass checks the first one's result.
                Call("variable_struct_set", {Obj(s), name, Num(double(k))});
                EXPECT_EQ(Show(Member(s, step.name.c_str())), std::to_string(k)) << where;
                continue;
            }
            const char* builtin = std::strcmp(step.call, "get") == 0 ? "variable_struct_get" : "variable_struct_exists";
            EXPECT_EQ(Show(Call(builtin, {Obj(s), name})), step.expected) << where;
        }
    }
    EXPECT_EQ(Variable_LookupSlot(never.c_str()), -1) << "a read never makes a name";
    // The held address last carried alpha, a valid name, so the refusal must come from the text
    // that lies there now.
    rewrite(empty);
    EXPECT_EQ(Error("variable_struct_set", {Obj(s), held, Num(1)}), "variable_struct_set: illegal to use empty names");
    EXPECT_EQ(Show(Call("struct_names_count", {Obj(s)})), "2");
}

// Strings made and freed in turn, their blocks coming back for other names:
// every read and write agrees with a plain map of the same calls.
TEST_F(StructBuiltins, NamesOfFreedStringsReusedForOthers)
{
    KXObjectBase* s = NewStruct();
    const std::string base = Fresh("slot");
    std::map<std::string, int> model;
    std::set<const void*> seen;
    [[maybe_unused]] int reused = 0;
    // For k = 10 the name is the base with u10, for k = 11 the base with 1. The u keeps a one-time
    // name from meeting a repeating one: k = 3 gives u3, while k = 8 gives 3.
    for (int k = 0; k < 400; ++k)
    {
        // A few names that come back, and a new one every seventh call.
        const std::string text = k % 7 == 3 ? base + "u" + std::to_string(k) : base + std::to_string(k % 5);
        RValue name = Str(text.c_str());
        reused += !seen.insert(name.pString->m_thing).second;
        // Every third call writes, alternating between the two setters: k = 0 is even, k = 3 odd.
        // The model is updated before it is searched, so the reads that follow expect this write.
        if (k % 3 == 0)
        {
            Call(k % 2 ? "struct_set" : "variable_instance_set", {Obj(s), name, Num(k)});
            model[text] = k;
        }
        auto it = model.find(text);
        const std::string expected = it == model.end() ? "undefined" : std::to_string(it->second);
        EXPECT_EQ(Show(Call("variable_struct_get", {Obj(s), name})), expected) << text << " at call " << k;
        EXPECT_EQ(Show(Call("struct_exists", {Obj(s), name})), it == model.end() ? "false" : "true") << text;
        // Released within the loop so that a later string can take the same block; the test
        // depends on that reuse.
        RValue_Free(&name);
    }
#ifndef ORVANE_PLAIN_MALLOC
    // The pools hand freed blocks back; plain malloc under the sanitizers holds them back.
    EXPECT_GT(reused, 0) << "no string block came back: the case shows nothing";
#endif
    EXPECT_EQ(Show(Call("struct_names_count", {Obj(s)})), std::to_string(model.size()));
}

// The global family resolves a name the same way: built-in first, then its slot.
TEST_F(StructBuiltins, GlobalNamesRepeatedAtOneAddress)
{
    const std::string name = Fresh("global_total");
    RValue held = Str(name.c_str());
    // The first round asks for a name that has no value yet and then sets it from the same
    // address, so a remembered miss must not outlive the set.
    for (int k = 0; k < 3; ++k)
    {
        EXPECT_EQ(Show(Call("variable_global_exists", {held})), k ? "true" : "false");
        Call("variable_global_set", {held, Num(k + 1)});
        EXPECT_EQ(Show(Call("variable_global_get", {held})), std::to_string(k + 1));
    }
    EXPECT_EQ(Show(Call("variable_global_get", {Str(Fresh("global_never").c_str())})), "undefined");
}
