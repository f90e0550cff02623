/*
 * Implements the JavaScript-style object model over KXObjectBase and RValue: property lookup and
 * assignment, accessors, element storage, prototypes, struct text and JSON, conversions,
 * comparison operators and calls. Reads walk the prototype chain and use the nearest get hook at
 * each level; JS_Put checks JS_CanPut, then stores through a setter, the element storage or the
 * define hook. An unset value means "no such property" throughout, while undefined is a value that
 * a property can hold. Conversions of objects go through JS_DefaultValue, which calls the object's
 * own valueOf or toString by way of JS_CallMethod. Thrown script exceptions travel back as
 * JS_STATUS_THROWING, so callers of the conversions have to check the status.
 */
#include "Files/Base/ObjectRuntime.h"
#include "Files/Code/Builtin.h"
#include "Files/Code/Function.h"
#include "Files/Code/VM.h"
#include "Files/Script/Script.h"

#include "Files/Base/Console.h"
#include "Files/Base/GC.h"
#include "Files/Base/RValue.h"
#include "Files/Code/Code.h"
#include "Files/Run/Run_Main.h"
#include "Files/Variable/Variable.h"
#include "Files/Base/ScriptError.h"
#include "Files/Base/WhiteSpaceTable.h"
#include "Files/Support/Support_JSON.h"
#include "Files/Variable/Arrays.h"
#include "Files/Variable/Conversions.h"
#include "Libs/NumberText.h"

#include <json-c/json.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

// JS_CallMethod reads this flag after the callee returns and turns it into JS_STATUS_THROWING.
bool g_JSThrowInProgress = false;

namespace
{
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// The flag bits that act as property attributes; other bits are masked off before attributes are
// compared or stored.
constexpr uint32_t ATTR_MASK = RVALUE_FLAG_ENUMERABLE | RVALUE_FLAG_CONFIGURABLE | RVALUE_FLAG_WRITABLE;
constexpr uint32_t ATTR_HIDDEN_WRITABLE = RVALUE_FLAG_CONFIGURABLE | RVALUE_FLAG_WRITABLE; // 6

// Element objects keep their elements in a hidden member: a fixed variable
// id would collide with whatever name that id belongs to.
constexpr const char* kElementsMember = "@@Elements@@";

// Made on demand by JS_GetStructPrototype. JS_InitGenericStruct reads it directly, but only after
// making sure that it exists.
KXObjectBase* g_pStructPrototype = nullptr;

// Undefined counts as set. Lookups depend on this to tell a member that holds undefined from a
// missing one.
inline bool IsSet(const RValue* v)
{
    return v->Kind() != VALUE_UNSET;
}

// An object kind with a null pointer is not counted, so callers can follow pObj right after this
// test.
inline bool IsObject(const RValue* v)
{
    return v->Kind() == VALUE_OBJECT && v->pObj;
}

// A script accessor property: getter and setter methods in slots 0 and 1.
inline bool IsAccessorProperty(const RValue* v)
{
    return IsObject(v) && v->pObj->m_kind == OBJECT_KIND_PROPERTY_OBJECT;
}

// Requires an initialised value, since the old contents are released before the kind is
// overwritten.
inline void ResetUnset(RValue* v)
{
    RValue_FreeIfRefCounted(v);
    RValue_InitUnset(v);
}

// The old payload is released first; overwriting it before that would lose the reference it held.
inline void SetNumber(RValue* v, double d)
{
    RValue_FreeIfRefCounted(v);
    v->val = d;
    v->flags = 0;
    v->kind = VALUE_REAL;
}

inline void SetBool(RValue* v, bool b)
{
    RValue_FreeIfRefCounted(v);
    v->val = b ? 1.0 : 0.0;
    v->flags = 0;
    v->kind = VALUE_BOOL;
}

inline bool ClassIs(const KXObjectBase* o, const char* name)
{
    return o->m_class && std::strcmp(o->m_class, name) == 0;
}

// These two classes keep indexed elements in a separate object, so digit names need their own path
// when a property is deleted.
inline bool IsElementClass(const KXObjectBase* o)
{
    return ClassIs(o, "Array") || ClassIs(o, "Arguments");
}

// An all-digit name gives its index (saturated), else -1.
int64_t DigitIndex(const char* name)
{
    if (!name || !*name)
        return -1;
    // Clamping at every digit keeps v * 10 + 9 far inside 64 bits however long the name is. "007"
    // gives 7, "4294967296" gives 2147483647, and "-1" or "1.5" gives -1 because of the character
    // that is no digit.
    int64_t v = 0;
    for (const char* p = name; *p; ++p)
    {
        if (*p < '0' || *p > '9')
            return -1;
        v = std::min<int64_t>(v * 10 + (*p - '0'), INT32_MAX);
    }
    return v;
}

// Returns null when the object has no element storage, so callers test the result before using it.
// The lookup does not create the member.
KXObjectBase* ElementObject(KXObjectBase* o)
{
    int32_t id = Variable_LookupSlot(kElementsMember);
    RValue* slot = id < 0 ? nullptr : o->FindSlotInMap(id);
    return (slot && IsObject(slot)) ? slot->pObj : nullptr;
}

// The member slot of a name: the inline slot of its id when the object has
// inline slots, else the property map (created on demand).
RValue* MemberSlot(KXObjectBase* o, const char* name)
{
    return o->GetSlot(Variable_GetSlot(name));
}

// An existing member, without creating one.
RValue* FindOwnMember(KXObjectBase* o, const char* name)
{
    // A negative id means that the name is not in the variable table, so the object cannot have a
    // member of that name.
    int32_t id = Variable_LookupSlot(name);
    return id < 0 ? nullptr : o->FindSlot(id);
}

// Looked up each time (the name's recent find makes it cheap): a slot kept
// from one game would name another variable in the next game's table.
int32_t LengthVariableId()
{
    return Variable_GetSlot("length");
}

// Finds the nearest hook of one sort, starting with the object itself and going up its prototypes.
// The member pointer lets the get, delete and define hooks share this walk.
template <typename Fn>
Fn ResolveHook(KXObjectBase* o, Fn KXObjectBase::*hook)
{
    for (KXObjectBase* p = o; p; p = p->m_prototype)
        if (p->*hook)
            return p->*hook;
    return nullptr;
}

// Gives a callable define function even when neither the object nor its prototypes carry one.
DefineOwnPropertyFn DefineHookOrDefault(KXObjectBase* o)
{
    DefineOwnPropertyFn define = JS_ResolveDefineOwnProperty(o);
    return define ? define : JS_DefaultDefineOwnProperty;
}

// A number-like value's numeric value: number, int32, int64, ref (and bool).
bool NumericValue(const RValue* v, double* d, int64_t* i, bool* integral)
{
    // Writes either *d or *i, never both; *integral says which one. Int64 values stay integers
    // here because a double cannot hold all of them exactly.
    switch (v->Kind())
    {
    case VALUE_REAL:
    case VALUE_BOOL: *d = v->val; *integral = false; return true;
    case VALUE_INT32:
    case VALUE_REF: *i = v->v32; *integral = true; return true;
    case VALUE_INT64: *i = v->v64; *integral = true; return true;
    default: return false;
    }
}

// Exact numeric equality of two number-like values; NaN is never equal.
bool NumbersEqual(const RValue* a, const RValue* b)
{
    double da = 0, db = 0;
    int64_t ia = 0, ib = 0;
    bool xa = false, xb = false;
    if (!NumericValue(a, &da, &ia, &xa) || !NumericValue(b, &db, &ib, &xb))
        return false;
    // Two integers compare as integers and two doubles as doubles, so neither pair goes through a
    // rounding conversion.
    if (xa && xb)
        return ia == ib;
    if (!xa && !xb)
        return da == db;
    // For the integer 9007199254740993 and the double 9007199254740992.0, the integer rounds to
    // that same double, so the first test passes. Truncating the double back gives
    // 9007199254740992, which differs from the integer, so the values are unequal.
    double d = xa ? db : da;
    int64_t i = xa ? ia : ib;
    // The double must hold exactly this integer: compare in both directions.
    return static_cast<double>(i) == d && NumberText_TruncInt64(d) == i && d == std::trunc(d);
}

// Bool is left out although NumericValue accepts it; JS_AbstractEquals converts a bool in a step
// of its own.
inline bool IsNumberLike(uint32_t k)
{
    return k == VALUE_REAL || k == VALUE_INT32 || k == VALUE_INT64 || k == VALUE_REF;
}

// These are the kinds that F_JS_ToPrimitive returns as they are. Unset is not among them, so a
// missing value is not taken for a primitive.
inline bool IsPrimitiveKind(uint32_t k)
{
    switch (k)
    {
    case VALUE_REAL:
    case VALUE_STRING:
    case VALUE_UNDEFINED:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_NULL:
    case VALUE_BOOL:
    case VALUE_REF: return true;
    default: return false;
    }
}

// Never returns null, so the result can go straight to strcmp or strlen.
const char* TextOf(const RValue* v)
{
    return (v->pString && v->pString->m_thing) ? v->pString->m_thing : "";
}

// Two values that share one text match without a scan. Otherwise the comparison ends at the first
// zero byte.
bool SameBytes(const RValue* a, const RValue* b)
{
    const char* x = TextOf(a);
    const char* y = TextOf(b);
    return x == y || std::strcmp(x, y) == 0;
}

// Prototypes live for the whole run: they are given the oldest generation.
KXObjectBase* MakePrototype(const char* className)
{
    KXObjectBase* prototype = KXObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT_CONSTRUCTED, false);
    prototype->m_class = className;
    prototype->m_flags |= KXFLAG_EXTENSIBLE;
    prototype->m_getOwnProperty = JS_DefaultGetOwnProperty;
    prototype->m_deleteProperty = JS_DefaultDeleteProperty;
    prototype->m_defineOwnProperty = JS_DefaultDefineOwnProperty;
    // The object's generation number and the tables of that generation are set together, so that
    // they agree about where the prototype lives.
    prototype->m_generation = 4;
    g_GCGenerations[4].TrackSlot(prototype->m_slot);
    g_GCGenerations[4].Remember(prototype);
    return prototype;
}

