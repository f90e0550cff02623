#pragma once
#include <cstdint>

// The debugger link and the profiler as start-up and shutdown see them.
// Entry points of this area that the start-up sequence calls; each does
// nothing until the area is built.

// "Debug Init Remote Interface".
void Debug_InitRemoteInterface();
// End of the main loop: writes the profiler dump when dumping is on.
void Profiler_DumpIfEnabled();
// Shutdown.
void Profiler_Free();
// The frame rate measured at the end of each frame's drawing (fps_real).
float Debug_GetMeasuredFrameRate();
