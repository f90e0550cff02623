/*
 * Checks the operators at two levels: whole byte code programs run through the VM, and helpers
 * such as VM_ConcatStrings called directly. For the first level a table of cases pairs a small
 * program with either the value it must leave or the error it must raise. One runner assembles
 * each program, runs it, and compares kind, number, sign of zero, or text. Two test built-ins,
 * registered on first use, supply operands that a constant cannot: an unset value and a newly made
 * text. The direct tests compare one helper with another, or follow holder identity and reference
 * counts through a string sum.
 */
#include "VM/VMTestRun.h"
#include "VM/VMTestSupport.h"

#include "Files/Code/Function.h"
#include "Files/Code/VM.h"
#include "Files/Code/VM_Internal.h"
#include "Files/Code/VM_NumberSteps.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>

using namespace bc;

namespace
{
// Only the tests that run programs use this fixture. The compare, bitwise and string sum tests are
// plain TESTs, because they call their helpers directly and run no byte code.
class VMOperators : public testing::Test
{
  protected:
    void SetUp() override { VMTest_EnsureGlobal(); }
};

// A built-in whose result is an unset value: the missing operand of the value forms.
void ReturnUnset(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    RValue_InitUnset(&result);
}

// Looks the built-in up by name before adding it, so that tests may call this in any order and
// still register it once. A new entry's id is taken as the last index of the table, which holds
// only while Function_Add appends.
int32_t UnsetId()
{
    int32_t id;
    if (!Function_Find("vmtest_unset", &id))
    {
        Function_Add("vmtest_unset", ReturnUnset, 0, false);
        id = g_BuiltinFunctionCount - 1;
    }
    return id;
}

// The kind decides which of the other fields is compared. The helpers below fill the fields by
// position, so their order here matters. An error case passes {}, whose kind 0 is never looked at.
struct Expect
{
    uint32_t kind;
    double number = 0;     // real, bool, int32
    int64_t integer = 0;   // int64
    const char* text = ""; // string
};

Expect Real(double d)
{
    return {VALUE_REAL, d};
}
Expect Long(int64_t i)
{
    return {VALUE_INT64, 0, i};
}
// A bool is compared through the number field, so it becomes 1.0 or 0.0 here. A bool that holds
// something else, such as -1 after a negation, has to be written out as {VALUE_BOOL, -1.0}.
Expect Bool(bool b)
{
    return {VALUE_BOOL, b ? 1.0 : 0.0};
}
Expect Text(const char* t)
{
    return {VALUE_STRING, 0, 0, t};
}

struct Case
{
    const char* name;
    std::function<void(ByteCodeAssembler&)> program;
    Expect expect;
    // Null means that the program must succeed and match expect; otherwise this is the message it
    // must fail with, and expect is ignored.
    const char* error = nullptr;
};

void RunCases(const std::vector<Case>& cases)
{
    // PushS takes an index into this list: PushS(0) is "2.7" and PushS(10) is "0.7". Add new texts
    // at the end, since inserting one shifts the index that the existing programs use.
    ByteCodeStrings strings({"2.7", "abc", "ab", "6", "x", "3", "0b101", "12abc", "TRUE", "yes", "0.7"});
    for (const Case& c : cases)
    {
        ByteCodeAssembler a;
        c.program(a);
        VMRun r = VMTest_Run(a);
        if (c.error)
        {
            // A reference error that nothing catches is reported with its message.
            if (r.error.rfind("Unable to find a handler for exception ", 0) == 0)
                EXPECT_NE(r.error.find(c.error), std::string::npos) << c.name << ": " << r.error;
            else
                EXPECT_EQ(r.error, c.error) << c.name;
            // A failed run has no result to compare, so the checks below are left out for it.
            continue;
        }
        // A failure here leaves RunCases at once, so the later cases of the table do not run. The
        // EXPECT checks below only record a mismatch and go on.
        ASSERT_FALSE(r.Failed()) << c.name << ": " << r.error;
        EXPECT_EQ(r.value.Kind(), c.expect.kind) << c.name;
        // The switch goes by the expected kind, not the actual one. When the kinds differ, the
        // check above has already failed and the field read here may mean something else.
        switch (c.expect.kind)
        {
        case VALUE_INT64:
            EXPECT_EQ(r.value.v64, c.expect.integer) << c.name;
            break;
        case VALUE_INT32:
            EXPECT_EQ(r.value.v32, int32_t(c.expect.number)) << c.name;
            break;
        case VALUE_STRING:
            EXPECT_STREQ(r.value.pString ? r.value.pString->Text() : "", c.expect.text) << c.name;
            break;
        default:
            // NaN is not equal to itself, so an expected NaN needs its own test; a plain EXPECT_EQ
            // would fail even on the right answer.
            if (std::isnan(c.expect.number))
                EXPECT_TRUE(std::isnan(r.value.val)) << c.name;
            else
            {
                EXPECT_EQ(r.value.val, c.expect.number) << c.name;
                // 0.0 and -0.0 compare equal, so the sign is checked apart. Without this the case
                // "-0 mod 5", which expects -0.0, would also pass with 0.0.
                EXPECT_EQ(std::signbit(r.value.val), std::signbit(c.expect.number)) << c.name;
            }
        }
    }
}

// A constant text whose holder claims a length near the longest a string can
// hold, so a sum past it is tried without allocating gigabytes.
RefCountedString* Claimed(uint32_t length, char* text)
{
    RValue v;
    RValue_SetConstString(&v, text);
    // The claimed length replaces the text's real one, and the constant flag has to be put back
    // with it. Length() must still give the claimed length alone, as the sum test below checks.
    v.pString->m_size = length | RefCountedString::CONST_TEXT;
    v.pString->Inc(); // the holder outlives the value
    // The caller owns one reference and has to release it. The text itself must last as long as
    // the holder, which is why the callers pass static arrays.
    return v.pString;
}

// A built-in whose result is a new holder with its argument's text, held by
// the result alone: a fresh operand, as a built-in's text result is.
void FreshText(RValue& result, CInstance*, CInstance*, int, RValue* args)
{
    // The argument is read as a string without a look at its kind, so each program turns its
    // constant into a value with Conv(S, V) before the call.
    RValue_SetString(&result, args[0].pString->Text());
}

// Finds or adds the built-in in the same way as UnsetId, but with one argument, the text to copy.
int32_t FreshTextId()
{
    int32_t id;
    if (!Function_Find("vmtest_fresh_text", &id))
    {
        Function_Add("vmtest_fresh_text", FreshText, 1, false);
        id = g_BuiltinFunctionCount - 1;
    }
    return id;
}

} // namespace