// The attributes leave out enumerable, and the function object is created with a declared length
// of 0 and without a construct handler.
void AddToString(KXObjectBase* prototype, TRoutine handler)
{
    CScriptRef* function = JS_CreateFunctionObject(handler, 0, false);
    prototype->SetMemberObject("toString", function, ATTR_HIDDEN_WRITABLE);
}

// Setting the hooks on the object itself means that ResolveHook stops there and does not pick up a
// prototype's hook.
void SetDefaultHooks(KXObjectBase* o)
{
    o->m_getOwnProperty = JS_DefaultGetOwnProperty;
    o->m_deleteProperty = JS_DefaultDeleteProperty;
    o->m_defineOwnProperty = JS_DefaultDefineOwnProperty;
}
} // namespace

// Gives the method's "length" as a 32-bit count; JS_CallMethod passes it to built-in handlers and
// JS_CreateArgumentsObject sizes the elements with it. A missing or non-numeric member gives 0.
int32_t JS_MethodLength(KXObjectBase* method)
{
    int32_t id = LengthVariableId();
    // The inline slot is used when the id lies within the inline range; otherwise the member can
    // only be in the map.
    RValue* slot = (method->m_yyvars && id < method->m_nvars) ? &method->m_yyvars[id] : method->FindSlotInMap(id);
    if (!slot)
        return 0;
    switch (slot->Kind())
    {
    case VALUE_REAL:
    case VALUE_BOOL: return NumberText_TruncInt32(slot->val);
    case VALUE_INT32:
    case VALUE_REF: return slot->v32;
    // Clamped rather than cut to 32 bits: 4294967296 gives 2147483647, where a plain cast would
    // give 0.
    case VALUE_INT64: return static_cast<int32_t>(std::clamp<int64_t>(slot->v64, INT32_MIN, INT32_MAX));
    default: return 0;
    }
}

// ---------------------------------------------------------------------------
// Hooks and lookup.

GetOwnPropertyFn JS_ResolveGetOwnProperty(KXObjectBase* object)
{
    return ResolveHook(object, &KXObjectBase::m_getOwnProperty);
}

DeletePropertyFn JS_ResolveDeleteProperty(KXObjectBase* object)
{
    return ResolveHook(object, &KXObjectBase::m_deleteProperty);
}

DefineOwnPropertyFn JS_ResolveDefineOwnProperty(KXObjectBase* object)
{
    return ResolveHook(object, &KXObjectBase::m_defineOwnProperty);
}

// The hook may be inherited from a prototype, but it is called with the object itself. Without any
// hook the result stays unset, which callers read as "not found".
void JS_GetOwnProperty(KXObjectBase* object, RValue* result, const char* name)
{
    ResetUnset(result);
    if (GetOwnPropertyFn hook = JS_ResolveGetOwnProperty(object))
        hook(object, result, name);
}

namespace
{
// The levels that take the default lookup share one look-up of the name,
// made at the first of them unless the caller made it (looked).
void GetPropertyThroughLevels(KXObjectBase* object, RValue* result, const char* name, int32_t id, bool looked)
{
    // Cleared before the walk, because the test after each level takes any set value as found.
    ResetUnset(result);
    for (KXObjectBase* o = object; o; o = o->m_prototype)
    {
        GetOwnPropertyFn hook = JS_ResolveGetOwnProperty(o);
        // No hook was found on this level or above it, so there is nothing to ask here.
        if (!hook)
            continue;
        if (hook == JS_DefaultGetOwnProperty)
        {
            // Tested before the name is looked up, so a chain of objects without maps costs no
            // variable lookup.
            if (!o->m_yyvarsMap)
                continue;
            if (!looked)
            {
                id = Variable_GetSlot(name);
                looked = true;
            }
            if (RValue* slot = o->FindSlotInMap(id))
                VM_CopyValue(result, slot);
        }
        else
            hook(o, result, name);
        // A member that holds undefined is set, so it ends the walk and hides a member of the same
        // name further up.
        if (IsSet(result))
            return;
    }
}
} // namespace

void JS_GetProperty(KXObjectBase* object, RValue* result, const char* name)
{
    GetPropertyThroughLevels(object, result, name, VARIABLE_ID_NONE, false);
}

// For callers that already have the id. The name and id must belong to the same variable: the
// default lookup uses the id, while other hooks receive the name.
void JS_GetPropertyOfId(KXObjectBase* object, RValue* result, const char* name, int32_t id)
{
    GetPropertyThroughLevels(object, result, name, id, true);
}

// Unlike JS_GetProperty, this turns an accessor into its value. The getter runs on the object that
// was asked, even when the accessor came from a prototype.
void JS_LookupProperty(KXObjectBase* object, RValue* result, const char* name)
{
    JS_GetProperty(object, result, name);
    if (IsAccessorProperty(result))
    {
        // JS_CallGetter overwrites result, which is where the accessor was found, so the accessor
        // is passed as a separate copy.
        RValue accessor = *result;
        JS_CallGetter(object, result, &accessor);
    }
}

// A property that holds undefined counts as present. The object's own hook is asked first, and the
// prototypes only when it finds nothing.
bool JS_HasProperty(KXObjectBase* object, const char* name)
{
    RValue found;
    JS_GetOwnProperty(object, &found, name);
    if (!IsSet(&found) && object->m_prototype)
        JS_GetProperty(object->m_prototype, &found, name);
    return IsSet(&found);
}

// Decides in this order: an own property that is not undefined, then an inherited data property,
// then whether the object can be extended. Nothing is changed on the object.
bool JS_CanPut(KXObjectBase* object, const char* name)
{
    RValue own;
    JS_GetOwnProperty(object, &own, name);
    // An own property that holds undefined does not settle the answer; the inherited property and
    // extensibility decide, as they do for a missing one.
    if (IsSet(&own) && own.Kind() != VALUE_UNDEFINED)
    {
        if (IsAccessorProperty(&own))
        {
            KXObjectBase* accessor = own.pObj;
            // The setter lives in slot 1, so an accessor object with fewer than two slots has none
            // and cannot be written.
            if (!accessor->m_yyvars || accessor->m_nvars < 2)
                return false;
            uint32_t setter = accessor->m_yyvars[1].Kind();
            return setter != VALUE_UNDEFINED && setter != VALUE_UNSET;
        }
        return (own.flags & RVALUE_FLAG_WRITABLE) != 0;
    }
    RValue inherited;
    if (object->m_prototype)
        JS_GetProperty(object->m_prototype, &inherited, name);
    // A read-only data property on a prototype blocks the write even though the object has no such
    // member. An inherited accessor is not judged by its flags.
    if (IsSet(&inherited) && !IsAccessorProperty(&inherited))
        return (inherited.flags & RVALUE_FLAG_WRITABLE) != 0;
    return object->IsExtensible();
}

