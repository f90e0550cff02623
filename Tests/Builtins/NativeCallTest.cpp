/*
 * Checks how native code calls script functions, method values and built-ins, and what it gets
 * when a value can't be called. Small recording functions stand in for the callee and write the
 * self, other and arguments they receive into shared globals, which the tests reset before a call
 * and read after it. Other tests look at freshly made structs and methods, the statics lookup and
 * the messages of checked variable reads.
 */
#include "ArrayTestSupport.h"

#include "Files/Code/Exception.h"
#include "Files/Code/Error.h"
#include "Files/Code/Method.h"
#include "Files/Object/Object.h"
#include "Files/Script/Script.h"
#include "Files/Variable/Conversions.h"
#include "Files/Variable/Variable.h"

#include <string>
#include <vector>

// Calls that native code makes into script functions, and the values it makes
// for them.
using namespace arr;

namespace
{
// What the last recorded call received. Assigning a fresh Seen resets it, and calls then tells a
// single call from none or several.
struct Seen
{
    CInstance* self = nullptr;
    CInstance* other = nullptr;
    std::vector<double> args;
    int calls = 0;
};
Seen g_seen;

// Has the signature of a compiled function, which gets an array of pointers to its arguments. It
// returns 42 where the built-in recorder returns 7, so the result shows which kind of callee ran.
void Record(CInstance* self, CInstance* other, RValue* result, int argc, RValue** args)
{
    ++g_seen.calls;
    g_seen.self = self;
    g_seen.other = other;
    g_seen.args.clear();
    for (int i = 0; i < argc; ++i)
        g_seen.args.push_back(args[i]->val);
    *result = RValue(42.0);
}

// The built-in counterpart: its arguments lie side by side in one array, not behind pointers.
void RecordBuiltin(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
{
    ++g_seen.calls;
    g_seen.self = self;
    g_seen.other = other;
    g_seen.args.clear();
    for (int i = 0; i < argc; ++i)
        g_seen.args.push_back(args[i].val);
    result = RValue(7.0);
}

// A built-in that reads the three arguments it declares, with no count
// check of its own, and raises when asked to by its first.
std::vector<uint32_t> g_kinds;
int g_argc = -1;
// Reads three arguments whatever argc says, so it depends on the caller to provide three readable
// values. The count and kinds are stored before the raise, so they are recorded even when the call
// fails.
void ThreeArguments(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    g_argc = argc;
    g_kinds = {args[0].Kind(), args[1].Kind(), args[2].Kind()};
    if (args[0].Kind() == VALUE_STRING) Error_Raise("three :: raised");
    result = RValue(3.0);
}

class NativeCalls : public BuiltinFixture
{
  protected:
    void SetUp() override
    {
        BuiltinFixture::SetUp();
        g_seen = Seen{};
        // The function table outlives a single test, so the recorder is added only once. A newly
        // added function takes the last index, which is the count minus one.
        if (!Function_Find("nativecall_record", &m_recordId))
        {
            Function_Add("nativecall_record", RecordBuiltin, -1, false);
            m_recordId = g_BuiltinFunctionCount - 1;
        }
    }
    // Builds the pointer array that Method_Call expects. The pointers are taken once args is
    // complete, since growing the vector would invalidate them. The result starts at -1, which
    // neither recorder returns.
    RValue Call(const RValue& callable, std::vector<RValue> args, CInstance* self = nullptr,
                CInstance* other = nullptr)
    {
        std::vector<RValue*> pointers;
        for (RValue& a : args)
            pointers.push_back(&a);
        RValue result(-1.0);
        Method_Call(self, other, &result, int(args.size()), &callable, pointers.data());
        Keep(result);
        return result;
    }
    int32_t m_recordId = -1;
};

TEST_F(NativeCalls, MethodCallCallsEveryKindOfCallable)
{
    KXObjectBase* self = NewStruct();
    KXObjectBase* other = NewStruct();
    KXObjectBase* bound = NewStruct();

    // A compiled function: called with self, or with the bound struct.
    RValue fn = Fn(Record);
    EXPECT_EQ(Call(fn, {Num(1), Num(2)}, AsInstance(self), AsInstance(other)).val, 42.0);
    EXPECT_EQ(g_seen.self, AsInstance(self));
    EXPECT_EQ(g_seen.other, AsInstance(other));
    EXPECT_EQ(g_seen.args, (std::vector<double>{1, 2}));
    // A bound struct takes the place of the self passed by the caller.
    RValue boundFn;
    Method_CreateForFunction(&boundFn, Record, bound);
    Keep(boundFn);
    Call(boundFn, {}, AsInstance(self), AsInstance(other));
    EXPECT_EQ(g_seen.self, AsInstance(bound));

    // A built-in by index, as a number of any kind and as a method value.
    for (const RValue& index : {Num(m_recordId), I32(m_recordId), I64(m_recordId), Obj(nullptr)})
    {
        RValue callable = index;
        if (index.Kind() == VALUE_OBJECT)
        {
            ASSERT_TRUE(Method_CreateFromIndex(&callable, m_recordId));
            Keep(callable);
        }
        g_seen = Seen{};
        EXPECT_EQ(Call(callable, {Num(5)}, AsInstance(self)).val, 7.0);
        EXPECT_EQ(g_seen.calls, 1);
        EXPECT_EQ(g_seen.args, (std::vector<double>{5}));
    }
}

TEST_F(NativeCalls, MethodCallRefusesWhatCannotBeCalled)
{
    struct Case
    {
        RValue callable;
        const char* message;
    };
    // Values that are neither a number nor a method get one message; numbers that name no function
    // get another, which includes the index.
    const Case cases[] = {
        {Str("vmtest"), "argument is not a method, unable to call"},
        {Kind(VALUE_UNDEFINED), "argument is not a method, unable to call"},
        {Obj(NewStruct()), "argument is not a method, unable to call"},
        {Num(99999), "attempting to call invalid function with script index 99999"},
        {Num(-3), "attempting to call invalid function with script index -3"},
    };
    for (const Case& c : cases)
    {
        g_seen = Seen{};
        RValue result(5.0);
        EXPECT_EQ(Raised([&] { Method_Call(nullptr, nullptr, &result, 0, &c.callable, nullptr); }), c.message)
            << Show(c.callable);
        EXPECT_EQ(g_seen.calls, 0);
        EXPECT_EQ(result.val, 5.0);  // untouched: nothing was called
    }
    // A null callable does not crash either.
    RValue result;
    EXPECT_EQ(Raised([&] { Method_Call(nullptr, nullptr, &result, 0, nullptr, nullptr); }),
              "argument is not a method, unable to call");
}

TEST_F(NativeCalls, CallableValues)
{
    RValue method;
    Method_CreateEmpty(&method);
    Keep(method);
    RValue ref = I32(m_recordId);
    ref.kind = VALUE_REF;
    ref.v32 = m_recordId;
    // Numbers are callable when they name an existing function, and a bool counts as one: true is
    // index 1. Built-in indexes run from 0 to the count minus one, so the count itself is the
    // first that fails. A string stays uncallable even when it spells a number.
    const std::pair<RValue, bool> cases[] = {
        {method, true},
        {Num(m_recordId), true},
        {I64(0), true},
        {Bool(true), true},
        {Num(g_BuiltinFunctionCount), false},
        {Num(-1), false},
        {Num(100000 + 4000), false},  // no such script
        {Str("0"), false},
        {Obj(NewStruct()), false},
        {Kind(VALUE_UNDEFINED), false},
    };
    for (const auto& [value, callable] : cases)
        EXPECT_EQ(RValue_IsCallable(&value), callable) << Show(value);
    EXPECT_FALSE(RValue_IsCallable(nullptr));
}

TEST_F(NativeCalls, MadeValues)
{
    // Starts as a real to show that creating the struct replaces whatever the value held.
    RValue s(3.0);
    Struct_Create(&s);
    Keep(s);
    ASSERT_EQ(s.Kind(), VALUE_OBJECT);
    EXPECT_EQ(s.pObj->m_kind, OBJECT_KIND_PLAIN);
    EXPECT_STREQ(s.pObj->m_class, "Object");
    EXPECT_EQ(ToText(s), "{  }");

    RValue m;
    Method_CreateEmpty(&m);
    Keep(m);
    ASSERT_EQ(m.Kind(), VALUE_OBJECT);
    ASSERT_EQ(m.pObj->m_kind, OBJECT_KIND_SCRIPTREF);
    auto* empty = static_cast<CScriptRef*>(m.pObj);
    EXPECT_EQ(empty->m_callCompiled, nullptr);
    EXPECT_EQ(empty->m_callScript, nullptr);

    // A function no script owns: no statics, no constructor flag, nothing bound.
    RValue f;
    Method_CreateForFunction(&f, Record, nullptr);
    Keep(f);
    auto* made = static_cast<CScriptRef*>(f.pObj);
    EXPECT_EQ(made->m_callCompiled, &Record);
    EXPECT_EQ(made->m_boundThis.Kind(), VALUE_UNSET);
    EXPECT_EQ(made->m_pStaticObject, nullptr);
    EXPECT_EQ(made->m_flags & KXFLAG_CONSTRUCTOR, 0u);
}

TEST_F(NativeCalls, StaticsOfScriptsAreCachedAndIdsBelowScriptsHaveNone)
{
    // Script ids start at 100000, so -1, 0 and 99999 all fall below the range and have no statics.
    EXPECT_EQ(Statics_GetForScript(-1), nullptr);
    EXPECT_EQ(Statics_GetForScript(0), nullptr);
    EXPECT_EQ(Statics_GetForScript(99999), nullptr);
    // No script and no code block of that index: null, and it stays null.
    EXPECT_EQ(Statics_GetForScript(100000 + 4321), nullptr);
    EXPECT_EQ(Statics_GetForScript(100000 + 4321), nullptr);
    // Drops what the lookups above left in the cache, so later tests start without it.
    Statics_ResetCache();
}

TEST_F(NativeCalls, CheckedReadsRaiseTheVMsMessages)
{
    RValue out;
    // No instance of object 3 exists (no room at all).
    EXPECT_EQ(Raised([&] { Variable_GetByTargetChecked(3, 0, -1, &out); }),
              std::string("Unable to find any instance for object index '3' name '") + Object_GetName(3) + "'");
    // Targets of this kind are reported by their raw numbers in the order passed: 100555, 7 and 2
    // give "Variable Get 100555 (7, 2)".
    EXPECT_EQ(Raised([&] { Variable_GetByTargetChecked(100555, 7, 2, &out); }), "Variable Get 100555 (7, 2)");
    EXPECT_EQ(Raised([&] { Variable_GetByTargetChecked(-4, 7, -1, &out); }), "Variable Get -4 (7, -1)");
}
} // namespace

// A built-in called through a method value or script_execute with fewer
// arguments than it declares reads undefined for the rest, never past the
// caller's list; its count is still the one given.
TEST_F(NativeCalls, ShortCallsOfBuiltinsReadUndefinedForTheRest)
{
    int32_t three = -1;
    // Registered with a declared count of 3; that number tells the call how far to fill up a short
    // argument list.
    if (!Function_Find("nativecall_three", &three))
    {
        Function_Add("nativecall_three", ThreeArguments, 3, false);
        three = g_BuiltinFunctionCount - 1;
    }
    int32_t id = -1;
    if (!Function_Find("script_execute", &id)) Script_RegisterBuiltins();
    RValue method;
    ASSERT_TRUE(Method_CreateFromIndex(&method, three));
    Keep(method);
    const std::vector<uint32_t> oneGiven{VALUE_REAL, VALUE_UNDEFINED, VALUE_UNDEFINED};
    for (const RValue& callable : {method, Num(three)})
    {
        // Cleared on each round, so kinds left by the previous callable can't satisfy the check.
        g_kinds.clear();
        EXPECT_EQ(Call(callable, {Num(1)}).val, 3.0) << Show(callable);
        EXPECT_EQ(g_argc, 1);
        EXPECT_EQ(g_kinds, oneGiven);
    }
    g_kinds.clear();
    // The fixture's own Call is named in full because the class hides it with its version for
    // callables. The first argument picks the function and is not passed on, so two values given
    // mean a count of 1.
    EXPECT_EQ(BuiltinFixture::Call("script_execute", {Num(three), Num(1)}).val, 3.0);
    EXPECT_EQ(g_argc, 1);
    EXPECT_EQ(g_kinds, oneGiven);
    // A raise leaves the caller's arguments its own.
    EXPECT_EQ(Error("script_execute", {Num(three), Str("a text")}), "three :: raised");
    // The string makes the callee raise, this time through the method value, after script_execute
    // has taken the same path.
    EXPECT_EQ(Raised([&] { Call(method, {Str("a text")}); }), "three :: raised");
}
