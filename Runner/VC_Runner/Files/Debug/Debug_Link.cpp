/*
 * Serves one remote debugger client over a loopback socket and carries out its breakpoints, pauses
 * and steps inside the virtual machine. Debug_PollServer accepts the client, checks its login and
 * passes complete requests to ProcessDebugPacket; requests act by changing g_DebugLink and the
 * breakpoint table. Breakpoints work by swapping an instruction word for kDebugBreakWord, so the
 * table holds the real word and the swaps are undone around anything that needs the true code.
 * Debug_VMCheck is the interpreter's entry: it recognises break words and finished steps, then
 * waits in Debug_PausedLoop, which keeps polling until a request resumes the game.
 */
#include "Files/Debug/Debug_Link.h"

#include "Files/Base/Console.h"
#include "Files/Code/Code.h"
#include "Files/Code/VM.h"
#include "Files/Debug/Debug_Expression.h"
#include "Files/Debug/Debug_Messages.h"
#include "Files/Debug/Debug_NetworkInterface.h"
#include "Files/Debug/Profiler.h"
#include "Files/Graphics/Display.h"
#include "Files/IO/DataReader.h"
#include "Files/IO/IO_Init.h"
#include "Files/Networking/SocketFraming.h"
#include "Files/Object/Instance.h"
#include "Files/Option/CommandLine.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Main.h"
#include "Files/Runner/Header.h"
#include "Orvane.h"
#include "Platform/Timing.h"
#include "Host/Net.h"
#include "Win32/Win32.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

DebugLinkState g_DebugLink;
uint8_t g_DebugVMCheck = 0;

float Debug_GetMeasuredFrameRate();

namespace
{
DebugBreakpoint g_Table[kDebugBreakpointCount];
// Break words are written into code (applied and not taken back).
bool g_WordsLive = false;
// A break took the words back; they go in again before the next instruction.
bool g_ReapplyPending = false;
// Instruction checks since Debug_VMCheck last looked at the clock.
int32_t g_PollCount = 0;
// Kept in step with the occupied slots of g_Table, so that Debug_ForgetCode and Debug_Service can
// tell an empty table without scanning it.
int32_t g_UsedEntries = 0;

// Held on the heap through g_Server; the packet cutter keeps a pointer to state, so the object
// must stay where it is while the cutter lives.
struct Server
{
    int listenHandle = -1;
    int client = -1;
    // The client's login: 1 its reply to the greeting is awaited, 2 logged in
    // (a debugger), 3 refused and dropped once the read ends.
    int state = 0;
    // Made anew for each accepted client, so half a packet left by the previous one cannot run
    // into the next stream.
    std::unique_ptr<NetFraming::PacketCutter> cutter;
    std::vector<uint8_t> receive;
};
std::unique_ptr<Server> g_Server;
// The server is polled by the main thread and, while a modal dialog runs, by
// the debugger thread; never by both at once.
std::recursive_mutex g_ServerLock;

// The stop flag is read and written under termMutex; the object must outlive the thread, which
// works through a plain pointer to it.
struct DebuggerThread
{
    std::thread thread;
    std::mutex termMutex; // "TermMutex"
    bool stop = false;
};
std::unique_ptr<DebuggerThread> g_Thread;

// Must run after any change to the four conditions it reads. A stale zero would let the
// interpreter pass break words and steps without calling Debug_VMCheck.
void UpdateVMCheck()
{
    g_DebugVMCheck = (g_WordsLive || g_ReapplyPending || g_DebugLink.stepKind >= 0 || g_DebugLink.connected) ? 1 : 0;
    // A run in a chain of fast handlers looks at the check when its loop next runs.
    if (g_DebugVMCheck) VM_BreakChains();
}

uint32_t* WordAt(uint64_t address)
{
    return reinterpret_cast<uint32_t*>(uintptr_t(address));
}

// The instruction word as the code was written, looking through break words.
uint32_t OriginalWord(const uint32_t* p)
{
    const uint32_t w = *p;
    if (w != kDebugBreakWord) return w;
    // A break word hides the instruction's type bits, so the table is searched by address. A break
    // word that no entry owns is returned as it stands.
    for (const DebugBreakpoint& b : g_Table)
        if (b.address == uint64_t(uintptr_t(p))) return b.savedWord;
    return w;
}

// Passing kDebugFreeAddress finds the first free slot, which is how Debug_AddBreakpoint allocates;
// null then means the table is full.
DebugBreakpoint* FindEntry(uint64_t address)
{
    for (DebugBreakpoint& b : g_Table)
        if (b.address == address) return &b;
    return nullptr;
}

void ServerClientGone()
{
    // The code gets its real words back before the pause is lifted, so the game does not resume
    // into breakpoints nobody is left to answer.
    Debug_ClearAllBreakpoints();
    Debug_SetPaused(false);
    Debug_SetConnected(false);
}

// Closes the client; only one that had logged in was a debugger.
void DropClient(Server& s)
{
    if (s.client < 0) return;
    Host::Net::Close(s.client);
    s.client = -1;
    // The handle and state are reset before ServerClientGone runs, so a nested call to DropClient
    // finds no client and returns.
    const bool debugger = s.state == 2;
    s.state = 0;
    if (debugger) ServerClientGone();
}

// A connecting peer answers the greeting with the engine's login words
// before anything it sends is taken as a debugger request.
void Login(Server& s, const uint8_t* bytes, size_t size)
{
    DataReader r(bytes, size);
    // The reply must hold both signature words followed by the value 16. A refusal only sets state
    // 3, because this runs inside the cutter's Feed; Debug_PollServer closes the socket once Feed
    // has returned.
    const bool ok = r.U32(0) == NetFraming::kSignature1 && r.U32(4) == NetFraming::kSignature2 && r.U32(8) == 16 &&
                    r.ok();
    if (!ok)
    {
        g_pDebugConsole->Output("ERROR: login failed\n");
        s.state = 3;
        return;
    }
    const std::vector<uint8_t> answer = NetFraming::BuildAnswer();
    // A partly sent answer counts as a failed login too.
    if (Host::Net::Send(s.client, answer.data(), answer.size()) < long(answer.size()))
    {
        s.state = 3;
        return;
    }
    s.state = 2;
    Debug_SetConnected(true);
}

// Sums call depth over all nested contexts, so steps compare correctly across them. A context with
// callDepth 2 above one with callDepth 0 gives 3 + 1 = 4.
int32_t TotalDepth()
{
    int32_t depth = 0;
    for (VMContext* c = g_VMCurrentContext; c; c = c->previous)
        depth += 1 + c->callDepth;
    return depth;
}
} // namespace

