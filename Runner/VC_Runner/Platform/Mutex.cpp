#include "Platform/Mutex.h"

#include <cerrno>
#include <new>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

Mutex::Mutex(const char* name)
{
    Init(name);
}

Mutex::~Mutex()
{
    delete m_cs;
}

int Mutex::Init(const char*)
{
    m_cs = new (std::nothrow) std::recursive_mutex();
    return m_cs != nullptr;
}

bool Mutex::Lock()
{
    m_cs->lock();
    return true;
}

void Mutex::Unlock()
{
    m_cs->unlock();
}

namespace
{
void* Thread_EntryTrampoline(void* param)
{
    auto* record = static_cast<Thread*>(param);
    intptr_t result = record->entry(record);
    __atomic_store_n(&record->running, 0, __ATOMIC_RELEASE);
    return reinterpret_cast<void*>(result);
}

void ApplyPriority(pthread_t thread, int priority)
{
    // Linux gives unprivileged threads only the normal policy; below normal
    // maps to the idle-ish batch policy, time-critical is tried and may fail.
    sched_param param{};
    switch (priority)
    {
    case 0: pthread_setschedparam(thread, SCHED_BATCH, &param); break;
    case 1: break;
    case 2:
        param.sched_priority = sched_get_priority_max(SCHED_FIFO);
        pthread_setschedparam(thread, SCHED_FIFO, &param); // refusal is ignored
        break;
    default: break;
    }
}
} // namespace

bool Thread::Start(Thread* record, Entry entry, void* argument, const char* name, int priority)
{
    record->entry = entry;
    record->argument = argument;
    record->running = 1;
    pthread_t thread;
    int err = pthread_create(&thread, nullptr, Thread_EntryTrampoline, record);
    if (err != 0)
    {
        record->handle = 0;
        record->error = static_cast<uint32_t>(err);
        record->running = 0;
        return false;
    }
    record->handle = static_cast<uint64_t>(thread);
    if (name)
    {
        char shortName[16] = {}; // the kernel keeps 15 characters
        for (int i = 0; i < 15 && name[i]; ++i)
            shortName[i] = name[i];
        pthread_setname_np(thread, shortName);
    }
    ApplyPriority(thread, priority);
    return true;
}

void Thread::WaitForExit(Thread* record)
{
    if (record->handle == 0)
        return;
    pthread_join(static_cast<pthread_t>(record->handle), nullptr);
    record->handle = 0;
}

bool Thread::StopRequested()
{
    if (!termMutex)
        return __atomic_load_n(&stopRequested, __ATOMIC_ACQUIRE) != 0;
    MutexLock lock(*termMutex);
    return stopRequested != 0;
}

void Thread::RequestStop()
{
    if (!termMutex)
    {
        __atomic_store_n(&stopRequested, 1, __ATOMIC_RELEASE);
        return;
    }
    MutexLock lock(*termMutex);
    stopRequested = 1;
}

void Thread_Sleep(uint32_t milliseconds)
{
    usleep(static_cast<useconds_t>(milliseconds) * 1000u);
}
