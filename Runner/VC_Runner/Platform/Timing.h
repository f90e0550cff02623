#pragma once
#include <cstdint>

// The process-wide microsecond clock and the engine's two sleeps. Every time
// in the engine is a signed 64-bit count of microseconds from this clock.

void Timing_Init();
int64_t Timing_GetTime();
// The calling thread's own processor time in microseconds: it stands still
// while the system runs something else on the thread's processor.
int64_t Timing_GetThreadTime();
// Coarse sleeps free the processor; precise ones hand all but the sleep margin
// to the system and spin the rest while pumping window messages.
void Timing_Sleep(int64_t microseconds, bool precise);
void Timing_Wait(int64_t microseconds, bool precise);

// The counter reading taken at Timing_Init (only randomize reads it).
int64_t Timing_GetStartReading();

// Sleep margin in milliseconds (default 10).
int32_t Timing_GetSleepMargin();
void Timing_SetSleepMargin(int32_t milliseconds);

// The window-message pump run by the precise spin; set by the window layer.
using TimingPumpFn = void (*)();
void Timing_SetMessagePump(TimingPumpFn pump);

// Replaceable clocks and sleeper, for tests. A clock returns raw microseconds
// (its base is taken by Timing_Init); a sleeper blocks for the given
// microseconds; the thread clock gives the calling thread's processor time.
// Null restores the system ones.
struct TimingSource
{
    int64_t (*now)() = nullptr;
    void (*sleep)(int64_t microseconds) = nullptr;
    int64_t (*threadTime)() = nullptr;
};
void Timing_SetSource(const TimingSource& source);
