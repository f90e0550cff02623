/*
 * Backs script constructs such as new, typeof, instanceof, array and struct literals, and access
 * to self, other and global with handlers of one common signature, which the table at the end
 * binds to names. Construction links a new struct to its constructor's statics as prototype, and
 * JS_HasInstance later walks that same chain to answer instanceof. A throw aimed at a byte-code
 * handler comes back as an ordinary return with the unwinding flag set, so handlers return right
 * after throwing. Fresh objects are held by owner scopes while more allocations follow.
 */
#include "Files/Code/InternalBuiltins.h"

#include "Files/Base/Console.h"
#include "Files/Base/GC.h"
#include "Files/Base/ObjectModel.h"
#include "Files/Base/ObjectRuntime.h"
#include "Files/Code/ArgAccess.h"
#include "Files/Code/Builtin.h"
#include "Files/Code/Code.h"
#include "Files/Code/Error.h"
#include "Files/Code/Function.h"
#include "Files/Object/InstanceIterator.h"
#include "Files/Script/Script.h"

#include <cstring>

namespace
{
bool IsObjectValue(const RValue& v)
{
    return v.Kind() == VALUE_OBJECT;
}

// The script a method runs, if any.
CScript* ScriptOf(CScriptRef* method)
{
    // A method with a script pointer answers directly; one with only a compiled function is looked
    // up by that function's address. A method with neither gives null.
    if (method->m_callScript) return static_cast<CScript*>(method->m_callScript);
    if (method->m_callCompiled) return Script_FindByFunction(reinterpret_cast<const void*>(method->m_callCompiled));
    return nullptr;
}

// ---------------------------------------------------------------------------

BUILTIN(F_NewTSLObject)
{
    // The struct is made before the constructor is checked, so result already holds it when one of
    // the errors below is raised.
    JS_ObjectConstructor(result, nullptr, nullptr, 0, nullptr);
    KXObjectBase* made = result.pObj;
    GCOwnerScope madeOwner(made); // kept through the allocations below
    RValue constructor;
    if (argc == 0 || !IsObjectValue(args[0]))
    {
        // An absent or unset constructor is a reference error; another value that is not an object
        // is read as a script index.
        if (argc == 0 || args[0].Kind() == VALUE_UNSET)
        {
            JS_ThrowReferenceError("Trying to find a constructor which does not exist");
            return;
        }
        int32_t index = Arg_GetInt32(args, 0);
        if (index >= SCRIPT_ID_BASE && Script_Exists(index) && g_pGlobal)
        {
            const char* name = Script_GetName(index); // without "tsl_Script_"
            // The global struct serves as a cache under the script's name, so repeated
            // constructions by index share one method value. Anything there except an unset value
            // is taken as it is and has to pass the checks below.
            RValue* existing = g_pGlobal->FindMember(name);
            if (existing && existing->Kind() != VALUE_UNSET)
                constructor = *existing;
            else if (Method_CreateFromIndex(&constructor, index))
                g_pGlobal->SetMemberRValue(name, &constructor, 0);
        }
    }
    else
        constructor = args[0];

    // An index that names no script leaves constructor without an object, so it ends here too.
    if (!IsObjectValue(constructor) || !JS_IsMethodObject(constructor.pObj))
    {
        Error_Raise("Trying to construct something that isn't a function");
        return;
    }
    auto* method = static_cast<CScriptRef*>(constructor.pObj);
    if (!(method->m_flags & KXFLAG_CONSTRUCTOR))
    {
        Error_Raise("target function for 'new' must be a constructor");
        return;
    }
    KXObjectBase* statics = method->m_pStaticObject;
    if (statics) made->SetPrototype(statics);
    {
        GCOwnerScope owner(made);
        RValue bound;
        bound.kind = VALUE_OBJECT;
        bound.pObj = made;
        // The constructor body runs with the new struct as its bound this. The method is the
        // container of this reference, hence the barrier from method to made; the next
        // construction through the same method replaces the binding.
        Value_AssignCopy(&method->m_boundThis, &bound);
        GC_WriteBarrier(method, made);
    }
    if (CScript* script = ScriptOf(method))
    {
        // Set before the call, so that the constructor body already sees the class name.
        made->m_class = script->m_name;
        if (statics) statics->m_class = script->m_name;
    }
    RValue scratch;
    // Argument 0 is the constructor itself, so with argc 3 the body gets two arguments, and with
    // argc 1 none and a null list. Its return value lands in scratch and is dropped, so result
    // stays the new struct.
    JS_CallMethod(made, AsObject(self), &scratch, method, argc > 0 ? argc - 1 : 0, argc > 1 ? args + 1 : nullptr);
}

BUILTIN(F_NewTSLArray)
{
    RValueArray* array = Array_Create();
    ++array->m_refCount;
    RValue value;
    RValue_SetArray(&value, array);
    Value_AssignCopy(&result, &value);
    const int64_t savedOwner = g_CurrentArrayOwner;
    g_CurrentArrayOwner = 0; // a literal has no owner
    {
        GCOwnerScope owner(AsObject(self));
        // Going from the last element down, the first store already reaches the final length.
        for (int i = argc - 1; i >= 0; --i)
            Array_SetElement(&result, &args[i], self, i);
    }
    g_CurrentArrayOwner = savedOwner;
}

BUILTIN(F_This)
{
    SetStruct(result, AsObject(self));
}

BUILTIN(F_Global)
{
    SetStruct(result, g_pGlobal);
}

BUILTIN(F_Other)
{
    SetStruct(result, AsObject(other));
}

BUILTIN(F_Print)
{
    if (argc < 1) return;
    // The text is passed as an argument, not as the format, so a percent sign in it is printed as
    // it stands.
    g_pDebugConsole->Output("%s", Arg_GetString(args, 0));
}

BUILTIN(F_Fail)
{
    Error_RaiseText(argc > 0 ? Arg_GetString(args, 0) : "");
}

BUILTIN(F_TypeOf)
{
    // Also the answer for a call without arguments.
    const char* name = "undefined";
    if (argc > 0) switch (args[0].Kind())
        {
        case VALUE_REAL:
        case VALUE_INT32:
        case VALUE_INT64:
        case VALUE_REF: name = "number"; break;
        case VALUE_STRING: name = "string"; break;
        case VALUE_BOOL: name = "boolean"; break;
        case VALUE_UNDEFINED:
        case VALUE_UNSET: name = "undefined"; break;
        case VALUE_OBJECT:
            // The pointer is tested first because an object value may hold null, as the slots
            // filled by F_NewProperty can; such a value is an "object".
            name = (args[0].pObj && args[0].pObj->m_kind == OBJECT_KIND_SCRIPTREF) ? "function" : "object";
            break;
        case VALUE_NULL: name = "object"; break;
        default: name = "[[unknown]]"; break;
        }
    RValue_AssignString(&result, name);
}

BUILTIN(F_New)
{
    // Unlike F_NewTSLObject, this makes no struct itself: the method's m_construct hook does,
    // receiving the method as self and the arguments after the first.
    if (argc > 0 && IsObjectValue(args[0]))
    {
        KXObjectBase* function = args[0].pObj;
        if (!JS_IsMethodObject(function))
        {
            Error_Raise("Trying to construct something that isn't a function");
            return;
        }
        TRoutine construct = static_cast<CScriptRef*>(function)->m_construct;
        if (!construct)
        {
            Error_Raise("Trying to construct something that does not have a constructor");
            return;
        }
        GCOwnerScope owner(function);
        construct(result, AsInstance(function), other, argc - 1, args + 1);
        return;
    }
    if (argc > 0 && args[0].Kind() != VALUE_UNSET)
        Error_Raise("Trying to construct something which isn't an object");
    else
        JS_ThrowReferenceError("Trying to find a constructor which does not exist");
}

BUILTIN(F_Delete)
{
    if (argc > 0)
    {
        // The caller's slot is reset after the release, so that freeing the argument list later
        // does not release the same reference twice.
        RValue_FreeIfRefCounted(&args[0]);
        RValue_SetUndefined(&args[0]);
    }
    RValue_FreeIfRefCounted(&result);
    RValue_SetUndefined(&result);
}

BUILTIN(F_InstanceOf)
{
    // The operands come right side first: args[0] is the function and args[1] the value being
    // tested, which is why a missing args[1] is reported as the lhs.
    if (argc < 2 || args[1].Kind() == VALUE_UNSET)
    {
        JS_ThrowReferenceError("lhs of instanceof does not exist");
        return;
    }
    if (args[0].Kind() == VALUE_UNSET)
    {
        JS_ThrowReferenceError("rhs of instanceof does not exist");
        return;
    }
    // False is stored before the remaining checks, so a null function object simply answers false.
    // The kind is changed afterwards because the value starts as the number 0.0.
    RValue answer(0.0);
    answer.kind = VALUE_BOOL;
    Value_AssignCopy(&result, &answer);
    if (!IsObjectValue(args[0]))
    {
        Error_Raise("Trying to look for instances of something which isn't an object");
        return;
    }
    KXObjectBase* function = args[0].pObj;
    if (!function) return;
    if (!JS_IsMethodObject(function))
    {
        Error_Raise("Trying to find instances of something which isn't a function (2)");
        return;
    }
    TRoutine hasInstance = static_cast<CScriptRef*>(function)->m_hasInstance;
    if (!hasInstance)
    {
        Error_Raise("Trying to find instances of something which isn't a function (1)");
        return;
    }
    RValue decided;
    // The hook answers with a number: 0 for no, 1 for yes, 2 for an error. Only val is written for
    // a yes, so result keeps its bool kind.
    hasInstance(decided, AsInstance(function), nullptr, 1, &args[1]);
    const double d = RValue_AsReal(&decided);
    if (d == 1.0)
        result.val = 1.0;
    else if (d == 2.0)
        Error_Raise("Left-hand side of instanceof is not an object");
}

BUILTIN(F_Null)
{
    RValue_FreeIfRefCounted(&result);
    result.v64 = 0;
    result.flags = 0;
    result.kind = VALUE_NULL;
}

BUILTIN(F_NullObject)
{
    SetStruct(result, nullptr);
}

BUILTIN(F_GetInstance)
{
    // Without an argument the id is -4, for which JS_FindInstance returns null.
    SetStruct(result, AsObject(JS_FindInstance(self, other, argc > 0 ? Arg_GetInt32(args, 0) : -4)));
}

BUILTIN(F_NewObject)
{
    JS_ObjectConstructor(result, nullptr, nullptr, 0, nullptr);
    KXObjectBase* object = result.pObj;
    // No owner scope: each member store names the object as its barrier's
    // container itself.
    object->SetLiteralMembers(argc, args);
}

BUILTIN(F_NewProperty)
{
    KXObjectBase* property = KXObjectBase::Alloc(2, VALUE_UNSET, OBJECT_KIND_PROPERTY_OBJECT, true);
    GCOwnerScope owner(property);
    // Slot 0 the getter (argument 1), slot 1 the setter (argument 0).
    for (int slot = 0; slot < 2; ++slot)
    {
        const int arg = slot == 0 ? 1 : 0;
        RValue method;
        method.kind = VALUE_OBJECT;
        // A missing accessor, or one that is not an object, becomes an object value with a null
        // pointer, so both slots have the same kind whatever was passed.
        method.pObj = (arg < argc && IsObjectValue(args[arg])) ? args[arg].pObj : nullptr;
        Value_AssignCopy(&property->m_yyvars[slot], &method);
    }
    SetStruct(result, property);
}

BUILTIN(F_CopyStatic)
{
    if (argc < 1) return;
    int32_t index = Arg_GetInt32(args, 0);
    // An index that names no script changes nothing and raises no error.
    if (index < SCRIPT_ID_BASE || !Script_Exists(index)) return;
    RValue method;
    if (!Method_CreateFromIndex(&method, index)) return;
    KXObjectBase* parentStatics = static_cast<CScriptRef*>(method.pObj)->m_pStaticObject;
    KXObjectBase* object = AsObject(self);
    // For a struct made by F_NewTSLObject, m_prototype is its own constructor's statics. Hanging
    // the parent's statics behind it gives the chain struct, child statics, parent statics, so
    // instanceof holds for both constructors.
    if (parentStatics && object && object->m_prototype) object->m_prototype->SetPrototype(parentStatics);
}

// Carries the match out of the iteration callback, which captures nothing and gets only a void
// pointer.
struct FindFirst
{
    KXObjectBase* found = nullptr;
};
} // namespace

