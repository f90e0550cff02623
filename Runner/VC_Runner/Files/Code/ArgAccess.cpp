/*
 * Converts a built-in's arguments to native types and raises script errors for kinds that do not
 * fit. A switch on the value's kind, here or in the header's inline readers, settles plain numbers
 * first. Numeric text and objects then go through the object runtime into a temporary, which the
 * same accessor reads again as argument 0. The resource checks build on Arg_GetRefIndex, which
 * turns a reference or a number into an index. Errors take the function name from
 * g_pCurrentBuiltin, so they name the right one only while the caller keeps it set.
 */
#include "Files/Code/ArgAccess.h"

#include "Files/Base/ObjectRuntime.h"
#include "Files/Base/ScriptError.h"
#include "Files/Code/Code.h"
#include "Files/Code/Method.h"
#include "Libs/NumberText.h"

#include <cstring>

namespace
{
inline const char* Current()
{
    return Function_GetName(g_pCurrentBuiltin);
}

void TypeError(const RValue* args, int32_t i, const char* expecting)
{
    Error_Raise("%s argument %d incorrect type (%s) expecting a %s", Current(), i + 1, RValue_KindName(&args[i]),
                expecting);
}

inline bool StartsWithDigit(const char* text)
{
    return text && text[0] >= '0' && text[0] <= '9';
}

// Null covers both a missing string object and one without text, so callers test a single pointer.
inline const char* TextOf(const RValue* v)
{
    return (v->pString && v->pString->m_thing) ? v->pString->m_thing : nullptr;
}

// A string that begins with a digit, or an object: converted by the object
// runtime's number rule (a failed conversion leaves 0).
bool ConvertsThroughNumber(const RValue* v, bool alsoNegative)
{
    if (v->Kind() == VALUE_OBJECT)
        return true;
    if (v->Kind() != VALUE_STRING)
        return false;
    const char* text = TextOf(v);
    // Only the first character is tested: "12abc" goes on to the conversion, while ".5" and " 5"
    // end in the type error.
    if (StartsWithDigit(text))
        return true;
    // The minus must be followed directly by a digit, so "-5" passes and "-.5" does not.
    // Arg_GetFloat alone asks for this; the other number readers refuse "-5".
    return alsoNegative && text && text[0] == '-' && StartsWithDigit(text + 1);
}

// int64Result is true only for Arg_GetInt64, which reads the number at 64 bits.
RValue ThroughNumber(const RValue* v, bool int64Result)
{
    RValue number(0.0);
    JS_ToNumber(&number, v, int64Result);
    return number;
}

} // namespace

// Called by the inline Arg_GetReal for kinds its switch does not take. The converted temporary has
// to be of a number kind, as that is what ends the calls between the two.
double Arg_GetRealOther(const RValue* args, int32_t i)
{
    const RValue* v = &args[i];
    if (ConvertsThroughNumber(v, false))
    {
        RValue number = ThroughNumber(v, false);
        return Arg_GetReal(&number, 0);
    }
    Error_Raise("%s argument %d incorrect type (%s) expecting a Number (KXMR)", Current(), i + 1,
                RValue_KindName(v));
    return 0.0;
}

// Whole numbers beyond 24 bits are rounded: 16777217 comes back as 16777216.
float Arg_GetFloat(const RValue* args, int32_t i)
{
    const RValue* v = &args[i];
    switch (v->Kind())
    {
    case VALUE_REAL:
    case VALUE_BOOL: return static_cast<float>(v->val);
    case VALUE_INT32:
    case VALUE_REF: return static_cast<float>(v->v32);
    case VALUE_INT64: return static_cast<float>(v->v64);
    default: break;
    }
    if (ConvertsThroughNumber(v, true))
    {
        RValue number = ThroughNumber(v, false);
        return Arg_GetFloat(&number, 0);
    }
    Error_Raise("%s argument %d incorrect type (%s) expecting a Number (KXMF)", Current(), i + 1,
                RValue_KindName(v));
    return 0.0f;
}

int32_t Arg_GetInt32Other(const RValue* args, int32_t i)
{
    const RValue* v = &args[i];
    if (ConvertsThroughNumber(v, false))
    {
        RValue number = ThroughNumber(v, false);
        // Keeps the low 32 bits, so a converted 4294967297 gives 1.
        return Arg_GetInt32(&number, 0);
    }
    Error_Raise("%s argument %d incorrect type (%s) expecting a Number (KXMI32)", Current(), i + 1,
                RValue_KindName(v));
    return 0;
}

