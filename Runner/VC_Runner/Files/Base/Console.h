#pragma once
#include <cstdarg>

// Every line of the engine's text output passes through one of these consoles.
struct tagIConsole
{
    virtual ~tagIConsole() = default;
    virtual bool Init() { return true; }
    virtual void Output(const char* format, ...) __attribute__((format(printf, 2, 3))) = 0;
};

// The process-wide consoles: engine messages, messages for the game's author,
// and early start-up text (discarded unless -debugoutput routes it).
extern tagIConsole* g_pDebugConsole;
extern tagIConsole* g_pReleaseConsole;
extern tagIConsole* g_pStartupConsole;
