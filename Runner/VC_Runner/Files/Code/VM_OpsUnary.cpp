#include "Files/Base/ObjectRuntime.h"
#include "Files/Code/Error.h"
#include "Files/Code/ArgAccess.h"
#include "Files/Code/VM.h"
#include "Files/Code/VM_Internal.h"
#include "Files/Variable/Conversions.h"
#include "Libs/NumberText.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>

// conv, neg and not: typed forms on raw items and value forms through the
// script conversions.

namespace
{
const char* TextOf(const RefCountedString* s)
{
    return s && s->Text() ? s->Text() : "";
}

// Reads the top item as a value for the value forms; false after a missing value.
bool ReadValue(VMContext* c, uint32_t word, uint8_t* sp, RValue* v, uint8_t** end, const char* missing)
{
    const uint32_t t1 = (word >> 16) & 15;
    int32_t size = 0;
    if (!VM_IsItem(c, sp, t1))
    {
        *end = nullptr;
        return false;
    }
    VM_PeekOperand(c, sp, t1, v, &size);
    *end = sp + size;
    if (v->Kind() == VALUE_UNSET)
    {
        JS_ThrowReferenceError(missing);
        return false;
    }
    return true;
}

// Replaces the item [sp, end) by the value (moved) or by nothing.
uint8_t* Replace(VMContext* c, uint8_t* sp, uint8_t* end, RValue* value)
{
    VM_ReleaseItems(c, sp, end);
    sp = end;
    if (value)
    {
        std::memcpy(static_cast<void*>(VM_PushVarSlot(c, sp)), value, 16);
        RValue_InitUnset(value);
    }
    return sp;
}

uint8_t* ValueUnary(VMContext* c, uint32_t word, uint8_t* sp, const char* missing, int form)
{
    // form: 0 conv to bool, 1 conv to number, 2 neg, 3 unary plus, 4 logical not, 5 bitwise not
    BorrowedValue vb;
    RValue& v = vb.v;
    uint8_t* end;
    if (!ReadValue(c, word, sp, &v, &end, missing))
    {
        RValue_InitUnset(&v);
        if (!end) return VM_Underflow(c, sp);
        return Replace(c, sp, end, nullptr);
    }
    RValue out;
    bool boolResult = false;
    int32_t status = JS_STATUS_DONE;
    const char* bad = "DoConv - could not convert expr to a number";
    switch (form)
    {
    case 0:
        boolResult = JS_ToBoolean(&v);
        break;
    case 4:
        boolResult = !JS_ToBoolean(&v);
        break;
    case 1:
        status = JS_ToNumber(&out, &v, false);
        break;
    case 2:
    case 3:
        bad = "Unary - could not convert expr to a number";
        status = JS_ToNumber(&out, &v, false);
        if (status == JS_STATUS_DONE && form == 2)
        {
            double d = out.Kind() == VALUE_INT64 ? double(out.v64) : out.val;
            if (std::isnan(d))
            {
                const uint64_t bits = 0x7FFFFFFFFFFFFFFFull;
                std::memcpy(&d, &bits, 8);
            }
            else
                d = -d;
            out = RValue(d);
        }
        break;
    case 5:
        bad = "Unary ~ could not convert expr to a number";
        status = JS_ToInt32(&out, &v);
        if (status == JS_STATUS_DONE) out = RValue(double(~NumberText_TruncInt32(out.val)));
        break;
    default:
        break;
    }
    RValue_InitUnset(&v);
    if (status == JS_STATUS_NO_CONVERSION) JS_ThrowError(bad);
    if (status != JS_STATUS_DONE) return Replace(c, sp, end, nullptr);
    if (form == 0 || form == 4)
    {
        VM_ReleaseItems(c, sp, end);
        return VM_PushR4(c, end, boolResult ? 1 : 0);
    }
    return Replace(c, sp, end, &out);
}

double ParseRealOrRaise(const char* text)
{
    double d = 0;
    if (!String_ParseReal(text, &d))
    {
        Error_Raise("unable to convert string \"%s\" to float", text);
        return 0;
    }
    return d;
}

int64_t ParseInt64OrRaise(const char* text)
{
    bool ok = false;
    const int64_t v = String_ToInt64(text, true, &ok);
    return ok ? v : 0;
}

RefCountedString* Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
RefCountedString* Format(const char* format, ...)
{
    char buffer[64];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return RefCountedString_New(buffer);
}

// The source of a typed conv, resolved.
struct Source
{
    uint32_t type; // VMType of the resolved source
    double d;
    float f;
    int64_t i;
    RefCountedString* s;
};

// Writes the converted value as an item of the target type at the end of the source.
uint8_t* Store(VMContext* c, uint8_t* end, uint32_t target, const Source& s)
{
    switch (target)
    {
    case VMT_DOUBLE:
    {
        double d = 0;
        switch (s.type)
        {
        case VMT_DOUBLE:
            d = s.d;
            break;
        case VMT_FLOAT:
            d = s.f;
            break;
        case VMT_INT:
        case VMT_LONG:
        case VMT_BOOL:
            d = s.type == VMT_BOOL ? (s.i != 0) : double(s.i);
            break;
        default:
            d = ParseRealOrRaise(TextOf(s.s));
            break;
        }
        return VM_PushDouble(c, end, d);
    }
    case VMT_FLOAT:
    {
        float f = 0;
        switch (s.type)
        {
        case VMT_DOUBLE:
            f = float(s.d);
            break;
        case VMT_FLOAT:
            f = s.f;
            break;
        case VMT_BOOL:
            f = s.i != 0 ? 1.0f : 0.0f;
            break;
        case VMT_INT:
        case VMT_LONG:
            f = float(s.i);
            break;
        default:
            f = float(ParseRealOrRaise(TextOf(s.s)));
            break;
        }
        uint32_t bits;
        std::memcpy(&bits, &f, 4);
        return VM_PushR4(c, end, bits);
    }
    case VMT_INT:
    case VMT_LONG:
    {
        int64_t v = 0;
        switch (s.type)
        {
        case VMT_DOUBLE:
            v = target == VMT_INT ? NumberText_TruncInt32(s.d) : NumberText_TruncInt64(s.d);
            break;
        case VMT_FLOAT:
            v = target == VMT_INT ? NumberText_TruncInt32(s.f) : NumberText_TruncInt64(s.f);
            break;
        case VMT_BOOL:
            v = s.i != 0;
            break;
        case VMT_INT:
        case VMT_LONG:
            v = s.i;
            break;
        default:
            v = ParseInt64OrRaise(TextOf(s.s));
            break;
        }
        if (target == VMT_INT) return VM_PushR4(c, end, uint32_t(uint64_t(v)));
        return VM_PushR8(c, end, uint64_t(v));
    }
    case VMT_BOOL:
    {
        bool b = false;
        switch (s.type)
        {
        case VMT_DOUBLE:
            b = s.d > 0.5;
            break;
        case VMT_FLOAT:
            b = s.f > 0.5f;
            break;
        case VMT_INT:
        case VMT_LONG:
            b = s.i > 0;
            break;
        case VMT_BOOL:
            b = s.i != 0;
            break;
        default:
        {
            bool ok = false;
            b = String_ToBool(TextOf(s.s), true, &ok) && ok;
            break;
        }
        }
        return VM_PushR4(c, end, b ? 1 : 0);
    }
    case VMT_VAR:
    {
        // Made aside and moved in as bytes: above an int32 item the slot lies
        // 4 bytes off a value's alignment.
        alignas(16) unsigned char made[16];
        RValue* v = reinterpret_cast<RValue*>(made);
        v->flags = 0;
        switch (s.type)
        {
        case VMT_DOUBLE:
            v->val = s.d;
            v->kind = VALUE_REAL;
            break;
        case VMT_FLOAT:
            v->val = s.f;
            v->kind = VALUE_REAL;
            break;
        case VMT_INT:
            v->val = double(s.i);
            v->kind = VALUE_REAL;
            break;
        case VMT_LONG:
            v->v64 = s.i;
            v->kind = VALUE_INT64;
            break;
        case VMT_BOOL:
            v->val = s.i != 0 ? 1.0 : 0.0;
            v->kind = VALUE_BOOL;
            break;
        default:
            v->pString = s.s;
            if (s.s) s.s->Inc(); // the source's reference is dropped with the source item
            v->kind = VALUE_STRING;
            break;
        }
        std::memcpy(static_cast<void*>(VM_PushVarSlot(c, end)), made, 16);
        return end;
    }
    default: // string
    {
        RefCountedString* text = nullptr;
        switch (s.type)
        {
        case VMT_DOUBLE:
            text = Format("%g", s.d);
            break;
        case VMT_FLOAT:
            text = Format("%g", double(s.f));
            break;
        case VMT_INT:
            text = Format("%d", int32_t(s.i));
            break;
        case VMT_LONG:
            text = Format("%lld", static_cast<long long>(s.i));
            break;
        case VMT_BOOL:
            text = Format("%s", s.i != 0 ? "true" : "false");
            break;
        default:
            text = s.s;
            if (text) text->Inc();
            break;
        }
        return VM_PushString(c, end, text);
    }
    }
}

bool ConvertibleTarget(uint32_t t)
{
    return t <= VMT_STRING;
}

uint8_t* TypedConv(uint32_t word, uint8_t* sp, VMContext* c)
{
    const uint32_t from = (word >> 16) & 15;
    const uint32_t to = (word >> 20) & 15;
    if (!ConvertibleTarget(from) || !ConvertibleTarget(to))
    {
        VM_Error(c, "DoConv :: Execution Error");
        return sp;
    }
    if (!VM_IsItem(c, sp, from)) return VM_Underflow(c, sp);
    uint8_t* end = sp + VM_ItemSize(from);
    Source s{from, 0, 0, 0, nullptr};
    switch (from)
    {
    case VMT_DOUBLE:
        s.d = VM_Read<double>(sp);
        break;
    case VMT_FLOAT:
        s.f = VM_Read<float>(sp);
        break;
    case VMT_INT:
    case VMT_BOOL:
        s.i = VM_Read<int32_t>(sp);
        break;
    case VMT_LONG:
        s.i = VM_Read<int64_t>(sp);
        break;
    case VMT_STRING:
        s.s = VM_Read<RefCountedString*>(sp);
        break;
    default:
    {
        // Read from an aligned copy of its bits (which owns nothing): a value
        // item above an int32 item (an element store's number, say) lies 4
        // bytes off a value's alignment.
        alignas(RValue) unsigned char bits[sizeof(RValue)];
        std::memcpy(bits, sp, sizeof bits);
        const RValue* v = reinterpret_cast<const RValue*>(bits);
        const char* error = nullptr;
        switch (v->Kind())
        {
        case VALUE_REAL:
        case VALUE_BOOL:
            s.type = VMT_DOUBLE;
            s.d = v->val;
            break;
        case VALUE_STRING:
            s.type = VMT_STRING;
            s.s = v->pString;
            break;
        case VALUE_INT32:
        case VALUE_REF:
            s.type = VMT_INT;
            s.i = v->v32;
            break;
        case VALUE_PTR:
        case VALUE_OBJECT:
        case VALUE_INT64:
            s.type = VMT_LONG;
            s.i = v->v64;
            break;
        case VALUE_UNDEFINED:
        case VALUE_NULL:
            if (to == VMT_BOOL)
            {
                s.type = VMT_BOOL;
                s.i = v->v32 != 0;
            }
            else
                error = "DoConv :1: illegal undefined/null use";
            break;
        case VALUE_ARRAY:
            error = "DoConv :1: illegal array use";
            break;
        case VALUE_UNSET:
            VM_Error(c, "DoConv :1: Could not find variable");
            return sp;
        default:
            error = "DoConv :1: Malformed variable";
            break;
        }
        if (error)
        {
            VM_Error(c, "%s", error);
            // Silenced: the general argument conversions take over.
            RValue copy = *v;
            VM_ReleaseItems(c, sp, end);
            uint8_t* top = end;
            Source g{to, 0, 0, 0, nullptr};
            switch (to)
            {
            case VMT_DOUBLE:
                g.d = Arg_GetReal(&copy, 0);
                g.type = VMT_DOUBLE;
                break;
            case VMT_FLOAT:
                g.f = Arg_GetFloat(&copy, 0);
                g.type = VMT_FLOAT;
                break;
            case VMT_INT:
                g.i = Arg_GetInt32(&copy, 0);
                g.type = VMT_INT;
                break;
            case VMT_LONG:
                g.i = Arg_GetInt64(&copy, 0);
                g.type = VMT_LONG;
                break;
            case VMT_BOOL:
                g.i = copy.Kind() == VALUE_STRING ? std::strcmp(RValue_StringOrEmpty(&copy), "true") == 0
                                                  : Arg_GetBool(&copy, 0);
                g.type = VMT_BOOL;
                break;
            case VMT_VAR:
            {
                RValue* out = VM_PushVarSlot(c, top);
                std::memcpy(static_cast<void*>(out), &copy, 16);
                RValue_InitUnset(&copy);
                return top;
            }
            default:
            {
                ValueText text;
                text.Append(&copy);
                return VM_PushString(c, top, RefCountedString_New(text.Text()));
            }
            }
            return Store(c, top, to, g);
        }
        break;
    }
    }
    // The text is kept alive over the release of its item until the conversion is done.
    struct Hold
    {
        RefCountedString* s;
        ~Hold()
        {
            if (s) s->Release();
        }
    } hold{s.s};
    if (s.s) s.s->Inc();
    VM_ReleaseItems(c, sp, end);
    return Store(c, end, to, s);
}

uint8_t* NegateOrComplement(uint32_t word, uint8_t* sp, VMContext* c, bool complement)
{
    const uint32_t type = (word >> 16) & 15;
    const char* name = complement ? "DoNot" : "DoNeg";
    if (type > VMT_STRING) return sp;
    if (!VM_IsItem(c, sp, type)) return VM_Underflow(c, sp);
    auto flip = [](double d)
    {
        uint64_t bits;
        std::memcpy(&bits, &d, 8);
        bits ^= 0x8000000000000000ull;
        std::memcpy(&d, &bits, 8);
        return d;
    };
    auto fromString = [&](const RefCountedString* text, double* out)
    {
        double d = 0;
        if (!String_ParseReal(TextOf(text), &d))
        {
            Error_Raise("unable to convert string \"%s\" to float", TextOf(text));
            VM_Error(c, "%s :: Execution Engine - Cannot operate on string type", name);
            return false;
        }
        *out = complement ? double(~NumberText_TruncInt64(d)) : -d;
        return true;
    };
    switch (type)
    {
    case VMT_DOUBLE:
    {
        const double d = VM_Read<double>(sp);
        VM_Write(sp, complement ? double(~NumberText_TruncInt64(d)) : flip(d));
        return sp;
    }
    case VMT_FLOAT:
    {
        const float f = VM_Read<float>(sp);
        VM_Write(sp, complement ? float(~NumberText_TruncInt32(f)) : float(flip(f)));
        return sp;
    }
    case VMT_INT:
        VM_Write(sp,
                 int32_t(complement ? ~uint32_t(VM_Read<int32_t>(sp)) : 0u - uint32_t(VM_Read<int32_t>(sp))));
        return sp;
    case VMT_BOOL:
        VM_Write(sp, complement ? int32_t(VM_Read<int32_t>(sp) == 0)
                                : int32_t(0u - uint32_t(VM_Read<int32_t>(sp))));
        return sp;
    case VMT_LONG:
        VM_Write(sp, int64_t(complement ? ~uint64_t(VM_Read<int64_t>(sp))
                                        : 0ull - uint64_t(VM_Read<int64_t>(sp))));
        return sp;
    case VMT_STRING:
    {
        double d;
        if (!fromString(VM_Read<RefCountedString*>(sp), &d)) return sp;
        VM_ReleaseItems(c, sp, sp + 8);
        uint8_t* top = sp + 8;
        // Written as bytes: the slot holds the released string's bytes, and
        // above an int32 item it lies 4 bytes off a value's alignment.
        VM_PushValueBytes(c, top, RValue(d));
        return top;
    }
    default:
    {
        // Worked on an aligned copy of its bits and written back: a value
        // item above an int32 item lies 4 bytes off a value's alignment.
        alignas(RValue) unsigned char bits[sizeof(RValue)];
        std::memcpy(bits, sp, sizeof bits);
        RValue* v = reinterpret_cast<RValue*>(bits);
        const auto written = [&]
        {
            std::memcpy(sp, bits, sizeof bits);
            return sp;
        };
        switch (v->Kind())
        {
        case VALUE_REAL:
        case VALUE_BOOL:
            v->val = complement ? double(~NumberText_TruncInt64(v->val)) : flip(v->val);
            return written();
        case VALUE_INT32:
            v->v32 = int32_t(complement ? ~uint32_t(v->v32) : 0u - uint32_t(v->v32));
            return written();
        case VALUE_INT64:
            v->v64 = int64_t(complement ? ~uint64_t(v->v64) : 0ull - uint64_t(v->v64));
            return written();
        case VALUE_STRING:
        {
            double d;
            if (!fromString(v->pString, &d)) return sp;
            RValue_Free(v);
            v->val = d;
            v->flags = 0;
            v->kind = VALUE_REAL;
            return written();
        }
        default:
            break;
        }
        const char* what;
        if (complement)
            what = v->Kind() == VALUE_ARRAY ? "DoNot :: illegal array use" : "DoNot :: Malformed variable";
        else
            switch (v->Kind())
            {
            case VALUE_ARRAY:
                what = "DoNeg :1: illegal array use";
                break;
            case VALUE_PTR:
                what = "DoNeg :1: illegal pointer use";
                break;
            case VALUE_UNDEFINED:
                what = "DoNeg :1: undefined value";
                break;
            case VALUE_REF:
                what = "DoNeg :1: illegal reference use";
                break;
            default:
                what = "DoNeg :1: Malformed variable";
                break;
            }
        VM_Error(c, "%s", what);
        return sp;
    }
    }
}
} // namespace