uint32_t Arg_GetUInt32(const RValue* args, int32_t i)
{
    const RValue* v = &args[i];
    switch (v->Kind())
    {
    case VALUE_REAL:
    case VALUE_BOOL:
        // Negative reals wrap through int32, so -1.0 gives 4294967295. Others go through int64,
        // because 3000000000.0 fits uint32 but not int32.
        if (v->val < 0)
            return static_cast<uint32_t>(NumberText_TruncInt32(v->val));
        return static_cast<uint32_t>(NumberText_TruncInt64(v->val));
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_REF: return static_cast<uint32_t>(static_cast<uint64_t>(v->v64));
    default: break;
    }
    if (ConvertsThroughNumber(v, false))
    {
        RValue number = ThroughNumber(v, false);
        return Arg_GetUInt32(&number, 0);
    }
    Error_Raise("%s argument %d incorrect type (%s) expecting a Number (KXMU32)", Current(), i + 1,
                RValue_KindName(v));
    return 0;
}

int64_t Arg_GetInt64(const RValue* args, int32_t i)
{
    const RValue* v = &args[i];
    switch (v->Kind())
    {
    case VALUE_REAL:
    case VALUE_BOOL: return NumberText_TruncInt64(v->val);
    case VALUE_INT32:
    case VALUE_REF: return v->v32;
    case VALUE_INT64: return v->v64;
    default: break;
    }
    if (ConvertsThroughNumber(v, false))
    {
        RValue number = ThroughNumber(v, true);
        return Arg_GetInt64(&number, 0);
    }
    TypeError(args, i, "Number");
    return 0;
}

bool Arg_GetBool(const RValue* args, int32_t i)
{
    const RValue* v = &args[i];
    switch (v->Kind())
    {
    // Reals are true only above one half, so 0.5 and -1.0 are both false, whereas a bool is true
    // for anything but zero.
    case VALUE_REAL: return v->val > 0.5;
    case VALUE_BOOL: return v->val != 0.0;
    case VALUE_PTR:
    case VALUE_OBJECT: return v->ptr != nullptr;
    case VALUE_UNDEFINED: return false;
    case VALUE_INT32:
    case VALUE_REF: return v->v32 > 0;
    case VALUE_INT64: return v->v64 > 0;
    // Strings and arrays land here: text such as "1" is not converted to a bool.
    default:
        Error_Raise("%s argument %d incorrect type (%s) expecting a Boolean (KXMB)", Current(), i + 1,
                    RValue_KindName(v));
        return false;
    }
}

// The text of a non-string argument, or the type error.
const char* Arg_GetStringOther(const RValue* args, int32_t i)
{
    const RValue* v = &args[i];
    switch (v->Kind())
    {
    case VALUE_REAL:
    case VALUE_ARRAY:
    case VALUE_PTR:
    case VALUE_UNDEFINED:
    case VALUE_OBJECT:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_BOOL:
    case VALUE_REF:
    {
        // The ValueText is local to this block, so its text is copied into the scratch arena to
        // outlive the call. The extra byte copied is the terminating zero, and the arena block
        // must have room for it.
        ValueText text(16);
        text.Append(v);
        char* copy = Nursery_Alloc(static_cast<int32_t>(text.capacity));
        std::memcpy(copy, text.Text(), static_cast<size_t>(text.Length()) + 1);
        return copy;
    }
    default:
        Error_Raise("%s argument %d incorrect type (%s) expecting a String (KXMS)", Current(), i + 1,
                    RValue_KindName(v));
        return "";
    }
}

void* Arg_GetPtr(const RValue* args, int32_t i)
{
    if (args[i].Kind() == VALUE_PTR)
        return args[i].ptr;
    TypeError(args, i, "Pointer");
    return nullptr;
}

intptr_t Arg_GetPtrOrNumber(const RValue* args, int32_t i)
{
    const RValue* v = &args[i];
    switch (v->Kind())
    {
    case VALUE_REAL: return static_cast<intptr_t>(NumberText_TruncInt64(v->val));
    case VALUE_PTR:
    case VALUE_INT64: return static_cast<intptr_t>(v->v64);
    case VALUE_INT32:
    case VALUE_REF: return v->v32;
    // The fallback is -1, which keeps it apart from a null pointer's 0. Bools and numeric strings
    // are refused too.
    default: TypeError(args, i, "Number or Pointer"); return -1;
    }
}

