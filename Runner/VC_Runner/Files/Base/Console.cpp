#include "Files/Base/Console.h"

#include <cstdio>

namespace
{
// Minimal routing until the full consoles land: standard output only.
struct PlainConsole final : tagIConsole
{
    void Output(const char* format, ...) override
    {
        if (!format)
            return;
        va_list args;
        va_start(args, format);
        std::vfprintf(stdout, format, args);
        va_end(args);
        std::fflush(stdout);
    }
};
struct SilentConsole final : tagIConsole
{
    void Output(const char*, ...) override {}
};
PlainConsole g_debug, g_release;
SilentConsole g_startup;
} // namespace

tagIConsole* g_pDebugConsole = &g_debug;
tagIConsole* g_pReleaseConsole = &g_release;
tagIConsole* g_pStartupConsole = &g_startup;