// Assigns as a script would: a refused write is dropped silently unless throwFlag is set.
void JS_Put(KXObjectBase* object, RValue* value, const char* name, bool throwFlag)
{
    if (!JS_CanPut(object, name))
    {
        if (throwFlag)
            Error_Raise("NoMessage");
        return;
    }
    RValue own;
    JS_GetOwnProperty(object, &own, name);
    // A copy, so that changing the flags below does not alter the caller's value.
    RValue desc = *value;
    if (IsSet(&own) && !IsAccessorProperty(&own))
    {
        // Assigning to an existing property keeps its attributes; a hidden member stays hidden
        // after a new value is stored.
        desc.flags = own.flags & ATTR_MASK;
        // The element classes need their own routines because digit names go to the elements
        // object; the define hook would otherwise make ordinary members of them.
        if (ClassIs(object, "Array"))
            JS_ArrayPut(object, &desc, name, throwFlag);
        else if (ClassIs(object, "Arguments"))
            JS_ArgumentsPut(object, &desc, name, throwFlag);
        else
            DefineHookOrDefault(object)(object, name, &desc, throwFlag);
        return;
    }
    // Searches the whole chain, so a setter defined on a prototype receives the value and no own
    // member is created to hide it.
    RValue found;
    JS_GetProperty(object, &found, name);
    if (IsAccessorProperty(&found))
    {
        JS_CallSetter(object, &desc, &found);
        return;
    }
    // No own data property and no accessor were found, so a new member is created with the
    // attributes that a literal's member has.
    desc.flags = RVALUE_FLAGS_LITERAL;
    DefineHookOrDefault(object)(object, name, &desc, throwFlag);
}

// ---------------------------------------------------------------------------
// The default hooks.

void JS_DefaultGetOwnProperty(KXObjectBase* object, RValue* result, const char* name)
{
    ResetUnset(result);
    if (!object->m_yyvarsMap)
        return;
    // Reads the map alone and does not follow prototypes; GetPropertyThroughLevels does that.
    if (RValue* slot = object->FindSlotInMap(Variable_GetSlot(name)))
        VM_CopyValue(result, slot);
}

// Returns 1 when the property now has the requested state, or had it already. A refusal returns 0,
// or 2 when throwFlag is set; this routine leaves it to the caller to act on the 2.
int JS_DefaultDefineOwnProperty(KXObjectBase* object, const char* name, RValue* desc, bool throwFlag)
{
    GCOwnerScope owner(object);
    const int refused = throwFlag ? 2 : 0;
    RValue current;
    JS_GetOwnProperty(object, &current, name);
    uint32_t attributes = desc->flags & ATTR_MASK;

    // A property that holds undefined is treated as new, so its old attributes are not checked and
    // extensibility alone decides.
    if (!IsSet(&current) || current.Kind() == VALUE_UNDEFINED)
    {
        if (!object->IsExtensible())
            return refused;
    }
    else
    {
        // An unset descriptor asks for no change to an existing property, which counts as success.
        if (!IsSet(desc))
            return 1;
        const uint32_t cf = current.flags & ATTR_MASK;
        if (JS_SameValue(&current, desc) && cf == attributes)
            return 1;
        // A non-configurable property can neither become configurable nor turn from hidden to
        // enumerable. Losing enumerable is not refused here.
        if (!(cf & RVALUE_FLAG_CONFIGURABLE))
        {
            if ((attributes & RVALUE_FLAG_CONFIGURABLE) ||
                ((attributes & RVALUE_FLAG_ENUMERABLE) && !(cf & RVALUE_FLAG_ENUMERABLE)))
                return refused;
        }
        const bool currentAccessor = IsAccessorProperty(&current);
        const bool descAccessor = IsAccessorProperty(desc);
        if (currentAccessor != descAccessor)
        {
            if (!(cf & RVALUE_FLAG_CONFIGURABLE))
                return refused;
            constexpr uint32_t EC = RVALUE_FLAG_ENUMERABLE | RVALUE_FLAG_CONFIGURABLE;
            // When a data property and an accessor replace each other, enumerable and configurable
            // survive only if both sides have them. With all three bits requested and a current
            // value of configurable plus writable, the result is configurable plus writable.
            attributes = (attributes & ~EC) | (attributes & cf & EC);
        }
        else if (currentAccessor)
        {
            Error_Raise("these are both accessors i guess??");
        }
        else if (!(cf & (RVALUE_FLAG_CONFIGURABLE | RVALUE_FLAG_WRITABLE)))
        {
            if ((attributes & RVALUE_FLAG_WRITABLE) || !JS_SameValue(&current, desc))
                return refused;
        }
    }
    RValue held = *desc; // desc may live in the slot that is overwritten
    // This creates the member when it is missing, so it comes after the checks; a refused
    // definition leaves no empty slot behind.
    RValue* slot = MemberSlot(object, name);
    if (!slot)
        return refused;
    Value_AssignCopy(slot, &held);
    // Set after the copy, so the attributes worked out above apply whatever flags the copy leaves
    // in the slot.
    slot->flags = attributes;
    return 1;
}

// Puts true in result when the property is gone or was never there, and false when it cannot be
// removed.
void JS_DefaultDeleteProperty(KXObjectBase* object, RValue* result, const char* name, bool strict)
{
    if (IsElementClass(object))
    {
        int64_t index = DigitIndex(name);
        if (index >= 0)
        {
            KXObjectBase* elements = ElementObject(object);
            bool inRange = elements && index < elements->m_nvars;
            // Deleting an element leaves undefined in its place and does not move the others or
            // lower the count. Deleting index 1 of three elements still leaves three. An index
            // past the end gives false.
            if (inRange)
            {
                RValue* slot = &elements->m_yyvars[index];
                RValue_FreeIfRefCounted(slot);
                RValue_SetUndefined(slot);
            }
            SetBool(result, inRange);
            return;
        }
    }
    RValue* slot = FindOwnMember(object, name);
    if (!slot || !IsSet(slot))
    {
        SetBool(result, true);
        return;
    }
    if (slot->flags & RVALUE_FLAG_CONFIGURABLE)
    {
        // The slot becomes unset but its map entry remains, which is why code that walks a map has
        // to skip unset slots.
        RValue_FreeIfRefCounted(slot);
        RValue_InitUnset(slot);
        SetBool(result, true);
        return;
    }
    // The result is written before the error is raised, so it holds false whatever raising the
    // error does to the control flow.
    SetBool(result, false);
    if (strict)
        Error_Raise("Trying to delete a non-configurable variable in a strict mode script.");
}

// ---------------------------------------------------------------------------
// Element objects.

void JS_ArgumentsGetOwnProperty(KXObjectBase* object, RValue* result, const char* name)
{
    GCOwnerScope owner(object);
    // Digit names go to the elements first. An index beyond them falls through to the ordinary
    // lookup, as "length" and "callee" do.
    int64_t index = DigitIndex(name);
    if (index >= 0)
    {
        KXObjectBase* elements = ElementObject(object);
        if (elements && index < elements->m_nvars)
        {
            ResetUnset(result);
            VM_CopyValue(result, &elements->m_yyvars[index]);
            return;
        }
    }
    JS_DefaultGetOwnProperty(object, result, name);
}

// Names that are not all digits become ordinary members through the define hook; digit names write
// into the elements object.
void JS_ArgumentsPut(KXObjectBase* object, RValue* value, const char* name, bool throwFlag)
{
    int64_t index = DigitIndex(name);
    if (index < 0)
    {
        DefineHookOrDefault(object)(object, name, value, throwFlag);
        return;
    }
    KXObjectBase* elements = ElementObject(object);
    if (!elements)
        return;
    if (index < elements->m_nvars)
    {
        GCOwnerScope owner(elements);
        Value_AssignCopy(&elements->m_yyvars[index], value);
        // An element that exists takes the attributes carried by the value, which JS_Put has
        // filled from the old element. Growth through JS_ArraySetElement sets fixed attributes
        // instead.
        elements->m_yyvars[index].flags = value->flags & ATTR_MASK;
    }
    else
        JS_ArraySetElement(elements, static_cast<int32_t>(index), value);
}

void JS_ArrayPut(KXObjectBase* object, RValue* value, const char* name, bool throwFlag)
{
    // Only the digit test separates elements from members here: "3" is stored as an element, while
    // "size" goes to the define hook.
    int64_t index = DigitIndex(name);
    if (index < 0)
    {
        DefineHookOrDefault(object)(object, name, value, throwFlag);
        return;
    }
    if (KXObjectBase* elements = ElementObject(object))
        JS_ArraySetElement(elements, static_cast<int32_t>(index), value);
}

