#include "Platform/JobManager.h"

#include "Files/Base/Console.h"
#include "Platform/Timing.h"

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <unistd.h>

JobManager* g_pJobManager = nullptr;

namespace
{
std::atomic<int64_t> g_jobCounter{0};
std::atomic<JobErrorRaiseFn> g_errorRaise{nullptr};

// The runtime library's per-thread generator that picks the probed workers
// when there are more than eight.
thread_local uint32_t t_probeSeed = 1;
int32_t NextProbe()
{
    t_probeSeed = t_probeSeed * 214013u + 2531011u;
    return static_cast<int32_t>((t_probeSeed >> 16) & 0x7fff);
}

// About 15 microseconds of spinning before an idle worker sleeps: long
// enough to catch the next job of a burst, short enough not to crowd out
// other threads.
constexpr int kWakeSpins = 500;

inline void CpuRelax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

int32_t SystemProcessorCount()
{
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<int32_t>(std::min<long>(n, INT32_MAX)) : 1;
}

void FreeJob(JobRecord* job)
{
    delete[] job->dependencies;
    delete job;
}
} // namespace

// ---------------------------------------------------------------------------

JobWorker::JobWorker(JobManager* manager, int32_t index)
    : m_manager(manager), m_slots(new JobRecord*[8]), m_index(index)
{
    if (index >= 0)
    {
        m_thread = new Thread{};
        m_thread->termMutex = new Mutex("TermMutex");
    }
}

JobWorker::~JobWorker()
{
    for (int32_t n = m_queued.load(), i = m_head; n > 0; --n, i = (i + 1) % m_capacity)
        FreeJob(m_slots[i]);
    delete[] m_slots;
    if (m_thread)
    {
        delete m_thread->termMutex;
        delete m_thread;
    }
}

int64_t JobWorker::AddJob(JobFunction function, void* userValue, int32_t token, const int32_t* dependencies,
                          int32_t dependencyCount)
{
    if (!function) return -1;
    JobRecord* job = new JobRecord{g_jobCounter.fetch_add(1), function, userValue, -1, nullptr, 0};
    if (token >= 0)
    {
        job->token = token;
        // The job keeps the token even when it was unknown. A raise that
        // throws must not leak the record.
        try
        {
            m_manager->AcquireTaskToken(token);
        }
        catch (...)
        {
            FreeJob(job);
            throw;
        }
    }
    if (dependencies && dependencyCount > 0)
    {
        job->dependencies = new int32_t[dependencyCount];
        std::memcpy(job->dependencies, dependencies, sizeof(int32_t) * size_t(dependencyCount));
        job->dependencyCount = dependencyCount;
    }
    const int64_t id = job->id;
    {
        MutexLock lock(m_lock);
        if (m_queued.load() >= m_capacity - 1)
        {
            const int32_t oldCapacity = m_capacity;
            m_capacity = oldCapacity ? oldCapacity * 2 : 2;
            JobRecord** slots = new JobRecord*[m_capacity];
            std::copy(m_slots, m_slots + oldCapacity, slots);
            delete[] m_slots;
            m_slots = slots;
            if (m_tail < m_head)
            {
                // The ring had wrapped: its front part moves after the old end.
                std::copy(m_slots, m_slots + m_tail, m_slots + oldCapacity);
                m_tail += oldCapacity;
            }
        }
        m_slots[m_tail] = job;
        m_tail = (m_tail + 1) % m_capacity;
        m_queued.fetch_add(1);
    }
    Wake();
    return id;
}

bool JobWorker::RunNextJob()
{
    if (m_queued.load() == 0) return true;
    JobRecord* job = nullptr;
    {
        MutexLock lock(m_lock);
        const int32_t count = m_queued.load();
        for (int32_t n = 0, i = m_head; n < count; ++n, i = (i + 1) % m_capacity)
        {
            if (m_slots[i]->dependencyCount > 0 && m_manager->IsBlocked(*m_slots[i])) continue;
            // A blocked head job trades places with the job that overtakes it.
            job = m_slots[i];
            if (i != m_head) m_slots[i] = m_slots[m_head];
            m_head = (m_head + 1) % m_capacity;
            m_queued.fetch_sub(1);
            break;
        }
        if (!job) return false;
    }

    m_currentJob.store(job->id);
    try
    {
        job->function(job->userValue);
    }
    catch (...)
    {
        // A main-thread job may throw a script error; its token must still
        // go, or every job that depends on it would wait for ever.
        try
        {
            FinishJob(job);
        }
        catch (...)
        {
        }
        throw;
    }
    FinishJob(job);
    return true;
}

