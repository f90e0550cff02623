/*
 * Checks how RValue converts to bool, integers, reals, pointers, hashes and text, and how arrays,
 * accessor slots and saved values behave. Expected failures go through Raised, which runs a
 * callable and gives back the raised message, or empty text when nothing was raised. Many tests
 * are tables whose rows pin a result or an exact message, so rewording an engine error breaks
 * them. The array tests also touch process-wide state such as the current array owner and the last
 * range error. Saved values travel through an in-memory stream defined here, which stands in for
 * the engine's buffers.
 */
#include "RuntimeTestSupport.h"

#include "Files/Variable/Arrays.h"
#include "Files/Variable/Conversions.h"
#include "Libs/NumberText.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>

using namespace rt;

namespace
{
const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// One value with the expected outcome of four conversions. A null error means that the conversion
// must not raise; where an error is given, the matching result field is ignored.
struct ConversionCase
{
    const char* name;
    // A factory, so each value is built when its row runs and not while the table is being filled.
    std::function<RValue()> make;
    bool toBool;
    int32_t toInt32;
    int64_t toInt64;
    double toReal; // NaN: not checked
    const char* boolError;
    const char* int32Error;
    const char* int64Error;
    const char* realError;
};

// Builds a string value with no string behind it. The conversions treat it as zero or false and do
// not raise.
RValue NullHolderString()
{
    RValue v = Kind(VALUE_STRING);
    v.pString = nullptr;
    return v;
}
} // namespace

class ConversionTest : public ObjectFixture
{
};

