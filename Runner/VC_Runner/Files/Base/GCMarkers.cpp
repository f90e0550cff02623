// The marking helpers: a few threads that share large pieces of the old
// marking with the main thread while the game waits for the collector step.
// Old marking is bound by memory latency, so several threads over one array
// finish its items in a fraction of the time.
//
// Helpers sleep between rounds; they never spin, so that a helper woken onto
// a busy processor never keeps another thread of the collector from running.
// A round is open from GC_RunOnMarkers until the caller has finished its own
// part. A helper takes part only if it enters while the round is open, and
// the caller waits only for the helpers that entered: a helper that the
// machine's load keeps from waking never holds up the frame.

#include "Files/Base/GC.h"
#include "Platform/Mutex.h"
#include "Platform/Timing.h"

#include <algorithm>
#include <atomic>
#include <pthread.h>
#include <cstdint>
#include <thread>

namespace
{
constexpr int32_t kMaxHelpers = 3;
// The entry word: the round's serial number in the high half, then whether
// it is open, then how many helpers entered it.
constexpr uint64_t kOpen = 1ull << 31;
constexpr uint64_t kCountMask = kOpen - 1;
// How long the caller spins for the helpers before it sleeps (microseconds).
constexpr int64_t kSpinLimit = 50;

struct MarkerState
{
    Thread records[kMaxHelpers]{};
    Mutex* termMutex = nullptr;
    int32_t count = 0;

    std::atomic<uint32_t> wakes{0}; // bumped to wake the helpers
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> entry{0};
    std::atomic<uint32_t> finished{0}; // helpers done with the open or last round
    std::atomic<bool> callerAsleep{false}; // the caller waits on finished
    uint32_t serial = 0;
    GCMarkerWork work = nullptr;
    void* argument = nullptr;
};
MarkerState g_Markers;

// Enters the open round unless this helper has been in it; true when entered.
bool Enter(MarkerState& m, uint64_t& last)
{
    uint64_t e = m.entry.load(std::memory_order_acquire);
    while ((e & kOpen) && (e >> 32) != last)
        if (m.entry.compare_exchange_weak(e, e + 1, std::memory_order_acq_rel))
        {
            last = e >> 32;
            return true;
        }
    return false;
}

intptr_t MarkerMain(Thread* self)
{
    MarkerState& m = g_Markers;
    const int32_t index = static_cast<int32_t>(reinterpret_cast<intptr_t>(self->argument));
    uint64_t last = 0;
    // The count is read before the state it guards: a wake-up after the read
    // ends the wait at once.
    uint32_t seen = m.wakes.load(std::memory_order_acquire);
    while (!m.stop.load(std::memory_order_acquire))
    {
        if (Enter(m, last))
        {
            m.work(m.argument, index);
            m.finished.fetch_add(1, std::memory_order_seq_cst);
            if (m.callerAsleep.load(std::memory_order_seq_cst)) m.finished.notify_one();
        }
        m.wakes.wait(seen, std::memory_order_acquire);
        seen = m.wakes.load(std::memory_order_acquire);
    }
    return 0;
}

void WakeAll(MarkerState& m)
{
    m.wakes.fetch_add(1, std::memory_order_release);
    m.wakes.notify_all();
}

// A child made by fork has none of its parent's helpers: it forgets them
// instead of joining them.
void ForgetMarkersInChild()
{
    g_Markers.count = 0;
    g_Markers.termMutex = nullptr;
}
} // namespace

void GC_StartMarkers()
{
    MarkerState& m = g_Markers;
    if (m.termMutex) return;
    static const bool forgetInChild = pthread_atfork(nullptr, nullptr, ForgetMarkersInChild) == 0;
    (void)forgetInChild;
    // Only where the machine has processors to spare beside the game, its
    // collector thread and the helpers.
    const int32_t processors = static_cast<int32_t>(std::thread::hardware_concurrency());
    const int32_t wanted = std::min(kMaxHelpers, processors - 3);
    if (wanted <= 0) return;
    m.stop.store(false);
    m.termMutex = new Mutex("TermMutex");
    for (int32_t i = 0; i < wanted; ++i)
    {
        Thread& record = m.records[i];
        record = Thread{};
        record.termMutex = m.termMutex;
        if (!Thread::Start(&record, MarkerMain, reinterpret_cast<void*>(static_cast<intptr_t>(i + 1)),
                           "GC Marker", 1))
            break;
        m.count = i + 1;
    }
}

void GC_StopMarkers()
{
    MarkerState& m = g_Markers;
    if (!m.termMutex) return;
    m.stop.store(true, std::memory_order_release);
    WakeAll(m);
    for (int32_t i = 0; i < m.count; ++i)
        Thread::WaitForExit(&m.records[i]);
    m.count = 0;
    delete m.termMutex;
    m.termMutex = nullptr;
}

int32_t GC_MarkerCount()
{
    return g_Markers.count;
}

int64_t GC_RunOnMarkers(GCMarkerWork work, void* argument)
{
    MarkerState& m = g_Markers;
    if (m.count > 0)
    {
        m.work = work;
        m.argument = argument;
        m.finished.store(0, std::memory_order_relaxed);
        // Serial 0 is never used: a helper's last round starts at 0.
        if (++m.serial == 0) ++m.serial;
        m.entry.store(static_cast<uint64_t>(m.serial) << 32 | kOpen, std::memory_order_release);
        WakeAll(m);
    }
    work(argument, 0);
    if (m.count == 0) return 0;
    const uint64_t entered =
        m.entry.exchange(static_cast<uint64_t>(m.serial) << 32, std::memory_order_acq_rel) & kCountMask;
    if (m.finished.load(std::memory_order_acquire) >= entered) return 0;
    // A helper's piece takes microseconds, so the caller spins that long;
    // a helper the machine's load has switched out mid-piece may take
    // milliseconds, and the caller then sleeps, handing its processor to
    // whoever can run (the helper, perhaps) instead of burning it.
    const int64_t t0 = Timing_GetTime();
    uint32_t done;
    while ((done = m.finished.load(std::memory_order_acquire)) < entered &&
           Timing_GetTime() - t0 < kSpinLimit)
    {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
    if (done < entered)
    {
        m.callerAsleep.store(true, std::memory_order_seq_cst);
        while ((done = m.finished.load(std::memory_order_seq_cst)) < entered)
            m.finished.wait(done, std::memory_order_acquire);
        m.callerAsleep.store(false, std::memory_order_relaxed);
    }
    return Timing_GetTime() - t0;
}