// Stores one element, growing the storage when needed. It takes the elements object itself, not
// the array that owns it, and ignores a negative index.
void JS_ArraySetElement(KXObjectBase* elements, int32_t index, const RValue* value)
{
    if (index < 0)
        return;
    RValue held = *value; // the value may be one of the slots that growth moves
    if (index >= elements->m_capacity || !elements->m_yyvars)
    {
        // Grows by half, or as far as the index needs. With a capacity of 4, index 4 gives max(6,
        // 5) = 6 and index 20 gives max(6, 21) = 21. The sum is done in 64 bits so that the factor
        // of 3 cannot overflow.
        int64_t grown = std::max<int64_t>(static_cast<int64_t>(elements->m_capacity) * 3 / 2, int64_t{index} + 1);
        auto capacity = static_cast<int32_t>(std::min<int64_t>(grown, INT32_MAX));
        auto* slots = static_cast<RValue*>(::operator new(sizeof(RValue) * static_cast<size_t>(capacity)));
        // The slots move as raw bytes and no reference count changes. The old block is then freed
        // without destroying its values, since the new block now owns them.
        if (elements->m_yyvars && elements->m_nvars > 0)
            std::memcpy(static_cast<void*>(slots), elements->m_yyvars,
                        sizeof(RValue) * static_cast<size_t>(elements->m_nvars));
        // The new memory is raw, so each slot past the moved ones must become a valid unset value
        // before anything assigns to it or releases it.
        for (int32_t i = std::max(elements->m_nvars, 0); i < capacity; ++i)
            RValue_InitUnset(&slots[i])->flags = 0;
        ::operator delete(elements->m_yyvars);
        elements->m_yyvars = slots;
        elements->m_capacity = capacity;
    }
    if (index >= elements->m_nvars)
    {
        // Slots skipped by the write become undefined, so they read as elements rather than as
        // missing. With 2 elements and index 5, slots 2 to 4 are filled and the count becomes 6.
        for (int32_t i = elements->m_nvars; i < index; ++i)
            if (!IsSet(&elements->m_yyvars[i]))
                RValue_SetUndefined(&elements->m_yyvars[i]);
        elements->m_nvars = index + 1;
    }
    GCOwnerScope owner(elements);
    Value_AssignCopy(&elements->m_yyvars[index], &held);
    // The stored element always gets these attributes, whatever flags the value came with.
    elements->m_yyvars[index].flags = ATTR_HIDDEN_WRITABLE;
}

// ---------------------------------------------------------------------------
// Accessor properties.

namespace
{
using CppBuiltin = void (*)(KXObjectBase* object, int zero, RValue* value);

// Runs a getter or setter that is either a function object with a handler or an object that
// carries a native function pointer in a member. A method that is no object is ignored.
void CallAccessorMethod(KXObjectBase* object, RValue* result, const RValue* method, int argc, RValue* args)
{
    if (!IsObject(method))
        return;
    auto* callee = static_cast<CScriptRef*>(method->pObj);
    if (callee->m_kind == OBJECT_KIND_SCRIPTREF &&
        (callee->m_callScript || callee->m_callBuiltin || callee->m_callCompiled))
    {
        // The object is passed as both self and other, so the accessor body sees the object that
        // was read or written.
        JS_CallMethod(object, object, result, callee, argc, args);
        return;
    }
    RValue* native = FindOwnMember(callee, "[[Call_Cpp_Builtin]]");
    // The native form has a single value parameter: a setter reads the new value from it and a
    // getter writes its answer to it.
    if (native && native->Kind() == VALUE_PTR && native->ptr)
        reinterpret_cast<CppBuiltin>(native->ptr)(object, 0, argc ? args : result);
}
} // namespace

// The accessor must hold an accessor object, since pObj is followed unchecked; callers test
// IsAccessorProperty first. Without a getter the property reads as undefined.
void JS_CallGetter(KXObjectBase* object, RValue* result, const RValue* accessor)
{
    KXObjectBase* property = accessor->pObj;
    const RValue* getter = (property->m_yyvars && property->m_nvars > 0) ? &property->m_yyvars[0] : nullptr;
    if (!getter || !IsSet(getter))
    {
        RValue_FreeIfRefCounted(result);
        RValue_SetUndefined(result);
        return;
    }
    // Copied before result is overwritten, so the getter remains usable even if result was what
    // held it.
    RValue method = *getter;
    RValue_FreeIfRefCounted(result);
    RValue_SetUndefined(result);
    CallAccessorMethod(object, result, &method, 0, nullptr);
}

// A property without a setter swallows the value silently. As with JS_CallGetter, the accessor
// must hold an accessor object.
void JS_CallSetter(KXObjectBase* object, RValue* value, const RValue* accessor)
{
    KXObjectBase* property = accessor->pObj;
    const RValue* setter = (property->m_yyvars && property->m_nvars > 1) ? &property->m_yyvars[1] : nullptr;
    if (!setter || !IsSet(setter))
        return;
    RValue method = *setter;
    // Takes whatever the setter returns; the value of an assignment does not depend on it.
    RValue scratch;
    CallAccessorMethod(object, &scratch, &method, 1, value);
}

// For objects other than arrays, reads an own member and returns false when it is missing;
// prototypes are not searched. For arrays it returns true even when the index is out of range,
// with undefined as the result.
bool JS_GetMemberOrElement(const RValue* objectValue, const RValue* key, RValue* result)
{
    if (!IsObject(objectValue))
        return false;
    KXObjectBase* object = objectValue->pObj;
    if (!ClassIs(object, "Array"))
    {
        RValue name;
        // A string key is used directly; other kinds are turned into text first, so the number 5
        // finds the member "5". A conversion that fails or throws ends the read with false.
        if (key->Kind() == VALUE_STRING)
            name = *key;
        else if (JS_ToString(&name, key) != JS_STATUS_DONE)
            return false;
        RValue* member = FindOwnMember(object, TextOf(&name));
        if (!member || !IsSet(member))
            return false;
        Value_AssignCopy(result, member);
        return true;
    }
    KXObjectBase* elements = ElementObject(object);
    int64_t index = -1;
    // An undefined key leaves the index at -1, which the range test below turns into an undefined
    // result.
    if (key->Kind() != VALUE_UNDEFINED)
    {
        RValue number(0.0);
        JS_ToNumber(&number, key, false);
        // A fraction is cut off, so a key of 2.7 reads element 2.
        index = number.Kind() == VALUE_INT64 ? number.v64 : NumberText_TruncInt64(number.val);
    }
    // A negative index reads nothing rather than memory before the elements.
    if (!elements || index < 0 || index >= elements->m_nvars)
    {
        RValue_FreeIfRefCounted(result);
        RValue_SetUndefined(result);
        return true;
    }
    Value_AssignCopy(result, &elements->m_yyvars[index]);
    return true;
}

// Stricter than JS_StrictEquals: the kinds must be identical, so an int32 1 and a real 1.0 differ.
// NaN is not the same as NaN, because numbers go through NumbersEqual.
bool JS_SameValue(const RValue* a, const RValue* b)
{
    uint32_t ka = a->Kind(), kb = b->Kind();
    if (ka != kb)
        return false;
    switch (ka)
    {
    case VALUE_REAL:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_REF:
    case VALUE_BOOL: return NumbersEqual(a, b);
    case VALUE_STRING: return SameBytes(a, b);
    case VALUE_UNDEFINED:
    case VALUE_NULL: return true;
    case VALUE_OBJECT: return a->pObj == b->pObj;
    default: return false;
    }
}

// ---------------------------------------------------------------------------
// Structs and prototypes.

KXObjectBase* JS_CreateMethodPrototype()
{
    if (!g_pMethodPrototype)
    {
        // The global is set before AddToString, which creates a function object and so calls back
        // into this function. With the global still null, that would recurse without end.
        g_pMethodPrototype = MakePrototype("[[Method]]");
        GC_AddToRootContainer(g_pMethodPrototype);
        AddToString(g_pMethodPrototype, Method_MakeToString);
    }
    return g_pMethodPrototype;
}

KXObjectBase* JS_CreateObjectPrototype()
{
    if (!g_pObjectPrototype)
    {
        g_pObjectPrototype = MakePrototype("Object");
        // Creating the toString function also creates the method prototype if it does not exist
        // yet.
        AddToString(g_pObjectPrototype, JS_StructToString);
    }
    return g_pObjectPrototype;
}