// For numbers, bool means greater than 0.5, so 0.5 and all negatives are false. Integers truncate
// toward zero: -3.9 gives -3. Out of range, the two widths differ: 3e9, NaN and both infinities
// give INT32_MIN as int32, whereas int64 clamps to its nearest limit and turns NaN into 0.
TEST_F(ConversionTest, NumericConversionsOverEveryKind)
{
    // The integer parser for strings stops at the first character it cannot use, so "1e3" is 1 and
    // "0x10" is 0, while the real parser reads 1000 and 16. Narrowing also depends on the source:
    // the string holding the int64 maximum clamps to INT32_MAX, but the int64 value itself keeps
    // its low 32 bits and becomes -1. In the same way the pointer 0x100000005 becomes 5. Vec3 and
    // null raise with the kind's number in three conversions and with its name in the real one.
    const std::vector<ConversionCase> cases = {
        {"number 2.7", [] { return Num(2.7); }, true, 2, 2, 2.7, nullptr, nullptr, nullptr, nullptr},
        {"number 0.5", [] { return Num(0.5); }, false, 0, 0, 0.5, nullptr, nullptr, nullptr, nullptr},
        {"number -3.9", [] { return Num(-3.9); }, false, -3, -3, -3.9, nullptr, nullptr, nullptr, nullptr},
        {"number 3e9", [] { return Num(3e9); }, true, INT32_MIN, 3000000000, 3e9, nullptr, nullptr, nullptr, nullptr},
        {"number NaN", [] { return Num(kNaN); }, false, INT32_MIN, 0, kNaN, nullptr, nullptr, nullptr, nullptr},
        {"number +inf", [] { return Num(kInf); }, true, INT32_MIN, INT64_MAX, kInf, nullptr, nullptr, nullptr, nullptr},
        {"number -inf", [] { return Num(-kInf); }, false, INT32_MIN, INT64_MIN, -kInf, nullptr, nullptr, nullptr, nullptr},
        {"number 1e30", [] { return Num(1e30); }, true, INT32_MIN, INT64_MAX, 1e30, nullptr, nullptr, nullptr, nullptr},
        {"bool true", [] { return Bool(true); }, true, 1, 1, 1, nullptr, nullptr, nullptr, nullptr},
        {"string 42", [] { return Str("42"); }, true, 42, 42, 42, nullptr, nullptr, nullptr, nullptr},
        {"string 0.5", [] { return Str("0.5"); }, false, 0, 0, 0.5, nullptr, nullptr, nullptr, nullptr},
        {"string 0b101", [] { return Str("0b101"); }, true, 5, 5, 5, nullptr, nullptr, nullptr, nullptr},
        {"string 0x10", [] { return Str("0x10"); }, true, 0, 0, 16, nullptr, nullptr, nullptr, nullptr},
        {"string 1e3", [] { return Str("1e3"); }, true, 1, 1, 1000, nullptr, nullptr, nullptr, nullptr},
        {"string TRUE", [] { return Str("TRUE"); }, true, 0, 0, 0, nullptr, "unable to convert string \"TRUE\" to integer",
         "unable to convert string \"TRUE\" to int64", "unable to convert string \"TRUE\" to number"},
        {"string 2", [] { return Str("2"); }, true, 2, 2, 2, nullptr, nullptr, nullptr, nullptr},
        {"string ref 7", [] { return Str("ref 7"); }, true, 0, 0, 7, nullptr, "unable to convert string \"ref 7\" to integer",
         "unable to convert string \"ref 7\" to int64", nullptr},
        {"string int64 max", [] { return Str("9223372036854775807"); }, true, INT32_MAX, INT64_MAX, 9223372036854775807.0,
         nullptr, nullptr, nullptr, nullptr},
        {"string int64 min", [] { return Str("-9223372036854775808"); }, false, INT32_MIN, INT64_MIN,
         -9223372036854775808.0, nullptr, nullptr, nullptr, nullptr},
        {"string abc", [] { return Str("abc"); }, false, 0, 0, 0, "unable to convert string \"abc\" to bool",
         "unable to convert string \"abc\" to integer", "unable to convert string \"abc\" to int64",
         "unable to convert string \"abc\" to number"},
        {"null holder", [] { return NullHolderString(); }, false, 0, 0, 0, nullptr, nullptr, nullptr, nullptr},
        {"array", [] { return Kind(VALUE_ARRAY); }, false, 0, 0, 0, "bool argument is array", "I32 argument is array",
         "INT64 argument is array", "REAL argument incorrect type array"},
        {"ptr", [] { return Kind(VALUE_PTR, 0x100000005); }, true, 5, 0x100000005, 0, nullptr, nullptr, nullptr,
         "REAL argument incorrect type ptr"},
        {"undefined", [] { return Kind(VALUE_UNDEFINED); }, false, 0, 0, 0, nullptr, "I32 argument is undefined",
         "I64 argument is undefined", "REAL argument incorrect type undefined"},
        {"int32 -5", [] { return I32(-5); }, false, -5, -5, -5, nullptr, nullptr, nullptr, nullptr},
        {"int64 max", [] { return I64(INT64_MAX); }, true, -1, INT64_MAX, 9223372036854775807.0, nullptr, nullptr, nullptr,
         nullptr},
        {"int64 min", [] { return I64(INT64_MIN); }, false, 0, INT64_MIN, -9223372036854775808.0, nullptr, nullptr, nullptr,
         nullptr},
        {"ref", [] { RValue r; RValue_SetRef(&r, 3, REFTYPE_SPRITE); return r; }, true, 3, 3, 3, nullptr, nullptr, nullptr,
         nullptr},
        {"vec3", [] { return Kind(VALUE_VEC3); }, false, 0, 0, 0, "bool argument incorrect type 4",
         "I32 argument incorrect type 4", "I64 argument incorrect type 4", "REAL argument incorrect type vec3"},
        {"null", [] { return Kind(VALUE_NULL); }, false, 0, 0, 0, "bool argument incorrect type 12",
         "I32 argument incorrect type 12", "I64 argument incorrect type 12", "REAL argument incorrect type null"},
        {"unset", [] { return Kind(VALUE_UNSET); }, false, 0, 0, 0, "bool argument is unset", "I32 argument is unset",
         "I64 argument is unset", "REAL argument is unset"},
    };
    for (const ConversionCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        RValue v = c.make();
        bool b = false;
        int32_t i = 0;
        int64_t l = 0;
        double d = 0;
        // A raise leaves the result at its initial value, which is why the value checks below are
        // skipped for rows that expect an error.
        EXPECT_EQ(Raised([&] { b = RValue_ToBool(&v); }), c.boolError ? c.boolError : "");
        EXPECT_EQ(Raised([&] { i = RValue_ToInt32(&v); }), c.int32Error ? c.int32Error : "");
        EXPECT_EQ(Raised([&] { l = RValue_ToInt64(&v); }), c.int64Error ? c.int64Error : "");
        EXPECT_EQ(Raised([&] { d = RValue_ToReal(&v); }), c.realError ? c.realError : "");
        if (!c.boolError)
        {
            EXPECT_EQ(b, c.toBool);
        }
        if (!c.int32Error)
        {
            EXPECT_EQ(i, c.toInt32);
        }
        if (!c.int64Error)
        {
            EXPECT_EQ(l, c.toInt64);
        }
        // NaN never compares equal, not even to itself, so it serves as the marker for a result
        // that is not compared.
        if (!c.realError && !std::isnan(c.toReal))
        {
            EXPECT_EQ(d, c.toReal);
        }
    }
}

