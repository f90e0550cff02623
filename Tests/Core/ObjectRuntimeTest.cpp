/*
 * Checks the script semantics built on the object model: conversion between value kinds, equality
 * and ordering, defining, putting, finding and deleting properties, arguments and array elements,
 * and the text and JSON made from structs. Much of it is tables of cases run through one loop,
 * with a result variable preset so that a call which writes nothing is noticed. Small native
 * routines act as valueOf, toString and getters. Results come back through an out parameter,
 * ordinary refusals through the return value, and raised errors as text from Raised.
 */
#include "RuntimeTestSupport.h"

#include "Files/Base/Console.h"
#include "Files/Variable/Arrays.h"
#include "Files/Variable/Conversions.h"

#include <json-c/json.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <functional>
#include <string>
#include <vector>
#include <limits>

using namespace rt;

namespace
{
const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Serves as valueOf, so a struct carrying it converts to 8, the number the conversion and equality
// tests look for.
void ReturnsNumber(RValue& r, CInstance*, CInstance*, int, RValue*)
{
    r = RValue(8.0);
}
void ReturnsText(RValue& r, CInstance*, CInstance*, int, RValue*)
{
    RValue_AssignString(&r, "text form");
}
// Hands self back, which serves two ends: as valueOf or toString it yields no primitive, and as a
// called method it reveals which this value the call passed.
void ReturnsObject(RValue& r, CInstance* self, CInstance*, int, RValue*)
{
    r = Obj(AsObject(self));
}
} // namespace

class ObjectRuntimeTest : public ObjectFixture
{
protected:
    // The 0 is the declared argument count, which a function object shows as its "length".
    CScriptRef* Function(TRoutine routine) { return JS_CreateFunctionObject(routine, 0, false); }
};

// ---------------------------------------------------------------------------
// Conversions.

