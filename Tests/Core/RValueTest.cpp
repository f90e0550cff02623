/*
 * Checks the RValue cell from its string holders up to arrays and the pool that hands out slots.
 * Builders in the first unnamed namespace make a value of a chosen kind, writing the payload and
 * kind directly where a test needs a state the setters would not produce. The compound-operator
 * and comparison tests are table-driven: a row stores functions that build the operands, the loop
 * runs them, and RaisedBy returns the script error text, expected to be empty where no error is
 * due. String tests follow the holder's reference count and pointer identity, so a needless copy
 * or a missed release shows. Array tests run on a garbage-collection fixture and root the arrays
 * they create; the copy-on-write test also switches the global g_CurrentArrayOwner and puts it
 * back at the end.
 */
#include "Files/Base/RValue.h"
#include "Files/Code/Error.h"

#include "GCTestSupport.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

namespace
{
RValue Real(double d)
{
    return RValue(d);
}
// A bool carries its payload as a double, so arithmetic on it goes through val and can leave a
// number other than 0 or 1: the operator table expects true + 2 to be a bool holding 3.
RValue Bool(bool b)
{
    RValue v(b ? 1.0 : 0.0);
    v.kind = VALUE_BOOL;
    return v;
}
RValue I32(int32_t n)
{
    RValue v;
    // v32 covers just part of the 64-bit payload, so the whole payload is cleared first; otherwise
    // the other half would hold whatever was there before.
    v.v64 = 0;
    v.v32 = n;
    v.kind = VALUE_INT32;
    return v;
}
RValue I64(int64_t n)
{
    RValue v;
    v.v64 = n;
    v.kind = VALUE_INT64;
    return v;
}
RValue Str(const char* text)
{
    RValue v;
    RValue_SetString(&v, text);
    return v;
}
// String kind with no holder at all, a state that code reading pString has to check for. It reads
// as empty text and compares equal to "", but against "x" it gives 1 from either side.
RValue NullHolderString()
{
    RValue v;
    v.pString = nullptr;
    v.kind = VALUE_STRING;
    return v;
}
// Writes the payload bits as they are and counts no reference for them. With the default payload
// of 0 the pointer kinds become null pointers, which is how the tables get a null array or a null
// ptr.
RValue Kind(uint32_t kind, int64_t payload = 0)
{
    RValue v;
    v.v64 = payload;
    v.kind = kind;
    return v;
}
// Packs the type into the high 32 bits and the index into the low 32, so Ref(2, 0x1000001) holds
// 0x0100000100000002. Both pass through uint32_t first: a negative index widened directly would
// fill the high half with ones and destroy the type.
RValue Ref(int32_t index, int32_t type)
{
    RValue v;
    v.v64 = static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(type)) << 32) |
                                 static_cast<uint32_t>(index));
    v.kind = VALUE_REF;
    return v;
}
// The result is a std::string of its own, so it stays valid after the value it came from is freed
// or reassigned.
std::string TextOf(const RValue& v)
{
    return RValue_StringOrEmpty(&v);
}
} // namespace

TEST(RValueLayout, IsASixteenByteCell)
{
    EXPECT_EQ(sizeof(RValue), 16u);
    EXPECT_EQ(sizeof(RefCountedString), 16u);
    EXPECT_TRUE(RValue_IsRefKind(VALUE_STRING));
    EXPECT_TRUE(RValue_IsRefKind(VALUE_ARRAY));
    EXPECT_TRUE(RValue_IsRefKind(VALUE_OBJECT));
    // The ptr kind is not reference counted even though RValue_Free may delete what it points to;
    // that depends on a flag, as the owned-pointer test shows.
    EXPECT_FALSE(RValue_IsRefKind(VALUE_UNSET));
    EXPECT_FALSE(RValue_IsRefKind(VALUE_PTR));
}

// ---------------------------------------------------------------------------
// Strings.

TEST(RValueString, CopiesShareOneHolderAndTheLastReleaseFreesIt)
{
    RValue a = Str("hello");
    // A plain pointer that adds no reference. It can be read after the inner scope because a still
    // holds the string.
    RefCountedString* holder = a.pString;
    {
        RValue b = a;
        RValue c;
        c = b;
        EXPECT_EQ(c.pString, holder);
        // One reference each for a, b and c. The destructors of b and c at the end of the scope
        // bring the count back to 1.
        EXPECT_EQ(holder->m_refCount, 3);
    }
    EXPECT_EQ(holder->m_refCount, 1);
    // The count is 1 here, so an assignment that released the old holder before taking the new one
    // would free the very text it is about to keep.
    a = a; // self-assignment keeps the holder
    EXPECT_EQ(TextOf(a), "hello");
    EXPECT_EQ(holder->m_refCount, 1);
}

TEST(RValueString, ConstantTextIsNeverFreed)
{
    static char text[] = "literal";
    RValue v;
    RValue_SetConstString(&v, text);
    EXPECT_TRUE(v.pString->IsConst());
    EXPECT_EQ(v.pString->Length(), 7u);
    // The holder points at the caller's text instead of copying it, so that text has to outlive
    // the holder; the static array does.
    EXPECT_EQ(v.pString->m_thing, text);
    RValue_Free(&v); // last reference: holder freed, text untouched (ASan would object otherwise)
    EXPECT_EQ(v.pString, nullptr);
    EXPECT_STREQ(text, "literal");
}

