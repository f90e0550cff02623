#pragma once
#include "Files/Base/Console.h"

#include <cstdio>
#include <string>

// Collects what the engine writes to the three consoles while it lives.
class ConsoleCapture
{
public:
    struct Sink final : tagIConsole
    {
        std::string text;
        void Output(const char* format, ...) override
        {
            char buf[4096];
            va_list args;
            va_start(args, format);
            std::vsnprintf(buf, sizeof buf, format, args);
            va_end(args);
            text += buf;
        }
    };
    Sink debug, release, startup;

    ConsoleCapture()
        : m_debug(g_pDebugConsole), m_release(g_pReleaseConsole), m_startup(g_pStartupConsole)
    {
        g_pDebugConsole = &debug;
        g_pReleaseConsole = &release;
        g_pStartupConsole = &startup;
    }
    ~ConsoleCapture()
    {
        g_pDebugConsole = m_debug;
        g_pReleaseConsole = m_release;
        g_pStartupConsole = m_startup;
    }
    ConsoleCapture(const ConsoleCapture&) = delete;
    ConsoleCapture& operator=(const ConsoleCapture&) = delete;

private:
    tagIConsole *m_debug, *m_release, *m_startup;
};