KXObjectBase* Arg_GetStruct(const RValue* args, int32_t i)
{
    const RValue* v = &args[i];
    // Null objects and instances are both refused, although their kind is VALUE_OBJECT.
    if (v->kind == VALUE_OBJECT && v->pObj && v->pObj->m_kind != OBJECT_KIND_CINSTANCE)
        return v->pObj;
    Error_Raise("%s argument %d incorrect type (%s) needs to be a struct", Current(), i + 1, RValue_KindName(v));
    return nullptr;
}

RValueArray* Arg_GetArray(const RValue* args, int32_t i, bool refuseImmutable)
{
    const RValue* v = &args[i];
    if (v->Kind() != VALUE_ARRAY || !v->pArray)
    {
        Error_Raise("%s :: argument %d is not an array", Current(), i);
        return nullptr;
    }
    if (refuseImmutable && (v->pArray->m_flags & RValueArray::FLAG_IMMUTABLE))
    {
        Error_Raise("%s :: argument %d cannot be an immutable array", Current(), i);
        return nullptr;
    }
    return v->pArray;
}

// May overwrite args[i]: a number or script reference is replaced by its method value, so later
// reads of that argument see the method. Method objects are returned untouched.
RValue* Arg_GetCallable(RValue* args, int32_t i, CInstance*, CInstance*)
{
    RValue* v = &args[i];
    if (v->Kind() == VALUE_OBJECT && JS_IsMethodObject(v->pObj))
        return v;
    // A function index or a script reference becomes its cached method value
    // in place (the cache keeps it alive while the caller uses it).
    int32_t index = -1;
    uint32_t kind = v->Kind();
    if (kind == VALUE_REAL || kind == VALUE_BOOL || kind == VALUE_INT32 || kind == VALUE_INT64)
        index = RValue_ToInt32(v);
    else if (kind == VALUE_REF && RValue_RefType(v) == REFTYPE_SCRIPT)
        index = v->v32; // the reference holds the script's function id
    // Other kinds leave index at -1, so they share the error below with negative numbers and with
    // indices that have no method.
    if (index >= 0 && Method_FromFunctionIndex(v, index)) return v;
    Error_Raise("%s :: argument %d is neither a method or a function", Current(), i);
    return nullptr;
}

// A plain number is taken as the index with no type check; only a reference can be of the wrong
// type. That case gives -1, with silent suppressing just the message.
int32_t Arg_GetRefIndex(const RValue* args, int32_t i, RefType type, bool silent)
{
    const RValue* v = &args[i];
    if (v->Kind() != VALUE_REF)
        return Arg_GetInt32(args, i);
    int32_t actual = RValue_RefType(v);
    if (actual == type)
        return v->v32;
    if (!silent)
        Error_Raise("%s argument %d incorrect type (%s) expecting a %s", Current(), i + 1, RefType_GetName(actual),
                    RefType_GetName(type));
    return -1;
}

int32_t Arg_GetResource(const RValue* args, int32_t i, RefType type, int32_t count, const void* const* table,
                        bool skipCheck, bool silent)
{
    int32_t index = Arg_GetRefIndex(args, i, type, silent);
    // The range tests come first so that table is never read out of bounds. A null table skips the
    // empty-slot test. The -1 from a silent type mismatch still raises here unless skipCheck is
    // set, and the index is returned unchanged even after a raise. The message prints count as the
    // max: with 3 entries, index 3 reports "requested 3 max is 3".
    if (!skipCheck && (index < 0 || index >= count || (table && !table[index])))
        Error_Raise("%s argument %d invalid reference to (%s) - requested %d max is %d", Current(), i + 1,
                    RefType_GetName(type), index, count);
    return index;
}

int32_t Arg_GetResourceChecked(const RValue* args, int32_t i, RefType type, ResourceTest test, bool skipCheck,
                               bool silent)
{
    int32_t index = Arg_GetRefIndex(args, i, type, silent);
    // No range check comes before the test, so it must itself cope with negative and too large
    // indices. A null test accepts everything.
    if (!skipCheck && test && !test(index))
        Error_Raise("%s argument %d invalid reference to (%s) - requested %d", Current(), i + 1,
                    RefType_GetName(type), index);
    return index;
}

void Arg_RequireInstance(CInstance* self)
{
    // The cast does not adjust the pointer, so reading m_kind relies on the KXObjectBase part
    // lying at the start of the instance.
    auto* object = reinterpret_cast<KXObjectBase*>(self);
    if (!object || object->m_kind != OBJECT_KIND_CINSTANCE)
        Error_Raise("%s() must be called in an instance context", Current());
}