TEST(RValueString, NullHolderReleasesQuietlyAndEqualsTheEmptyString)
{
    RValue v = NullHolderString();
    RValue empty = Str("");
    EXPECT_EQ(RValue_Compare(&v, &empty, g_GMLMathEpsilon, true), 0);
    EXPECT_EQ(TextOf(v), "");
    // Releasing must accept the null holder without following it. The destructor of v goes over
    // the same value again afterwards.
    RValue_Free(&v);
}

TEST(RValueString, AssignFromOwnTextIsSafe)
{
    RValue v = Str("abc");
    // The source lies inside the holder being replaced. Dropping that holder before the text is
    // copied or retained would read freed memory.
    RValue_AssignString(&v, v.pString->m_thing);
    EXPECT_EQ(TextOf(v), "abc");
}

// Texts short and long, made every way a holder is made, on both sides of
// the room a holder keeps for its own text; the sanitizer build checks each
// release frees what it should.
TEST(RValueString, TextsOfEveryLengthReadBackAndReleaseCleanly)
{
    for (size_t length : {0, 1, 14, 15, 16, 17, 31, 100, 5000})
    {
        SCOPED_TRACE(length);
        const std::string text(length, 'q');
        RValue made = Str(text.c_str());
        EXPECT_EQ(made.pString->Length(), length);
        EXPECT_EQ(TextOf(made), text);

        // The length is passed explicitly and the new holder starts with one reference, which the
        // Release below gives back.
        RefCountedString* sized = RefCountedString_NewText(text.data(), length);
        EXPECT_EQ(sized->Length(), length);
        EXPECT_EQ(std::string(sized->Text()), text);
        sized->Release();

        auto* reserved = new RefCountedString;
        // Reserving sets the length and makes the room, but the caller fills in the text. The
        // memset writes exactly length bytes and no terminator, so Text() ends in the right place
        // only if the reserve already put one there.
        RefCountedString_Reserve(reserved, static_cast<uint32_t>(length));
        std::memset(reserved->m_thing, 'r', length);
        EXPECT_EQ(reserved->Length(), length);
        EXPECT_EQ(std::string(reserved->Text()), std::string(length, 'r'));
        reserved->Release();

        // Joining adds two bytes to every length, so a text of 14 gives 16 and one of 15 gives 17:
        // the joined text crosses the holder's own room at other points than the source does.
        RValue joined = Str("ab");
        joined += made;
        EXPECT_EQ(TextOf(joined), "ab" + text);
        EXPECT_EQ(joined.pString->Length(), length + 2);
        RValue copy = joined; // a shared holder outlives the first release
        RValue_Free(&joined);
        EXPECT_EQ(TextOf(copy), "ab" + text);
    }
}

// A constant holder that claims a length its text does not have: lengths near
// the limit without allocating gigabytes (only the length is read).
namespace
{
// Length and constant-text flag share m_size, so the flag is put back along with the claimed
// length. The real text is four bytes with its terminator; anything that read or copied the
// claimed length would run far past it.
RValue ClaimedLength(uint32_t length)
{
    static char text[] = "abc";
    RValue v;
    RValue_SetConstString(&v, text);
    v.pString->m_size = length | RefCountedString::CONST_TEXT;
    return v;
}
} // namespace

