// The shooter's frame at its busiest: the boss fight, with the opening and
// main volleys on screen, the thruster's particles, the explosions' loop and
// the heads-up display, drawn in a window (run under Xvfb with llvmpipe; the
// audio device is SDL's dummy driver). The game is the packed data file and
// the compiled code, loaded in-process by the headless harness, with a
// window and the OpenGL device added.
//
// Reported per frame: wall time; the update's and the render's shares (from
// the frame's "Step" and "Draw" pieces); the audio thread's CPU as a share
// of the main thread's; the main thread's CPU; the CPU of the game's own
// compiled functions (timed by wrappers around every code-table entry,
// outermost calls only); and the engine's CPU beyond the game's code.
#include "Compiled.h"
#include "Support/Harness.h"

#include "Files/Graphics_API/Graphics_Init.h"
#include "Platform/JobManager.h"
#include "Files/IO/IO_Input.h"
#include "Files/IO/SaveArea.h"
#include "Files/Object/Object.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Command_Instance.h"
#include "Files/Run/Run_Main.h"
#include "Orvane.h"
#include "Win32/Win32.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <sstream>
#include <unistd.h>
#include <string>
#include <time.h>
#include <utility>
#include <vector>

namespace
{
// ---------------------------------------------------------------------------
// Timing the game's own code: each code-table entry is called through a
// wrapper that adds the time of outermost calls (event_inherited and direct
// script calls nest).

CompiledFunctionEntry g_Wrapped[Shooter::kCodeCount];
const CompiledFunctionEntry* g_Original = nullptr;
int32_t g_Depth = 0;
int64_t g_GameNs = 0;

int64_t ThreadCpuNs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

struct Timed
{
    int64_t start = 0;
    Timed()
    {
        if (g_Depth++ == 0) start = ThreadCpuNs();
    }
    ~Timed()
    {
        if (--g_Depth == 0) g_GameNs += ThreadCpuNs() - start;
    }
};

template <int I> void EventWrapper(CInstance* self, CInstance* other)
{
    Timed t;
    reinterpret_cast<CompiledEventFn>(g_Original[I].function)(self, other);
}

template <int I> void ScriptWrapper(CInstance* self, CInstance* other, RValue* result, int argc, RValue** args)
{
    Timed t;
    reinterpret_cast<CompiledScriptFn>(g_Original[I].function)(self, other, result, argc, args);
}

template <int... I> void Wrap(std::integer_sequence<int, I...>)
{
    auto one = [](int i, void (*event)(), void (*script)())
    {
        g_Wrapped[i] = g_Original[i];
        const bool isScript = std::strncmp(g_Original[i].name, "tsl_Script", 10) == 0 ||
                              std::strncmp(g_Original[i].name, "tsl_GlobalScript", 16) == 0;
        g_Wrapped[i].function = isScript ? script : event;
    };
    (one(I, reinterpret_cast<void (*)()>(&EventWrapper<I>), reinterpret_cast<void (*)()>(&ScriptWrapper<I>)), ...);
}

void LinkTimed(CodeLinkRecord* record)
{
    // The bundle is the data file's folder, where the streamed music lies.
    SaveArea_SetGameFilePath(ORVANE_GAME_DATA);
    Shooter::Link(record);
    g_Original = record->code;
    Wrap(std::make_integer_sequence<int, Shooter::kCodeCount>{});
    record->code = g_Wrapped;
}

// ---------------------------------------------------------------------------
// The frame's pieces and the audio thread.

int64_t g_PieceStart = 0, g_StepNs = 0, g_DrawNs = 0;
const char* g_Piece = nullptr;

int64_t Now()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// "Step" runs to "Draw" (the update); "Draw" to the next piece (the render).
void Trace(const char* piece)
{
    const int64_t now = Now();
    if (g_Piece && std::strcmp(g_Piece, "Step") == 0 && std::strcmp(piece, "Draw") == 0) g_StepNs += now - g_PieceStart;
    if (g_Piece && std::strcmp(g_Piece, "Draw") == 0) g_DrawNs += now - g_PieceStart;
    if (std::strcmp(piece, "Step") == 0 || std::strcmp(piece, "Draw") == 0)
    {
        g_Piece = std::strcmp(piece, "Step") == 0 ? "Step" : "Draw";
        g_PieceStart = now;
    }
    else if (!(g_Piece && std::strcmp(g_Piece, "Step") == 0))
        g_Piece = nullptr;
}

// CPU ns of the process's audio threads (SDL names them "SDLAudio...").
int64_t AudioThreadCpuNs()
{
    int64_t total = 0;
    DIR* d = opendir("/proc/self/task");
    if (!d) return 0;
    const long ticks = sysconf(_SC_CLK_TCK);
    while (dirent* e = readdir(d))
    {
        if (e->d_name[0] == '.') continue;
        const std::string base = std::string("/proc/self/task/") + e->d_name;
        std::ifstream comm(base + "/comm");
        std::string name;
        std::getline(comm, name);
        if (name.rfind("SDLAudio", 0) != 0) continue;
        std::ifstream stat(base + "/stat");
        std::string line;
        std::getline(stat, line);
        const size_t close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        std::string field;
        long utime = 0, stime = 0;
        for (int i = 3; i <= 15 && rest >> field; ++i)
        {
            if (i == 14) utime = std::stol(field);
            if (i == 15) stime = std::stol(field);
        }
        total += (utime + stime) * (1000000000 / ticks);
    }
    closedir(d);
    return total;
}

std::vector<uint8_t> LoadData()
{
    std::ifstream f(ORVANE_GAME_DATA, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

void Tap(Harness::HeadlessGame& game, int32_t key)
{
    IO_OnKeyDown(uint32_t(key), false);
    game.RunFrames(1);
    IO_OnKeyUp(uint32_t(key));
}

CInstance* First(int32_t object)
{
    CObjectDef* def = Object_FindByIndex(object);
    for (InstanceListNode* n = def ? def->m_instancesWithDescendants.head : nullptr; n; n = n->next)
        if (n->instance && n->instance->IsLive()) return n->instance;
    return nullptr;
}

void BM_ShooterBossFightFrame(benchmark::State& state)
{
    if (!std::getenv("DISPLAY"))
    {
        state.SkipWithError("no display: run under xvfb-run");
        return;
    }
    const std::string data = ORVANE_GAME_DATA;
    if (chdir(data.substr(0, data.rfind('/')).c_str()) != 0)
    {
        state.SkipWithError("no data folder");
        return;
    }
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    setenv("SDL_VIDEODRIVER", "x11", 1);
    // The window and the device come first, as in the program, so that the
    // data file's texture pages reach the device as they load.
    Win32_CreateMainWindow(640, 384);
    if (!Win32_GetMainWindow() || !Runner_InitGraphics())
    {
        state.SkipWithError("no window or graphics device");
        return;
    }
    Harness::HeadlessGame game(LoadData(), &LinkTimed);
    if (!game.Start())
    {
        state.SkipWithError("the shooter did not load");
        return;
    }
    IO_UnsetKeyMap();
    g_FrameTiming.verticalSync = false;
    g_FrameTiming.timedWaits = false;
    g_RunGlobals.applicationSurfaceWidth = 640;
    g_RunGlobals.applicationSurfaceHeight = 384;

    // Story, game room, tutorial closed; then the warning is brought to the
    // left edge so the boss comes at once, and 400 steps let its volleys fill
    // the screen. The ship waits at the bottom and continues when hit.
    game.RunFrames(2);
    Tap(game, 13);
    for (int i = 0; i < 100 && Room_GetCurrentIndex() != Assets::ROOM_rmGame; ++i)
        game.RunFrames(1);
    Tap(game, 13);
    if (CInstance* w = First(Assets::OBJ_objWarningTest)) w->SetPosition(2, 192);
    auto keepAlive = [&]
    {
        if (RValue_ToReal(g_pGlobal->FindOrAddProperty(Shooter::Var::isAlive.slot)) == 0) Tap(game, 32);
        if (CInstance* ship = First(Assets::OBJ_objShip)) ship->SetPosition(ship->m_x, 348);
    };
    for (int i = 0; i < 400; ++i)
    {
        keepAlive();
        game.RunFrames(1);
    }
    // Frames without timed waits leave the main thread's share of the texture
    // loading (the uploads after the decoding jobs) to this loop.
    for (int i = 0; i < 20 && g_pJobManager; ++i)
    {
        g_pJobManager->RunMainThreadJobs(1000000);
        game.RunFrames(1);
    }
    // The destruction sequence's explosions loop beside the fight.
    for (int i = 0; i < 4; ++i)
        Command_InstanceCreateLayerByName(Assets::OBJ_objExplosion, 300.f + 60 * i, 120, "Instances", nullptr,
                                          nullptr);

    Run_SetTrace(Trace);
    g_StepNs = g_DrawNs = g_GameNs = 0;
    int64_t cpu = 0, wall = 0, frames = 0, instances = 0;
    const int64_t audioStart = AudioThreadCpuNs();
    for (auto _ : state)
    {
        keepAlive();
        const int64_t c0 = ThreadCpuNs(), w0 = Now();
        game.RunFrames(1);
        cpu += ThreadCpuNs() - c0;
        wall += Now() - w0;
        ++frames;
        if (CRoom* room = Room_GetCurrent()) instances += room->m_active.count;
    }
    const int64_t audio = AudioThreadCpuNs() - audioStart;
    Run_SetTrace(nullptr);
    const double n = double(frames ? frames : 1);
    state.counters["frame_us"] = double(wall) / 1000.0 / n;
    state.counters["update_share"] = wall ? double(g_StepNs) / double(wall) : 0.0;
    state.counters["render_share"] = wall ? double(g_DrawNs) / double(wall) : 0.0;
    state.counters["audio_share"] = cpu ? double(audio) / double(cpu) : 0.0;
    state.counters["cpu_us"] = double(cpu) / 1000.0 / n;
    state.counters["game_code_us"] = double(g_GameNs) / 1000.0 / n;
    state.counters["engine_cpu_us"] = double(cpu - g_GameNs) / 1000.0 / n;
    state.counters["instances"] = double(instances) / n;
    state.counters["boss"] = First(Assets::OBJ_objBoss) ? 1 : 0;
}
BENCHMARK(BM_ShooterBossFightFrame)->Unit(benchmark::kMicrosecond)->Iterations(600);
} // namespace

BENCHMARK_MAIN();
