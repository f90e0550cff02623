/*
 * Runs one step of the game: it times the step, applies a queued load, polls input, updates the
 * room, draws, and gives the collector a slice. While events run, changes of activation, object,
 * depth and particle depth are only queued; Run_ProcessPending applies them between phases, so
 * most of the update calls Flush after a phase. Flush also ends the update once PendingRoom is
 * set, and drawing and collecting test the same variable themselves. Rollback state and the step
 * override live here too, and a set override takes the place of the whole step.
 */
#include "Files/DebugOverlay/DebugOverlay.h"
#include "Files/Base/GC.h"
#include "Files/Base/GameClock.h"
#include "Files/Debug/Profiler.h"
#include "Files/Graphics/Display.h"
#include "Files/Graphics/Draw_Init.h"
#include "Files/Graphics_API/Graphics_Init.h"
#include "Files/IO/IO_Init.h"
#include "Files/Networking/Network_Init.h"
#include "Files/Object/CollisionTree.h"
#include "Files/Object/Event.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Object_Init.h"
#include "Files/Option/CommandLine.h"
#include "Files/Option/Option.h"
#include "Files/Particle/Particle_Init.h"
#include "Files/Path/Path_Init.h"
#include "Files/Physics/Physics_Init.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/GameSave.h"
#include "Files/Run/Run.h"
#include "Files/Run/RunInternal.h"
#include "Files/Run/Run_Event.h"
#include "Files/Runner/Header.h"
#include "Files/Sound/Audio_Init.h"
#include "Files/Sprite/Sprite.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/TimeLine/Sequence.h"
#include "Files/TimeLine/Sequence_Play.h"
#include "Files/TimeLine/TimeLine_Init.h"
#include "Files/Video/Video.h"
#include "Orvane.h"
#include "Platform/Timing.h"
#include "Win32/Win32.h"
#include "wallpaper/Wallpaper.h"

#include <cmath>
#include <algorithm>
#include <vector>

// Motion takes the old value as its pass number; an instance whose m_createCounter is above it
// gets no path event in that pass.
uint64_t g_EventPassCounter = 0;
// Time from the start of the step before to the start of this one, in the unit of Timing_GetTime.
int64_t g_StepDelta = 0;
int64_t g_LastStepStart = 0;