namespace
{
uint8_t* ConvRun(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    const uint32_t word = ins->word;
    const uint32_t mode = (word >> 8) & 15;
    if (mode & 1) return ValueUnary(c, word, sp, "could not find lhs variable on conv", 0);
    if (mode & 2) return ValueUnary(c, word, sp, "could not find lhs variable on conv", 1);
    return TypedConv(word, sp, c);
}
} // namespace

uint8_t* DoConv(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    return VM_Continue(ConvRun(ins, sp, c), c);
}

uint8_t* DoConvNumberToInt(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    // conv.v.i of a number variable (an index, mostly) within the int32 range:
    // truncated as the typed form does; the typed form takes the rest, so
    // this path calls nothing.
    // Read without assuming the value's alignment (above an int32 item it lies 4 bytes off).
    double v;
    if (VM_IsItem(c, sp, VMT_VAR) && VM_NumberItem(sp, VMT_VAR, &v))
    {
        if (__builtin_expect(v > -2147483649.0 && v < 2147483648.0, 1))
            return VM_Next(ins + 1, VM_PushR4(c, sp + 16, uint32_t(static_cast<int32_t>(v))), c);
    }
    // Lean up to here (see VMOp::run): the general conversion may raise.
    // (The int32 goes mostly to a handler that is not lean, so the fast path
    // ends in the step that stores.)
    VM_Enter(ins, sp, c);
    return DoConv(ins, sp, c);
}

