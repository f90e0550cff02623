/*
 * Runs the engine's internal built-ins, the ones compiled scripts and literals rely on, by
 * registered name and checks their results and raised messages. The fixture registers them afresh
 * into an empty table for each test, and its Call helper looks a name up, calls it by index and
 * turns a thrown script exception into a string to compare. Objects that must outlive further
 * allocations are put in the collector's root container by the tests and taken out again at the
 * end. The constructor test also swaps in a compiled function table and leaves a member in the
 * global object, both of which it has to undo.
 */
#include "Files/Base/GC.h"
#include "Files/Base/ObjectModel.h"
#include "Files/Base/ObjectRuntime.h"
#include "Files/Code/ArgAccess.h"
#include "Files/Code/Code.h"
#include "Files/Code/Error.h"
#include "Files/Code/Function.h"
#include "Files/Code/InternalBuiltins.h"
#include "Files/Script/Script.h"
#include "Runner/ConsoleCapture.h"
#include "VM/VMTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
RValue Str(const char* text)
{
    RValue v;
    RValue_SetString(&v, text);
    return v;
}

// Sets kind and pointer directly and roots nothing: a test that needs the object to survive a
// collection adds it to the root container itself. A null pointer is allowed and gives a value of
// object kind without an object.
RValue Obj(KXObjectBase* o)
{
    RValue v;
    v.kind = VALUE_OBJECT;
    v.pObj = o;
    return v;
}

class InternalBuiltins : public testing::Test
{
  protected:
    void SetUp() override
    {
        VMTest_EnsureGlobal();
        // Emptied first so that the internal functions start at id 0 and are the only entries,
        // which RegisteredInOrder depends on.
        Function_Free();
        JS_RegisterInternalFunctions();
        Exception_Reset();
    }
    void TearDown() override
    {
        Function_Free();
        VMTest_ClearScripts();
        // Call catches the C++ exception only; the engine's own pending state is cleared here so
        // that it does not reach the next test.
        Exception_ClearPending();
    }

    // Calls the internal built-in by name; the raised message, or "".
    std::string Call(const char* name, RValue& result, std::vector<RValue> args, CInstance* self = nullptr)
    {
        // EXPECT_TRUE does not stop the call when the name is missing. The id is then -1, which
        // Function_CallByIndex refuses, so the helper returns "" and the failed expectation is the
        // report.
        int32_t id = -1;
        EXPECT_TRUE(Function_Find(name, &id)) << name;
        try
        {
            // The arguments are the helper's own copy, so a built-in that changes them does not
            // change the caller's values.
            Function_CallByIndex(id, result, self, nullptr, static_cast<int>(args.size()), args.data());
        }
        catch (const KXTSLException& e)
        {
            return e.what();
        }
        return "";
    }
};

TEST_F(InternalBuiltins, RegisteredInOrder)
{
    struct Entry
    {
        const char* name;
        int32_t argc;
    };
    // The position in this list is the id, so a new entry in the middle shifts those after it. The
    // counts are what is registered, not a limit on calls: @@NewObject@@ has 0 here and is called
    // with four arguments below.
    const std::vector<Entry> expected = {
        {"@@NewTSLObject@@", 0}, {"@@NewTSLArray@@", 0},   {"@@This@@", 0},        {"@@Global@@", 0},
        {"@@try_hook@@", 2},     {"@@try_unhook@@", 0},    {"@@throw@@", 1},       {"@@finish_catch@@", 0},
        {"@@finish_finally@@", 0}, {"$PRINT", 1},          {"$FAIL", 1},           {"$ERROR", 1},
        {"ERROR", 1},            {"testFailed", 1},        {"@@typeof@@", 1},      {"@@new@@", 1},
        {"@@delete@@", 1},       {"exception_unhandled_handler", 1}, {"@@instanceof@@", 2}, {"@@Null@@", 0},
        {"@@NullObject@@", 0},   {"@@Other@@", 0},         {"@@GetInstance@@", 1}, {"@@GlobalScope@@", 0},
        {"@@NewObject@@", 0},    {"@@NewProperty@@", 0},   {"@@CopyStatic@@", 1},
    };
    // Has to stop the test on a mismatch, because the loop indexes the expected list by the
    // table's count.
    ASSERT_EQ(Function_GetCount(), static_cast<int32_t>(expected.size()));
    for (int32_t i = 0; i < Function_GetCount(); ++i)
    {
        EXPECT_STREQ(g_BuiltinFunctions[i].name, expected[size_t(i)].name);
        EXPECT_EQ(g_BuiltinFunctions[i].argumentCount, expected[size_t(i)].argc) << expected[size_t(i)].name;
    }
}

