#include "Harness.h"

#include "Files/Base/ObjectModel.h"
#include "Files/Font/Text.h"
#include "Files/Graphics/Draw.h"
#include "Files/Graphics_API/Graphics.h"
#include "Files/IO/IO_Input.h"
#include "Files/Option/CommandLine.h"
#include "Files/Run/Run.h"
#include "Files/Run/Run_Main.h"
#include "Files/Runner/Header.h"
#include "Files/Runner/PrepareGame.h"
#include "Files/Variable/Variable.h"
#include "Orvane.h"
#include "Platform/Timing.h"
#include "Win32/Win32.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace
{
Harness::LinkFn g_Link = nullptr;
int64_t g_FakeNow = 0;
int64_t g_FakeSlept = 0;

// Only the thread that installed the fake clock runs on it: engine threads
// (the collector's) keep real time, so they neither move the game's clock nor
// race on it.
std::atomic<std::thread::id> g_ClockOwner;

bool OnClockOwner()
{
    return std::this_thread::get_id() == g_ClockOwner.load(std::memory_order_relaxed);
}

int64_t FakeClockRead()
{
    if (!OnClockOwner())
        return std::chrono::duration_cast<std::chrono::microseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    // Every reading moves on, so a spinning wait always ends.
    return ++g_FakeNow;
}

void FakeSleep(int64_t micros)
{
    if (!OnClockOwner())
    {
        std::this_thread::sleep_for(std::chrono::microseconds(micros));
        return;
    }
    g_FakeNow += micros;
    g_FakeSlept += micros;
}
} // namespace

// The program's link with the compiled game, in a test process: the game
// given to the running harness, else none (an empty record).
void GameCode_Link(CodeLinkRecord* record)
{
    if (g_Link) g_Link(record);
}

namespace Harness
{
int64_t FakeNow()
{
    return g_FakeNow;
}

void SetFakeNow(int64_t micros)
{
    g_FakeNow = micros;
}

int64_t FakeSlept()
{
    return g_FakeSlept;
}

void InstallFakeClock()
{
    g_FakeNow = 1'000'000'000;
    g_FakeSlept = 0;
    g_ClockOwner.store(std::this_thread::get_id(), std::memory_order_relaxed);
    Timing_SetSource({&FakeClockRead, &FakeSleep});
    Timing_Init();
}

void UninstallFakeClock()
{
    Timing_SetSource({});
    Timing_Init();
}

HeadlessGame::HeadlessGame(std::vector<uint8_t> data, LinkFn link) : m_data(std::move(data)), m_link(link) {}

HeadlessGame::~HeadlessGame()
{
    // As the program's entry ends a run.
    if (m_started && !g_GameRunning) Run_GameEnd();
    // A game still running when the test ends has not reset its drawing
    // state; the next game in this process must not inherit it.
    g_RenderStateManager.SetDefaults();
    Text_ResetState();
    Draw_ResetState();
    g_GameRunning = false;
    Runner_Shutdown();
    Win32_ResetGlobals();
    PendingRoom = PENDING_ROOM_NONE;
    g_FrameTiming = FrameTiming{};
    g_RunnerExitCode = 0;
    g_RunnerUnhandled = false;
    g_Link = nullptr;
    g_RunnerOptions = RunnerOptions{};
    Header_Reset();
    UninstallFakeClock();
}

bool HeadlessGame::Start()
{
    InstallFakeClock();
    Runner_PreStartInit();
    // Set after pre-start, which restarts the clock too.
    Timing_SetSource({&FakeClockRead, &FakeSleep});
    Timing_Init();
    g_FrameTiming.timedWaits = false;

    static LinkFn s_link;
    static const std::vector<uint8_t>* s_data;
    s_link = m_link;
    s_data = &m_data;
    g_Link = [](CodeLinkRecord* record)
    {
        if (s_link) s_link(record);
        record->data = s_data->data();
        record->dataSize = uint32_t(s_data->size());
    };
    if (RunnerLoadGame_Read() != LoadGameStatus::Ok) return false;
    WAD_PreScan(g_WAD.base, g_WAD.size);
    // The loader makes the global object after it has bound the compiled
    // game's variables, as start-up does; made earlier, the object's own
    // member names would take the slots that the game's variables bind to.
    if (!LoadGameData()) return false;
    Variable_Global_Init();
    if (!PrepareGame()) return false;
    m_started = true;
    Run_Start();
    // The engine's first input step drops what arrived before it (the frame
    // copy is copied back over the pending one). A test presses its keys after
    // start-up, so every game in the process takes that step here, not only
    // the first one: keys pressed before the first frame count.
    IO_StartFrame();
    return true;
}

int32_t HeadlessGame::RunFrames(int32_t n)
{
    int32_t run = 0;
    for (; run < n && g_GameRunning; ++run)
    {
        Run_FrameTick();
        g_FakeNow += frameMicros;
    }
    return run;
}
} // namespace Harness