KXObjectBase* JS_GetStructPrototype()
{
    if (!g_pStructPrototype)
    {
        g_pStructPrototype = MakePrototype("___struct___");
        GC_ForgetAtReset(&g_pStructPrototype);
        // The root entry keeps the prototype alive while no struct refers to it.
        GC_AddToRootContainer(g_pStructPrototype);
        AddToString(g_pStructPrototype, JS_StructToString);
    }
    return g_pStructPrototype;
}

CScriptRef* JS_CreateFunctionObject(TRoutine native, int32_t argc, bool constructor)
{
    // Fetched before the function object exists: making the prototype may collect, and nothing
    // would hold the new object yet.
    KXObjectBase* prototype = JS_CreateMethodPrototype();
    auto* function = new CScriptRef();
    function->m_class = "Function";
    function->m_flags |= KXFLAG_EXTENSIBLE;
    function->SetPrototype(prototype);
    SetDefaultHooks(function);
    function->m_callBuiltin = native;
    function->m_hasInstance = JS_HasInstance;
    // Without this handler the object can be called but has no construct routine of its own.
    if (constructor)
        function->m_construct = JS_ObjectConstructor;
    // An attribute value of 0 makes length read-only, hidden and permanent. JS_MethodLength reads
    // it back for each built-in call.
    function->SetMemberReal("length", argc, 0);
    return function;
}

BUILTIN(JS_ObjectConstructor)
{
    // As in JS_CreateFunctionObject, the prototype comes first, so that the new object is not
    // exposed to a collection while unheld.
    KXObjectBase* prototype = JS_CreateObjectPrototype();
    KXObjectBase* object = KXObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN, false);
    object->SetPrototype(prototype);
    object->m_flags |= KXFLAG_EXTENSIBLE;
    object->m_class = "Object";
    SetDefaultHooks(object);
    // The old result is released only once the object is complete, and then its fields are filled
    // in directly.
    RValue_FreeIfRefCounted(&result);
    result.pObj = object;
    result.flags = 0;
    result.kind = VALUE_OBJECT;
}

// Gives an already allocated object its class, hooks and prototype. Values that are not objects
// are left alone.
void JS_InitGenericStruct(RValue* value)
{
    if (!IsObject(value))
        return;
    KXObjectBase* object = value->pObj;
    object->m_flags |= KXFLAG_EXTENSIBLE;
    object->m_class = "Object";
    SetDefaultHooks(object);
    if (!g_pStructPrototype)
    {
        // The first struct of a run makes the prototype, which may collect:
        // nothing else holds the new struct yet.
        GCOwnerScope hold(object);
        JS_GetStructPrototype();
    }
    object->SetPrototype(g_pStructPrototype);
}

namespace
{
// Internal members, such as the one that holds the elements, start with "@@" and are left out of
// the struct text.
inline bool HiddenName(const char* name)
{
    return name && name[0] == '@' && name[1] == '@';
}

// Adds one "name : value" pair, with a comma before all but the first; first is shared by the
// caller's two loops so that the separators carry on across them.
void AppendMember(std::string& text, bool& first, KXObjectBase* self, const char* name, RValue* slot)
{
    text += first ? "" : ", ";
    first = false;
    text += name;
    text += " : ";
    if (slot->Kind() == VALUE_UNDEFINED)
    {
        text += "undefined";
        return;
    }
    // An object in the visited set is replaced by a warning text, which stops a struct that
    // contains itself from being printed without end.
    if (IsObject(slot) && ValueVisited_Contains(slot->pObj))
    {
        text += "\"Warning: recursive struct found\"";
        return;
    }
    RValue value;
    // The struct being printed is passed as the instance even when the slot belongs to a
    // prototype, so an inherited accessor is read for this struct.
    RValue_GetIndexed(&value, slot, AsInstance(self), ARRAY_INDEX_NONE, false, false);
    ValueText buffer(256);
    buffer.Append(&value);
    text.append(buffer.Text(), buffer.Length());
}
} // namespace

// Builds text such as "{ a : undefined }". A struct without printable members, or a null self,
// gives the braces with two spaces between them.
BUILTIN(JS_StructToString)
{
    KXObjectBase* object = AsObject(self);
    std::string text = "{ ";
    bool first = true;
    if (object && object->m_yyvarsMap)
    {
        for (auto& entry : *object->m_yyvarsMap)
        {
            auto id = static_cast<int32_t>(entry.k);
            RValue* slot = entry.v;
            const char* name = Variable_GetName(id);
            // Deleted members leave unset slots in the map, and the statics marker and "@@" names
            // are internal, so none of them is printed.
            if (!IsSet(slot) || id == STATICS_MARKER_ID || HiddenName(name))
                continue;
            AppendMember(text, first, object, name, slot);
        }
    }
    for (KXObjectBase* p = object ? object->m_prototype : nullptr; p; p = p->m_prototype)
    {
        if (!p->m_yyvarsMap)
            continue;
        for (auto& entry : *p->m_yyvarsMap)
        {
            RValue* slot = entry.v;
            const char* name = Variable_GetName(static_cast<int32_t>(entry.k));
            // From the prototypes only accessors are printed, as they act like data of the struct;
            // methods such as toString are left out.
            if (Property_IsAccessor(slot) && !HiddenName(name))
                AppendMember(text, first, object, name, slot);
        }
    }
    text += " }";
    RValue_AssignString(&result, text.c_str());
}

// ---------------------------------------------------------------------------
// JSON of structs.

namespace
{
// Marks an address as visited for as long as the guard lives. The destructor needs the position
// that the insertion returned, so that each exit from the scope undoes its own entry.
struct VisitGuard
{
    const void* address;
    int32_t position;
    explicit VisitGuard(const void* a) : address(a), position(ValueVisited_Insert(a)) {}
    ~VisitGuard() { ValueVisited_Remove(address, position); }
};

} // namespace

// The caller owns the returned object. Nesting beyond the limit gives null, which json-c
// represents as JSON null when it is stored as a member.
json_object* JS_ObjectToJSON(KXObjectBase* object)
{
    JSONLevel level;
    if (level.tooDeep)
        return nullptr;
    json_object* json = json_object_new_object();
    VisitGuard visit(object);
    // Goes from the object to its prototypes. Together with the test for an existing key, this
    // lets the nearest member win over an inherited one of the same name.
    for (KXObjectBase* o = object; o; o = o->m_prototype)
    {
        if (!o->m_yyvarsMap)
            continue;
        for (auto& entry : *o->m_yyvarsMap)
        {
            auto id = static_cast<int32_t>(entry.k);
            RValue* slot = entry.v;
            if (!IsSet(slot) || id == STATICS_MARKER_ID)
                continue;
            // Methods have no JSON form and are skipped. Accessors are of another kind, so they go
            // on to be read as values.
            if (IsObject(slot) && slot->pObj->m_kind == OBJECT_KIND_SCRIPTREF)
                continue;
            // The name is made valid UTF-8 before the duplicate test, so that the test and the
            // insertion use the same key.
            const std::string name = JSON_ValidUTF8(Variable_GetName(id));
            if (json_object_object_get_ex(json, name.c_str(), nullptr))
                continue;
            RValue value;
            RValue_GetIndexed(&value, slot, AsInstance(object), ARRAY_INDEX_NONE, false, false);
            // json_object_object_add takes over the reference to the new value, so it is not
            // released here.
            json_object_object_add(json, name.c_str(), JSON_FromValue(&value));
        }
    }
    return json;
}

// ---------------------------------------------------------------------------
// Conversions.

bool JS_IsWhiteSpace(uint32_t cp)
{
    if (cp == 32 || (cp >= 9 && cp <= 13) || cp == 160 || cp == 0x2028)
        return true;
    if (cp < 161 || cp >= 0x110000)
        return false;
    // Finds the first range that starts after cp; the one before it is the sole candidate. This
    // needs the table sorted by first and its ranges not to overlap. The last code point of a
    // range belongs to it.
    auto it = std::upper_bound(std::begin(kWhiteSpaceRanges), std::end(kWhiteSpaceRanges), cp,
                               [](uint32_t c, const CodePointRange& r) { return c < r.first; });
    return it != std::begin(kWhiteSpaceRanges) && cp <= (it - 1)->last;
}

// Accepts both letter cases. For base 16, 'F' matches because 'f' - 32 is 'F', while 'g' lies past
// the 16 digits searched. Bases above 36 act as 36, and bases below 1 have no digits.
bool JS_IsDigitInBase(int c, int base)
{
    if (base < 1)
        return false;
    static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    int n = std::min(base, 36);
    for (int i = 0; i < n; ++i)
        if (c == kDigits[i] || (kDigits[i] >= 'a' && c == kDigits[i] - 32))
            return true;
    return false;
}