TEST_F(InternalBuiltins, TypeOf)
{
    RValue array;
    RValue_SetArray(&array, Array_Create());
    RValue null;
    null.kind = VALUE_NULL;
    RValue i64;
    i64.kind = VALUE_INT64;
    i64.v64 = 5;
    RValue boolean(1.0);
    boolean.kind = VALUE_BOOL;
    RValue unset;
    RValue_InitUnset(&unset);
    // Each object is rooted before the next one is allocated, so a collection in between cannot
    // free it.
    GC_AddToRootContainer(array.pArray->m_pHolder);
    RValue function = Obj(JS_CreateFunctionObject(nullptr, 0, false));
    GC_AddToRootContainer(function.pObj);
    RValue structValue;
    JS_ObjectConstructor(structValue, nullptr, nullptr, 0, nullptr);
    GC_AddToRootContainer(structValue.pObj);
    struct Case
    {
        RValue value;
        const char* expected;
    };
    // The less obvious answers: an unset value counts as "undefined", null as "object" as in
    // JavaScript, and an array as "[[unknown]]".
    const std::vector<Case> cases = {
        {RValue(1.5), "number"}, {i64, "number"},        {Str("s"), "string"},   {boolean, "boolean"},
        {RValue(), "undefined"}, {unset, "undefined"},   {function, "function"}, {structValue, "object"},
        {null, "object"},        {array, "[[unknown]]"},
    };
    for (const Case& c : cases)
    {
        RValue result;
        EXPECT_EQ(Call("@@typeof@@", result, {c.value}), "");
        EXPECT_EQ(std::string(RValue_StringOrEmpty(&result)), c.expected);
    }
    for (KXObjectBase* o : {static_cast<KXObjectBase*>(array.pArray->m_pHolder), function.pObj, structValue.pObj})
        GC_RemoveFromRootContainer(o);
}

TEST_F(InternalBuiltins, StructAndArrayLiterals)
{
    RValue object;
    // Arguments come in pairs of name and value, so these four make the two members a and b.
    EXPECT_EQ(Call("@@NewObject@@", object, {Str("a"), RValue(1.0), Str("b"), Str("text")}), "");
    ASSERT_EQ(object.Kind(), VALUE_OBJECT);
    RValue* a = object.pObj->FindMember("a");
    RValue* b = object.pObj->FindMember("b");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->val, 1.0);
    EXPECT_EQ(a->flags, 7u);
    EXPECT_EQ(std::string(RValue_StringOrEmpty(b)), "text");
    EXPECT_EQ(b->flags, 7u);

    RValue array;
    EXPECT_EQ(Call("@@NewTSLArray@@", array, {RValue(1.0), RValue(2.0), RValue(3.0)}), "");
    ASSERT_EQ(array.Kind(), VALUE_ARRAY);
    ASSERT_EQ(RValueArray_Length(array.pArray), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(RValueArray_Item(array.pArray, i)->val, i + 1.0);
}

