/*
 * Runs the stack machine's two-operand operators. A handler reads the instruction word, and its
 * mode bits send it either to the typed path, which resolves both stack items, computes and
 * pushes, or to the value path, which converts script values first as JavaScript does. The right
 * operand lies at sp and the left one above it, so both paths read right then left, and both
 * release the items only once the result is made, because operands borrow their strings from the
 * stack. The lookups near the end share none of this: they pick ready-made handlers from
 * per-operator tables by opcode index.
 */
#include "Files/Base/ObjectRuntime.h"
#include "Files/Code/Error.h"
#include "Files/Code/VM.h"
#include "Files/Code/VM_Element.h"
#include "Files/Code/VM_Internal.h"
#include "Files/Code/VM_NumberForms.h"
#include "Files/Code/VM_NumberSteps.h"
#include "Files/Variable/Arrays.h"
#include "Files/Variable/Conversions.h"
#include "Libs/NumberText.h"

#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

// The binary operators: typed forms on raw stack items, and value forms that
// convert script values.

namespace
{

// Effective operand types of the typed form.
enum Eff
{
    E_DOUBLE,
    E_INT,
    E_LONG,
    E_BOOL,
    E_STRING,
    E_NONE, // float and types without a rule
};

// One resolved operand. type says which field counts: d for E_DOUBLE, i for E_INT, E_LONG and
// E_BOOL, s for E_STRING. s is borrowed from the stack item, so it must not be used after the
// items are released.
struct Operand
{
    Eff type;
    double d;
    int64_t i;
    RefCountedString* s;
};

// Error texts of one operator's typed form. The two prefixes are joined with a reason such as
// "undefined value"; the other texts are shown whole. A null stringRightVar makes Resolve fall
// back to stringText.
struct OpText
{
    const char* name;           // "DoAdd"
    const char* right;          // prefix of right-hand variable errors
    const char* left;           // prefix of left-hand variable errors
    const char* noRule;         // pair without a rule
    const char* stringText;     // unparsable string (left or item)
    const char* stringRightVar; // unparsable right-hand variable string
};

// Indexed directly by Op, so the rows must stay in the order of the Op values. The add and
// multiply rows have no string texts because Resolve leaves strings unparsed for those two.
const OpText kText[] = {
    {"DoAdd", "DoAdd :1: ", "DoAdd :2: ", "DoAdd :: Execution Error", nullptr, nullptr},
    {"DoSub", "DoSub :1: ", "DoSub :2: ", "DoSub:: Execution Error",
     "DoSub :: Execution Engine - Cannot operate on string type", nullptr},
    {"DoMul", "", "", "DoMul :: Execution Error", nullptr, nullptr},
    {"DoDiv", "DoDiv :1: ", "DoDiv :2: ", "DoDiv :: Execution Error",
     "DoDiv :: Execution Engine - Cannot operate on string type",
     "DoDiv :1: Execution Engine - Cannot operate on string type"},
    {"DoRem", "DoRem :1: ", "DoRem :2: ", "DoRem :: Execution Error",
     "DoRem :: Execution Engine - Cannot operate on string type",
     "DoRem :1: Execution Engine - Cannot operate on string type"},
    {"DoMod", "DoMod :1: ", "DoMod :2: ", "DoMod :: Execution Error",
     "DoMod :: Execution Engine - Cannot operate on string type", nullptr},
    {"DoAnd", "DoAnd :1: ", "DoAnd :2: ", "DoAnd :: Execution Error",
     "DoAnd :: Execution Engine - Cannot operate on string type", nullptr},
    {"DoOr", "DoOr :1: ", "DoOr :2: ", "DoOr :: Execution Error",
     "DoOr :: Execution Engine - Cannot operate on string type", nullptr},
    {"DoXor", "DoXor :1: ", "DoXor :2: ", "DoXor :: Execution Error",
     "DoXor :: Execution Engine - Cannot operate on string type", nullptr},
    {"DoShl", "DoShl :: ", "DoShl :2: ", "DoShl :: Execution Error",
     "DoShl :: Execution Engine - Cannot operate on string type", nullptr},
    {"DoShr", "DoShr :1: ", "DoShr :2: ", "DoShr :: Execution Error",
     "DoShr :: Execution Engine - Cannot operate on string type", nullptr},
};


// Gives "" for a null holder or a holder without text, so callers can parse or print the result
// unchecked. The pointer belongs to the holder.
const char* TextOf(const RefCountedString* s)
{
    return s && s->Text() ? s->Text() : "";
}

// Resolves the item at p to its effective type; false after a fatal error.
bool Resolve(VMContext* c, Op op, uint8_t* p, uint32_t type, bool right, Operand* o)
{
    // All three fields are cleared first, so the ones that the type does not select hold zero or
    // null rather than stray data.
    o->d = 0;
    o->i = 0;
    o->s = nullptr;
    switch (type)
    {
    case VMT_DOUBLE:
        o->type = E_DOUBLE;
        o->d = VM_Read<double>(p);
        break;
    case VMT_INT:
        o->type = E_INT;
        o->i = VM_Read<int32_t>(p);
        break;
    case VMT_LONG:
        o->type = E_LONG;
        o->i = VM_Read<int64_t>(p);
        break;
    case VMT_BOOL:
        o->type = E_BOOL;
        // The stored number is kept as it is, not reduced to 0 or 1; the bool cases in Compute do
        // their own tests on it.
        o->i = VM_Read<int32_t>(p);
        break;
    case VMT_STRING:
        o->type = E_STRING;
        o->s = VM_Read<RefCountedString*>(p);
        break;
    case VMT_VAR:
    {
        // A value item may lie 4 bytes off a value's alignment (above an
        // int32 item): it is read through a copy.
        BorrowedValue held;
        // A raw byte copy takes no reference: a string pointer read from it is still owned by the
        // stack item.
        std::memcpy(static_cast<void*>(&held.v), p, 16);
        const RValue* v = &held.v;
        const char* prefix = right ? kText[op].right : kText[op].left;
        const char* what = nullptr;
        switch (v->Kind())
        {
        case VALUE_REAL:
        case VALUE_BOOL:
            // A script value's bool sits in the same double field as a real and is treated as one.
            // E_BOOL therefore comes only from VMT_BOOL items, and true + 1 on script values is a
            // real addition giving 2.
            o->type = E_DOUBLE;
            o->d = v->val;
            break;
        case VALUE_INT32:
            o->type = E_INT;
            o->i = v->v32;
            break;
        case VALUE_INT64:
            o->type = E_LONG;
            o->i = v->v64;
            break;
        case VALUE_STRING:
            o->type = E_STRING;
            o->s = v->pString;
            break;
        case VALUE_ARRAY:
            what = (op == MUL && !right) ? "Variable is malformed" : "illegal array use";
            break;
        case VALUE_PTR:
            what = "illegal pointer use";
            break;
        case VALUE_UNDEFINED:
            what = "undefined value";
            break;
        default:
            what = op == MUL ? "Variable is malformed" : "Malformed variable";
            break;
        }
        // A reason set above means the kind cannot be an operand. The items stay on the stack, as
        // Resolve never releases anything.
        if (what)
        {
            VM_Error(c, "%s%s", prefix, what);
            return false;
        }
        break;
    }
    default:
        o->type = E_NONE;
        break;
    }
    // Strings become reals here for the other operators, so Compute meets E_STRING only in add and
    // multiply. "12" - 2 thus arrives as the real 12 and yields the real 10.
    if (o->type == E_STRING && op != ADD && op != MUL)
    {
        double d = 0;
        if (!String_ParseReal(TextOf(o->s), &d))
        {
            Error_Raise("unable to convert string \"%s\" to float", TextOf(o->s));
            // The text for the right-hand variable applies only to a string inside a value item; a
            // plain string item on the right gets the general text.
            VM_Error(c, "%s",
                     right && type == VMT_VAR && kText[op].stringRightVar ? kText[op].stringRightVar
                                                                          : kText[op].stringText);
            return false;
        }
        o->type = E_DOUBLE;
        o->d = d;
    }
    return true;
}

// Text that does not parse counts as 0 and raises nothing, unlike the parsing in Resolve, which
// ends in an error.
int64_t ParseInt64(const char* text)
{
    bool ok = false;
    const int64_t v = String_ToInt64(text, true, &ok);
    return ok ? v : 0;
}

// What Compute hands to Typed. Besides a value it can carry two refusals: zero set means a divisor
// taken as zero, and E_NONE with zero unset means the pair of types has no rule. When s is set, it
// comes with a reference that passes to the pushed item.
struct Result
{
    Eff type = E_NONE;
    double d = 0;
    int64_t i = 0;
    RefCountedString* s = nullptr;
    bool zero = false;
};

Result Dbl(double d)
{
    Result r;
    r.type = E_DOUBLE;
    r.d = d;
    return r;
}
// Keeps the low 32 bits, so results wrap as 32-bit arithmetic does: 2147483647 + 1 arrives as
// 2147483648 and is stored as -2147483648.
Result Int(int64_t i)
{
    Result r;
    r.type = E_INT;
    r.i = int32_t(uint32_t(uint64_t(i)));
    return r;
}
Result Long(int64_t i)
{
    Result r;
    r.type = E_LONG;
    r.i = i;
    return r;
}
// type stays E_NONE here, which is why Typed has to test zero before it tests for a missing rule.
Result Zero()
{
    Result r;
    r.zero = true;
    return r;
}

// For numeric operands only: a string would read as 0. An int64 beyond 2^53 in magnitude may be
// rounded on the way to double.
double AsDouble(const Operand& o)
{
    return o.type == E_DOUBLE ? o.d : double(o.i);
}

// The numeric result type of a pair (E_NONE: no rule).
Eff NumericType(Eff l, Eff r)
{
    // Bools and strings are not numeric, so a pair holding one gets E_NONE and needs a case of its
    // own in Compute. Otherwise the wider type wins, double over int64 over int32: int32 with
    // int64 gives E_LONG.
    const bool ln = l == E_DOUBLE || l == E_INT || l == E_LONG;
    const bool rn = r == E_DOUBLE || r == E_INT || r == E_LONG;
    if (!ln || !rn) return E_NONE;
    if (l == E_DOUBLE || r == E_DOUBLE) return E_DOUBLE;
    if (l == E_LONG || r == E_LONG) return E_LONG;
    return E_INT;
}

// Builds the text n times over in a new holder, which the caller then owns: "ab" with 3 gives
// "ababab". The source string is only read and keeps its references.
RefCountedString* Repeat(const RefCountedString* text, int64_t n)
{
    const uint64_t length = text && text->Text() ? text->Length() : 0;
    // A count of zero or less, or an empty text, gives a fresh empty string. The early return also
    // keeps length from being 0 in the division below.
    if (n <= 0 || length == 0) return RefCountedString_New("");
    // Beyond what a string can hold the result is cut at the largest whole repetition.
    const uint64_t limit = 0x7FFFFFFFu;
    // With a text of 2 bytes, limit / length allows 1073741823 repetitions, 2147483646 bytes, so
    // no partial copy ends the result. The product is taken in 64 bits so that the comparison sees
    // its true size.
    if (uint64_t(n) * length > limit) n = int64_t(limit / length);
    auto* holder = new RefCountedString;
    RefCountedString_Reserve(holder, uint32_t(uint64_t(n) * length));
    for (int64_t k = 0; k < n; ++k)
        std::memcpy(holder->m_thing + k * int64_t(length), text->Text(), length);
    // The terminator lies one byte past the length asked of RefCountedString_Reserve, so that call
    // has to leave room for it.
    holder->m_thing[uint64_t(n) * length] = 0;
    return holder;
}

// The smallest int64 % -1 overflows in C++, and a remainder by -1 is 0 in any case, so that
// divisor is answered without dividing. b must not be 0; the callers test that first.
inline int64_t Rem64(int64_t a, int64_t b)
{
    return b == -1 ? 0 : a % b;
}

// Computes from two resolved operands without touching the stack or raising errors; refusals
// travel in the Result. The operand types decide both the width of the arithmetic and the type of
// the result. unsignedShift matters to SHR alone.
Result Compute(Op op, const Operand& l, const Operand& r, bool unsignedShift)
{
    const Eff nt = NumericType(l.type, r.type);
    switch (op)
    {
    case ADD:
        if (l.type == E_STRING && r.type == E_STRING)
        {
            Result res;
            res.type = E_STRING;
            res.s = VM_ConcatStrings(l.s, r.s);
            return res;
        }
        // Only a string on the right is converted to the left operand's type. A string on the left
        // of a number drops through to the empty Result, since NumericType gives E_NONE for it.
        if (r.type == E_STRING)
        {
            if (l.type == E_DOUBLE)
            {
                bool ok = false;
                double parsed = String_ToReal(TextOf(r.s), true, &ok);
                // The parsed number goes through Trunc32 before it is added, so its fraction is
                // lost: 1.5 + "2.7" gives 3.5. Unparsable text adds 0.
                return Dbl(l.d + double(Trunc32(ok ? parsed : 0.0)));
            }
            if (l.type == E_INT) return Int(l.i + int32_t(uint32_t(uint64_t(ParseInt64(TextOf(r.s))))));
            // The addition is done unsigned because signed overflow is undefined in C++; the cast
            // back gives the wrapped int64.
            if (l.type == E_LONG) return Long(int64_t(uint64_t(l.i) + uint64_t(ParseInt64(TextOf(r.s)))));
            return Result{};
        }
        // VM_AddReals rather than a plain +, so that two NaN operands give the right one's NaN
        // here as on the other paths.
        if (nt == E_DOUBLE) return Dbl(VM_AddReals(AsDouble(l), AsDouble(r)));
        // E_INT means both operands came from int32, so their sum fits int64 easily and Int does
        // the wrapping.
        if (nt == E_INT) return Int(l.i + r.i);
        if (nt == E_LONG) return Long(int64_t(uint64_t(l.i) + uint64_t(r.i)));
        return Result{};
    case SUB:
        if (nt == E_DOUBLE) return Dbl(AsDouble(l) - AsDouble(r));
        if (nt == E_INT) return Int(l.i - r.i);
        if (nt == E_LONG) return Long(int64_t(uint64_t(l.i) - uint64_t(r.i)));
        return Result{};
    case MUL:
        // A number on the left repeats the string on the right. An int64 count or a string on the
        // left matches no case and ends as a missing rule.
        if (r.type == E_STRING && (l.type == E_DOUBLE || l.type == E_INT))
        {
            Result res;
            res.type = E_STRING;
            res.s = Repeat(r.s, l.type == E_DOUBLE ? Trunc32(l.d) : l.i);
            return res;
        }
        if (nt == E_DOUBLE) return Dbl(VM_MulReals(AsDouble(l), AsDouble(r)));
        if (nt == E_INT) return Int(int64_t(uint64_t(l.i) * uint64_t(r.i)));
        if (nt == E_LONG) return Long(int64_t(uint64_t(l.i) * uint64_t(r.i)));
        return Result{};
    case DIV:
        // Reals divide without a zero test: 1.0 / 0 is infinity and 0.0 / 0 is NaN. Only the two
        // integer types report a zero divisor.
        if (nt == E_DOUBLE) return Dbl(AsDouble(l) / AsDouble(r));
        if (nt == E_NONE) return Result{};
        if (r.i == 0) return Zero();
        // VM_Quot covers division by -1. For int32 operands, -2147483648 / -1 gives 2147483648 in
        // 64 bits, which Int wraps back to -2147483648.
        return nt == E_INT ? Int(VM_Quot(int32_t(l.i), int32_t(r.i))) : Long(VM_Quot(l.i, r.i));
    case REM:
    {
        if (nt == E_NONE) return Result{};
        // A real divisor counts as zero when its magnitude truncates to 0, so 0.9 is refused just
        // like 0.
        if (r.type == E_DOUBLE ? Trunc32(std::fabs(r.d)) == 0 : r.i == 0) return Zero();
        if (l.type == E_DOUBLE && r.type == E_DOUBLE)
        {
            // The divisor is tested again because this truncation differs from the one in the test
            // above, and VM_Quot must not be given 0.
            const int64_t b = Trunc(r.d);
            return b == 0 ? Zero() : Dbl(double(VM_Quot(Trunc(l.d), b)));
        }
        if (l.type == E_INT && r.type == E_DOUBLE) return Dbl(double(VM_Quot(int32_t(l.i), Trunc32(r.d))));
        if (l.type == E_DOUBLE && r.type == E_INT) return Dbl(double(VM_Quot(Trunc(l.d), r.i)));
        if (l.type == E_LONG && r.type == E_DOUBLE)
        {
            const int64_t b = Trunc(r.d);
            return b == 0 ? Zero() : Dbl(double(VM_Quot(l.i, b)));
        }
        // A real divided by an int64 gives an int64, while an int64 divided by a real gives a
        // real: 7.9 by the int64 2 is the int64 3. The branches before this one must therefore
        // stay ahead of the general return below.
        if (l.type == E_DOUBLE && r.type == E_LONG) return Long(VM_Quot(Trunc(l.d), r.i));
        return nt == E_INT ? Int(VM_Quot(int32_t(l.i), int32_t(r.i))) : Long(VM_Quot(l.i, r.i));
    }
    case MOD:
        if (nt == E_DOUBLE)
        {
            const double b = AsDouble(r);
            // A divisor closer to zero than 1e-10 is reported as zero. NaN fails this comparison,
            // so it goes on to the remainder and yields NaN.
            if (std::fabs(b) < 1e-10) return Zero();
            return Dbl(VM_NumberMod(AsDouble(l), b));
        }
        if (nt == E_NONE) return Result{};
        if (r.i == 0) return Zero();
        // The remainder takes the sign of the dividend, as in C++: -7 by 3 gives -1.
        return nt == E_INT ? Int(Rem64(int32_t(l.i), int32_t(r.i))) : Long(Rem64(l.i, r.i));
    case AND:
    case OR:
    case XOR:
    {
        auto apply = [op](int64_t a, int64_t b) {
            return op == AND ? (a & b) : op == OR ? (a | b) : (a ^ b);
        };
        // Two bools combine by truth, not by bits: stored values 2 and 1 give true for and, where
        // 2 & 1 would be 0. The result stays a bool.
        if (l.type == E_BOOL && r.type == E_BOOL)
        {
            const bool a = l.i != 0, b = r.i != 0;
            Result res;
            res.type = E_BOOL;
            res.i = op == AND ? (a && b) : op == OR ? (a || b) : (a != b);
            return res;
        }
        // Bool with real has a rule for and and or only. Xor of such a pair, or a bool with an
        // integer, falls to E_NONE below.
        if (op != XOR &&
            ((l.type == E_BOOL && r.type == E_DOUBLE) || (l.type == E_DOUBLE && r.type == E_BOOL)))
        {
            const Operand& b = l.type == E_BOOL ? l : r;
            const Operand& d = l.type == E_DOUBLE ? l : r;
            // And uses the bool's stored number bit for bit, whereas or counts it as 1 only if it
            // is exactly 1. True or 6.0 gives 7.0.
            const int64_t bv = op == AND ? int64_t(int32_t(b.i)) : (b.i == 1 ? 1 : 0);
            return Dbl(double(apply(Trunc(d.d), bv)));
        }
        if (nt == E_NONE) return Result{};
        // Reals lose their fraction before the bit operation, and one real operand makes the
        // result real: 6.9 & 3 works on 6 and 3 and gives 2.0.
        const int64_t a = l.type == E_DOUBLE ? Trunc(l.d) : l.i;
        const int64_t b = r.type == E_DOUBLE ? Trunc(r.d) : r.i;
        if (nt == E_DOUBLE) return Dbl(double(apply(a, b)));
        return nt == E_INT ? Int(apply(a, b)) : Long(apply(a, b));
    }
    case SHL:
    case SHR:
    {
        if (nt == E_NONE) return Result{};
        const int64_t count = r.type == E_DOUBLE ? Trunc(r.d) : r.i;
        // An int32 on the left shifts in 32 bits with the count cut to five bits, so 1 << 33 acts
        // as 1 << 1 and gives 2. With an int64 count the left operand is widened and shifted in 64
        // bits below instead.
        if (l.type == E_INT && (r.type == E_INT || r.type == E_DOUBLE))
        {
            int32_t v = int32_t(l.i);
            if (op == SHL)
                v = int32_t(uint32_t(v) << (count & 31));
            else
            {
                v >>= (count & 31);
                if (unsignedShift) v &= 0x7FFFFFFF;
            }
            return nt == E_DOUBLE ? Dbl(double(v)) : Int(v);
        }
        // Here the count is cut to six bits. A real on the left is truncated first and the result
        // turned back into a real: 5.7 << 1 gives 10.0.
        int64_t v = l.type == E_DOUBLE ? Trunc(l.d) : l.i;
        if (op == SHL)
            v = VM_Shl64(v, count);
        else
        {
            v >>= (count & 63);
            if (unsignedShift) v &= 0x7FFFFFFFFFFFFFFFll;
        }
        return nt == E_DOUBLE ? Dbl(double(v)) : Long(v);
    }
    case BITWISE: // only the fused forms take the three as one
        break;
    }
    return Result{};
}

// The typed form: checks both items, resolves them, computes, then swaps them for the result. On
// an error it returns sp with the items still in place, so nothing has been released twice or
// lost.
uint8_t* Typed(Op op, uint32_t word, uint8_t* sp, VMContext* c)
{
    // Bits 16 to 19 of the word hold the right item's type and bits 20 to 23 the left one's. The
    // size of the right item is what locates the left one.
    const uint32_t t1 = (word >> 16) & 15;
    const uint32_t t2 = (word >> 20) & 15;
    if (!VM_IsItem(c, sp, t1)) return VM_Underflow(c, sp);
    uint8_t* left = sp + VM_ItemSize(t1);
    if (!VM_IsItem(c, left, t2)) return VM_Underflow(c, sp);
    uint8_t* end = left + VM_ItemSize(t2);
    Operand r, l;
    // The right operand is resolved first, so when both are unusable the error raised is the right
    // one's.
    if (!Resolve(c, op, sp, t1, true, &r) || !Resolve(c, op, left, t2, false, &l)) return sp;
    const Result res = Compute(op, l, r, (word & 0x8000) != 0);
    if (res.zero)
    {
        VM_Error(c, "%s :: Divide by zero", kText[op].name);
        return sp;
    }
    if (res.type == E_NONE)
    {
        VM_Error(c, "%s", kText[op].noRule);
        return sp;
    }
    // This has to follow Compute, since the operands' string pointers live on the items'
    // references. A result string holds its own reference and outlives the release, even when it
    // is one of the operands reused.
    VM_ReleaseItems(c, sp, end);
    sp = end;
    // One value item among the operands makes the result a value item; two raw items leave a raw
    // one of the result's type.
    if (t1 == VMT_VAR || t2 == VMT_VAR)
    {
        // Made aside (a value's bytes, no owner) and copied in: above an int32
        // item the slot lies 4 bytes off a value's alignment.
        alignas(RValue) unsigned char made[sizeof(RValue)];
        RValue* v = reinterpret_cast<RValue*>(made);
        v->flags = 0;
        switch (res.type)
        {
        case E_DOUBLE:
            v->val = res.d;
            v->kind = VALUE_REAL;
            break;
        case E_INT:
            // The full 64 bits are zeroed before the int32 is written, so the upper half copied to
            // the stack is defined.
            v->v64 = 0;
            v->v32 = int32_t(res.i);
            v->kind = VALUE_INT32;
            break;
        case E_LONG:
            v->v64 = res.i;
            v->kind = VALUE_INT64;
            break;
        case E_BOOL:
            v->val = double(res.i);
            v->kind = VALUE_BOOL;
            break;
        default:
            v->pString = res.s;
            v->kind = VALUE_STRING;
            break;
        }
        // The byte copy hands a string result's reference to the slot, and the buffer has no
        // destructor to drop it.
        std::memcpy(static_cast<void*>(VM_PushVarSlot(c, sp)), v, sizeof(RValue));
        return sp;
    }
    switch (res.type)
    {
    case E_DOUBLE:
        return VM_PushDouble(c, sp, res.d);
    case E_INT:
    case E_BOOL:
        // Int and bool results share the 4-byte item and differ only in how later instructions
        // type them.
        return VM_PushR4(c, sp, uint32_t(res.i));
    case E_LONG:
        return VM_PushR8(c, sp, uint64_t(res.i));
    default:
        return VM_PushString(c, sp, res.s);
    }
}

// ---------------------------------------------------------------------------
// Value forms.

struct OpValueText
{
    // The missing texts are for operands that turn out unset, the bad ones for operands that
    // cannot be converted.
    const char* missingLeft;
    const char* missingRight;
    const char* badLeft;
    const char* badRight;
};

// Reads both operands; false (nothing pushed) after a missing operand.
bool ReadValues(VMContext* c, uint32_t word, uint8_t* sp, RValue* l, RValue* r, uint8_t** end,
                const OpValueText& t)
{
    // The peeks fill in the item sizes, and rs is needed to find the left item. *end is written
    // only once both items are known to exist, which lets the caller tell a short stack (end still
    // at sp) from an unset operand.
    int32_t rs = 0, ls = 0;
    const uint32_t t1 = (word >> 16) & 15;
    const uint32_t t2 = (word >> 20) & 15;
    if (!VM_IsItem(c, sp, t1)) return false;
    VM_PeekOperand(c, sp, t1, r, &rs);
    if (!VM_IsItem(c, sp + rs, t2)) return false;
    VM_PeekOperand(c, sp + rs, t2, l, &ls);
    *end = sp + rs + ls;
    // The left operand is checked first, so if both are unset the message names the left. Both
    // items still have to be released by the caller.
    if (l->Kind() == VALUE_UNSET)
    {
        JS_ThrowReferenceError(t.missingLeft);
        return false;
    }
    if (r->Kind() == VALUE_UNSET)
    {
        JS_ThrowReferenceError(t.missingRight);
        return false;
    }
    return true;
}

// Converts both to numbers (or 32-bit integers); false when a conversion failed.
bool Numbers(const RValue* l, const RValue* r, RValue* ln, RValue* rn, int mode, const OpValueText& t)
{
    // mode 0 converts to a number, 1 to int32 and 2 to uint32.
    auto convert = [mode](RValue* out, const RValue* in) {
        return mode == 0   ? JS_ToNumber(out, in, false)
               : mode == 1 ? JS_ToInt32(out, in)
                           : JS_ToUint32(out, in);
    };
    int32_t s = convert(ln, l);
    // Only the no-conversion status raises a message here; any other status short of done fails
    // without one. A failure on the left stops before the right operand is converted.
    if (s == JS_STATUS_NO_CONVERSION) JS_ThrowError(t.badLeft);
    if (s != JS_STATUS_DONE) return false;
    s = convert(rn, r);
    if (s == JS_STATUS_NO_CONVERSION) JS_ThrowError(t.badRight);
    return s == JS_STATUS_DONE;
}

// Meant for the results of Numbers: anything that is not an int64 is read from the double field.
double Num(const RValue& v)
{
    return v.Kind() == VALUE_INT64 ? double(v.v64) : v.val;
}

// The value form: peeks both operands, converts them, computes a real or a string, then releases
// the items and pushes the result as a value. Where a conversion fails, the items are released all
// the same, and shifts right push NaN while the other operators push nothing.
uint8_t* ValueForm(Op op, uint32_t word, uint8_t* sp, VMContext* c)
{
    const int mode = int((word >> 8) & 15);
    const bool unsignedShift = (word & 0x8000) != 0;
    static const OpValueText kAdd1 = {"could not find variable before '+' operator",
                                      "could not find variable after '+' operator",
                                      "Could not convert left-hand-side of add operator to a number",
                                      "Could not convert right-hand-side of add operator to a number"};
    // Indexed by Op like kText. The row of nulls keeps the place of REM, which IsValueForm never
    // sends here, so that the rows after it line up.
    static const OpValueText kTexts[] = {
        {"could not find variable before '+'", "could not find variable after '+'",
         "Could not convert left-hand-side of add operator to a number # 2",
         "Could not convert right-hand-side of add operator to a number # 2"},
        {"could not find variable before '-'", "could not find variable after '-'",
         "Could not convert left-hand-side of subtraction operator to a number",
         "Could not convert right-hand-side of subtraction operator to a number"},
        {"could not find lhs variable on multiply", "could not find lhs variable on multiply",
         "Could not convert left-hand-side of '*' operator to a number",
         "Could not convert right-hand-side of '*' operator to a number"},
        {"could not find lhs variable on div", "could not find lhs variable on div",
         "Could not convert left-hand-side of '/' operator to a number",
         "Could not convert right-hand-side of '/' operator to a number"},
        {nullptr, nullptr, nullptr, nullptr},
        {"could not find lhs variable on mod", "could not find lhs variable on mod",
         "Could not convert left-hand-side of '%' operator to a number",
         "Could not convert right-hand-side of '%' operator to a number"},
        {"could not find variable before '&'", "could not find variable after '&'",
         "DoAnd - could not convert lhs expr to a number", "DoAnd - could not convert rhs expr to a number"},
        {"could not find variable before '|'", "could not find variable after '|'",
         "DoOr - could not convert lhs expr to a number", "DoOr - could not convert rhs expr to a number"},
        {"could not find variable before '^'", "could not find variable after '^'",
         "DoXor - could not convert lhs expr to a number", "DoXor - could not convert rhs expr to a number"},
        {"could not find variable before '<<'", "could not find variable after '<<'",
         "DoShl - could not convert lhs expr to a number", "DoShl - could not convert rhs expr to a number"},
        {"could not find variable before '>>'", "could not find variable after '>>'",
         "DoShr - could not convert lhs expr to a number", "DoShr - could not convert rhs expr to a number"},
    };
    static const OpValueText kShrUnsigned = {"could not find variable before '>>'",
                                             "could not find variable after '>>'",
                                             "DoShr (unsigned) - could not convert lhs expr to a number",
                                             "DoShr (unsigned) - could not convert rhs expr to a number"};
    const OpValueText& t = op == ADD && mode == 1       ? kAdd1
                           : op == SHR && unsignedShift ? kShrUnsigned
                                                        : kTexts[op];
    BorrowedValue lb, rb;
    RValue& l = lb.v;
    RValue& r = rb.v;
    // Starts equal to sp as the mark for "no items read"; the underflow test after the computation
    // depends on it.
    uint8_t* end = sp;
    const bool ok = ReadValues(c, word, sp, &l, &r, &end, t);
    RValue result;
    bool push = false;
    if (ok)
    {
        RValue ln, rn;
        if (op == ADD && mode == 1)
        {
            // Mode 1 add reduces both sides to primitives before choosing between text and number,
            // left side first. One string is enough to join as text: 1 + "2" gives "12", while two
            // numbers are added.
            RValue lp, rp;
            int32_t s = F_JS_ToPrimitive(&lp, &l, -1);
            if (s == JS_STATUS_NO_CONVERSION)
                JS_ThrowError("Could not convert left-hand-side of add operator to a primitive");
            if (s == JS_STATUS_DONE)
            {
                s = F_JS_ToPrimitive(&rp, &r, -1);
                if (s == JS_STATUS_NO_CONVERSION)
                    JS_ThrowError("Could not convert right-hand-side of add operator to a primitive");
            }
            if (s == JS_STATUS_DONE)
            {
                if (lp.Kind() == VALUE_STRING || rp.Kind() == VALUE_STRING)
                {
                    RValue ls, rs;
                    if (JS_ToString(&ls, &lp) == JS_STATUS_DONE && JS_ToString(&rs, &rp) == JS_STATUS_DONE)
                    {
                        std::string text = std::string(RValue_StringOrEmpty(&ls)) + RValue_StringOrEmpty(&rs);
                        RValue_SetString(&result, text.c_str());
                        push = true;
                    }
                }
                else if (Numbers(&lp, &rp, &ln, &rn, 0, t))
                {
                    result = RValue(VM_AddReals(Num(ln), Num(rn)));
                    push = true;
                }
            }
        }
        else if (op == SHR && unsignedShift)
        {
            // Both sides become uint32 and the count keeps five bits: -1 shifted by 28 is
            // 4294967295 >> 28, which gives 15. A failed conversion gives NaN, and a result is
            // pushed either way.
            if (Numbers(&l, &r, &ln, &rn, 2, t))
                result = RValue(double(uint32_t(Num(ln)) >> (uint32_t(Num(rn)) & 31)));
            else
                result = RValue(std::nan(""));
            push = true;
        }
        else if (Numbers(&l, &r, &ln, &rn, op >= AND ? 1 : 0, t))
        {
            const double a = Num(ln), b = Num(rn);
            push = true;
            switch (op)
            {
            case ADD:
                result = RValue(VM_AddReals(a, b));
                break;
            case SUB:
                result = RValue(a - b);
                break;
            case MUL:
                result = RValue(VM_MulReals(a, b));
                break;
            case DIV:
                result = RValue(a / b);
                break;
            case MOD:
            {
                double m;
                // These cases yield a NaN of fixed bits, so the result does not vary with the
                // operand. They must be tested before the next branch: 0 by 0 is NaN, not 0. An
                // infinite divisor or a zero dividend then returns the dividend itself, which
                // keeps the sign of -0.
                if (std::isnan(a) || std::isnan(b) || std::isinf(a) || b == 0)
                {
                    const uint64_t bits = 0x7FFFFFFFFFFFFFFFull;
                    std::memcpy(&m, &bits, 8);
                }
                else if (std::isinf(b) || a == 0)
                    m = a;
                else
                    m = VM_NumberMod(a, b);
                result = RValue(m);
                break;
            }
            case AND:
                result = RValue(double(int32_t(a) & int32_t(b)));
                break;
            case OR:
                result = RValue(double(int32_t(a) | int32_t(b)));
                break;
            case XOR:
                result = RValue(double(int32_t(a) ^ int32_t(b)));
                break;
            case SHL:
                // The left side is shifted as unsigned because shifting into the sign bit was
                // undefined for signed types before C++20. The count keeps five bits, so 1 << 35
                // gives 8.
                result = RValue(double(int32_t(uint32_t(int32_t(a)) << (int32_t(b) & 31))));
                break;
            case SHR:
            {
                // Signed: ToInt32 of the left, ToUint32 of the right.
                RValue count;
                JS_ToUint32(&count, &r);
                result = RValue(double(int32_t(a) >> (uint32_t(Num(count)) & 31)));
                break;
            }
            default:
                break;
            }
        }
        else if (op == SHR)
        {
            // A shift right whose operands do not convert still leaves a value on the stack.
            result = RValue(std::nan(""));
            push = true;
        }
    }
    // The peeked values share the items' references.
    RValue_InitUnset(&l);
    RValue_InitUnset(&r);
    // Nothing was read if end never moved, so there are no items to release and the stack is
    // reported as too short.
    if (!ok && end == sp) return VM_Underflow(c, sp);
    // Released only now, since the peeked operands borrowed the items' references throughout the
    // computation.
    VM_ReleaseItems(c, sp, end);
    sp = end;
    if (push)
    {
        std::memcpy(static_cast<void*>(VM_PushVarSlot(c, sp)), &result, 16);
        // The byte copy gave the slot the result's reference. Marking result unset stops its
        // destructor from releasing the same string again.
        RValue_InitUnset(&result);
    }
    return sp;
}

// Tells from bits 8 to 11 of the word whether the value path applies. Zero means typed for all
// operators, REM has no value form, and the bitwise and shift operators take any nonzero mode.
bool IsValueForm(Op op, uint32_t word)
{
    const uint32_t mode = (word >> 8) & 15;
    switch (op)
    {
    case ADD:
        return mode == 1 || mode == 2;
    case SUB:
    case MUL:
    case DIV:
    case MOD:
        return mode == 1;
    case REM:
        return false;
    default:
        return mode != 0;
    }
}

// The string held by a string constant item or a string value item at p;
// false for any other item (the general form takes those).
inline bool StringItem(VMContext* c, uint8_t* p, uint32_t type, RefCountedString** out)
{
    // The item is checked before it is read. A short stack also gives false, so that the general
    // form is the one to report it.
    if (!VM_IsItem(c, p, type)) return false;
    if (type == VMT_STRING)
    {
        *out = VM_Read<RefCountedString*>(p);
        return true;
    }
    if (type != VMT_VAR) return false;
    // A value item may lie 4 bytes off a value's alignment: read as bytes.
    uint32_t kind;
    std::memcpy(&kind, p + offsetof(RValue, kind), 4);
    // The kind is masked before the comparison, so bits outside KIND_MASK do not matter. The
    // string is then read at the item's own address, so pString has to stay at the start of
    // RValue.
    if ((kind & KIND_MASK) != VALUE_STRING) return false;
    *out = VM_Read<RefCountedString*>(p);
    return true;
}

// The typed add of two strings, as Typed computes and leaves it (the sum a
// value when either item was one, else a string item), without the operand
// resolution every other pair of types needs. Null for any other pair.
uint8_t* StringSum(uint32_t word, uint8_t* sp, VMContext* c)
{
    // Every null return comes before anything is changed, so the caller can run the general form
    // on the same stack.
    const uint32_t t1 = (word >> 16) & 15;
    const uint32_t t2 = (word >> 20) & 15;
    RefCountedString *r, *l;
    if (!StringItem(c, sp, t1, &r)) return nullptr;
    uint8_t* left = sp + VM_ItemSize(t1);
    if (!StringItem(c, left, t2, &l)) return nullptr;
    // The sum must be made while the items still hold their references. If an operand is reused,
    // its count goes from 1 to 2 here and back to 1 when its item lets go, leaving the sum as sole
    // holder.
    RefCountedString* sum = VM_ConcatStrings(l, r);
    // Each item gives back its reference (a reused operand keeps the sum's).
    if (r) r->Release();
    if (l) l->Release();
    *VM_Tag(c, sp) = TAG_FREE;
    *VM_Tag(c, left) = TAG_FREE;
    // Both items are popped before the push, so the sum takes over their room.
    sp = left + VM_ItemSize(t2);
    if (t1 == VMT_VAR || t2 == VMT_VAR)
    {
        alignas(RValue) unsigned char made[sizeof(RValue)];
        RValue* v = reinterpret_cast<RValue*>(made);
        v->pString = sum;
        v->flags = 0;
        v->kind = VALUE_STRING;
        std::memcpy(static_cast<void*>(VM_PushVarSlot(c, sp)), v, sizeof(RValue));
        return sp;
    }
    return VM_PushString(c, sp, sum);
}

// Common body of the handlers: picks the form from the word, runs it, and passes the new stack
// pointer to VM_Continue.
template <Op op> uint8_t* Binary(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    const uint32_t word = ins->word;
    return VM_Continue(IsValueForm(op, word) ? ValueForm(op, word, sp, c) : Typed(op, word, sp, c), c);
}

// The typed add as preparation installs it where strings may meet: two
// strings sum at once, any other pair goes through the general form.
uint8_t* AddOrSum(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    // Null means the stack is untouched and the general add may start over from the same sp.
    // StringSum does not look at the mode bits, so a pair of strings is joined whatever they say.
    if (uint8_t* next = StringSum(ins->word, sp, c)) return VM_Continue(next, c);
    return Binary<ADD>(ins, sp, c);
}

} // namespace

