/*
 * Tests the method, type, conversion and weak-reference built-ins through a shared fixture. Where
 * a callee is needed, the native function Record is wrapped as a method: it stores its arguments
 * in g_Args and returns how many there were, so a test sees both what was passed and what came
 * back. Many results are rendered to text by Show or Text before they are compared. The
 * weak-reference test also manages the collector's roots itself, because it needs its target to
 * die at a chosen moment.
 */
#include "ArrayTestSupport.h"

#include "Files/Code/Method.h"
#include "Files/Function/Function_Method.h"

#include <cmath>
#include <limits>

using namespace arr;

namespace
{
// Global because Record is a plain function with no object to keep state in. Tests store -99 here
// before a call: an empty list afterwards means Record ran without arguments, and -99 means it did
// not run.
std::vector<double> g_Args;
void Record(CInstance*, CInstance*, RValue* result, int argc, RValue** args)
{
    g_Args.clear();
    for (int i = 0; i < argc; ++i)
        g_Args.push_back(RValue_ToReal(args[i]));
    // The old value is released before being overwritten, since a reference-counted one would
    // otherwise leak.
    RValue_FreeIfRefCounted(result);
    *result = RValue(static_cast<double>(argc));
}
} // namespace

class MethodBuiltins : public BuiltinFixture
{
  protected:
    int32_t Id(const char* name)
    {
        int32_t id = -1;
        Function_Find(name, &id);
        return id;
    }
};

TEST_F(MethodBuiltins, MethodsOfBuiltinsAreCachedWhenUnbound)
{
    double f = Id("array_first");
    RValue m1 = Call("method", {RValue(), Num(f)});
    RValue m2 = Call("method", {RValue(), Num(f)});
    ASSERT_EQ(m1.Kind(), VALUE_OBJECT);
    EXPECT_EQ(m1.pObj, m2.pObj);
    EXPECT_EQ(Show(Call("method_get_index", {m1})), Show(Num(f)));
    EXPECT_EQ(Show(Call("method_get_self", {m1})), "undefined");
    // The outer array is the argument list and the inner one its single argument, so this runs
    // array_first on 7, 2, 3.
    EXPECT_EQ(Show(Call("method_call", {m1, Arr({Nums({7, 2, 3})})})), "7") << "the built-in runs";

    KXObjectBase* s = NewStruct();
    // Binding a self gives a new object on each call, even for the same struct and function; only
    // unbound methods are shared.
    RValue b1 = Call("method", {Obj(s), Num(f)});
    RValue b2 = Call("method", {Obj(s), Num(f)});
    EXPECT_NE(b1.pObj, b2.pObj);
    EXPECT_NE(b1.pObj, m1.pObj);
    EXPECT_EQ(Call("method_get_self", {b1}).pObj, s);

    RValue unbound = Call("method", {Num(-16), Num(f)});
    EXPECT_EQ(unbound.pObj, m1.pObj) << "-16 binds nothing";
    // Native callers share the cache with the built-in, whichever makes the method first.
    RValue native;
    ASSERT_TRUE(Method_FromFunctionIndex(&native, int32_t(f)));
    EXPECT_EQ(native.pObj, m1.pObj);
    const int32_t last = Id("array_last");
    ASSERT_TRUE(Method_FromFunctionIndex(&native, last));
    EXPECT_EQ(Call("method", {RValue(), Num(last)}).pObj, native.pObj);
    // A self that names no instance raises an error, but a function id of -1 or a value that is no
    // method just gives undefined.
    EXPECT_EQ(Error("method", {Num(12345678), Num(f)}), "Unable to find instance for id 12345678");
    EXPECT_EQ(Show(Call("method", {RValue(), Num(-1)})), "undefined");
    EXPECT_EQ(Show(Call("method_get_index", {Num(5)})), "undefined");
    EXPECT_EQ(Show(Call("method_get_self", {Num(5)})), "undefined");

    // A method of a compiled function that no script owns is returned as it is.
    RValue callback = Fn(Record);
    EXPECT_EQ(Call("method", {Obj(s), callback}).pObj, callback.pObj);
}

