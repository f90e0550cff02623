/*
 * Checks how the accessors for built-in arguments convert each kind of value and which exact text
 * they raise when they refuse one. The value under test usually goes into the third place of an
 * argument list, and Raised returns the error text, or an empty string if there was none. Messages
 * start with the name of the current built-in, which the fixture sets for the length of each test.
 * Position numbers differ by accessor: some messages count from one, others from zero.
 */
#include "RuntimeTestSupport.h"

#include "Files/Code/ArgAccess.h"
#include "Files/Code/Code.h"

#include <cmath>
#include <functional>
#include <string>
#include <vector>

using namespace rt;

namespace
{
// Only the name matters here, as the prefix of the messages. The entry has no handler and is never
// called.
const BuiltinFunctionEntry kDrawText = {"draw_text", nullptr, 3};

// Three arguments with the value under test last, so that positions show.
std::vector<RValue> Args(RValue v)
{
    // Two default values fill indexes 0 and 1, so the tested one sits at index 2 and shows as
    // "argument 3" where a message counts from one.
    std::vector<RValue> args(2);
    args.push_back(v);
    return args;
}
} // namespace

class ArgAccessTest : public ObjectFixture
{
protected:
    void TearDown() override
    {
        Nursery_Reset();
        ObjectFixture::TearDown();
    }
    // Makes kDrawText the current built-in while the fixture lives and restores the previous one
    // afterwards.
    CurrentBuiltinScope m_current{&kDrawText};
};

