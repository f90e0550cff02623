/*
 * Runs one frame of the game: it waits out what is left of the previous step's time, then does the
 * audio, the step, the present and any pending room change. Run_FrameTick measures how long ago
 * the last step began, Run_ComputeFrameWait turns that into a wait and a swap interval, and
 * main-thread jobs and queued deletions use up part of the wait before the rest is slept.
 * g_FrameTiming carries the state from tick to tick, so Run_ResetFrameTiming has to set its start
 * times before the first one.
 */
#include "Files/Base/Console.h"
#include "Files/Base/GameClock.h"
#include "Files/Base/ScriptError.h"
#include "Files/Code/Code.h"
#include "Files/Debug/Debug_Init.h"
#include "Files/Debug/Profiler.h"
#include "Files/DebugOverlay/DebugOverlay.h"
#include "Files/Graphics_API/Graphics_Init.h"
#include "Files/IO/IO_Init.h"
#include "Files/Object/Object_Init.h"
#include "Files/Option/CommandLine.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run.h"
#include "Files/Run/RunInternal.h"
#include "Files/Run/Run_Main.h"
#include "Files/Runner/Header.h"
#include "Files/Sound/Audio_Init.h"
#include "Orvane.h"
#include "Platform/JobManager.h"
#include "Platform/Mutex.h"
#include "Platform/Timing.h"
#include "Win32/Win32.h"
#include "wallpaper/Wallpaper.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <ctime>

FrameTiming g_FrameTiming;
Mutex* g_pBufferMutex = nullptr;
RunTraceFn g_RunTrace = nullptr;

namespace
{
// Heads of null-terminated, doubly linked lists. The index is the order of freeing: list 0 is
// emptied before list 1 is touched.
QueuedDeletion* g_DeletionLists[RUN_DELETION_LISTS] = {};

// Leaves the buffer mutex however the step ends, a script exception included.
struct BufferMutexScope
{
    Mutex& mutex;
    explicit BufferMutexScope(Mutex& m) : mutex(m) { mutex.Lock(); }
    ~BufferMutexScope() { mutex.Unlock(); }
};

// The frame rate of this frame; RUN_NO_TIMED_WAIT when there is none. A
// set rate below one frame a second truncates to 0, which still waits.
int32_t FrameRate()
{
    if (g_Header.newGeneration)
    {
        g_GameClock.Tick();
        // Written as a negated comparison so that a NaN target also means no timed wait.
        if (!(g_GameClock.GetTargetFPS() > 0.0)) return RUN_NO_TIMED_WAIT;
        const double rate = g_GameClock.GetFPS();
        return rate < double(INT32_MAX) ? int32_t(rate) : INT32_MAX;
    }
    CRoom* room = Room_GetCurrent();
    if (!room) return 60;
    // A speed below 1 would be a divisor of 0 or less: the room keeps 1.
    if (room->m_speed < 1) room->m_speed = 1;
    return room->m_speed;
}
} // namespace

Mutex& Run_GetBufferMutex()
{
    // Made on the first call, so the global may still be null before it; take the mutex through
    // this function.
    if (!g_pBufferMutex) g_pBufferMutex = new Mutex("g_pBufferMutex");
    return *g_pBufferMutex;
}

void Run_SetTrace(RunTraceFn trace)
{
    g_RunTrace = trace;
}