// ---------------------------------------------------------------------------
// Breakpoint table

bool Debug_IsCodeAddress(uint64_t address)
{
    // kDebugFreeAddress marks empty slots and can never be a breakpoint; instruction words lie on
    // 4-byte boundaries.
    if (address == 0 || address == kDebugFreeAddress || (address & 3)) return false;
    for (CCode* code = g_pFirstCode; code; code = code->m_pNext)
    {
        const VMBuffer* b = code->m_code;
        if (!b || !b->m_pBuffer || b->m_size <= 0) continue;
        const uint64_t begin = uint64_t(uintptr_t(b->m_pBuffer));
        // Only whole words count: a size of 10 is walked as 8 bytes.
        const uint64_t size = uint64_t(b->m_size) & ~uint64_t(3);
        if (address < begin || address >= begin + size) continue;
        // Only the start of an instruction: operands are never patched.
        uint64_t o = 0;
        // Instructions vary in length, so their starts can be found only by walking from the
        // beginning of the block. Bit 30 says that an operand follows: with an 8-byte operand the
        // next instruction is 12 bytes on. Lengths come from OriginalWord, since a break word has
        // that bit set and would give the wrong size.
        while (o < size)
        {
            if (begin + o == address) return true;
            const uint32_t w = OriginalWord(b->m_pBuffer + (o >> 2));
            o += 4 + ((w & 0x40000000u) ? uint64_t(g_VMOperandSize[(w >> 16) & 15]) : 0);
        }
        return false;
    }
    return false;
}

