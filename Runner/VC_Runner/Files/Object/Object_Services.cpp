/*
 * Supplies default definitions for functions and variables of other areas. They are weak symbols,
 * so the linker prefers an ordinary definition of the same name and uses these when there is none.
 * Most defaults do nothing, answer false or return an empty list; error reporting, object change
 * and variable assignment do real work.
 */
#include "Files/Object/Object_Services.h"

#include "Files/Base/Console.h"
#include "Files/Base/GC.h"
#include "Files/Base/ObjectModel.h"
#include "Files/Object/Instance.h"

// Weak stand-ins for neighbouring areas; see the header.

#define ORVANE_WEAK __attribute__((weak))

ORVANE_WEAK bool g_CollisionWholeRoom = false;
ORVANE_WEAK void CollisionTree_Add(CInstance*) {}
ORVANE_WEAK void CollisionTree_MarkMoved(CInstance*) {}
ORVANE_WEAK void CollisionTree_Remove(CInstance*) {}
ORVANE_WEAK void CollisionTree_Rebuild(bool) {}
ORVANE_WEAK void CollisionTree_Reset() {}
ORVANE_WEAK void CollisionTree_Destroy() {}

ORVANE_WEAK bool Sprite_Exists(int32_t)
{
    return false;
}
ORVANE_WEAK int32_t Sprite_GetFrameCount(int32_t)
{
    return 0;
}

ORVANE_WEAK void Physics_DestroyObject(void*) {}

ORVANE_WEAK void Run_ForgetPendingInstance(CInstance*) {}
ORVANE_WEAK uint64_t g_EventPassCounter = 0;
ORVANE_WEAK int32_t PendingRoom = -1;
ORVANE_WEAK bool g_ErrorRaised = false;
ORVANE_WEAK InstancePointerList Run_ChangedObjectInstances()
{
    // A null pointer with count 0, so a loop over the count does nothing.
    return {nullptr, 0};
}
ORVANE_WEAK InstancePointerList Run_ActivationChangedInstances()
{
    return {nullptr, 0};
}
ORVANE_WEAK bool Run_IsCarriedInstanceId(int32_t)
{
    return false;
}

ORVANE_WEAK void Error_ReportUnhandled(const char* message)
{
    g_pDebugConsole->Output("Unhandled exception in event: %s\n", message);
}

// Without the deferred object change: the change is made at once.
ORVANE_WEAK void Instance_ChangeObject(CInstance* instance, int32_t objectIndex)
{
    // Must be noted before SetObjectIndex gives the instance its new object: Object_RemoveInstance
    // uses it to find the lists the instance is still in.
    instance->m_pPreviousObject = instance->m_pObject;
    instance->SetObjectIndex(objectIndex, true);
    instance->m_instanceFlags |= INST_OBJECT_CHANGED;
}

ORVANE_WEAK int64_t Rollback_GetRemovalFrame(bool laterFrame)
{
    return laterFrame ? 1 : 0;
}

ORVANE_WEAK bool Variable_SetOnObject(KXObjectBase* object, int32_t id, int32_t, const RValue* value)
{
    RValue* slot = object->FindOrAddProperty(id);
    // Without a slot nothing is stored, and the caller learns it from the false.
    if (!slot) return false;
    GCOwnerScope owner(object);
    Value_AssignCopy(slot, value);
    return true;
}

ORVANE_WEAK bool Background_GetSize(int32_t, int32_t*, int32_t*)
{
    // The size outputs are left unwritten, so callers must check the result first.
    return false;
}

ORVANE_WEAK bool Rollback_ManagedCreationForbidden()
{
    return false;
}