FrameWait Run_ComputeFrameWait(int32_t fps, int64_t elapsed, const FrameTiming& timing)
{
    // In single precision: a wait lies in 0 .. 1,000,000 microseconds.
    int64_t wait = 0;
    if (fps >= 0)
    {
        // At 0 the period is infinite: the longest wait.
        const float period = fps > 0 ? 1000000.0f / float(fps) : INFINITY;
        // At 60 frames a second and 4,000 microseconds elapsed, 16,666.67 - 4,000 gives a wait of
        // 12,666. A step that overran its period gives 0, not a negative wait.
        const float w = std::trunc(std::max(period - float(elapsed), 0.0f));
        wait = int64_t(std::trunc(std::min(w, 1000000.0f)));
    }
    int32_t swap = -1;
    if (timing.timedWaits && timing.syncMethod != 2 && timing.syncMethod == 1 && !timing.vblankUnsupported)
    {
        swap = timing.verticalSync ? 1 : 0;
        if (fps > 0)
        {
            // A frame rate close to a whole fraction of the refresh rate is
            // paced by the present's interval instead of a timed wait.
            const float r = timing.refreshRate / float(fps);
            float n = std::floor(r);
            float d = r - n;
            // Takes the nearer whole number. 59.94 Hz at 30 frames a second gives r = 1.998, so n
            // becomes 2 and d 0.002: the present waits two refreshes and the timed wait is
            // dropped. 144 Hz at 60 gives 2.4, too far from 2, and keeps the timed wait.
            if (d > 1.0f - d)
            {
                n = std::ceil(r);
                d = 1.0f - d;
            }
            if (d < 0.1f && int32_t(n) < 5)
            {
                // When the frame rate is far above the refresh rate, n is 0; the maximum then
                // keeps the interval of 1 that vertical sync asked for.
                swap = std::max(swap, int32_t(n));
                wait = 0;
            }
        }
    }
    return {wait, swap};
}

// Pushes at the head, so the newest object of a list is deleted first. The queue takes ownership
// and ends with delete; an object must not be queued twice, as relinking it would corrupt the
// chain. A list number out of range goes to the nearest end.
void Run_QueueDeletion(QueuedDeletion* object, int32_t list)
{
    if (!object) return;
    list = std::clamp(list, 0, RUN_DELETION_LISTS - 1);
    object->m_pPrevDeletion = nullptr;
    object->m_pNextDeletion = g_DeletionLists[list];
    if (object->m_pNextDeletion) object->m_pNextDeletion->m_pPrevDeletion = object;
    g_DeletionLists[list] = object;
}

int64_t Run_FreeQueuedObjects(int64_t budget)
{
    const int64_t start = Timing_GetTime();
    const int64_t deadline = start + budget;
    int32_t deleted = 0;
    for (QueuedDeletion*& head : g_DeletionLists)
    {
        while (head)
        {
            QueuedDeletion* object = head;
            // Unlinked before the delete, so the list is already whole if the destructor queues
            // something else.
            head = object->m_pNextDeletion;
            if (head) head->m_pPrevDeletion = nullptr;
            delete object;
            // The clock is read only every eighth deletion.
            if ((++deleted & 7) == 0)
            {
                const int64_t now = Timing_GetTime();
                // Up to eight deletions pass between clock readings, so the budget can be overrun;
                // the result is then 0.
                if (now - start > budget) return std::max<int64_t>(deadline - now, 0);
            }
        }
    }
    return std::max<int64_t>(deadline - Timing_GetTime(), 0);
}

void Run_FreeQueuedObjects()
{
    for (QueuedDeletion*& head : g_DeletionLists)
        while (head)
        {
            QueuedDeletion* object = head;
            head = object->m_pNextDeletion;
            delete object;
        }
}