void JobWorker::FinishJob(JobRecord* job)
{
    const int32_t token = job->token;
    m_currentJob.store(-1);
    FreeJob(job);
    if (token != -1) m_manager->ReleaseTaskToken(token);
}

intptr_t JobWorker::ThreadMain(Thread* self)
{
    auto* worker = static_cast<JobWorker*>(self->argument);
    for (;;)
    {
        // Read before looking at the queue, so a job queued after the look
        // still ends the wait below.
        const uint64_t seen = worker->WakeCount();
        if (self->StopRequested()) return 0;
        if (worker->m_queued.load() != 0)
        {
            worker->m_state.store(1);
            if (worker->m_waitsForToken.load(std::memory_order_relaxed)) worker->m_waitsForToken.store(false);
            if (worker->RunNextJob()) continue;
            // Everything queued is blocked. Ask the token releases for a
            // wake-up, then look once more: a token that went before the
            // request was seen would otherwise leave this worker asleep.
            worker->m_waitsForToken.store(true);
            if (worker->RunNextJob()) continue;
        }
        else
        {
            worker->m_state.store(2);
        }
        worker->WaitForWake(seen);
    }
}

void JobWorker::Wake()
{
    if (!m_thread) return;
    // The count goes up before the sleeping flag is read, and the sleeper
    // sets the flag before it reads the count: one of the two always sees
    // the other, so no wake-up is lost.
    m_wakeCount.fetch_add(1);
    if (!m_sleeping.load()) return;
    {
        std::lock_guard<std::mutex> lock(m_wakeLock);
    }
    m_wakeSignal.notify_one();
}

void JobWorker::WaitForWake(uint64_t seen)
{
    // Jobs tend to come in bursts: a short spin catches the next one
    // without two system calls.
    for (int i = 0; i < kWakeSpins; ++i)
    {
        if (m_wakeCount.load(std::memory_order_relaxed) != seen) return;
        CpuRelax();
    }
    std::unique_lock<std::mutex> lock(m_wakeLock);
    m_sleeping.store(true);
    while (m_wakeCount.load() == seen)
        m_wakeSignal.wait(lock);
    m_sleeping.store(false);
}

// ---------------------------------------------------------------------------

JobManager::JobManager()
{
    m_tokens.reserve(8);
}

JobManager::~JobManager()
{
    StopThreads();
    for (JobWorker* worker : m_workers)
        delete worker;
    delete m_mainThreadWorker;
}

void JobManager::Init(int32_t logicalProcessors)
{
    if (m_mainThreadWorker) return;
    if (logicalProcessors <= 0) logicalProcessors = SystemProcessorCount();
    m_workerCount = std::max(1, logicalProcessors - 2);
    m_workers.reserve(size_t(m_workerCount));
    for (int32_t i = 0; i < m_workerCount; ++i)
        m_workers.push_back(new JobWorker(this, i));
    m_mainThreadWorker = new JobWorker(this, -1);
    m_nextTokenId.store(0);
    m_mainThread = std::this_thread::get_id();
}

void JobManager::StartThreads()
{
    for (JobWorker* worker : m_workers)
    {
        Thread* thread = worker->m_thread;
        if (thread->handle != 0) continue; // already running: a restart keeps it
        {
            MutexLock lock(*thread->termMutex);
            thread->stopRequested = 0;
        }
        Thread::Start(thread, JobWorker::ThreadMain, worker, "Job Worker Thread", 1);
    }
}

void JobManager::StopThreads()
{
    for (JobWorker* worker : m_workers)
    {
        if (worker->m_thread->handle == 0) continue;
        worker->m_thread->RequestStop();
        worker->Wake();
    }
    for (JobWorker* worker : m_workers)
        Thread::WaitForExit(worker->m_thread);
}

