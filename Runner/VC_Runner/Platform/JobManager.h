#pragma once
#include "Platform/Mutex.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

// Short pieces of work run on a pool of worker threads, or on the main thread
// in the frame's spare time. A job may hold a task token (a reference-counted
// id) and may depend on tokens: it runs only once all of them are gone.

using JobFunction = void (*)(void* userValue);

class JobManager;

// One queued job; allocated by JobWorker::AddJob and freed once it has run.
struct JobRecord
{
    int64_t id;
    JobFunction function;
    void* userValue;
    int32_t token;         // held from queueing until the job has run; -1 none
    int32_t* dependencies; // the job's own copy; null for none
    int32_t dependencyCount;
};

class JobWorker
{
  public:
    // A worker with index -1 has no thread: its jobs run on the main thread.
    JobWorker(JobManager* manager, int32_t index);
    ~JobWorker();
    JobWorker(const JobWorker&) = delete;
    JobWorker& operator=(const JobWorker&) = delete;

    // The new job's id, or -1 for a null function.
    int64_t AddJob(JobFunction function, void* userValue, int32_t token, const int32_t* dependencies,
                   int32_t dependencyCount);
    // False only when jobs are queued and every one of them is blocked.
    bool RunNextJob();
    // Entry of a "Job Worker Thread"; the record's argument is the worker.
    static intptr_t ThreadMain(Thread* self);

    int32_t GetIndex() const { return m_index; }
    int32_t GetQueued() const { return m_queued.load(); }
    int32_t GetState() const { return m_state.load(); }
    int64_t GetCurrentJob() const { return m_currentJob.load(); }
    Thread* GetThread() const { return m_thread; }

  private:
    friend class JobManager;

    // Idle workers spin briefly, then block on this signal instead of
    // polling; every event that can give a worker something to run (a job
    // queued on it, a token gone, a stop request) bumps the count, and only
    // wakes the thread (a system call) when it is really asleep.
    void Wake();
    uint64_t WakeCount() const { return m_wakeCount.load(); }
    void WaitForWake(uint64_t seen);
    // Releases the job's token and frees its record.
    void FinishJob(JobRecord* job);

    JobManager* m_manager;
    Thread* m_thread = nullptr;
    JobRecord** m_slots = nullptr; // ring buffer
    int32_t m_head = 0;
    int32_t m_tail = 0;
    std::atomic<int32_t> m_queued{0};
    int32_t m_capacity = 8;
    int32_t m_index;
    std::atomic<int32_t> m_state{1}; // 1 work seen, 2 queue found empty
    std::atomic<int64_t> m_currentJob{-1};
    Mutex m_lock{"JobWorker"};

    std::atomic<uint64_t> m_wakeCount{0};
    std::atomic<bool> m_sleeping{false};
    std::atomic<bool> m_waitsForToken{false}; // all its jobs were blocked
    std::mutex m_wakeLock;
    std::condition_variable m_wakeSignal;
};

class JobManager
{
  public:
    JobManager();
    ~JobManager(); // stops and joins the workers; jobs never started are dropped
    JobManager(const JobManager&) = delete;
    JobManager& operator=(const JobManager&) = delete;

    // Creates max(1, processors - 2) workers and the main-thread worker.
    // logicalProcessors <= 0 asks the system. A second call does nothing.
    void Init(int32_t logicalProcessors = 0);
    // Starts every worker thread that is not running (again after StopThreads).
    void StartThreads();
    // Asks every worker thread to stop after its current job and joins it;
    // queued jobs stay queued.
    void StopThreads();

    // The job id, or -1 when nothing was queued.
    int64_t AddJob(JobFunction function, void* userValue, int32_t token, const int32_t* dependencies,
                   int32_t dependencyCount, bool onMainThread);
    int32_t CreateTaskToken();
    void ReleaseTaskToken(int32_t token);
    // Non-negative while the token exists (its bucket in the token map), -1 when absent.
    int32_t FindToken(int32_t token);
    // Runs main-thread jobs until the budget (microseconds) is spent; returns
    // what is left of it, never negative.
    int64_t RunMainThreadJobs(int64_t budget);

    int32_t GetWorkerCount() const { return m_workerCount; }
    JobWorker* GetWorker(int32_t index) const { return m_workers[index]; }
    JobWorker* GetMainThreadWorker() const { return m_mainThreadWorker; }

  private:
    friend class JobWorker;
    friend struct JobManagerTestAccess;

    void AcquireTaskToken(int32_t token);
    // True while any dependency of the job still exists. Called with the
    // job's worker lock held (worker lock, then manager lock).
    bool IsBlocked(const JobRecord& job);
    // Token errors are script errors on the main thread; on any other thread
    // the error machinery is out of reach and they go to the debug console.
    void ReportError(const char* format, ...) __attribute__((format(printf, 2, 3)));

    std::vector<JobWorker*> m_workers;
    int32_t m_workerCount = 0;
    JobWorker* m_mainThreadWorker = nullptr;
    std::atomic<int32_t> m_nextTokenId{0};
    std::unordered_map<int32_t, int32_t> m_tokens; // token id -> reference count
    Mutex m_lock{"JobManager"};
    std::thread::id m_mainThread;
};

// Raises a script error with the given text; installed by the error machinery.
// Without one, main-thread token errors also go to the debug console.
using JobErrorRaiseFn = void (*)(const char* text);
void JobManager_SetErrorRaise(JobErrorRaiseFn raise);

// The process-wide manager. Start-up creates and starts it the first time and
// reuses it, workers and all, when it runs again in the same process; shutdown
// stops and joins the workers and frees it.
extern JobManager* g_pJobManager;
JobManager* JobManager_Startup(int32_t logicalProcessors = 0);
void JobManager_Shutdown();