namespace
{
// While this is set, Run_Step calls it and returns, so the input, update, draw and collect phases
// run only if the override runs them.
StepOverrideFn g_StepOverride = nullptr;
// Handed to the override by address at each call, so what it writes here is still there in the
// next step.
uint8_t g_StepOverrideState = 0;
bool g_RollbackRunning = false;
int64_t g_RollbackCurrentFrame = 0;
int64_t g_RollbackRemovalFrame = 0;
// The global game flags; 0x200000 marks a rollback game.
constexpr uint32_t GAME_FLAG_ROLLBACK = 0x200000;
uint32_t g_GameFlags = 0;

// The deferred-work lists. A freed instance leaves a null slot behind.
std::vector<CInstance*> g_ActivationChanges;
// An instance can stand here more than once, since Run_AddObjectChange does not look for it first.
std::vector<CInstance*> g_ObjectChanges;
std::vector<CInstance*> g_DepthChanges;
// Ids, not pointers, so Run_ForgetPendingInstance has nothing to clear here.
std::vector<int32_t> g_ParticleDepthChanges;
// The number of the activation-change list now being filled; each emptying
// starts a new one.
uint64_t g_ActivationListNumber = 1;

// Clearing and counting belong together. An instance listed in list 1 carries the number 1; with
// the number now 2 it may be listed again. Without the increment Run_AddActivationChange would
// take it as still listed and drop its next change.
void EmptyActivationChanges()
{
    g_ActivationChanges.clear();
    ++g_ActivationListNumber;
}

// Slots are nulled, not erased, so the list keeps its length and a pointer and count taken from it
// stay right. The loop runs to the end because an instance may be listed twice.
void Forget(std::vector<CInstance*>& list, CInstance* instance)
{
    for (CInstance*& slot : list)
        if (slot == instance) slot = nullptr;
}

// Whether the update must stop: a room change (or game end) is pending.
bool Flush()
{
    {
        ProfileScope profile(PROFILE_ENGINE, PROFILE_UPDATE_ACTIVE_LISTS);
        Run_ProcessPending();
    }
    // Tested after the deferred work, so an update that stops here has still applied its queued
    // changes.
    return PendingRoom != PENDING_ROOM_NONE;
}

// What the walk at the start of the update found. A timeline started by a later event is not in
// it: if no timeline ran at the scan, the timeline phase is left out until the next update.
struct UpdateScan
{
    bool anyTimeline = false;
    bool anyPath = false;
};

UpdateScan StepPreviousPositions(CRoom* room)
{
    UpdateScan scan;
    for (CInstance* inst = room->m_active.head; inst;)
    {
        // Read before Run_AnimateInstance, which can perform an event; the walk then does not
        // depend on the links of inst afterwards.
        CInstance* next = inst->m_pNext;
        if (!(inst->m_instanceFlags & INST_NOT_LIVE))
        {
            // Saved before any motion of this update, so the previous position is the one the
            // instance had when the update began.
            inst->m_xprevious = inst->m_x;
            inst->m_yprevious = inst->m_y;
            if (InstancePathTimeline* rec = inst->m_pPathTimeline)
            {
                rec->pathPositionPrevious = rec->pathPosition;
                scan.anyPath |= rec->pathIndex >= 0;
            }
            Run_AnimateInstance(inst);
            // Read after the animation, so a timeline that the instance's own animation event
            // starts still counts.
            scan.anyTimeline |= (inst->m_instanceFlags & INST_TIMELINE_RUNNING) != 0;
        }
        inst = next;
    }
    return scan;
}

void Motion(CRoom* room, bool anyPath)
{
    Sequence_ProcessAsyncEvents();
    Sequence_ClearSpriteMessages();
    RunTrace("Motion");
    // In a physics room the world moves the instances: friction, gravity, hspeed and vspeed are
    // not applied by the loop below, and no pass number is used up.
    if (room->m_pPhysicsWorldObject)
    {
        Physics_StepWorld(room->m_pPhysicsWorldObject, Physics_StepsPerSecond(room), anyPath);
        return;
    }
    const uint64_t pass = g_EventPassCounter++;
    for (CInstance* inst = room->m_active.head; inst;)
    {
        CInstance* next = inst->m_pNext;
        if (!(inst->m_instanceFlags & INST_NOT_LIVE))
        {
            inst->ApplyFrictionGravity();
            // The order of the tests matters: AdaptToPath has to run for each instance on a path,
            // even one too new for the event, so the m_createCounter test comes after it.
            const InstancePathTimeline* rec = inst->PathTimelineIfAny();
            if (rec && rec->pathIndex >= 0 && inst->AdaptToPath() && inst->m_createCounter <= pass)
                Event_PerformGuarded(inst, inst, EV_OTHER, 8);
            // Comes after the path event, so speeds changed by that event already move the
            // instance in this step.
            inst->SetPosition(inst->m_x + inst->m_hspeed, inst->m_y + inst->m_vspeed);
        }
        inst = next;
    }
}
} // namespace

void Run_SetStepOverride(StepOverrideFn fn)
{
    // Null brings the built-in step back.
    g_StepOverride = fn;
}

uint8_t* Run_GetStepOverrideState()
{
    return &g_StepOverrideState;
}

void Run_SetRollbackRunning(bool running)
{
    g_RollbackRunning = running;
}

bool Run_IsRollbackRunning()
{
    return g_RollbackRunning;
}

void Run_SetCurrentFrame(int64_t frame)
{
    g_RollbackCurrentFrame = frame;
}

int64_t Run_GetCurrentFrame()
{
    return g_RollbackCurrentFrame;
}

void Run_SetRemovalFrame(int64_t frame)
{
    g_RollbackRemovalFrame = frame;
}

int64_t Run_GetRemovalFrame()
{
    return g_RollbackRemovalFrame;
}

void Run_MarkRollbackGame()
{
    // The flag changes before the rebuild, so whatever the rebuild runs already gets the new
    // answer from Run_IsRollbackGame. The other flag bits stay as they are.
    g_GameFlags |= GAME_FLAG_ROLLBACK;
    CollisionTree_Rebuild(false);
}

void Run_UnmarkRollbackGame()
{
    g_GameFlags &= ~GAME_FLAG_ROLLBACK;
    CollisionTree_Rebuild(false);
}

bool Run_IsRollbackGame()
{
    return (g_GameFlags & GAME_FLAG_ROLLBACK) != 0;
}

// ---------------------------------------------------------------------------
// Deferred work

