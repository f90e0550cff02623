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

// End of every frame: the debugger link's messages.
void Debug_ServiceLink();
// Queues a message of a kind for the remote debugger.
void Debug_QueueMessage(int32_t kind, const char* text);
// Restart: the breakpoints are set again.
void Debug_ReapplyBreakpoints();
// Set by the debugger link while it restarts the game.
extern bool g_DebuggerRestarting;