TEST_F(MethodBuiltins, MethodCallTakesARangeOfArguments)
{
    struct Case
    {
        // The optional arguments after the array: where to start, then how many to take.
        std::vector<RValue> range;
        std::vector<double> expected;
    };
    // A negative start counts from the end and a negative count walks backwards, so -1 with -2
    // passes 3, then 2. A start of -10 is held at the first element. A start of 5 lies past the
    // end: nothing is passed, yet the method is still called, as the empty list replaces the -99
    // marker.
    const Case cases[] = {
        {{}, {1, 2, 3}},         {{Num(1)}, {2, 3}},       {{Num(-1), Num(-2)}, {3, 2}},
        {{Num(-10)}, {1, 2, 3}}, {{Num(3), Num(-2)}, {3}}, // starts at the last element, not one past it
        {{Num(5)}, {}},          {{Num(0), Num(0)}, {}},
    };
    RValue m = Fn(Record);
    for (const Case& c : cases)
    {
        std::vector<RValue> args{m, Nums({1, 2, 3})};
        args.insert(args.end(), c.range.begin(), c.range.end());
        g_Args = {-99};
        RValue result = Call("method_call", args);
        EXPECT_EQ(g_Args, c.expected);
        EXPECT_EQ(result.val, static_cast<double>(c.expected.size()));
    }
    // The error counts arguments from zero, so argument 1 is the second one, the array.
    EXPECT_EQ(Error("method_call", {m, Num(1)}), "method_call : argument 1 must be an array");
    EXPECT_EQ(Show(Call("method_call", {Num(Id("array_first")), Arr({Nums({5, 6})})})), "5")
        << "a function index is called as its method";
    g_Args = {-99};
    Call("method_call", {m});
    EXPECT_EQ(g_Args, std::vector<double>{-99}) << "fewer than 2 arguments do nothing";

    // What cannot be called raises the native call's errors; none is passed over in silence.
    struct Refused
    {
        RValue callee;
        const char* error;
    };
    // Numbers are taken as function indexes and fail with a message quoting the index, while the
    // other kinds are rejected as no method at all. The reference row packs its type into the
    // upper 32 bits and the index 2 into the lower ones.
    const Refused refused[] = {
        {Obj(NewStruct()), "argument is not a method, unable to call"},
        {Kind(VALUE_OBJECT), "argument is not a method, unable to call"},
        {Str("array_first"), "argument is not a method, unable to call"},
        {RValue(), "argument is not a method, unable to call"},
        {Nums({1}), "argument is not a method, unable to call"},
        {Kind(VALUE_REF, (int64_t{REFTYPE_SPRITE} << 32) | 2), "argument is not a method, unable to call"},
        {Num(-5), "attempting to call invalid function with script index -5"},
        {Num(99999), "attempting to call invalid function with script index 99999"},
    };
    for (const Refused& r : refused)
        EXPECT_EQ(Error("method_call", {r.callee, Nums({1})}), r.error) << Show(r.callee);
}

