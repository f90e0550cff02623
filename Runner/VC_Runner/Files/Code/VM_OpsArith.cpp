#include "Files/Base/ObjectRuntime.h"
#include "Files/Code/Error.h"
#include "Files/Code/VM.h"
#include "Files/Code/VM_Element.h"
#include "Files/Code/VM_Internal.h"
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
enum Op
{
    ADD,
    SUB,
    MUL,
    DIV,
    REM,
    MOD,
    AND,
    OR,
    XOR,
    SHL,
    SHR,
};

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

struct Operand
{
    Eff type;
    double d;
    int64_t i;
    RefCountedString* s;
};

struct OpText
{
    const char* name;           // "DoAdd"
    const char* right;          // prefix of right-hand variable errors
    const char* left;           // prefix of left-hand variable errors
    const char* noRule;         // pair without a rule
    const char* stringText;     // unparsable string (left or item)
    const char* stringRightVar; // unparsable right-hand variable string
};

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

inline int64_t Trunc(double x)
{
    return NumberText_TruncInt64(x);
}
inline int32_t Trunc32(double x)
{
    return NumberText_TruncInt32(x);
}

const char* TextOf(const RefCountedString* s)
{
    return s && s->Text() ? s->Text() : "";
}

// Resolves the item at p to its effective type; false after a fatal error.
bool Resolve(VMContext* c, Op op, uint8_t* p, uint32_t type, bool right, Operand* o)
{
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
        std::memcpy(static_cast<void*>(&held.v), p, 16);
        const RValue* v = &held.v;
        const char* prefix = right ? kText[op].right : kText[op].left;
        const char* what = nullptr;
        switch (v->Kind())
        {
        case VALUE_REAL:
        case VALUE_BOOL:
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
    if (o->type == E_STRING && op != ADD && op != MUL)
    {
        double d = 0;
        if (!String_ParseReal(TextOf(o->s), &d))
        {
            Error_Raise("unable to convert string \"%s\" to float", TextOf(o->s));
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

int64_t ParseInt64(const char* text)
{
    bool ok = false;
    const int64_t v = String_ToInt64(text, true, &ok);
    return ok ? v : 0;
}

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
Result Zero()
{
    Result r;
    r.zero = true;
    return r;
}

double AsDouble(const Operand& o)
{
    return o.type == E_DOUBLE ? o.d : double(o.i);
}

// The numeric result type of a pair (E_NONE: no rule).
Eff NumericType(Eff l, Eff r)
{
    const bool ln = l == E_DOUBLE || l == E_INT || l == E_LONG;
    const bool rn = r == E_DOUBLE || r == E_INT || r == E_LONG;
    if (!ln || !rn) return E_NONE;
    if (l == E_DOUBLE || r == E_DOUBLE) return E_DOUBLE;
    if (l == E_LONG || r == E_LONG) return E_LONG;
    return E_INT;
}

RefCountedString* Repeat(const RefCountedString* text, int64_t n)
{
    const uint64_t length = text && text->Text() ? text->Length() : 0;
    if (n <= 0 || length == 0) return RefCountedString_New("");
    // Beyond what a string can hold the result is cut at the largest whole repetition.
    const uint64_t limit = 0x7FFFFFFFu;
    if (uint64_t(n) * length > limit) n = int64_t(limit / length);
    auto* holder = new RefCountedString;
    RefCountedString_Reserve(holder, uint32_t(uint64_t(n) * length));
    for (int64_t k = 0; k < n; ++k)
        std::memcpy(holder->m_thing + k * int64_t(length), text->Text(), length);
    holder->m_thing[uint64_t(n) * length] = 0;
    return holder;
}

inline int64_t Rem64(int64_t a, int64_t b)
{
    return b == -1 ? 0 : a % b;
}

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
        if (r.type == E_STRING)
        {
            if (l.type == E_DOUBLE)
            {
                bool ok = false;
                double parsed = String_ToReal(TextOf(r.s), true, &ok);
                return Dbl(l.d + double(Trunc32(ok ? parsed : 0.0)));
            }
            if (l.type == E_INT) return Int(l.i + int32_t(uint32_t(uint64_t(ParseInt64(TextOf(r.s))))));
            if (l.type == E_LONG) return Long(int64_t(uint64_t(l.i) + uint64_t(ParseInt64(TextOf(r.s)))));
            return Result{};
        }
        if (nt == E_DOUBLE) return Dbl(VM_AddReals(AsDouble(l), AsDouble(r)));
        if (nt == E_INT) return Int(l.i + r.i);
        if (nt == E_LONG) return Long(int64_t(uint64_t(l.i) + uint64_t(r.i)));
        return Result{};
    case SUB:
        if (nt == E_DOUBLE) return Dbl(AsDouble(l) - AsDouble(r));
        if (nt == E_INT) return Int(l.i - r.i);
        if (nt == E_LONG) return Long(int64_t(uint64_t(l.i) - uint64_t(r.i)));
        return Result{};
    case MUL:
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
        if (nt == E_DOUBLE) return Dbl(AsDouble(l) / AsDouble(r));
        if (nt == E_NONE) return Result{};
        if (r.i == 0) return Zero();
        return nt == E_INT ? Int(VM_Quot(int32_t(l.i), int32_t(r.i))) : Long(VM_Quot(l.i, r.i));
    case REM:
    {
        if (nt == E_NONE) return Result{};
        if (r.type == E_DOUBLE ? Trunc32(std::fabs(r.d)) == 0 : r.i == 0) return Zero();
        if (l.type == E_DOUBLE && r.type == E_DOUBLE)
        {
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
        if (l.type == E_DOUBLE && r.type == E_LONG) return Long(VM_Quot(Trunc(l.d), r.i));
        return nt == E_INT ? Int(VM_Quot(int32_t(l.i), int32_t(r.i))) : Long(VM_Quot(l.i, r.i));
    }
    case MOD:
        if (nt == E_DOUBLE)
        {
            const double b = AsDouble(r);
            if (std::fabs(b) < 1e-10) return Zero();
            return Dbl(VM_NumberMod(AsDouble(l), b));
        }
        if (nt == E_NONE) return Result{};
        if (r.i == 0) return Zero();
        return nt == E_INT ? Int(Rem64(int32_t(l.i), int32_t(r.i))) : Long(Rem64(l.i, r.i));
    case AND:
    case OR:
    case XOR:
    {
        auto apply = [op](int64_t a, int64_t b) {
            return op == AND ? (a & b) : op == OR ? (a | b) : (a ^ b);
        };
        if (l.type == E_BOOL && r.type == E_BOOL)
        {
            const bool a = l.i != 0, b = r.i != 0;
            Result res;
            res.type = E_BOOL;
            res.i = op == AND ? (a && b) : op == OR ? (a || b) : (a != b);
            return res;
        }
        if (op != XOR &&
            ((l.type == E_BOOL && r.type == E_DOUBLE) || (l.type == E_DOUBLE && r.type == E_BOOL)))
        {
            const Operand& b = l.type == E_BOOL ? l : r;
            const Operand& d = l.type == E_DOUBLE ? l : r;
            const int64_t bv = op == AND ? int64_t(int32_t(b.i)) : (b.i == 1 ? 1 : 0);
            return Dbl(double(apply(Trunc(d.d), bv)));
        }
        if (nt == E_NONE) return Result{};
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
    }
    return Result{};
}

uint8_t* Typed(Op op, uint32_t word, uint8_t* sp, VMContext* c)
{
    const uint32_t t1 = (word >> 16) & 15;
    const uint32_t t2 = (word >> 20) & 15;
    if (!VM_IsItem(c, sp, t1)) return VM_Underflow(c, sp);
    uint8_t* left = sp + VM_ItemSize(t1);
    if (!VM_IsItem(c, left, t2)) return VM_Underflow(c, sp);
    uint8_t* end = left + VM_ItemSize(t2);
    Operand r, l;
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
    VM_ReleaseItems(c, sp, end);
    sp = end;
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
        std::memcpy(static_cast<void*>(VM_PushVarSlot(c, sp)), v, sizeof(RValue));
        return sp;
    }
    switch (res.type)
    {
    case E_DOUBLE:
        return VM_PushDouble(c, sp, res.d);
    case E_INT:
    case E_BOOL:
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
    const char* missingLeft;
    const char* missingRight;
    const char* badLeft;
    const char* badRight;
};

// Reads both operands; false (nothing pushed) after a missing operand.
bool ReadValues(VMContext* c, uint32_t word, uint8_t* sp, RValue* l, RValue* r, uint8_t** end,
                const OpValueText& t)
{
    int32_t rs = 0, ls = 0;
    const uint32_t t1 = (word >> 16) & 15;
    const uint32_t t2 = (word >> 20) & 15;
    if (!VM_IsItem(c, sp, t1)) return false;
    VM_PeekOperand(c, sp, t1, r, &rs);
    if (!VM_IsItem(c, sp + rs, t2)) return false;
    VM_PeekOperand(c, sp + rs, t2, l, &ls);
    *end = sp + rs + ls;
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
    auto convert = [mode](RValue* out, const RValue* in) {
        return mode == 0   ? JS_ToNumber(out, in, false)
               : mode == 1 ? JS_ToInt32(out, in)
                           : JS_ToUint32(out, in);
    };
    int32_t s = convert(ln, l);
    if (s == JS_STATUS_NO_CONVERSION) JS_ThrowError(t.badLeft);
    if (s != JS_STATUS_DONE) return false;
    s = convert(rn, r);
    if (s == JS_STATUS_NO_CONVERSION) JS_ThrowError(t.badRight);
    return s == JS_STATUS_DONE;
}

double Num(const RValue& v)
{
    return v.Kind() == VALUE_INT64 ? double(v.v64) : v.val;
}

uint8_t* ValueForm(Op op, uint32_t word, uint8_t* sp, VMContext* c)
{
    const int mode = int((word >> 8) & 15);
    const bool unsignedShift = (word & 0x8000) != 0;
    static const OpValueText kAdd1 = {"could not find variable before '+' operator",
                                      "could not find variable after '+' operator",
                                      "Could not convert left-hand-side of add operator to a number",
                                      "Could not convert right-hand-side of add operator to a number"};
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
    uint8_t* end = sp;
    const bool ok = ReadValues(c, word, sp, &l, &r, &end, t);
    RValue result;
    bool push = false;
    if (ok)
    {
        RValue ln, rn;
        if (op == ADD && mode == 1)
        {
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
            result = RValue(std::nan(""));
            push = true;
        }
    }
    // The peeked values share the items' references.
    RValue_InitUnset(&l);
    RValue_InitUnset(&r);
    if (!ok && end == sp) return VM_Underflow(c, sp);
    VM_ReleaseItems(c, sp, end);
    sp = end;
    if (push)
    {
        std::memcpy(static_cast<void*>(VM_PushVarSlot(c, sp)), &result, 16);
        RValue_InitUnset(&result);
    }
    return sp;
}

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
    if ((kind & KIND_MASK) != VALUE_STRING) return false;
    *out = VM_Read<RefCountedString*>(p);
    return true;
}

// The typed add of two strings, as Typed computes and leaves it (the sum a
// value when either item was one, else a string item), without the operand
// resolution every other pair of types needs. Null for any other pair.
uint8_t* StringSum(uint32_t word, uint8_t* sp, VMContext* c)
{
    const uint32_t t1 = (word >> 16) & 15;
    const uint32_t t2 = (word >> 20) & 15;
    RefCountedString *r, *l;
    if (!StringItem(c, sp, t1, &r)) return nullptr;
    uint8_t* left = sp + VM_ItemSize(t1);
    if (!StringItem(c, left, t2, &l)) return nullptr;
    RefCountedString* sum = VM_ConcatStrings(l, r);
    // Each item gives back its reference (a reused operand keeps the sum's).
    if (r) r->Release();
    if (l) l->Release();
    *VM_Tag(c, sp) = TAG_FREE;
    *VM_Tag(c, left) = TAG_FREE;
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

// The typed compare (kinds 1 to 6) of two strings, their bytes ordered as
// the general compare orders them; null for any other pair.
uint8_t* StringCompare(uint32_t word, uint8_t* sp, VMContext* c)
{
    const uint32_t t1 = (word >> 16) & 15;
    const uint32_t t2 = (word >> 20) & 15;
    RefCountedString *r, *l;
    if (!StringItem(c, sp, t1, &r)) return nullptr;
    uint8_t* left = sp + VM_ItemSize(t1);
    if (!StringItem(c, left, t2, &l)) return nullptr;
    const int cmp = std::strcmp(TextOf(l), TextOf(r));
    bool result = false;
    switch ((word >> 8) & 15)
    {
    case 1: result = cmp < 0; break;
    case 2: result = cmp <= 0; break;
    case 3: result = cmp == 0; break;
    case 4: result = cmp != 0; break;
    case 5: result = cmp >= 0; break;
    case 6: result = cmp > 0; break;
    default: return nullptr;
    }
    if (r) r->Release();
    if (l) l->Release();
    *VM_Tag(c, sp) = TAG_FREE;
    *VM_Tag(c, left) = TAG_FREE;
    return VM_PushR4(c, left + VM_ItemSize(t2), result ? 1 : 0);
}

template <Op op> uint8_t* Binary(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    const uint32_t word = ins->word;
    return VM_Continue(IsValueForm(op, word) ? ValueForm(op, word, sp, c) : Typed(op, word, sp, c), c);
}

// The typed add as preparation installs it where strings may meet: two
// strings sum at once, any other pair goes through the general form.
uint8_t* AddOrSum(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    if (uint8_t* next = StringSum(ins->word, sp, c)) return VM_Continue(next, c);
    return Binary<ADD>(ins, sp, c);
}

// Both operands (right of type t1 at sp, left of type t2 above it) when they
// are numbers: *l and *r their values. False for anything else.
template <uint32_t t1, uint32_t t2>
[[gnu::always_inline]] inline bool NumberOperands(uint8_t* sp, VMContext* c, double* l, double* r)
{
    if (__builtin_expect(!VM_ItemsOf<t1, t2>(c, sp), 0)) return false;
    const bool right = VM_NumberItem(sp, t1, r);
    const bool left = VM_NumberItem(sp + VM_ItemSize(t1), t2, l);
    return right && left;
}

// The opcode index of each operator.
constexpr uint32_t IndexOf(Op op)
{
    constexpr uint32_t kIndex[] = {12, 13, 8, 9, 10, 11, 14, 15, 16, 19, 20};
    return kIndex[op];
}

// The operators on two numbers, as the general forms compute them with a
// real value taking part (the result a real; VM_RealStep); false where the
// general form has more to do (mod by a divisor it takes as zero).
template <Op op> [[gnu::always_inline]] inline bool Apply(double l, double r, double* out)
{
    // The shifts and the whole division need the left's item type (ApplyTyped).
    static_assert(op != REM && op != SHL && op != SHR);
    return VM_RealStep<IndexOf(op)>(0, l, r, out);
}

// Apply, with the shifts and the whole division too where the left's item
// type t2 and the operator's word are known: an int32 item on the left
// shifts and divides in 32 bits, anything else in 64. An unsigned shift
// right and a division by what truncates to zero are left to the general
// form.
template <Op op, uint32_t t2>
[[gnu::always_inline]] inline bool ApplyTyped(uint32_t word, double l, double r, double* out)
{
    if constexpr (t2 == VMT_INT && op == REM)
    {
        if (Trunc32(std::fabs(r)) == 0) return false;
        *out = double(VM_Quot(int32_t(l), Trunc32(r)));
        return true;
    }
    else if constexpr (t2 == VMT_INT && (op == SHL || op == SHR))
    {
        if (op == SHR && (word & 0x8000)) return false;
        const int64_t count = Trunc(r);
        const int32_t v = int32_t(l);
        *out = double(op == SHL ? int32_t(uint32_t(v) << (count & 31)) : v >> (count & 31));
        return true;
    }
    else
        return VM_RealStep<IndexOf(op)>(word, l, r, out);
}

// The typed form on two numbers, at least one a variable and the other a
// variable, a double or an int32 (t1 right, t2 left, chosen at preparation):
// the result is a real value in place of both items.
template <Op op, uint32_t t1, uint32_t t2> uint8_t* Number(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    double l, r, v;
    if (__builtin_expect(NumberOperands<t1, t2>(sp, c, &l, &r) && ApplyTyped<op, t2>(ins->word, l, r, &v), 1))
    {
        uint8_t* top = sp + VM_ItemSize(t1) + VM_ItemSize(t2) - 16;
        if (const VMResultStep step = ins->resultStep)
        {
            if constexpr (t2 == VMT_VAR) *VM_Tag(c, top) = TAG_FREE;
            return VM_ToResultStep(step, ins + 1, top + 16, c, v);
        }
        VM_WriteReal(top, v);
        // A variable on the left is replaced in place, tags and all.
        if constexpr (t2 != VMT_VAR) VM_SetTags(c, top, 16, TAG_VAR, TAG_CONT);
        // Two items in, one value out: never deeper.
        return VM_NextLeanAfterPop(ins + 1, top, c);
    }
    // Lean up to here; the general form may raise and goes on after this record.
    VM_Enter(ins, sp, c);
    if constexpr (op == ADD) return AddOrSum(ins, sp, c);
    return Binary<op>(ins, sp, c);
}

// The same followed by a plain pop.v.v into a local (checked at preparation):
// a number result moves straight into an inline slot that holds no object,
// array, pointer or string, and the pop is done too. Anything else (a frame that has
// not made its locals yet, a local outside the inline slots) runs the
// operator alone and the pop follows as itself, so this path makes no call
// and keeps to scratch registers.
template <Op op, uint32_t t1, uint32_t t2> uint8_t* NumberStore(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    double l, r, v;
    // The pop's operand word: after this instruction's word and the pop's own.
    if (__builtin_expect(NumberOperands<t1, t2>(sp, c, &l, &r) && ApplyTyped<op, t2>(ins->word, l, r, &v) &&
                             VM_StoreRealInline(c, &ins[1], v),
                         1))
    {
        uint8_t* end = sp + VM_ItemSize(t1) + VM_ItemSize(t2);
        if constexpr (t2 == VMT_VAR) *VM_Tag(c, end - 16) = TAG_FREE;
        return VM_NextLeanAfterPop(ins + 2, end, c);
    }
    return Number<op, t1, t2>(ins, sp, c);
}

// The same followed by ret.v (checked at preparation): the result goes
// straight to the caller as the usual return would take it (VM_ReturnNumber).
template <Op op, uint32_t t1, uint32_t t2> uint8_t* NumberReturn(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    double l, r, v;
    if (__builtin_expect(NumberOperands<t1, t2>(sp, c, &l, &r) && ApplyTyped<op, t2>(ins->word, l, r, &v), 1))
        return VM_ReturnNumber(ins + 1, sp + VM_ItemSize(t1) + VM_ItemSize(t2), c, v);
    return Number<op, t1, t2>(ins, sp, c);
}

// How a result step of the number forms goes on with its own number: as
// the form it stands for, pushed (or to the next result step), stored into
// the local of the pop.v.v after it, or returned by the ret.v after it.
enum class Taken
{
    Push,
    Store,
    Return,
};

// The result step of Number, NumberStore and NumberReturn (end) with a
// variable on the right: that operand r comes in a register from the
// operator before, the left is an item of type t2 at sp.
template <Op op, uint32_t t2, Taken end>
uint8_t* NumberTakingRight(const VMOp* ins, uint8_t* sp, VMContext* c, double r)
{
    double l, v;
    if (__builtin_expect(
            VM_IsItem(c, sp, t2) && VM_NumberItem(sp, t2, &l) && ApplyTyped<op, t2>(ins->word, l, r, &v), 1))
    {
        uint8_t* after = sp + VM_ItemSize(t2);
        if constexpr (end == Taken::Return) return VM_ReturnNumber(ins + 1, after, c, v);
        if constexpr (end == Taken::Store)
            if (VM_StoreRealInline(c, &ins[1], v))
            {
                if constexpr (t2 == VMT_VAR) *VM_Tag(c, sp) = TAG_FREE;
                return VM_NextLeanAfterPop(ins + 2, after, c);
            }
        if constexpr (end == Taken::Push)
            if (const VMResultStep step = ins->resultStep)
            {
                if constexpr (t2 == VMT_VAR) *VM_Tag(c, sp) = TAG_FREE;
                return VM_ToResultStep(step, ins + 1, after, c, v);
            }
        // In the left operand's place, a variable's tags and all. The room
        // for the pushed r that VM_ToResultStep found holds it.
        uint8_t* top = after - 16;
        VM_WriteReal(top, v);
        if constexpr (t2 != VMT_VAR) VM_SetTags(c, top, 16, TAG_VAR, TAG_CONT);
        return VM_NextLeanAfterPop(ins + 1, top, c);
    }
    return VM_ResultAlone(ins, sp, c, r);
}

// push.l of a plain local (argument: push.v of argumentN), or the push of
// a constant, followed by the operator (the typed form, that value its right
// operand, a variable, a double or an int32 below as its left; checked at
// preparation): a real is read straight from its inline slot or argument, a
// constant from the push, and the two run as one, with store the plain
// pop.v.v into a local after them too, into an inline slot that holds no
// reference (no call, so this keeps to scratch registers). Anything else
// runs the push alone; the operator and the store then run as themselves.
// The value may be an element (VMOperandFrom), whose pushes take more records.
// An element is one of a local's array: the preparation folds no other
// (OperandAt), and the test below keeps to that.
template <VMOperandFrom from, Op op, uint32_t t2, bool store>
uint8_t* PushedOperand(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    // The operator's record, after the value's pushes; the store after it.
    constexpr int32_t at = VM_OperandWidth(from);
    constexpr bool element = VM_IsElementOperand(from);
    if constexpr (element)
        if (__builtin_expect(!VM_ElementOfLocalArray<from>(ins), 0)) return VM_PushAlone<from>(ins, sp, c);
    double l, r, v;
    if (__builtin_expect(VM_OperandNumber<from, element>(ins, c, &r) && VM_IsItem(c, sp, t2) &&
                             VM_NumberItem(sp, t2, &l) && ApplyTyped<op, t2>(ins[at].word, l, r, &v),
                         1))
        return VM_OperatorResult<t2, store>(ins + at + 1, sp, c, v);
    return VM_PushAlone<from>(ins, sp, c);
}

// The same followed by ret.v (checked at preparation), of a plain local,
// argument or constant: the result returned at once (VM_ReturnNumber).
template <VMOperandFrom from, Op op, uint32_t t2>
uint8_t* PushedOperandReturn(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    static_assert(!VM_IsElementOperand(from));
    double l, r, v;
    constexpr int32_t at = VM_OperandWidth(from);
    if (__builtin_expect(VM_OperandNumber<from, false>(ins, c, &r) && VM_IsItem(c, sp, t2) &&
                             VM_NumberItem(sp, t2, &l) && ApplyTyped<op, t2>(ins[at].word, l, r, &v),
                         1))
        return VM_ReturnNumber(ins + at + 1, sp + VM_ItemSize(t2), c, v);
    return VM_PushAlone<from>(ins, sp, c);
}

// The result step of PushedOperand and PushedOperandReturn (end) with a
// variable on the left: that operand l comes in a register from the operator
// before. An element of a global's or self's array runs its own handler.
template <VMOperandFrom from, Op op, Taken end>
uint8_t* OperandTakingLeft(const VMOp* ins, uint8_t* sp, VMContext* c, double l)
{
    constexpr int32_t at = VM_OperandWidth(from);
    constexpr bool element = VM_IsElementOperand(from);
    double r, v;
    // The left is the operator before's real result.
    if (__builtin_expect(VM_ElementOfLocalArray<from>(ins) && VM_OperandNumber<from, element>(ins, c, &r) &&
                             ApplyTyped<op, VMT_VAR>(ins[at].word, l, r, &v),
                         1))
    {
        if constexpr (end == Taken::Return) return VM_ReturnNumber(ins + at + 1, sp, c, v);
        if constexpr (end == Taken::Store)
            if (VM_StoreRealInline(c, ins + at + 1, v)) return VM_NextLeanAfterPop(ins + at + 2, sp, c);
        if constexpr (end == Taken::Push)
            if (const VMResultStep step = ins[at].resultStep) return VM_ToResultStep(step, ins + at + 1, sp, c, v);
        // Where l would have been pushed: VM_ToResultStep found the room.
        return VM_NextLeanAfterPop(ins + at + 1, VM_PushReal(c, sp, v), c);
    }
    return VM_ResultAlone(ins, sp, c, l);
}

template <VMOperandFrom from, Op op> VMHandler PushedOperandForm(uint32_t t2, bool store)
{
    switch (t2)
    {
    case VMT_VAR:
        return store ? VM_TakesResult(PushedOperand<from, op, VMT_VAR, true>, OperandTakingLeft<from, op, Taken::Store>)
                     : VM_TakesResult(PushedOperand<from, op, VMT_VAR, false>, OperandTakingLeft<from, op, Taken::Push>);
    case VMT_DOUBLE:
        if constexpr (VM_IsConstantOperand(from)) return nullptr;
        return store ? PushedOperand<from, op, VMT_DOUBLE, true> : PushedOperand<from, op, VMT_DOUBLE, false>;
    case VMT_INT:
        if constexpr (VM_IsConstantOperand(from)) return nullptr;
        return store ? PushedOperand<from, op, VMT_INT, true> : PushedOperand<from, op, VMT_INT, false>;
    default:
        return nullptr;
    }
}

template <Op op> VMHandler PushedOperandForm(uint32_t t2, bool store, VMOperandFrom from)
{
    const auto make = [&](auto f) { return PushedOperandForm<decltype(f)::value, op>(t2, store); };
    if (VM_IsElementOperand(from)) return VM_ForElementOperand(from, make);
    return VM_ForOperandFrom(from, make);
}

// make(operator) for the operator of an opcode index; null for any other.
template <typename Make> VMHandler ForOperatorIndex(uint32_t index, Make make)
{
    switch (index)
    {
    case 8:
        return make(std::integral_constant<Op, MUL>{});
    case 9:
        return make(std::integral_constant<Op, DIV>{});
    case 11:
        return make(std::integral_constant<Op, MOD>{});
    case 12:
        return make(std::integral_constant<Op, ADD>{});
    case 13:
        return make(std::integral_constant<Op, SUB>{});
    case 14:
        return make(std::integral_constant<Op, AND>{});
    case 15:
        return make(std::integral_constant<Op, OR>{});
    case 16:
        return make(std::integral_constant<Op, XOR>{});
    default:
        return nullptr;
    }
}

// The same with the shifts and the whole division too, for the forms that
// know the left's item type and the operator's word (ApplyTyped).
template <typename Make> VMHandler ForNumberOperatorIndex(uint32_t index, Make make)
{
    if (index == 10) return make(std::integral_constant<Op, REM>{});
    if (index == 19) return make(std::integral_constant<Op, SHL>{});
    if (index == 20) return make(std::integral_constant<Op, SHR>{});
    return ForOperatorIndex(index, make);
}

// The operator of an opcode index with the value of from on its right.
VMHandler PushedOperandHandler(uint32_t index, uint32_t t2, bool store, VMOperandFrom from)
{
    return ForNumberOperatorIndex(
        index, [&](auto o) { return PushedOperandForm<decltype(o)::value>(t2, store, from); });
}

// Two pushes, the left a plain local, argument or constant and the right a
// plain local or argument, followed by the operator that takes them (the
// typed form; checked at preparation), with what follows it (VMPairEnd):
// both operands read straight from their slots or the push, the three (four)
// in one step, nothing read from or left on the stack but the result.
// Anything else runs the left push alone; the rest then run as themselves.
// StoreAndTest's loop test (VM_LoopTestTwin) runs from the stored number too.
// The element ends are done here where VM_IndexedStore or VM_IndexedRead
// take them, the index never pushed.
// Either may be an element (VMOperandFrom), whose pushes take more records.
// An element is one of a local's array: the preparation folds no other
// (OperandAt), and the test below keeps to that.
template <VMOperandFrom left, VMOperandFrom right, Op op, VMPairEnd end>
uint8_t* OperandPair(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    // The records of the right operand's pushes, then the operator's.
    constexpr int32_t second = VM_OperandWidth(left), at = second + VM_OperandWidth(right);
    constexpr bool element = VM_IsElementOperand(left) || VM_IsElementOperand(right);
    if constexpr (element)
        if (__builtin_expect(!VM_ElementOfLocalArray<left>(ins) || !VM_ElementOfLocalArray<right>(ins + second), 0))
            return VM_PushAlone<left>(ins, sp, c);
    double l, r, v;
    if (__builtin_expect(VM_OperandNumber<left, element>(ins, c, &l) &&
                             VM_OperandNumber<right, element>(ins + second, c, &r) && Apply<op>(l, r, &v),
                         1))
    {
        if constexpr (end == VMPairEnd::StoreElement)
        {
            const VMOp* access = ins + at + 2; // after the conv
            if (RValue* element = VM_IndexedStore(c, access, sp, v))
                return StoreNumberItem(element, VMT_VAR, sp, access + 1, c);
        }
        if constexpr (end == VMPairEnd::ReadElement)
        {
            const VMOp* access = ins + at + 2;
            if (const RValue* element = VM_IndexedRead(c, access, v))
            {
                uint8_t* top = sp;
                VM_PushValueBytes(c, top, *element);
                return VM_NextLean(access + 1, top, c);
            }
        }
        constexpr bool local = end == VMPairEnd::StoreLocal || end == VMPairEnd::StoreAndTest;
        // A store leaves the stack as it was.
        if constexpr (local && left == VMOperandFrom::Local)
        {
            // x = x op y: into the inline slot the left operand was read
            // from, which holds a real (kind and all as the store leaves it).
            const int32_t id = ins->id;
            if (id == ins[at + 1].id)
            {
                RValue* slot = VMInlineLocals(c)[id];
                slot->val = v;
                slot->flags = 0;
                if constexpr (end == VMPairEnd::StoreAndTest) return VM_JumpToLoopTest(ins + at + 2, sp, c, v);
                return VM_NextLeanAfterPop(ins + at + 2, sp, c);
            }
        }
        if (local && VM_StoreRealInline(c, &ins[at + 1], v))
        {
            if constexpr (end == VMPairEnd::StoreAndTest) return VM_JumpToLoopTest(ins + at + 2, sp, c, v);
            return VM_NextLeanAfterPop(ins + at + 2, sp, c);
        }
        if constexpr (end == VMPairEnd::Push)
            if (const VMResultStep step = ins[at].resultStep) return VM_ToResultStep(step, ins + at + 1, sp, c, v);
        uint8_t* top = VM_PushReal(c, sp, v);
        return local ? VM_Next(ins + at + 1, top, c) : VM_NextLean(ins + at + 1, top, c);
    }
    return VM_PushAlone<left>(ins, sp, c);
}

// The same followed by ret.v (checked at preparation), of plain locals,
// arguments or a constant: the result returned at once (VM_ReturnNumber).
template <VMOperandFrom left, VMOperandFrom right, Op op>
uint8_t* OperandPairReturn(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    static_assert(!VM_IsElementOperand(left) && !VM_IsElementOperand(right));
    constexpr int32_t second = VM_OperandWidth(left), at = second + VM_OperandWidth(right);
    double l, r, v;
    if (__builtin_expect(VM_OperandNumber<left, false>(ins, c, &l) &&
                             VM_OperandNumber<right, false>(ins + second, c, &r) && Apply<op>(l, r, &v),
                         1))
        return VM_ReturnNumber(ins + at + 1, sp, c, v);
    return VM_PushAlone<left>(ins, sp, c);
}

template <VMOperandFrom left, VMOperandFrom right, Op op> VMHandler OperandPairForm(VMPairEnd follows)
{
    constexpr bool element = VM_IsElementOperand(left) || VM_IsElementOperand(right);
    // An element as the index of an element is rare: its forms would be many.
    if constexpr (!element)
    {
        if (follows == VMPairEnd::StoreElement) return OperandPair<left, right, op, VMPairEnd::StoreElement>;
        if (follows == VMPairEnd::ReadElement) return OperandPair<left, right, op, VMPairEnd::ReadElement>;
    }
    if (follows != VMPairEnd::StoreLocal) return OperandPair<left, right, op, VMPairEnd::Push>;
    // Elements stay out of the loop-test forms: their forms are many, their loops few.
    if constexpr (element)
        return OperandPair<left, right, op, VMPairEnd::StoreLocal>;
    else
        return VM_LoopTestTwin(OperandPair<left, right, op, VMPairEnd::StoreLocal>,
                               VM_Lean(OperandPair<left, right, op, VMPairEnd::StoreAndTest>),
                               VM_OperandWidth(left) + VM_OperandWidth(right) + 2);
}

template <Op op> VMHandler OperandPairForm(VMOperandFrom left, VMOperandFrom right, VMPairEnd follows)
{
    if (VM_IsElementOperand(left) || VM_IsElementOperand(right))
        return VM_ForElementPair(left, right,
                                 [&](auto l, auto r)
                                 { return OperandPairForm<decltype(l)::value, decltype(r)::value, op>(follows); });
    return VM_ForOperandFrom(left,
                             [&](auto l)
                             {
                                 return VM_ForOperandFrom(
                                     right,
                                     [&](auto r) { return OperandPairForm<decltype(l)::value, decltype(r)::value, op>(follows); },
                                     true);
                             });
}

// push.l x; two operand pushes as OperandPair takes them and mul; add.v.v
// or sub.v.v (acc); pop.v.v into x (checked at preparation): x = x + a * b
// (or -) in one step, the stack untouched, when x's inline slot and both
// operands hold reals. Anything else runs the push of x alone; the rest then
// run as themselves.
// An element is one of a local's array: the preparation folds no other
// (OperandAt), and the test below keeps to that.
template <VMOperandFrom left, VMOperandFrom right, Op acc>
uint8_t* AccumulateProduct(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    // The records of the left and right operands' pushes, then the mul's.
    constexpr int32_t first = 1, second = first + VM_OperandWidth(left), at = second + VM_OperandWidth(right);
    constexpr bool element = VM_IsElementOperand(left) || VM_IsElementOperand(right);
    if constexpr (element)
        if (__builtin_expect(
                !VM_ElementOfLocalArray<left>(ins + first) || !VM_ElementOfLocalArray<right>(ins + second), 0))
            return VM_PushAlone<VMOperandFrom::Local>(ins, sp, c);
    RValue* x = VMInlineLocals(c)[ins->id];
    double l, r;
    if (__builtin_expect(x && x->Kind() == VALUE_REAL && VM_OperandNumber<left, element>(ins + first, c, &l) &&
                             VM_OperandNumber<right, element>(ins + second, c, &r),
                         1))
    {
        // The operands are read before x is written: x may be one of them.
        const double p = VM_MulReals(l, r);
        x->val = acc == ADD ? VM_AddReals(x->val, p) : x->val - p;
        x->flags = 0;
        return VM_NextLeanAfterPop(ins + at + 3, sp, c);
    }
    return VM_PushAlone<VMOperandFrom::Local>(ins, sp, c);
}

template <Op acc> VMHandler AccumulateProductForm(VMOperandFrom left, VMOperandFrom right)
{
    const auto make = [](auto l, auto r) -> VMHandler
    { return AccumulateProduct<decltype(l)::value, decltype(r)::value, acc>; };
    if (VM_IsElementOperand(left) || VM_IsElementOperand(right)) return VM_ForElementPair(left, right, make);
    return VM_ForOperandFrom(
        left, [&](auto l) { return VM_ForOperandFrom(right, [&](auto r) { return make(l, r); }, true); });
}

template <Op op> VMHandler NumberForm(uint32_t t1, uint32_t t2, bool store)
{
    return VM_ForNumberTypes(t1, t2,
                             [&](auto r, auto l) -> VMHandler
                             {
                                 constexpr uint32_t right = decltype(r)::value, left = decltype(l)::value;
                                 const VMHandler form = store ? NumberStore<op, right, left> : Number<op, right, left>;
                                 // A variable on the right may be the result of the operator before.
                                 if constexpr (right != VMT_VAR)
                                     return form;
                                 else
                                     return VM_TakesResult(form, store ? NumberTakingRight<op, left, Taken::Store>
                                                                       : NumberTakingRight<op, left, Taken::Push>);
                             });
}

template <Op op> VMHandler NumberReturnForm(uint32_t t1, uint32_t t2)
{
    return VM_ForNumberTypes(t1, t2,
                             [&](auto r, auto l) -> VMHandler
                             {
                                 constexpr uint32_t right = decltype(r)::value, left = decltype(l)::value;
                                 if constexpr (right != VMT_VAR)
                                     return NumberReturn<op, right, left>;
                                 else
                                     return VM_TakesResult(NumberReturn<op, right, left>,
                                                           NumberTakingRight<op, left, Taken::Return>);
                             });
}

} // namespace

RefCountedString* VM_ConcatStrings(RefCountedString* a, RefCountedString* b)
{
    // A short sum goes into the inline room of an operand that no one else
    // holds (the item being consumed is its only holder): the operand's
    // holder gains the result's reference, so the usual release of the items
    // leaves it with one, and the sum costs no new holder and no free.
    const uint32_t la = a && a->m_thing ? a->Length() : 0, lb = b && b->m_thing ? b->Length() : 0;
    if (la + lb < RefCountedString::INLINE_TEXT_BYTES)
    {
        if (b && b->IsSoleInline())
        {
            std::memmove(b->m_thing + la, b->m_thing, lb);
            if (la) std::memcpy(b->m_thing, a->m_thing, la);
            b->m_thing[la + lb] = 0;
            b->m_size = la + lb;
            b->Inc();
            return b;
        }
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


VMHandler VM_NumberHandler(uint32_t index, uint32_t t1, uint32_t t2, bool store)
{
    return VM_Lean(
        ForNumberOperatorIndex(index, [&](auto o) { return NumberForm<decltype(o)::value>(t1, t2, store); }));
}

VMHandler VM_NumberReturnHandler(uint32_t index, uint32_t t1, uint32_t t2)
{
    return VM_Lean(
        ForNumberOperatorIndex(index, [&](auto o) { return NumberReturnForm<decltype(o)::value>(t1, t2); }));
}

VMHandler VM_OperandReturnHandler(uint32_t index, uint32_t t2, VMOperandFrom from)
{
    if (VM_IsElementOperand(from)) return nullptr;
    return VM_Lean(ForNumberOperatorIndex(
        index,
        [&](auto o)
        {
            return VM_ForOperandFrom(from,
                                     [&](auto f) -> VMHandler
                                     {
                                         constexpr VMOperandFrom kFrom = decltype(f)::value;
                                         constexpr Op kOp = decltype(o)::value;
                                         if (t2 == VMT_VAR)
                                             return VM_TakesResult(PushedOperandReturn<kFrom, kOp, VMT_VAR>,
                                                                   OperandTakingLeft<kFrom, kOp, Taken::Return>);
                                         if constexpr (VM_IsConstantOperand(kFrom)) return nullptr;
                                         if (t2 == VMT_DOUBLE) return PushedOperandReturn<kFrom, kOp, VMT_DOUBLE>;
                                         if (t2 == VMT_INT) return PushedOperandReturn<kFrom, kOp, VMT_INT>;
                                         return nullptr;
                                     });
        }));
}

VMHandler VM_OperandPairReturnHandler(uint32_t index, VMOperandFrom left, VMOperandFrom right)
{
    if (VM_IsElementOperand(left) || VM_IsElementOperand(right)) return nullptr;
    return VM_Lean(ForOperatorIndex(
        index,
        [&](auto o)
        {
            return VM_ForOperandFrom(
                left,
                [&](auto l)
                {
                    return VM_ForOperandFrom(
                        right,
                        [&](auto r) -> VMHandler
                        { return OperandPairReturn<decltype(l)::value, decltype(r)::value, decltype(o)::value>; },
                        true);
                });
        }));
}

VMHandler VM_LocalOperandHandler(uint32_t index, uint32_t t2, bool store, bool argument)
{
    return VM_Lean(
        PushedOperandHandler(index, t2, store, argument ? VMOperandFrom::Argument : VMOperandFrom::Local));
}

VMHandler VM_OperandPairHandler(uint32_t index, VMOperandFrom left, VMOperandFrom right, VMPairEnd follows)
{
    return VM_Lean(
        ForOperatorIndex(index, [&](auto o) { return OperandPairForm<decltype(o)::value>(left, right, follows); }));
}

VMHandler VM_AccumulateProductHandler(uint32_t accIndex, VMOperandFrom left, VMOperandFrom right)
{
    if (accIndex != 12 && accIndex != 13) return nullptr;
    return VM_Lean(accIndex == 12 ? AccumulateProductForm<ADD>(left, right) : AccumulateProductForm<SUB>(left, right));
}

VMHandler VM_ElementOperandHandler(uint32_t index, uint32_t t2, VMOperandFrom element, bool store)
{
    if (!VM_IsElementOperand(element)) return nullptr;
    return VM_Lean(PushedOperandHandler(index, t2, store, element));
}

VMHandler VM_ConstantOperandHandler(uint32_t index, VMOperandFrom from, bool store)
{
    if (!VM_IsConstantOperand(from)) return nullptr;
    return VM_Lean(PushedOperandHandler(index, VMT_VAR, store, from));
}

uint8_t* DoAdd(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    return Binary<ADD>(ins, sp, c);
}

uint8_t* DoAddStrings(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    return AddOrSum(ins, sp, c);
}

uint8_t* DoSetStrings(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    if (uint8_t* next = StringCompare(ins->word, sp, c)) return VM_Continue(next, c);
    return DoSet(ins, sp, c);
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
uint8_t* DoShr(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    return Binary<SHR>(ins, sp, c);
}