void Debug_AddBreakpoint(uint64_t address, uint32_t conditionLength, const uint8_t* condition)
{
    // An address already in the table keeps its entry and its old condition; changing a condition
    // takes a clear followed by an add. Bad addresses and a full table are ignored without a
    // reply.
    if (FindEntry(address)) return;
    if (!Debug_IsCodeAddress(address)) return;
    DebugBreakpoint* entry = FindEntry(kDebugFreeAddress);
    if (!entry) return;
    // The word is saved but the code is not patched here; that waits for
    // Debug_ApplyBreakpointWords.
    entry->savedWord = OriginalWord(WordAt(address));
    entry->address = address;
    ++g_UsedEntries;
    // A condition that is empty or longer than kDebugMaxCondition is not stored, which leaves a
    // breakpoint that stops every time.
    entry->condition.clear();
    if (condition && conditionLength > 0 && conditionLength <= kDebugMaxCondition)
        entry->condition.assign(condition, condition + conditionLength);
}

void Debug_ClearBreakpoint(uint64_t address)
{
    // Without this test the search would match a free slot and g_UsedEntries would be lowered for
    // nothing.
    if (address == kDebugFreeAddress) return;
    DebugBreakpoint* entry = FindEntry(address);
    if (!entry) return;
    // A live break word would otherwise stay behind in the code.
    if (g_WordsLive && *WordAt(address) == kDebugBreakWord) *WordAt(address) = entry->savedWord;
    entry->address = kDebugFreeAddress;
    entry->savedWord = 0;
    entry->condition.clear();
    --g_UsedEntries;
}

void Debug_ResetBreakpointTable()
{
    // The entries hold the only copy of the overwritten words, so the code is restored before they
    // are wiped.
    Debug_RestoreBreakpointWords();
    for (DebugBreakpoint& b : g_Table)
        b = DebugBreakpoint{};
    g_UsedEntries = 0;
    g_WordsLive = false;
    g_ReapplyPending = false;
    UpdateVMCheck();
}

void Debug_ClearAllBreakpoints()
{
    Debug_ResetBreakpointTable();
}

void Debug_ApplyBreakpointWords()
{
    // While suspended the entries stay in the table but no code is patched.
    if (g_DebugLink.suspended) return;
    bool any = false;
    for (const DebugBreakpoint& b : g_Table)
        if (b.address != kDebugFreeAddress)
        {
            *WordAt(b.address) = kDebugBreakWord;
            any = true;
        }
    // Saved words are not read again here, so applying twice in a row does no harm. An empty table
    // leaves the live flag false.
    g_WordsLive = any;
    UpdateVMCheck();
}

bool Debug_BreakWordsLive()
{
    return g_WordsLive;
}

void Debug_RestoreBreakpointWords()
{
    // Writes through every used address, which is why Debug_ForgetCode has to remove entries
    // before their code is freed.
    if (!g_WordsLive) return;
    for (const DebugBreakpoint& b : g_Table)
        if (b.address != kDebugFreeAddress) *WordAt(b.address) = b.savedWord;
    g_WordsLive = false;
    UpdateVMCheck();
}

void Debug_RefreshBreakpoints()
{
    if (g_Server && g_DebugLink.suspended)
    {
        // The flag has to go first, as Debug_ApplyBreakpointWords does nothing while it is set.
        g_DebugLink.suspended = false;
        Debug_ApplyBreakpointWords();
    }
}

void Debug_ForgetCode(const uint32_t* words, int32_t size)
{
    // Call this while the buffer is still allocated, because it may write to it. The size is in
    // bytes and the range excludes its end: 16 bytes at 0x1000 cover 0x1000 to 0x100F.
    if (!words || size <= 0 || g_UsedEntries == 0) return;
    const uint64_t begin = uint64_t(uintptr_t(words));
    const uint64_t end = begin + uint64_t(size);
    for (DebugBreakpoint& b : g_Table)
        if (b.address != kDebugFreeAddress && b.address >= begin && b.address < end)
        {
            if (*WordAt(b.address) == kDebugBreakWord) *WordAt(b.address) = b.savedWord;
            b = DebugBreakpoint{};
            --g_UsedEntries;
        }
}

const DebugBreakpoint* Debug_GetBreakpoints()
{
    // Free slots are included; a reader skips those whose address is kDebugFreeAddress.
    return g_Table;
}

int32_t Debug_UsedBreakpointCount()
{
    int32_t n = 0;
    for (const DebugBreakpoint& b : g_Table)
        n += b.address != kDebugFreeAddress;
    return n;
}