// Operands are pushed left first, while Bin names the type of the right one first:
// PushD(5).PushS(0).Bin(ADD, S, D) is 5 + "2.7". That gives 7, not 7.7, because the string is cut
// to 2. An int32 result turns into a real in Conv(I, V), which is why those cases expect Real,
// while an int64 stays Long.
TEST_F(VMOperators, TypedBinaryForms)
{
    const double inf = INFINITY;
    // Whole division cuts its operands first: 7.9 by 2.9 is 7 / 2 = 3, though the quotient of the
    // reals is about 2.7, and a divisor of 0.5 becomes 0 and fails. Shift counts wrap at the width
    // of the left operand: 33 on an int32 and 65 on an int64 both shift by 1. Shifting -8 right by
    // 1 gives -4, but with the unsigned flag (2^32 - 8) / 2 = 2147483644.
    RunCases({
        {"add.i.i wraps", [](auto& a) { a.PushInt(2147483647).PushInt(1).Bin(ADD, I, I).Conv(I, V); },
         Real(-2147483648.0)},
        {"add.i.l widens", [](auto& a) { a.PushLong(10).PushInt(-1).Bin(ADD, I, L).Conv(L, V); }, Long(9)},
        {"add.i.v of a number", [](auto& a) { a.PushD(1.5).Conv(D, V).PushInt(2).Bin(ADD, I, V); },
         Real(3.5)},
        {"double plus string truncates", [](auto& a) { a.PushD(5).PushS(0).Bin(ADD, S, D).Conv(D, V); },
         Real(7)},
        {"double plus bad string",
         [](auto& a) { a.PushD(5).PushS(1).Bin(ADD, S, D); },
         {},
         "unable to convert string \"abc\" to float"},
        {"string plus int has no rule",
         [](auto& a) { a.PushS(2).PushInt(1).Bin(ADD, I, S); },
         {},
         "DoAdd :: Execution Error"},
        {"int plus bad string",
         [](auto& a) { a.PushInt(1).PushS(2).Bin(ADD, S, I); },
         {},
         "unable to convert string \"ab\" to int64"},
        {"string plus string", [](auto& a) { a.PushS(2).PushS(1).Bin(ADD, S, S).Conv(S, V); }, Text("ababc")},
        {"int times string", [](auto& a) { a.PushInt(3).PushS(2).Bin(MUL, S, I).Conv(S, V); },
         Text("ababab")},
        {"negative times string", [](auto& a) { a.PushInt(-1).PushS(2).Bin(MUL, S, I).Conv(S, V); },
         Text("")},
        {"string minus int", [](auto& a) { a.PushS(3).PushInt(2).Bin(SUB, I, S).Conv(D, V); }, Real(4)},
        {"bad string minus int",
         [](auto& a) { a.PushS(4).PushInt(2).Bin(SUB, I, S); },
         {},
         "unable to convert string \"x\" to float"},
        {"div.i.i by zero",
         [](auto& a) { a.PushInt(1).PushInt(0).Bin(DIV, I, I); },
         {},
         "DoDiv :: Divide by zero"},
        {"div.d.d by zero", [](auto& a) { a.PushD(1).PushD(0).Bin(DIV, D, D).Conv(D, V); }, Real(inf)},
        {"div int min by -1", [](auto& a) { a.PushInt(INT32_MIN).PushInt(-1).Bin(DIV, I, I).Conv(I, V); },
         Real(-2147483648.0)},
        {"rem of doubles", [](auto& a) { a.PushD(7.9).PushD(2.9).Bin(REM, D, D).Conv(D, V); }, Real(3)},
        {"rem by a half",
         [](auto& a) { a.PushD(7).PushD(0.5).Bin(REM, D, D); },
         {},
         "DoRem :: Divide by zero"},
        {"rem double by int64", [](auto& a) { a.PushD(9.5).PushLong(2).Bin(REM, L, D).Conv(L, V); }, Long(4)},
        {"mod.i.i negative", [](auto& a) { a.PushInt(-7).PushInt(3).Bin(MOD, I, I).Conv(I, V); }, Real(-1)},
        {"mod by int zero",
         [](auto& a) { a.PushInt(7).PushInt(0).Bin(MOD, I, I); },
         {},
         "DoMod :: Divide by zero"},
        {"mod by tiny double",
         [](auto& a) { a.PushD(5.5).PushD(1e-11).Bin(MOD, D, D); },
         {},
         "DoMod :: Divide by zero"},
        {"shl.i.i by 33", [](auto& a) { a.PushInt(1).PushInt(33).Bin(SHL, I, I).Conv(I, V); }, Real(2)},
        {"shl.l by 65", [](auto& a) { a.PushLong(1).PushInt(65).Bin(SHL, I, L).Conv(L, V); }, Long(2)},
        {"shr of -8", [](auto& a) { a.PushInt(-8).PushInt(1).Bin(SHR, I, I).Conv(I, V); }, Real(-4)},
        {"shr unsigned flag", [](auto& a) { a.PushInt(-8).PushInt(1).Bin(SHR, I, I, 0, true).Conv(I, V); },
         Real(2147483644.0)},
        {"shr of a double", [](auto& a) { a.PushD(-8).PushInt(1).Bin(SHR, I, D).Conv(D, V); }, Real(-4)},
        {"and of bools", [](auto& a) { a.PushBool(true).PushBool(false).Bin(AND, B, B).Conv(B, V); },
         Bool(false)},
        {"xor of true and true", [](auto& a) { a.PushBool(true).PushBool(true).Bin(XOR, B, B).Conv(B, V); },
         Bool(false)},
        {"or of bool and double", [](auto& a) { a.PushBool(true).PushD(4).Bin(OR, D, B).Conv(D, V); },
         Real(5)},
        {"float has no rule",
         [](auto& a) { a.PushF(1).PushF(2).Bin(ADD, F, F); },
         {},
         "DoAdd :: Execution Error"},
        {"sub without a space",
         [](auto& a) { a.PushF(1).PushF(2).Bin(SUB, F, F); },
         {},
         "DoSub:: Execution Error"},
        {"undefined right of add",
         [](auto& a) { a.PushD(1).Conv(D, V).PushVar(-15, VarRef(999)).Bin(ADD, V, V); },
         {},
         "DoAdd :1: undefined value"},
        {"undefined left of div",
         [](auto& a) { a.PushVar(-15, VarRef(999)).PushInt(1).Bin(DIV, I, V); },
         {},
         "DoDiv :2: undefined value"},
        {"undefined right of mul",
         [](auto& a) { a.PushD(1).PushVar(-15, VarRef(999)).Bin(MUL, V, D); },
         {},
         "undefined value"},
        {"undefined right of shl",
         [](auto& a) { a.PushD(1).PushVar(-15, VarRef(999)).Bin(SHL, V, D); },
         {},
         "DoShl :: undefined value"},
    });
}