TEST_F(ObjectRuntimeTest, ToNumberOfEveryKind)
{
    // A row uses number when kind is VALUE_REAL and int64 when it is VALUE_INT64; the field not in
    // use is 0.
    struct Case
    {
        const char* name;
        RValue value;
        uint32_t kind;
        double number; // NaN means NaN expected
        int64_t int64;
    };
    // Text must be a number as a whole: "12abc" gives NaN, not 12. Hexadecimal text becomes a real
    // while it fits 32 bits, so 0x1F is 31.0, but 0x1FFFFFFFF needs 33 bits and comes back as the
    // int64 8589934591. Of the reference 0x0100000100000009 just the low 32 bits count, giving 9.
    const Case cases[] = {
        {"hex with blanks", Str(" \t0x1F \n"), VALUE_REAL, 31, 0},
        {"hex upper", Str("0XfF"), VALUE_REAL, 255, 0},
        {"0x alone", Str("0x"), VALUE_REAL, kNaN, 0},
        {"hex beyond int32", Str("0x1FFFFFFFF"), VALUE_INT64, 0, 0x1FFFFFFFF},
        {"12abc", Str("12abc"), VALUE_REAL, kNaN, 0},
        {"-Infinity", Str("-Infinity"), VALUE_REAL, -kInf, 0},
        {"+Infinity", Str("+Infinity"), VALUE_REAL, kInf, 0},
        {"Infinity", Str("Infinity"), VALUE_REAL, kInf, 0},
        {"exponent", Str("1.5e3"), VALUE_REAL, 1500, 0},
        {"point", Str(".5"), VALUE_REAL, 0.5, 0},
        {"no-break space", Str("\xC2\xA0" "7\xE2\x80\xA8"), VALUE_REAL, 7, 0},
        {"empty", Str(""), VALUE_REAL, 0, 0},
        {"blanks", Str("   "), VALUE_REAL, 0, 0},
        {"letters", Str("abc"), VALUE_REAL, kNaN, 0},
        {"minus alone", Str("-"), VALUE_REAL, kNaN, 0},
        {"undefined", Kind(VALUE_UNDEFINED), VALUE_REAL, 0, 0},
        {"null", Kind(VALUE_NULL), VALUE_REAL, 0, 0},
        {"bool", Bool(true), VALUE_REAL, 1, 0},
        {"int32", I32(-4), VALUE_REAL, -4, 0},
        {"int64", I64(INT64_MAX), VALUE_REAL, 9223372036854775807.0, 0},
        {"ref", Kind(VALUE_REF, 0x0100000100000009), VALUE_REAL, 9, 0},
        {"NaN", Num(kNaN), VALUE_REAL, kNaN, 0},
        {"array untouched", Kind(VALUE_ARRAY), VALUE_STRING, 0, 0},
        {"ptr untouched", Kind(VALUE_PTR, 1), VALUE_STRING, 0, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Preset to a string so that an untouched result can be told from a converted one. The
        // array and pointer rows expect exactly that: the status says done, yet the old string is
        // still there.
        RValue result = Str("before");
        EXPECT_EQ(JS_ToNumber(&result, &c.value, false), JS_STATUS_DONE);
        ASSERT_EQ(result.Kind(), c.kind);
        if (c.kind == VALUE_INT64)
        {
            EXPECT_EQ(result.v64, c.int64);
        }
        else if (c.kind == VALUE_REAL && std::isnan(c.number))
        {
            // NaN is unequal to itself, so EXPECT_EQ would fail on the right answer.
            EXPECT_TRUE(std::isnan(result.val));
        }
        else if (c.kind == VALUE_REAL)
        {
            EXPECT_EQ(result.val, c.number);
        }
    }
    // The int64 flag makes every hexadecimal text an int64.
    RValue hex = Str("0x10");
    RValue result;
    JS_ToNumber(&result, &hex, true);
    EXPECT_EQ(result.Kind(), VALUE_INT64);
    EXPECT_EQ(result.v64, 16);
}

TEST_F(ObjectRuntimeTest, ToInt32AndToUint32)
{
    // Fractions are cut toward zero and the rest is taken modulo 2^32: -4294967297.5 becomes
    // -4294967297, which is -1 signed and 4294967295 unsigned. 2147483649 lies in the upper half,
    // so its signed form is 2147483649 - 4294967296 = -2147483647. NaN and both infinities give 0.
    const std::tuple<double, double, double> cases[] = {
        {-1.5, -1, 4294967295.0},        {4294967295.0, -1, 4294967295.0}, {2147483648.0, 2147483648.0, 2147483648.0},
        {2147483649.0, -2147483647, 2147483649.0}, {kNaN, 0, 0},          {kInf, 0, 0},
        {-kInf, 0, 0},                   {-0.0, 0, 0},                     {1e20, 1661992960, 1661992960},
        {-4294967297.5, -1, 4294967295.0},
    };
    for (auto [in, int32, uint32] : cases)
    {
        RValue v = Num(in), r;
        JS_ToInt32(&r, &v);
        EXPECT_EQ(r.val, int32) << in;
        JS_ToUint32(&r, &v);
        EXPECT_EQ(r.val, uint32) << in;
    }
}

TEST_F(ObjectRuntimeTest, ToStringAndToBoolean)
{
    // Numbers below one are written without the leading zero, negative zero loses its sign, and
    // 1e21 takes the exponent form. A kind with no text of its own gives [[unknown]] here, where
    // other conversions raise an error.
    const std::pair<RValue, const char*> strings[] = {
        {Num(0.5), ".5"},        {Num(-0.0), "0"},        {Num(kNaN), "NaN"},    {Num(-kInf), "-Infinity"},
        {Num(1e21), "1e+21"},    {Num(123.456), "123.456"}, {I32(-3), "-3"},    {I64(1) , "1"},
        {Bool(true), "true"},    {Bool(false), "false"},  {Kind(VALUE_NULL), "null"},
        {Kind(VALUE_UNDEFINED), "undefined"}, {Kind(VALUE_PTR), "[[unknown]]"}, {Str("s"), "s"},
    };
    for (const auto& [value, text] : strings)
    {
        RValue r;
        EXPECT_EQ(JS_ToString(&r, &value), JS_STATUS_DONE);
        EXPECT_EQ(Text(r), text);
    }
    EXPECT_FALSE(JS_ToBoolean(P(Num(kNaN))));
    EXPECT_FALSE(JS_ToBoolean(P(Num(-0.0))));
    // The low 32 bits of this value are all zero, so a test on a narrowed int32 would call it
    // false.
    EXPECT_TRUE(JS_ToBoolean(P(I64(1LL << 40))));
    EXPECT_FALSE(JS_ToBoolean(P(Str(""))));
    // Text is not read as a number here: "0" is true although the number 0 is false.
    EXPECT_TRUE(JS_ToBoolean(P(Str("0"))));
    EXPECT_FALSE(JS_ToBoolean(P(Kind(VALUE_NULL))));
    // These messages carry the number of the kind, 2 for an array, 3 for a pointer and 4 for a
    // vec3, so renumbering the kinds changes the texts.
    EXPECT_EQ(Raised([] { JS_ToBoolean(P(Kind(VALUE_ARRAY))); }), "unhandled type (2) for JS_ToBoolean");
    EXPECT_EQ(Raised([] { JS_IsCallable(P(Kind(VALUE_PTR))); }), "unhandled type for JS_IsCallable 3");
    EXPECT_EQ(Raised([] {
                  RValue r;
                  F_JS_ToPrimitive(&r, P(Kind(VALUE_VEC3)), 0);
              }),
              "unhandled type for F_JS_ToPrimitive (4)");
}

TEST_F(ObjectRuntimeTest, StructsConvertThroughValueOfAndToString)
{
    KXObjectBase* s = NewStruct();
    s->SetMemberObject("toString", Function(ReturnsText), 7);
    RValue v = Obj(s);
    RValue r;
    // No callable valueOf: NaN as a number even with a toString.
    EXPECT_EQ(JS_ToNumber(&r, &v, false), JS_STATUS_DONE);
    EXPECT_TRUE(std::isnan(r.val));
    EXPECT_EQ(JS_ToString(&r, &v), JS_STATUS_DONE);
    EXPECT_EQ(Text(r), "text form");

    s->SetMemberObject("valueOf", Function(ReturnsNumber), 7);
    // The same struct that gave NaN now gives 8: valueOf is looked up at each conversion, so a
    // member added later takes effect.
    EXPECT_EQ(JS_ToNumber(&r, &v, false), JS_STATUS_DONE);
    EXPECT_EQ(r.val, 8.0);

    // Neither method gives a primitive: no string conversion.
    KXObjectBase* t = NewStruct();
    t->SetMemberObject("toString", Function(ReturnsObject), 7);
    t->SetMemberObject("valueOf", Function(ReturnsObject), 7);
    RValue w = Obj(t);
    // Both methods run and both return the struct itself. The failure is reported as a status, not
    // raised, so callers have to check what JS_ToString returns.
    EXPECT_EQ(JS_ToString(&r, &w), JS_STATUS_NO_CONVERSION);
}

// ---------------------------------------------------------------------------
// Operators.

TEST_F(ObjectRuntimeTest, LooseAndStrictEquality)
{
    KXObjectBase* s = NewStruct();
    s->SetMemberObject("valueOf", Function(ReturnsNumber), 7);
    KXObjectBase* other = NewStruct();
    RValue ref;
    // The reference carries an id, 5, together with its type; compared with a number, the id is
    // what counts, even under strict equality.
    RValue_SetRef(&ref, 5, REFTYPE_SPRITE);
    // One pair of operands serves both comparisons: loose is the answer expected of
    // JS_AbstractEquals, strict that of JS_StrictEquals.
    struct Case
    {
        const char* name;
        RValue a, b;
        bool loose, strict;
    };
    // Numbers of different kinds and booleans compare by value even strictly, so true and 1 are
    // strictly equal; text against a number, or null against undefined, is equal loosely at most.
    // Int64 against a real must be exact: 2^53 + 1 turned into a double would round to
    // 9007199254740992 and wrongly match the other side.
    const Case cases[] = {
        {"null == undefined", Kind(VALUE_NULL), Kind(VALUE_UNDEFINED), true, false},
        {"null == 0", Kind(VALUE_NULL), Num(0), false, false},
        {"'1' == 1", Str("1"), Num(1), true, false},
        {"1 == '1'", Num(1), Str("1"), true, false},
        {"'0x10' == 16", Str("0x10"), Num(16), true, false},
        {"'a' == 'a'", Str("a"), Str("a"), true, true},
        {"'a' == 'b'", Str("a"), Str("b"), false, false},
        {"NaN == NaN", Num(kNaN), Num(kNaN), false, false},
        {"+0 == -0", Num(0.0), Num(-0.0), true, true},
        {"int32 == int32", I32(7), I32(7), true, true},
        {"int32 != int32", I32(7), I32(8), false, false},
        {"int32 == int64", I32(-7), I64(-7), true, true},
        {"int64 == number", I64(1LL << 53), Num(9007199254740992.0), true, true},
        {"int64 vs rounded number", I64((1LL << 53) + 1), Num(9007199254740992.0), false, false},
        {"int64 max vs 2^63", I64(INT64_MAX), Num(9223372036854775808.0), false, false},
        {"ref == number", ref, Num(5), true, true},
        {"true == 1", Bool(true), Num(1), true, true},
        {"1 == true", Num(1), Bool(true), true, true},
        {"'1' == true", Str("1"), Bool(true), true, false},
        {"struct == its valueOf", Obj(s), Num(8), true, false},
        {"8 == struct", Num(8), Obj(s), true, false},
        {"struct == itself", Obj(s), Obj(s), true, true},
        {"struct == another", Obj(s), Obj(other), false, false},
        {"undefined == undefined", Kind(VALUE_UNDEFINED), Kind(VALUE_UNDEFINED), true, true},
        {"array == array", Kind(VALUE_ARRAY, 8), Kind(VALUE_ARRAY, 8), false, false},
        {"string == null", Str(""), Kind(VALUE_NULL), false, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // -1 is neither answer, so a comparison that reports done without writing a result fails
        // the check.
        double result = -1;
        EXPECT_EQ(JS_AbstractEquals(&result, &c.a, &c.b), JS_STATUS_DONE);
        EXPECT_EQ(result, c.loose ? 1.0 : 0.0);
        EXPECT_EQ(JS_StrictEquals(&c.a, &c.b), c.strict);
    }
}

TEST_F(ObjectRuntimeTest, RelationalComparison)
{
    struct Case
    {
        RValue a, b;
        int expected; // 1 true, 0 false, -1 undefined
    };
    // Two texts compare as text, where a prefix is the smaller: "ab" comes before "abc". If one
    // side is a number both are compared as numbers, so "10" < 9 is false although '1' sorts
    // before '9'. NaN on either side leaves the answer undefined, as in 1 < "x", where "x"
    // converts to NaN.
    const Case cases[] = {
        {Str("abc"), Str("abd"), 1},  {Str("ab"), Str("abc"), 1},   {Str("b"), Str("abc"), 0},
        {Str("abc"), Str("ab"), 0},   {Str("a"), Str(""), 0},       {Str(""), Str(""), 0},
        {Str("\xC3\xA9"), Str("\xF0\x9F\x98\x80"), 1},              {Num(1), Num(2), 1},
        {Num(2), Num(2), 0},          {Num(-0.0), Num(0.0), 0},     {Num(kNaN), Num(1), -1},
        {Num(1), Str("x"), -1},       {Num(-kInf), Num(-1e308), 1}, {Num(1e308), Num(kInf), 1},
        {Num(kInf), Num(kInf), 0},    {Str("10"), Num(9), 0},       {I64(-1), I32(0), 1},
    };
    for (const Case& c : cases)
    {
        RValue result;
        EXPECT_EQ(JS_AbstractRelational(&result, &c.a, &c.b, true), JS_STATUS_DONE);
        // The undefined outcome has no number to compare, so it is recognised by the kind of the
        // result.
        if (c.expected < 0)
        {
            EXPECT_EQ(result.Kind(), VALUE_UNDEFINED) << ToText(c.a) << " < " << ToText(c.b);
        }
        else
        {
            EXPECT_EQ(result.val, c.expected) << ToText(c.a) << " < " << ToText(c.b);
        }
    }
}

TEST(ObjectRuntimeText, WhiteSpaceDigitsAndDecoding)
{
    for (uint32_t cp : {32u, 9u, 13u, 160u, 0x2028u, 0x2029u, 0x3000u, 0xFEFFu, 0xE000u, 0x903u})
        EXPECT_TRUE(JS_IsWhiteSpace(cp)) << cp;
    // 8 and 159 lie directly below the white space characters 9 and 160, so a range that starts
    // one too early is caught.
    for (uint32_t cp : {0u, 8u, 65u, 159u, 0x41u, 0x4E00u, 0x110000u, 0x1F600u})
        EXPECT_FALSE(JS_IsWhiteSpace(cp)) << cp;
    EXPECT_TRUE(JS_IsDigitInBase('f', 16));
    EXPECT_TRUE(JS_IsDigitInBase('F', 16));
    EXPECT_FALSE(JS_IsDigitInBase('g', 16));
    EXPECT_TRUE(JS_IsDigitInBase('z', 36));
    // Base 0 has no digits at all, not even zero.
    EXPECT_FALSE(JS_IsDigitInBase('0', 0));
    EXPECT_TRUE(JS_IsNaNOrInfinity(-kInf));
    EXPECT_FALSE(JS_IsNaNOrInfinity(1e308));
    // The literal is split because a is a hexadecimal digit: written in one piece, the last escape
    // would swallow it.
    const char* text = "\xF0\x9F\x98\x80" "a";
    // Decoding moves the pointer past the whole four-byte sequence, which is why the next call
    // reads the a.
    EXPECT_EQ(JS_DecodeUTF8(&text), 0x1F600u);
    EXPECT_EQ(JS_DecodeUTF8(&text), 'a');
    const char* cut = "\xE2";
    // A lead byte with nothing after it gives just its own payload bits, 0xE2 & 0x0F = 2. The
    // pointer stops at the terminator and not beyond it, so a loop over the text still ends.
    EXPECT_EQ(JS_DecodeUTF8(&cut), 2u);
    EXPECT_EQ(*cut, 0);
}

// ---------------------------------------------------------------------------
// Properties.

TEST_F(ObjectRuntimeTest, DefineOwnPropertyRefusals)
{
    KXObjectBase* s = NewStruct();
    RValue v = Num(1);
    v.flags = 0; // neither configurable nor writable
    // The first definition succeeds whatever its attributes; they begin to restrict with the next
    // one.
    ASSERT_EQ(JS_DefaultDefineOwnProperty(s, "fixed", &v, false), 1);

    struct Case
    {
        const char* name;
        RValue desc;
        uint32_t flags;
        bool throwFlag;
        // Three outcomes: 1 for accepted, 0 for a refusal, 2 for a refusal when the throw flag is
        // set.
        int expected;
    };
    // A property that is not configurable still accepts a definition that changes nothing. Any
    // added attribute or a different value is refused.
    const Case cases[] = {
        {"same value and attributes", Num(1), 0, false, 1},
        {"made configurable", Num(1), RVALUE_FLAG_CONFIGURABLE, false, 0},
        {"made enumerable", Num(1), RVALUE_FLAG_ENUMERABLE, true, 2},
        {"made writable", Num(1), RVALUE_FLAG_WRITABLE, false, 0},
        {"other value", Num(2), 0, false, 0},
        {"other value, throw flag", Num(2), 0, true, 2},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        RValue desc = c.desc;
        desc.flags = c.flags;
        EXPECT_EQ(JS_DefaultDefineOwnProperty(s, "fixed", &desc, c.throwFlag), c.expected);
    }
    RValue stored;
    JS_GetOwnProperty(s, &stored, "fixed");
    // The value 2 was offered twice and refused twice, so neither attempt may have written it
    // before the refusal.
    EXPECT_EQ(stored.val, 1.0);

    // A non-extensible struct takes no new names.
    s->m_flags &= ~KXFLAG_EXTENSIBLE;
    RValue fresh = Num(3);
    fresh.flags = 7;
    EXPECT_EQ(JS_DefaultDefineOwnProperty(s, "newName", &fresh, false), 0);
    // A refused definition must not leave a slot behind that later counts as a property.
    EXPECT_FALSE(JS_HasProperty(s, "newName"));

    // Two accessor properties cannot replace each other.
    KXObjectBase* t = NewStruct();
    // The object's kind marks the value as an accessor; no getter or setter is filled in for this
    // check.
    RValue accessor = Obj(Root(KXObjectBase::Alloc(2, VALUE_UNSET, OBJECT_KIND_PROPERTY_OBJECT, true)));
    accessor.flags = 7;
    ASSERT_EQ(JS_DefaultDefineOwnProperty(t, "prop", &accessor, false), 1);
    RValue another = Obj(Root(KXObjectBase::Alloc(2, VALUE_UNSET, OBJECT_KIND_PROPERTY_OBJECT, true)));
    another.flags = 7;
    // The flags of the first definition would allow a change, yet an accessor over an accessor
    // raises an error, and does so even with the throw flag false.
    EXPECT_EQ(Raised([&] { JS_DefaultDefineOwnProperty(t, "prop", &another, false); }),
              "these are both accessors i guess??");
}

TEST_F(ObjectRuntimeTest, PutFollowsWritabilityAndPrototypes)
{
    KXObjectBase* s = NewStruct();
    RValue v = Num(4);
    JS_Put(s, &v, "x", true);
    RValue got;
    JS_GetProperty(s, &got, "x");
    EXPECT_EQ(got.val, 4.0);
    // A property created by JS_Put gets the literal flags, which make it writable and
    // configurable; the later delete of "x" relies on that.
    EXPECT_EQ(got.flags, RVALUE_FLAGS_LITERAL);

    s->SetMemberReal("locked", 1, 0); // native members carry what their caller gives
    EXPECT_FALSE(JS_CanPut(s, "locked"));
    // The last argument decides how a refused put shows: true raises an error, false drops the
    // value without a word.
    EXPECT_EQ(Raised([&] { JS_Put(s, &v, "locked", true); }), "NoMessage");
    JS_Put(s, &v, "locked", false);
    JS_GetProperty(s, &got, "locked");
    EXPECT_EQ(got.val, 1.0);

    // Inherited toString comes from the object prototype.
    JS_LookupProperty(s, &got, "toString");
    EXPECT_TRUE(JS_IsCallable(&got));
    // JS_HasProperty looks along the prototypes too, so an inherited name counts.
    EXPECT_TRUE(JS_HasProperty(s, "toString"));
    EXPECT_FALSE(JS_HasProperty(s, "missing"));

    RValue deleted;
    // The answer comes back as a boolean value, 1 for deleted and 0 for refused. "x" is
    // configurable and goes; "locked" was stored with flags 0 and stays, with an error if the last
    // argument is true.
    JS_DefaultDeleteProperty(s, &deleted, "x", true);
    EXPECT_EQ(deleted.Kind(), VALUE_BOOL);
    EXPECT_EQ(deleted.val, 1.0);
    EXPECT_FALSE(JS_HasProperty(s, "x"));
    JS_DefaultDeleteProperty(s, &deleted, "locked", false);
    EXPECT_EQ(deleted.val, 0.0);
    EXPECT_EQ(Raised([&] { JS_DefaultDeleteProperty(s, &deleted, "locked", true); }),
              "Trying to delete a non-configurable variable in a strict mode script.");
}

namespace
{
// A level's own lookup that knows only "special"; maps are not its business.
void SpecialOnly(KXObjectBase*, RValue* result, const char* name)
{
    // Unset is how a lookup says it has no answer and the search should go on. It has to be
    // written on that path, because result still holds whatever the caller had in it.
    result->kind = VALUE_UNSET;
    if (std::strcmp(name, "special") == 0) *result = RValue(7.0);
}
} // namespace

// A property is what the first level answering it gives. Each level asks the
// lookup it resolves: its own hook, else the nearest above it, so a level
// without a hook under one with its own hook is asked through that hook.
TEST_F(ObjectRuntimeTest, PropertiesComeFromTheFirstLevelThatAnswersThroughItsResolvedLookup)
{
    // a (default) -> b (no hook of its own) -> c (SpecialOnly) -> d (default)
    KXObjectBase* a = NewStruct();
    KXObjectBase* b = NewStruct();
    KXObjectBase* c = NewStruct();
    KXObjectBase* d = NewStruct();
    a->SetPrototype(b);
    b->SetPrototype(c);
    c->SetPrototype(d);
    // Ends the chain at d, so that a name missing from all four levels cannot be found on the
    // object prototype beyond.
    d->SetPrototype(nullptr);
    // With no hook here, the level is asked through the nearest one above it, which is the one set
    // on c.
    b->m_getOwnProperty = nullptr;
    c->m_getOwnProperty = SpecialOnly;
    a->SetMemberReal("own", 1, RVALUE_FLAGS_LITERAL);
    b->SetMemberReal("onb", 2, RVALUE_FLAGS_LITERAL); // b is asked through SpecialOnly: never found
    d->SetMemberReal("deep", 4, RVALUE_FLAGS_LITERAL);
    d->SetMemberReal("shadow", 5, RVALUE_FLAGS_LITERAL);
    a->FindOrAddMember("shadow"); // present on a but unset: the search goes on
    d->SetMemberReal("special", 9, RVALUE_FLAGS_LITERAL);
    struct Case
    {
        const char* name;
        double value; // NaN: not found
    };
    // Trace of "special": a has no such member, then b is asked through SpecialOnly, which answers
    // 7. The search stops there, so the 9 stored on d is not reached.
    const Case cases[] = {
        {"own", 1}, {"onb", kNaN}, {"deep", 4}, {"shadow", 5}, {"special", 7}, {"missing", kNaN},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        // The second round with the name known; the third with its id looked
        // up by the caller, as a pass over many objects does.
        for (int round = 0; round < 3; ++round)
        {
            // The preset 123 would show through if a failed search left the result as it was
            // instead of making it unset.
            RValue got(123.0);
            if (round < 2)
                JS_GetProperty(a, &got, k.name);
            else
                JS_GetPropertyOfId(a, &got, k.name, Variable_GetSlot(k.name));
            if (std::isnan(k.value))
                EXPECT_EQ(got.Kind(), VALUE_UNSET);
            else
            {
                ASSERT_EQ(got.Kind(), VALUE_REAL);
                EXPECT_EQ(got.val, k.value);
            }
        }
    }
}

TEST_F(ObjectRuntimeTest, ArgumentsObjectAndElements)
{
    CScriptRef* callee = JS_CreateFunctionObject(ReturnsNumber, 5, false);
    Root(callee);
    const RValue args[] = {Num(1), Str("two"), Num(3)};
    RValue arguments;
    // The function declares five arguments and gets three. The object has elements 0 to 4, the
    // last two undefined, while its "length" is the number passed, 3.
    JS_CreateArgumentsObject(&arguments, callee, 3, args, false);
    KXObjectBase* a = Root(arguments.pObj);
    EXPECT_STREQ(a->m_class, "Arguments");

    RValue got;
    JS_GetProperty(a, &got, "1");
    EXPECT_EQ(Text(got), "two");
    EXPECT_EQ(got.flags, RVALUE_FLAGS_LITERAL);
    JS_GetProperty(a, &got, "4"); // declared length 5: undefined, but present
    EXPECT_EQ(got.Kind(), VALUE_UNDEFINED);
    JS_GetProperty(a, &got, "length");
    EXPECT_EQ(got.val, 3.0);
    JS_GetProperty(a, &got, "callee");
    EXPECT_EQ(got.pObj, callee);

    RValue deleted;
    // Index 9 lies past the five elements, so there is nothing to delete and the answer is 0.
    JS_DefaultDeleteProperty(a, &deleted, "9", false);
    EXPECT_EQ(deleted.val, 0.0);
    JS_DefaultDeleteProperty(a, &deleted, "0", false);
    EXPECT_EQ(deleted.val, 1.0);
    JS_GetProperty(a, &got, "0");
    // A deleted element reads undefined, not unset: the name is still answered, in contrast to a
    // deleted member of a plain struct.
    EXPECT_EQ(got.Kind(), VALUE_UNDEFINED);

    RValue seven = Num(7);
    // A put under a numeric name goes to the element of that number, and the next read by the same
    // name finds it.
    JS_Put(a, &seven, "2", false);
    JS_GetProperty(a, &got, "2");
    EXPECT_EQ(got.val, 7.0);
}

TEST_F(ObjectRuntimeTest, ArraySetElementFillsTheGap)
{
    KXObjectBase* e = Root(KXObjectBase::Alloc(2, VALUE_UNDEFINED, OBJECT_KIND_PLAIN, true));
    RValue five = Num(5);
    JS_ArraySetElement(e, 5, &five);
    // Starting from two slots, a write at index 5 grows the array to 5 + 1 = 6; slots 2 to 4 were
    // never given a value and have to read as undefined.
    ASSERT_EQ(e->m_nvars, 6);
    for (int i = 2; i < 5; ++i)
        EXPECT_EQ(e->m_yyvars[i].Kind(), VALUE_UNDEFINED) << i;
    EXPECT_EQ(e->m_yyvars[5].val, 5.0);
    EXPECT_EQ(e->m_yyvars[5].flags, 6u);

    // An "Array" object reads its elements by number; a negative index reads nothing.
    KXObjectBase* array = NewStruct();
    array->m_class = "Array";
    // The elements live in a separate object under this member name. The class text "Array" and
    // this member together let a numeric index reach them.
    array->SetMemberObject("@@Elements@@", e, 0);
    RValue out;
    RValue arrayValue = Obj(array);
    // The return value says whether the holder can be indexed at all, not whether something was
    // found: -1 and 6 are outside the elements and still give true with undefined, while a number
    // as holder gives false.
    EXPECT_TRUE(JS_GetMemberOrElement(&arrayValue, P(Num(5)), &out));
    EXPECT_EQ(out.val, 5.0);
    EXPECT_TRUE(JS_GetMemberOrElement(&arrayValue, P(Num(-1)), &out));
    EXPECT_EQ(out.Kind(), VALUE_UNDEFINED);
    EXPECT_TRUE(JS_GetMemberOrElement(&arrayValue, P(Num(6)), &out));
    EXPECT_EQ(out.Kind(), VALUE_UNDEFINED);
    EXPECT_FALSE(JS_GetMemberOrElement(P(Num(1)), P(Num(0)), &out));
}

// ---------------------------------------------------------------------------
// Struct text and JSON.

TEST_F(ObjectRuntimeTest, StructText)
{
    KXObjectBase* empty = NewStruct();
    RValue text;
    JS_StructToString(text, AsInstance(empty), nullptr, 0, nullptr);
    // The opening and closing parts each bring their own blank, which leaves two between the
    // braces.
    EXPECT_EQ(Text(text), "{  }");

    KXObjectBase* s = NewStruct();
    s->SetMemberReal("price", 2.5, 7);
    s->SetMemberString("name", "box", 7);
    s->SetMemberRValue("nothing", P(Kind(VALUE_UNDEFINED)), 7);
    // A name starting with @@ is internal and must stay out of the text; it is missing from the
    // expected list.
    s->SetMemberReal("@@hidden", 1, 7);
    s->SetMemberObject("self", s, 7);
    // Members come in the property map's order.
    std::string all = ToText(Obj(s));
    ASSERT_TRUE(all.starts_with("{ ") && all.ends_with(" }")) << all;
    std::vector<std::string> members;
    // Cuts the text between "{ " and " }" at each ", ", which works because no member here
    // contains that pair. For the last member find gives npos, and end is brought back to the
    // start of the closing " }". Sorting afterwards makes the check independent of the map's
    // order.
    for (size_t at = 2, end; at < all.size() - 2; at = end + 2)
    {
        end = all.find(", ", at);
        end = end == std::string::npos || end > all.size() - 2 ? all.size() - 2 : end;
        members.push_back(all.substr(at, end - at));
    }
    std::sort(members.begin(), members.end());
    const std::vector<std::string> expected = {"name : \"box\"", "nothing : undefined", "price : 2.50",
                                               "self : \"Warning: recursive struct found\""};
    EXPECT_EQ(members, expected) << all;
}

namespace
{
void ConstantGetter(RValue& r, CInstance*, CInstance*, int, RValue*)
{
    r = RValue(9.0);
}
} // namespace

TEST_F(ObjectRuntimeTest, StructTextListsPrototypeAccessorsAfterOwnMembers)
{
    KXObjectBase* prototype = NewStruct();
    prototype->SetMemberObject("size", Property_Create(nullptr, ConstantGetter, nullptr), 0);
    KXObjectBase* s = NewStruct();
    s->SetPrototype(prototype);
    s->SetMemberReal("size", 1, 7); // shadows the accessor
    RValue text;
    JS_StructToString(text, AsInstance(s), nullptr, 0, nullptr);
    // Own members come first, then the accessors of the prototype with the value their getter
    // returns. Shadowing plays no part in the text, so size is listed twice, as 1 and as 9.
    EXPECT_EQ(Text(text), "{ size : 1, size : 9 }");
}

TEST_F(ObjectRuntimeTest, StructToJSON)
{
    KXObjectBase* s = NewStruct();
    s->SetMemberReal("a", 1.5, 7);
    s->SetMemberString("b", "x", 7);
    s->SetMemberObject("method", Function(ReturnsNumber), 7);
    s->SetMemberObject("self", s, 7);
    json_object* json = JS_ObjectToJSON(s);
    // Four members were set and three are written: the method is left out, whereas the reference
    // to itself keeps its name with a null value.
    EXPECT_EQ(json_object_object_length(json), 3);
    json_object* member = nullptr;
    ASSERT_TRUE(json_object_object_get_ex(json, "a", &member));
    EXPECT_EQ(json_object_get_double(member), 1.5);
    ASSERT_TRUE(json_object_object_get_ex(json, "b", &member));
    EXPECT_STREQ(json_object_get_string(member), "x");
    ASSERT_TRUE(json_object_object_get_ex(json, "self", &member));
    // json-c represents a JSON null by a null pointer, so the lookup succeeds and the pointer is
    // null.
    EXPECT_EQ(member, nullptr); // the recursion ends in null
    // The caller owns the returned tree and releases it once; the members fetched from it are
    // borrowed and must not be put.
    json_object_put(json);
}

// Nesting is capped (deeper values become null, said once on the debug
// console), so no depth of structs can overflow the native stack while the
// JSON is made, written or released.
TEST_F(ObjectRuntimeTest, StructToJSONCapsTheNesting)
{
    // Replaces the debug console and gathers what is written, so both the wording and the number
    // of messages can be checked.
    struct Sink final : tagIConsole
    {
        std::string text;
        void Output(const char* format, ...) override
        {
            char buf[512];
            va_list args;
            va_start(args, format);
            std::vsnprintf(buf, sizeof buf, format, args);
            va_end(args);
            text += buf;
        }
    } sink;
    tagIConsole* saved = g_pDebugConsole;
    // The global now points at a local, so it must be restored before the test returns. That is
    // why the checks from here on are EXPECT, which carry on after a failure, and not ASSERT,
    // which would leave early.
    g_pDebugConsole = &sink;
    KXObjectBase* top = NewStruct();
    KXObjectBase* s = top;
    // With top this makes 3001 nested structs, well past the cap of 1000.
    for (int i = 0; i < 3000; ++i)
    {
        KXObjectBase* inner = NewStruct();
        s->SetMemberObject("c", inner, 7);
        s = inner;
    }
    json_object* json = JS_ObjectToJSON(top);
    int depth = 1;
    json_object* member = json;
    // member is both the object searched and the place for the result, which works because the
    // search object is passed by value. At the cap the lookup still succeeds but yields null,
    // which ends the walk with 1000 objects counted, top included.
    while (json_object_object_get_ex(member, "c", &member) && member)
        ++depth;
    EXPECT_EQ(depth, 1000);
    EXPECT_NE(json_object_to_json_string(json), nullptr);
    json_object_put(json);
    EXPECT_EQ(sink.text, "JSON conversion: values nested deeper than 1000 levels are written as null\n");
    // The next conversion starts from the top again and says it again.
    json_object_put(JS_ObjectToJSON(top));
    EXPECT_EQ(sink.text.size(), 2 * std::strlen("JSON conversion: values nested deeper than 1000 levels are written as null\n"));
    g_pDebugConsole = saved;
}

// Text that is not valid UTF-8 is written with U+FFFD in place of each bad
// sequence; valid text, of any length of sequence, is kept.
TEST_F(ObjectRuntimeTest, StructToJSONWritesValidUTF8)
{
    // One bad sequence gives one replacement, however many bytes it has: in "\xE2\x82z" the two
    // bytes of the cut sequence become a single U+FFFD and z is kept. Literals are split where the
    // next letter is a hexadecimal digit, since the escape would otherwise take it in.
    const std::pair<const char*, const char*> cases[] = {
        {"plain", "plain"},
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},                     // never a lead byte
        {"\x80x", "\xEF\xBF\xBDx"},                             // a stray continuation byte
        {"\xC0\xAF" "c", "\xEF\xBF\xBD" "c"},                   // an overlong "/"
        {"\xED\xA0\x80" "d", "\xEF\xBF\xBD" "d"},               // a surrogate
        {"\xF4\x90\x80\x80" "e", "\xEF\xBF\xBD" "e"},           // past U+10FFFF
        {"e\xE2\x82", "e\xEF\xBF\xBD"},                         // cut at the end
        {"\xE2\x82z", "\xEF\xBF\xBDz"},                         // cut by an ASCII byte
    };
    for (const auto& [in, out] : cases)
    {
        KXObjectBase* st = NewStruct();
        st->SetMemberString("t", in, 7);
        json_object* json = JS_ObjectToJSON(st);
        json_object* member = nullptr;
        ASSERT_TRUE(json_object_object_get_ex(json, "t", &member));
        EXPECT_EQ(std::string(json_object_get_string(member)), out) << in;
        json_object_put(json);
    }
}

TEST_F(ObjectRuntimeTest, MethodCallsAndMethodText)
{
    CScriptRef* f = JS_CreateFunctionObject(ReturnsObject, 2, true);
    Root(f);
    f->m_tag = "named";
    KXObjectBase* self = NewStruct();
    RValue callee = Obj(f), result;
    EXPECT_EQ(JS_CallRValue(self, &result, &callee, 0, nullptr), JS_STATUS_DONE);
    // The routine returns the self it ran with, so the result tells which object the call passed
    // as this.
    EXPECT_EQ(result.pObj, self);
    // A bound this value replaces self.
    KXObjectBase* bound = NewStruct();
    f->m_boundThis = Obj(bound);
    JS_CallRValue(self, &result, &callee, 0, nullptr);
    EXPECT_EQ(result.pObj, bound);
    // Calling something that is not a function gives the return value 1 and raises nothing, so the
    // caller has to look at it.
    EXPECT_EQ(JS_CallRValue(self, &result, P(Num(1)), 0, nullptr), 1);
    EXPECT_EQ(ToText(callee), "function named");

    RValue length;
    JS_GetProperty(f, &length, "length");
    EXPECT_EQ(length.val, 2.0);
    // The length property carries no flags at all, so scripts can neither change, delete nor
    // enumerate it.
    EXPECT_EQ(length.flags, 0u);
    EXPECT_STREQ(f->m_class, "Function");
}