TEST_F(ArgAccessTest, NumericAccessors)
{
    // A null error means that the accessor succeeds. For rows with an error the number columns are
    // not looked at.
    struct Case
    {
        const char* name;
        RValue value;
        double real;
        int32_t int32;
        uint32_t uint32;
        int64_t int64;
        const char* realError;
        const char* int32Error;
    };
    // Numbers too big for int32 keep their low 32 bits: 3000000000 - 4294967296 = -1294967296. For
    // uint32, -3e9 gives 0x80000000 instead. NaN becomes 0 in 32 bits and INT64_MIN in 64. Text
    // must start with a digit, so " 5", "-5" and ".5" raise, while "12abc" passes that test, fails
    // to convert and counts as NaN. The int64 0x1FFFFFFFF loses its top bit and leaves 32 ones,
    // which is -1.
    const Case cases[] = {
        {"number", Num(3e9), 3e9, -1294967296, 3000000000u, 3000000000, nullptr, nullptr},
        {"negative", Num(-3e9), -3e9, 1294967296, 0x80000000u, -3000000000, nullptr, nullptr},
        {"NaN", Num(NAN), NAN, 0, 0, INT64_MIN, nullptr, nullptr},
        {"bool", Bool(true), 1, 1, 1, 1, nullptr, nullptr},
        {"string 5", Str("5"), 5, 5, 5, 5, nullptr, nullptr},
        {"string 0x10", Str("0x10"), 16, 16, 16, 16, nullptr, nullptr},
        {"string 12abc", Str("12abc"), NAN, 0, 0, INT64_MIN, nullptr, nullptr},
        {"string blank 5", Str(" 5"), 0, 0, 0, 0, "draw_text argument 3 incorrect type (string) expecting a Number (KXMR)",
         "draw_text argument 3 incorrect type (string) expecting a Number (KXMI32)"},
        {"string -5", Str("-5"), 0, 0, 0, 0, "draw_text argument 3 incorrect type (string) expecting a Number (KXMR)",
         "draw_text argument 3 incorrect type (string) expecting a Number (KXMI32)"},
        {"string .5", Str(".5"), 0, 0, 0, 0, "draw_text argument 3 incorrect type (string) expecting a Number (KXMR)",
         "draw_text argument 3 incorrect type (string) expecting a Number (KXMI32)"},
        {"int32", I32(-2), -2, -2, 0xFFFFFFFEu, -2, nullptr, nullptr},
        {"int64", I64(0x1FFFFFFFFLL), 8589934591.0, -1, 0xFFFFFFFFu, 0x1FFFFFFFFLL, nullptr, nullptr},
        {"undefined", Kind(VALUE_UNDEFINED), 0, 0, 0, 0,
         "draw_text argument 3 incorrect type (undefined) expecting a Number (KXMR)",
         "draw_text argument 3 incorrect type (undefined) expecting a Number (KXMI32)"},
        {"array", Kind(VALUE_ARRAY), 0, 0, 0, 0, "draw_text argument 3 incorrect type (array) expecting a Number (KXMR)",
         "draw_text argument 3 incorrect type (array) expecting a Number (KXMI32)"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<RValue> args = Args(c.value);
        // Starts at -1, which no successful row expects as its real, so a value that was never
        // assigned shows up.
        double real = -1;
        int32_t int32 = -1;
        EXPECT_EQ(Raised([&] { real = Arg_GetReal(args.data(), 2); }), c.realError ? c.realError : "");
        EXPECT_EQ(Raised([&] { int32 = Arg_GetInt32(args.data(), 2); }), c.int32Error ? c.int32Error : "");
        if (!c.realError)
        {
            // NaN is not equal to itself, so EXPECT_EQ could never pass for it.
            if (std::isnan(c.real))
                EXPECT_TRUE(std::isnan(real));
            else
                EXPECT_EQ(real, c.real);
            EXPECT_EQ(int32, c.int32);
            EXPECT_EQ(Arg_GetUInt32(args.data(), 2), c.uint32);
            EXPECT_EQ(Arg_GetInt64(args.data(), 2), c.int64);
        }
    }
}

TEST_F(ArgAccessTest, FloatTakesNegativeTextAndMessagesNameTheTag)
{
    std::vector<RValue> args = Args(Str("-5"));
    // Unlike Arg_GetReal, which raises for the same text, the float accessor takes a leading minus
    // sign.
    EXPECT_EQ(Arg_GetFloat(args.data(), 2), -5.0f);
    EXPECT_EQ(Arg_GetFloat(P(Num(0.1)), 0), 0.1f);
    std::vector<RValue> bad = Args(Kind(VALUE_PTR));
    EXPECT_EQ(Raised([&] { Arg_GetFloat(bad.data(), 2); }),
              "draw_text argument 3 incorrect type (ptr) expecting a Number (KXMF)");
    EXPECT_EQ(Raised([&] { Arg_GetUInt32(bad.data(), 2); }),
              "draw_text argument 3 incorrect type (ptr) expecting a Number (KXMU32)");
    // The int64 message ends without a tag in brackets, unlike the real, float and 32-bit ones.
    EXPECT_EQ(Raised([&] { Arg_GetInt64(bad.data(), 2); }),
              "draw_text argument 3 incorrect type (ptr) expecting a Number");
}

TEST_F(ArgAccessTest, BoolStringPointerAndStruct)
{
    std::vector<RValue> text = Args(Str("true"));
    // Text is refused outright, even when it spells a boolean.
    EXPECT_EQ(Raised([&] { Arg_GetBool(text.data(), 2); }),
              "draw_text argument 3 incorrect type (string) expecting a Boolean (KXMB)");
    EXPECT_FALSE(Arg_GetBool(P(Kind(VALUE_UNDEFINED)), 0));
    EXPECT_TRUE(Arg_GetBool(P(Num(0.6)), 0));
    // -1 is false although 0.6 is true, so the rule is not simply "anything but zero".
    EXPECT_FALSE(Arg_GetBool(P(I64(-1)), 0));

    EXPECT_STREQ(Arg_GetString(text.data(), 2), "true");
    // Numbers with a fraction are written with two decimals, so 2.5 reads as "2.50".
    EXPECT_STREQ(Arg_GetString(P(Num(2.5)), 0), "2.50");
    EXPECT_STREQ(Arg_GetString(P(Kind(VALUE_UNDEFINED)), 0), "undefined");
    // A value of string kind without any text reads as an empty string, never as a null pointer.
    RValue missing = Kind(VALUE_STRING);
    EXPECT_STREQ(Arg_GetString(&missing, 0), "");
    std::vector<RValue> vec = Args(Kind(VALUE_VEC3));
    EXPECT_EQ(Raised([&] { Arg_GetString(vec.data(), 2); }),
              "draw_text argument 3 incorrect type (vec3) expecting a String (KXMS)");

    int cell = 0;
    RValue pointer = Kind(VALUE_PTR);
    pointer.ptr = &cell;
    EXPECT_EQ(Arg_GetPtr(&pointer, 0), &cell);
    EXPECT_EQ(Raised([&] { Arg_GetPtr(text.data(), 2); }),
              "draw_text argument 3 incorrect type (string) expecting a Pointer");
    // A number is passed through as an integer, sign included, while a pointer-only request takes
    // no text and no conversion.
    EXPECT_EQ(Arg_GetPtrOrNumber(P(I32(-3)), 0), -3);
    EXPECT_EQ(Raised([&] { Arg_GetPtrOrNumber(text.data(), 2); }),
              "draw_text argument 3 incorrect type (string) expecting a Number or Pointer");

    KXObjectBase* s = NewStruct();
    EXPECT_EQ(Arg_GetStruct(P(Obj(s)), 0), s);
    // An instance has the same value kind as a struct, which is why the message still calls it
    // "struct". The kind of the object behind it is what decides.
    KXObjectBase* instance = Root(KXObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_CINSTANCE, false));
    std::vector<RValue> inst = Args(Obj(instance));
    EXPECT_EQ(Raised([&] { Arg_GetStruct(inst.data(), 2); }),
              "draw_text argument 3 incorrect type (struct) needs to be a struct");
    EXPECT_EQ(Raised([&] { Arg_RequireInstance(AsInstance(s)); }),
              "draw_text() must be called in an instance context");
    Arg_RequireInstance(AsInstance(instance));
}

