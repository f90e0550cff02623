/*
 * Drives the array built-ins by name through the Call and Error helpers and compares what comes
 * back as text made by Show, or as the text of the error raised. Native functions wrapped with Fn
 * play the script callbacks, and they report to the tests through file-level globals: a call
 * counter, a log of first arguments, a pointer to an array to empty and a fixed answer. SetUp
 * resets the counter, the log and the current array owner before each test. The victim pointer and
 * the fixed answer are not reset, so a test that uses them sets them first. Where the argument
 * count or the calling instances matter, a test skips Call and uses Function_CallByIndex directly.
 */
#include "ArrayTestSupport.h"

#include <algorithm>

#include "Files/Base/Random.h"
#include "Files/Code/Error.h"
#include "Files/Function/Function_Array.h"

using namespace arr;

namespace
{
// Raised by most of the callbacks, but not by Square, Difference, Garbage, RaisesAtOnce, Wrap or
// NotesOther, so a count of zero says nothing about those. Tests that make several calls set it
// back to 0 in between.
int g_Calls = 0;
// Filled only by IsEven and IsSix with the first argument of each call, in call order, which is
// how the tests see the direction in which a walk went and where it stopped.
std::vector<double> g_Seen;

// The index is not checked against the argument count, so a callback may ask only for arguments
// its built-in passes.
double ArgReal(RValue** args, int i)
{
    return RValue_ToReal(args[i]);
}
void SetNumber(RValue* result, double d)
{
    // Whatever the slot held is released before the plain overwrite, so a callback need not be
    // handed an empty result.
    RValue_FreeIfRefCounted(result);
    *result = RValue(d);
}

void IsEven(CInstance*, CInstance*, RValue* result, int, RValue** args)
{
    ++g_Calls;
    g_Seen.push_back(ArgReal(args, 0));
    // The cast drops the fraction before the remainder is taken, so 2.9 counts as even. An odd
    // negative leaves -1, which is not 0 either, so -3 is still odd.
    SetNumber(result, static_cast<int64_t>(ArgReal(args, 0)) % 2 == 0 ? 1 : 0);
}
void IsSix(CInstance*, CInstance*, RValue* result, int, RValue** args)
{
    ++g_Calls;
    g_Seen.push_back(ArgReal(args, 0));
    SetNumber(result, ArgReal(args, 0) == 6 ? 1 : 0);
}
void LessThanThree(CInstance*, CInstance*, RValue* result, int, RValue** args)
{
    ++g_Calls;
    SetNumber(result, ArgReal(args, 0) < 3 ? 1 : 0);
}
void Add(CInstance*, CInstance*, RValue* result, int, RValue** args)
{
    ++g_Calls;
    // In array_reduce the first argument is the accumulator and the second the element. A sum is
    // the same either way round, so Add cannot show the order; Wrap, further down, can.
    SetNumber(result, ArgReal(args, 0) + ArgReal(args, 1));
}
void Double(CInstance*, CInstance*, RValue* result, int, RValue** args)
{
    ++g_Calls;
    SetNumber(result, ArgReal(args, 0) * 2);
}
void Difference(CInstance*, CInstance*, RValue* result, int, RValue** args)
{
    // Negative when the first operand belongs before the second, so a sort using it comes out
    // ascending: 1 against 2 gives -1.
    SetNumber(result, ArgReal(args, 0) - ArgReal(args, 1));
}
// Reads neither operand, so the same pair can be ordered differently each time it is compared.
void Garbage(CInstance*, CInstance*, RValue* result, int, RValue**)
{
    // An inconsistent comparison must not take the sort outside the array.
    SetNumber(result, static_cast<double>(Random_IRandom(3)) - 1);
}
// Comparisons that give one answer whatever they are asked; each stops the
// sort with an error once it has been asked far more often than a sort of
// the test's arrays needs.
int g_SameAnswer = 0;
void SameAnswer(CInstance*, CInstance*, RValue* result, int, RValue**)
{
    // The limit leaves plenty of room: asking about each ordered pair of 200 elements takes 40000
    // calls. It counts through the shared counter, so the counter must be zeroed before each sort.
    if (++g_Calls > 100000) Error_Raise("the sort does not finish");
    SetNumber(result, g_SameAnswer);
}
// array_create_ext passes the index as the first argument, so four elements become 0, 1, 4 and 9.
void Square(CInstance*, CInstance*, RValue* result, int, RValue** args)
{
    SetNumber(result, ArgReal(args, 0) * ArgReal(args, 0));
}
// Raises only when its first argument is 2. On other values it returns without writing the result,
// which array_map_ext then stores as undefined.
void Throws(CInstance*, CInstance*, RValue*, int, RValue** args)
{
    ++g_Calls;
    if (ArgReal(args, 0) == 2) Error_Raise("callback failed");
}
void RaisesAtOnce(CInstance*, CInstance*, RValue*, int, RValue**)
{
    Error_Raise("comparison failed");
}
// Empties the array it is given as its bound array (set by the test).
RValue* g_Victim = nullptr;
void Shrinks(CInstance*, CInstance*, RValue* result, int, RValue**)
{
    ++g_Calls;
    // The array itself is resized, not the test's handle to it, so the built-in in the middle of
    // its walk sees the length drop to 0 as well. The pointer refers to a local of the running
    // test and is good only while that test runs.
    RValueArray_Resize(g_Victim->pArray, 0);
    SetNumber(result, 1);
}
// A struct's valueOf that empties the bound array and gives 2.
void ShrinksToTwo(CInstance*, CInstance*, RValue* result, int, RValue**)
{
    ++g_Calls;
    RValueArray_Resize(g_Victim->pArray, 0);
    // 2 would be a fitting length for the three-element array as it was before the call, so a
    // range worked out from the old length would cover two elements that are gone.
    SetNumber(result, 2);
}
// A struct's toString that empties the bound array and gives ",".
void ShrinksToComma(CInstance*, CInstance*, RValue* result, int, RValue**)
{
    ++g_Calls;
    RValueArray_Resize(g_Victim->pArray, 0);
    // The comma shows up in the joined texts and also works as a delimiter, so one conversion
    // serves the joining and the splitting cases alike.
    RValue_AssignString(result, ",");
}
} // namespace

class ArrayBuiltins : public BuiltinFixture
{
  protected:
    void SetUp() override
    {
        // The base fixture is set up first; the resets below touch only state that outlives a
        // single test.
        BuiltinFixture::SetUp();
        g_Calls = 0;
        g_Seen.clear();
        // CreateAndSize leaves 1234 here and the immutable array test leaves 9, so without this a
        // later test's new arrays would start with that owner.
        g_CurrentArrayOwner = 0;
    }
};