uint8_t* DoPushLocalAsInt(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    // push.l of a number local, then the conv.v.i after it: the int32 straight
    // from the slot. Anything else runs the push alone (the conv follows as itself).
    // An inline slot within the int32 range calls nothing.
    const RValue* slot = VMInlineLocals(c)[ins->id];
    if (slot && slot->Kind() == VALUE_REAL && slot->val > -2147483649.0 && slot->val < 2147483648.0)
    {
        sp = VM_PushR4(c, sp, uint32_t(static_cast<int32_t>(slot->val)));
        return VM_Next(ins + 2, sp, c);
    }
    VM_Enter(ins, sp, c);
    return DoPushLocal(ins, sp, c);
}

uint8_t* DoConvIntFused(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    if (!VM_IsItem(c, sp, VMT_INT))
    {
        VM_Enter(ins, sp, c);
        return VM_Underflow(c, sp);
    }
    const double d = VM_Read<int32_t>(sp);
    uint8_t* top = sp + 4;
    // Written bytewise: above another int32 item the slot lies 4 bytes off a value's alignment.
    VM_WriteReal(reinterpret_cast<uint8_t*>(VM_PushVarSlot(c, top)), d);
    // Nothing here can fail: straight on.
    return VM_Next(ins + 1, top, c);
}

