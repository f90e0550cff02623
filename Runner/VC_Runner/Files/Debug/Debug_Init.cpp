#include "Files/Debug/Debug_Init.h"

#include "Files/Debug/Debug_Expression.h"
#include "Files/Debug/Debug_Link.h"
#include "Files/Debug/Profiler.h"
#include "Files/Option/CommandLine.h"
#include "Files/Runner/Header.h"

void Profiler_Start()
{
    // Games built without debugging keep the profiler off.
    if (g_Header.debugOff) return;
    const RunnerOptions& o = g_RunnerOptions;
    Profiler_Init(&g_Profiler, o.profileDumpFile.empty() ? nullptr : o.profileDumpFile.c_str(), o.profileDumpCount);
}

void Profiler_DumpIfEnabled()
{
    Profiler_DumpIfEnabled(&g_Profiler);
}

void Profiler_Free()
{
    Profiler_Free(&g_Profiler);
    Debug_FreeInstance();
}

bool g_DebuggerRestarting = false;

void Debug_ServiceLink()
{
    // The link is served after the frame's profile is complete: a status
    // request hands the debugger only frames that have ended.
    Profiler_EndFrame(&g_Profiler);
    Debug_Service();
}

void Debug_ReapplyBreakpoints()
{
    Debug_RefreshBreakpoints();
}