// The rule that turns an optional offset and length into a start, a count and a step. A negative
// offset counts from the end, so -2 in five elements starts at 3, and -100 stops at 0. A negative
// length walks backward and is cut at the front, so offset 0 with length -3 covers one element.
// Fractions are dropped: 2.7 and 1.9 act as 2 and 1.
TEST_F(ArrayBuiltins, RangeRule)
{
    struct Case
    {
        // How many of the two values count as passed. With 0 the whole array is the range whatever
        // the values are; with 1 the length is ignored and the range runs to the end, so offset -2
        // gives two elements.
        int argc;
        double offset, length;
        // An offset past the end becomes the length of the array. Offset 5 with length -2
        // therefore covers positions 5 and 4, and only 4 exists: start 4, count 1, step -1.
        int32_t start, count, step;
    };
    // [a, b, c, d, e]
    const Case cases[] = {
        {0, 0, 0, 0, 5, 1},     {1, -2, 0, 3, 2, 1},   {2, 3, -2, 3, 2, -1}, {1, 9, 0, 5, 0, 1},
        {2, 1, 100, 1, 4, 1},   {2, -100, 2, 0, 2, 1}, {2, 0, -3, 0, 1, -1}, {2, 5, -2, 4, 1, -1},
        {2, 2.7, 1.9, 2, 1, 1}, {2, -1, -3, 4, 3, -1},
    };
    const RValue five = Nums({1, 2, 3, 4, 5});
    for (const Case& c : cases)
    {
        RValue args[2] = {RValue(c.offset), RValue(c.length)};
        // The 0 and 1 are the places of the offset and the length in the argument list.
        ArrayRange r = Array_GetRange(c.argc, args, 0, 1, five.pArray);
        EXPECT_EQ(r.start, c.start) << c.offset << "," << c.length;
        EXPECT_EQ(r.count, c.count) << c.offset << "," << c.length;
        // With nothing to walk the direction has no effect, so the step of an empty range is left
        // open.
        if (r.count)
        {
            EXPECT_EQ(r.step, c.step) << c.offset << "," << c.length;
        }
    }
    RValue args[2] = {RValue(0.0), RValue(-1.0)};
    ArrayRange empty = Array_GetRange(2, args, 0, 1, Nums({}).pArray);
    EXPECT_EQ(empty.count, 0) << "a backward range of an empty array touches nothing";
}

TEST_F(ArrayBuiltins, CreateAndSize)
{
    EXPECT_EQ(Show(Call("array_create", {Num(3)})), "[0,0,0]");
    EXPECT_EQ(Show(Call("array_create", {Num(0), Str("x")})), "[]");
    EXPECT_EQ(Show(Call("array_create", {})), "[]");
    EXPECT_EQ(Show(Call("array_create", {Num(2), Str("x")})), "['x','x']");
    RValue inner = Nums({1});
    RValue two = Call("array_create", {Num(2), inner});
    // An array used as the fill value is not cloned: both elements refer to the one inner array,
    // and a change through either shows in the other.
    EXPECT_EQ(two.pArray->m_Array[0].pArray, inner.pArray);
    EXPECT_EQ(two.pArray->m_Array[1].pArray, inner.pArray);
    EXPECT_EQ(Error("array_create", {Num(1e9)}), "array_create :: array size 1000000000 is too large");

    RValue a = Nums({1, 2, 3});
    Call("array_resize", {a, Num(5)});
    EXPECT_EQ(Show(a), "[1,2,3,0,0]");
    // A negative size acts as 0 and empties the array instead of raising an error.
    Call("array_resize", {a, Num(-1)});
    EXPECT_EQ(Show(a), "[]");
    EXPECT_EQ(Error("array_resize", {a, Num(2147483647)}),
              "array_resize :: array size 2147483647 is too large");

    // Starts from a value other than the one set next, so the check below can tell that the
    // built-in changed it.
    g_CurrentArrayOwner = 77;
    Call("@@array_set_owner@@", {Num(1234)});
    EXPECT_EQ(g_CurrentArrayOwner, 1234);
    // A new array takes the owner that is current when it is made.
    EXPECT_EQ(Call("array_create", {Num(1)}).pArray->m_Owner, 1234);
}

TEST_F(ArrayBuiltins, HugeSizesAreRefusedAndChangeNothing)
{
    struct Case
    {
        const char* name;
        std::vector<RValue> more;
        const char* message;
    };
    // Where an index is given, the size in the message is the index plus one, since that is the
    // length the write would need: index 2e9 asks for 2000000001 elements. array_resize is given
    // the size itself. The 2D form spells its name with a small d in the message.
    const Case cases[] = {
        {"array_set", {Num(2e9), Num(1)}, "array_set :: array size 2000000001 is too large"},
        {"array_set_2D", {Num(0), Num(1e9), Num(1)}, "array_set_2d :: array size 1000000001 is too large"},
        {"array_insert", {Num(1e9), Num(1)}, "array_insert :: array size 1000000001 is too large"},
        {"array_resize", {Num(1e9)}, "array_resize :: array size 1000000000 is too large"},
    };
    for (const Case& c : cases)
    {
        RValue a = Nums({1, 2});
        std::vector<RValue> args{a};
        args.insert(args.end(), c.more.begin(), c.more.end());
        EXPECT_EQ(Error(c.name, args), c.message);
        // The size has to be checked before the array grows or an element moves, otherwise a
        // refused call would leave it half changed.
        EXPECT_EQ(Show(a), "[1,2]") << c.name;
    }
    RValue d = Nums({});
    EXPECT_EQ(Error("array_copy", {d, Num(2e9), Nums({1}), Num(0), Num(1)}),
              "array_copy :: array size 2000000001 is too large");
    // A copy of nothing writes nothing, wherever it was to go.
    for (double length : {0.0, -1.0})
    {
        // Both lengths give an empty source range, so the far destination index must not lead to
        // the size check or to any growth.
        EXPECT_EQ(Error("array_copy", {d, Num(2e9), Nums({}), Num(0), Num(length)}), "");
        EXPECT_EQ(Show(d), "[]");
    }
}

TEST_F(ArrayBuiltins, CreateExtCallsTheFunctionPerIndex)
{
    EXPECT_EQ(Show(Call("array_create_ext", {Num(4), Fn(Square)})), "[0,1,4,9]");
    EXPECT_EQ(Error("array_create_ext", {Num(2), Num(-5)}),
              "array_create_ext :: argument 1 is neither a method or a function");
}

// A function index is taken from a number, a bool, an int32 or an int64 alike.
TEST_F(ArrayBuiltins, EveryNumericKindNamesAFunctionByIndex)
{
    // With a size of 0 the function is looked up but not called, so it does not matter which
    // functions indices 0 and 1 name.
    for (const RValue& index : {Num(1), Bool(true), Bool(false), I32(1), I64(0)})
    {
        SCOPED_TRACE(RValue_KindName(&index));
        EXPECT_EQ(Error("array_create_ext", {Num(0), index}), "");
    }
}