void Run_AddActivationChange(CInstance* instance)
{
    // Activated and deactivated again, and activated again, it would come
    // twice to every walk of the list.
    if (instance->m_activationListed == g_ActivationListNumber) return;
    instance->m_activationListed = g_ActivationListNumber;
    g_ActivationChanges.push_back(instance);
}

void Run_AddObjectChange(CInstance* instance)
{
    // No search for duplicates: an instance added twice is relinked twice by the flush.
    g_ObjectChanges.push_back(instance);
}

void Run_AddDepthChange(CInstance* instance)
{
    g_DepthChanges.push_back(instance);
}

void Run_AddDepthChangeOnce(CInstance* instance)
{
    // A linear search through the pending changes. It guards only this call; Run_AddDepthChange
    // can still add the instance again.
    if (std::find(g_DepthChanges.begin(), g_DepthChanges.end(), instance) == g_DepthChanges.end())
        g_DepthChanges.push_back(instance);
}

// Once per system: the flush moves its element to whatever depth it has by then.
void Run_AddParticleDepthChange(int32_t systemId)
{
    if (std::find(g_ParticleDepthChanges.begin(), g_ParticleDepthChanges.end(), systemId) ==
        g_ParticleDepthChanges.end())
        g_ParticleDepthChanges.push_back(systemId);
}

// Has to be called while the instance is still valid, since it writes to it.
void Run_ForgetPendingInstance(CInstance* instance)
{
    Forget(g_ActivationChanges, instance);
    // List numbers start at 1, so 0 means listed nowhere and the instance could be added to the
    // current list again.
    instance->m_activationListed = 0;
    Forget(g_ObjectChanges, instance);
    Forget(g_DepthChanges, instance);
}

void Run_ClearDeferredLists()
{
    // Needed besides the clear below, because it also moves the list number on; instances marked
    // for the old list can then be listed anew.
    EmptyActivationChanges();
    for (std::vector<CInstance*>* list : {&g_ActivationChanges, &g_ObjectChanges, &g_DepthChanges})
    {
        list->clear();
        list->reserve(32);
    }
    g_ParticleDepthChanges.clear();
    g_ParticleDepthChanges.reserve(32);
}

InstancePointerList Run_ChangedObjectInstances()
{
    // A view into the list, not a copy: it holds until the list grows or is flushed. Slots can be
    // null, so a reader must test each one.
    return {g_ObjectChanges.data(), int32_t(g_ObjectChanges.size())};
}

InstancePointerList Run_ActivationChangedInstances()
{
    // The same kind of view, with possible null slots; Run_FlushActivation empties the list behind
    // it.
    return {g_ActivationChanges.data(), int32_t(g_ActivationChanges.size())};
}

void Run_FlushActivation()
{
    if (g_ActivationChanges.empty()) return;
    // The list is emptied only after this call, so Run_ActivationChangedInstances still gives the
    // changes while the room updates its lists.
    Room_UpdateActiveLists(Room_GetCurrent());
    EmptyActivationChanges();
}

// Activation goes first, then object lists, instance depths and particle depths. Each queue but
// the first is swapped out before its walk, so a change recorded meanwhile waits for the next
// call.
void Run_ProcessPending()
{
    Run_FlushActivation();
    if (!g_ObjectChanges.empty())
    {
        // Taken first: relinking may record further changes.
        std::vector<CInstance*> changed;
        changed.swap(g_ObjectChanges);
        for (CInstance* inst : changed)
            if (inst) Instance_RelinkObjectLists(inst);
    }
    if (!g_DepthChanges.empty())
    {
        std::vector<CInstance*> moved;
        moved.swap(g_DepthChanges);
        CRoom* room = Room_GetCurrent();
        // The queue is already empty here, so without a current room these depth changes are
        // dropped, not kept for later.
        for (CInstance* inst : moved)
            if (inst && room) Layer_UpdateInstanceDepth(room, inst);
    }
    if (!g_ParticleDepthChanges.empty())
    {
        std::vector<int32_t> systems;
        systems.swap(g_ParticleDepthChanges);
        for (int32_t id : systems)
            ParticleSystem_FollowDepth(id);
    }
    // Runs on every call, even with nothing queued, and so several times in a step.
    Audio_UpdateStreams();
}

// ---------------------------------------------------------------------------
// Animation