// The last number given to Bin picks the value form. With 1, "ab" + 1 joins to "ab1"; with 2, "3"
// + 1 is the number 4. The unsigned shift here works on 32 bits: -1 becomes 2^32 - 1, and shifted
// by 28 that leaves 15. Xor drops the fraction first, so 5.7 xor 3 is 5 xor 3 = 6.
TEST_F(VMOperators, ValueBinaryForms)
{
    RunCases({
        {"script add of strings",
         [](auto& a) { a.PushS(2).Conv(S, V).PushInt(1).Conv(I, V).Bin(ADD, V, V, 1); }, Text("ab1")},
        {"numeric add", [](auto& a) { a.PushS(5).Conv(S, V).PushInt(1).Conv(I, V).Bin(ADD, V, V, 2); },
         Real(4)},
        {"mod by infinity",
         [](auto& a) { a.PushD(5).Conv(D, V).PushD(INFINITY).Conv(D, V).Bin(MOD, V, V, 1); }, Real(5)},
        {"infinity mod 5",
         [](auto& a) { a.PushD(INFINITY).Conv(D, V).PushD(5).Conv(D, V).Bin(MOD, V, V, 1); }, Real(NAN)},
        {"-0 mod 5", [](auto& a) { a.PushD(-0.0).Conv(D, V).PushD(5).Conv(D, V).Bin(MOD, V, V, 1); },
         Real(-0.0)},
        {"unsigned shr", [](auto& a) { a.PushD(-1).Conv(D, V).PushD(28).Conv(D, V).Bin(SHR, V, V, 1, true); },
         Real(15)},
        {"xor as int32", [](auto& a) { a.PushD(5.7).Conv(D, V).PushD(3).Conv(D, V).Bin(XOR, V, V, 1); },
         Real(6)},
        {"missing left of sub",
         [](auto& a) { a.Call(UnsetId(), 0).PushD(1).Bin(SUB, D, V, 1); },
         {},
         "could not find variable before '-'"},
    });
}