uint8_t* DoConvStringFused(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    // conv.s.v: the string item's reference moves into the value item, in
    // place of the general form's take and release of the same holder.
    if (!VM_IsItem(c, sp, VMT_STRING))
    {
        VM_Enter(ins, sp, c);
        return DoConv(ins, sp, c);
    }
    alignas(16) unsigned char made[16];
    RValue* v = reinterpret_cast<RValue*>(made);
    v->pString = VM_Read<RefCountedString*>(sp);
    v->flags = 0;
    v->kind = VALUE_STRING;
    uint8_t* top = sp + 8;
    // Moved in as bytes: above an int32 item the slot lies 4 bytes off a value's alignment.
    std::memcpy(static_cast<void*>(VM_PushVarSlot(c, top)), made, 16);
    return VM_Next(ins + 1, top, c);
}

uint8_t* DoConvValueToBool(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    // A real or bool value is true above a half, as the typed form takes it.
    if (VM_IsItem(c, sp, VMT_VAR))
    {
        const uint32_t kind = VM_ItemKind(sp);
        if (kind == VALUE_REAL || kind == VALUE_BOOL)
        {
            const bool b = VM_Read<double>(sp) > 0.5;
            return VM_Next(ins + 1, VM_PushR4(c, sp + 16, b ? 1 : 0), c);
        }
    }
    VM_Enter(ins, sp, c);
    return DoConv(ins, sp, c);
}