// A struct literal stores its pairs as member stores one at a time would:
// the same members in the same order, values, flags and raised message,
// whatever the names repeat, hold or leave out.
TEST_F(InternalBuiltins, AStructLiteralMatchesItsMembersStoredOneByOne)
{
    RValue array;
    RValue_SetArray(&array, Array_Create());
    GC_AddToRootContainer(array.pArray->m_pHolder);
    RValue inner;
    JS_ObjectConstructor(inner, nullptr, nullptr, 0, nullptr);
    GC_AddToRootContainer(inner.pObj);
    RValue emptyHolder = Str("");
    // Releases the string's holder before the pointer is overwritten; otherwise its reference
    // would be lost. What remains is a value of string kind with no holder at all.
    RValue_FreeIfRefCounted(&emptyHolder);
    emptyHolder.kind = VALUE_STRING;
    emptyHolder.pString = nullptr;
    const struct Case
    {
        const char* name;
        std::vector<RValue> args;
    } cases[] = {
        {"none", {}},
        {"a name without a value", {Str("a")}},
        {"every kind of value",
         {Str("n"), RValue(2.5), Str("s"), Str("text"), Str("arr"), array, Str("obj"), inner}},
        {"a name repeated keeps its first place",
         {Str("p"), RValue(1.0), Str("q"), RValue(2.0), Str("p"), Str("x")}},
        {"many members",
         {Str("m0"), RValue(0.0), Str("m1"), RValue(1.0), Str("m2"), RValue(2.0), Str("m3"), RValue(3.0),
          Str("m4"), RValue(4.0), Str("m5"), RValue(5.0), Str("m6"), RValue(6.0)}},
        {"a string without its holder names the empty member", {emptyHolder, RValue(9.0)}},
        {"a number for a name", {RValue(3.0), RValue(1.0)}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<RValue> args = c.args;
        RValue literal;
        const std::string raised = Call("@@NewObject@@", literal, args);
        // Holds for each case, raised message or not: the literal must have produced a struct
        // before its members are compared.
        ASSERT_EQ(literal.Kind(), VALUE_OBJECT);
        GC_AddToRootContainer(literal.pObj);
        RValue reference;
        JS_ObjectConstructor(reference, nullptr, nullptr, 0, nullptr);
        GC_AddToRootContainer(reference.pObj);
        std::string expectedRaise;
        try
        {
            // Writing k + 1 < size() skips a last name without a value, so {"a"} stores nothing,
            // and it also holds for an empty list, where size() - 1 would wrap around.
            for (size_t k = 0; k + 1 < args.size(); k += 2)
                reference.pObj->SetMemberRValue(Arg_GetString(args.data(), int32_t(k)), &args[k + 1],
                                                RVALUE_FLAGS_LITERAL);
        }
        catch (const KXTSLException& e)
        {
            expectedRaise = e.what();
        }
        EXPECT_EQ(raised, expectedRaise);
        std::vector<std::string> gotMembers, wantMembers;
        // Stands in for the member map of a struct that has none, so the loop below needs no
        // separate case.
        const PropertyMap none(1);
        for (const auto* map : {literal.pObj->m_yyvarsMap, reference.pObj->m_yyvarsMap})
            for (const auto& e : map ? *map : none)
            {
                // A member becomes one string of key, kind, flags and 64-bit payload. The strings
                // are collected in map order, so comparing the two vectors checks the order of
                // members as well as their contents.
                const RValue* v = e.v;
                std::string text = std::to_string(e.k) + ":" + std::to_string(v->Kind()) + "/" +
                                   std::to_string(v->flags) + "/" + std::to_string(v->v64);
                if (v->Kind() == VALUE_STRING) text += RValue_StringOrEmpty(v);
                (map == literal.pObj->m_yyvarsMap ? gotMembers : wantMembers).push_back(text);
            }
        EXPECT_EQ(gotMembers, wantMembers);
        GC_RemoveFromRootContainer(literal.pObj);
        GC_RemoveFromRootContainer(reference.pObj);
    }
    GC_RemoveFromRootContainer(array.pArray->m_pHolder);
    GC_RemoveFromRootContainer(inner.pObj);
}

// A compiled constructor: sets x on the new struct (self).
void ConstructPoint(CInstance* self, CInstance*, RValue*, int argc, RValue** args)
{
    // -1.0 marks a call that passed no argument, so a lost constructor argument shows up as a
    // wrong x.
    AsObject(self)->SetMemberReal("x", argc > 0 ? args[0]->val : -1.0, RVALUE_FLAGS_LITERAL);
}
void PlainScript(CInstance*, CInstance*, RValue*, int, RValue**) {}

TEST_F(InternalBuiltins, NewWithAScriptConstructorAndInstanceOf)
{
    // Static because g_pCompiledFunctions still points here if a failed ASSERT leaves the test
    // before the reset at its end.
    static CompiledFunctionEntry entries[] = {
        {"tsl_Script_Point", reinterpret_cast<void (*)()>(ConstructPoint), nullptr},
        {"tsl_Script_Other", reinterpret_cast<void (*)()>(PlainScript), nullptr},
    };
    g_pCompiledFunctions = entries;
    g_CompiledFunctionCount = 2;
    // The names have to match those in the table above, in the same order, for Script_Prepare to
    // link script 0 to ConstructPoint and script 1 to PlainScript.
    VMTest_LoadScripts({"tsl_Script_Point", "tsl_Script_Other"});
    ASSERT_TRUE(Script_Prepare());
    // Only script 0 is marked as a constructor; script 1 stays unmarked and is refused further
    // down.
    Script_Get(0)->m_index |= SCRIPT_CONSTRUCTOR_BIT;

    RValue made;
    // The first argument is the script id and the rest go to the constructor: 100000 selects
    // script 0, and ConstructPoint sees one argument, 4.0.
    EXPECT_EQ(Call("@@NewTSLObject@@", made, {RValue(100000.0), RValue(4.0)}), "");
    ASSERT_EQ(made.Kind(), VALUE_OBJECT);
    GC_AddToRootContainer(made.pObj);
    RValue* x = made.pObj->FindMember("x");
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->val, 4.0);
    EXPECT_STREQ(made.pObj->m_class, "tsl_Script_Point");
    // The struct's class keeps the full script name, while the global member goes by the name
    // without its prefix.
    RValue* constructor = g_pGlobal->FindMember("Point");
    ASSERT_NE(constructor, nullptr) << "the constructor is kept as a global";
    ASSERT_EQ(constructor->Kind(), VALUE_OBJECT);
    // This link is what @@instanceof@@ can follow from the struct back to its constructor.
    EXPECT_EQ(made.pObj->m_prototype, static_cast<CScriptRef*>(constructor->pObj)->m_pStaticObject);

    RValue is;
    // The constructor comes first and the value to test second, the reverse of how the operator is
    // written.
    EXPECT_EQ(Call("@@instanceof@@", is, {*constructor, made}), "");
    EXPECT_EQ(is.Kind(), VALUE_BOOL);
    EXPECT_EQ(is.val, 1.0);

    // Not a constructor: refused; and an unrelated function is no match.
    RValue other;
    EXPECT_EQ(Call("@@NewTSLObject@@", other, {RValue(100001.0)}), "target function for 'new' must be a constructor");
    RValue unrelated;
    ASSERT_TRUE(Method_CreateFromIndex(&unrelated, 100001));
    // An unrelated function is a valid operand, so the answer is false and nothing is raised.
    EXPECT_EQ(Call("@@instanceof@@", is, {unrelated, made}), "");
    EXPECT_EQ(is.val, 0.0);
    GC_RemoveFromRootContainer(made.pObj);
    // The global object outlives this test, so the member must not go on offering a constructor
    // whose script TearDown clears.
    g_pGlobal->FindMember("Point")->kind = VALUE_UNSET;
    g_pCompiledFunctions = nullptr;
    g_CompiledFunctionCount = 0;
}

