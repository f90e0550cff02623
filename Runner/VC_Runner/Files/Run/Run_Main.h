#pragma once
#include <cstdint>

// The run loop: game start, the frame tick and game end.
// Entry points of this area that the start-up sequence and the main loop
// call. Until the frame-tick and room-flow parts are built, game start only
// raises the running flag, the frame tick only paces the loop, and the rest
// do nothing.

// Game start and the first room; raises the running flag.
void Run_Start();
// One frame.
void Run_FrameTick();
// Game end when the game stopped.
void Run_GameEnd();
// Empties the instance-activation and depth-change lists (pre-start).
void Run_ClearDeferredLists();
// Frees the persistent-instance lists of room flow (shutdown).
void Run_FreePersistentLists();
// Frees every object still queued for deletion (all deletion lists).
void Run_FreeQueuedObjects();

// The game step's deferred work on instances.
class CInstance;

// Removes a freed instance from every deferred-work list.
void Run_ForgetPendingInstance(CInstance* instance);
// Counts event passes; an instance records it at creation.
extern uint64_t g_EventPassCounter;
// The instances whose object, or whose activation, changed during this step.
struct InstancePointerList
{
    CInstance** items;
    int32_t count;
};
InstancePointerList Run_ChangedObjectInstances();
InstancePointerList Run_ActivationChangedInstances();
// True when a persistent instance carried into the next room has this id.
bool Run_IsCarriedInstanceId(int32_t id);
// Appends an instance whose depth changed to the depth list (once per step).
void Run_AddDepthChange(CInstance* instance);
// Frames completed in the last whole second.
int32_t Run_GetFPS();
// Microseconds between the starts of the last two steps.
int64_t Run_GetStepDelta();