namespace
{
// Null both for a missing sprite and for one without a sequence of its own.
const CSequence* OwnSequence(int32_t sprite)
{
    const CSprite* s = Sprite_Get(sprite);
    return s ? s->m_pSequence : nullptr;
}

// The head position that shows image_index: its share of the sprite's frames
// placed on the frames track's keyframes.
float HeadForImageIndex(CSequenceSpriteFramesTrack* frames, float imageIndex, int32_t frameCount)
{
    // The caller makes sure that there is at least one keyframe and one frame; the division and
    // the clamp below need that.
    const int32_t n = frames->GetKeyframeCount();
    float f = imageIndex / float(frameCount);
    // Keeps the fraction within one round of the animation. With 4 frames, 5.5 gives 1.375 and
    // then 0.375; -1 gives -0.25 and then 0.75. With 4 keyframes, 0.375 becomes 1.5: keyframe 1,
    // half its length in.
    f -= std::trunc(f);
    if (f < 0) f += 1.0f;
    const float scaled = float(n) * f;
    int32_t k = int32_t(scaled);
    float rest = scaled - float(k);
    // A share a rounding step short of the next keyframe is that keyframe.
    if (rest + 0.00001f >= 1.0f) ++k, rest = 0.0f;
    // Rounding can lead one past the end: with 4 keyframes, 3.999995 becomes keyframe 4 with no
    // rest, and the clamp makes it the start of keyframe 3.
    k = std::clamp(k, 0, n - 1);
    IKeyframeStore* store = frames->GetKeyframeStore();
    const Keyframe* key = store ? store->At(k) : nullptr;
    return key ? key->m_frame + rest * key->m_length : 0.0f;
}
} // namespace

void Run_SetSpriteSequenceHead(CInstance* inst, float head, bool fromImageIndex)
{
    const CSequence* own = OwnSequence(inst->m_spriteIndex);
    if (!own) return;
    // When image_index was changed, Run_AnimateInstance calls this twice, and the advance then
    // starts from the head that the first call placed.
    inst->m_sequenceHeadPrevious = inst->m_sequenceHead;
    // Messages go out under the instance's layer element; without one
    // nobody is told.
    const int32_t element = fromImageIndex ? -1 : Layer_GetInstanceElementId(Room_GetCurrent(), inst->m_id);
    // The head and the direction go in by address, since the move may change both; the head is
    // stored only afterwards.
    const bool finished =
        Sequence_MoveSpriteHead(own, inst->m_sequenceHeadPrevious, &head, &inst->m_sequenceHeadDirection,
                                inst->m_imageSpeed, element);
    inst->m_sequenceHead = head;
    // Keeps image_index in line with the head. Run_AnimateInstance compares the two in the next
    // step, and a difference left here would look like a change made by a script.
    if (CSequenceSpriteFramesTrack* frames = Sequence_SpriteFramesTrack(own))
        inst->m_imageIndex = frames->GetFrameAt(head);
    // Performed last, so the event sees the new head and image_index, and nothing here overwrites
    // what it sets. Placing the head for an image_index never performs it.
    if (finished && !fromImageIndex) Event_PerformGuarded(inst, inst, EV_OTHER, 7);
}