uint8_t* DoConvBoolToValue(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    if (!VM_IsItem(c, sp, VMT_BOOL))
    {
        VM_Enter(ins, sp, c);
        return DoConv(ins, sp, c);
    }
    alignas(16) unsigned char made[16];
    RValue* v = reinterpret_cast<RValue*>(made);
    v->val = VM_Read<int32_t>(sp) != 0 ? 1.0 : 0.0;
    v->flags = 0;
    v->kind = VALUE_BOOL;
    uint8_t* top = sp + 4;
    // Moved in as bytes: above an int32 item the slot lies 4 bytes off a value's alignment.
    std::memcpy(static_cast<void*>(VM_PushVarSlot(c, top)), made, 16);
    return VM_Next(ins + 1, top, c);
}

uint8_t* DoNegNumber(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    // The sign bit flipped, NaN's and zero's too, as the typed form does.
    const uint32_t type = (ins->word >> 16) & 15;
    if (VM_IsItem(c, sp, type) && (type == VMT_DOUBLE || VM_ItemKind(sp) == VALUE_REAL))
    {
        VM_Write(sp, VM_Read<uint64_t>(sp) ^ 0x8000000000000000ull);
        return VM_Next(ins + 1, sp, c);
    }
    VM_Enter(ins, sp, c);
    return DoNeg(ins, sp, c);
}