// Two texts whose lengths add up past what a string holds: the left value is
// kept as it was (its holder untouched) rather than copied past a cut holder.
TEST(RValueString, ConcatenationPastTheLongestLengthKeepsTheLeftValue)
{
    struct Case
    {
        const char* name;
        std::function<RValue()> left;
        std::function<RValue()> right;
    };
    // The longest length is 0x7FFFFFFF. Three of the sums are 0x80000000, one too many, and
    // longest + longest is 0xFFFFFFFE. All of them still fit in 32 unsigned bits, so a check that
    // looks for wrap-around would miss them; the sum has to be compared with the limit.
    const Case cases[] = {
        {"1 GiB + 1 GiB", [] { return ClaimedLength(0x40000000u); }, [] { return ClaimedLength(0x40000000u); }},
        {"longest + 1", [] { return ClaimedLength(0x7FFFFFFFu); }, [] { return ClaimedLength(1); }},
        {"longest + longest", [] { return ClaimedLength(0x7FFFFFFFu); },
         [] { return ClaimedLength(0x7FFFFFFFu); }},
        {"short + one short of longest", [] { return Str("ab"); }, [] { return ClaimedLength(0x7FFFFFFEu); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        RValue l = c.left(), r = c.right();
        // Kept to show that a refused join leaves the same holder in place: not an equal copy, and
        // with no reference gained or lost.
        RefCountedString* before = l.pString;
        const uint32_t length = before->Length();
        l += r;
        EXPECT_EQ(l.Kind(), VALUE_STRING);
        EXPECT_EQ(l.pString, before);
        EXPECT_EQ(l.pString->Length(), length);
        EXPECT_EQ(l.pString->m_refCount, 1);
    }
}

TEST(RValueString, Helpers)
{
    // The caller owns the joined text and returns it with VM_MemFree. A null side counts as empty
    // text, but two nulls give null, not an empty allocation.
    char* both = String_Concat("ab", "cd");
    EXPECT_STREQ(both, "abcd");
    VM_MemFree(both);
    char* left = String_Concat(nullptr, "cd");
    EXPECT_STREQ(left, "cd");
    VM_MemFree(left);
    EXPECT_EQ(String_Concat(nullptr, nullptr), nullptr);
    // The bound wins over the terminator: the text has six characters, the count stops at 4.
    EXPECT_EQ(String_LengthBounded("abcdef", 4), 4u);

    // Base 2 is the longest case: 64 digits plus a terminator fit in 72 bytes.
    char buffer[72];
    EXPECT_STREQ(String_FromInt(-5, buffer, 10), "-5");
    // Base 10 writes a sign, while base 16 writes the 64-bit two's complement pattern, so -5
    // becomes sixteen digits ending in b.
    EXPECT_STREQ(String_FromInt(-5, buffer, 16), "fffffffffffffffb");
    EXPECT_STREQ(String_FromInt(255, buffer, 2), "11111111");
    // The lowest int64 has no positive counterpart, so a conversion that simply negates and then
    // writes digits would overflow here.
    EXPECT_STREQ(String_FromInt(INT64_MIN, buffer, 10), "-9223372036854775808");
}

TEST(RValueOwnedPtr, FreeDeletesAnOwnedPointeeOnly)
{
    // Static because a member function of a local class cannot use an ordinary local variable of
    // the enclosing function.
    static int deleted;
    deleted = 0; // also in a repeated run, after the last run's object on the stack went
    struct Owned : RValueOwnedPtr
    {
        ~Owned() override { ++deleted; }
    };
    RValue owned = Kind(VALUE_PTR);
    owned.ptr = new Owned;
    // Ownership is in the flag, not in the kind. The second half of the test has the same kind
    // without the flag, and there RValue_Free must leave the object on the stack alone.
    owned.flags = RVALUE_FLAG_OWNS_PTR;
    RValue_Free(&owned);
    EXPECT_EQ(deleted, 1);

    Owned onStack;
    RValue borrowed = Kind(VALUE_PTR);
    borrowed.ptr = &onStack;
    RValue_Free(&borrowed);
    EXPECT_EQ(deleted, 1);
}

TEST(TextBuffer, GrowsWithRoomForTheTerminator)
{
    // The buffer starts with no storage, so the first reserve has to allocate. Reserving one byte
    // must give a capacity of at least two.
    TextBuffer b{nullptr, 0, 0};
    char* tail = TextBuffer_Reserve(&b, 1);
    EXPECT_GE(b.capacity, 2u); // one byte and its terminator
    tail[0] = 'x';
    // The reserve returns where to write but leaves the length to the caller. The append below
    // starts at this length, so without the update it would write over the x.
    b.length = 1;
    b.data[1] = 0;
    RValue n = I32(42);
    TextBuffer_AppendValue(&b, &n);
    EXPECT_STREQ(b.data, "x42");
    TextBuffer_Free(&b);
    EXPECT_EQ(b.data, nullptr);
    EXPECT_EQ(b.capacity, 0u);
}

// ---------------------------------------------------------------------------
// Compound operators.

namespace
{
// AddInt stands for the += overload that takes a plain int, which has its own behaviour per left
// kind and so gets its own rows.
enum class Op
{
    Add,
    Sub,
    Mul,
    Div,
    AddInt
};

// One row of the operator table. Operands are stored as functions so that they are built when the
// row runs: a stored RValue would share its string holder with the copy under test. Rows that
// expect an error still give a kind and value, namely those the left operand had before, because a
// refused operation must not change it.
struct OpCase
{
    const char* name;
    Op op;
    std::function<RValue()> left;
    std::function<RValue()> right;
    uint32_t kind;     // expected kind of the left value afterwards
    double number;     // for number and bool results
    int64_t integer;   // for int32 and int64 results
    const char* text;  // for string results
    const char* error; // expected script error, or null
};

// Changes l in place. For AddInt just the v32 of r is passed on, so those rows must build their
// right operand with I32.
void Apply(Op op, RValue& l, const RValue& r)
{
    switch (op)
    {
    case Op::Add:
        l += r;
        break;
    case Op::Sub:
        l -= r;
        break;
    case Op::Mul:
        l *= r;
        break;
    case Op::Div:
        l /= r;
        break;
    case Op::AddInt:
        l += r.v32;
        break;
    }
}

constexpr double kInf = std::numeric_limits<double>::infinity();

// The result kind follows mostly from the left operand. A real or bool stays what it is; an int32
// becomes int64 beside an int64 and real beside a real; an int64 becomes real beside a real but
// stays int64 beside a numeric string, so 10 - "4" is the int64 6. A string on the left joins with
// +=, is parsed to a real by -= and /=, and is refused by *=. A number times a string repeats the
// text, 3 * "ab" giving "ababab".
const std::vector<OpCase>& OpCases()
{
    // Integer edge cases: INT32_MAX + 1 wraps to INT32_MIN and stays int32. Division truncates
    // toward zero, so -7 / 2 is -3. The lowest value divided by -1 has no representable quotient
    // and is expected back unchanged. An integer zero divisor raises when the left side is an
    // integer, whereas 1.0 / 0.0 gives infinity. Error texts show a null ptr as null, and the int
    // overload reports its right side as type 0, the real kind. The table is built once, on the
    // first call.
    static const std::vector<OpCase> cases = {
        {"num+num", Op::Add, [] { return Real(1); }, [] { return Real(2.5); }, VALUE_REAL, 3.5, 0, nullptr,
         nullptr},
        {"bool+num keeps bool", Op::Add, [] { return Bool(true); }, [] { return Real(2); }, VALUE_BOOL, 3, 0,
         nullptr, nullptr},
        {"num+numeric string", Op::Add, [] { return Real(1); }, [] { return Str("2.5"); }, VALUE_REAL, 3.5, 0,
         nullptr, nullptr},
        {"num+int64", Op::Add, [] { return Real(1); }, [] { return I64(4); }, VALUE_REAL, 5, 0, nullptr,
         nullptr},
        {"str+str", Op::Add, [] { return Str("ab"); }, [] { return Str("cd"); }, VALUE_STRING, 0, 0, "abcd",
         nullptr},
        {"missing+str", Op::Add, [] { return NullHolderString(); }, [] { return Str("cd"); }, VALUE_STRING, 0,
         0, "cd", nullptr},
        {"str+num", Op::Add, [] { return Str("ab"); }, [] { return Real(1); }, VALUE_STRING, 0, 0, "ab",
         "unable to add a number to string"},
        {"i32+num", Op::Add, [] { return I32(1); }, [] { return Real(2.5); }, VALUE_REAL, 3.5, 0, nullptr,
         nullptr},
        {"i32+i64", Op::Add, [] { return I32(-1); }, [] { return I64(1LL << 40); }, VALUE_INT64, 0,
         (1LL << 40) - 1, nullptr, nullptr},
        {"i32+i32 wraps", Op::Add, [] { return I32(INT32_MAX); }, [] { return I32(1); }, VALUE_INT32, 0,
         INT32_MIN, nullptr, nullptr},
        {"i32+bool", Op::Add, [] { return I32(1); }, [] { return Bool(true); }, VALUE_INT32, 0, 2, nullptr,
         nullptr},
        {"i64+num", Op::Add, [] { return I64(5); }, [] { return Real(0.5); }, VALUE_REAL, 5.5, 0, nullptr,
         nullptr},
        {"i64+i32", Op::Add, [] { return I64(5); }, [] { return I32(-7); }, VALUE_INT64, 0, -2, nullptr,
         nullptr},
        {"undefined+num", Op::Add, [] { return Kind(VALUE_UNDEFINED); }, [] { return Real(1); },
         VALUE_UNDEFINED, 0, 0, nullptr, "invalid type for += lhs=undefined (type=5), rhs=1 (type=0)"},

        {"num-i32", Op::Sub, [] { return Real(5); }, [] { return I32(2); }, VALUE_REAL, 3, 0, nullptr,
         nullptr},
        {"str-num", Op::Sub, [] { return Str("5"); }, [] { return Real(2); }, VALUE_REAL, 3, 0, nullptr,
         nullptr},
        {"i32-num", Op::Sub, [] { return I32(1); }, [] { return Real(0.5); }, VALUE_REAL, 0.5, 0, nullptr,
         nullptr},
        {"i32-i64", Op::Sub, [] { return I32(1); }, [] { return I64(3); }, VALUE_INT64, 0, -2, nullptr,
         nullptr},
        {"i32-i32 wraps", Op::Sub, [] { return I32(INT32_MIN); }, [] { return I32(1); }, VALUE_INT32, 0,
         INT32_MAX, nullptr, nullptr},
        {"i64-str", Op::Sub, [] { return I64(10); }, [] { return Str("4"); }, VALUE_INT64, 0, 6, nullptr,
         nullptr},
        {"ptr-num", Op::Sub, [] { return Kind(VALUE_PTR); }, [] { return Real(1); }, VALUE_PTR, 0, 0, nullptr,
         "invalid type for -= lhs=null (type=3), rhs=1 (type=0)"},

        {"num*str repeats", Op::Mul, [] { return Real(3); }, [] { return Str("ab"); }, VALUE_STRING, 0, 0,
         "ababab", nullptr},
        {"i32*str repeats", Op::Mul, [] { return I32(2); }, [] { return Str("x"); }, VALUE_STRING, 0, 0, "xx",
         nullptr},
        {"negative count repeats nothing", Op::Mul, [] { return I32(-2); }, [] { return Str("x"); },
         VALUE_STRING, 0, 0, "", nullptr},
        {"str*num", Op::Mul, [] { return Str("ab"); }, [] { return Real(3); }, VALUE_STRING, 0, 0, "ab",
         "invalid type for *= lhs=ab (type=1), rhs=3 (type=0)"},
        {"bool*num", Op::Mul, [] { return Bool(true); }, [] { return Real(4); }, VALUE_BOOL, 4, 0, nullptr,
         nullptr},
        {"i32*i32", Op::Mul, [] { return I32(3); }, [] { return I32(4); }, VALUE_INT32, 0, 12, nullptr,
         nullptr},
        {"i32*i64 sign-extends", Op::Mul, [] { return I32(-2); }, [] { return I64(3); }, VALUE_INT64, 0, -6,
         nullptr, nullptr},
        {"i32*num", Op::Mul, [] { return I32(3); }, [] { return Real(0.5); }, VALUE_REAL, 1.5, 0, nullptr,
         nullptr},
        {"i64*i32", Op::Mul, [] { return I64(3); }, [] { return I32(-2); }, VALUE_INT64, 0, -6, nullptr,
         nullptr},
        {"i64*num", Op::Mul, [] { return I64(3); }, [] { return Real(0.5); }, VALUE_REAL, 1.5, 0, nullptr,
         nullptr},

        {"num/0 is infinite", Op::Div, [] { return Real(1); }, [] { return Real(0); }, VALUE_REAL, kInf, 0,
         nullptr, nullptr},
        {"num/ptr", Op::Div, [] { return Real(1); }, [] { return Kind(VALUE_PTR); }, VALUE_REAL, 1, 0,
         nullptr, "invalid type for /= lhs=1 (type=0), rhs=null (type=3)"},
        {"str/num", Op::Div, [] { return Str("9"); }, [] { return Real(3); }, VALUE_REAL, 3, 0, nullptr,
         nullptr},
        {"i32/i32 truncates", Op::Div, [] { return I32(-7); }, [] { return I32(2); }, VALUE_INT32, 0, -3,
         nullptr, nullptr},
        {"i32/0", Op::Div, [] { return I32(7); }, [] { return I32(0); }, VALUE_INT32, 0, 7, nullptr,
         "divide by zero"},
        {"i32/i64 sign-extends", Op::Div, [] { return I32(-6); }, [] { return I64(3); }, VALUE_INT64, 0, -2,
         nullptr, nullptr},
        {"i32/i64 0", Op::Div, [] { return I32(6); }, [] { return I64(0); }, VALUE_INT32, 0, 6, nullptr,
         "divide by zero"},
        {"i32/num", Op::Div, [] { return I32(1); }, [] { return Real(4); }, VALUE_REAL, 0.25, 0, nullptr,
         nullptr},
        {"i32 min/-1", Op::Div, [] { return I32(INT32_MIN); }, [] { return I32(-1); }, VALUE_INT32, 0,
         INT32_MIN, nullptr, nullptr},
        {"i64/0", Op::Div, [] { return I64(9); }, [] { return I32(0); }, VALUE_INT64, 0, 9, nullptr,
         "divide by zero"},
        {"i64 min/-1", Op::Div, [] { return I64(INT64_MIN); }, [] { return I64(-1); }, VALUE_INT64, 0,
         INT64_MIN, nullptr, nullptr},
        {"i64/ptr", Op::Div, [] { return I64(9); }, [] { return Kind(VALUE_PTR); }, VALUE_INT64, 0, 9,
         nullptr, "invalid type for /= lhs=9 (type=10), rhs=null (type=3)"},
        {"i64/num", Op::Div, [] { return I64(9); }, [] { return Real(2); }, VALUE_REAL, 4.5, 0, nullptr,
         nullptr},

        {"num+=int", Op::AddInt, [] { return Real(1); }, [] { return I32(2); }, VALUE_REAL, 3, 0, nullptr,
         nullptr},
        {"i32+=int wraps", Op::AddInt, [] { return I32(INT32_MAX); }, [] { return I32(1); }, VALUE_INT32, 0,
         INT32_MIN, nullptr, nullptr},
        {"i64+=int", Op::AddInt, [] { return I64(1); }, [] { return I32(-3); }, VALUE_INT64, 0, -2, nullptr,
         nullptr},
        {"str+=int", Op::AddInt, [] { return Str("s"); }, [] { return I32(1); }, VALUE_STRING, 0, 0, "s",
         "unable to add a number to string"},
        {"undefined+=int", Op::AddInt, [] { return Kind(VALUE_UNDEFINED); }, [] { return I32(3); },
         VALUE_UNDEFINED, 0, 0, nullptr, "invalid type for += lhs=undefined (type=5), rhs=3 (type=0)"},
    };
    return cases;
}
} // namespace

TEST(RValueCompound, TableOfKindPairs)
{
    for (const OpCase& c : OpCases())
    {
        SCOPED_TRACE(c.name);
        RValue left = c.left();
        RValue right = c.right();
        // Operands are captured by reference, so the state of left after a raised error can still
        // be examined below.
        std::string error = RaisedBy([&] { Apply(c.op, left, right); });
        EXPECT_EQ(error, c.error ? c.error : "");
        // Stops the test on a wrong kind, since the switch below picks the payload member by the
        // expected kind and would otherwise read bits that mean something else.
        ASSERT_EQ(left.Kind(), c.kind);
        switch (c.kind)
        {
        case VALUE_REAL:
        case VALUE_BOOL:
            // Exact comparison works because the expected numbers, such as 3.5 and 0.25, have
            // exact binary forms. It also handles the infinite quotient, where a tolerance check
            // would subtract infinity from infinity and get NaN.
            EXPECT_EQ(left.val, c.number);
            break;
        case VALUE_INT32:
            EXPECT_EQ(left.v32, c.integer);
            break;
        case VALUE_INT64:
            EXPECT_EQ(left.v64, c.integer);
            break;
        case VALUE_STRING:
            EXPECT_EQ(TextOf(left), c.text);
            break;
        // Undefined and ptr results have no payload check; the kind and the error text are what
        // counts for them.
        default:
            break;
        }
    }
}

TEST(RValueCompound, StringTurnedNumberReleasesItsString)
{
    RValue shared = Str("80");
    RValue left = shared;
    EXPECT_EQ(shared.pString->m_refCount, 2);
    // "80" is parsed and halved to 40. Overwriting the payload with a number must first drop the
    // string reference; if it did not, the count checked below would stay at 2 and the text would
    // leak.
    left /= Real(2);
    EXPECT_EQ(left.Kind(), VALUE_REAL);
    EXPECT_EQ(left.val, 40);
    EXPECT_EQ(shared.pString->m_refCount, 1);
}

// ---------------------------------------------------------------------------
// Comparison.

namespace
{
// raise decides what happens when text cannot be converted to a number: an error, or a quiet 1. It
// does not silence everything, since the unset rows expect their error with raise false. The
// expected result is ignored in a row that names an error.
struct CompareCase
{
    const char* name;
    std::function<RValue()> a;
    std::function<RValue()> b;
    bool raise;
    int expected;
    const char* error;
};
} // namespace

TEST(RValueCompare, TableOfKindPairs)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Two distinct addresses for the object row. Being static, the array can be named in lambdas
    // that capture nothing.
    static int cell[2];
    // Beyond -1, 0 and 1, a number against undefined gives -2. A result of 1 can mean unequal
    // without an order, so swapping operands need not flip the sign. Int32 order comes from a
    // wrapping difference: INT32_MIN - 1 becomes INT32_MAX, hence 1. Pointers run the other way
    // from numbers, 16 against 32 giving 1. Real against int32 is done in single precision, where
    // 7.0000001 rounds to 7. Text compares by unsigned byte, so 0xC3, 195, sorts above "a", 97,
    // although a signed char would make it negative.
    const std::vector<CompareCase> cases = {
        {"NaN/NaN", [=] { return Real(nan); }, [=] { return Real(nan); }, true, 1, nullptr},
        {"inf/inf", [] { return Real(kInf); }, [] { return Real(kInf); }, true, 0, nullptr},
        {"within epsilon", [] { return Real(1.0); }, [] { return Real(1.000001); }, true, 0, nullptr},
        {"less", [] { return Real(1); }, [] { return Real(2); }, true, -1, nullptr},
        {"greater", [] { return Real(2); }, [] { return Real(1); }, true, 1, nullptr},
        {"bool/num", [] { return Bool(true); }, [] { return Real(1); }, true, 0, nullptr},
        {"num/i64", [] { return Real(3); }, [] { return I64(4); }, true, -1, nullptr},
        {"NaN/i64", [=] { return Real(nan); }, [] { return I64(4); }, true, 1, nullptr},
        {"num/i32 single precision", [] { return Real(7.0000001); }, [] { return I32(7); }, true, 0, nullptr},
        {"i32/num single precision", [] { return I32(7); }, [] { return Real(7.0000001); }, true, 0, nullptr},
        {"num/ref", [] { return Real(3); }, [] { return Ref(2, 0x1000001); }, true, 1, nullptr},
        {"i32/i32", [] { return I32(3); }, [] { return I32(3); }, true, 0, nullptr},
        {"i32/i32 wraps", [] { return I32(INT32_MIN); }, [] { return I32(1); }, true, 1, nullptr},
        {"bool/i32", [] { return Bool(true); }, [] { return I32(1); }, true, 0, nullptr},
        {"i32/bool", [] { return I32(0); }, [] { return Bool(true); }, true, -1, nullptr},
        {"i32/i64", [] { return I32(-1); }, [] { return I64(0); }, true, -1, nullptr},
        {"i64/bool", [] { return I64(2); }, [] { return Bool(true); }, true, 1, nullptr},
        {"ref/ref", [] { return Ref(1, 0x1000001); }, [] { return Ref(1, 0x1000001); }, true, 0, nullptr},
        {"ref/i32", [] { return Ref(5, 0x1000001); }, [] { return I32(5); }, true, 1, nullptr},
        {"i32/ref", [] { return I32(5); }, [] { return Ref(5, 0x1000001); }, true, 1, nullptr},
        {"str/num", [] { return Str("10"); }, [] { return Real(10); }, true, 0, nullptr},
        {"num/str", [] { return Real(9); }, [] { return Str("10"); }, true, -1, nullptr},
        {"bad str/num silent", [] { return Str("abc"); }, [] { return Real(1); }, false, 1, nullptr},
        {"bad str/num raises", [] { return Str("abc"); }, [] { return Real(1); }, true, 1,
         "unable to convert string \"abc\" to float"},
        {"str/i32", [] { return Str("5"); }, [] { return I32(6); }, true, -1, nullptr},
        {"i64/str", [] { return I64(7); }, [] { return Str("0b111"); }, true, 0, nullptr},
        {"str/bool", [] { return Str("TRUE"); }, [] { return Bool(true); }, true, 0, nullptr},
        {"str/str", [] { return Str("a"); }, [] { return Str("b"); }, true, -1, nullptr},
        {"str/str unsigned", [] { return Str("\xC3"); }, [] { return Str("a"); }, true, 1, nullptr},
        {"missing/empty", [] { return NullHolderString(); }, [] { return Str(""); }, true, 0, nullptr},
        {"missing/missing", [] { return NullHolderString(); }, [] { return NullHolderString(); }, true, 0,
         nullptr},
        {"missing/text", [] { return NullHolderString(); }, [] { return Str("x"); }, true, 1, nullptr},
        {"text/missing", [] { return Str("x"); }, [] { return NullHolderString(); }, true, 1, nullptr},
        {"null array/undefined", [] { return Kind(VALUE_ARRAY); }, [] { return Kind(VALUE_UNDEFINED); }, true,
         0, nullptr},
        {"undefined/undefined", [] { return Kind(VALUE_UNDEFINED); }, [] { return Kind(VALUE_UNDEFINED); },
         true, 0, nullptr},
        {"undefined/num", [] { return Kind(VALUE_UNDEFINED); }, [] { return Real(1); }, true, -2, nullptr},
        {"i64/undefined", [] { return I64(1); }, [] { return Kind(VALUE_UNDEFINED); }, true, -2, nullptr},
        {"ptr/ptr equal", [] { return Kind(VALUE_PTR, 16); }, [] { return Kind(VALUE_PTR, 16); }, true, 0,
         nullptr},
        {"ptr below", [] { return Kind(VALUE_PTR, 16); }, [] { return Kind(VALUE_PTR, 32); }, true, 1,
         nullptr},
        {"ptr above", [] { return Kind(VALUE_PTR, 32); }, [] { return Kind(VALUE_PTR, 16); }, true, -1,
         nullptr},
        {"unset/num", [] { return Kind(VALUE_UNSET); }, [] { return Real(1); }, false, 0,
         "Cannot compare unset variables"},
        {"unset/unset", [] { return Kind(VALUE_UNSET); }, [] { return Kind(VALUE_UNSET); }, false, 0,
         "Cannot compare unset variables"},
        {"null/null", [] { return Kind(VALUE_NULL); }, [] { return Kind(VALUE_NULL); }, true, 1, nullptr},
        {"num/null", [] { return Real(0); }, [] { return Kind(VALUE_NULL); }, true, -1, nullptr},
        {"str/undefined", [] { return Str(""); }, [] { return Kind(VALUE_UNDEFINED); }, true, 1, nullptr},
        {"unset/str", [] { return Kind(VALUE_UNSET); }, [] { return Str(""); }, true, 1, nullptr},
        {"object/object", [] { return Kind(VALUE_OBJECT, reinterpret_cast<intptr_t>(&cell[0])); },
         [] { return Kind(VALUE_OBJECT, reinterpret_cast<intptr_t>(&cell[1])); }, true, 1, nullptr},
    };
    for (const CompareCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        RValue a = c.a();
        RValue b = c.b();
        // No row expects 99, so a comparison that never assigned its result cannot pass by
        // accident.
        int result = 99;
        std::string error = RaisedBy([&] { result = RValue_Compare(&a, &b, g_GMLMathEpsilon, c.raise); });
        EXPECT_EQ(error, c.error ? c.error : "");
        // After a raised error the assignment in the lambda did not happen and result still holds
        // 99, so there is nothing to check.
        if (!c.error)
        {
            EXPECT_EQ(result, c.expected);
        }
    }
}

class RValueArrayTest : public GCFixture
{
  protected:
    RValue NewArray()
    {
        RValue v;
        RValue_SetArray(&v, Array_Create());
        // The holder is rooted before the value is handed to the test, so a collection during the
        // test finds the array reachable.
        Root(v.pArray->m_pHolder);
        return v;
    }
};

TEST_F(RValueArrayTest, ComparesByIdentityAndRefusesNumbers)
{
    RValue a = NewArray();
    RValue b = NewArray();
    RValue undefined = Kind(VALUE_UNDEFINED);
    RValue one = Real(1);
    EXPECT_EQ(RValue_Compare(&a, &a, g_GMLMathEpsilon, true), 0);
    // Both arrays are empty, yet they differ: contents are not compared. Likewise a real array
    // differs from undefined, while the comparison table expects a null array to equal it.
    EXPECT_EQ(RValue_Compare(&a, &b, g_GMLMathEpsilon, true), 1);
    EXPECT_EQ(RValue_Compare(&a, &undefined, g_GMLMathEpsilon, true), 1);
    EXPECT_EQ(RValue_Compare(&undefined, &a, g_GMLMathEpsilon, true), 1);
    // With raise off, an array against a number is merely unequal; the same pairing with raise on
    // is an error.
    EXPECT_EQ(RValue_Compare(&a, &one, g_GMLMathEpsilon, false), 1);
    EXPECT_EQ(RaisedBy([&] { RValue_Compare(&one, &a, g_GMLMathEpsilon, true); }), "Illegal array use");
}

TEST_F(RValueArrayTest, WritingPastTheEndGrowsWithZeroes)
{
    RValue a = NewArray();
    RValue seven = Real(7);
    // Writing index 5 of an empty array makes the length 6. The five skipped items must become
    // real zeroes, not undefined.
    Array_SetElement(&a, &seven, nullptr, 5);
    ASSERT_EQ(RValueArray_Length(a.pArray), 6);
    for (int i = 0; i < 5; ++i)
    {
        EXPECT_EQ(RValueArray_Item(a.pArray, i)->Kind(), VALUE_REAL);
        EXPECT_EQ(RValueArray_Item(a.pArray, i)->val, 0.0);
    }
    EXPECT_EQ(RValueArray_Item(a.pArray, 5)->val, 7.0);

    Array_SetElement(&a, &seven, nullptr, -1); // recorded, nothing written
    // The refused index is reported through a global record holding the index and the length at
    // that moment, so the values are read right after the call.
    EXPECT_EQ(g_ArrayRangeError.flag, 1);
    EXPECT_EQ(g_ArrayRangeError.index, -1);
    EXPECT_EQ(g_ArrayRangeError.length, 6);
    EXPECT_EQ(RValueArray_Length(a.pArray), 6);

    // A source inside the items that growth moves is read from its new place.
    RValue s = Str("kept");
    Array_SetElement(&a, &s, nullptr, 0);
    Array_SetElement(&a, RValueArray_Item(a.pArray, 0), nullptr, 100);
    EXPECT_EQ(TextOf(*RValueArray_Item(a.pArray, 100)), "kept");
}

TEST_F(RValueArrayTest, ImmutableArrayRefusesWrites)
{
    RValue a = NewArray();
    a.pArray->m_flags |= RValueArray::FLAG_IMMUTABLE;
    RValue one = Real(1);
    // Taken from the array instead of assumed, so the check below holds whatever length a new
    // array has.
    const int32_t length = a.pArray->m_Length;
    EXPECT_EQ(RaisedBy([&] { Array_SetElement(&a, &one, nullptr, 0); }),
              "Unable to write to immutable array");
    // A silenced raise returns, and the array must still be left as it was.
    {
        ErrorSilenceScope silence;
        // The index is past the end on purpose: a write that got through would have to grow the
        // array, which the length check would notice.
        Array_SetElement(&a, &one, nullptr, length + 2);
    }
    EXPECT_EQ(a.pArray->m_Length, length);
}

TEST_F(RValueArrayTest, CopyOnWriteGivesAnotherOwnerItsOwnCopy)
{
    // Without copy-on-write the rest of the test has no meaning, so it stops here, before the
    // global owner is changed.
    ASSERT_TRUE(g_fCopyOnWriteEnabled);
    int64_t savedOwner = g_CurrentArrayOwner;

    // Frame 1 makes an array and writes to it in place.
    g_CurrentArrayOwner = 1;
    RValue mine;
    RValue one = Real(1), two = Real(2);
    // mine holds no array yet; the write creates one. The next write comes from the same owner and
    // so must keep the same array.
    Array_SetValue(&mine, &one, nullptr, 0);
    Root(mine.pArray->m_pHolder);
    RValueArray* original = mine.pArray;
    Array_SetValue(&mine, &two, nullptr, 1);
    EXPECT_EQ(mine.pArray, original);
    // Shared as an array literal is: made with one holder more.
    ++original->m_refCount;

    // Frame 2 receives it, then writes an element: only its copy changes.
    g_CurrentArrayOwner = 2;
    RValue theirs = Kind(VALUE_ARRAY);
    RValue_SetArray(&theirs, Array_Create());
    Root(theirs.pArray->m_pHolder);
    // With ARRAY_INDEX_NONE the whole value is replaced, not one element. Both variables now refer
    // to the same array, and nothing has been copied yet.
    Array_SetValue(&theirs, &mine, nullptr, ARRAY_INDEX_NONE);
    EXPECT_EQ(theirs.pArray, original);
    RValue nine = Real(9);
    Array_SetValue(&theirs, &nine, nullptr, 0);
    // The write has just put a new array into theirs, which the earlier roots do not cover.
    Root(theirs.pArray->m_pHolder);
    EXPECT_NE(theirs.pArray, original);
    EXPECT_EQ(theirs.pArray->m_Owner, 2);
    EXPECT_EQ(RValueArray_Item(theirs.pArray, 0)->val, 9.0);
    // Item 1 was not written by frame 2, so its 2 shows that the copy took over the existing
    // items; item 0 of the original still being 1 shows that the write stayed out of it.
    EXPECT_EQ(RValueArray_Item(theirs.pArray, 1)->val, 2.0);
    EXPECT_EQ(RValueArray_Item(original, 0)->val, 1.0);

    // Writing again in frame 2 writes the copy in place.
    RValueArray* copy = theirs.pArray;
    // The copy now belongs to owner 2, the current one, so a second write has no reason to copy
    // again.
    Array_SetValue(&theirs, &one, nullptr, 1);
    EXPECT_EQ(theirs.pArray, copy);
    // The owner is global state that array writes depend on, so later tests need the earlier value
    // back.
    g_CurrentArrayOwner = savedOwner;
}

TEST(ValueSlots, SlotsTakenAcrossManyBlocksAreDistinctAndHoldWhatIsStored)
{
    // Past two blocks of slots the pool takes blocks allocated a step ahead.
    constexpr int32_t kCount = 65535 * 4;
    std::vector<RValue*> slots;
    for (int32_t i = 0; i < kCount; ++i)
    {
        RValue* slot = ObjectModel_AllocSlot();
        slot->val = double(i);
        slot->flags = 0;
        slot->kind = VALUE_REAL;
        slots.push_back(slot);
    }
    // Mismatches are counted and checked once, which keeps a failure to one message instead of up
    // to 262140.
    int32_t wrong = 0;
    for (int32_t i = 0; i < kCount; ++i)
        wrong += slots[size_t(i)]->Kind() != VALUE_REAL || slots[size_t(i)]->val != double(i);
    EXPECT_EQ(wrong, 0);
    std::vector<RValue*> sorted = slots;
    // Sorting puts equal addresses next to each other, so looking at neighbours is enough to find
    // a slot that was handed out twice.
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
    for (RValue* slot : slots)
        ObjectModel_RecycleSlot(slot);
}

TEST(ValueSlots, RecycledSlotsAreReusedFirst)
{
    RValue* a = ObjectModel_AllocSlot();
    // Gives the slot a string, so that recycling has something to release before the slot turns
    // undefined.
    RValue_SetString(a, "x");
    // The pool is shared with other tests, which may have left recycled slots behind, so the
    // change in the count is checked and not its absolute value.
    int64_t before = ObjectModel_RecycledSlotCount();
    ObjectModel_RecycleSlot(a);
    // Reading the slot after it was recycled is possible because its memory stays with the pool.
    EXPECT_EQ(a->Kind(), VALUE_UNDEFINED);
    EXPECT_EQ(ObjectModel_RecycledSlotCount(), before + 1);
    EXPECT_EQ(ObjectModel_AllocSlot(), a);
    // Slots must start on a 16-byte boundary, matching the size of the cell.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 16, 0u);
    EXPECT_GT(ObjectModel_SlotBytesFree(), 0);
}
