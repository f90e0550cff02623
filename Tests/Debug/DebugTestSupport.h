/*
 * Swaps both global console pointers for in-memory sinks and puts the earlier pointers back at the
 * end of its scope. Captures that overlap must end in reverse order of creation, or a pointer to a
 * dead sink is restored.
 */
#pragma once
#include "Files/Base/Console.h"

#include <cstdarg>
#include <cstdio>
#include <string>

// Collects what the engine writes to the debug and release consoles while it lives.
class DebugConsoleCapture
{
public:
    struct Sink final : tagIConsole
    {
        std::string text;
        void Output(const char* format, ...) override
        {
            // Output longer than 4,095 characters in one call is cut there by vsnprintf.
            char buf[4096];
            va_list args;
            va_start(args, format);
            std::vsnprintf(buf, sizeof buf, format, args);
            va_end(args);
            text += buf;
        }
    };
    Sink debug, release;

    DebugConsoleCapture() : m_debug(g_pDebugConsole), m_release(g_pReleaseConsole)
    {
        g_pDebugConsole = &debug;
        g_pReleaseConsole = &release;
    }
    ~DebugConsoleCapture()
    {
        g_pDebugConsole = m_debug;
        g_pReleaseConsole = m_release;
    }
    DebugConsoleCapture(const DebugConsoleCapture&) = delete;
    DebugConsoleCapture& operator=(const DebugConsoleCapture&) = delete;

private:
    tagIConsole *m_debug, *m_release;
};