TEST_F(ArrayBuiltins, EditingBuiltins)
{
    struct Case
    {
        const char* name;
        std::vector<double> start;
        std::vector<RValue> more;
        const char* expected;
    };
    // Inserting at -1 in three elements means position 2, before the last one; position 5 first
    // fills 3 and 4 with 0; -10 stops at the front. Deleting follows the range rule: offset 1 with
    // length -2 removes positions 1 and 0 and leaves [3], while offset 5 becomes 3 and removes
    // only position 2.
    const Case cases[] = {
        {"array_insert", {1, 2, 3}, {Num(-1), Str("x")}, "[1,2,'x',3]"},
        {"array_insert", {1, 2, 3}, {Num(5), Str("x")}, "[1,2,3,0,0,'x']"},
        {"array_insert", {1, 2, 3}, {Num(0), Num(8), Num(9)}, "[8,9,1,2,3]"},
        {"array_insert", {1, 2, 3}, {Num(-10), Num(8)}, "[8,1,2,3]"},
        {"array_delete", {1, 2, 3}, {Num(1), Num(-2)}, "[3]"},
        {"array_delete", {1, 2, 3}, {Num(5), Num(-2)}, "[1,2]"},
        {"array_delete", {1, 2, 3}, {Num(1), Num(10)}, "[1]"},
        {"array_delete", {1, 2, 3}, {Num(-1), Num(1)}, "[1,2]"},
        {"array_push", {1}, {Num(2), Str("y")}, "[1,2,'y']"},
        {"array_reverse_ext", {1, 2, 3, 4, 5}, {Num(1), Num(3)}, "[1,4,3,2,5]"},
        {"array_reverse_ext", {1, 2, 3, 4, 5}, {Num(4), Num(-2)}, "[1,2,3,5,4]"},
    };
    for (const Case& c : cases)
    {
        // The starting array is built with array_push, so a failure there shows up in the other
        // built-ins' cases too.
        RValue a = Nums({});
        for (double d : c.start)
            Call("array_push", {a, Num(d)});
        std::vector<RValue> args{a};
        args.insert(args.end(), c.more.begin(), c.more.end());
        Call(c.name, args);
        EXPECT_EQ(Show(a), c.expected) << c.name;
    }
    RValue a = Nums({1, 2, 3});
    // Pop takes from the end and shift from the front, which leaves only the middle element.
    EXPECT_EQ(Show(Call("array_pop", {a})), "3");
    EXPECT_EQ(Show(Call("array_shift", {a})), "1");
    EXPECT_EQ(Show(a), "[2]");
    RValue empty = Nums({});
    for (const char* name : {"array_pop", "array_shift", "array_first", "array_last"})
        EXPECT_EQ(Show(Call(name, {empty})), "undefined") << name;
    EXPECT_EQ(Show(Call("array_first", {Nums({4, 5})})), "4");
    EXPECT_EQ(Show(Call("array_last", {Nums({4, 5})})), "5");
    EXPECT_EQ(Error("array_insert", {a, Num(0)}), "array_insert :: takes at least 3 arguments.");
    EXPECT_EQ(Error("array_delete", {a, Num(0)}), "array_delete :: takes 3 arguments.");
    EXPECT_EQ(Error("array_push", {Num(1), Num(2)}), "array_push :: argument 0 is not an array");
}

TEST_F(ArrayBuiltins, ChangesReachEveryHolderAndImmutableArraysAreRefused)
{
    RValue a = Nums({1});
    // Copying the value copies the reference: a and b share one array.
    RValue b = a;
    Call("array_push", {b, Num(1)});
    EXPECT_EQ(Show(a), "[1,1]") << "no copy-on-write copy is made by the built-ins";
    // The array's owner and the current owner are made to differ, and a write through b must still
    // land in the array that a sees.
    a.pArray->m_Owner = 5;
    g_CurrentArrayOwner = 9;
    Call("array_set", {b, Num(3), Num(7)});
    EXPECT_EQ(Show(a), "[1,1,0,7]");

    RValue frozen = Nums({1, 2});
    // The flag sits on the array and not on the value, so it holds for each value that refers to
    // it.
    frozen.pArray->m_flags |= RValueArray::FLAG_IMMUTABLE;
    // The same second argument goes to each name, even where it means nothing, because the refusal
    // is expected whatever follows the array.
    for (const char* name : {"array_push", "array_pop", "array_shift", "array_resize", "array_reverse_ext",
                             "array_shuffle_ext", "array_sort"})
        EXPECT_EQ(Error(name, {frozen, Num(1)}),
                  std::string(name) + " :: argument 0 cannot be an immutable array");
    // Kept out of the loop because array_set reports this with a text that does not carry its own
    // name.
    EXPECT_EQ(Error("array_set", {frozen, Num(0), Num(1)}), "Unable to write to immutable array");
    EXPECT_EQ(Show(Call("array_first", {frozen})), "1") << "readers accept immutable arrays";
    EXPECT_EQ(Show(frozen), "[1,2]");
}

TEST_F(ArrayBuiltins, Copy)
{
    RValue d = Nums({});
    RValue s = Nums({1, 2, 3});
    Call("array_copy", {d, Num(0), s, Num(0), Num(2)});
    EXPECT_EQ(Show(d), "[1,2]");
    RValue a = Nums({1, 2, 3, 4});
    // The expected result follows from copying last element first: position 3 goes to 2 and gives
    // [1,2,4,4], then 2 to 1 and 1 to 0 pass the same 4 along.
    Call("array_copy", {a, Num(0), a, Num(1), Num(3)});
    EXPECT_EQ(Show(a), "[4,4,4,4]") << "overlapping copy to a lower index repeats";
    RValue e = Nums({9});
    // The source is read backward from its last element, 3 then 2, but the destination is still
    // filled upward from 3. Positions 1 and 2 did not exist and become 0.
    Call("array_copy", {e, Num(3), s, Num(-1), Num(-2)});
    EXPECT_EQ(Show(e), "[9,0,0,3,2]");
    RValue f = Nums({5, 6, 7});
    // Destination -1 is position 2 of three, so the first value overwrites the 7 and the second
    // makes the array longer.
    Call("array_copy", {f, Num(-1), s, Num(0), Num(2)});
    EXPECT_EQ(Show(f), "[5,6,1,2]");
    EXPECT_EQ(Error("array_copy", {d, Num(0), s, Num(0)}), "array_copy :: takes 5 arguments");
    EXPECT_EQ(Error("array_copy", {d, Num(0), Num(1), Num(0), Num(1)}),
              "array_copy :: argument 2 is not an array");
}