// A number converts to true only above one half, so 0.5 and -1 are false and 0.51 is true. A typed
// bool and a bool held in a variable differ: negating the typed one gives an int, and its not is
// logical. The variable stays of kind bool but holds the plain arithmetic result, -1 for the
// negation and ~1 = -2 for the not.
TEST_F(VMOperators, UnaryAndConversions)
{
    RunCases({
        {"conv.d.i 2.9", [](auto& a) { a.PushD(2.9).Conv(D, I).Conv(I, V); }, Real(2)},
        {"conv.d.i -2.9", [](auto& a) { a.PushD(-2.9).Conv(D, I).Conv(I, V); }, Real(-2)},
        {"conv.d.b 0.5", [](auto& a) { a.PushD(0.5).Conv(D, B).Conv(B, V); }, Bool(false)},
        {"conv.d.b 0.51", [](auto& a) { a.PushD(0.51).Conv(D, B).Conv(B, V); }, Bool(true)},
        {"conv.i.b -1", [](auto& a) { a.PushInt(-1).Conv(I, B).Conv(B, V); }, Bool(false)},
        {"conv.l.v keeps int64", [](auto& a) { a.PushLong(5).Conv(L, V); }, Long(5)},
        {"conv.d.s 0.1", [](auto& a) { a.PushD(0.1).Conv(D, S).Conv(S, V); }, Text("0.1")},
        {"conv.d.s 1e20", [](auto& a) { a.PushD(1e20).Conv(D, S).Conv(S, V); }, Text("1e+20")},
        {"conv.b.s", [](auto& a) { a.PushBool(true).Conv(B, S).Conv(S, V); }, Text("true")},
        {"conv.s.b 0.7", [](auto& a) { a.PushS(10).Conv(S, B).Conv(B, V); }, Bool(true)},
        {"conv.s.b TRUE", [](auto& a) { a.PushS(8).Conv(S, B).Conv(B, V); }, Bool(true)},
        {"conv.s.b yes",
         [](auto& a) { a.PushS(9).Conv(S, B); },
         {},
         "unable to convert string \"yes\" to bool"},
        {"conv.s.i 0b101", [](auto& a) { a.PushS(6).Conv(S, I).Conv(I, V); }, Real(5)},
        {"conv.s.i 12abc", [](auto& a) { a.PushS(7).Conv(S, I).Conv(I, V); }, Real(12)},
        {"conv.s.i abc",
         [](auto& a) { a.PushS(1).Conv(S, I); },
         {},
         "unable to convert string \"abc\" to int64"},
        {"conv.f.d", [](auto& a) { a.PushF(2.5f).Conv(F, D).Conv(D, V); }, Real(2.5)},
        {"conv.v.i of unset",
         [](auto& a) { a.Call(UnsetId(), 0).Conv(V, I); },
         {},
         "DoConv :1: Could not find variable"},
        {"conv of type 8", [](auto& a) { a.PushInt(1).Conv(N, I); }, {}, "DoConv :: Execution Error"},
        {"neg of bool item", [](auto& a) { a.PushBool(true).Neg(B).Conv(I, V); }, Real(-1)},
        {"neg of bool variable", [](auto& a) { a.PushBool(true).Conv(B, V).Neg(V); }, {VALUE_BOOL, -1.0}},
        {"neg.s", [](auto& a) { a.PushS(5).Neg(S); }, Real(-3)},
        {"not of 5.7", [](auto& a) { a.PushD(5.7).Not(D).Conv(D, V); }, Real(-6)},
        {"not of bool item", [](auto& a) { a.PushBool(true).Not(B).Conv(B, V); }, Bool(false)},
        {"not of bool variable", [](auto& a) { a.PushBool(true).Conv(B, V).Not(V); }, {VALUE_BOOL, -2.0}},
        {"value neg of NaN", [](auto& a) { a.PushD(NAN).Conv(D, V).Neg(V, 1); }, Real(NAN)},
        {"value not of 0", [](auto& a) { a.PushD(0).Conv(D, V).Not(V, 1).Conv(B, V); }, Bool(true)},
        {"neg of a string variable",
         [](auto& a) { a.PushS(1).Conv(S, V).Neg(V); },
         {},
         "unable to convert string \"abc\" to float"},
        {"neg of undefined",
         [](auto& a) { a.PushVar(-15, VarRef(999)).Neg(V); },
         {},
         "DoNeg :1: undefined value"},
    });
}