TEST_F(ConversionTest, PointerAndHashConversions)
{
    // Strings are read as hexadecimal here without needing a prefix: "ff" is 15 * 16 + 15 = 255.
    RValue hex = Str("ff");
    EXPECT_EQ(RValue_ToPtr(&hex), 255);
    // The 32-bit value is sign-extended, so it stays -1 at pointer width.
    RValue negative = I32(-1);
    EXPECT_EQ(RValue_ToPtr(&negative), -1);
    RValue undefined = Kind(VALUE_UNDEFINED);
    EXPECT_EQ(Raised([&] { RValue_ToPtr(&undefined); }), "PTR argument is undefined");
    RValue vec = Kind(VALUE_VEC4);
    EXPECT_EQ(Raised([&] { RValue_ToPtr(&vec); }), "PTR argument incorrect type 8");

    RValue abc = Str("abc");
    EXPECT_EQ(RValue_ToHash(&abc), 0xCADBBE3Du);
    // Undefined has a hash of its own, although the pointer conversion above raises for the same
    // value.
    EXPECT_EQ(RValue_ToHash(&undefined), 1u);
    // Truncates to -7 first and then wraps to unsigned, giving 4294967289.
    RValue n = Num(-7.9);
    EXPECT_EQ(RValue_ToHash(&n), static_cast<uint32_t>(-7));
    // The payload is not zero, to show that the kind alone decides and the bits are never taken as
    // a hash.
    RValue unset = Kind(VALUE_UNSET, 0x1234);
    EXPECT_EQ(Raised([&] { RValue_ToHash(&unset); }), "HASH argument is unset");
}

TEST_F(ConversionTest, ObjectsConvertThroughValueOf)
{
    // The struct gets a valueOf function that returns 41.9. The real conversion hands that back
    // whole and the int32 one truncates it to 41.
    KXObjectBase* s = NewStruct();
    CScriptRef* valueOf = JS_CreateFunctionObject(
        [](RValue& r, CInstance*, CInstance*, int, RValue*) { r = RValue(41.9); }, 0, false);
    s->SetMemberObject("valueOf", valueOf, 7);
    RValue v = Obj(s);
    EXPECT_EQ(RValue_ToInt32(&v), 41);
    EXPECT_EQ(RValue_ToReal(&v), 41.9);
    EXPECT_TRUE(RValue_ToBool(&v)); // a pointer that is not null
}