// Joins two texts and returns a string with one reference for the caller. The result may be a or b
// itself, altered in place, so a caller must not read the operands' old text afterwards.
RefCountedString* VM_ConcatStrings(RefCountedString* a, RefCountedString* b)
{
    // A short sum goes into the inline room of an operand that no one else
    // holds (the item being consumed is its only holder): the operand's
    // holder gains the result's reference, so the usual release of the items
    // leaves it with one, and the sum costs no new holder and no free.
    const uint32_t la = a && a->m_thing ? a->Length() : 0, lb = b && b->m_thing ? b->Length() : 0;
    // The strict comparison keeps one inline byte free for the terminator.
    if (la + lb < RefCountedString::INLINE_TEXT_BYTES)
    {
        if (b && b->IsSoleInline())
        {
            // The right text has to move up before the left one is written in front, and memmove
            // is needed because the two ranges may overlap. For "ab" and "cde", "cde" moves to
            // offset 2 and "ab" fills the start.
            std::memmove(b->m_thing + la, b->m_thing, lb);
            if (la) std::memcpy(b->m_thing, a->m_thing, la);
            b->m_thing[la + lb] = 0;
            b->m_size = la + lb;
            b->Inc();
            return b;
        }
        // Reusing the left operand needs no shifting, as the right text is simply appended and the
        // old terminator overwritten.
        if (a && a->IsSoleInline())
        {
            if (lb) std::memcpy(a->m_thing + la, b->m_thing, lb);
            a->m_thing[la + lb] = 0;
            a->m_size = la + lb;
            a->Inc();
            return a;
        }
    }
    if (RefCountedString* sum = RefCountedString_Concat(a, b)) return sum;
    // Past what a string can hold the sum is the left text alone, shared (as
    // += keeps its left value).
    auto* left = const_cast<RefCountedString*>(a);
    left->Inc();
    return left;
}


