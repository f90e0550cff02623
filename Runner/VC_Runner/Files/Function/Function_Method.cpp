/*
 * Backs the script functions that create, bind and call method values, test and name the kind of a
 * value, convert between kinds, and make and query weak references. A method is made from a
 * function id or from another method; unbound ones made from an id are cached and shared, bound
 * ones are made anew. The type tests read the value's kind and, for objects, the object kind
 * behind the pointer. Several functions return without writing to result when an argument does not
 * fit, so the value that the caller put there stands. The table at the end ties the script names
 * to these functions.
 */
#include "Files/Function/Function_Method.h"

#include "Files/Base/GC.h"
#include "Files/Base/ObjectRuntime.h"
#include "Files/Code/ArgAccess.h"
#include "Files/Code/Builtin.h"
#include "Files/Code/Code.h"
#include "Files/Code/Error.h"
#include "Files/Code/Exception.h"
#include "Files/Code/Function.h"
#include "Files/Code/Method.h"
#include "Files/Object/Instance.h"
#include "Files/Object/InstanceIterator.h"
#include "Files/Script/Script.h"
#include "Files/Variable/Conversions.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace
{
bool IsMethodValue(const RValue* v)
{
    return v->Kind() == VALUE_OBJECT && JS_IsMethodObject(v->pObj);
}

// The script a method runs (its code, or its compiled function), or null.
CScript* ScriptOf(const CScriptRef* method)
{
    // The script is preferred, and the compiled function pointer is only looked up when there is
    // none. A null answer tells method() that it cannot rebuild the method from a script, and
    // is_instanceof that there is no name to compare.
    if (method->m_callScript) return static_cast<CScript*>(method->m_callScript);
    if (method->m_callCompiled)
        return Script_FindByFunction(reinterpret_cast<const void*>(method->m_callCompiled));
    return nullptr;
}

// The name of a function id, or null (is_instanceof).
const char* FunctionIdName(int32_t id)
{
    if (id == -1) return nullptr;
    // The low 24 bits are tested first, so an id that carries the 0x1000000 bit still finds its
    // built-in: 0x1000005 is looked up as 5. With that bit set and no such built-in, the next line
    // gives up before the id can be taken for a script.
    if ((id & 0xFFFFFF) < g_BuiltinFunctionCount) return g_BuiltinFunctions[id & 0xFFFFFF].name;
    if (id & 0x1000000) return nullptr;
    CScript* script = id >= SCRIPT_ID_BASE ? (Script_Exists(id) ? Script_Get(id - SCRIPT_ID_BASE) : nullptr)
                                           : Script_FindByCodeIndex(id);
    return script ? script->m_name : nullptr;
}

// ---------------------------------------------------------------------------
// Methods.

BUILTIN(F_Method)
{
    // Works in two halves: find the object to bind to, then make the method from the second
    // argument and store the binding in it.
    if (argc < 2) return;
    KXObjectBase* bound = nullptr;
    const RValue* selfArg = &args[0];
    // An object is bound directly and undefined binds nothing; whatever else is read as an
    // instance id.
    if (selfArg->Kind() == VALUE_OBJECT && selfArg->pObj)
        bound = selfArg->pObj;
    else if (selfArg->Kind() != VALUE_UNDEFINED)
    {
        int32_t id = Arg_GetInt32(args, 0);
        InstanceIterator it;
        InstanceIter_Init(it, id, AsObject(self), AsObject(other), false);
        // Only the first match is taken, so an id that stands for several instances binds one of
        // them. If nothing is found, the id -16 carries on unbound and the others raise.
        bound = InstanceIter_Get(it);
        if (!bound && id != -16)
        {
            Error_Raise("Unable to find instance for id %d", id);
            return;
        }
    }

    RValue made;
    const RValue* fn = &args[1];
    bool fromId = fn->Kind() != VALUE_OBJECT;
    int32_t id = -1;
    if (fromId)
    {
        id = Arg_GetInt32(args, 1);
        // Only unbound methods go through the cache. Its entry is shared by all who ask for the
        // same id, so storing a binding in it would change the method for all of them.
        if (!bound)
            if (CScriptRef* cached = Method_GetCached(id))
            {
                SetStruct(result, cached);
                return;
            }
        if (id == -1) return;
        if (id >= g_BuiltinFunctionCount && (id & 0x1000000)) return;
        int32_t scriptId = id;
        // Ids between the built-ins and SCRIPT_ID_BASE are code indices. The matching script's
        // place in the list is turned into a script id, so place 4 becomes SCRIPT_ID_BASE + 4;
        // without a match scriptId stays -1.
        if (id >= g_BuiltinFunctionCount && id < SCRIPT_ID_BASE)
        {
            CScript* script = Script_FindByCodeIndex(id);
            scriptId = -1;
            for (int32_t i = 0; script && i < Script_GetCount(); ++i)
                if (Script_Get(i) == script) scriptId = SCRIPT_ID_BASE + i;
        }
        if (!Method_CreateFromIndex(&made, scriptId))
        {
            // No such script: an object value that refers to nothing.
            RValue_FreeIfRefCounted(&result);
            result.pObj = nullptr;
            result.flags = 0;
            result.kind = VALUE_OBJECT;
            return;
        }
    }
    else
    {
        if (!JS_IsMethodObject(fn->pObj)) return;
        auto* given = static_cast<CScriptRef*>(fn->pObj);
        // A method that is given gets rebuilt from its script's index, so the new binding goes
        // into a separate object and the original keeps its own.
        int32_t index = ScriptOf(given) ? Method_GetFunctionIndex(given) : -1;
        if (index < SCRIPT_ID_BASE || !Method_CreateFromIndex(&made, index))
        {
            // Without a script id there is nothing to rebuild from, and the given method is
            // returned as it is, with the binding it already has.
            Value_AssignCopy(&result, fn);
            return;
        }
    }

    auto* method = static_cast<CScriptRef*>(made.pObj);
    if (bound)
    {
        // Both fields receive the same object; method_get_self reads m_boundThis. The scope names
        // the method as owner while the values are stored in it.
        GCOwnerScope owner(method);
        RValue boundValue;
        boundValue.kind = VALUE_OBJECT;
        boundValue.pObj = bound;
        Value_AssignCopy(&method->m_boundThis, &boundValue);
        Value_AssignCopy(&method->m_boundSelf, &boundValue);
    }
    else if (fromId)
        Method_SetCached(id, method);
    Value_AssignCopy(&result, &made);
}

BUILTIN(F_MethodCall)
{
    if (argc < 2) return;
    if (args[1].kind != VALUE_ARRAY || !args[1].pArray)
    {
        Error_Raise("method_call : argument 1 must be an array");
        return;
    }
    RValueArray* array = args[1].pArray;
    int32_t n = array->m_Length;
    // A negative start counts from the end, and the result is held within 0..n. With 5 elements,
    // -2 becomes 3, -9 becomes 0 and 8 becomes 5, which is one past the last element.
    int32_t start = argc > 2 ? Arg_GetInt32(args, 2) : 0;
    int32_t length = argc > 3 ? Arg_GetInt32(args, 3) : n;
    if (start < 0) start = std::max(start + n, 0);
    start = std::min(start, n);
    int32_t count, step;
    if (length >= 0)
    {
        // A length that is too long is cut at the end of the array: start 3 and length 10 with 5
        // elements pass 2 arguments.
        count = std::min(length, n - start);
        step = 1;
    }
    else
    {
        // A negative length walks backwards, and start + 1 is the number of elements down to index
        // 0. Start 3 with length -2 passes elements 3 and 2. The 64-bit sum lets the lowest int32
        // be negated without overflow.
        count = static_cast<int32_t>(std::min<int64_t>(-int64_t{length}, int64_t{start} + 1));
        step = -1;
        // The position past the end uses up one of the count. With 5 elements, start 5 and length
        // -3 become start 4 and count 2, which passes elements 4 and 3. For an empty array the
        // count drops to 0, so nothing is read at index -1.
        if (start >= n && count > 0) // begins past the end: start at the last element
        {
            start = n - 1;
            --count;
        }
    }
    // The arguments are copied out: the callee may change the array.
    RValueArray* copied = Array_Create();
    GCOwnerScope owner(copied->m_pHolder);
    // Sized in full before the loop, because pointers keeps addresses into m_Array that a later
    // resize could move.
    RValueArray_Resize(copied, std::max(count, 0));
    std::vector<RValue*> pointers(static_cast<size_t>(std::max(count, 0)));
    for (int32_t k = 0; k < count; ++k)
    {
        Value_AssignCopy(&copied->m_Array[k], &array->m_Array[start + k * step]);
        pointers[static_cast<size_t>(k)] = &copied->m_Array[k];
    }
    // Whatever cannot be called (a struct, text, an index that names
    // nothing) raises the native call's own errors instead of doing nothing.
    RValue callee = args[0];
    RValue out;
    Method_Call(self, other, &out, count, &callee, pointers.data());
    Value_AssignCopy(&result, &out);
}

BUILTIN(F_MethodGetIndex)
{
    // Anything but a method leaves result as the caller set it, without an error.
    if (!IsMethodValue(&args[0])) return;
    result = RValue(static_cast<double>(Method_GetFunctionIndex(static_cast<CScriptRef*>(args[0].pObj))));
}

BUILTIN(F_MethodGetSelf)
{
    if (!IsMethodValue(&args[0])) return;
    const RValue& bound = static_cast<CScriptRef*>(args[0].pObj)->m_boundThis;
    if (bound.Kind() != VALUE_OBJECT || !bound.pObj) return;
    // A bound instance is reported by its numeric id, while a struct is handed back as the object
    // itself. An unbound method leaves result untouched.
    if (bound.pObj->m_kind == OBJECT_KIND_CINSTANCE)
        result = RValue(static_cast<double>(static_cast<CInstance*>(bound.pObj)->m_id));
    else
        Value_AssignCopy(&result, &bound);
}

// ---------------------------------------------------------------------------
// Type tests.

template <uint32_t KindWord> BUILTIN(F_IsKind)
{
    // An exact match on one kind, with no conversion: an int32 value fails is_real, although
    // is_numeric accepts it.
    SetBool(result, args[0].kind == KindWord);
}

BUILTIN(F_IsNumeric)
{
    uint32_t k = args[0].Kind();
    // Booleans and references count as numeric. Text does not, even when it holds digits.
    SetBool(result,
            k == VALUE_REAL || k == VALUE_INT32 || k == VALUE_INT64 || k == VALUE_BOOL || k == VALUE_REF);
}

BUILTIN(F_IsHandle)
{
    SetBool(result, args[0].Kind() == VALUE_REF);
}

BUILTIN(F_IsStruct)
{
    const RValue& v = args[0];
    // Only instances are excluded, so methods and weak references count as structs too.
    SetBool(result, v.kind == VALUE_OBJECT && v.pObj && v.pObj->m_kind != OBJECT_KIND_CINSTANCE);
}

BUILTIN(F_IsMethod)
{
    SetBool(result, args[0].kind == VALUE_OBJECT && JS_IsMethodObject(args[0].pObj));
}

BUILTIN(F_IsCallable)
{
    const RValue& v = args[0];
    bool callable = false;
    switch (v.Kind())
    {
    case VALUE_OBJECT:
        callable = JS_IsMethodObject(v.pObj);
        break;
    case VALUE_REF:
        // A reference to something other than a script leaves the switch with callable still
        // false.
        if (RValue_RefType(&v) != REFTYPE_SCRIPT) break;
        [[fallthrough]]; // a script's reference holds its function id, as asset_get_index gives it
    case VALUE_REAL:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_BOOL:
    {
        // The id is compared as 64 bits before it is narrowed. An id of 2^32 + 5 is therefore
        // refused, where a cast to int32_t would have turned it into 5.
        int64_t id = v.Kind() == VALUE_REF ? int64_t{v.v32} : RValue_ToInt64(&v);
        callable = (id >= 0 && id < g_BuiltinFunctionCount) ||
                   (id >= SCRIPT_ID_BASE && id <= INT32_MAX && Script_Exists(static_cast<int32_t>(id)));
        break;
    }
    default:
        break;
    }
    SetBool(result, callable);
}

// The argument read as a real without raising (the error state is kept).
double SilentReal(const RValue* v)
{
    bool raised = g_ErrorRaised, occurred = g_ErrorOccurred;
    double d;
    {
        ErrorSilenceScope silence;
        d = RValue_ToReal(v);
    }
    // Put back after the silence scope has closed, so the flags end as they were whatever the
    // conversion or the end of the scope did to them.
    g_ErrorRaised = raised;
    g_ErrorOccurred = occurred;
    return d;
}

BUILTIN(F_IsNaN)
{
    const RValue& v = args[0];
    bool nan;
    // Text counts as NaN when it does not parse as a number: "abc" gives true and "12" gives
    // false. Arrays, undefined and objects give true without a conversion being tried.
    if (v.kind == VALUE_STRING)
    {
        double d;
        nan = !(v.pString && v.pString->m_thing && String_ParseReal(v.pString->m_thing, &d));
    }
    else if (v.kind == VALUE_ARRAY || v.kind == VALUE_UNDEFINED || v.kind == VALUE_OBJECT)
        nan = true;
    else
        nan = std::isnan(SilentReal(&v));
    SetBool(result, nan);
}

BUILTIN(F_IsInfinity)
{
    // Uses the silent conversion, so that a value which is no number gets an answer instead of an
    // error.
    SetBool(result, std::isinf(SilentReal(&args[0])));
}

BUILTIN(F_IsInstanceOf)
{
    // Set first, so that each early return below answers false.
    SetBool(result, false);
    if (argc < 2) return;
    const RValue& ctor = args[1];
    const char* ctorName = nullptr;
    if (ctor.Kind() == VALUE_OBJECT)
    {
        // An object in second place has to be a method; its script's name is what gets compared. A
        // number is taken as a function id instead.
        if (!JS_IsMethodObject(ctor.pObj)) return;
        CScript* script = ScriptOf(static_cast<CScriptRef*>(ctor.pObj));
        ctorName = script ? script->m_name : nullptr;
    }
    else
        ctorName = FunctionIdName(Arg_GetInt32(args, 1));
    if (!ctorName) return;
    const RValue& v = args[0];
    if (v.Kind() != VALUE_OBJECT || !v.pObj) return;
    KXObjectBase* o = v.pObj;
    const char* name = nullptr;
    switch (o->m_kind)
    {
    case OBJECT_KIND_CINSTANCE:
    {
        auto* instance = static_cast<CInstance*>(o);
        // An instance is matched by the name of its object, whereas the kinds below have one fixed
        // name each.
        name = instance->m_pObject ? instance->m_pObject->m_name : nullptr;
        break;
    }
    case OBJECT_KIND_PROPERTY_OBJECT:
        name = "accessor";
        break;
    case OBJECT_KIND_SCRIPTREF:
        name = "function";
        break;
    case OBJECT_KIND_WEAKREF:
        name = "weakref";
        break;
    case OBJECT_KIND_PLAIN:
        // The walk starts at the prototype and goes up, so a parent constructor matches as well:
        // with a chain of B then A, both names give true. Reaching the end leaves name null, which
        // the last line turns into false.
        for (KXObjectBase* p = o->m_prototype; p; p = p->m_prototype)
            if (p->m_class && std::strcmp(p->m_class, ctorName) == 0)
            {
                name = p->m_class;
                break;
            }
        break;
    default:
        return;
    }
    SetBool(result, name && std::strcmp(name, ctorName) == 0);
}

// ---------------------------------------------------------------------------
// Type names and conversions.

BUILTIN(F_TypeOf)
{
    if (args[0].Kind() == VALUE_UNSET)
    {
        Error_Raise("typeof : argument is unset");
        return;
    }
    RValue_FreeIfRefCounted(&result);
    RValue_SetString(&result, RValue_KindName(&args[0]));
}

BUILTIN(F_InstanceOf)
{
    if (argc != 1)
    {
        Error_Raise("too many arguments to instanceof");
        return;
    }
    const RValue& v = args[0];
    // A value that is no object leaves result as it was and raises nothing.
    if (v.Kind() != VALUE_OBJECT || !v.pObj) return;
    KXObjectBase* o = v.pObj;
    const char* name = nullptr;
    switch (o->m_kind)
    {
    case OBJECT_KIND_CINSTANCE:
        name = "instance";
        break;
    case OBJECT_KIND_PROPERTY_OBJECT:
        name = "accessor";
        break;
    case OBJECT_KIND_SCRIPTREF:
        name = "function";
        break;
    case OBJECT_KIND_WEAKREF:
        name = "weakref";
        break;
    case OBJECT_KIND_PLAIN:
        // The class is taken from the prototype when there is one. Only a struct without a class
        // name can be reported as global or unknown.
        name = o->m_prototype ? o->m_prototype->m_class : o->m_class;
        if (!name)
            name = o == g_pGlobal ? "global" : "<unknown>";
        else
        {
            // Skips the ten letters of the prefix and the character after them: "tsl_Script_Foo"
            // becomes "Foo". The length test keeps the pointer from moving past the end of the
            // text.
            if (std::strncmp(name, "tsl_Script", 10) == 0 && std::strlen(name) >= 11) name += 11;
            // Tested after the prefix has gone, so that "tsl_Script____struct___5" is also
            // reported as "struct".
            if (std::strncmp(name, "___struct___", 12) == 0) name = "struct";
        }
        break;
    default:
        return;
    }
    RValue_SetString(&result, name);
}

BUILTIN(F_Real)
{
    // A real is copied as it is; other kinds are converted.
    if (args[0].kind == VALUE_REAL)
        result = args[0];
    else
        result = RValue(RValue_ToReal(&args[0]));
}

BUILTIN(F_Bool)
{
    SetBool(result, RValue_ToBool(&args[0]));
}

BUILTIN(F_Int64)
{
    int64_t i = RValue_ToInt64(&args[0]);
    RValue_FreeIfRefCounted(&result);
    result.v64 = i;
    result.flags = 0;
    result.kind = VALUE_INT64;
}

BUILTIN(F_Ptr)
{
    intptr_t p = RValue_ToPtr(&args[0]);
    RValue_FreeIfRefCounted(&result);
    // Clears the full 64 bits first, so no old upper half remains where a pointer is only 32 bits
    // wide.
    result.v64 = 0;
    result.ptr = reinterpret_cast<void*>(p);
    result.flags = 0;
    result.kind = VALUE_PTR;
}

// ---------------------------------------------------------------------------
// Weak references.

bool IsWeakRef(const RValue* v)
{
    return v->Kind() == VALUE_OBJECT && v->pObj && v->pObj->m_kind == OBJECT_KIND_WEAKREF;
}

BUILTIN(F_WeakRefCreate)
{
    if (argc != 1)
    {
        Error_Raise("incorrect number of arguments to weak_ref_create");
        return;
    }
    if (args[0].Kind() != VALUE_OBJECT || !args[0].pObj)
    {
        Error_Raise("invalid argument passed to weak_ref_create");
        return;
    }
    KXObjectBase* target = args[0].pObj;
    auto* ref = new CWeakRef();
    // Linked both ways: the reference holds its target, and the target records the reference so
    // that it can be reached from there. weak_ref_alive takes a null m_pWeakRef as a dead target.
    ref->SetTarget(target);
    target->AddWeakRef(ref);
    SetStruct(result, ref);
}

BUILTIN(F_WeakRefAlive)
{
    if (argc != 1)
    {
        Error_Raise("incorrect number of arguments to weak_ref_alive");
        return;
    }
    // A value that is no weak reference raises nothing and leaves result untouched.
    if (IsWeakRef(&args[0])) SetBool(result, static_cast<CWeakRef*>(args[0].pObj)->m_pWeakRef != nullptr);
}

BUILTIN(F_WeakRefAnyAlive)
{
    if (argc < 1 || argc > 3)
    {
        Error_Raise("incorrect number of arguments to weak_ref_any_alive");
        return;
    }
    if (args[0].Kind() != VALUE_ARRAY)
    {
        Error_Raise("first argument to weak_ref_any_alive is not an array");
        return;
    }
    RValueArray* array = args[0].pArray;
    if (!array || !array->m_Array || array->m_Length == 0)
    {
        Error_Raise("array passed to weak_ref_any_alive is invalid");
        return;
    }
    int32_t n = array->m_Length;
    int32_t offset = argc > 1 ? Arg_GetInt32(args, 1) : 0;
    int32_t length = argc > 2 ? Arg_GetInt32(args, 2) : n;
    // A negative offset drops the part of the range that lies before the array: offset -2 with
    // length 5 checks the 3 elements from index 0. The 64-bit sum and the lower bound keep the new
    // length within int32.
    if (offset < 0)
    {
        length = static_cast<int32_t>(std::max<int64_t>(int64_t{length} + offset, INT32_MIN));
        offset = 0;
    }
    // A range that covers no element, here or after the count is cut, leaves result as the caller
    // set it instead of answering false.
    if (offset >= n) return;
    int32_t count = std::min(length, n - offset);
    if (count <= 0) return;
    SetBool(result, false);
    for (int32_t k = offset; k < offset + count; ++k)
    {
        const RValue* e = &array->m_Array[k];
        // One element that is no weak reference makes the whole answer undefined for good, because
        // the branch below only writes while result is still a bool. The loop must not stop at the
        // first live one: live, 5, live gives undefined.
        if (!IsWeakRef(e))
            result.kind = VALUE_UNDEFINED;
        else if (static_cast<CWeakRef*>(e->pObj)->m_pWeakRef && result.kind == VALUE_BOOL)
            result.val = 1;
    }
    // An earlier live reference may have left a 1 in the payload, which is cleared here.
    if (result.kind == VALUE_UNDEFINED) result.v64 = 0;
}

BUILTIN(F_KxAsm)
{
    // The argument is read as text and the text is dropped; result is not written.
    if (argc > 0) Arg_GetString(args, 0);
}
} // namespace