TEST_F(ArrayBuiltins, LengthsAndElementAccess)
{
    RValue grid = Arr({Nums({1, 2, 3}), Num(5)});
    EXPECT_EQ(Show(Call("array_length", {grid})), "2");
    // The length readers answer 0 for something that is not an array, for a row that is not one
    // and for a row out of range; none of these raises an error.
    EXPECT_EQ(Show(Call("array_length_1d", {Str("abc")})), "0");
    EXPECT_EQ(Show(Call("array_length_2d", {grid, Num(0)})), "3");
    EXPECT_EQ(Show(Call("array_length_2d", {grid, Num(1)})), "0");
    EXPECT_EQ(Show(Call("array_length_2d", {grid, Num(9)})), "0");
    EXPECT_EQ(Show(Call("array_height_2d", {grid})), "2");
    // A second argument turns the answer into 0, even though row 0 is an array.
    EXPECT_EQ(Show(Call("array_height_2d", {grid, Num(0)})), "0");

    EXPECT_EQ(Show(Call("array_get", {grid, Num(1)})), "5");
    EXPECT_EQ(Error("array_get", {grid, Num(2)}), "array_get :: Index [2] out of range [2]");
    EXPECT_EQ(Error("array_get", {grid, Num(-1)}), "array_get :: Index [-1] out of range [2]");
    EXPECT_EQ(Error("array_get", {Num(3), Num(0)}), "array_get :: argument 0 is not an array 0(00000000)");
    // The third argument asks for a reference. The 5 in that slot is lost, since an empty array
    // takes its place.
    RValue pointer = Call("array_get", {grid, Num(1), Bool(true)});
    ASSERT_EQ(pointer.Kind(), VALUE_PTR);
    EXPECT_EQ(Show(grid), "[[1,2,3],[]]") << "by reference makes the element an array";
    // The pointer is the address of the slot in the array's own storage, not of a copy.
    EXPECT_EQ(static_cast<RValue*>(pointer.ptr), &grid.pArray->m_Array[1]);

    RValue a = Nums({1, 2, 3});
    // Writing at 10 makes eleven elements, with 3 to 9 filled with 0.
    Call("array_set", {a, Num(10), Num(1)});
    EXPECT_EQ(Show(a), "[1,2,3,0,0,0,0,0,0,0,1]");
    RValue b = Nums({1, 2, 3});
    // Unlike array_set, the post form does not grow the array, and a refused write leaves it as it
    // was.
    EXPECT_EQ(Error("array_set_post", {b, Num(10), Num(1)}),
              "array_set_post :: variable Index [10] out of range [3]");
    EXPECT_EQ(Show(b), "[1,2,3]");
    // The post form gives the value that was there before the write; the pre form gives the one
    // just stored.
    EXPECT_EQ(Show(Call("array_set_post", {b, Num(0), Num(9)})), "1");
    EXPECT_EQ(Show(Call("array_set_pre", {b, Num(1), Num(8)})), "8");
    EXPECT_EQ(Show(b), "[9,8,3]");
    EXPECT_EQ(Error("array_set", {b, Num(-1), Num(1)}), "array_set :: variable Index [-1] out of range [3]");
    EXPECT_EQ(Error("array_set", {b, Num(1)}), "array_set :: takes 3 arguments");
    EXPECT_EQ(Error("array_set_pre", {Num(1), Num(1), Num(1)}),
              "array_set_pre :: argument 0 is not an array");

    // The pointer form that compiled code passes.
    RValue viaPointer = Kind(VALUE_PTR);
    // The value carries the address of the variable b, so b must stay in place for the call; the
    // built-in follows it to the array.
    viaPointer.ptr = &b;
    Call("array_set", {viaPointer, Num(2), Str("p")});
    EXPECT_EQ(Show(b), "[9,8,'p']");
}

TEST_F(ArrayBuiltins, TwoDimensionalAccess)
{
    RValue a = Nums({0});
    // Row 1 is missing and becomes 0; row 2 is made as a new array whose column 0 is filled with
    // 0.
    Call("array_set_2D", {a, Num(2), Num(1), Num(5)});
    EXPECT_EQ(Show(a), "[0,0,[0,5]]");
    EXPECT_EQ(Show(Call("array_set_2D_post", {a, Num(2), Num(1), Num(6)})), "5");
    // Writing to a row that holds a plain number replaces the number with an array. Reading such a
    // row is an error, as row 1 shows below.
    EXPECT_EQ(Show(Call("array_set_2D_pre", {a, Num(0), Num(0), Num(7)})), "7");
    EXPECT_EQ(Show(a), "[[7],0,[0,6]]");
    EXPECT_EQ(Show(Call("array_get_2D", {a, Num(2), Num(1)})), "6");
    EXPECT_EQ(Error("array_get_2D", {a, Num(1), Num(0)}),
              "array_get_2D :: first referenced entry is not an array");
    // The bound in the message is the length of the row, here [0,6], and not the number of rows.
    EXPECT_EQ(Error("array_get_2D", {a, Num(2), Num(2)}),
              "array_get_2d :: variable Index [2] out of range [2]");
    EXPECT_EQ(Error("array_get_2D", {a, Num(2)}), "array_get_2D :: takes 3 arguments");
    EXPECT_EQ(Error("array_set_2D", {a, Num(2), Num(2)}), "array_set_2d :: takes 4 arguments");
    EXPECT_EQ(Error("array_set_2D_pre", {Num(1), Num(2), Num(2), Num(1)}),
              "array_set_2d_pre :: argument 0 is not an array");
    EXPECT_EQ(Error("array_set_2D_post", {a, Num(2), Num(-1), Num(1)}),
              "array_set_2d_post :: variable Index [-1] out of range [2]");
}