namespace
{
// The forms of the operator of an opcode index, each operator's built in its
// unit; null for any other index.
const VMNumberForms* NumberFormsOf(uint32_t index)
{
// Expands to one inclusive range test per operator unit, so one table can serve several
// neighbouring opcode indexes.
#define VM_NUMBER_ENTRY(op, first, last)                                                                         \
    if (index >= first && index <= last) return &g_VMNumberForms##op;
    VM_NUMBER_UNITS(VM_NUMBER_ENTRY)
#undef VM_NUMBER_ENTRY
    return nullptr;
}
} // namespace

// Null means that no unit covers this opcode index, so a caller has to test the result before
// installing it. The lookups below answer an unknown index in the same way.
VMHandler VM_NumberHandler(uint32_t index, uint32_t t1, uint32_t t2, bool store)
{
    const VMNumberForms* forms = NumberFormsOf(index);
    return forms ? VM_Lean(forms->number(index, t1, t2, store)) : nullptr;
}

VMHandler VM_NumberReturnHandler(uint32_t index, uint32_t t1, uint32_t t2)
{
    const VMNumberForms* forms = NumberFormsOf(index);
    return forms ? VM_Lean(forms->numberReturn(index, t1, t2)) : nullptr;
}

VMHandler VM_OperandReturnHandler(uint32_t index, uint32_t t2, VMOperandFrom from)
{
    const VMNumberForms* forms = NumberFormsOf(index);
    return forms ? VM_Lean(forms->pushedReturn(t2, from)) : nullptr;
}

