#pragma once
#include "Files/Base/Console.h"

#include <cstdio>
#include <mutex>
#include <string>

// Collects what the engine writes to the three consoles while it lives.
class ConsoleCapture
{
public:
    // Network, audio, job and debugger threads write too: every write takes the
    // lock, and every read is a copy taken under it.
    struct Sink final : tagIConsole
    {
        void Output(const char* format, ...) override
        {
            char buf[4096];
            va_list args;
            va_start(args, format);
            std::vsnprintf(buf, sizeof buf, format, args);
            va_end(args);
            std::lock_guard<std::mutex> guard(m_lock);
            text += buf;
        }
        std::string Text()
        {
            std::lock_guard<std::mutex> guard(m_lock);
            return text;
        }
        void Clear()
        {
            std::lock_guard<std::mutex> guard(m_lock);
            text.clear();
        }

    private:
        std::mutex m_lock;
        std::string text;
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
