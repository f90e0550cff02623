#pragma once
#include <cstdint>

// Room flow: how any part of the engine asks for a room change. The change is
// carried out at the end of the current frame.

// The pending-room code: -1 nothing pending, 0 or more a room index, or one
// of the requests below.
extern int32_t PendingRoom;

constexpr int32_t PENDING_ROOM_NONE = -1;
constexpr int32_t PENDING_ROOM_END_GAME = -100;
constexpr int32_t PENDING_ROOM_RESTART = -200;
constexpr int32_t PENDING_ROOM_QUIT = -400;

// ---------------------------------------------------------------------------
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
