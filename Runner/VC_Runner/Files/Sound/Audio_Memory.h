#pragma once
#include <cstdint>

// Aligned, zero-filled sample memory for the audio engine, the mixer and the
// effects, and the one clock every audio time is read from. The clock can be
// replaced so that ramps, start times and the null device's pacing follow a
// test's time instead of the wall.

// None for a size of 0. The block's start is kept in the 8 bytes before the result.
void* Audio_AlignedAlloc(uint64_t size, uint64_t alignment);
void Audio_AlignedFree(void* pointer);

// Nanoseconds of the steady clock, or of the clock set below.
int64_t Audio_Now();
// Null restores the steady clock.
void Audio_SetClock(int64_t (*now)());
