#pragma once
#include <cstddef>

// Crash reports. When installed, a fatal signal (segmentation fault, bus
// error, arithmetic fault, illegal instruction, abort) prints what the engine
// knows to standard output, writes a text report with a native backtrace
// into the report folder, removes the folder registered with
// Host_RemoveFolderOnSignal, and then ends the process with exit code 1.
// Everything the handler does is async-signal-safe.

struct HostCrashHooks
{
    // Writes the script call stack, one frame text per call of emit. Runs
    // inside the signal handler.
    void (*scriptCallStack)(void (*emit)(const char* text)) = nullptr;
    // Name of the code block being executed, or null.
    const char* (*failingFunction)() = nullptr;
};

// Installs the handler on an alternate signal stack (for the calling thread).
// A full report adds the process's memory map.
bool Host_InstallCrashHandler(bool fullReport);
void Host_RemoveCrashHandler();
// Folder for reports (copied; at most 4,095 bytes). Empty: the working folder.
void Host_SetCrashReportFolder(const char* folder);
void Host_SetCrashHooks(const HostCrashHooks& hooks);

// The report's path: the folder, one separator unless the folder already
// ends in one, the id and ".dmp". Returns the length written (0 when it
// does not fit).
size_t Host_CrashReportPath(char* out, size_t size, const char* folder, const char* id);

// Terminating signals the engine does not expect to survive (hang-up, the
// user signals, a broken pipe, alarms, resource limits, quit) remove this
// folder and everything in it before the process ends as the signal says.
// Only the process that registered it removes it (a forked copy does not);
// null forgets the folder. Interrupt and terminate are left to the window
// layer, which turns them into an orderly quit.
void Host_RemoveFolderOnSignal(const char* folder);