void Run_AnimateInstance(CInstance* inst)
{
    const int32_t sprite = inst->m_spriteIndex;
    if (!g_Header.newGeneration || !Sprite_Exists(sprite))
    {
        // The plain way: image_index just adds up, with no wrap and no event.
        inst->m_imageIndex += inst->m_imageSpeed;
        return;
    }
    if (const CSequence* own = OwnSequence(sprite))
    {
        // A script that changed image_index moves the head to that frame.
        CSequenceSpriteFramesTrack* frames = Sequence_SpriteFramesTrack(own);
        const int32_t count = Sprite_GetFrameCount(sprite);
        // The two counts are tested first because HeadForImageIndex divides by one and clamps by
        // the other. The small tolerance keeps float noise from passing for a script's change.
        if (frames && frames->GetKeyframeCount() > 0 && count > 0 &&
            std::fabs(inst->m_imageIndex - frames->GetFrameAt(inst->m_sequenceHead)) > 0.00001f)
            Run_SetSpriteSequenceHead(inst, HeadForImageIndex(frames, inst->m_imageIndex, count), true);
        float speed = own->m_playbackSpeed;
        // Type 0 is a speed per second: 30 at 60 steps a second moves the head by 0.5 a step. With
        // a rate of 0 the head gets no advance.
        if (own->m_playbackSpeedType == 0)
        {
            const double fps = g_GameClock.GetFPS();
            speed = fps != 0 ? float(double(speed) / fps) : 0.0f;
        }
        // The direction turns the advance round: image speed 1, direction -1 and speed 0.5 take
        // the head from 10 to 9.5.
        Run_SetSpriteSequenceHead(
            inst, inst->m_sequenceHead + inst->m_imageSpeed * inst->m_sequenceHeadDirection * speed, false);
        return;
    }
    int32_t speedType = 1;
    const float speed = Sprite_GetPlaybackSpeed(sprite, &speedType);
    if (speedType == 1)
        inst->m_imageIndex += inst->m_imageSpeed * speed;
    else
    {
        const double fps = g_GameClock.GetFPS();
        if (fps != 0) inst->m_imageIndex += float(speed / fps) * inst->m_imageSpeed;
    }
    // A skeleton sprite wraps at its current animation's length; without
    // frames there is nothing to wrap by.
    const float frames = float(inst->GetImageNumber());
    if (frames <= 0) return;
    bool wrapped = false;
    // At most one length is taken off per step. With 8 frames, 8.25 becomes 0.25, but 17 becomes 9
    // and wraps again in the next step. Below zero it works the other way: -0.5 becomes 7.5.
    if (inst->m_imageIndex >= frames)
    {
        inst->m_imageIndex -= frames;
        wrapped = true;
    }
    else if (inst->m_imageIndex < 0)
    {
        inst->m_imageIndex += frames;
        wrapped = true;
    }
    if (wrapped) Event_PerformGuarded(inst, inst, EV_OTHER, 7);
}

// The overlay's timing markers (red in the low byte) time the step's phases;
// the collector's marks where the step begins and its slice at the end.
constexpr uint32_t kCollectorMarkerColour = 0xFF4080FFu;

// ---------------------------------------------------------------------------
// The update

void Run_Update()
{
    RunTrace("Update");
    // The overlay's "Update" marker, closed on every way out.
    DebugView_TimingBegin(0xFF00FF00u, "Update");
    // A destructor closes the marker because the update can return after nearly every phase; a
    // plain call at the end would be missed.
    struct EndMarker
    {
        ~EndMarker() { DebugView_TimingEnd(); }
    } endMarker;
    CRoom* room = Room_GetCurrent();
    if (!room) return;
    // Comes before the first event, so the previous positions are those from before any step
    // event.
    const UpdateScan scan = StepPreviousPositions(room);

    room->UpdateLayerAnimation();
    // Sequences get their step event just before the instances do. The second argument matches
    // that of Event_DispatchStep: 1 for begin step, 0 for step, 2 for end step.
    Sequence_DispatchEvent(3, 1);
    RunTrace("BeginStep");
    Event_DispatchStep(1);
    if (Flush()) return;

    RunTrace("Network");
    Network_Process();
    if (Flush()) return;

    if (scan.anyTimeline)
    {
        RunTrace("Timelines");
        Event_DispatchTimelines();
        if (Flush()) return;
    }

    RunTrace("TimeSources");
    Event_DispatchTimeSources();
    if (Flush()) return;

    RunTrace("Alarms");
    {
        ProfileScope profile(PROFILE_ENGINE, PROFILE_HANDLE_ALARM);
        Event_DispatchAlarms();
    }
    if (Flush()) return;

    RunTrace("Keyboard");
    InputEvents_DispatchKeyboard();
    if (Flush()) return;

    RunTrace("Joystick");
    Event_DispatchJoystick();
    if (Flush()) return;

    RunTrace("Mouse");
    {
        ProfileScope profile(PROFILE_ENGINE, PROFILE_HANDLE_MOUSE);
        InputEvents_DispatchMouse();
    }
    if (Flush()) return;

    Effects_Step();
    Sequence_Update();
    Sequence_DispatchEvent(3, 0);
    RunTrace("StepEvent");
    {
        ProfileScope profile(PROFILE_ENGINE, PROFILE_HANDLE_STEP);
        Event_DispatchStep(0);
    }
    if (Flush()) return;

    // The room may have been replaced by an event only through the pending
    // code, so it is still the current one here.
    {
        // After the step events, so speeds set there count in this step, and before the
        // collisions, which then test the moved positions.
        ProfileScope profile(PROFILE_ENGINE, PROFILE_INSTANCE_MOVEMENT);
        Motion(room, scan.anyPath);
    }
    if (Flush()) return;

    RunTrace("Other");
    {
        ProfileScope profile(PROFILE_ENGINE, PROFILE_HANDLE_OTHER);
        Event_DispatchOther();
    }
    if (Flush()) return;

    RunTrace("Async");
    Event_DispatchAsyncHttp();
    if (Flush()) return;

    // With a physics world this phase is left out; Motion has stepped the world instead.
    if (!room->m_pPhysicsWorldObject)
    {
        RunTrace("Collision");
        {
            ProfileScope profile(PROFILE_ENGINE, PROFILE_HANDLE_COLLISION);
            Collision_ProcessStep();
        }
        if (Flush()) return;
    }

    Sequence_DispatchEvent(3, 2);
    RunTrace("EndStep");
    Event_DispatchStep(2);
    if (Flush()) return;

    RunTrace("Particles");
    {
        // No Flush follows: changes queued from here on are applied by Run_ProcessPending in
        // Run_StepDraw.
        ProfileScope profile(PROFILE_ENGINE, PROFILE_PARTICLES);
        Particle_UpdateSystems();
    }
    // Reached only when no phase before it ended the update.
    if (g_RunnerOptions.wallpaper) Wallpaper_PollHost();
}