TEST_F(ArgAccessTest, ArrayAndCallablePositionsCountFromZero)
{
    std::vector<RValue> number = Args(Num(1));
    // Array and callable messages give the index as passed, 2, where the number accessors say 3
    // for the same place.
    EXPECT_EQ(Raised([&] { Arg_GetArray(number.data(), 2, false); }), "draw_text :: argument 2 is not an array");
    EXPECT_EQ(Raised([&] { Arg_GetReal(Args(Kind(VALUE_NULL)).data(), 2); }),
              "draw_text argument 3 incorrect type (null) expecting a Number (KXMR)");
    RValue array;
    RValue_SetArray(&array, Array_Create());
    std::vector<RValue> arrays = Args(array);
    EXPECT_EQ(Arg_GetArray(arrays.data(), 2, true), array.pArray);
    // The list holds a copy of the value but points at the same array, so the flag set here is
    // seen through it.
    array.pArray->m_flags |= RValueArray::FLAG_IMMUTABLE;
    EXPECT_EQ(Raised([&] { Arg_GetArray(arrays.data(), 2, true); }),
              "draw_text :: argument 2 cannot be an immutable array");
    // The last argument asks for an array that may be written to. Without that demand an immutable
    // one is accepted.
    EXPECT_EQ(Arg_GetArray(arrays.data(), 2, false), array.pArray);

    CScriptRef* method = JS_CreateFunctionObject(nullptr, 0, false);
    Root(method);
    std::vector<RValue> methods = Args(Obj(method));
    // The result points into the argument list itself, so it is valid only as long as that list
    // is.
    EXPECT_EQ(Arg_GetCallable(methods.data(), 2, nullptr, nullptr), &methods[2]);
    EXPECT_EQ(Raised([&] { Arg_GetCallable(arrays.data(), 2, nullptr, nullptr); }),
              "draw_text :: argument 2 is neither a method or a function");
}

TEST_F(ArgAccessTest, ReferencesAndResources)
{
    RValue sprite;
    RValue_SetRef(&sprite, 7, REFTYPE_SPRITE);
    std::vector<RValue> args = Args(sprite);
    EXPECT_EQ(Arg_GetRefIndex(args.data(), 2, REFTYPE_SPRITE, false), 7);
    // With the last argument true, a reference of the wrong kind gives -1 in place of an error.
    EXPECT_EQ(Arg_GetRefIndex(args.data(), 2, REFTYPE_SOUND, true), -1);
    EXPECT_EQ(Raised([&] { Arg_GetRefIndex(args.data(), 2, REFTYPE_SOUND, false); }),
              "draw_text argument 3 incorrect type (sprite) expecting a sound");
    // A plain number has no kind to compare, so it is taken as an index of whatever kind is asked
    // for.
    EXPECT_EQ(Arg_GetRefIndex(P(Num(4)), 0, REFTYPE_SOUND, false), 4);

    int32_t index = 0;
    EXPECT_EQ(Raised([&] { index = Arg_GetResource(args.data(), 2, REFTYPE_SPRITE, 5, nullptr, false, false); }),
              "draw_text argument 3 invalid reference to (sprite) - requested 7 max is 5");
    // The first flag silences the range error and hands back the index as it is: 7, although the
    // limit is 5.
    EXPECT_EQ(Arg_GetResource(args.data(), 2, REFTYPE_SPRITE, 5, nullptr, true, false), 7);
    // Index 7 is below the limit of 8, but its slot is null, so it is refused with the same
    // message as an index out of range.
    const void* table[8] = {};
    EXPECT_EQ(Raised([&] { Arg_GetResource(args.data(), 2, REFTYPE_SPRITE, 8, table, false, false); }),
              "draw_text argument 3 invalid reference to (sprite) - requested 7 max is 8");
    // Any address that isn't null marks the slot as taken; index merely lends its own.
    table[7] = &index;
    EXPECT_EQ(Arg_GetResource(args.data(), 2, REFTYPE_SPRITE, 8, table, false, false), 7);
    EXPECT_EQ(Raised([&] {
                  // A check function replaces limit and table. 7 < 3 is false, so the reference is
                  // refused, and with no limit known the message leaves out the maximum.
                  Arg_GetResourceChecked(args.data(), 2, REFTYPE_SPRITE, [](int32_t i) { return i < 3; }, false,
                                         false);
              }),
              "draw_text argument 3 invalid reference to (sprite) - requested 7");
}

// Uses no fixture, because ArgAccessTest would make draw_text current.
TEST(ArgAccessName, UnknownFunctionWhenNoneIsCurrent)
{
    // Asserted first: a built-in left current by an earlier test would change the name in the
    // message below.
    ASSERT_EQ(g_pCurrentBuiltin, nullptr);
    EXPECT_EQ(Raised([] { Arg_GetInt32(P(Kind(VALUE_UNDEFINED)), 0); }),
              "Unknown Function argument 1 incorrect type (undefined) expecting a Number (KXMI32)");
    EXPECT_STREQ(Function_GetName(nullptr), "Unknown Function");
    {
        CurrentBuiltinScope scope(&kDrawText);
        EXPECT_EQ(g_pCurrentBuiltin, &kDrawText);
    }
    // Leaving the inner scope puts back the null that was there before it.
    EXPECT_EQ(g_pCurrentBuiltin, nullptr);
}