void Debug_SetBreakpoints(const uint8_t* request, size_t length)
{
    DataReader r(request, length);
    // The count is read at byte 16 and the entries begin at byte 20. Each has an 8-byte address
    // and a 4-byte set flag; from major version 2 a 4-byte length and that many condition bytes
    // follow, unpadded. A 5-byte condition thus makes an entry of 21 bytes.
    size_t pos = 12;
    const uint32_t count = r.U32(pos + 4);
    pos += 8;
    g_DebugLink.breakpointsChanged = true;
    const bool withConditions = g_Header.major >= 2;
    // Words are taken back while the table changes, so saved words are the real ones.
    const bool live = g_WordsLive;
    Debug_RestoreBreakpointWords();
    // The count comes from the peer, so the loop also ends when fewer than 12 bytes remain.
    // Entries handled before that point stay in effect.
    for (uint32_t i = 0; i < count && r.Has(pos, 12); ++i)
    {
        const uint64_t address = r.U64(pos);
        const uint32_t set = r.U32(pos + 8);
        pos += 12;
        uint32_t conditionLength = 0;
        const uint8_t* condition = nullptr;
        if (withConditions)
        {
            conditionLength = r.U32(pos);
            pos += 4;
            condition = r.Has(pos, conditionLength) ? request + pos : nullptr;
            if (!condition) break; // a length past the request: the list ends here
            pos += conditionLength;
        }
        // 1 adds and 0 clears; any other value is passed over.
        if (set == 1)
            Debug_AddBreakpoint(address, withConditions ? conditionLength : 0, condition);
        else if (set == 0)
            Debug_ClearBreakpoint(address);
    }
    if (live || g_Server) Debug_ApplyBreakpointWords();
}

// ---------------------------------------------------------------------------
// Server

bool Debug_StartServer(uint16_t port)
{
    std::lock_guard<std::recursive_mutex> lock(g_ServerLock);
    // A second call succeeds without looking at the port; the first listener stays.
    if (g_Server) return true;
    const int handle = Host::Net::ListenLoopback(port, 1);
    if (handle < 0)
    {
        g_pReleaseConsole->Output("Debugger: cannot listen on port %d\n", int(port));
        return false;
    }
    g_Server = std::make_unique<Server>();
    g_Server->listenHandle = handle;
    Debug_SetConsoleCapture(true);
    g_pReleaseConsole->Output("Debugger: listening on 127.0.0.1 port %d\n", int(Host::Net::LocalPort(handle)));
    return true;
}

void Debug_StopServer()
{
    std::lock_guard<std::recursive_mutex> lock(g_ServerLock);
    if (!g_Server) return;
    // The client goes first, so that a debugger's breakpoints and pause are undone before the
    // server object is destroyed.
    DropClient(*g_Server);
    Host::Net::Close(g_Server->listenHandle);
    g_Server.reset();
    Debug_SetConsoleCapture(false);
}

bool Debug_HasServer()
{
    return g_Server != nullptr;
}

uint16_t Debug_ServerPort()
{
    return g_Server ? Host::Net::LocalPort(g_Server->listenHandle) : 0;
}

void Debug_SendReply(const uint8_t* bytes, size_t size)
{
    // The lock is recursive, so a reply sent while Debug_PollServer holds it on the same thread
    // does not block.
    std::lock_guard<std::recursive_mutex> lock(g_ServerLock);
    if (!g_Server || g_Server->client < 0) return;
    if (Host::Net::Send(g_Server->client, bytes, size) < 0) DropClient(*g_Server);
}