// ---------------------------------------------------------------------------

BUILTIN(JS_HasInstance)
{
    RValue_FreeIfRefCounted(&result);
    // A number, not a bool, because F_InstanceOf has to tell three answers apart.
    result = RValue(0.0);
    KXObjectBase* function = AsObject(self);
    if (argc < 1 || !IsObjectValue(args[0]) || !args[0].pObj || !function) return;
    KXObjectBase* prototype = nullptr;
    // Slot 0 takes precedence. If it holds an object value with a null pointer, the statics are
    // not tried and the answer is 2.
    if (function->m_yyvars && function->m_nvars > 0 && IsObjectValue(function->m_yyvars[0]))
        prototype = function->m_yyvars[0].pObj;
    else if (function->m_kind == OBJECT_KIND_SCRIPTREF)
        prototype = static_cast<CScriptRef*>(function)->m_pStaticObject; // a script's statics
    if (!prototype)
    {
        result.val = 2.0;
        return;
    }
    // The walk begins at the value's prototype, so an object is not an instance through being that
    // prototype itself. Objects are compared by identity; a parent's statics match on the second
    // step.
    for (KXObjectBase* p = args[0].pObj->m_prototype; p; p = p->m_prototype)
        if (p == prototype)
        {
            result.val = 1.0;
            return;
        }
}