uint8_t* DoNotBool(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    if (!VM_IsItem(c, sp, VMT_BOOL))
    {
        VM_Enter(ins, sp, c);
        return DoNot(ins, sp, c);
    }
    VM_Write(sp, int32_t(VM_Read<int32_t>(sp) == 0));
    return VM_Next(ins + 1, sp, c);
}

namespace
{
uint8_t* NegRun(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    const uint32_t word = ins->word;
    switch ((word >> 8) & 15)
    {
    case 1:
        return ValueUnary(c, word, sp, "could not find lhs variable in unary-", 2);
    case 2:
        return ValueUnary(c, word, sp, "could not find lhs variable in unary - #2", 3);
    default:
        return NegateOrComplement(word, sp, c, false);
    }
}
} // namespace

uint8_t* DoNeg(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    return VM_Continue(NegRun(ins, sp, c), c);
}

namespace
{
uint8_t* NotRun(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    const uint32_t word = ins->word;
    switch ((word >> 8) & 15)
    {
    case 1:
        return ValueUnary(c, word, sp, "could not find lhs variable in logical not", 4);
    case 2:
        return ValueUnary(c, word, sp, "could not find lhs variable in binary not", 5);
    default:
        return NegateOrComplement(word, sp, c, true);
    }
}
} // namespace

uint8_t* DoNot(const VMOp* ins, uint8_t* sp, VMContext* c)
{
    return VM_Continue(NotRun(ins, sp, c), c);
}
