#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

// The remote-debugger link: a loopback listener (made only when the game is
// started with -debug), one debugger client at a time, the breakpoint table
// whose break words are patched into byte code, the loop that keeps the
// window alive while the debugger holds the game, picking, the per-frame
// service and the thread that serves the link while a modal dialog blocks the
// main thread.

struct VMContext;
class IBuffer;

constexpr int32_t kDebugBreakpointCount = 255;
constexpr uint32_t kDebugBreakWord = 0xFFFF0000u;
constexpr uint64_t kDebugFreeAddress = 0xFFFFFFFFu;
// The largest condition a breakpoint keeps.
constexpr uint32_t kDebugMaxCondition = 64 * 1024;
constexpr uint16_t kDebugDefaultPort = 6509;

struct DebugBreakpoint
{
    uint32_t savedWord = 0;
    uint64_t address = kDebugFreeAddress;
    std::vector<uint8_t> condition;
};

// Link state (main thread unless said).
struct DebugLinkState
{
    bool connected = false;
    bool paused = false;
    int32_t stepLine = -1;
    const char* stepSource = nullptr; // the code position where the step began
    int32_t stepDepth = 0;
    int32_t stepKind = -1; // 0 into, 1 over, 2 out
    bool suspended = false;
    bool breakpointsChanged = false;
    bool quitRequest = false;
    bool waitRequest = false; // start-up waits for a debugger before the global initialisers
    int32_t pickedId = -1;
    int32_t lastMouseState = 0;
    int64_t lastServiceTime = 0;
    std::vector<float> fpsRecord; // major version 2 or more: at most 128
    float fpsSum = 0.0f;
    int32_t fpsCount = 0;
};
extern DebugLinkState g_DebugLink;
// Non-zero while the virtual machine must look at each instruction for the
// debugger (break words in code, a step, or a connected debugger to poll).
extern uint8_t g_DebugVMCheck;

// Breakpoint table. Addresses are checked: only the start of an instruction
// inside a live code block's byte code is accepted.
bool Debug_IsCodeAddress(uint64_t address);
void Debug_AddBreakpoint(uint64_t address, uint32_t conditionLength, const uint8_t* condition);
void Debug_ClearBreakpoint(uint64_t address);
void Debug_ResetBreakpointTable();
void Debug_ClearAllBreakpoints();
void Debug_ApplyBreakpointWords();
// Break words are in the code now.
bool Debug_BreakWordsLive();
void Debug_RestoreBreakpointWords();
void Debug_RefreshBreakpoints();
// Code about to be freed: its breakpoints are dropped, its words restored.
void Debug_ForgetCode(const uint32_t* words, int32_t size);
const DebugBreakpoint* Debug_GetBreakpoints(); // kDebugBreakpointCount entries
int32_t Debug_UsedBreakpointCount();
void Debug_SetBreakpoints(const uint8_t* request, size_t length);

// The server: listens on the loopback address only (port 0 picks a free one).
bool Debug_StartServer(uint16_t port);
void Debug_StopServer();
bool Debug_HasServer();
uint16_t Debug_ServerPort();
// Accepts a waiting client and handles every complete request it sent.
void Debug_PollServer();
// Sends a finished reply to the debugger client.
void Debug_SendReply(const uint8_t* bytes, size_t size);

void Debug_SetPaused(bool paused);
void Debug_SetConnected(bool connected);
bool Debug_IsConnected();
// 1 when a step was requested, 0 when the pause ended otherwise.
int32_t Debug_PausedLoop();
void Debug_PickInstance();
void Debug_Service();
void Debug_StartThread();
void Debug_StopThread();
void Debug_InitRemoteInterface();
// Start-up's wait: while the wait request is set, serves the link until a
// debugger has connected (which clears the request).
void Debug_WaitForDebugger();

// Around a modal dialog: the debugger thread serves a connected debugger
// while the dialog holds the main thread.
class DebuggerThreadScope
{
public:
    DebuggerThreadScope() : m_on(Debug_IsConnected())
    {
        if (m_on) Debug_StartThread();
    }
    ~DebuggerThreadScope()
    {
        if (m_on) Debug_StopThread();
    }
    DebuggerThreadScope(const DebuggerThreadScope&) = delete;
    DebuggerThreadScope& operator=(const DebuggerThreadScope&) = delete;

private:
    bool m_on;
};

// The virtual machine's side, called before an instruction while
// g_DebugVMCheck is set: puts break words back after a break, stops at
// breakpoints and steps (waiting in the paused loop) and polls the link.
void Debug_VMCheck(VMContext* c, int32_t offset);
// The error dialog hands its report to a connected debugger and waits there;
// false when no debugger is connected.
bool Debug_HandError(const char* text);
