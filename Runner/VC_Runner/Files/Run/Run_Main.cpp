#include "Files/Run/Run_Main.h"
#include "Platform/Timing.h"
#include "Win32/Win32.h"

void Run_Start()
{
    g_GameRunning = true;
}

void Run_FrameTick()
{
    // Paces the main loop at about 60 frames a second meanwhile, so that
    // it pumps messages without spinning.
    Timing_Sleep(16667, false);
}

void Run_GameEnd() {}

void Run_ClearDeferredLists() {}

void Run_FreePersistentLists() {}

void Run_FreeQueuedObjects() {}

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

void Run_AddDepthChange(CInstance*) {}

int32_t Run_GetFPS()
{
    return 0;
}

int64_t Run_GetStepDelta()
{
    return 0;
}
