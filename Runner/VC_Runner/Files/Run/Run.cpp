#include "Files/Run/Run.h"

int32_t PendingRoom = PENDING_ROOM_NONE;

// The step keeps no deferred lists yet: nothing is pending and nothing is carried over.

uint64_t g_EventPassCounter = 0;

void Run_ForgetPendingInstance(CInstance*) {}

InstancePointerList Run_ChangedObjectInstances()
{
    return {nullptr, 0};
}

InstancePointerList Run_ActivationChangedInstances()
{
    return {nullptr, 0};
}

bool Run_IsCarriedInstanceId(int32_t)
{
    return false;
}