// Both have all eleven exponent bits set. The mask ignores the sign and the fraction, so NaN and
// the two infinities are not told apart.
bool JS_IsNaNOrInfinity(double d)
{
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    return (bits & 0x7FF0000000000000ull) == 0x7FF0000000000000ull;
}

// Reads one code point and moves the cursor past it. It must not be called at the terminator,
// since the first byte is consumed unconditionally. The bytes E2 80 A8 give 2, then 0x80, then
// 0x2028. A lone continuation byte comes back as its own value.
uint32_t JS_DecodeUTF8(const char** cursor)
{
    auto* p = reinterpret_cast<const unsigned char*>(*cursor);
    uint32_t c = *p++;
    int extra = 0;
    if (c >= 0xF0)
    {
        c &= 0x07;
        extra = 3;
    }
    else if (c >= 0xE0)
    {
        c &= 0x0F;
        extra = 2;
    }
    else if (c >= 0xC0)
    {
        c &= 0x1F;
        extra = 1;
    }
    // No validation, but never past the terminator.
    for (; extra > 0 && *p; --extra)
        c = (c << 6) | (*p++ & 0x3F);
    *cursor = reinterpret_cast<const char*>(p);
    return c;
}

namespace
{
// Skips white space code points; returns the first other character.
const char* SkipWhiteSpace(const char* p)
{
    for (;;)
    {
        auto c = static_cast<unsigned char>(*p);
        if (c < 0x80)
        {
            // ASCII needs no decoding: the common case.
            if (c == 32 || (c >= 9 && c <= 13))
            {
                ++p;
                continue;
            }
            return p;
        }
        // Decoding moves a separate cursor, so p still points at the start of the character when
        // it turns out not to be white space.
        const char* next = p;
        if (!JS_IsWhiteSpace(JS_DecodeUTF8(&next)))
            return p;
        p = next;
    }
}

// Null and blank text give 0. White space may surround the number, but anything else left over
// gives NaN: " 12 " is 12 and "12x" is NaN.
void StringToNumber(RValue* result, const char* text, bool int64Result)
{
    if (!text)
    {
        SetNumber(result, 0.0);
        return;
    }
    const char* p = SkipWhiteSpace(text);
    if (!*p)
    {
        SetNumber(result, 0.0);
        return;
    }
    NumberTextScriptNumber number;
    const char* end = NumberText_ScanScriptNumber(p, p + std::strlen(p), int64Result, &number);
    if (!end || *SkipWhiteSpace(end))
    {
        SetNumber(result, kNaN);
        return;
    }
    // The integer is stored as int64 directly, because passing it through a double could change
    // values above 2^53.
    if (number.isInt64)
    {
        RValue_FreeIfRefCounted(result);
        result->v64 = number.int64;
        result->flags = 0;
        result->kind = VALUE_INT64;
    }
    else
        SetNumber(result, number.number);
}

// Meant for what JS_ToNumber produces, a real or an int64; any other kind would be read as a
// double.
double AsDouble(const RValue* v)
{
    return v->Kind() == VALUE_INT64 ? static_cast<double>(v->v64) : v->val;
}

// sign × floor(|x|) truncated to 64 bits, for finite x; the low 32 bits.
uint32_t Low32OfIntegerPart(double d)
{
    // NaN and the infinities have no integer part, so they give 0 before the wrapping conversion
    // sees them.
    if (std::isnan(d) || std::isinf(d) || d == 0.0)
        return 0;
    return NumberText_WrapUint32(d);
}
} // namespace

// Undefined, null and a null object give 0. Int64 stays int64 only when int64Result is set;
// otherwise it is rounded to a double.
int32_t JS_ToNumber(RValue* result, const RValue* value, bool int64Result)
{
    switch (value->Kind())
    {
    case VALUE_REAL:
    case VALUE_BOOL: SetNumber(result, value->val); return JS_STATUS_DONE;
    case VALUE_STRING:
        StringToNumber(result, value->pString ? value->pString->m_thing : nullptr, int64Result);
        return JS_STATUS_DONE;
    case VALUE_UNDEFINED:
    case VALUE_NULL: SetNumber(result, 0.0); return JS_STATUS_DONE;
    case VALUE_INT32:
    case VALUE_REF: SetNumber(result, value->v32); return JS_STATUS_DONE;
    case VALUE_INT64:
        if (int64Result)
        {
            RValue_FreeIfRefCounted(result);
            result->v64 = value->v64;
            result->flags = 0;
            result->kind = VALUE_INT64;
        }
        else
            SetNumber(result, static_cast<double>(value->v64));
        return JS_STATUS_DONE;
    case VALUE_OBJECT:
    {
        if (!value->pObj)
        {
            SetNumber(result, 0.0);
            return JS_STATUS_DONE;
        }
        // A status other than done, including a thrown exception, goes back to the caller.
        // Otherwise the value is primitive, so the recursion ends after one more step.
        RValue primitive;
        int32_t status = F_JS_ToPrimitive(&primitive, value, JS_HINT_NUMBER);
        if (status != JS_STATUS_DONE)
            return status;
        return JS_ToNumber(result, &primitive, int64Result);
    }
    // Other kinds leave result as it was, so a caller that needs a number there must initialise
    // it, as JS_GetMemberOrElement does with 0.
    default: return JS_STATUS_DONE;
    }
}

int32_t JS_ToInt32(RValue* result, const RValue* value)
{
    int32_t status = JS_ToNumber(result, value, false);
    if (status != JS_STATUS_DONE)
        return status;
    // Keeps the low 32 bits of the integer part: 4294967295 gives 0xFFFFFFFF, which becomes -1
    // below, and 4294967298 gives 2.
    uint32_t low = Low32OfIntegerPart(AsDouble(result));
    // Above 2^31 wraps to negative; 2^31 itself stays positive.
    double d = low > 0x80000000u ? static_cast<double>(low) - 4294967296.0 : static_cast<double>(low);
    SetNumber(result, d);
    return JS_STATUS_DONE;
}

// The same steps as JS_ToInt32 without the shift to negative numbers, so -1 becomes 4294967295.
// The result is stored as a real.
int32_t JS_ToUint32(RValue* result, const RValue* value)
{
    int32_t status = JS_ToNumber(result, value, false);
    if (status != JS_STATUS_DONE)
        return status;
    SetNumber(result, static_cast<double>(Low32OfIntegerPart(AsDouble(result))));
    return JS_STATUS_DONE;
}

// Primitives are copied and the hint is ignored; for objects the hint decides which conversion
// methods JS_DefaultValue tries. The status can be JS_STATUS_THROWING.
int32_t F_JS_ToPrimitive(RValue* result, const RValue* value, int32_t hint)
{
    uint32_t kind = value->Kind();
    if (IsPrimitiveKind(kind))
    {
        Value_AssignCopy(result, value);
        return JS_STATUS_DONE;
    }
    if (kind == VALUE_OBJECT && value->pObj)
        return JS_DefaultValue(value->pObj, result, hint);
    Error_Raise("unhandled type for F_JS_ToPrimitive (%d)", static_cast<int>(kind));
    return JS_STATUS_NO_CONVERSION;
}

namespace
{
// Looks a method up on the object (own hook, then the prototype chain),
// calls it when callable; 2 when an exception is thrown, 1 when nothing was
// called or the result is no primitive, 0 with a primitive result.
int32_t TryConversionMethod(KXObjectBase* object, const char* name, RValue* result)
{
    RValue method;
    JS_GetOwnProperty(object, &method, name);
    if (!IsSet(&method) && object->m_prototype)
        JS_GetProperty(object->m_prototype, &method, name);
    if (IsAccessorProperty(&method))
    {
        // Copied because JS_CallGetter writes its answer over method, which holds the accessor at
        // this point.
        RValue accessor = method;
        JS_CallGetter(object, &method, &accessor);
    }
    uint32_t kind = method.Kind();
    if (kind != VALUE_OBJECT && !IsPrimitiveKind(kind) && kind != VALUE_UNSET)
    {
        Error_Raise("unhandled type for JS_IsCallable %d", static_cast<int>(kind));
        return JS_STATUS_NO_CONVERSION;
    }
    if (!JS_IsCallable(&method))
        return JS_STATUS_NO_CONVERSION;
    // A separate value receives the return value, so result stays untouched when the method throws
    // or returns an object.
    RValue called;
    if (JS_CallMethod(object, object, &called, static_cast<CScriptRef*>(method.pObj), 0, nullptr) ==
        JS_STATUS_THROWING)
        return JS_STATUS_THROWING;
    if (!IsPrimitiveKind(called.Kind()))
        return JS_STATUS_NO_CONVERSION;
    Value_AssignCopy(result, &called);
    return JS_STATUS_DONE;
}
} // namespace

