#pragma once
#include <cstdint>
#include <mutex>

// The engine lock: re-entrant for its owner, every Lock paired with one Unlock.
// The name is a label for readers only. Process-wide locks are global pointers
// that stay null until their owner calls Init on first use.
class Mutex
{
public:
    explicit Mutex(const char* name = nullptr);
    ~Mutex();
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    // For a Mutex whose storage was allocated without construction.
    int Init(const char* name);
    bool Lock();
    void Unlock();

private:
    std::recursive_mutex* m_cs = nullptr;
};

// Scoped Lock/Unlock pair.
class MutexLock
{
public:
    explicit MutexLock(Mutex& m) : m_mutex(m) { m_mutex.Lock(); }
    ~MutexLock() { m_mutex.Unlock(); }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

private:
    Mutex& m_mutex;
};

// The engine's thread record; zero-filled before use, owned by the code that
// starts the thread, and it must outlive the thread.
struct Thread
{
    using Entry = intptr_t (*)(Thread* self);

    uint64_t handle;      // 0 when creation failed
    uint32_t error;       // system error code when creation failed
    uint8_t stopRequested; // read and written under termMutex
    uint8_t running;      // 1 from Start until the entry has returned
    void* argument;
    Entry entry;
    Mutex* termMutex;     // "TermMutex", created by the owner with the record

    // Priority 0 below normal, 1 normal, 2 time-critical, anything else the default.
    static bool Start(Thread* record, Entry entry, void* argument, const char* name, int priority);
    static void WaitForExit(Thread* record);

    // The stop protocol of an owner, and the poll of an entry function.
    bool StopRequested();
    void RequestStop();
};

void Thread_Sleep(uint32_t milliseconds);
