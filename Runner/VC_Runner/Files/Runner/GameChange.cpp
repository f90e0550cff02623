#include "Files/Runner/GameChange.h"

#include "Files/Base/Console.h"
#include "Files/Base/GC.h"
#include "Files/Base/Utf8.h"
#include "Files/Buffer/Buffer_Init.h"
#include "Files/Code/ArgAccess.h"
#include "Files/Code/Function.h"
#include "Files/Graphics_API/Graphics_Init.h"
#include "Files/IO/SaveArea.h"
#include "Files/Option/CommandLine.h"
#include "Files/Sound/Audio_Init.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Host/Process.h"
#include "Platform/Mutex.h"
#include "Platform/Timing.h"
#include "Win32/Win32.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <new>

void (*g_pGameChangeExit)(int code) = std::exit;

namespace
{
// The longest text game_change takes, in characters, and the longest program
// path; longer ones are refused rather than cut.
constexpr uint32_t kMaxText = 1023;
constexpr size_t kMaxPath = 4095;

struct InputRecord
{
    uint32_t message;
    uint32_t reserved;
    uint64_t wParam;
    int64_t lParam;
};
static_assert(sizeof(InputRecord) == 24, "read by another process");

struct State
{
    SharedRunnerBlock local;
    SharedRunnerBlock* block = &local;
    int blockFd = -1;
    bool mapped = false;
    int inputRead = -1;  // the channel as a reader: every runner but the owner
    int inputWrite = -1; // the channel as a writer: the window owner only
    Thread reader = {};
};
State g_state;

// Parses a descriptor number written in hexadecimal; -1 when it is not one.
int ParseHandle(const std::string& text)
{
    if (text.empty() || text.size() > 8) return -1;
    char* end = nullptr;
    errno = 0;
    const unsigned long long v = std::strtoull(text.c_str(), &end, 16);
    if (errno != 0 || *end != '\0' || v > 0x7FFFFFFFull) return -1;
    return int(v);
}

void PostRecord(const InputRecord& r)
{
    Host_PostThreadMessage(r.message, HostWParam(r.wParam), HostLParam(r.lParam));
}

// The input thread's half of the channel: each record becomes a thread
// message of this runner's queue, handled by the message pump.
intptr_t ReaderMain(Thread*)
{
    InputRecord r;
    while (Host_ReadPipe(g_state.inputRead, &r, sizeof r))
        if (r.message != kRunnerResumeMessage) PostRecord(r);
    return 0;
}

// A child is held until the window owner has freed its game: input that
// arrives before is kept, in order. An owner that has gone away (end of the
// pipe) holds nobody.
void WaitForResume()
{
    InputRecord r;
    while (Host_ReadPipe(g_state.inputRead, &r, sizeof r))
    {
        if (r.message == kRunnerResumeMessage) break;
        PostRecord(r);
    }
    Thread::Start(&g_state.reader, ReaderMain, nullptr, "Runner Input Thread", 1);
}

void AdoptInputChannel()
{
    std::string text;
    if (!Host_GetEnvironment(kRunnerInputVariable, &text)) return;
    Host_UnsetEnvironment(kRunnerInputVariable);
    const int fd = ParseHandle(text);
    // Without the channel the child still runs; it only gets no forwarded input.
    if (!Host_KeepDescriptorPrivate(fd)) return;
    g_state.inputRead = fd;
    WaitForResume();
}

void CreateBlock()
{
    State& s = g_state;
    int error = 0;
    const int fd = Host_CreateSharedMemory(sizeof(SharedRunnerBlock), &error);
    if (fd < 0)
    {
        g_pDebugConsole->Output(
            "Unable to create file mapping for SharedRunnerBlock (error %u), game_change() "
            "will be unavailable\n",
            unsigned(error));
        s.local = SharedRunnerBlock{};
        return;
    }
    void* p = Host_MapSharedMemory(fd, sizeof(SharedRunnerBlock), &error);
    if (!p)
    {
        g_pDebugConsole->Output(
            "Unable to map SharedRunnerBlock (error %u), game_change() will be unavailable\n",
            unsigned(error));
        Host_CloseDescriptor(fd);
        s.local = SharedRunnerBlock{};
        return;
    }
    s.block = new (p) SharedRunnerBlock{};
    s.blockFd = fd;
    s.mapped = true;
}

std::string Hex(int fd)
{
    char text[32];
    std::snprintf(text, sizeof text, "%llX", static_cast<unsigned long long>(fd));
    return text;
}

// Whole text lengths in characters, as the system's wide texts count them.
bool TooLong(const char* text)
{
    return text && UTF8_Length(text) > kMaxText;
}

bool ResolveFolder(const char* program, const char* folder, std::string* out)
{
    if (program[0] != '\0')
    {
        *out = folder ? folder : "";
        return true;
    }
    // The folder text is appended as it stands: a game passes its own
    // separator. The result is resolved like every path a script names and
    // may not leave the current folder unless the sandbox is off.
    const std::string cwd = File_GetCurrentDirectory();
    std::string joined = cwd + (folder ? folder : "");
    g_pDebugConsole->Output("Setting workingdir to %s\n", joined.c_str());
    const std::string full = Path_Normalise(joined);
    if (full.size() > kMaxPath || (!IO_GetSandboxOff() && !Path_StaysInside(full, cwd)))
    {
        g_pDebugConsole->Output("Error! not allowing file operation with filename '%s'.\n", joined.c_str());
        return false;
    }
    *out = full;
    return true;
}

// Every file or folder a child is told to read or write ("-game X",
// "-output X", ..., X relative to the child's folder) must be one this game
// may reach itself: inside that folder, or the bundle (reads) or save area
// (writes), or on the matching allow list.
bool PathsAllowed(const std::vector<std::string>& tokens, const std::string& folder)
{
    if (IO_GetSandboxOff()) return true;
    const std::string base = folder.empty() ? File_GetCurrentDirectory() : folder;
    if (base.empty()) return false;
    const std::vector<std::string> rest(tokens.begin() + (tokens.empty() ? 0 : 1), tokens.end());
    for (const CommandLinePath& p : Runner_CommandLinePaths(rest))
    {
        const bool writes = p.use == CommandLinePathUse::Writes;
        const std::string full = Path_Absolute(p.path, base);
        const std::string& area = writes ? Win32_GetSavePrefix() : Win32_GetBundleFolder();
        if (Path_StaysInside(full, base) || (!area.empty() && Path_StaysInside(full, area)) ||
            IO_AllowListContains(writes ? IO_WRITE_LIST : IO_READ_LIST, full.c_str()))
            continue;
        g_pDebugConsole->Output("Error! not allowing file operation with filename '%s'.\n", full.c_str());
        return false;
    }
    return true;
}

// The window owner frees its game's heavy state before the child runs.
void ReleaseGame()
{
    AudioInterface_Shutdown();
    Graphics_Shutdown();
    Buffer_FreeAll();
    GC_Reset();
    DS_FreeAll();
    GC_CollectAll();
    GC_ResetGenerations();
}

void LeaveFullScreen()
{
    SharedRunnerBlock& block = *g_state.block;
    if (!block.fullScreen) return;
    g_pDebugConsole->Output(
        "WARNING: game_change() called while in full-screen mode! This will not transition "
        "cleanly due to mode switching. Use of windowed/borderless full-screen is suggested "
        "instead.\n");
    if (HostWindow* window = Win32_GetMainWindow())
    {
        Host_SetStyle(window, HostWindowStyle::Borderless);
        Host_SetWindowPosition(window, 0, 0);
        int32_t w = 0, h = 0;
        if (Host_GetScreenSize(window, &w, &h)) Host_SetClientSize(window, w, h);
    }
    block.inFullScreenState = 0;
    // The child takes full screen over.
    block.fullScreen = 1;
}

bool Resume()
{
    const InputRecord r{kRunnerResumeMessage, 0, 0, 0};
    return Host_WritePipe(g_state.inputWrite, &r, sizeof r);
}

} // namespace

