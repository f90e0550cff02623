/*
 * Walks the variables of an instance and prints a console warning when an instance reference names
 * an id that is not among the instances the walk was built from. Arrays and structs are followed
 * recursively, and the walk object carries both the known ids and the containers already entered.
 * The values themselves are not changed.
 */
#include "multiplayer/Rollback_State.h"

#include "Files/Base/Console.h"
#include "Files/Base/ObjectModel.h"
#include "Files/Base/RValue.h"
#include "Files/Object/Instance.h"
#include "Files/Variable/Conversions.h"
#include "Files/Variable/Variable.h"

RollbackReferenceWalk::RollbackReferenceWalk(const std::vector<CInstance*>& instances)
{
    for (CInstance* instance : instances)
        savedIds[instance->m_id] = true;
}

void Rollback_WalkInstanceVariables(RollbackReferenceWalk& walk, CInstance* instance)
{
    if (instance->m_yyvarsMap)
        Rollback_WalkVariables(walk, instance, instance);
}

void Rollback_WalkVariables(RollbackReferenceWalk& walk, KXObjectBase* root, KXObjectBase* object)
{
    PropertyMap* map = object->m_yyvarsMap;
    for (int32_t i = 0; map && i < map->GetSize(); ++i)
    {
        const auto& e = map->GetEntries()[i];
        // The same test stands in Rollback_SerializeVariables, so the check looks at the variables
        // that would be saved.
        if (e.hash == 0 || !e.v || e.v->Kind() == VALUE_UNSET)
            continue;
        Rollback_CheckValue(walk, root, static_cast<int32_t>(e.k), *e.v);
    }
}

namespace
{
// Seen when it is the root or was walked earlier in this run.
bool WasVisited(RollbackReferenceWalk& walk, KXObjectBase* root, const void* object)
{
    return object == root || walk.visited.count(object) != 0;
}
} // namespace

void Rollback_CheckValue(RollbackReferenceWalk& walk, KXObjectBase* root, int32_t variableId, const RValue& value)
{
    switch (value.Kind())
    {
    case VALUE_ARRAY:
    {
        RValueArray* array = value.pArray;
        if (!array || WasVisited(walk, root, array->m_pHolder))
            return;
        // Marked before the elements are read, so an array that contains itself ends the
        // recursion. The elements keep the variable id of the array, which is the name the warning
        // prints.
        walk.visited[array->m_pHolder] = true;
        for (int32_t i = 0; i < array->m_Length; ++i)
            Rollback_CheckValue(walk, root, variableId, array->m_Array[i]);
        return;
    }
    case VALUE_OBJECT:
    {
        KXObjectBase* object = value.pObj;
        // Another instance ends the walk here: its variables are not followed from this one.
        if (!object || object->m_kind == OBJECT_KIND_CINSTANCE || WasVisited(walk, root, object))
            return;
        walk.visited[object] = true;
        if (object->m_yyvarsMap)
            Rollback_WalkVariables(walk, root, object);
        return;
    }
    case VALUE_REF:
    {
        // Only instance references name an instance the state may not hold.
        if (RValue_RefType(&value) != REFTYPE_INSTANCE)
            return;
        // The low 32 bits hold the instance id; the bits above them are cut off before the lookup.
        int32_t id = static_cast<int32_t>(static_cast<uint64_t>(value.v64) & 0xFFFFFFFFu);
        if (!walk.savedIds.count(id))
            g_pDebugConsole->Output("Warning! Object referenced in variable '%s' does not exist in the current room. "
                                    "Likely caused by creating the object in a different room. This reference will "
                                    "be replaced with 'undefined' in Rollback state.\n",
                                    Variable_GetName(variableId));
        return;
    }
    default: return;
    }
}
