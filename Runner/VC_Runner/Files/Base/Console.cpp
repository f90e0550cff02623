#include "Files/Base/Console.h"
#include "Files/Debug/Debug_Messages.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace
{
// The consoles and their routing must work before the first static
// constructor and after the last static destructor has run, so everything here
// is constant-initialised and nothing has a destructor that matters: the lock
// is a std::mutex (constexpr, trivially destroyed) rather than the engine
// Mutex, which allocates when constructed.
constinit TConsole g_debugConsole(1);
constinit TConsole g_releaseConsole(0);
constinit DummyConsole g_startupConsole;

// Serialises the byte streams (stdout, the debugger output, the log files) so
// that messages printed at the same moment by different threads never mix
// within a line, and guards the log-file paths.
constinit std::mutex g_streamLock;

std::atomic<bool> g_newGeneration{false};
std::atomic<ConsoleOutputHook> g_outputHook{nullptr};
std::atomic<bool> g_outputDebugString{false};

// Log-file paths; null when the file is off. Plain malloc'd copies so that no
// destructor runs at exit while a late message may still be printed.
char* g_outputFilePath = nullptr;      // release console ("-output")
char* g_debugOutputFilePath = nullptr; // debug console ("-debugoutput")

void SetPath(char*& slot, const char* path)
{
    char* copy = (path && *path) ? strdup(path) : nullptr;
    std::lock_guard<std::mutex> lock(g_streamLock);
    std::free(slot);
    slot = copy;
}

// Opens, appends and closes for every message, so that the file is complete
// whenever the process dies. A file that cannot be opened loses this copy.
void AppendToFile(const char* path, const char* text, size_t length)
{
    // Linux paths are UTF-8 already; no wide-character conversion is needed.
    FILE* file = std::fopen(path, "a+");
    if (!file)
        return;
    std::fwrite(text, 1, length, file);
    std::fclose(file);
}

// Each "\r\n" and each "\n\r" pair becomes "\n"; lone "\r" and "\n" stay.
// The result is never longer than the input.
size_t NormaliseLineEnds(const char* in, char* out)
{
    size_t n = 0;
    for (size_t i = 0; in[i] != '\0'; ++i)
    {
        char c = in[i];
        if ((c == '\r' && in[i + 1] == '\n') || (c == '\n' && in[i + 1] == '\r'))
        {
            out[n++] = '\n';
            ++i;
            continue;
        }
        out[n++] = c;
    }
    return n;
}
} // namespace

tagIConsole* g_pDebugConsole = &g_debugConsole;
tagIConsole* g_pReleaseConsole = &g_releaseConsole;
tagIConsole* g_pStartupConsole = &g_startupConsole;

void TConsole::Output(const char* format, ...)
{
    if (!format)
        return;

    va_list args;
    va_start(args, format);
    const bool newGeneration = g_newGeneration.load(std::memory_order_relaxed);
    if (!newGeneration)
    {
        // Older data files print the whole message, uncut and as given.
        va_list direct;
        va_copy(direct, args);
        {
            std::lock_guard<std::mutex> lock(g_streamLock);
            std::vfprintf(stdout, format, direct);
        }
        va_end(direct);
    }

    char text[CONSOLE_BUFFER_SIZE]; // vsnprintf cuts to 4,095 bytes and terminates
    if (std::vsnprintf(text, sizeof text, format, args) < 0)
        text[0] = '\0';
    va_end(args);
    // Every destination takes the text up to its terminator (a "%c" of 0 ends it).
    const size_t length = std::strlen(text);

    // The hook runs outside the lock: it may take locks of its own, and it
    // receives whole messages, so there is nothing to interleave.
    if (ConsoleOutputHook hook = g_outputHook.load(std::memory_order_acquire))
        hook(text);
    // The remote debugger's copy of the output, while its link asks for it.
    if (Debug_ConsoleCaptureOn()) Debug_AppendConsoleOutput(text);

    std::lock_guard<std::mutex> lock(g_streamLock);
    // The system debugger output: on Linux a debugger or log collector reads
    // standard error, which takes the place of OutputDebugString.
    if (g_outputDebugString.load(std::memory_order_relaxed))
        std::fwrite(text, 1, length, stderr);

    if (const char* path = m_debug ? g_debugOutputFilePath : g_outputFilePath)
        AppendToFile(path, text, length);

    if (newGeneration)
    {
        char normalised[CONSOLE_BUFFER_SIZE];
        std::fwrite(normalised, 1, NormaliseLineEnds(text, normalised), stdout);
    }
    std::fflush(stdout);
}

TErrStreamConsole::TErrStreamConsole() : m_capacity(102400), m_text(new char[102400]), m_length(0)
{
    m_text[0] = '\0';
}

TErrStreamConsole::~TErrStreamConsole()
{
    delete[] m_text;
}

void TErrStreamConsole::Output(const char* format, ...)
{
    if (!format)
        return;
    // A scratch buffer per call: error reports are built on several threads.
    char scratch[16384];
    va_list args;
    va_start(args, format);
    int formatted = std::vsnprintf(scratch, sizeof scratch, format, args);
    va_end(args);
    if (formatted < 0)
        return;
    const size_t length = std::strlen(scratch);

    if (m_length + 2 + length >= m_capacity)
    {
        uint32_t capacity = m_capacity + static_cast<uint32_t>(length) + 1024;
        char* text = new char[capacity];
        std::memcpy(text, m_text, m_length + 1);
        delete[] m_text;
        m_text = text;
        m_capacity = capacity;
    }
    std::memcpy(m_text + m_length, scratch, length + 1);
    m_length += static_cast<uint32_t>(length);
}

void Console_SetNewGeneration(bool on)
{
    g_newGeneration.store(on, std::memory_order_relaxed);
}

void Console_SetOutputHook(ConsoleOutputHook hook)
{
    g_outputHook.store(hook, std::memory_order_release);
}

void Console_SetOutputDebugString(bool on)
{
    g_outputDebugString.store(on, std::memory_order_relaxed);
}

void Console_SetOutputFile(const char* path)
{
    SetPath(g_outputFilePath, path);
}

void Console_SetDebugOutputFile(const char* path)
{
    SetPath(g_debugOutputFilePath, path);
}

void Console_RouteStartupToDebug()
{
    g_pStartupConsole = g_pDebugConsole;
}