// Reals are equal within the epsilon, so 0.1 + 0.2 matches 0.3. Two int64 values are compared
// exactly: 2^60 and 2^60 + 1 would be the same number as doubles. A text that is no number is
// simply unequal to 1, but ordering it against 1 is an error. Kind 4 answers true for two NaNs.
TEST_F(VMOperators, Comparisons)
{
    RunCases({
        {"0.1+0.2 == 0.3",
         [](auto& a) { a.PushD(0.1).PushD(0.2).Bin(ADD, D, D).PushD(0.3).Set(3, D, D).Conv(B, V); },
         Bool(true)},
        {"int64 exact",
         [](auto& a) { a.PushLong(1ll << 60).PushLong((1ll << 60) + 1).Set(3, L, L).Conv(B, V); },
         Bool(false)},
        {"abc == 1", [](auto& a) { a.PushS(1).PushInt(1).Set(3, I, S).Conv(B, V); }, Bool(false)},
        {"abc < 1",
         [](auto& a) { a.PushS(1).PushD(1).Set(1, D, S); },
         {},
         "unable to convert string \"abc\" to float"},
        {"strings compare", [](auto& a) { a.PushS(2).PushS(1).Set(1, S, S).Conv(B, V); }, Bool(true)},
        {"strict equals",
         [](auto& a) { a.PushD(1).Conv(D, V).PushInt(1).Conv(I, V).Set(14, V, V).Conv(B, V); }, Bool(true)},
        {"NaN != NaN is false", [](auto& a) { a.PushD(NAN).PushD(NAN).Set(4, D, D).Conv(B, V); }, Bool(true)},
    });
}