TEST_F(InternalBuiltins, NewAndInstanceOfRefuseWhatTheyCannotUse)
{
    RValue plain;
    JS_ObjectConstructor(plain, nullptr, nullptr, 0, nullptr);
    GC_AddToRootContainer(plain.pObj);
    RValue noConstructor = Obj(JS_CreateFunctionObject(nullptr, 0, false));
    GC_AddToRootContainer(noConstructor.pObj);
    RValue unset;
    RValue_InitUnset(&unset);
    // Passes for an object by its kind but has no object behind it; @@instanceof@@ accepts it
    // without raising anything.
    RValue nullObject = Obj(nullptr);
    struct Case
    {
        const char* name;
        std::vector<RValue> args;
        std::string message; // "" none; a prefix for thrown reference errors
    };
    const std::string unhandled = "Unable to find a handler for exception ";
    // An unset operand raises the same kind of error on either side of @@instanceof@@, so both
    // orders are listed.
    const std::vector<Case> cases = {
        {"@@new@@", {plain}, "Trying to construct something that isn't a function"},
        {"@@new@@", {noConstructor}, "Trying to construct something that does not have a constructor"},
        {"@@new@@", {RValue(3.0)}, "Trying to construct something which isn't an object"},
        {"@@new@@", {unset}, unhandled},
        {"@@NewTSLObject@@", {unset}, unhandled},
        {"@@NewTSLObject@@", {plain}, "Trying to construct something that isn't a function"},
        {"@@instanceof@@", {plain, unset}, unhandled},
        {"@@instanceof@@", {unset, plain}, unhandled},
        {"@@instanceof@@", {RValue(1.0), plain}, "Trying to look for instances of something which isn't an object"},
        {"@@instanceof@@", {nullObject, plain}, ""},
        {"@@instanceof@@", {plain, plain}, "Trying to find instances of something which isn't a function (2)"},
    };
    for (const Case& c : cases)
    {
        RValue result;
        std::string message = Call(c.name, result, c.args);
        // rfind with position 0 matches only at the very start, so the text after the prefix is
        // free to vary.
        if (c.message == unhandled)
            EXPECT_EQ(message.rfind(unhandled, 0), 0u) << c.name << ": " << message;
        else
            EXPECT_EQ(message, c.message) << c.name;
    }
    // A has-instance hook that finds no prototype to compare with.
    RValue function = Obj(JS_CreateFunctionObject(nullptr, 0, false));
    RValue result;
    EXPECT_EQ(Call("@@instanceof@@", result, {function, plain}), "Left-hand side of instanceof is not an object");
    GC_RemoveFromRootContainer(plain.pObj);
    GC_RemoveFromRootContainer(noConstructor.pObj);
}