// The is_ rows that name F_IsKind each use their own instance of the template, one for each kind.
const BuiltinFunctionEntry kMethodBuiltins[] = {
    {"method", F_Method, 2},
    {"method_call", F_MethodCall, -1},
    {"method_get_index", F_MethodGetIndex, 1},
    {"method_get_self", F_MethodGetSelf, 1},
    {"is_bool", F_IsKind<VALUE_BOOL>, 1},
    {"is_real", F_IsKind<VALUE_REAL>, 1},
    {"is_numeric", F_IsNumeric, 1},
    {"is_string", F_IsKind<VALUE_STRING>, 1},
    {"is_array", F_IsKind<VALUE_ARRAY>, 1},
    {"is_undefined", F_IsKind<VALUE_UNDEFINED>, 1},
    {"is_int32", F_IsKind<VALUE_INT32>, 1},
    {"is_int64", F_IsKind<VALUE_INT64>, 1},
    {"is_ptr", F_IsKind<VALUE_PTR>, 1},
    {"is_struct", F_IsStruct, 1},
    {"is_callable", F_IsCallable, 1},
    {"is_handle", F_IsHandle, 1},
    {"is_method", F_IsMethod, 1},
    {"is_nan", F_IsNaN, 1},
    {"is_infinity", F_IsInfinity, 1},
    {"is_instanceof", F_IsInstanceOf, 2},
    {"typeof", F_TypeOf, 1},
    {"instanceof", F_InstanceOf, 1},
    {"weak_ref_create", F_WeakRefCreate, 1},
    {"weak_ref_alive", F_WeakRefAlive, 1},
    {"weak_ref_any_alive", F_WeakRefAnyAlive, -1},
    {"real", F_Real, 1},
    {"bool", F_Bool, 1},
    {"int64", F_Int64, 1},
    {"ptr", F_Ptr, 1},
    {"kxAsm", F_KxAsm, 1},
};

void Method_RegisterBuiltins()
{
    // Added before the names below are marked. Functions that go on to convert their argument,
    // such as real and int64, are not in that list.
    Function_AddTable(kMethodBuiltins);
    // A kind test reads its argument's kind alone, whatever it is, and
    // typeof names it: neither raises for a value of any kind (a plain
    // call's argument is never unset, for which typeof raises).
    for (const char* name : {"is_bool", "is_real", "is_numeric", "is_string", "is_array", "is_undefined", "is_int32",
                             "is_int64", "is_ptr", "is_struct", "is_handle", "typeof"})
        Function_SetPlain(name, {BuiltinArg::Any});
}