TEST_F(ArrayBuiltins, EqualsConcatReverseShuffle)
{
    struct Case
    {
        RValue a, b;
        bool equal;
    };
    RValue self = Nums({1});
    // Numbers are compared with a tolerance, also inside nested arrays, so 2 equals 2.000001. Two
    // plain numbers give false although they are the same, because neither is an array.
    const Case cases[] = {
        {Arr({Num(1), Nums({2})}), Arr({Num(1), Nums({2.000001})}), true},
        {Nums({1}), Nums({1, 2}), false},
        {Nums({1, 2}), Nums({1, 3}), false},
        {self, self, true},
        {Arr({Str("a")}), Arr({Str("a")}), true},
        {Num(1), Num(1), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Show(Call("array_equals", {c.a, c.b})), c.equal ? "true" : "false")
            << Show(c.a) << Show(c.b);
    // Arrays that contain themselves compare without endless recursion.
    RValue x = Nums({1, 0});
    RValue y = Nums({1, 0});
    // Element 1 of each array is the array itself, so comparing it leads back to the pair already
    // being compared.
    x.pArray->m_Array[1] = x;
    y.pArray->m_Array[1] = y;
    EXPECT_EQ(Show(Call("array_equals", {x, y})), "true");

    EXPECT_EQ(Show(Call("array_concat", {Nums({1, 2}), Nums({}), Arr({Str("z")})})), "[1,2,'z']");
    EXPECT_EQ(Error("array_concat", {Nums({1})}), "array_concat :: needs at least 2 arguments to operate on");
    EXPECT_EQ(Error("array_concat", {Nums({1}), Num(2)}), "array_concat :: argument 1 is not an array");

    RValue five = Nums({1, 2, 3, 4, 5});
    EXPECT_EQ(Show(Call("array_reverse", {five})), "[5,4,3,2,1]");
    // Gives a new array that holds only the range, and five stays as it was: the last two
    // elements, 4 and 5, come back as [5,4].
    EXPECT_EQ(Show(Call("array_reverse", {five, Num(-2)})), "[5,4]");
    // The range runs backward over 4 and 3, and reversing that walk gives [3,4].
    EXPECT_EQ(Show(Call("array_reverse", {five, Num(3), Num(-2)})), "[3,4]");
    // The ext form works in place and gives the number of elements in its range.
    EXPECT_EQ(Show(Call("array_reverse_ext", {five, Num(1), Num(3)})), "3");

    RValue c = Nums({1, 2, 3, 4, 5, 6});
    RValue shuffled = Call("array_shuffle", {c});
    EXPECT_EQ(Show(c), "[1,2,3,4,5,6]");
    // Sorting the shuffled copy brings back the original sequence only if no element was lost or
    // doubled.
    Call("array_sort", {shuffled, Bool(true)});
    EXPECT_EQ(Show(shuffled), "[1,2,3,4,5,6]") << "a permutation";
    EXPECT_EQ(Show(Call("array_shuffle", {c, Num(-1), Num(-1)})), "[6]");
    // The result is random, so the checks hold for either outcome: positions 0 and 3 lie outside
    // the range and keep 1 and 4, while 2 and 3 may swap and still add up to 5. Several rounds
    // give both orders a chance to appear.
    for (int round = 0; round < 20; ++round)
    {
        Call("array_shuffle_ext", {c, Num(1), Num(2)});
        EXPECT_EQ(c.pArray->m_Array[0].val, 1);
        EXPECT_EQ(c.pArray->m_Array[3].val, 4);
        EXPECT_EQ(c.pArray->m_Array[1].val + c.pArray->m_Array[2].val, 5);
    }
}

TEST_F(ArrayBuiltins, Sort)
{
    RValue a = Nums({3, 1, 2});
    Call("array_sort", {a, Bool(true)});
    EXPECT_EQ(Show(a), "[1,2,3]");
    Call("array_sort", {a, Bool(false)});
    EXPECT_EQ(Show(a), "[3,2,1]");
    Call("array_sort", {a, Fn(Difference)});
    EXPECT_EQ(Show(a), "[1,2,3]");
    RValue words = Arr({Str("pear"), Str("apple"), Str("fig")});
    Call("array_sort", {words, Bool(true)});
    EXPECT_EQ(Show(words), "['apple','fig','pear']");

    // Remainders by 101 take at most 101 values, so 200 elements are sure to hold duplicates;
    // index 0 and index 101 both give 0.
    RValue big = Nums({});
    for (int i = 0; i < 200; ++i)
        Call("array_push", {big, Num((i * 37) % 101)});
    Call("array_sort", {big, Bool(true)});
    for (int i = 1; i < 200; ++i)
        ASSERT_LE(big.pArray->m_Array[i - 1].val, big.pArray->m_Array[i].val);
    Call("array_sort", {big, Fn(Garbage)});
    EXPECT_EQ(big.pArray->m_Length, 200) << "an inconsistent comparison keeps every element";
    // No order can be expected after the inconsistent comparison, so the elements are checked by
    // their sum, which a lost or repeated value would normally change.
    double sum = 0, expected = 0;
    for (int i = 0; i < 200; ++i)
    {
        sum += big.pArray->m_Array[i].val;
        expected += (i * 37) % 101;
    }
    EXPECT_EQ(sum, expected);
}

TEST_F(ArrayBuiltins, SortFinishesWhateverTheComparisonAnswers)
{
    // "Always before", "always after" and "always equal", on arrays long
    // enough to be partitioned.
    for (int answer : {-1, 1, 0})
        for (int n : {13, 40, 200})
        {
            SCOPED_TRACE("answer " + std::to_string(answer) + ", " + std::to_string(n) + " elements");
            RValue a = Nums({});
            for (int i = 0; i < n; ++i)
                Call("array_push", {a, Num(i)});
            // The call limit in SameAnswer is meant for a single sort, and nine sorts run in this
            // test.
            g_Calls = 0;
            g_SameAnswer = answer;
            EXPECT_EQ(Error("array_sort", {a, Fn(SameAnswer)}), "");
            ASSERT_EQ(a.pArray->m_Length, n);
            // The values are 0 to n-1, each once, so a value can serve as its own index. With n
            // slots and n marks, no value is missing, and so none appears twice.
            std::vector<bool> seen(static_cast<size_t>(n), false);
            for (int i = 0; i < n; ++i)
                seen[static_cast<size_t>(a.pArray->m_Array[i].val)] = true;
            EXPECT_EQ(std::count(seen.begin(), seen.end(), true), n) << "every element is kept once";
        }
}

TEST_F(ArrayBuiltins, CallbackWalks)
{
    RValue empty = Nums({});
    EXPECT_EQ(Show(Call("array_all", {empty, Fn(IsEven)})), "true");
    EXPECT_EQ(Show(Call("array_any", {empty, Fn(IsEven)})), "false");
    // The answers for an empty array come without asking the callback.
    EXPECT_EQ(g_Calls, 0);
    RValue five67 = Nums({5, 6, 7});
    EXPECT_EQ(Show(Call("array_find_index", {five67, Fn(IsSix)})), "1");
    g_Seen.clear();
    // The walk starts at the last element and stops at 6. The index given back is the place in the
    // array, 1, not the number of steps taken.
    EXPECT_EQ(Show(Call("array_find_index", {five67, Fn(IsEven), Num(-1), Num(-3)})), "1");
    EXPECT_EQ(g_Seen, (std::vector<double>{7, 6}));
    g_Seen.clear();
    // IsSix answers 0, 1 and 0 here and the walk still visits each element, so array_foreach pays
    // no heed to the answers.
    Call("array_foreach", {five67, Fn(IsSix), Num(-1), Num(-3)});
    EXPECT_EQ(g_Seen, (std::vector<double>{7, 6, 5}));
    EXPECT_EQ(Show(Call("array_all", {Nums({2, 4}), Fn(IsEven)})), "true");
    EXPECT_EQ(Show(Call("array_all", {Nums({2, 3}), Fn(IsEven)})), "false");
    EXPECT_EQ(Show(Call("array_any", {Nums({1, 3}), Fn(IsEven)})), "false");
    EXPECT_EQ(Show(Call("array_find_index", {Nums({1, 3}), Fn(IsEven)})), "-1");
    EXPECT_EQ(Error("array_all", {five67, Str("f")}),
              "array_all :: argument 1 is neither a method or a function");
    int32_t length = -1;
    Function_Find("array_length", &length);
    EXPECT_EQ(Show(Call("array_map", {Arr({Nums({1, 2}), Nums({3})}), Num(length)})), "[2,1]")
        << "a built-in's function index is callable";
}

TEST_F(ArrayBuiltins, MapFilterReduceCopyWhile)
{
    RValue a = Nums({1, 2, 3, 4});
    EXPECT_EQ(Show(Call("array_map", {a, Fn(Double)})), "[2,4,6,8]");
    // Results are stored in the order of the walk, so a backward range gives 8 before 6.
    EXPECT_EQ(Show(Call("array_map", {a, Fn(Double), Num(-1), Num(-2)})), "[8,6]");
    EXPECT_EQ(Show(Call("array_filter", {a, Fn(IsEven)})), "[2,4]");
    // Copying ends at the first element refused, so the 1 behind the 5 is left out although it
    // would pass.
    EXPECT_EQ(Show(Call("array_copy_while", {Nums({1, 2, 5, 1}), Fn(LessThanThree)})), "[1,2]");
    EXPECT_EQ(Show(Call("array_map", {Nums({}), Fn(Double)})), "[]");

    RValue f = Nums({1, 2, 3, 4});
    // Kept elements are moved to the front and their number is the result. The array is not
    // shortened, so the last two places still hold 3 and 4.
    EXPECT_EQ(Show(Call("array_filter_ext", {f, Fn(IsEven)})), "2");
    EXPECT_EQ(Show(f), "[2,4,3,4]");
    RValue m = Nums({1, 2, 3});
    // Only the range from position 1 is changed, and the result is the number of elements mapped,
    // not the length.
    EXPECT_EQ(Show(Call("array_map_ext", {m, Fn(Double), Num(1)})), "2");
    EXPECT_EQ(Show(m), "[1,4,6]");

    g_Calls = 0;
    // With no initial value the first element starts the accumulator, so three elements need two
    // calls: 1 + 2, then 3 + 3.
    EXPECT_EQ(Show(Call("array_reduce", {Nums({1, 2, 3}), Fn(Add)})), "6");
    EXPECT_EQ(g_Calls, 2);
    EXPECT_EQ(Error("array_reduce", {Nums({}), Fn(Add)}),
              "array_reduce :: called with both empty array and no initial value");
    EXPECT_EQ(Show(Call("array_reduce", {Nums({}), Fn(Add), Num(10)})), "10");
    // An initial value means the first element of the range goes through the callback too: 10 + 2
    // + 3.
    EXPECT_EQ(Show(Call("array_reduce", {Nums({1, 2, 3}), Fn(Add), Num(10), Num(1)})), "15");
}

TEST_F(ArrayBuiltins, CallbacksThatThrowOrShrinkTheArray)
{
    RValue a = Nums({1, 2, 3});
    g_Calls = 0;
    EXPECT_EQ(Error("array_foreach", {a, Fn(Throws)}), "callback failed");
    EXPECT_EQ(g_Calls, 2) << "the walk stops at the error";
    EXPECT_EQ(Error("array_map_ext", {a, Fn(Throws)}), "callback failed");
    // The callback wrote no result for the 1, so undefined took its place; the error came at the
    // 2, before anything was stored there.
    EXPECT_EQ(Show(a), "[undefined,2,3]") << "what was written before the error stays";

    RValue b = Nums({1, 2, 3, 4});
    g_Victim = &b;
    g_Calls = 0;
    RValue kept = Call("array_filter", {b, Fn(Shrinks)});
    EXPECT_EQ(g_Calls, 1) << "the walk stops where the array ends";
    // The callback answered that the element should be kept, but the array was empty by then, so
    // there was nothing left to copy.
    EXPECT_EQ(Show(kept), "[]");
    RValue c = Nums({1, 2, 3});
    g_Victim = &c;
    // The array is emptied during a comparison, and the sort must not bring the old elements or
    // the old length back afterwards.
    Call("array_sort", {c, Fn(Shrinks)});
    EXPECT_EQ(Show(c), "[]");

    // A comparison that raises stops the sort; the array keeps every element.
    RValue d = Nums({5, 2, 9, 1});
    EXPECT_EQ(Error("array_sort", {d, Fn(Throws)}), "callback failed");
    EXPECT_EQ(Show(d), "[5,2,9,1]");
}

// The string built-ins that read an array's elements as texts: an element
// whose conversion (a struct's toString) empties the array ends the reading
// there, never reading elements the array no longer holds.
TEST_F(ArrayBuiltins, ElementTextsWhoseConversionEmptiesTheArray)
{
    struct Case
    {
        const char* name;
        int arrayArg; // where the array goes among the arguments
        std::vector<RValue> others;
        const char* expected;
    };
    // The first element's text empties the array, so only "," is ever seen. In string_ext the
    // places {1} and {2} stay as written, and string_split_ext cuts at the comma but not at the
    // semicolon that came second in the array.
    const Case cases[] = {
        {"string_join_ext", 1, {Str("-")}, "','"},
        {"string_concat_ext", 0, {}, "','"},
        {"string_ext", 1, {Str("{0}|{1}|{2}")}, "',|{1}|{2}'"},
        {"string_split_ext", 1, {Str("a,b;c")}, "['a','b;c']"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        KXObjectBase* shrinker = NewStruct();
        shrinker->SetMemberObject("toString", Fn(ShrinksToComma).pObj, 7);
        RValue semicolon = Call("string", {Str("{0}"), Str(";")});
        RValue letter = Call("string", {Str("{0}"), Str("c")});
        // The struct goes first, so the two strings are already gone when the reading would reach
        // them.
        RValue array = Arr({Obj(shrinker), semicolon, letter});
        g_Victim = &array;
        std::vector<RValue> args = c.others;
        args.insert(args.begin() + c.arrayArg, array);
        EXPECT_EQ(Show(Call(c.name, args)), c.expected);
        // A length of 0 also proves that the conversion ran; without it the case would show
        // nothing.
        EXPECT_EQ(array.pArray->m_Length, 0);
    }
}

// A range whose length is a struct: its valueOf runs while the range is
// read and may empty the array, and the range is then one of what is left.
TEST_F(ArrayBuiltins, RangeWhoseLengthEmptiesTheArray)
{
    struct Case
    {
        const char* name;
        int arrayArg;
        std::vector<RValue> before; // the arguments before the range
        const char* expected;
    };
    // Each expected text is what the built-in gives for an empty range: no index found, nothing
    // contained, a count of 0, an empty array or an empty text.
    const Case cases[] = {
        {"array_delete", 0, {}, "undefined"},
        {"array_reverse", 0, {}, "[]"},
        {"array_reverse_ext", 0, {}, "0"},
        {"array_shuffle_ext", 0, {}, "undefined"},
        {"array_get_index", 0, {Num(9)}, "-1"},
        {"array_contains", 0, {Num(9)}, "false"},
        {"array_unique", 0, {}, "[]"},
        {"array_unique_ext", 0, {}, "0"},
        {"string_join_ext", 1, {Str("-")}, "''"},
        {"string_concat_ext", 0, {}, "''"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        KXObjectBase* length = NewStruct();
        length->SetMemberObject("valueOf", Fn(ShrinksToTwo).pObj, 7);
        RValue array = Arr({Str("a"), Str("b"), Str("c")});
        g_Victim = &array;
        std::vector<RValue> args = c.before;
        // The array goes in at its own place and the range follows last. string_join_ext gets "-",
        // the array, 0 and the struct; array_get_index gets the array, 9, 0 and the struct.
        args.insert(args.begin() + c.arrayArg, array);
        args.push_back(Num(0));
        args.push_back(Obj(length));
        EXPECT_EQ(Show(Call(c.name, args)), c.expected);
        EXPECT_EQ(array.pArray->m_Length, 0);
    }
}

// A comparison that raises while a long array of strings is being
// partitioned leaves every string with the references it had: none is
// released for the element the partition compared against.
TEST_F(ArrayBuiltins, SortThatRaisesKeepsTheStringsItCompared)
{
    RValue words = Nums({});
    for (int i = 0; i < 40; ++i)
        Call("array_push", {words, Call("string", {Str("word{0}"), Num(i)})});
    // Counts are noted before the sort and compared with themselves later, so the check does not
    // depend on how many other holders a string has.
    std::vector<int32_t> counts;
    for (int32_t i = 0; i < 40; ++i)
        counts.push_back(words.pArray->m_Array[i].pString->m_refCount);
    EXPECT_EQ(Error("array_sort", {words, Fn(RaisesAtOnce)}), "comparison failed");
    // The collection runs before the check, so the strings have to outlast it as well.
    GC_CollectAll();
    for (int32_t i = 0; i < 40; ++i)
    {
        const RValue& w = words.pArray->m_Array[i];
        // The kind is settled first because the string pointer below may be read only from a
        // string value.
        ASSERT_EQ(w.Kind(), VALUE_STRING);
        EXPECT_EQ(w.pString->m_refCount, counts[static_cast<size_t>(i)]) << "element " << i;
        EXPECT_EQ(Text(w), "word" + std::to_string(i));
    }
}

// Built-ins of any number of arguments called with fewer than they read: a
// missing argument is undefined, never the value that lies past the list in
// the caller's memory (here a live array, function or text placed there).
TEST_F(ArrayBuiltins, MissingArgumentsAreNotReadPastTheCall)
{
    struct Case
    {
        const char* name;
        std::vector<RValue> list; // what lies in memory, passed or not
        int argc;
        const char* expected; // the result, or the error raised
    };
    // The count is smaller than the list, so the last value lies just past the arguments.
    // string_split is passed the text alone and must not cut at the comma that follows it in
    // memory.
    const Case cases[] = {
        {"array_reverse", {Nums({1, 2})}, 0, "array_reverse :: argument 0 is not an array"},
        {"array_reverse_ext", {Nums({1, 2})}, 0, "array_reverse_ext :: argument 0 is not an array"},
        {"array_shuffle", {Nums({1, 2})}, 0, "array_shuffle :: argument 0 is not an array"},
        {"array_shuffle_ext", {Nums({1, 2})}, 0, "array_shuffle_ext :: argument 0 is not an array"},
        {"string_split", {Str("a,b"), Str(",")}, 1, "['a,b']"},
        {"string_foreach",
         {Str("ab"), Fn(IsEven)},
         1,
         "string_foreach :: argument 1 is neither a method or a function"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        for (const RValue& v : c.list)
            Keep(v);
        int32_t id = -1;
        ASSERT_TRUE(Function_Find(c.name, &id));
        // The call works on a copy of the list, so a value it changed by mistake would differ from
        // the one in the case.
        std::vector<RValue> list = c.list;
        RValue result;
        g_Calls = 0;
        const std::string error =
            Raised([&] { Function_CallByIndex(id, result, nullptr, nullptr, c.argc, list.data()); });
        EXPECT_EQ(error.empty() ? Show(result) : error, c.expected);
        // IsEven lies right behind the text given to string_foreach and would raise this count if
        // it were picked up.
        EXPECT_EQ(g_Calls, 0) << "nothing past the list is called";
        EXPECT_EQ(Show(list[0]), Show(c.list[0])) << "the caller's values are left as they were";
    }
}

TEST_F(ArrayBuiltins, SearchesAndSets)
{
    EXPECT_EQ(Show(Call("array_get_index", {Nums({1, 2, 3}), Num(2.000001)})), "1");
    // The search starts at position 1, so the 1 at position 0 is out of its reach.
    EXPECT_EQ(Show(Call("array_get_index", {Nums({1, 2, 3}), Num(1), Num(1)})), "-1");
    // Searching backward from the end meets the later of the two equal elements first.
    EXPECT_EQ(Show(Call("array_get_index", {Nums({1, 2, 1}), Num(1), Num(-1), Num(-3)})), "2");
    EXPECT_EQ(Show(Call("array_contains", {Arr({Str("a")}), Str("a")})), "true");
    EXPECT_EQ(Show(Call("array_contains", {Arr({Str("a")}), Str("b")})), "false");

    struct Case
    {
        RValue array, values;
        std::vector<RValue> more;
        bool expected;
    };
    // The optional flag asks for more than a single match: 5 and 2 looked for in [1,2] succeed
    // without it and fail with it. A range may follow the flag; from offset 1 the 1 at the front
    // is not seen. An empty list of values gives true.
    const Case cases[] = {
        {Nums({1, 2, 3}), Nums({3, 1}), {Bool(true)}, true},
        {Nums({1, 1}), Nums({1, 2}), {Bool(true)}, true},
        {Nums({1, 2}), Nums({}), {}, true},
        {Nums({1, 2}), Nums({5, 2}), {}, true},
        {Nums({1, 2}), Nums({5, 2}), {Bool(true)}, false},
        {Nums({1, 2}), Nums({1}), {Bool(false), Num(1)}, false},
    };
    for (const Case& c : cases)
    {
        std::vector<RValue> args{c.array, c.values};
        args.insert(args.end(), c.more.begin(), c.more.end());
        EXPECT_EQ(Show(Call("array_contains_ext", args)), c.expected ? "true" : "false")
            << Show(c.array) << Show(c.values);
    }

    EXPECT_EQ(Show(Call("array_unique", {Arr({Num(1), Num(1.5), Num(2), Str("a"), Str("a")})})), "[1,2,'a']");
    RValue u = Nums({3, 3, 1, 3, 2});
    // The first of each value moves to the front, giving 3, 1, 2, and their number is the result.
    // As with array_filter_ext the length stays, so the old 3 and 2 remain behind them.
    EXPECT_EQ(Show(Call("array_unique_ext", {u})), "3");
    EXPECT_EQ(Show(u), "[3,1,2,3,2]");
    EXPECT_EQ(Show(Call("array_union", {Nums({1, 2}), Nums({2, 3})})), "[1,2,3]");
    // The result follows the order of the first array and names a value once, however often it
    // occurs there.
    EXPECT_EQ(Show(Call("array_intersection", {Nums({3, 1, 2, 3}), Nums({3, 2}), Nums({2, 3, 4})})), "[3,2]");
    // A value has to be in each of the arrays: 2 is missing from the last and 1 from the middle
    // one.
    EXPECT_EQ(Show(Call("array_intersection", {Nums({1, 2}), Nums({2}), Nums({1})})), "[]");
    EXPECT_EQ(Error("array_union", {Nums({1})}), "array_union :: needs at least 2 arguments to operate on");
    EXPECT_EQ(Error("array_intersection", {Nums({1})}),
              "array_intersection :: needs at least 2 arguments to operate on");
    EXPECT_EQ(Error("array_union", {Nums({1}), Str("x")}), "array_union :: argument 1 is not an array");
}

namespace
{
// Wraps the accumulator in a new array each step: the accumulator is the
// only holder of the new arrays while more are made.
void Wrap(CInstance*, CInstance*, RValue* result, int, RValue** args)
{
    // A new array is made while the old accumulator still waits in args[0], so the reduce has to
    // keep that one alive until it is stored below.
    RValueArray* array = Array_Create();
    RValue made;
    RValue_SetArray(&made, array);
    Array_SetElement(&made, args[0], nullptr, 0);
    Value_AssignCopy(result, &made);
}
} // namespace

TEST_F(ArrayBuiltins, ReduceKeepsANewAccumulatorAlive)
{
    // One wrapping for each of the four elements turns the initial 7 into four nested arrays; the
    // elements' own values play no part.
    RValue nested = Call("array_reduce", {Nums({0, 0, 0, 0}), Fn(Wrap), Num(7)});
    EXPECT_EQ(Show(nested), "[[[[7]]]]");
}

namespace
{
// Records the other it ran with and answers true.
std::vector<CInstance*> g_Others;
void NotesOther(CInstance*, CInstance* other, RValue* result, int, RValue**)
{
    g_Others.push_back(other);
    SetNumber(result, 1);
}
} // namespace

// Called from an instance with another as other (inside a with block or a
// collision event), each callback runs with the calling instance as its self
// and its other; only a sort's comparison gets the caller's other.
TEST_F(ArrayBuiltins, CallbacksRunWithTheCallingInstanceAsOther)
{
    struct Case
    {
        const char* name;
        std::vector<RValue> before; // the arguments before the function
        std::vector<RValue> after;
        bool callersOther;
    };
    // array_sort is given two elements so that at least one comparison takes place, and
    // array_reduce an initial value so that the first element goes through the callback as well.
    const Case cases[] = {
        {"array_all", {Nums({1, 2})}, {}, false},
        {"array_any", {Nums({1, 2})}, {}, false},
        {"array_foreach", {Nums({1, 2})}, {}, false},
        {"array_find_index", {Nums({1, 2})}, {}, false},
        {"array_map", {Nums({1, 2})}, {}, false},
        {"array_map_ext", {Nums({1, 2})}, {}, false},
        {"array_filter", {Nums({1, 2})}, {}, false},
        {"array_filter_ext", {Nums({1, 2})}, {}, false},
        {"array_copy_while", {Nums({1, 2})}, {}, false},
        {"array_reduce", {Nums({1, 2})}, {Num(0)}, false},
        {"array_create_ext", {Num(2)}, {}, false},
        {"string_foreach", {Str("ab")}, {}, false},
        {"array_sort", {Nums({2, 1})}, {}, true},
    };
    // Two separate structs act as the instances, so a callback that got the wrong one can be told
    // apart.
    CInstance* caller = AsInstance(NewStruct());
    CInstance* callersOther = AsInstance(NewStruct());
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<RValue> args = c.before;
        args.push_back(Fn(NotesOther));
        args.insert(args.end(), c.after.begin(), c.after.end());
        for (const RValue& a : args)
            Keep(a);
        int32_t id = -1;
        ASSERT_TRUE(Function_Find(c.name, &id));
        g_Others.clear();
        RValue result;
        Function_CallByIndex(id, result, caller, callersOther, static_cast<int>(args.size()), args.data());
        Keep(result);
        // Without this a built-in that never called its function would pass, since the loop below
        // would have nothing to check.
        ASSERT_FALSE(g_Others.empty());
        for (CInstance* other : g_Others)
            EXPECT_EQ(other, c.callersOther ? callersOther : caller);
    }
}

// More than two arguments are reported, and where the raise returns (errors
// silenced) the first two are compared all the same.
TEST_F(ArrayBuiltins, EqualsGivenAnotherCountStillCompares)
{
    // Checked before silencing begins, as the raise has to be seen here; the scope object then
    // keeps errors silent to the end of the test.
    EXPECT_EQ(Error("array_equals", {Nums({1}), Nums({1}), Num(3)}), "array_equals :: takes 2 arguments");
    ErrorSilenceScope silenced;
    struct Case
    {
        std::vector<RValue> args;
        const char* expected;
    };
    // The second case would be true if the third argument took part, since it equals the first;
    // only the first two are compared.
    const Case cases[] = {
        {{Nums({1}), Nums({1}), Num(3)}, "true"},
        {{Nums({1}), Nums({2}), Nums({1})}, "false"},
        {{Nums({1, 2}), Nums({1, 2}), Str("x"), Num(4)}, "true"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Show(Call("array_equals", c.args)), c.expected) << c.args.size() << " arguments";
}