// The fused compares take their kind as a mask of classes: for every kind,
// and every pair about the epsilon, at the infinities and with NaNs, the
// same answer as the compare of that kind.
TEST(VMCompareByMask, AnswersAsTheCompareOfItsKind)
{
    // The epsilon is read from the VM's own setting, so the values below stay on and around the
    // edge if it changes.
    const double e = g_GMLMathEpsilon, inf = INFINITY;
    // Pairing e with 0 puts the difference right on the edge, while e / 2 and 2 * e fall on either
    // side of it. An infinity paired with itself matters because the difference is NaN although
    // the two are equal.
    const double values[] = {0.0, -0.0, e, -e, 2 * e, -2 * e, e / 2, 1.0, -1.0, 1.0 + e, inf, -inf, NAN, -NAN};
    for (uint32_t kind = 1; kind <= 6; ++kind)
        for (const double l : values)
            for (const double r : values)
                EXPECT_EQ(VM_CompareByMask(VM_CompareMaskOf(kind), l, r), VM_CompareNumbers(int(kind), l, r))
                    << "kind " << kind << " of " << l << " and " << r;
}

// and, or and xor share their fused forms, the operator read from the word:
// each gives what its own step gives.
TEST(VMBitwiseStep, GivesWhatEachOperatorsStepGives)
{
    // The values include fractions to cut (-2.5, 255.75), negatives, one just past the int32 range
    // and one past 2^53, where a double no longer holds every whole number.
    const double values[] = {0.0, 5.0, -3.0, 2147483648.0, -2.5, 1e18, 255.75};
    for (const double l : values)
        for (const double r : values)
        {
            double byWord = 0, own = 0;
            // The top byte of the word selects the operator: 14 is and, 15 is or, 16 is xor. The
            // words for or and xor also carry low bits, which must not affect the choice. Both
            // steps must return true before their results are compared, since false would mean
            // that no result was given.
            ASSERT_TRUE(VM_BitwiseStep(14u << 24, l, r, &byWord) && VM_RealStep<14>(0, l, r, &own));
            EXPECT_EQ(byWord, own) << l << " and " << r;
            ASSERT_TRUE(VM_BitwiseStep((15u << 24) | 0x8000, l, r, &byWord) && VM_RealStep<15>(0, l, r, &own));
            EXPECT_EQ(byWord, own) << l << " or " << r;
            ASSERT_TRUE(VM_BitwiseStep((16u << 24) | 0x5500, l, r, &byWord) && VM_RealStep<16>(0, l, r, &own));
            EXPECT_EQ(byWord, own) << l << " xor " << r;
        }
}