SharedRunnerBlock& Win32_GetSharedRunnerBlock()
{
    return *g_state.block;
}

bool Win32_SharedRunnerBlockIsMapping()
{
    return g_state.mapped;
}

void Win32_InitSharedRunnerBlock()
{
    State& s = g_state;
    std::string text;
    if (Host_GetEnvironment(kRunnerBlockVariable, &text))
    {
        // A child runner: the block is its parent's.
        const int fd = ParseHandle(text);
        int error = EBADF;
        void* p = fd < 0 ? nullptr : Host_MapSharedMemory(fd, sizeof(SharedRunnerBlock), &error);
        if (!p)
        {
            g_pDebugConsole->Output("Unable to map inherited SharedRunnerBlock (error %u)!\n",
                                    unsigned(error));
            g_pGameChangeExit(1);
            return;
        }
        Host_KeepDescriptorPrivate(fd);
        if (s.mapped && s.block != &s.local) Host_UnmapSharedMemory(s.block, sizeof(SharedRunnerBlock));
        s.block = static_cast<SharedRunnerBlock*>(p);
        s.blockFd = fd;
        s.mapped = true;
        g_RunnerOwnsWindow = false;
        // A later child must not see a stale value.
        Host_UnsetEnvironment(kRunnerBlockVariable);
        AdoptInputChannel();
        return;
    }
    if (s.mapped)
    {
        // An in-process restart keeps its block; only the window owner's
        // starts again from the defaults (a child's belongs to the chain).
        if (g_RunnerOwnsWindow) *s.block = SharedRunnerBlock{};
        return;
    }
    CreateBlock();
}

