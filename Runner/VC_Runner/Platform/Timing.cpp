#include "Platform/Timing.h"

#include <algorithm>
#include <atomic>
#include <ctime>

namespace
{
constexpr int64_t kMaxSleep = 3'000'000; // one sleep lasts at most three seconds
constexpr int64_t kSpinTail = 200;        // a precise wait spins only its last 200 microseconds
constexpr int64_t kSpinStep = 500;        // and pumps messages at least every half millisecond before

int64_t SystemNow()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1'000'000 + ts.tv_nsec / 1000;
}

int64_t SystemThreadTime()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return int64_t{ts.tv_sec} * 1'000'000 + ts.tv_nsec / 1000;
}

// clock_nanosleep with its own timeout: concurrent sleepers never disturb each
// other's waits.
void SystemSleep(int64_t us)
{
    timespec ts{static_cast<time_t>(us / 1'000'000), static_cast<long>((us % 1'000'000) * 1000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, 0, &ts, &ts) != 0)
    {
    }
}

std::atomic<int64_t (*)()> g_now{SystemNow};
std::atomic<void (*)(int64_t)> g_sleep{SystemSleep};
std::atomic<int64_t (*)()> g_threadTime{SystemThreadTime};
std::atomic<int64_t> g_timerBase{0}; // read by every thread that takes the time
int64_t g_startReading = 0;
std::atomic<int32_t> g_sleepMargin{10};
std::atomic<TimingPumpFn> g_pump{nullptr};
} // namespace

void Timing_Init()
{
    g_timerBase.store(g_now.load()(), std::memory_order_relaxed);
    g_startReading = g_timerBase.load(std::memory_order_relaxed);
}

int64_t Timing_GetTime()
{
    return g_now.load()() - g_timerBase.load(std::memory_order_relaxed);
}

int64_t Timing_GetThreadTime()
{
    return g_threadTime.load()();
}

int64_t Timing_GetStartReading()
{
    return g_startReading;
}

int32_t Timing_GetSleepMargin()
{
    return g_sleepMargin.load();
}

void Timing_SetSleepMargin(int32_t milliseconds)
{
    g_sleepMargin.store(milliseconds);
}

void Timing_SetMessagePump(TimingPumpFn pump)
{
    g_pump.store(pump);
}

void Timing_SetSource(const TimingSource& source)
{
    g_now.store(source.now ? source.now : SystemNow);
    g_sleep.store(source.sleep ? source.sleep : SystemSleep);
    g_threadTime.store(source.threadTime ? source.threadTime : SystemThreadTime);
}

void Timing_Sleep(int64_t us, bool precise)
{
    if (us <= 0)
        return;
    if (us > kMaxSleep)
        us = kMaxSleep;
    if (!precise)
    {
        g_sleep.load()(us);
        return;
    }
    const int64_t start = Timing_GetTime();
    const int64_t end = start + us;
    const int64_t ms = (us - int64_t(g_sleepMargin.load()) * 1000) / 1000;
    if (ms >= 1)
        g_sleep.load()(ms * 1000);
    for (;;)
    {
        if (TimingPumpFn pump = g_pump.load())
            pump();
        const int64_t now = Timing_GetTime();
        if (now < start || now >= end)
            break;
        // The margin allows for a coarse system timer; this one wakes within
        // tens of microseconds, so the margin is slept in short steps between
        // pumps and only its last part spun.
        if (end - now > kSpinTail)
            g_sleep.load()(std::min(end - now - kSpinTail, kSpinStep));
    }
}

void Timing_Wait(int64_t us, bool precise)
{
    Timing_Sleep(us, precise);
}