void Run_FrameTick()
{
    FrameTiming& t = g_FrameTiming;
    RunTrace("FrameTick");
    Nursery_Reset();
    Profiler_StartFrame(&g_Profiler);
    // The profiled frame ends however the tick is left.
    struct EndProfiledFrame
    {
        ~EndProfiledFrame() { Profiler_EndFrame(&g_Profiler); }
    } endFrame;

    const int64_t now = Timing_GetTime();
    const int64_t dt = now - t.lastTick;
    t.lastTick = now;
    // Keeps elapsed from going negative should the clock read earlier than the last step's start.
    t.frameStart = std::min(t.frameStart, now);
    TimeSource_AddRealTime(dt);

    const int32_t fps = FrameRate();
    t.frameRate = fps > 0 ? fps : t.frameRate;
    t.calendarTime = int64_t(std::time(nullptr));
    const int64_t elapsed = now - t.frameStart;

    FrameWait fw = Run_ComputeFrameWait(fps, elapsed, t);
    if (t.timedWaits && t.syncMethod != 2)
    {
        if (t.syncMethod == 1 && !t.vblankUnsupported && fw.swapInterval >= 0) t.swapInterval = fw.swapInterval;
        RunTrace("TimingWait");
        DebugView_TimingBegin(0xFF804040u, "TimingWait");
        {
            ProfileScope sync(PROFILE_ENGINE, PROFILE_ROOM_SPEED_SYNC);
            int64_t wait = fw.wait;
            // The frame's spare time: main-thread jobs, then queued deletions,
            // then a sleep that ends SleepMargin early and spins the rest.
            if (g_pJobManager) wait = g_pJobManager->RunMainThreadJobs(wait);
            // With no time left the queues wait for a later frame.
            if (wait > 0) wait = Run_FreeQueuedObjects(wait);
            Timing_Wait(wait, true);
        }
        DebugView_TimingEnd();
    }

    // The jobs run during the wait may have stopped the game.
    if (!g_GameRunning) return;

    // When this step begins: after the wait, so the next frame's wait
    // counts from here.
    t.frameStart = Timing_GetTime();
    // Compares whole clock seconds, not a second's distance: from 3,999,000 to 4,001,000 the
    // second changes from 3 to 4 and the count is published.
    if (t.frameStart / 1000000 > t.secondStart / 1000000)
    {
        t.fps = t.framesInSecond;
        t.framesInSecond = 0;
        t.secondStart = t.frameStart;
    }
    ++t.framesInSecond;

    if (g_RunnerOptions.wallpaper)
    {
        ++t.coverageTicks;
        // Tested every 60 ticks while visible but every 10 while covered, so drawing resumes soon
        // after the wallpaper shows again. Covered ticks return before the step but are still
        // paced by the wait above.
        const uint64_t every = t.wallpaperCovered ? 10 : 60;
        if (t.coverageTicks % every == 0) t.wallpaperCovered = Wallpaper_TestCovered();
        if (t.wallpaperCovered) return;
    }

    try
    {
        BufferMutexScope hold(Run_GetBufferMutex());
        RunTrace("AudioTick");
        AudioInterface_Tick();
        if (!g_RunGlobals.debuggerPaused)
        {
            Win32DisplayReset& reset = g_DisplayReset;
            // Counts down one per frame: from 3, the window size is applied on two frames and the
            // display is reset on the third.
            if (reset.countdown >= 2)
            {
                Graphics_ApplyWindowSize();
                --reset.countdown;
            }
            else if (reset.countdown == 1)
            {
                Graphics_ResetDisplay();
                reset.countdown = 0;
            }
            RunTrace("BeginFrame");
            {
                ProfileScope start(PROFILE_ENGINE, PROFILE_START_FRAME);
                Graphics_StartFrame();
            }
            // Remembered because the step may switch the profiler on or off; the end marker is set
            // only when the begin marker was and profiling is still active.
            const bool profiled = g_ProfilerActive != 0;
            if (profiled) Profiler_BeginFrameMarker(&g_Profiler);
            Run_Step();
            if (profiled && g_ProfilerActive) Profiler_EndFrameMarker(&g_Profiler);
            IO_DrawVirtualKeys();
            // A pending room change (a code of 0 or more) is not shown.
            const bool present = PendingRoom < 0 && g_RunGlobals.drawEnabled;
            RunTrace(present ? "Present" : "EndFrame");
            {
                ProfileScope end(PROFILE_ENGINE, PROFILE_END_FRAME);
                Graphics_FinishFrame(present);
            }
            RunTrace("PendingRoom");
            // Done after the frame is finished, so the room that is left is not freed while its
            // frame is still being drawn.
            if (Run_HandlePendingRoom()) return;
        }
        Debug_ServiceLink();
    }
    catch (const ScriptErrorRaised& e)
    {
        Error_ReportUnhandled(e);
    }
    // Also reached after a reported script exception, but not when the tick returned early.
    ++t.frameCounter;

    if (!g_Header.newGeneration)
    {
        // The step's scripts may have lowered the speed; there is no current room when the room
        // order is empty.
        if (CRoom* room = Room_GetCurrent(); room && room->m_speed < 1) room->m_speed = 1;
    }
}

// Run_Start calls this after the first room has started, so loading time counts neither as elapsed
// frame time nor as real time for time sources.
void Run_ResetFrameTiming()
{
    FrameTiming& t = g_FrameTiming;
    const int64_t now = Timing_GetTime();
    t.frameStart = now;
    t.secondStart = now;
    t.lastTick = now;
    t.framesInSecond = 0;
    t.fps = 0;
}
