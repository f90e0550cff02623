/*
 * Turns script and built-in functions into callable method values for native code, and calls them.
 * A function id below the built-in count names a built-in, and one from FUNCTION_ID_SCRIPT_BASE up
 * names a script; both kinds share one int32 number space. The makers build their object in a
 * local value and release the destination once it is complete. Two caches keyed by function id,
 * one of static structs and one of unbound methods, hold bare pointers, so both must be reset when
 * the objects they name go.
 */
#include "Files/Code/Method.h"

#include "Files/Base/GC.h"
#include "Files/Base/ObjectRuntime.h"
#include "Files/Code/Builtin.h"
#include "Files/Code/Code.h"
#include "Files/Code/Error.h"
#include "Files/Code/Exception.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Object.h"
#include "Files/Script/Script.h"
#include "Files/Variable/Conversions.h"
#include "Files/Variable/Variable.h"
#include "Platform/CHashMap.h"

#include <cmath>
#include <string>
#include <unordered_map>
#include <vector>

namespace
{
// A function index from a number-like value or a script reference; false
// for any other kind.
bool IndexOf(const RValue* value, int32_t* index)
{
    switch (value->Kind())
    {
    case VALUE_REF:
        // The index of a reference to another asset type lives in the same field but counts
        // something else, so it is refused.
        if (RValue_RefType(value) != REFTYPE_SCRIPT) return false;
        *index = value->v32;
        return true;
    case VALUE_INT32: *index = value->v32; return true;
    case VALUE_INT64: *index = int32_t(value->v64); return true;
    // Reals truncate towards zero, so 100003.7 gives 100003. NaN, infinities and magnitudes from
    // 2147483648 up give 0, because converting them straight to int32 is undefined in C++.
    case VALUE_REAL:
    case VALUE_BOOL:
        *index = std::isfinite(value->val) && std::fabs(value->val) < 2147483648.0 ? int32_t(value->val) : 0;
        return true;
    default: return false;
    }
}

bool IndexIsCallable(int32_t index)
{
    // Ids between the last built-in and the script base name nothing. Script_Exists takes the full
    // id, while Script_Get takes the index without the base.
    return (index >= 0 && index < g_BuiltinFunctionCount) ||
           (index >= FUNCTION_ID_SCRIPT_BASE && Script_Exists(index));
}

using StaticsCache = CHashMap<int32_t, KXObjectBase*, IntKeyTraits>;
StaticsCache* g_StaticsCache = nullptr;
} // namespace

// ---------------------------------------------------------------------------
// Calls from native code

void Method_Call(CInstance* self, CInstance* other, RValue* result, int argc, const RValue* callable, RValue** args)
{
    CScriptRef* method = nullptr;
    RValue made;  // a method made here for an index
    int32_t index = 0;
    // An object of another kind, or a null one, fails here and in IndexOf too, so it ends at the
    // "not a method" error.
    if (callable && callable->Kind() == VALUE_OBJECT && callable->pObj &&
        callable->pObj->m_kind == OBJECT_KIND_SCRIPTREF)
        method = static_cast<CScriptRef*>(callable->pObj);
    else if (callable && IndexOf(callable, &index))
    {
        if (Method_CreateFromIndex(&made, index))
            method = static_cast<CScriptRef*>(made.pObj);
        else
            Error_Raise("attempting to call invalid function with script index %d", index);
    }
    if (!method)
    {
        Error_Raise("argument is not a method, unable to call");
        return;
    }
    // A method made here is reachable from nothing else until the call ends.
    GCOwnerScope keep(made.Kind() == VALUE_OBJECT ? made.pObj : nullptr);
    // The result is released before the arguments are read, so it must not be one of them. Setting
    // it to undefined gives a callee that returns nothing a defined result.
    RValue_FreeIfRefCounted(result);
    RValue_SetUndefined(result);
    // A negative count would become a huge size_t when the copies are allocated below.
    if (argc < 0 || !args) argc = 0;

    if (method->m_callCompiled)
    {
        // A bound struct takes precedence over the caller's self; other is passed on unchanged.
        // The argument pointers go through uncopied, so a compiled function works on the caller's
        // own values.
        CInstance* callSelf = method->m_boundThis.Kind() == VALUE_OBJECT && method->m_boundThis.pObj
                                  ? AsInstance(method->m_boundThis.pObj)
                                  : self;
        method->m_callCompiled(callSelf, other, result, argc, args);
        return;
    }
    // Script and built-in methods take their arguments side by side.
    std::vector<RValue> copies(static_cast<size_t>(argc));
    // A null argument pointer leaves its slot unset and the later ones keep their positions: {a,
    // null, c} arrives as a, unset, c.
    for (int i = 0; i < argc; ++i)
    {
        RValue_InitUnset(&copies[size_t(i)]);
        if (args[i]) VM_CopyValue(&copies[size_t(i)], args[i]);
    }
    JS_CallMethod(AsObject(self), AsObject(other), result, method, argc, copies.data());
    for (RValue& copy : copies)
        RValue_FreeIfRefCounted(&copy);
}