// With a number hint only valueOf is tried, and an object that yields no primitive becomes NaN
// with status done. With a string hint toString is tried before valueOf, and failure of both is
// reported.
int32_t JS_DefaultValue(KXObjectBase* object, RValue* result, int32_t hint)
{
    const bool isDate = ClassIs(object, "Date");
    // For a Date, any hint other than the three excluded values prefers the string form; for other
    // classes only the string hint does.
    const bool stringFirst = hint == JS_HINT_STRING || (isDate && hint != 0 && hint != 7 && hint != 10);
    if (!stringFirst)
    {
        int32_t status = TryConversionMethod(object, "valueOf", result);
        if (status == JS_STATUS_THROWING)
            return status;
        if (status != JS_STATUS_DONE)
            SetNumber(result, kNaN);
        return JS_STATUS_DONE;
    }
    for (const char* name : {"toString", "valueOf"})
    {
        int32_t status = TryConversionMethod(object, name, result);
        // Both a primitive and a thrown exception end the loop; valueOf is tried only when
        // toString gave no primitive.
        if (status != JS_STATUS_NO_CONVERSION)
            return status;
    }
    return JS_STATUS_NO_CONVERSION;
}

int32_t JS_ToString(RValue* result, const RValue* value)
{
    switch (value->Kind())
    {
    case VALUE_REAL:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_REF:
    {
        // Integers are formatted through a double as well, so an int64 beyond 2^53 may be printed
        // rounded.
        double d = value->Kind() == VALUE_REAL  ? value->val
                   : value->Kind() == VALUE_INT64 ? static_cast<double>(value->v64)
                                                  : static_cast<double>(value->v32);
        char buffer[kNumberTextShortestCapacity];
        NumberText_FormatShortest(buffer, sizeof buffer, d);
        RValue_AssignString(result, buffer);
        return JS_STATUS_DONE;
    }
    case VALUE_STRING: Value_AssignCopy(result, value); return JS_STATUS_DONE;
    case VALUE_UNDEFINED: RValue_AssignString(result, "undefined"); return JS_STATUS_DONE;
    case VALUE_NULL: RValue_AssignString(result, "null"); return JS_STATUS_DONE;
    case VALUE_BOOL: RValue_AssignString(result, value->val == 0.0 ? "false" : "true"); return JS_STATUS_DONE;
    case VALUE_OBJECT:
    {
        if (!value->pObj)
        {
            RValue_AssignString(result, "null");
            return JS_STATUS_DONE;
        }
        // The result of the conversion is primitive, so the recursive call formats it and does not
        // come back here.
        RValue primitive;
        int32_t status = F_JS_ToPrimitive(&primitive, value, JS_HINT_STRING);
        if (status != JS_STATUS_DONE)
            return status;
        return JS_ToString(result, &primitive);
    }
    default: RValue_AssignString(result, "[[unknown]]"); return JS_STATUS_DONE;
    }
}

// Only the first byte of a string matters, so "0" and "false" are both true. Objects are true
// without looking inside them.
bool JS_ToBoolean(const RValue* value)
{
    switch (value->Kind())
    {
    case VALUE_REAL: return !(value->val == 0.0 || std::isnan(value->val));
    case VALUE_INT32:
    case VALUE_REF: return value->v32 != 0;
    case VALUE_INT64: return value->v64 != 0;
    case VALUE_STRING: return *TextOf(value) != 0;
    case VALUE_UNDEFINED:
    case VALUE_NULL: return false;
    case VALUE_OBJECT: return true;
    case VALUE_BOOL: return value->val != 0.0;
    default: Error_Raise("unhandled type (%d) for JS_ToBoolean", static_cast<int>(value->Kind())); return false;
    }
}

bool JS_IsMethodObject(const KXObjectBase* object)
{
    return object && object->m_kind == OBJECT_KIND_SCRIPTREF;
}

// Primitives and unset simply are not callable; kinds outside those and objects raise an error.
bool JS_IsCallable(const RValue* value)
{
    uint32_t kind = value->Kind();
    if (kind == VALUE_OBJECT)
        return JS_IsMethodObject(value->pObj);
    if (kind == VALUE_UNSET || IsPrimitiveKind(kind))
        return false;
    Error_Raise("unhandled type for JS_IsCallable %d", static_cast<int>(kind));
    return false;
}

// ---------------------------------------------------------------------------
// Operators.

int32_t JS_AbstractEquals(double* result, const RValue* a, const RValue* b)
{
    *result = 0.0;
    // When the kinds differ, one side is converted and the function calls itself until the kinds
    // meet. Pairs that no rule covers keep the 0 stored at the start. A status other than done
    // comes from converting an object.
    const uint32_t ka = a->Kind(), kb = b->Kind();
    // Number-like kinds meet by numeric value whatever their kinds.
    if (IsNumberLike(ka) && IsNumberLike(kb))
    {
        *result = NumbersEqual(a, b) ? 1.0 : 0.0;
        return JS_STATUS_DONE;
    }
    if (ka == kb)
    {
        switch (ka)
        {
        case VALUE_UNDEFINED:
        case VALUE_NULL: *result = 1.0; break;
        case VALUE_BOOL: *result = a->val == b->val ? 1.0 : 0.0; break;
        case VALUE_STRING: *result = SameBytes(a, b) ? 1.0 : 0.0; break;
        // Objects are equal only when they are the same object; their members are not compared.
        case VALUE_OBJECT: *result = a->pObj == b->pObj ? 1.0 : 0.0; break;
        default: break;
        }
        return JS_STATUS_DONE;
    }
    // Undefined and null equal each other, but no rule turns them into numbers, so null == 0 and
    // null == false are both false.
    if ((ka == VALUE_UNDEFINED && kb == VALUE_NULL) || (ka == VALUE_NULL && kb == VALUE_UNDEFINED))
    {
        *result = 1.0;
        return JS_STATUS_DONE;
    }
    RValue converted;
    // The string is the side that is converted: 12 == "12" becomes 12 == 12. Text that is no
    // number becomes NaN, which equals nothing.
    if (IsNumberLike(ka) && kb == VALUE_STRING)
    {
        JS_ToNumber(&converted, b, false);
        return JS_AbstractEquals(result, a, &converted);
    }
    if (ka == VALUE_STRING && IsNumberLike(kb))
    {
        if (JS_ToNumber(&converted, a, false) == JS_STATUS_NO_CONVERSION)
            Error_Raise("Failed to convert left-hand-side of == to a number.");
        return JS_AbstractEquals(result, &converted, b);
    }
    // A bool becomes a number before the other side is looked at: true == "1" becomes 1 == "1",
    // then 1 == 1.
    if (ka == VALUE_BOOL)
    {
        if (JS_ToNumber(&converted, a, false) == JS_STATUS_NO_CONVERSION)
            Error_Raise("Failed to convert left-hand-side of == to a number.");
        return JS_AbstractEquals(result, &converted, b);
    }
    if (kb == VALUE_BOOL)
    {
        if (JS_ToNumber(&converted, b, false) == JS_STATUS_NO_CONVERSION)
            Error_Raise("Failed to convert right-hand-side of == to a number.");
        return JS_AbstractEquals(result, a, &converted);
    }
    if ((IsNumberLike(ka) || ka == VALUE_STRING) && kb == VALUE_OBJECT)
    {
        int32_t status = F_JS_ToPrimitive(&converted, b, JS_HINT_NUMBER);
        if (status == JS_STATUS_NO_CONVERSION)
            Error_Raise("Failed to convert right-hand-side of == to a primitive.");
        // An exception thrown in valueOf must reach the caller, so its status is returned before
        // the converted value is used.
        if (status != JS_STATUS_DONE)
            return status;
        return JS_AbstractEquals(result, a, &converted);
    }
    if (ka == VALUE_OBJECT && (IsNumberLike(kb) || kb == VALUE_STRING))
    {
        int32_t status = F_JS_ToPrimitive(&converted, a, JS_HINT_NUMBER);
        if (status == JS_STATUS_NO_CONVERSION)
            status = F_JS_ToPrimitive(&converted, a, JS_HINT_NUMBER);
        if (status == JS_STATUS_NO_CONVERSION)
            Error_Raise("Failed to convert left-hand-side of == to a primitive.");
        if (status != JS_STATUS_DONE)
            return status;
        return JS_AbstractEquals(result, &converted, b);
    }
    return JS_STATUS_DONE;
}

