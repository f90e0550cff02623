/*
 * Resolves a target id into instances and hands them out one at a time, keeping its whole position
 * in the iterator struct. Init picks the starting state from the id, Get finds the current
 * instance, and Next steps past it. An object target runs through up to four sources in order: the
 * object's own list, the changed objects, the activation changes and, on request, the room's
 * inactive list. The other targets stay in one state to the end. Instance_ForEachTarget wraps the
 * three calls into a callback walk over live instances.
 */
#include "Files/Object/InstanceIterator.h"

#include "Files/Base/ObjectModel.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Object.h"
#include "Files/Run/Run_Main.h"
#include "Files/Room/Room_Main.h"

namespace
{
// An instance matches by its exact object index or by an ancestor's; one without an object
// definition matches nothing.
bool MatchesTarget(const CInstance* inst, int32_t target)
{
    const CObjectDef* def = inst->m_pObject;
    return def && (int32_t(def->m_index) == target || Object_HasAncestor(def, target));
}
} // namespace

void InstanceIter_Init(InstanceIterator& it, int32_t target, KXObjectBase* self, KXObjectBase* other,
                       bool includeInactive)
{
    // The start is state -1 with a null single, which Get reads as the end, so each early return
    // below that sets nothing gives an empty walk.
    it = InstanceIterator{
        nullptr, nullptr, nullptr, nullptr, nullptr, target, -1, 0, uint8_t(includeInactive)};
    switch (target)
    {
    case -1:
        it.single = self;
        return;
    case -2:
        it.single = other;
        return;
    case -5:
        it.single = g_pGlobal;
        return;
    case -3:
        if (CRoom* room = Room_GetCurrent())
        {
            it.roomCursor = room->m_active.head;
            it.state = -2;
        }
        return;
    default:
        break;
    }
    if (target >= 100000)
    {
        it.single = Instance_FindById(target);
        return;
    }
    if (target < 0) return; // noone and other negative ids select nothing
    it.state = 0;
    // An unknown index leaves node and object null in state 0, and Get then ends at once without
    // scanning the later lists.
    it.object = Object_FindByIndex(target);
    if (it.object)
    {
        it.node = it.object->m_instancesWithDescendants.head;
        if (!it.node) it.state = 1;
    }
}

KXObjectBase* InstanceIter_Get(InstanceIterator& it)
{
    for (;;)
    {
        switch (it.state)
        {
        case -2:
            return it.roomCursor;
        case -1:
            return it.single;
        case 0:
            // An instance changed this step into an object the target also
            // selects is left to the changed-object list: visited once.
            while (it.node && it.node->instance && (it.node->instance->m_instanceFlags & INST_OBJECT_CHANGED) &&
                   MatchesTarget(it.node->instance, it.target))
                it.node = it.node->next;
            // Returned without stepping, so a second Get before Next gives the same instance
            // again.
            if (it.node && it.node->instance) return it.node->instance;
            if (!it.object) return nullptr;
            it.node = nullptr;
            it.index = 0;
            it.state = 1;
            break;
        case 1:
        {
            // The list is fetched anew at each Get and only an index is kept, so no pointer into
            // it is held between calls.
            InstancePointerList list = Run_ChangedObjectInstances();
            for (; it.index < list.count; ++it.index)
                if (list.items[it.index] && MatchesTarget(list.items[it.index], it.target))
                    return list.items[it.index];
            it.index = 0;
            it.state = 2;
            break;
        }
        case 2:
        {
            InstancePointerList list = Run_ActivationChangedInstances();
            for (; it.index < list.count; ++it.index)
            {
                CInstance* inst = list.items[it.index];
                if (inst && (inst->m_instanceFlags & INST_IN_INACTIVE_LIST) && MatchesTarget(inst, it.target))
                    return inst;
            }
            it.index = 0;
            it.state = 3;
            it.inactiveCursor = nullptr;
            if (it.includeInactive)
            {
                CRoom* room = Room_GetCurrent();
                it.inactiveCursor = room ? room->m_deactivated.head : nullptr;
            }
            break;
        }
        case 3:
            if (!it.includeInactive) return nullptr;
            for (; it.inactiveCursor; it.inactiveCursor = it.inactiveCursor->m_pNext)
                if (MatchesTarget(it.inactiveCursor, it.target)) return it.inactiveCursor;
            return nullptr;
        default:
            return nullptr;
        }
    }
}

void InstanceIter_Next(InstanceIterator& it)
{
    switch (it.state)
    {
    case -2:
        if (it.roomCursor) it.roomCursor = it.roomCursor->m_pNext;
        break;
    case -1:
        it.single = nullptr;
        break;
    case 0:
        // At the end of the object list the walk goes on to the changed objects, whose index must
        // start at 0.
        it.node = it.node ? it.node->next : nullptr;
        if (!it.node || !it.node->instance)
        {
            it.state = 1;
            it.index = 0;
        }
        break;
    case 1:
    case 2:
        ++it.index;
        break; // Get moves on to the next state at the end of the list
    case 3:
        if (it.inactiveCursor) it.inactiveCursor = it.inactiveCursor->m_pNext;
        break;
    default:
        break;
    }
}

int32_t Instance_ForEachTarget(int32_t target, bool (*visit)(KXObjectBase* instance, void* context),
                               void* context)
{
    if (target == -3 && !Room_GetCurrent()) return -1;
    InstanceIterator it;
    // With null for self and other, targets -1 and -2 visit nothing and the result is 0.
    InstanceIter_Init(it, target, nullptr, nullptr, false);
    int32_t n = 0;
    // Next reads the list link after visit has returned, so a visitor must not relink or free the
    // instance it is given.
    for (; KXObjectBase* inst = InstanceIter_Get(it); InstanceIter_Next(it))
    {
        // Dead, deactivated and rollback-pending instances are not selected.
        if (inst->m_kind == OBJECT_KIND_CINSTANCE && !static_cast<CInstance*>(inst)->IsLive()) continue;
        // Counted before the visit, so the instance that stops the walk is included: stopping at
        // the first one returns 1.
        ++n;
        if (!visit(inst, context)) break;
    }
    return n;
}
