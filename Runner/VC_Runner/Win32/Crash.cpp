#include "Files/Option/CommandLine.h"
#include "Host/Crash.h"
#include "Win32/Win32.h"

void Win32_InstallCrashHandling()
{
    const RunnerOptions& o = g_RunnerOptions;
    if (!o.minidump && !o.fullMinidump && !o.headless) return;
    // Reports go to -minidumpdir; the save area takes its place once the
    // game's save folder is known (start-up sets it then).
    Host_SetCrashReportFolder(o.minidumpDir.c_str());
    Host_InstallCrashHandler(o.fullMinidump);
}