TEST(ConversionNames, KindAndReferenceNames)
{
    // Covers kinds 0 to 15, then 16 and the unset marker, which have to fall back to "unknown" and
    // not to a null pointer.
    const std::pair<uint32_t, const char*> kinds[] = {
        {0, "number"}, {1, "string"}, {2, "array"}, {3, "ptr"}, {4, "vec3"}, {5, "undefined"}, {6, "struct"},
        {7, "int32"}, {8, "vec4"}, {9, "vec44"}, {10, "int64"}, {11, "accessor"}, {12, "null"}, {13, "bool"},
        {14, "iterator"}, {15, "ref"}, {16, "unknown"}, {VALUE_UNSET, "unknown"}};
    for (auto [kind, name] : kinds)
    {
        RValue v = Kind(kind);
        EXPECT_STREQ(RValue_KindName(&v), name) << kind;
    }
    EXPECT_STREQ(RefType_GetName(REFTYPE_PARTICLESYSTEM_INSTANCE), "particle system instance");
    EXPECT_STREQ(RefType_GetName(REFTYPE_TIME_SOURCE), "time source");
    EXPECT_STREQ(RefType_GetName(0x1000000E), "unknown");
}

// The second argument chooses between raising and quietly reporting through ok. Leading spaces and
// trailing junk are accepted, so "  1.5e2xyz" is 150 with ok set; only text without a usable start
// counts as a failure.
TEST(ConversionParsers, StringParsers)
{
    bool ok = false;
    EXPECT_EQ(String_ToReal("  1.5e2xyz", true, &ok), 150.0);
    EXPECT_TRUE(ok);
    // This message says "float", while converting a string value to a real says "number"; the two
    // wordings are pinned separately.
    EXPECT_EQ(Raised([&] { String_ToReal("x", true, &ok); }), "unable to convert string \"x\" to float");
    EXPECT_EQ(String_ToReal("x", false, &ok), 0.0);
    EXPECT_FALSE(ok);
    EXPECT_EQ(String_ToInt64("0b11", false, &ok), 3);
    EXPECT_EQ(String_ToInt64("-12abc", false, &ok), -12);
    EXPECT_EQ(Raised([&] { String_ToInt64("", true, &ok); }), "unable to convert string \"\" to int64");
    EXPECT_TRUE(String_ToBool("False", false, &ok) == false && ok);
    // Text that is not a boolean word is read as a number and held against the same 0.5 limit.
    EXPECT_TRUE(String_ToBool("0.6", false, &ok) && ok);
    EXPECT_EQ(Raised([&] { String_ToBool("yes", true, &ok); }), "unable to convert string \"yes\" to bool");
    int32_t i;
    // A number that is too large still counts as parsed: the result is true and the value is
    // clamped.
    EXPECT_TRUE(String_ParseInt32("99999999999", &i));
    EXPECT_EQ(i, INT32_MAX);
}

// ---------------------------------------------------------------------------
// Text.

TEST_F(ConversionTest, TextOfValues)
{
    RValue inner = Str("a");
    RValue array;
    RValue_SetArray(&array, Array_Create());
    RootValue(array);
    Array_SetElement(&array, &inner, nullptr, 0);
    RValue one = Num(1);
    Array_SetElement(&array, &one, nullptr, 1);
    RValue empty;
    RValue_SetArray(&empty, Array_Create());
    RootValue(empty);
    RValue ref;
    RValue_SetRef(&ref, -2, REFTYPE_DS_MAP);

    // Whole numbers within int64 range print without decimals and others with two places, so
    // -0.126 rounds to "-0.13". 1e20 is whole but beyond that range, hence its ".00", while the
    // int64 minimum still fits. Strings are quoted inside an array but not on their own, and an
    // empty array keeps both of its inner spaces. A ptr or struct holding null prints "null",
    // whereas the null kind prints nothing.
    const std::pair<RValue, const char*> cases[] = {
        {Num(3), "3"},
        {Num(2.5), "2.50"},
        {Num(-0.126), "-0.13"},
        {Num(1e20), "100000000000000000000.00"},
        {Num(-kInf), "-inf"},
        {Num(kInf), "inf"},
        {Num(kNaN), "NaN"},
        {Num(-9223372036854775808.0), "-9223372036854775808"},
        {Str("plain"), "plain"},
        {array, "[ \"a\",1 ]"},
        {empty, "[  ]"},
        {Kind(VALUE_UNDEFINED), "undefined"},
        {Kind(VALUE_PTR), "null"},
        {Obj(nullptr), "null"},
        {I32(-7), "-7"},
        {I64(INT64_MIN), "-9223372036854775808"},
        {Bool(false), "0"},
        {Bool(true), "1"},
        {ref, "ref ds_map -2"},
        {Kind(VALUE_NULL), ""},
        {Kind(VALUE_VEC3), ""},
    };
    for (const auto& [value, text] : cases)
        EXPECT_EQ(ToText(value), text);
    // Kept out of the table because it raises and has no text to compare.
    RValue unset = Kind(VALUE_UNSET);
    EXPECT_EQ(Raised([&] { ToText(unset); }), "STRING argument is unset");
}

