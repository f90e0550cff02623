#include "Files/Debug/Debug_Init.h"

void Debug_InitRemoteInterface() {}

void Profiler_DumpIfEnabled() {}

void Profiler_Free() {}

bool g_DebuggerRestarting = false;

void Debug_ServiceLink() {}

void Debug_QueueMessage(int32_t, const char*) {}

void Debug_ReapplyBreakpoints() {}
