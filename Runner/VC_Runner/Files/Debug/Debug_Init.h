#pragma once
#include <cstdint>

// The debugger link and the profiler as start-up, the frame tick and shutdown
// see them.

// "Debug Init Remote Interface": opens the loopback link when -debug was given.
void Debug_InitRemoteInterface();
// The main loop is entered: the profiler starts (with the -profiledump file).
void Profiler_Start();
// End of the main loop: writes the profiler dump when dumping is on.
void Profiler_DumpIfEnabled();
// Shutdown: the profiler and the link go.
void Profiler_Free();
// The frame rate measured at the end of each frame's drawing (fps_real).
float Debug_GetMeasuredFrameRate();

// End of every frame: the debugger link's service.
void Debug_ServiceLink();
// Queues a message of a kind for the remote debugger.
void Debug_QueueMessage(int32_t kind, const char* text);
// Restart: the breakpoints are set again.
void Debug_ReapplyBreakpoints();
// Set by the debugger link while it restarts the game.
extern bool g_DebuggerRestarting;