void Run_CallUpdate()
{
    Run_Update();
}

// ---------------------------------------------------------------------------
// The step

void Run_StepGC()
{
    // Collects nothing in spite of its name; that is left to Run_StepCollect. This takes the time
    // at which the step starts and applies the render state.
    const int64_t now = Timing_GetTime();
    g_StepDelta = now - g_LastStepStart;
    g_LastStepStart = now;
    // An empty marker: where the step began on the overlay's bar.
    DebugView_TimingBegin(kCollectorMarkerColour, "Garbage Collector");
    DebugView_TimingEnd();
    g_RenderStateManager.ApplyAll();
}

void Run_StepIO()
{
    RunTrace("IO");
    DebugView_TimingBegin(0xFF00FFFFu, "IO&Tolvo");
    IO_Update();
    PauseEvent_Update();
    DebugView_TimingEnd();
}

void Run_StepDraw()
{
    // With a room change pending nothing is drawn or scrolled, and drawStep does not count the
    // step.
    if (PendingRoom != PENDING_ROOM_NONE) return;
    RunTrace("Draw");
    DebugView_TimingBegin(0xFFFF8000u, "Draw");
    TextureLoadManager_Service();
    // Done even when drawing is off, so dead instances do not pile up in a game that does not
    // draw.
    if (CRoom* room = Room_GetCurrent()) room->RemoveDeadInstances(false);
    if (g_RunGlobals.drawEnabled)
    {
        {
            ProfileScope profile(PROFILE_ENGINE, PROFILE_DRAW_ROOM);
            Render_DrawAllViews();
        }
        // Applies what the drawing queued before the scrolling looks up the room again.
        Run_ProcessPending();
    }
    DebugView_TimingEnd();
    RunTrace("Scroll");
    DebugView_TimingBegin(0xFF8000FFu, "Scroll");
    if (CRoom* room = Room_GetCurrent()) room->ScrollBackgrounds();
    Video_Update();
    Run_ProcessPending();
    ++g_RunGlobals.drawStep;
    DebugView_TimingEnd();
}

void Run_StepCollect()
{
    // Tested again, since the drawing before it may have asked for a room change.
    if (PendingRoom != PENDING_ROOM_NONE) return;
    RunTrace("Collect");
    DebugView_TimingBegin(kCollectorMarkerColour, "Garbage Collector");
    // One budgeted slice of whatever generation is due.
    GC_Collect(-1);
    DebugView_TimingEnd();
}

void Run_Step()
{
    if (g_StepOverride)
    {
        g_StepOverride(&g_StepOverrideState);
        return;
    }
    RunTrace("Step");
    // Runs before the focus test, so frozen steps are timed too and the first step after a freeze
    // gets no delta as long as the whole pause.
    Run_StepGC();
    // A load asked for during the last step replaces the game before input.
    GameSave_ApplyQueuedLoad();
    // Input is polled even while the game is frozen; only the phases after the focus test are left
    // out.
    Run_StepIO();
    // With the pause-on-focus-loss option, nothing of the game moves while
    // another window is active.
    if (g_Options.freeze && !Win32_GetSharedRunnerBlock().hasFocus) return;
    Run_Update();
    Run_StepDraw();
    Run_StepCollect();
}