// Two texts whose lengths add up past what a string holds: the sum is the left
// text, shared, never both copied into a holder cut to the longest length.
TEST(VMStringSum, PastTheLongestLengthIsTheLeftText)
{
    // Each sum passes 0x7FFFFFFF but still fits in 32 bits. The first two reach 0x80000000, one
    // too many, and the second does so from two operands that are each well below the limit. The
    // third gives 0xFFFFFFFE.
    const struct
    {
        const char* name;
        uint32_t left, right;
    } cases[] = {
        {"longest + 1", 0x7FFFFFFFu, 1},
        {"half + half", 0x40000000u, 0x40000000u},
        {"longest + longest", 0x7FFFFFFFu, 0x7FFFFFFFu},
    };
    for (const auto& c : cases)
    {
        static char leftText[] = "abc", rightText[] = "xyz";
        RefCountedString* left = Claimed(c.left, leftText);
        RefCountedString* right = Claimed(c.right, rightText);
        RefCountedString* sum = VM_ConcatStrings(left, right);
        EXPECT_EQ(sum, left) << c.name;
        // One reference belongs to this test and one to the sum, which is the same holder.
        // Releasing the sum therefore leaves left alive for its own release.
        EXPECT_EQ(left->m_refCount, 2) << c.name;
        EXPECT_EQ(sum->Length(), c.left) << c.name;
        sum->Release();
        left->Release();
        right->Release();
    }
    // Below the longest length both texts are copied, each by its own length.
    static char aText[] = "abc", bText[] = "xyz";
    // The claimed lengths are shorter than the texts, so "abc" counts as "a" and "xyz" as "xy".
    // The sum "axy" shows that the copy stops at the length and not at the terminator.
    RefCountedString* a = Claimed(1, aText);
    RefCountedString* b = Claimed(2, bText);
    RefCountedString* ab = VM_ConcatStrings(a, b);
    EXPECT_STREQ(ab->Text(), "axy");
    // Had the sum been the left holder again, as in the cases above, this count would be 2.
    EXPECT_EQ(a->m_refCount, 1);
    for (RefCountedString* s : {a, b, ab})
        s->Release();
}

// A short sum may be written into the inline room of an operand that only the
// consumed item holds; any operand someone else holds keeps its text.
TEST(VMStringSum, ASumReusesOnlyAnOperandNoOneElseHolds)
{
    enum Reuse
    {
        NONE,
        LEFT,
        RIGHT
    };
    // In the first row "ab" has a second holder and "6" has none, so the sum "ab6" must end up in
    // the holder of "6". A count of 1 stands for the consumed item alone.
    const struct
    {
        const char* left;
        int32_t leftHolders;
        const char* right;
        int32_t rightHolders;
        Reuse reuse;
    } cases[] = {
        {"ab", 2, "6", 1, RIGHT},
        {"6", 1, "ab", 2, LEFT},
        {"6", 1, "ab", 1, RIGHT},                    // the right is tried first
        {"ab", 2, "cd", 2, NONE},                    // both held elsewhere
        {"abcdefgh", 1, "ijklmno", 2, LEFT},         // 15 bytes and the terminator fill the room
        {"abcdefgh", 1, "ijklmnop", 1, NONE},        // 16 bytes do not fit
        {"", 2, "", 1, RIGHT},
        {"", 1, "\xC3\xA9", 2, LEFT},
        // Texts of at most one byte from RefCountedString_New share the
        // table's holders, which nothing writes into.
        {"6", 0, "ab", 1, RIGHT},
        {"", 0, "7", 0, NONE},
        {"ab", 2, "", 0, NONE},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.left) + " + " + c.right);
        // Holders count 0 ask for the shared holder, any other a fresh one.
        const auto make = [](const char* text, int32_t holders)
        { return holders ? RefCountedString_NewText(text, std::strlen(text)) : RefCountedString_New(text); };
        RefCountedString* left = make(c.left, c.leftHolders);
        RefCountedString* right = make(c.right, c.rightHolders);
        // A new holder starts with one reference, so counting from 1 adds only the extra ones.
        // Counts of 0 and 1 add nothing.
        for (int32_t k = 1; k < c.leftHolders; ++k)
            left->Inc();
        for (int32_t k = 1; k < c.rightHolders; ++k)
            right->Inc();
        // Built from the table's constants and not from the operands, as the sum may overwrite the
        // text of one of them.
        const std::string sumText = std::string(c.left) + c.right;
        RefCountedString* sum = VM_ConcatStrings(left, right);
        EXPECT_STREQ(sum->Text(), sumText.c_str());
        EXPECT_EQ(sum->Length(), sumText.size());
        // Comparing pointers shows whether a holder was reused; the text alone would be the same
        // either way.
        EXPECT_EQ(sum == left, c.reuse == LEFT);
        EXPECT_EQ(sum == right, c.reuse == RIGHT);
        // A reused operand now holds the sum, so only an operand that was not reused must still
        // have its own text.
        if (c.reuse != LEFT)
        {
            EXPECT_STREQ(left->Text(), c.left);
        }
        if (c.reuse != RIGHT)
        {
            EXPECT_STREQ(right->Text(), c.right);
        }
        // The items' release: each operand loses the reference its item held.
        left->Release();
        right->Release();
        // A reused operand carries two references after the sum, the item's and the result's, so
        // its release above leaves one. A newly made sum has one from the start. In both cases the
        // result ends up as the only owner.
        EXPECT_EQ(sum->m_refCount, 1);
        sum->Release();
        // Drops the extra references taken before the sum, so that each holder's count is
        // balanced.
        for (int32_t k = 1; k < c.leftHolders; ++k)
            left->Release();
        for (int32_t k = 1; k < c.rightHolders; ++k)
            right->Release();
    }
}