int64_t JobManager::AddJob(JobFunction function, void* userValue, int32_t token, const int32_t* dependencies,
                           int32_t dependencyCount, bool onMainThread)
{
    if (!m_mainThreadWorker) return -1; // not initialised
    if (m_workerCount == 0 || onMainThread)
        return m_mainThreadWorker->AddJob(function, userValue, token, dependencies, dependencyCount);

    // Probe at most eight queues, so choosing costs the same on any machine;
    // the first idle one wins, else the first with the fewest jobs.
    const int32_t probes = std::min(m_workerCount, 8);
    JobWorker* chosen = nullptr;
    int32_t chosenQueued = 0;
    for (int32_t p = 0; p < probes; ++p)
    {
        JobWorker* worker = m_workers[m_workerCount > 8 ? NextProbe() % m_workerCount : p];
        const int32_t queued = worker->m_queued.load(std::memory_order_relaxed);
        if (queued == 0)
        {
            chosen = worker;
            break;
        }
        if (!chosen || queued < chosenQueued)
        {
            chosen = worker;
            chosenQueued = queued;
        }
    }
    return chosen->AddJob(function, userValue, token, dependencies, dependencyCount);
}

int32_t JobManager::CreateTaskToken()
{
    MutexLock lock(m_lock);
    int32_t id;
    do
    {
        id = m_nextTokenId.fetch_add(1);
        if (m_nextTokenId.load() < 0) m_nextTokenId.store(0);
        // Ids restart at 0 after the largest; one still alive is skipped so
        // that its count is never overwritten.
    } while (m_tokens.count(id) != 0);
    m_tokens.emplace(id, 1);
    return id;
}

void JobManager::AcquireTaskToken(int32_t token)
{
    {
        MutexLock lock(m_lock);
        auto it = m_tokens.find(token);
        if (it != m_tokens.end())
        {
            ++it->second;
            return;
        }
    }
    ReportError("JobManager::AcquireTaskToken() - token %d doesn't exist\n", token);
}

void JobManager::ReleaseTaskToken(int32_t token)
{
    int32_t badCount;
    {
        MutexLock lock(m_lock);
        auto it = m_tokens.find(token);
        if (it == m_tokens.end())
        {
            badCount = INT32_MIN;
        }
        else if (it->second == 1)
        {
            m_tokens.erase(it);
            badCount = 0;
        }
        else if (it->second <= 0)
        {
            badCount = it->second;
        }
        else
        {
            --it->second;
            return;
        }
    }
    if (badCount == 0)
    {
        // Jobs that waited for this token may run now.
        for (JobWorker* worker : m_workers)
        {
            if (worker->m_waitsForToken.load()) worker->Wake();
        }
    }
    else if (badCount == INT32_MIN)
    {
        ReportError("JobManager::ReleaseTaskToken() - token %d doesn't exist\n", token);
    }
    else
    {
        ReportError("JobManager::ReleaseTaskToken() - token %d has invalid refcount %d - have you missed an "
                    "acquire?\n",
                    token, badCount - 1);
    }
}

int32_t JobManager::FindToken(int32_t token)
{
    MutexLock lock(m_lock);
    return m_tokens.count(token) ? static_cast<int32_t>(m_tokens.bucket(token)) : -1;
}

bool JobManager::IsBlocked(const JobRecord& job)
{
    MutexLock lock(m_lock);
    for (int32_t i = 0; i < job.dependencyCount; ++i)
    {
        if (m_tokens.count(job.dependencies[i])) return true;
    }
    return false;
}

int64_t JobManager::RunMainThreadJobs(int64_t budget)
{
    JobWorker* worker = m_mainThreadWorker;
    if (!worker || worker->m_queued.load() == 0) return std::max<int64_t>(budget, 0);
    const int64_t deadline = Timing_GetTime() + budget;
    do
    {
        worker->m_state.store(1);
        // When every queued job is blocked nothing can change before the next
        // frame; the caller gets the rest of its budget to wait with.
        if (!worker->RunNextJob()) break;
    } while (worker->m_queued.load() != 0 && Timing_GetTime() < deadline);
    return std::max<int64_t>(deadline - Timing_GetTime(), 0);
}

void JobManager::ReportError(const char* format, ...)
{
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    JobErrorRaiseFn raise = g_errorRaise.load();
    if (raise && std::this_thread::get_id() == m_mainThread)
        raise(text);
    else if (g_pDebugConsole)
        g_pDebugConsole->Output("%s", text);
}

void JobManager_SetErrorRaise(JobErrorRaiseFn raise)
{
    g_errorRaise.store(raise);
}

// ---------------------------------------------------------------------------

JobManager* JobManager_Startup(int32_t logicalProcessors)
{
    if (!g_pJobManager)
    {
        g_pJobManager = new JobManager();
        g_pJobManager->Init(logicalProcessors);
    }
    g_pJobManager->StartThreads();
    return g_pJobManager;
}

void JobManager_Shutdown()
{
    delete g_pJobManager;
    g_pJobManager = nullptr;
}