TEST_F(ConversionTest, ArrayHoldingItselfWarnsOnce)
{
    RValue array;
    RValue_SetArray(&array, Array_Create());
    RootValue(array);
    // Element 0 is now the array that holds it, so the conversion has to notice that it is already
    // inside this array or it would never end.
    Array_SetElement(&array, &array, nullptr, 0);
    EXPECT_EQ(ToText(array), "[ \"Warning: recursive array found\" ]");
    // A raise inside a nested conversion leaves the counters as they were.
    RValue unset = Kind(VALUE_UNSET);
    // The unset element follows the recursive one, so the raise happens while the outer array is
    // still being converted.
    Array_SetElement(&array, &unset, nullptr, 1);
    EXPECT_EQ(Raised([&] { ToText(array); }), "STRING argument is unset");
    EXPECT_EQ(ToText(Str("q")), "q");
}

TEST_F(ConversionTest, NumberTextRoundTripsThroughTheEngine)
{
    // A fixed seed makes a failure repeatable. Taking random bits, not random numbers, spreads the
    // samples over the whole exponent range, including very small and very large values.
    std::mt19937_64 random(12345);
    for (int n = 0; n < 2000; ++n)
    {
        uint64_t bits = random();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        // Bit patterns that form NaN or infinity are skipped; those are covered by the text table.
        if (!std::isfinite(d))
            continue;
        RValue number = Num(d);
        RValue text;
        ASSERT_EQ(JS_ToString(&text, &number), JS_STATUS_DONE);
        RValue back;
        ASSERT_EQ(JS_ToNumber(&back, &text, false), JS_STATUS_DONE);
        // The comparison is exact, so the text must carry enough digits to name one double. Either
        // zero is expected back as plain 0.0.
        EXPECT_EQ(back.val, d == 0 ? 0.0 : d) << Text(text);
        // The same text must also survive the separate string parser behind RValue_ToReal.
        EXPECT_EQ(RValue_ToReal(&text), d == 0 ? 0.0 : d) << Text(text);
    }
}

// ---------------------------------------------------------------------------
// Arrays.

TEST_F(ConversionTest, IndexedReadsAndNestedWrites)
{
    RValue array;
    RValue_SetArray(&array, Array_Create());
    RootValue(array);
    RValue seven = Num(7);
    // Writing index 5 of an empty array grows it to length 6. The loop below checks that slots 0
    // to 4 were filled with the real number 0.
    Array_SetValue(&array, &seven, nullptr, 5);
    ASSERT_EQ(array.pArray->m_Length, 6);
    RValue out;
    for (int32_t i = 0; i < 5; ++i)
    {
        ASSERT_TRUE(RValue_GetIndexed(&out, &array, nullptr, i, false, false));
        EXPECT_EQ(out.Kind(), VALUE_REAL);
        EXPECT_EQ(out.val, 0.0);
    }
    // Index 6 equals the length, so it is the first one out of range. Such a read does not raise:
    // it returns false, records index and length in the global, and sets the output to 0.
    EXPECT_FALSE(RValue_GetIndexed(&out, &array, nullptr, 6, false, false));
    EXPECT_EQ(g_ArrayRangeError.index, 6);
    EXPECT_EQ(g_ArrayRangeError.length, 6);
    EXPECT_EQ(out.val, 0.0);

    // Indexing something that is not an array raises, unlike an index out of range.
    RValue number = Num(1);
    EXPECT_EQ(Raised([&] { RValue_GetIndexed(&out, &number, nullptr, 0, false, false); }),
              "trying to index a variable which is not an array");

    // A nested write makes the inner array and hands back its slot.
    RValue slot;
    // Index 8 is past the end, and this call may extend the array, so the length becomes 9.
    ASSERT_TRUE(RValue_GetIndexed(&slot, &array, nullptr, 8, true, true));
    ASSERT_EQ(slot.Kind(), VALUE_PTR);
    // The pointer leads to the element itself, so the caller can go on to write into the inner
    // array.
    auto* element = static_cast<RValue*>(slot.ptr);
    EXPECT_EQ(element->Kind(), VALUE_ARRAY);
    EXPECT_EQ(array.pArray->m_Length, 9);
    EXPECT_EQ(g_pLastArrayHolder, array.pArray->m_pHolder);
    // The plain item lookup answers an index at the length with null and records nothing in the
    // output.
    EXPECT_EQ(RValue_GetArrayItem(&array, 9), nullptr);
    // Growing from 6 to 9 elements has to keep the earlier value.
    EXPECT_EQ(RValue_GetArrayItem(&array, 5)->val, 7.0);
}

