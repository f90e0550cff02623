#pragma once
#include "Files/Run/Run_Main.h"

// Shared between the run loop's own files.

extern RunTraceFn g_RunTrace;
inline void RunTrace(const char* piece)
{
    if (g_RunTrace) g_RunTrace(piece);
}

// Frame start, the frames-per-second second and the count from the clock.
void Run_ResetFrameTiming();