TEST_F(MethodBuiltins, TypeTests)
{
    KXObjectBase* s = NewStruct();
    RValue m = Fn(Record);
    // The order matters: position n here is character n of every expected string below, so a new
    // value needs a new character in each row.
    RValue values[] = {Num(1),
                       Str("a"),
                       Nums({}),
                       Kind(VALUE_PTR),
                       RValue(),
                       I32(1),
                       I64(1),
                       Bool(true),
                       Obj(s),
                       m,
                       Kind(VALUE_REF, (int64_t{REFTYPE_SPRITE} << 32) | 2)};
    struct Case
    {
        const char* name;
        const char* expected; // one letter per value above
    };
    // A method also counts as a struct, and a bool or a reference as numeric. The numeric values
    // are callable because they hold 1, which is an existing function id; the sprite reference is
    // numeric but not callable.
    const Case cases[] = {
        {"is_real", "10000000000"},     {"is_string", "01000000000"},    {"is_array", "00100000000"},
        {"is_ptr", "00010000000"},      {"is_undefined", "00001000000"}, {"is_int32", "00000100000"},
        {"is_int64", "00000010000"},    {"is_bool", "00000001000"},      {"is_numeric", "10000111001"},
        {"is_handle", "00000000001"},   {"is_struct", "00000000110"},    {"is_method", "00000000010"},
        {"is_callable", "10000111010"},
    };
    for (const Case& c : cases)
    {
        std::string got;
        for (const RValue& v : values)
            got += Show(Call(c.name, {v})) == "true" ? '1' : '0';
        EXPECT_EQ(got, c.expected) << c.name;
    }
    // The kind alone does not decide: a number is callable only if a function has that id.
    EXPECT_EQ(Show(Call("is_callable", {Num(-1)})), "false");
    EXPECT_EQ(Show(Call("is_callable", {Num(99999)})), "false");

    struct NaNCase
    {
        RValue value;
        bool nan;
    };
    // Strings are judged by whether they convert, so "12" and "0x1F" are numbers and "abc" is not.
    // Undefined, arrays and structs count as NaN too.
    const NaNCase nans[] = {
        {Str("12"), false}, {Str("abc"), true},   {RValue(), true}, {Num(std::nan("")), true},
        {Num(5), false},    {Str("0x1F"), false}, {Nums({}), true}, {Obj(s), true},
    };
    for (const NaNCase& c : nans)
        EXPECT_EQ(Show(Call("is_nan", {c.value})), c.nan ? "true" : "false") << Show(c.value);
    EXPECT_EQ(Show(Call("is_infinity", {Num(std::numeric_limits<double>::infinity())})), "true");
    EXPECT_EQ(Show(Call("is_infinity", {Num(-std::numeric_limits<double>::infinity())})), "true");
    EXPECT_EQ(Show(Call("is_infinity", {Str("abc")})), "false") << "no conversion error";
    EXPECT_EQ(Show(Call("is_infinity", {Num(1)})), "false");
}