void Win32_ExportSharedRunnerBlock()
{
    const State& s = g_state;
    if (!s.mapped) return;
    Host_SetEnvironment(kRunnerBlockVariable, Hex(s.blockFd).c_str());
    if (s.inputRead >= 0) Host_SetEnvironment(kRunnerInputVariable, Hex(s.inputRead).c_str());
}

void Win32_ClearSharedRunnerBlockVariable()
{
    Host_UnsetEnvironment(kRunnerBlockVariable);
    Host_UnsetEnvironment(kRunnerInputVariable);
}

bool Win32_PostToInputThread(uint32_t message, HostWParam wParam, HostLParam lParam)
{
    const InputRecord r{message, 0, uint64_t(wParam), int64_t(lParam)};
    return Host_WritePipe(g_state.inputWrite, &r, sizeof r);
}

int32_t GameChange_StartSuccessor(const char* program, const char* arguments, const char* folder)
{
    if (!program) return -1;
    if (TooLong(program) || TooLong(arguments) || TooLong(folder))
    {
        g_pDebugConsole->Output("game_change(): text longer than %u characters refused\n",
                                unsigned(kMaxText));
        return -1;
    }
    std::string path = program;
    if (path.empty())
    {
        path = Host_GetExecutablePath();
        if (path.empty() || path.size() > kMaxText) return -1;
    }
    std::string workingFolder;
    if (!ResolveFolder(program, folder, &workingFolder)) return -1;

    HostSpawnRequest request;
    request.program = path;
    request.arguments = Runner_SplitCommandLine(arguments ? arguments : "");
    request.arguments.insert(request.arguments.begin(), path);
    request.folder = workingFolder;
    if (!PathsAllowed(request.arguments, workingFolder)) return -1;

    // The window owner opens the input channel once; a child passes on the
    // read end it inherited.
    State& s = g_state;
    if (s.mapped && s.inputRead < 0 && !Host_CreatePipe(&s.inputRead, &s.inputWrite))
        s.inputRead = s.inputWrite = -1;
    if (s.mapped) request.inherit.push_back(s.blockFd);
    if (s.mapped && s.inputRead >= 0) request.inherit.push_back(s.inputRead);

    // The owner must be able to wait for a successor that a child starts.
    if (g_RunnerOwnsWindow) Host_AdoptOrphans();
    Win32_ExportSharedRunnerBlock();
    int error = 0;
    const int32_t pid = Host_SpawnProcess(request, &error);
    if (pid < 0)
    {
        g_pDebugConsole->Output("CreateProcess() failed with error code: 0x%x\n", unsigned(error));
        Win32_ClearSharedRunnerBlockVariable();
        return -1;
    }
    Win32_ClearSharedRunnerBlockVariable();
    s.block->inputThread = uint32_t(pid);
    g_RunnerHandlesOwnInput = false;
    LeaveFullScreen();
    return pid;
}

int32_t GameChange_WaitForChain(int32_t pid)
{
    // A runner is resumed once it is known to be ours: a resume written for
    // one that cannot be waited for would stay in the channel and let the
    // next successor run before its owner has freed its game.
    bool resumed = false;
    for (;;)
    {
        int32_t code = 0;
        const HostProcessState state = Host_PollProcess(pid, &code);
        if (state == HostProcessState::Failed) return 1;
        if (state == HostProcessState::Running)
        {
            if (!resumed) resumed = Resume();
            Win32_ProcessMessages();
            Timing_Sleep(50000, false);
            continue;
        }
        const uint32_t next = g_state.block->inputThread;
        if (next == uint32_t(pid)) return 0;
        // The ended runner registered a successor: it is ours to resume and
        // wait for (orphans are adopted); one that is not cannot be.
        if (next == 0 || next > uint32_t(INT32_MAX)) return 1;
        pid = int32_t(next);
        resumed = false;
    }
}

void Win32_GameChange(const char* program, const char* arguments, const char* folder)
{
    const int32_t pid = GameChange_StartSuccessor(program, arguments, folder);
    if (pid < 0) return;
    // A child's successor waits for the window owner to resume it.
    if (!g_RunnerOwnsWindow)
    {
        g_pGameChangeExit(0);
        return;
    }
    ReleaseGame();
    // The window cannot pass to another process here; the child opens its
    // own, so the owner's is put out of sight while it waits.
    if (HostWindow* window = Win32_GetMainWindow()) Host_ShowWindow(window, false);
    g_pGameChangeExit(GameChange_WaitForChain(pid));
}