// ---------------------------------------------------------------------------
// Making values

void Struct_Create(RValue* value)
{
    KXObjectBase* object = KXObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN, false);
    // Held only here until it is stored: making its prototype may collect.
    GCOwnerScope owner(object);
    RValue made;
    made.kind = VALUE_OBJECT;
    made.pObj = object;
    JS_InitGenericStruct(&made);
    RValue_FreeIfRefCounted(value);
    Value_AssignCopy(value, &made);
}

void Method_CreateEmpty(RValue* value)
{
    // No GCOwnerScope is needed as in the other makers: no further object is made before the
    // method is stored.
    CScriptRef* method = JS_CreateFunctionObject(nullptr, 0, false);
    RValue made;
    made.kind = VALUE_OBJECT;
    made.pObj = method;
    RValue_FreeIfRefCounted(value);
    Value_AssignCopy(value, &made);
}

void Method_CreateForFunction(RValue* value, CScriptRef::CompiledFn function, KXObjectBase* bound)
{
    CScriptRef* method = JS_CreateFunctionObject(nullptr, 0, false);
    GCOwnerScope owner(method);  // kept while its statics are made
    method->m_callCompiled = function;
    // Without a bound struct Method_Call falls back to its caller's self. The pointer is stored
    // directly, so the write barrier has to follow to tell the collector of the new reference.
    if (bound)
    {
        method->m_boundThis.kind = VALUE_OBJECT;
        method->m_boundThis.pObj = bound;
        GC_WriteBarrier(method, bound);
    }
    // The owning script is found by the function's address. With a null function or no match the
    // method keeps the tag, statics and flags it was made with.
    if (CScript* script = function ? Script_FindByFunction(reinterpret_cast<const void*>(function)) : nullptr)
    {
        method->m_tag = script->m_name;
        method->m_pStaticObject = Script_GetStatics(script);
        GC_WriteBarrier(method, method->m_pStaticObject);
        if (script->m_index & SCRIPT_CONSTRUCTOR_BIT) method->m_flags |= KXFLAG_CONSTRUCTOR;
    }
    RValue made;
    made.kind = VALUE_OBJECT;
    made.pObj = method;
    RValue_FreeIfRefCounted(value);
    Value_AssignCopy(value, &made);
}

bool RValue_IsCallable(const RValue* value)
{
    if (!value) return false;
    // The object's kind alone decides, so a method from Method_CreateEmpty counts as callable
    // although it has no function yet.
    if (value->Kind() == VALUE_OBJECT)
        return value->pObj && value->pObj->m_kind == OBJECT_KIND_SCRIPTREF;
    int32_t index = 0;
    return IndexOf(value, &index) && IndexIsCallable(index);
}

// ---------------------------------------------------------------------------
// Variables and statics

bool Variable_GetByTargetChecked(int32_t target, int32_t id, int32_t arrayIndex, RValue* result)
{
    if (Variable_GetByTarget(target, id, arrayIndex, result, false, false)) return true;
    // The status is a global describing the lookup that just failed; read it before anything else
    // looks up a variable.
    const VariableLookupStatus& s = g_VariableLookupStatus;
    if (s.indexOutOfRange)
        Error_Raise("Variable Index [%d] out of range [%d] - %d.%d(%d,%d)", s.index, s.length, target, id, id,
                    arrayIndex);
    else if (s.instanceNotFound && target >= 0 && target < TARGET_INSTANCE_BASE)
        Error_Raise("Unable to find any instance for object index '%d' name '%s'", target, Object_GetName(target));
    else
    {
        // The running self's id stands for "self".
        int32_t shown = target;
        // The VM keeps the running self in g_CurrentArrayOwner as an integer. Self may be a plain
        // struct, which has no instance id, so the kind is tested before the cast.
        auto* self = reinterpret_cast<KXObjectBase*>(g_CurrentArrayOwner);
        if (target == TARGET_SELF && self && self->m_kind == OBJECT_KIND_CINSTANCE)
            shown = reinterpret_cast<CInstance*>(self)->m_id;
        Error_Raise("Variable Get %d (%d, %d)", shown, id, arrayIndex);
    }
    return false;
}