// Converts no strings or objects and calls no script, so it needs no status. Number kinds and bool
// form one family compared by value, so int32 1, real 1.0 and true are all strictly equal.
bool JS_StrictEquals(const RValue* a, const RValue* b)
{
    const uint32_t ka = a->Kind(), kb = b->Kind();
    auto numeric = [](uint32_t k) { return IsNumberLike(k) || k == VALUE_BOOL; };
    if (ka != kb && !(numeric(ka) && numeric(kb)))
        return false;
    if (numeric(ka))
        return NumbersEqual(a, b);
    switch (ka)
    {
    case VALUE_UNDEFINED:
    case VALUE_NULL: return true;
    case VALUE_STRING: return SameBytes(a, b);
    case VALUE_OBJECT: return a->pObj == b->pObj;
    default: return false;
    }
}

// Stores 1 when a is less than b, 0 when it is not, and undefined when either side is NaN, so that
// the caller can tell the last two apart.
int32_t JS_AbstractRelational(RValue* result, const RValue* a, const RValue* b, bool leftFirst)
{
    RValue pa, pb;
    auto convertLeft = [&] {
        int32_t status = F_JS_ToPrimitive(&pa, a, JS_HINT_NUMBER);
        if (status == JS_STATUS_NO_CONVERSION)
            Error_Raise("Comparison failed to convert left argument to primitive value.");
        return status;
    };
    auto convertRight = [&] {
        int32_t status = F_JS_ToPrimitive(&pb, b, JS_HINT_NUMBER);
        if (status == JS_STATUS_NO_CONVERSION)
            Error_Raise("Comparison failed to convert right argument to primitive value.");
        return status;
    };
    // The conversions may run script methods with side effects, so the order is observable;
    // leftFirst lets a caller that swaps the operands keep their source order. If the first
    // conversion fails, the second does not run.
    int32_t status = leftFirst ? convertLeft() : convertRight();
    if (status != JS_STATUS_DONE)
        return status;
    status = leftFirst ? convertRight() : convertLeft();
    if (status != JS_STATUS_DONE)
        return status;

    // Strings are compared as text only when both sides are strings; otherwise both become
    // numbers, so "10" < 9 compares 10 with 9.
    if (pa.Kind() == VALUE_STRING && pb.Kind() == VALUE_STRING)
    {
        const char* x = TextOf(&pa);
        const char* y = TextOf(&pb);
        size_t lx = std::strlen(x), ly = std::strlen(y);
        double less = 0.0;
        // If y equals x or is a prefix of it, x is not less: "abc" < "ab" gives 0. The next branch
        // handles the reverse, so "ab" < "abc" gives 1.
        if (ly <= lx && std::memcmp(x, y, ly) == 0)
            less = 0.0;
        else if (lx < ly && std::memcmp(x, y, lx) == 0)
            less = 1.0;
        else
        {
            while (*x && *y)
            {
                // Neither text is a prefix of the other here, and the first differing code point
                // decides: "abc" < "abd" gives 1 because 'c' is below 'd'.
                uint32_t cx = JS_DecodeUTF8(&x), cy = JS_DecodeUTF8(&y);
                if (cx != cy)
                {
                    less = cx < cy ? 1.0 : 0.0;
                    break;
                }
            }
        }
        SetNumber(result, less);
        return JS_STATUS_DONE;
    }
    RValue na, nb;
    JS_ToNumber(&na, &pa, false);
    JS_ToNumber(&nb, &pb, false);
    double x = AsDouble(&na), y = AsDouble(&nb);
    if (std::isnan(x) || std::isnan(y))
    {
        RValue_FreeIfRefCounted(result);
        RValue_SetUndefined(result);
        return JS_STATUS_DONE;
    }
    SetNumber(result, x < y ? 1.0 : 0.0);
    return JS_STATUS_DONE;
}

// ---------------------------------------------------------------------------
// Calls.

int32_t JS_CallRValueWithSelf(KXObjectBase* self, KXObjectBase* other, RValue* result, const RValue* callee,
                              int argc, RValue* args)
{
    // A value that is no method gives 1 and leaves result untouched.
    if (!IsObject(callee) || !JS_IsMethodObject(callee->pObj))
        return 1;
    return JS_CallMethod(self, other, result, static_cast<CScriptRef*>(callee->pObj), argc, args);
}

int32_t JS_CallRValue(KXObjectBase* self, RValue* result, const RValue* callee, int argc, RValue* args)
{
    return JS_CallRValueWithSelf(self, self, result, callee, argc, args);
}

int32_t JS_CallMethod(KXObjectBase* self, KXObjectBase* other, RValue* result, CScriptRef* method, int argc,
                      RValue* args)
{
    // A bound object replaces self for each of the call forms below; other is passed on unchanged.
    if (IsObject(&method->m_boundThis))
        self = method->m_boundThis.pObj;
    // The first handler that is set wins, in the order script, built-in, compiled. With none set,
    // nothing runs and result keeps its value.
    if (method->m_callScript)
    {
        CCode* code = static_cast<CScript*>(method->m_callScript)->GetCode();
        if (code && code->m_code) VM_Execute(code, AsInstance(self), AsInstance(other), result, nullptr, argc, args);
    }
    else if (method->m_callBuiltin)
    {
        GCOwnerScope owner(self);
        Function_CallHandler(method->m_callBuiltin, JS_MethodLength(method), *result, AsInstance(self),
                             AsInstance(other), argc, args);
    }
    else if (method->m_callCompiled)
    {
        GCOwnerScope owner(self);
        RValue* pointers[16];
        // Compiled handlers take an array of pointers to the arguments. Up to 16 fit in the local
        // array; longer lists need the heap.
        RValue** list = argc <= 16 ? pointers : new RValue*[static_cast<size_t>(argc)];
        for (int i = 0; i < argc; ++i)
            list[i] = &args[i];
        // The destructor frees a heap list when the scope ends, even if a C++ exception leaves the
        // handler.
        struct Free
        {
            RValue** list;
            RValue** local;
            ~Free()
            {
                if (list != local)
                    delete[] list;
            }
        } release{list, pointers};
        method->m_callCompiled(AsInstance(self), AsInstance(other), result, argc, argc > 0 ? list : nullptr);
    }
    // The status comes from the global flag alone, so a call made while the flag is already set
    // also reports JS_STATUS_THROWING.
    return g_JSThrowInProgress ? JS_STATUS_THROWING : JS_STATUS_DONE;
}

void JS_CreateArgumentsObject(RValue* result, CScriptRef* method, int argc, const RValue* args, bool omitCallee)
{
    JS_ObjectConstructor(*result, nullptr, nullptr, 0, nullptr);
    KXObjectBase* object = result->pObj;
    GCOwnerScope owner(object);
    object->m_flags |= KXFLAG_EXTENSIBLE;
    // Replaces the hook set by JS_ObjectConstructor, so that digit names read from the elements
    // object.
    object->m_getOwnProperty = JS_ArgumentsGetOwnProperty;
    object->m_class = "Arguments";
    object->SetMemberReal("length", argc, ATTR_HIDDEN_WRITABLE);
    // Has room for every declared parameter. A method with length 3 called with one argument gets
    // three elements, the last two undefined, while the "length" member says 1.
    int32_t count = std::max(argc, method ? JS_MethodLength(method) : 0);
    KXObjectBase* elements = KXObjectBase::Alloc(count, VALUE_UNDEFINED, OBJECT_KIND_PLAIN, true);
    object->SetMemberObject(kElementsMember, elements, 0);
    {
        // The values below are stored in the elements object, so the owner scope changes from the
        // arguments object to it for this loop.
        GCOwnerScope elementOwner(elements);
        for (int i = argc - 1; i >= 0; --i)
        {
            Value_AssignCopy(&elements->m_yyvars[i], &args[i]);
            elements->m_yyvars[i].flags = RVALUE_FLAGS_LITERAL;
        }
    }
    // The "callee" member refers to the called method and is not enumerable. It is left out on
    // request or when no method is given.
    if (!omitCallee && method)
    {
        RValue callee;
        callee.pObj = method;
        callee.kind = VALUE_OBJECT;
        callee.flags = ATTR_HIDDEN_WRITABLE;
        DefineHookOrDefault(object)(object, "callee", &callee, false);
    }
}