VMHandler VM_OperandPairReturnHandler(uint32_t index, VMOperandFrom left, VMOperandFrom right)
{
    const VMNumberForms* forms = NumberFormsOf(index);
    // pairReturn is optional in a table, so it is tested before the call; pair and accumulate
    // below are treated likewise.
    return forms && forms->pairReturn ? VM_Lean(forms->pairReturn(left, right)) : nullptr;
}

VMHandler VM_LocalOperandHandler(uint32_t index, uint32_t t2, bool store, bool argument)
{
    const VMNumberForms* forms = NumberFormsOf(index);
    // The flag only chooses the operand's source; the same pushed entry serves locals, arguments,
    // elements and constants.
    return forms ? VM_Lean(forms->pushed(t2, store, argument ? VMOperandFrom::Argument : VMOperandFrom::Local))
                 : nullptr;
}

VMHandler VM_OperandPairHandler(uint32_t index, VMOperandFrom left, VMOperandFrom right, VMPairEnd follows)
{
    const VMNumberForms* forms = NumberFormsOf(index);
    return forms && forms->pair ? VM_Lean(forms->pair(left, right, follows)) : nullptr;
}

VMHandler VM_AccumulateProductHandler(uint32_t accIndex, VMOperandFrom left, VMOperandFrom right)
{
    // The table is looked up by the operator that accumulates, not by the multiplication that
    // feeds it.
    const VMNumberForms* forms = NumberFormsOf(accIndex);
    return forms && forms->accumulate ? VM_Lean(forms->accumulate(left, right)) : nullptr;
}