TEST_F(MethodBuiltins, TypeNamesAndConversions)
{
    KXObjectBase* s = NewStruct();
    struct Case
    {
        RValue value;
        const char* name;
    };
    const Case cases[] = {
        {Num(1), "number"},   {Str("a"), "string"},     {Nums({}), "array"}, {RValue(), "undefined"},
        {Obj(s), "struct"},   {Fn(Record), "method"},   {I64(3), "int64"},   {I32(3), "int32"},
        {Bool(true), "bool"}, {Kind(VALUE_PTR), "ptr"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Text(Call("typeof", {c.value})), c.name);
    // Unset is a state apart from undefined: typeof names an undefined value but raises an error
    // for an unset one.
    RValue unset;
    RValue_InitUnset(&unset);
    EXPECT_EQ(Error("typeof", {unset}), "typeof : argument is unset");

    EXPECT_EQ(Text(Call("instanceof", {Obj(s)})), "Object") << "a literal struct takes its prototype's class";
    EXPECT_EQ(Text(Call("instanceof", {Fn(Record)})), "function");
    EXPECT_EQ(Show(Call("instanceof", {Num(1)})), "undefined");
    EXPECT_EQ(Error("instanceof", {Obj(s), Obj(s)}), "too many arguments to instanceof");
    KXObjectBase* proto = NewStruct();
    KXObjectBase* made = NewStruct();
    made->SetPrototype(proto);
    // The name is read from the prototype's class on each call, so changing m_class is enough. The
    // prefix tsl_Script_ is dropped, "tsl_Script____struct___7" is reduced to "struct", and a name
    // without the prefix stays whole.
    for (const auto& [cls, expected] : std::vector<std::pair<const char*, const char*>>{
             {"tsl_Script_Point", "Point"}, {"tsl_Script____struct___7", "struct"}, {"Vec", "Vec"}})
    {
        proto->m_class = cls;
        EXPECT_EQ(Text(Call("instanceof", {Obj(made)})), expected);
    }

    // is_instanceof names the constructor by function id and walks the prototype chain.
    double first = Id("array_first");
    // The class must equal the name of the function whose id is passed. The grandchild reaches
    // this prototype in two steps, through made, so a test of the direct prototype alone would
    // miss it.
    proto->m_class = "array_first";
    KXObjectBase* grandchild = NewStruct();
    grandchild->SetPrototype(made);
    EXPECT_EQ(Show(Call("is_instanceof", {Obj(grandchild), Num(first)})), "true");
    EXPECT_EQ(Show(Call("is_instanceof", {Obj(grandchild), Num(Id("array_last"))})), "false");
    EXPECT_EQ(Show(Call("is_instanceof", {Num(1), Num(first)})), "false");
    EXPECT_EQ(Show(Call("is_instanceof", {Obj(grandchild), Num(-1)})), "false");

    EXPECT_EQ(Show(Call("real", {Str("2.5")})), "2.5");
    EXPECT_EQ(Show(Call("bool", {Num(0.6)})), "true");
    EXPECT_EQ(Show(Call("bool", {Str("false")})), "false");
    // The conversion cuts towards zero: -7.9 becomes -7, where rounding down would give -8.
    RValue i = Call("int64", {Num(-7.9)});
    EXPECT_EQ(i.Kind(), VALUE_INT64);
    EXPECT_EQ(i.v64, -7);
    EXPECT_EQ(Call("ptr", {Num(16)}).Kind(), VALUE_PTR);
    RValue before = Str("kept");
    // Filled beforehand and passed straight to the handler, because Call starts with a fresh
    // result and could not show that the handler leaves an existing one alone.
    RValue result = before;
    int32_t id = Id("kxAsm");
    RValue arg = Str("mov eax, 1");
    g_BuiltinFunctions[id].handler(result, nullptr, nullptr, 1, &arg);
    EXPECT_EQ(Text(result), "kept");
}

TEST_F(MethodBuiltins, WeakReferences)
{
    RValue target;
    JS_ObjectConstructor(target, nullptr, nullptr, 0, nullptr);
    RValue weak;
    {
        // Nothing roots the new target yet, and making the weak reference can allocate, so the
        // scope keeps it alive for the length of the call.
        GCOwnerScope keep(target.pObj); // held by the caller during the call
        RValue arg = target;
        int32_t id = Id("weak_ref_create");
        Function_CallByIndex(id, weak, nullptr, nullptr, 1, &arg);
    }
    ASSERT_EQ(weak.Kind(), VALUE_OBJECT);
    // The weak reference needs a root of its own: it must survive the collection below that takes
    // its target.
    Root(weak.pObj);
    Root(target.pObj);
    EXPECT_EQ(Show(Call("weak_ref_alive", {weak})), "true");
    EXPECT_EQ(Show(Call("weak_ref_any_alive", {Arr({weak})})), "true");
    GC_RemoveFromRootContainer(target.pObj);
    // The entry has to leave m_rooted as well, or the list would keep a pointer to an object that
    // the next collection frees. From then on target.pObj must not be followed.
    m_rooted.erase(std::find(m_rooted.begin(), m_rooted.end(), target.pObj));
    GC_CollectAll();
    EXPECT_EQ(Show(Call("weak_ref_alive", {weak})), "false");
    EXPECT_EQ(Show(Call("weak_ref_any_alive", {Arr({weak, weak})})), "false");
    // One element that is no weak reference makes the whole answer undefined rather than false,
    // and so does a start index of 1 in a one-element array.
    EXPECT_EQ(Show(Call("weak_ref_any_alive", {Arr({weak, Num(5)})})), "undefined");
    EXPECT_EQ(Show(Call("weak_ref_any_alive", {Arr({weak}), Num(1)})), "undefined");
    EXPECT_EQ(Show(Call("weak_ref_alive", {Num(1)})), "undefined");

    // An empty array is an error here, unlike the start past the end above, which only gives
    // undefined.
    EXPECT_EQ(Error("weak_ref_any_alive", {Nums({})}), "array passed to weak_ref_any_alive is invalid");
    EXPECT_EQ(Error("weak_ref_any_alive", {Num(1)}), "first argument to weak_ref_any_alive is not an array");
    EXPECT_EQ(Error("weak_ref_any_alive", {}), "incorrect number of arguments to weak_ref_any_alive");
    EXPECT_EQ(Error("weak_ref_create", {Num(1)}), "invalid argument passed to weak_ref_create");
    EXPECT_EQ(Error("weak_ref_create", {}), "incorrect number of arguments to weak_ref_create");
    EXPECT_EQ(Error("weak_ref_alive", {}), "incorrect number of arguments to weak_ref_alive");
}