CInstance* JS_FindInstance(CInstance* self, CInstance* other, int32_t id)
{
    // These negative ids are settled without touching the instance lists; other ids go to the
    // iterator.
    switch (id)
    {
    case -1: return self;
    case -2: return other;
    case -5: return AsInstance(g_pGlobal);
    case -4: return nullptr;
    default: break;
    }
    FindFirst first;
    Instance_ForEachTarget(
        id,
        [](KXObjectBase* instance, void* context) {
            static_cast<FindFirst*>(context)->found = instance;
            // Returning false ends the iteration at the first instance; with no instance, found
            // stays null and so does the result.
            return false;
        },
        &first);
    return AsInstance(first.found);
}

// The last field does not limit a call: F_NewTSLArray and F_NewObject are listed with 0 yet use as
// many arguments as argc gives. The names are string literals, which meets the function table's
// demand that they outlive it.
const BuiltinFunctionEntry kInternalBuiltins[] = {
    {"@@NewTSLObject@@", F_NewTSLObject, 0},
    {"@@NewTSLArray@@", F_NewTSLArray, 0},
    {"@@This@@", F_This, 0},
    {"@@Global@@", F_Global, 0},
    {"@@try_hook@@", F_TryHook, 2},
    {"@@try_unhook@@", F_TryUnhook, 0},
    {"@@throw@@", F_Throw, 1},
    {"@@finish_catch@@", F_FinishCatch, 0},
    {"@@finish_finally@@", F_FinishFinally, 0},
    {"$PRINT", F_Print, 1},
    {"$FAIL", F_Fail, 1},
    {"$ERROR", F_Fail, 1},
    {"ERROR", F_Fail, 1},
    {"testFailed", F_Fail, 1},
    {"@@typeof@@", F_TypeOf, 1},
    {"@@new@@", F_New, 1},
    {"@@delete@@", F_Delete, 1},
    {"exception_unhandled_handler", F_ExceptionUnhandledHandler, 1},
    {"@@instanceof@@", F_InstanceOf, 2},
    {"@@Null@@", F_Null, 0},
    {"@@NullObject@@", F_NullObject, 0},
    {"@@Other@@", F_Other, 0},
    {"@@GetInstance@@", F_GetInstance, 1},
    {"@@GlobalScope@@", F_Global, 0},
    {"@@NewObject@@", F_NewObject, 0},
    {"@@NewProperty@@", F_NewProperty, 0},
    {"@@CopyStatic@@", F_CopyStatic, 1},
};

void JS_RegisterInternalFunctions()
{
    Function_AddTable(kInternalBuiltins);
}
