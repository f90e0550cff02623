/*
 * Resolves what a script wants to call into a single range of ids: those below SCRIPT_ID_BASE
 * index g_BuiltinFunctions, and those from it upward name scripts. Both execute built-ins resolve
 * the id, copy the arguments into an ArgumentCopies that frees them on the way out, and pass them
 * to CallFunction, which picks the table handler or the script. The extended form differs in
 * taking its arguments from a slice of an array. Script_RegisterBuiltins puts the table in place
 * and has to run before the names can be called.
 */
#include "Files/Script/Script.h"

#include "Files/Base/ObjectModel.h"
#include "Files/Code/ArgAccess.h"
#include "Files/Code/Builtin.h"
#include "Files/Code/Error.h"
#include "Files/Code/Function.h"
#include "Files/Code/Method.h"

#include <algorithm>
#include <vector>

// The script built-ins: existence and name over the script registry, and
// calls by function id (a built-in or a script) with copied arguments.

namespace
{
// A method object carries its own function index, so it is tested first; other values are read as
// a script reference.
int32_t FunctionId(const RValue* args)
{
    const RValue& v = args[0];
    if (v.Kind() == VALUE_OBJECT && v.pObj && v.pObj->m_kind == OBJECT_KIND_SCRIPTREF)
        return Method_GetFunctionIndex(static_cast<const CScriptRef*>(v.pObj));
    return Arg_GetRefIndex(args, 0, REFTYPE_SCRIPT, false);
}

// Calls function id with count arguments (copies owned by the caller);
// false when the id names neither a built-in nor a script.
bool CallFunction(int32_t id, RValue& result, CInstance* self, CInstance* other, int32_t count, RValue* values,
                  bool makeCurrent)
{
    if (id >= 0 && id < SCRIPT_ID_BASE && id < g_BuiltinFunctionCount)
    {
        // script_execute passes true and script_execute_ext passes false, so a built-in called
        // through the array form leaves g_pCurrentBuiltin as it was.
        if (makeCurrent)
            g_pCurrentBuiltin = &g_BuiltinFunctions[id];
        const BuiltinFunctionEntry& entry = g_BuiltinFunctions[id];
        Function_CallHandler(entry.handler, entry.argumentCount, result, self, other, count, values);
        return true;
    }
    if (id >= SCRIPT_ID_BASE && Script_Exists(id))
    {
        // The script writes into temp, so result keeps its old value until the run is over.
        // Marking temp undefined afterwards leaves result as the one holder of the new value.
        RValue temp;
        ScriptArgumentBlock block{count, values};
        Script_Execute(id, self, other, count, &temp, &block);
        RValue_FreeIfRefCounted(&result);
        result = temp;
        temp.kind = VALUE_UNDEFINED;
        return true;
    }
    return false;
}

// Copies of values under the ownership rule, released when it goes.
struct ArgumentCopies
{
    // A zero or negative count gives an empty list, and values is then not read, so it may be
    // null.
    ArgumentCopies(const RValue* values, int32_t count) : items(size_t(count > 0 ? count : 0))
    {
        for (size_t i = 0; i < items.size(); ++i)
            VM_CopyValue(&items[i], &values[i]);
    }
    ~ArgumentCopies()
    {
        for (RValue& v : items)
            RValue_Free(&v);
    }
    std::vector<RValue> items;
};

BUILTIN(F_ScriptExecute)
{
    if (argc < 1)
    {
        Error_RaiseText("script_execute() - wrong number of arguments");
        return;
    }
    const int32_t id = FunctionId(args);
    ArgumentCopies copies(args + 1, argc - 1);
    if (!CallFunction(id, result, self, other, argc - 1, copies.items.data(), true))
        Error_RaiseText("Trying to execute non-existing script.");
}

BUILTIN(F_ScriptExecuteExt)
{
    if (argc < 1)
    {
        Error_RaiseText("script_execute_ext() - wrong number of arguments");
        return;
    }
    const RValue* elements = nullptr;
    int32_t count = 0;
    if (argc >= 2)
    {
        const RValueArray* array = args[1].Kind() == VALUE_ARRAY ? args[1].pArray : nullptr;
        const int32_t length = array && array->m_Array ? RValueArray_Length(array) : 0;
        elements = array ? array->m_Array : nullptr;
        count = length;
        if (argc >= 3)
        {
            // An offset equal to the length is allowed and leaves no arguments. With 5 elements,
            // offset 2 leaves 3, and a length argument of 10 is cut back to 3; a negative one
            // becomes zero in ArgumentCopies.
            const int32_t offset = Arg_GetInt32(args, 2);
            if (offset < 0 || offset > length)
            {
                Error_Raise("array base offset %d is out of range 0..%d", offset, length);
                return;
            }
            if (elements)
                elements += offset;
            count = length - offset;
        }
        if (argc >= 4)
            count = std::min(Arg_GetInt32(args, 3), count);
        if (!array)
        {
            Error_RaiseText("script_execute_ext : argument 2 is not an array");
            return;
        }
    }
    const int32_t id = FunctionId(args);
    ArgumentCopies copies(elements, elements ? count : 0);
    if (!CallFunction(id, result, self, other, int32_t(copies.items.size()), copies.items.data(), false))
        Error_RaiseText("Trying to execute non-existing script.");
}

BUILTIN(F_ScriptExists)
{
    const int32_t id = Arg_GetRefIndex(args, 0, REFTYPE_SCRIPT, true);
    SetReal(result, Script_Exists(id) ? 1.0 : 0.0);
}

BUILTIN(F_ScriptGetName)
{
    const RValue& v = args[0];
    if (v.Kind() == VALUE_OBJECT && v.pObj && v.pObj->m_kind == OBJECT_KIND_SCRIPTREF)
    {
        auto* method = static_cast<CScriptRef*>(v.pObj);
        // The name is searched for by compiled function once and kept in m_tag, so later calls
        // find it there.
        if (!method->m_tag && method->m_callCompiled)
            if (const CScript* s = Script_FindByFunction(reinterpret_cast<const void*>(method->m_callCompiled)))
                method->m_tag = s->m_name;
        if (method->m_tag)
        {
            RValue_FreeIfRefCounted(&result);
            RValue_SetString(&result, method->m_tag);
        }
        return;
    }
    // A negative id gives "<undefined>". An id past the last built-in but below SCRIPT_ID_BASE
    // matches no branch and keeps "<unknown>".
    const int32_t id = Arg_GetRefIndex(args, 0, REFTYPE_SCRIPT, false);
    const char* name = "<unknown>";
    if (id < 0)
        name = "<undefined>";
    else if (id >= SCRIPT_ID_BASE)
        name = Script_GetName(id);
    else if (id < g_BuiltinFunctionCount)
        name = g_BuiltinFunctions[id].name;
    RValue_FreeIfRefCounted(&result);
    RValue_SetString(&result, name ? name : "<undefined>");
}

const BuiltinFunctionEntry kScriptBuiltins[] = {
    {"script_exists", F_ScriptExists, 1},
    {"script_get_name", F_ScriptGetName, 1},
    {"script_execute", F_ScriptExecute, -1},
    {"script_execute_ext", F_ScriptExecuteExt, -1},
};
} // namespace

void Script_RegisterBuiltins()
{
    Function_AddTable(kScriptBuiltins);
}