// The same through the operator: a built-in's fresh text on either side, and
// a text that a second stack item still holds (a dup) left as it was.
TEST_F(VMOperators, SumsOfFreshTexts)
{
    // The id is fetched before the table is built, and the programs capture it by reference, so it
    // has to live until RunCases returns.
    const int32_t fresh = FreshTextId();
    // In the dup case "x" is on the stack twice and the upper one is added to "ab". PopZ drops
    // that sum and Ret gives back the lower item, which must still read "x". Writing the sum into
    // the shared holder would make it "xab".
    RunCases({
        {"constant + fresh", [&](auto& a) { a.PushS(2).PushS(3).Conv(S, V).Call(fresh, 1).Bin(ADD, V, S); }, Text("ab6")},
        {"fresh + constant", [&](auto& a) { a.PushS(3).Conv(S, V).Call(fresh, 1).PushS(2).Bin(ADD, S, V); }, Text("6ab")},
        {"fresh + fresh", [&](auto& a) { a.PushS(3).Conv(S, V).Call(fresh, 1).PushS(2).Conv(S, V).Call(fresh, 1).Bin(ADD, V, V); },
         Text("6ab")},
        {"sum of sums",
         [&](auto& a) { a.PushS(3).Conv(S, V).Call(fresh, 1).PushS(2).Bin(ADD, S, V).PushS(4).Bin(ADD, S, V); },
         Text("6abx")},
        {"a dup keeps its text",
         [&](auto& a) { a.PushS(4).Conv(S, V).Call(fresh, 1).Dup(V).PushS(2).Bin(ADD, S, V).PopZ(V).Ret(V); }, Text("x")},
        {"a text three items hold", [&](auto& a) { a.PushS(4).Conv(S, V).Call(fresh, 1).Dup(V).Dup(V).Bin(ADD, V, V).PopZ(V).Ret(V); },
         Text("x")},
        {"past the room",
         [&](auto& a)
         {
             a.PushS(1).Conv(S, V).Call(fresh, 1);
             // Each round adds three bytes to the text, giving lengths 6, 9, 12, 15 and 18. The
             // fourth sum just fits the inline room of 15 bytes and a terminator, and the fifth
             // has to move to a larger holder with nothing lost.
             for (int k = 0; k < 5; ++k)
                 a.PushS(1).Bin(ADD, S, V);
         },
         Text("abcabcabcabcabcabc")},
    });
}