void Debug_PollServer()
{
    std::lock_guard<std::recursive_mutex> lock(g_ServerLock);
    if (!g_Server) return;
    Server& s = *g_Server;
    // New connections are accepted only when there is no client, which keeps the link to one at a
    // time. The greeting goes out at once and state 1 makes the first packet count as the login.
    if (s.client < 0)
    {
        s.client = Host::Net::Accept(s.listenHandle);
        if (s.client < 0) return;
        s.cutter = std::make_unique<NetFraming::PacketCutter>(true, false, -1);
        s.state = 1;
        s.cutter->SetStateProbe(&s.state);
        if (Host::Net::Send(s.client, NetFraming::kGreeting, NetFraming::kGreetingSize) <
            long(NetFraming::kGreetingSize))
        {
            DropClient(s);
            return;
        }
    }
    // A poll takes what was waiting when it began: a debugger that keeps
    // sending waits for the next poll instead of holding this one.
    const int first = Host::Net::BytesAvailable(s.client);
    for (bool again = false;; again = true)
    {
        // A request may have closed the link or stopped the server.
        if (!g_Server || g_Server->client < 0) return;
        const int available = again ? Host::Net::BytesAvailable(s.client) : first;
        // The buffer only grows. The spare 16384 bytes leave room for data arriving after the size
        // was asked, and keep it non-empty when nothing is waiting.
        if (s.receive.size() < size_t(available) || s.receive.empty())
            s.receive.resize(size_t(available) + 16384);
        uint8_t* chunk = s.receive.data();
        const long n = Host::Net::Receive(s.client, chunk, s.receive.size());
        // -2 leaves the client connected until the next poll; zero or any other negative result
        // drops it.
        if (n == -2) return;
        if (n <= 0)
        {
            DropClient(s);
            s.cutter.reset();
            return;
        }
        s.cutter->Feed(chunk, size_t(n),
                       [](const uint8_t* payload, size_t size)
                       {
                           if (!g_Server || g_Server->client < 0) return;
                           if (g_Server->state == 1) return Login(*g_Server, payload, size);
                           if (g_Server->state != 2) return;
                           // Only debugger requests; the engine's own packets mean nothing here.
                           DataReader r(payload, size);
                           if (size >= 16 && r.U32(0) == NetFraming::kDebugMagic &&
                               r.U32(4) == NetFraming::kDebugHeaderSize)
                               ProcessDebugPacket(payload, size);
                       });
        // A refused login, or a stream the cutter could not make sense of, ends the connection.
        if (g_Server && g_Server->client >= 0 &&
            (s.state == 3 || (s.cutter && s.cutter->Held() > NetFraming::kMaxPacketSize)))
        {
            DropClient(s);
            return;
        }
        // With first at 5000, a read of 5000 or more ends the poll, while a read of 3000 goes
        // round again.
        if (n >= first) return;
    }
}

// ---------------------------------------------------------------------------
// Pause, connection, service

void Debug_SetPaused(bool paused)
{
    Profiler_SetPaused(&g_Profiler, paused);
    g_DebugLink.paused = paused;
    g_RunGlobals.debuggerPaused = paused;
    // Forgets where the last step began, so the next line reached cannot be mistaken for the
    // starting one.
    g_DebugLink.stepLine = -1;
    g_DebugLink.stepSource = nullptr;
    if (!paused && !Win32_GetSharedRunnerBlock().inFullScreenState && g_RunnerOwnsWindow) Win32_BringWindowToFront();
}

void Debug_SetConnected(bool connected)
{
    g_DebugLink.connected = connected;
    if (connected)
    {
        // Code prepared before the attach loses its fused groups, so that
        // breakpoints and steps stop on every instruction of it.
        VMBuffer_PrepareAllForDebugger();
        g_pReleaseConsole->Output("Debugger connected\n");
    }
    else
    {
        g_pReleaseConsole->Output("Debugger disconnected\n");
        // What the debugger may have changed is put back: waits are timed again, remote profiling
        // is off, and a step in progress is dropped, which would otherwise keep the instruction
        // check switched on.
        g_FrameTiming.timedWaits = true;
        Profiler_SetRemote(&g_Profiler, false);
        g_DebugLink.stepKind = -1;
    }
    UpdateVMCheck();
}

bool Debug_IsConnected()
{
    return g_DebugLink.connected;
}

void Debug_PickInstance()
{
    const int32_t state = IO_GetMouseButton(0);
    // Acts on a change of the button, not on its being held, so one press picks once. Pressing
    // where nothing is hit leaves pickedId at -1.
    if (state == g_DebugLink.lastMouseState) return;
    g_DebugLink.lastMouseState = state;
    if (state == 0) return;
    g_DebugLink.pickedId = -1;
    CRoom* room = Room_GetCurrent();
    if (!room) return;
    const float x = Window_MouseRoomX(0);
    const float y = Window_MouseRoomY(0);
    for (CInstance* i = room->m_active.head; i; i = i->m_pNext)
    {
        if (i->m_instanceFlags & INST_NOT_LIVE) continue;
        // The first hit in the order of the active list wins.
        if (i->CollisionPoint(x, y, true))
        {
            g_DebugLink.pickedId = i->m_id;
            return;
        }
    }
}

