#pragma once
#include <cstdint>

// The run loop: the frame tick and its timing, the game step with its update
// phases and deferred work, and room flow (game start, room start and end,
// room switch, game end). Event dispatch of the update phases is in
// Run_Event.h, the room and game commands in Command_Room.h.

class CInstance;
class CRoom;
class Mutex;

// ---------------------------------------------------------------------------
// Frame tick and timing (all times microseconds from Timing_GetTime).

struct FrameTiming
{
    int64_t lastTick = 0;
    int64_t frameStart = 0;     // when the last step began; never ahead of the clock
    int64_t secondStart = 0;    // of the frames-per-second count
    int32_t framesInSecond = 0; // frames begun in the current second
    int32_t fps = 0;            // the last completed second's count (`fps`)
    int32_t frameRate = 60;     // of this frame; read by the vertical-blank wait
    float refreshRate = 60.0f;  // of the display
    int32_t swapInterval = 1;   // for the present
    // Written by the graphics device, the debugger link and live-wallpaper
    // mode; read here.
    bool timedWaits = true;
    int32_t syncMethod = 1; // 2: no timed waits at all
    bool verticalSync = true;
    // Until a device paces the present, vertical-blank timing cannot be
    // used: the timed wait paces the frame.
    bool vblankUnsupported = true;
    int64_t calendarTime = 0; // seconds since the epoch, refreshed every tick
    uint64_t frameCounter = 0;
    uint64_t coverageTicks = 0;
    bool wallpaperCovered = false;
};
extern FrameTiming g_FrameTiming;

// Held for the whole game step; asynchronous buffer work on other threads takes it too.
extern Mutex* g_pBufferMutex;
Mutex& Run_GetBufferMutex();

// The wait before a frame and the swap interval, from the frame rate
// (RUN_NO_TIMED_WAIT: none this frame; 0, a rate below one frame a second:
// the longest wait) and the microseconds since the last step began.
constexpr int32_t RUN_NO_TIMED_WAIT = -1;
struct FrameWait
{
    int64_t wait;
    int32_t swapInterval; // -1: left as it is
};
FrameWait Run_ComputeFrameWait(int32_t fps, int64_t elapsed, const FrameTiming& timing);

// One frame.
void Run_FrameTick();

// The deletion queue: objects other parts hand over to be deleted in the
// frame's spare time.
struct QueuedDeletion
{
    virtual ~QueuedDeletion() = default;
    QueuedDeletion* m_pNextDeletion = nullptr;
    QueuedDeletion* m_pPrevDeletion = nullptr;
};
constexpr int32_t RUN_DELETION_LISTS = 30;
void Run_QueueDeletion(QueuedDeletion* object, int32_t list);
// Deletes queued objects until the budget is spent; returns what is left of
// it, never below 0.
int64_t Run_FreeQueuedObjects(int64_t budget);
// Frees every queued object (shutdown).
void Run_FreeQueuedObjects();

// Names each piece of a frame as it begins (the timing markers' names);
// null: nothing is told.
using RunTraceFn = void (*)(const char* piece);
void Run_SetTrace(RunTraceFn trace);

// ---------------------------------------------------------------------------
// The game step.

// Microseconds between the last two step starts (`delta_time`).
extern int64_t g_StepDelta;
extern int64_t g_LastStepStart;
// Replaces the whole step (rollback multiplayer): called with the state byte.
using StepOverrideFn = void (*)(uint8_t* state);
void Run_SetStepOverride(StepOverrideFn fn);
// The state byte handed to the override and to the step pieces.
uint8_t* Run_GetStepOverrideState();
// Rollback hooks. While rollback runs, destroying a managed instance only
// marks it, stamped with the current frame; marked instances whose frame is
// below the removal frame are removed for good.
void Run_SetRollbackRunning(bool running);
bool Run_IsRollbackRunning();
void Run_SetCurrentFrame(int64_t frame);
int64_t Run_GetCurrentFrame();
void Run_SetRemovalFrame(int64_t frame);
int64_t Run_GetRemovalFrame();
// A rollback game keeps its managed instances out of the collision tree:
// marking and unmarking rebuild the tree.
void Run_MarkRollbackGame();
void Run_UnmarkRollbackGame();
bool Run_IsRollbackGame();

void Run_Step();
void Run_Update();
void Run_CallUpdate();
// Carries out the deferred work of a phase.
void Run_ProcessPending();
void Run_AnimateInstance(CInstance* instance);
// Sets the play head of the instance's sprite's own sequence and the frame it
// shows; from an image index set by a script the head only follows it.
void Run_SetSpriteSequenceHead(CInstance* instance, float head, bool fromImageIndex);
// Pieces of the step for rollback multiplayer.
void Run_StepGC();
void Run_StepIO();
void Run_StepDraw();
void Run_StepCollect();

// Counts event passes; an instance records it at creation.
extern uint64_t g_EventPassCounter;

// Deferred work, recorded during a phase and carried out after it.
void Run_AddActivationChange(CInstance* instance);
void Run_AddObjectChange(CInstance* instance);
void Run_AddDepthChange(CInstance* instance);
// The same, unless the instance is listed already.
void Run_AddDepthChangeOnce(CInstance* instance);
void Run_AddParticleDepthChange(int32_t systemId);
// Pending activation changes are applied (room end).
void Run_FlushActivation();
// Empties the deferred lists (pre-start).
void Run_ClearDeferredLists();
// Removes a freed instance from every deferred-work list.
void Run_ForgetPendingInstance(CInstance* instance);
// The instances whose object, or whose activation, changed during this step.
struct InstancePointerList
{
    CInstance** items;
    int32_t count;
};
InstancePointerList Run_ChangedObjectInstances();
InstancePointerList Run_ActivationChangedInstances();

// ---------------------------------------------------------------------------
// Room flow.

// Game start and the first room; called once by start-up.
void Run_Start();
void Run_GameStart();
void Run_GameEnd();
void Run_RoomStart(int32_t room, bool firstRoom);
void Run_RoomEnd(bool gameEnds);
void SwitchRoom(int32_t room);
// Acts on the pending-room code; true when the game stops.
bool Run_HandlePendingRoom();
// The index of the current room (-1 before the first).
extern int32_t g_CurrentRoomIndex;
// Frees the persistent-instance lists (shutdown).
void Run_FreePersistentLists();
// True when a persistent instance carried into the next room has this id.
bool Run_IsCarriedInstanceId(int32_t id);
// Appends an instance whose depth changed to the depth list (once per step).
void Run_AddDepthChange(CInstance* instance);
// Frames completed in the last whole second.
int32_t Run_GetFPS();
// Microseconds between the starts of the last two steps.
int64_t Run_GetStepDelta();
// The instances carried over at the last room end, in order.
int32_t Run_CarriedInstanceCount();

// ---------------------------------------------------------------------------
// Game state that the values, the object model and the collector read.

class KXObjectBase;

// The running flag (the main loop's).
bool Run_IsGameRunning();
void Run_SetGameRunning(bool running);
// True while a room is current.
bool Run_IsRoomRunning();
// The self objects of layer scripts, camera scripts and debugger evaluations.
KXObjectBase* Run_GetDummyInstance(int which);
bool Run_IsHeadless();