TEST_F(ConversionTest, CopyOnWriteChangesOnlyTheWritersCopy)
{
    // The current owner is process-wide and decides whether a write may change an array in place,
    // so it is put back at the end.
    const int64_t savedOwner = g_CurrentArrayOwner;
    g_CurrentArrayOwner = 1; // the frame that made the array
    RValue mine;
    RValue one = Num(1);
    // The target holds no array yet; the indexed write creates one.
    Array_SetValue(&mine, &one, nullptr, 0);
    Array_SetValue(&mine, &one, nullptr, 1);
    RootValue(mine);
    // Shared as an array literal is: made with one holder more.
    ++mine.pArray->m_refCount;

    g_CurrentArrayOwner = 2; // another frame received it into its own variable
    RValue theirs;
    RValue_SetArray(&theirs, Array_Create());
    RootValue(theirs);
    // ARRAY_INDEX_NONE assigns the value as a whole and not one element, so both variables now
    // share a single array.
    Array_SetValue(&theirs, &mine, nullptr, ARRAY_INDEX_NONE);
    ASSERT_EQ(theirs.pArray, mine.pArray);
    RValue nine = Num(9);
    // Owner 2 writes to an array made under owner 1 that has other holders, so the write first
    // gives this variable its own copy.
    Array_SetValue(&theirs, &nine, nullptr, 0);
    EXPECT_NE(theirs.pArray, mine.pArray);
    EXPECT_EQ(mine.pArray->m_Array[0].val, 1.0);
    EXPECT_EQ(theirs.pArray->m_Array[0].val, 9.0);
    // Element 1 was never written through this variable, so its value shows that the old contents
    // were copied and not just the new element stored.
    EXPECT_EQ(theirs.pArray->m_Array[1].val, 1.0);
    g_CurrentArrayOwner = savedOwner;
}

namespace
{
// Stands behind the test property: the setter stores here and the getter reads it back.
RValue g_PropertyValue;
void Getter(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    result = g_PropertyValue;
    // For a read, the first argument carries the index; ARRAY_INDEX_NONE means the property is
    // read as a whole.
    result.flags = static_cast<uint32_t>(args[0].v64 == ARRAY_INDEX_NONE ? 0 : 1);
}
void Setter(RValue&, CInstance*, CInstance*, int, RValue* args)
{
    // For a write, the first argument is the new value.
    g_PropertyValue = args[0];
}
} // namespace