int32_t Debug_PausedLoop()
{
    // The flags are set directly because Debug_SetPaused would also clear the step's starting line
    // and source.
    g_DebugLink.paused = true;
    g_RunGlobals.debuggerPaused = true;
    for (;;)
    {
        Debug_PickInstance();
        g_DebugLink.lastServiceTime = Timing_GetTime();
        Win32_ProcessMessages();
        Debug_PollServer();
        // Tested before the paused flag, so a request that both resumes and steps is reported as a
        // step. A debugger that disconnects clears the flag through DropClient, which ends the
        // wait with 0.
        if (g_DebugLink.stepKind >= 0) return 1;
        if (!g_DebugLink.paused || g_QuitRequested || !g_Server) return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

void Debug_Service()
{
    if (!g_Server) return;
    g_DebugLink.lastServiceTime = Timing_GetTime();
    const bool live = g_WordsLive;
    // Requests are handled with the real words in the code. Afterwards the break words return if
    // they were live before or if the table has entries, which covers breakpoints added by this
    // poll.
    Debug_RestoreBreakpointWords();
    Debug_PollServer();
    if (live || g_UsedEntries > 0) Debug_ApplyBreakpointWords();
    // A paused game adds no frame rate samples.
    if (g_DebugLink.paused)
    {
        Debug_PickInstance();
        if (g_DebugLink.paused) return;
    }
    const float fps = Debug_GetMeasuredFrameRate();
    // From major version 2 single samples are kept, and those past 128 are dropped until the
    // record is emptied. Older versions keep a sum and a count: 60 and 30 give 90 over 2, a mean
    // of 45.
    if (g_Header.major >= 2)
    {
        if (g_DebugLink.fpsRecord.size() < 128) g_DebugLink.fpsRecord.push_back(fps);
    }
    else
    {
        g_DebugLink.fpsSum += fps;
        ++g_DebugLink.fpsCount;
    }
    // A quit request waits until the debugger has disconnected before the server stops.
    if (!g_DebugLink.connected && g_DebugLink.quitRequest)
    {
        g_pReleaseConsole->Output("Killing debug server\n");
        g_DebugLink.quitRequest = false;
        Debug_StopServer();
    }
}

void Debug_StartThread()
{
    // Pauses the profiler even when the thread already runs; Debug_StopThread lifts that pause.
    Profiler_SetPaused(&g_Profiler, true);
    if (g_Thread) return;
    g_Thread = std::make_unique<DebuggerThread>();
    DebuggerThread* t = g_Thread.get();
    t->thread = std::thread(
        [t]()
        {
            for (;;)
            {
                Debug_PollServer();
                {
                    // The flag is tested after the poll, so a stop set during the sleep still
                    // allows one last poll.
                    std::lock_guard<std::mutex> lock(t->termMutex);
                    if (t->stop) return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(16));
            }
        });
}

void Debug_StopThread()
{
    Profiler_SetPaused(&g_Profiler, false);
    if (!g_Thread) return;
    {
        std::lock_guard<std::mutex> lock(g_Thread->termMutex);
        g_Thread->stop = true;
    }
    // Joined after termMutex is released, since the thread needs it to read stop. The caller must
    // not hold g_ServerLock either, or the thread could wait in its poll for ever.
    if (g_Thread->thread.joinable()) g_Thread->thread.join();
    g_Thread.reset();
}

void Debug_WaitForDebugger()
{
    if (!g_DebugLink.waitRequest || !g_Server) return;
    g_pReleaseConsole->Output("Waiting for debugger to connect...\n");
    // Also ends when the game quits or the server stops, so start-up cannot hang on a debugger
    // that never comes.
    while (g_Server && (g_DebugLink.waitRequest || !g_DebugLink.connected) && !g_QuitRequested)
    {
        Debug_Service();
        if (g_DebugLink.connected) g_DebugLink.waitRequest = false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void Debug_InitRemoteInterface()
{
    // The link exists only on request, and then only for this machine.
    if (g_RunnerOptions.debuggerLink) Debug_StartServer(kDebugDefaultPort);
}

// ---------------------------------------------------------------------------
// The virtual machine's side

void Debug_VMCheck(VMContext* c, int32_t offset)
{
    // After a break the code ran one instruction with its real word; the next check patches the
    // table in again. This comes before the word is read, so a breakpoint on this very instruction
    // is still seen.
    if (g_ReapplyPending)
    {
        g_ReapplyPending = false;
        if (g_Server) Debug_ApplyBreakpointWords();
        UpdateVMCheck();
    }
    const uint32_t* at = c->Buffer()->m_pBuffer + (offset >> 2);
    bool stop = false;
    bool isBreak = false;
    if (*at == kDebugBreakWord)
    {
        isBreak = true;
        stop = true;
        const DebugBreakpoint* entry = FindEntry(uint64_t(uintptr_t(at)));
        // The condition is copied before it runs, so the bytes stay valid even if the table entry
        // changes meanwhile. The number starts at 1.0, which stops the game if no number is
        // stored.
        if (entry && !entry->condition.empty() && g_Header.major >= 2)
        {
            // The game runs on only when the condition evaluates to 0.5 or less;
            // a condition that fails stops it.
            const std::vector<uint8_t> condition = entry->condition;
            RValue value;
            RValue_InitUnset(&value);
            if (Debug_RunConditionCode(&value, condition.data(), condition.size()))
            {
                double number = 1.0;
                Debug_NumberOf(value, &number);
                stop = number > 0.5;
            }
            RValue_Free(&value);
        }
    }
    else if (g_DebugLink.stepKind >= 0 && c->Source() && *c->Source())
    {
        const VMLineEntry* entry = Debug_FindLineEntry(c->Lines(), offset);
        const int32_t line = Debug_GetLineNumber(entry, c->Source(), nullptr);
        // Sources are compared by pointer. A step cannot end on the line it started from, however
        // many instructions that line has.
        const bool sameLine = c->Source() == g_DebugLink.stepSource && line == g_DebugLink.stepLine;
        if (!sameLine)
        {
            const int32_t depth = TotalDepth();
            // Into stops at any new line. Over needs a depth no greater than at the start: from
            // depth 3, lines of a called function at depth 4 run on. Out also requires a different
            // source.
            switch (g_DebugLink.stepKind)
            {
            case 0:
                stop = true;
                break;
            case 1:
                stop = depth <= g_DebugLink.stepDepth;
                break;
            default:
                stop = depth <= g_DebugLink.stepDepth && c->Source() != g_DebugLink.stepSource;
                break;
            }
        }
    }
    // The clock is read once in 20000 checks to keep the cost low. This serves the debugger during
    // a long script that does not reach the end of the frame.
    if (g_DebugLink.connected && ++g_PollCount >= 20000)
    {
        g_PollCount = 0;
        if (Timing_GetTime() - g_DebugLink.lastServiceTime > 500000) Debug_Service();
    }
    if (isBreak)
    {
        // The real word has to be back before this instruction executes, whether or not the
        // condition stopped the game.
        Debug_RestoreBreakpointWords();
        g_ReapplyPending = true;
        UpdateVMCheck();
    }
    // The server is tested again because the service above may have stopped it. The old step is
    // cleared first, as Debug_PausedLoop returns at once while stepKind is set.
    if (stop && g_Server)
    {
        g_DebugLink.stepKind = -1;
        Profiler_SetPaused(&g_Profiler, true);
        Debug_PausedLoop();
        UpdateVMCheck();
    }
    // The instruction about to run is always the real one, even when the
    // debugger set a breakpoint on it while the game waited here.
    if (*at == kDebugBreakWord && g_WordsLive)
    {
        Debug_RestoreBreakpointWords();
        g_ReapplyPending = true;
        UpdateVMCheck();
    }
}

bool Debug_HandError(const char* text)
{
    if (!g_DebugLink.connected || !g_Server) return false;
    // The text is stored before the wait, so that requests served during the pause can fetch it.
    // True is returned once the pause has ended.
    Debug_SetLastError(text);
    g_DebugLink.stepKind = -1;
    Debug_PausedLoop();
    return true;
}
