/*
 * Lets scripts read and change object definitions by index. Each built-in turns its first argument
 * into an index with Arg_GetResource and looks the definition up with Object_FindByIndex; then it
 * copies a field into result, follows the parent indices or stores a new value. An unknown object
 * gives a fallback value, or leaves a setter without effect. Object_RegisterBuiltins hands the
 * table at the end to the function registry, which is the way in to these local functions.
 */
#include "Files/Object/Object_Init.h"

#include "Files/Code/ArgAccess.h"
#include "Files/Code/Builtin.h"
#include "Files/Object/Object.h"

// The object built-ins: thin readers and writers of the object definitions.

namespace
{
CObjectDef* ObjectOf(const RValue* args, int32_t i = 0)
{
    return Object_FindByIndex(Arg_GetResource(args, i, REFTYPE_OBJECT, g_ObjectCount, nullptr, false, false));
}

BUILTIN(F_ObjectExists)
{
    const int32_t index = Arg_GetResource(args, 0, REFTYPE_OBJECT, g_ObjectCount, nullptr, true, true);
    // An index below g_ObjectCount can still be an empty slot, because the loader skips table
    // entries with offset 0, so the lookup has the last word.
    SetBool(result, index >= 0 && Object_FindByIndex(index));
}

BUILTIN(F_ObjectGetName)
{
    const int32_t index = Arg_GetResource(args, 0, REFTYPE_OBJECT, g_ObjectCount, nullptr, true, false);
    const CObjectDef* def = index >= 0 ? Object_FindByIndex(index) : nullptr;
    RValue_FreeIfRefCounted(&result);
    RValue_SetString(&result, def && def->m_name ? def->m_name : "<undefined>");
}

// Shared body of the numeric getters. f runs only on a definition that was found, so the lambdas
// need no null check; otherwise fallback is returned, -1 for indices and 0 for yes/no values.
template <typename F> void ObjectGet(RValue& result, const RValue* args, double fallback, F f)
{
    const CObjectDef* def = ObjectOf(args);
    SetReal(result, def ? double(f(def)) : fallback);
}

BUILTIN(F_ObjectGetSprite)
{
    ObjectGet(result, args, -1, [](const CObjectDef* d) { return d->m_sprite; });
}
BUILTIN(F_ObjectGetMask)
{
    ObjectGet(result, args, -1, [](const CObjectDef* d) { return d->m_mask; });
}
BUILTIN(F_ObjectGetParent)
{
    ObjectGet(result, args, -1, [](const CObjectDef* d) { return d->m_parentIndex; });
}
BUILTIN(F_ObjectGetSolid)
{
    ObjectGet(result, args, 0, [](const CObjectDef* d) { return (d->m_flags & OBJ_SOLID) ? 1 : 0; });
}
BUILTIN(F_ObjectGetVisible)
{
    ObjectGet(result, args, 0, [](const CObjectDef* d) { return (d->m_flags & OBJ_VISIBLE) ? 1 : 0; });
}
BUILTIN(F_ObjectGetPersistent)
{
    ObjectGet(result, args, 0, [](const CObjectDef* d) { return (d->m_flags & OBJ_PERSISTENT) ? 1 : 0; });
}
BUILTIN(F_ObjectGetPhysics)
{
    ObjectGet(result, args, 0, [](const CObjectDef* d) { return d->m_usesPhysics ? 1 : 0; });
}

BUILTIN(F_ObjectIsAncestor)
{
    SetReal(result, 0.0);
    const CObjectDef* def = ObjectOf(args);
    if (!def)
        return;
    const int32_t ancestor = Arg_GetResource(args, 1, REFTYPE_OBJECT, g_ObjectCount, nullptr, false, false);
    // The walk is bounded by the table size, so a damaged parent loop ends.
    for (int32_t steps = 0; def && steps <= g_ObjectCount; ++steps)
    {
        // The test starts at the parent, so an object does not count as its own ancestor. With 5
        // under 3 and 3 under 1, asking for 5 and 1 compares 3, then 1, and answers 1.
        if (def->m_parentIndex == ancestor)
        {
            SetReal(result, 1.0);
            return;
        }
        def = def->m_parentIndex >= 0 ? Object_FindByIndex(def->m_parentIndex) : nullptr;
    }
}

BUILTIN(F_ObjectSetSprite)
{
    if (CObjectDef* def = ObjectOf(args))
        def->m_sprite = Arg_GetInt32(args, 1);
}
BUILTIN(F_ObjectSetMask)
{
    if (CObjectDef* def = ObjectOf(args))
        def->m_mask = Arg_GetInt32(args, 1);
}

// Sets or clears one bit and leaves the others as they are. Only the definition changes here; its
// listed instances are not visited.
void SetFlag(const RValue* args, uint32_t flag)
{
    if (CObjectDef* def = ObjectOf(args))
    {
        if (Arg_GetBool(args, 1))
            def->m_flags |= flag;
        else
            def->m_flags &= ~flag;
    }
}
BUILTIN(F_ObjectSetSolid)
{
    SetFlag(args, OBJ_SOLID);
}
BUILTIN(F_ObjectSetVisible)
{
    SetFlag(args, OBJ_VISIBLE);
}
BUILTIN(F_ObjectSetPersistent)
{
    SetFlag(args, OBJ_PERSISTENT);
}

// Name, function and number of arguments. The functions read args[0] and args[1] without looking
// at a count, so the number must cover the highest argument read.
const BuiltinFunctionEntry kObjectBuiltins[] = {
    {"object_exists", F_ObjectExists, 1},
    {"object_get_name", F_ObjectGetName, 1},
    {"object_get_sprite", F_ObjectGetSprite, 1},
    {"object_get_solid", F_ObjectGetSolid, 1},
    {"object_get_visible", F_ObjectGetVisible, 1},
    {"object_get_persistent", F_ObjectGetPersistent, 1},
    {"object_get_mask", F_ObjectGetMask, 1},
    {"object_get_parent", F_ObjectGetParent, 1},
    {"object_get_physics", F_ObjectGetPhysics, 1},
    {"object_is_ancestor", F_ObjectIsAncestor, 2},
    {"object_set_sprite", F_ObjectSetSprite, 2},
    {"object_set_solid", F_ObjectSetSolid, 2},
    {"object_set_visible", F_ObjectSetVisible, 2},
    {"object_set_persistent", F_ObjectSetPersistent, 2},
    {"object_set_mask", F_ObjectSetMask, 2},
};
} // namespace

void Object_RegisterBuiltins()
{
    Function_AddTable(kObjectBuiltins);
}