VMHandler VM_ElementOperandHandler(uint32_t index, uint32_t t2, VMOperandFrom element, bool store)
{
    // The source is tested before the table is looked up, so one that is not an element gives null
    // even for a known operator.
    const VMNumberForms* forms = VM_IsElementOperand(element) ? NumberFormsOf(index) : nullptr;
    return forms ? VM_Lean(forms->pushed(t2, store, element)) : nullptr;
}

VMHandler VM_ConstantOperandHandler(uint32_t index, VMOperandFrom from, bool store)
{
    const VMNumberForms* forms = VM_IsConstantOperand(from) ? NumberFormsOf(index) : nullptr;
    // The type is fixed to VMT_VAR, so there is a constant form only for a value item as the other
    // operand.
    return forms ? VM_Lean(forms->pushed(VMT_VAR, store, from)) : nullptr;
}

// This and the similar functions below give the Binary instances names that other units can link
// to.
uint8_t* DoAdd(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    return Binary<ADD>(ins, sp, c);
}

// Gives the same result as DoAdd on a typed add, but tries two strings first and so skips
// resolving their types.
uint8_t* DoAddStrings(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    return AddOrSum(ins, sp, c);
}

uint8_t* DoSub(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    return Binary<SUB>(ins, sp, c);
}
uint8_t* DoMul(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    return Binary<MUL>(ins, sp, c);
}
uint8_t* DoDiv(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    return Binary<DIV>(ins, sp, c);
}
// Runs the typed path whatever the mode bits say.
uint8_t* DoRem(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    return Binary<REM>(ins, sp, c);
}
uint8_t* DoMod(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    return Binary<MOD>(ins, sp, c);
}
uint8_t* DoAnd(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    return Binary<AND>(ins, sp, c);
}
uint8_t* DoOr(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    return Binary<OR>(ins, sp, c);
}
uint8_t* DoXor(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    return Binary<XOR>(ins, sp, c);
}
uint8_t* DoShl(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    return Binary<SHL>(ins, sp, c);
}
// Bit 0x8000 of the word selects the unsigned shift on both paths.
uint8_t* DoShr(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    return Binary<SHR>(ins, sp, c);
}