TEST_F(ConversionTest, AccessorSlotsGoThroughGetterAndSetter)
{
    KXObjectBase* owner = NewStruct();
    KXObjectBase* accessor = Property_Create(owner, Getter, Setter);
    RValue slot = Obj(accessor);
    RValue value = Num(5);
    // The slot holds an accessor object, so the assignment calls its setter and does not replace
    // the slot.
    Array_SetValue(&slot, &value, nullptr, ARRAY_INDEX_NONE);
    EXPECT_EQ(g_PropertyValue.val, 5.0);
    RValue out;
    RValue_GetIndexed(&out, &slot, nullptr, ARRAY_INDEX_NONE, false, false);
    EXPECT_EQ(out.val, 5.0);

    // Has no owner, getter or setter, so each access depends on the self that the caller passes.
    KXObjectBase* unbound = Property_Create(nullptr, nullptr, nullptr);
    RValue free = Obj(unbound);
    EXPECT_EQ(Raised([&] { RValue_GetIndexed(&out, &free, nullptr, ARRAY_INDEX_NONE, false, false); }),
              "Dynamically bound property called with NULL self");
    // A self is supplied this time, which gets past the error above and reaches the missing
    // setter. The cast only provides a pointer that is not null.
    EXPECT_EQ(Raised([&] { Array_SetValue(&free, &value, reinterpret_cast<CInstance*>(owner), ARRAY_INDEX_NONE); }),
              "Unable to set property");
    // The store is global and would otherwise carry this test's value onward.
    g_PropertyValue = RValue();
}

TEST_F(ConversionTest, RepeatString)
{
    // The first argument is both the count and the result: 3 goes in and "ababab" comes out in the
    // same value.
    RValue count = Num(3);
    RValue text = Str("ab");
    RValue_RepeatString(&count, &text);
    EXPECT_EQ(Text(count), "ababab");
    // A negative count gives empty text and does not raise.
    RValue none = Num(-1);
    RValue_RepeatString(&none, &text);
    EXPECT_EQ(Text(none), "");
}

// ---------------------------------------------------------------------------
// Saved values.

namespace
{
// Little-endian typed stream over a byte vector, as the buffers write it.
class MemoryStream : public IValueStream
{
public:
    std::vector<uint8_t> bytes;
    // Moves only when reading; writes append at the end, so one stream can be filled and then read
    // from the start. It never passes the end of the bytes, which keeps the subtractions below
    // from wrapping.
    size_t position = 0;

    // The type picks the source field as well as the width: U32, S32 and F64 take the real in val,
    // while U64 takes the raw 64 bits. Tags and lengths must therefore arrive as real numbers.
    void Write(int32_t type, const RValue* v) override
    {
        switch (type)
        {
        case VALUE_STREAM_U32: Put(static_cast<uint32_t>(v->val)); break;
        case VALUE_STREAM_S32: Put(static_cast<int32_t>(v->val)); break;
        case VALUE_STREAM_F64: Put(v->val); break;
        case VALUE_STREAM_U64: Put(v->v64); break;
        case VALUE_STREAM_STRING:
        {
            // A string value without text is written as a single character with code 4, which
            // keeps it distinct from an empty string.
            const char* t = (v->pString && v->pString->m_thing) ? v->pString->m_thing : "\x04";
            // The extra byte is the terminator, which Read needs to find the end of the text.
            bytes.insert(bytes.end(), t, t + std::strlen(t) + 1);
            break;
        }
        default: break;
        }
    }
    // Returns false on short data and on types it has no case for, leaving the output and the
    // position alone. U32 has no case, but four bytes written as U32 can be read as S32 because
    // the width is the same.
    bool Read(int32_t type, RValue* out) override
    {
        switch (type)
        {
        case VALUE_STREAM_S32:
        {
            int32_t v;
            if (!Get(&v))
                return false;
            *out = RValue(static_cast<double>(v));
            return true;
        }
        case VALUE_STREAM_F64:
        {
            double v;
            if (!Get(&v))
                return false;
            *out = RValue(v);
            return true;
        }
        case VALUE_STREAM_U64:
        {
            int64_t v;
            if (!Get(&v))
                return false;
            *out = I64(v);
            return true;
        }
        case VALUE_STREAM_STRING:
        {
            auto* start = reinterpret_cast<const char*>(bytes.data() + position);
            // The search is limited to the bytes left, so text without a terminator cannot be read
            // past the end.
            size_t n = strnlen(start, bytes.size() - position);
            // With no terminator, n equals the bytes left and the sum reaches the size: 3 bytes
            // left and none of them zero gives n = 3, and the read fails.
            if (position + n >= bytes.size())
                return false;
            *out = Str(std::string(start, n).c_str());
            position += n + 1;
            return true;
        }
        default: return false;
        }
    }
    int64_t Remaining() const override { return static_cast<int64_t>(bytes.size() - position); }

private:
    template <typename T>
    void Put(T v)
    {
        auto* p = reinterpret_cast<const uint8_t*>(&v);
        bytes.insert(bytes.end(), p, p + sizeof v);
    }
    template <typename T>
    bool Get(T* v)
    {
        // Compares what is left with what is needed, so nothing is consumed when a value is cut
        // short.
        if (bytes.size() - position < sizeof *v)
            return false;
        // Copied bytewise because a value that follows a string can start at any offset, not only
        // an aligned one.
        std::memcpy(v, bytes.data() + position, sizeof *v);
        position += sizeof *v;
        return true;
    }
};
} // namespace