TEST_F(InternalBuiltins, PrintAndFailUseTheirTextAsItStands)
{
    ConsoleCapture consoles;
    RValue result;
    // The percent signs are the point: used as a printf format, "%s" would look for an argument
    // that was not passed.
    EXPECT_EQ(Call("$PRINT", result, {Str("100% done %s")}), "");
    EXPECT_EQ(consoles.debug.Text(), "100% done %s");
    // These four raise their text as the exception's message, where $PRINT writes it to the debug
    // console.
    for (const char* name : {"$FAIL", "$ERROR", "ERROR", "testFailed"})
        EXPECT_EQ(Call(name, result, {Str("50% %d")}), "50% %d") << name;
}

TEST_F(InternalBuiltins, ValuesOfSelfOtherGlobalAndNull)
{
    // The global object serves as self because SetUp has made sure that it exists.
    auto* self = AsInstance(g_pGlobal);
    RValue result;
    Call("@@This@@", result, {}, self);
    EXPECT_EQ(result.pObj, g_pGlobal);
    Call("@@Global@@", result, {});
    EXPECT_EQ(result.pObj, g_pGlobal);
    Call("@@GetInstance@@", result, {RValue(-1.0)}, self);
    EXPECT_EQ(result.pObj, g_pGlobal);
    // The result is of object kind with a null pointer, which differs from the VALUE_NULL that
    // @@Null@@ gives.
    Call("@@GetInstance@@", result, {RValue(-4.0)}, self);
    EXPECT_EQ(result.Kind(), VALUE_OBJECT);
    EXPECT_EQ(result.pObj, nullptr);
    Call("@@Null@@", result, {});
    EXPECT_EQ(result.Kind(), VALUE_NULL);
    RValue text = Str("gone");
    std::vector<RValue> args = {text};
    int32_t id = -1;
    ASSERT_TRUE(Function_Find("@@delete@@", &id));
    // Called directly and not through Call: the built-in changes its argument in place, and the
    // helper would change only its own copy.
    Function_CallByIndex(id, result, nullptr, nullptr, 1, args.data());
    EXPECT_EQ(args[0].Kind(), VALUE_UNDEFINED);
    EXPECT_EQ(result.Kind(), VALUE_UNDEFINED);
}
} // namespace