KXObjectBase* Statics_GetForScript(int32_t id)
{
    if (id < FUNCTION_ID_SCRIPT_BASE) return nullptr;
    if (!g_StaticsCache) g_StaticsCache = new StaticsCache(8);
    // FindValue returns the place of the entry, which tells a remembered null from an id not yet
    // looked up. A script or code block that appears after a null answer stays unseen until
    // Statics_ResetCache.
    if (KXObjectBase** cached = g_StaticsCache->FindValue(id)) return *cached;
    KXObjectBase* statics = nullptr;
    const int32_t index = id - FUNCTION_ID_SCRIPT_BASE;
    if (Script_Exists(id))
    {
        CScript* script = Script_Get(index);
        statics = Script_GetStatics(script);
    }
    else
        for (CCode* code = g_pFirstCode; code; code = code->m_pNext)
            if ((code->m_index & 0x7FFFFFFF) == index)
            {
                // The comparison drops the top bit of the code index, so for id 100007 a block
                // with index 0x80000007 matches 7. The first match in the list wins.
                statics = code->GetStaticStruct();
                break;
            }
    g_StaticsCache->Insert(id, statics);
    return statics;
}

void Statics_ResetCache()
{
    delete g_StaticsCache;
    g_StaticsCache = nullptr;
}

// ---------------------------------------------------------------------------
// The method cache.

namespace
{
std::unordered_map<int32_t, CScriptRef*> g_MethodCache;
} // namespace

CScriptRef* Method_GetCached(int32_t id)
{
    auto cached = g_MethodCache.find(id);
    // Looking up with find keeps a miss from adding a null entry, as operator[] would.
    return cached != g_MethodCache.end() ? cached->second : nullptr;
}

void Method_SetCached(int32_t id, CScriptRef* method)
{
    // The map keeps nothing alive by itself; the root container is what stops the collector from
    // freeing the method behind this pointer.
    g_MethodCache[id] = method;
    GC_AddToRootContainer(method);
}

bool Method_FromFunctionIndex(RValue* out, int32_t id)
{
    RValue made;
    if (CScriptRef* cached = Method_GetCached(id))
    {
        // Every hit hands out the same object, so a change made to it through one value shows in
        // the others.
        made.kind = VALUE_OBJECT;
        made.pObj = cached;
    }
    else
    {
        // On failure out is untouched and nothing is cached, so the id is tried afresh next time.
        if (!Method_CreateFromIndex(&made, id)) return false;
        Method_SetCached(id, static_cast<CScriptRef*>(made.pObj));
    }
    Value_AssignCopy(out, &made);
    return true;
}

void Method_ResetCache()
{
    g_MethodCache.clear();
}

// ---------------------------------------------------------------------------
// debug_get_callstack

BUILTIN(F_DebugGetCallstack)
{
    const int32_t limit = argc > 0 ? RValue_ToInt32(&args[0]) : 100;
    std::vector<const StackTraceFrame*> frames;
    // The walk starts at the innermost frame and stops at the limit: five frames with a limit of 2
    // give three elements, two texts and the closing 0. A limit of 0 or less gives just the 0.
    for (const StackTraceFrame* f = g_pStackTrace; f && int32_t(frames.size()) < limit; f = f->previous)
        frames.push_back(f);
    RValueArray* array = Array_Create();
    array->m_Owner = g_CurrentArrayOwner;
    RValue_FreeIfRefCounted(&result);
    RValue_SetArray(&result, array);
    RValueArray_Resize(array, int32_t(frames.size()) + 1);  // the last element stays 0
    for (size_t k = 0; k < frames.size(); ++k)
    {
        std::string text = frames[k]->name ? frames[k]->name : "";
        // Lines are stored from 0 and shown from 1, so a stored 41 reads "name:42". A negative
        // line means none is known and leaves the name alone. Widening first keeps the addition
        // from overflowing.
        if (frames[k]->line >= 0)
        {
            text += ':';
            text += std::to_string(int64_t(frames[k]->line) + 1);
        }
        RValue_AssignString(RValueArray_Item(array, int32_t(k)), text.c_str());
    }
}

int32_t Method_GetFunctionIndex(const CScriptRef* method)
{
    if (method->m_callScript || method->m_callCompiled)
    {
        // Searching from the end makes the highest index win when several scripts share a
        // function.
        for (int32_t i = Script_GetCount() - 1; i >= 0; --i)
        {
            CScript* script = Script_Get(i);
            if (!script) continue;
            // A script with byte code is recognised by its CScript pointer, one without by the
            // address of its compiled function. Index 7 gives 100007.
            if (script->GetCode())
            {
                if (method->m_callScript == script) return SCRIPT_ID_BASE + i;
            }
            else if (script->m_compiled && method->m_callCompiled &&
                     reinterpret_cast<const void*>(script->m_compiled->function) ==
                         reinterpret_cast<const void*>(method->m_callCompiled))
                return SCRIPT_ID_BASE + i;
        }
        // A method with a script or compiled function ends here, so it is not compared with the
        // built-in handlers below.
        return -1;
    }
    for (int32_t i = g_BuiltinFunctionCount - 1; i >= 0; --i)
        if (g_BuiltinFunctions[i].handler == method->m_callBuiltin) return i;
    return -1;
}
