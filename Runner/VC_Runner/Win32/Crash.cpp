#include "Files/Option/CommandLine.h"
#include "Host/Crash.h"
#include "Win32/Win32.h"

#include <cstdio>
#include <cstdlib>
#include <exception>

void Win32_InstallCrashHandling()
{
    const RunnerOptions& o = g_RunnerOptions;
    if (!o.minidump && !o.fullMinidump && !o.headless) return;
    // Reports go to -minidumpdir; the save area takes its place once the
    // game's save folder is known (start-up sets it then).
    Host_SetCrashReportFolder(o.minidumpDir.c_str());
    Host_InstallCrashHandler(o.fullMinidump);
    // The run-time library's own fatal errors (an exception nothing caught,
    // a broken noexcept) end here rather than in a bare abort.
    std::set_terminate(Win32_TerminateHandler);
}

void Win32_FatalErrorHandler(int32_t type, const char* file, int32_t line, const char* message)
{
    std::printf("Error type %d at %s line %d in %s", int(type), file ? file : "", int(line), message ? message : "");
    std::fflush(stdout);
    std::exit(1);
}

void Win32_TerminateHandler()
{
    const char* what = "terminate called";
    if (std::exception_ptr current = std::current_exception())
    {
        try
        {
            std::rethrow_exception(current);
        }
        catch (const std::exception& e)
        {
            Win32_FatalErrorHandler(kFatalUncaughtException, "", -1, e.what());
        }
        catch (...)
        {
            what = "an exception of unknown type";
        }
    }
    Win32_FatalErrorHandler(kFatalUncaughtException, "", -1, what);
}