TEST_F(ConversionTest, SavedValuesRoundTrip)
{
    RValue array;
    RValue_SetArray(&array, Array_Create());
    RootValue(array);
    RValue ref;
    RValue_SetRef(&ref, 4, REFTYPE_SOUND);
    // One item for each kind that is saved as a single value. The indexes used in the checks below
    // refer to this order.
    const RValue items[] = {Num(-2.5), Str("text"), I32(-9), I64(INT64_MIN), Bool(true), ref,
                            Kind(VALUE_UNDEFINED)};
    for (int32_t i = 0; i < 7; ++i)
        Array_SetElement(&array, &items[i], nullptr, i);
    RValue nested;
    RValue_SetArray(&nested, Array_Create());
    RootValue(nested);
    // Wrapping the array in another one makes both directions recurse.
    Array_SetElement(&nested, &array, nullptr, 0);

    MemoryStream stream;
    RValue_Serialise(&nested, &stream);
    RValue back;
    ASSERT_TRUE(RValue_Deserialise(&back, &stream));
    // Bytes left over would mean that the reader and the writer disagree about some item's size.
    EXPECT_EQ(stream.Remaining(), 0);
    // Text alone cannot tell every kind apart: true and the number 1 both print as "1". The checks
    // that follow therefore look at raw payloads and at the bool's kind.
    EXPECT_EQ(ToText(back), ToText(nested));
    RValue* inner = RValue_GetArrayItem(&back, 0);
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(inner->pArray->m_Array[3].v64, INT64_MIN);
    // The raw 64 bits cover the reference's index and its type together.
    EXPECT_EQ(inner->pArray->m_Array[5].v64, ref.v64);
    EXPECT_EQ(inner->pArray->m_Array[4].Kind(), VALUE_BOOL);
}

TEST_F(ConversionTest, DamagedSavedValuesAreRefused)
{
    // An array that claims far more elements than the data holds.
    MemoryStream claim;
    // Both are real numbers because the stream takes these types from val, even though one is a
    // kind and the other a length.
    RValue two = Num(VALUE_ARRAY), huge = Num(0x7FFFFFFF);
    claim.Write(VALUE_STREAM_U32, &two);
    // Claims 2147483647 elements with no bytes after the count. The reader has to refuse this and
    // not allocate for it.
    claim.Write(VALUE_STREAM_S32, &huge);
    // Starts as a number, so finding undefined afterwards proves that the failed read reset the
    // output.
    RValue out = Num(1);
    EXPECT_FALSE(RValue_Deserialise(&out, &claim));
    EXPECT_EQ(out.Kind(), VALUE_UNDEFINED);

    // A kind outside the value kinds, and data that ends early.
    MemoryStream bad;
    RValue kind = Num(99);
    bad.Write(VALUE_STREAM_U32, &kind);
    EXPECT_FALSE(RValue_Deserialise(&out, &bad));
    MemoryStream cut;
    RValue number = Num(VALUE_REAL);
    // The tag announces a real, but its eight bytes never follow.
    cut.Write(VALUE_STREAM_U32, &number);
    EXPECT_FALSE(RValue_Deserialise(&out, &cut));
}
