#pragma once
#include <cstdarg>
#include <cstdint>

// Every line of the engine's text output passes through one of these consoles.
// Callers pass a printf-style format; messages carry their own line ends.
struct tagIConsole
{
    constexpr tagIConsole() = default;
    virtual ~tagIConsole() = default;
    virtual bool Init() { return true; }
    virtual void Output(const char* format, ...) __attribute__((format(printf, 2, 3))) = 0;
};

// The routing console: standard output, the output hook, the system debugger
// output and a log file (the "-debugoutput" file for the debug console, the
// "-output" file for the release console).
struct TConsole : tagIConsole
{
    explicit constexpr TConsole(uint8_t debug) : m_debug(debug) {}
    void Output(const char* format, ...) override __attribute__((format(printf, 2, 3)));

    uint8_t m_debug; // 1 for the debug console, 0 for the release console
};

// Discards everything.
struct DummyConsole : tagIConsole
{
    constexpr DummyConsole() = default;
    void Output(const char*, ...) override {}
};

// Collects text in memory for an error report. One owner at a time: it takes no lock.
struct TErrStreamConsole : tagIConsole
{
    TErrStreamConsole();
    ~TErrStreamConsole() override;
    TErrStreamConsole(const TErrStreamConsole&) = delete;
    TErrStreamConsole& operator=(const TErrStreamConsole&) = delete;

    void Output(const char* format, ...) override __attribute__((format(printf, 2, 3)));

    const char* GetText() const { return m_text; }
    uint32_t GetLength() const { return m_length; }

    uint32_t m_capacity; // bytes of m_text, terminator included
    char* m_text;        // always zero-terminated
    uint32_t m_length;   // bytes before the terminator
};

// The process-wide consoles: engine messages, messages for the game's author,
// and early start-up text (discarded unless -debugoutput routes it).
extern tagIConsole* g_pDebugConsole;
extern tagIConsole* g_pReleaseConsole;
extern tagIConsole* g_pStartupConsole;

// Routing settings, shared by every TConsole. They may change while other
// threads print; each message sees either the old or the new setting.

// Data files of major version 2 and later: output is cut to the formatting
// buffer and line ends are normalised; older ones print straight to stdout.
void Console_SetNewGeneration(bool on);

// Receives every formatted message (the debug overlay's log window); null for
// none. It is called from whichever thread prints, outside the console lock.
using ConsoleOutputHook = void (*)(const char* text);
void Console_SetOutputHook(ConsoleOutputHook hook);

// Copies every message to the system debugger output ("-outputdebugstring",
// debug_event "OutputDebugOn"/"OutputDebugOff").
void Console_SetOutputDebugString(bool on);

// Log files, opened in append mode and closed again for every message. A null
// or empty path turns the file off.
void Console_SetOutputFile(const char* path);      // "-output": release console
void Console_SetDebugOutputFile(const char* path); // "-debugoutput": debug console

// "-debugoutput": start-up trace text goes to the debug console from now on.
void Console_RouteStartupToDebug();

// Size of the formatting buffer; longer messages are cut to one byte less.
constexpr int CONSOLE_BUFFER_SIZE = 4096;
