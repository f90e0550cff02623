// The frame tick's timing, the game step's phase order and its stop on a
// room change, the per-step event rules, room flow and the room and game
// commands, on small games run headless.
#include "ConsoleCapture.h"
#include "Files/Base/ObjectRuntime.h"
#include "Files/Base/RValue.h"
#include "Files/Code/Code.h"
#include "Files/Code/Error.h"
#include "Host/Window.h"
#include "Files/Option/CommandLine.h"
#include "Files/Option/Option.h"
#include "Files/Variable/Arrays.h"
#include "Files/Variable/Conversions.h"
#include "Files/Variable/Variable.h"
#include "Support/BuiltinCall.h"
#include "Support/Harness.h"
#include "Files/Graphics/Camera.h"
#include "Files/Room/Room_Class.h"
#include "Platform/MemoryManager.h"

#include "DataFile/Writer.h"
#include "Files/Base/GC.h"
#include "Files/Base/GCRootScope.h"
#include "Files/Code/Method.h"
#include "Files/Base/ObjectModel.h"
#include "Files/Base/ScriptError.h"
#include "Files/Font/Text.h"
#include "Files/Graphics/Display.h"
#include "Files/Graphics/Draw.h"
#include "Files/IO/LoadSaveFOpen.h"
#include "Files/Object/CollisionTree.h"
#include "Files/Object/Event.h"
#include "Files/Object/Instance.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Room/Room_Main.h"
#include "Files/Object/InstanceIterator.h"
#include "Files/Run/Command_Instance.h"
#include "Files/Run/Command_Room.h"
#include "Files/Run/Run.h"
#include "Files/Run/Run_Event.h"
#include "Files/Run/Run_Main.h"
#include "Files/Sprite/Sprite.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Orvane.h"
#include "Platform/Mutex.h"
#include "Platform/Timing.h"
#include "Win32/Win32.h"

#include <cmath>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

using DataFile::ObjectDef;
using DataFile::RoomDef;

namespace
{
// ---------------------------------------------------------------------------
// A scripted game: code index N logs "N" and runs hook N.

constexpr int kCodes = 16;
std::vector<std::string> g_Log;
std::function<void(CInstance*)> g_Hooks[kCodes];

void Log(const char* piece)
{
    g_Log.push_back(piece);
}

template <int N> void Event(CInstance* self, CInstance*)
{
    g_Log.push_back("code" + std::to_string(N));
    if (g_Hooks[N]) g_Hooks[N](self);
}

template <int... N> CompiledFunctionEntry* Table(std::integer_sequence<int, N...>)
{
    static CompiledFunctionEntry entries[] = {
        {"tsl_Object_event", reinterpret_cast<void (*)()>(&Event<N>), nullptr}...};
    return entries;
}

void ScriptedLink(CodeLinkRecord* record)
{
    record->functionCount = kCodes;
    record->code = Table(std::make_integer_sequence<int, kCodes>{});
}

std::vector<uint8_t> MakeGame(const std::vector<std::optional<ObjectDef>>& objects,
                              const std::vector<std::optional<RoomDef>>& rooms, std::vector<uint32_t> order,
                              std::vector<uint32_t> gameEnd = {},
                              const std::vector<std::optional<DataFile::TimelineDef>>& timelines = {},
                              int32_t major = 2)
{
    DataFile::Writer w;
    DataFile::Header h;
    h.major = major;
    h.projectName = "RunLoop";
    h.lastInstanceId = 100100;
    h.roomOrder = std::move(order);
    w.AddHeader(h);
    w.AddOptions(DataFile::OptionsNew{});
    w.StringChunk();
    w.AddObjects(objects, 15);
    w.AddRooms(rooms);
    if (!gameEnd.empty()) w.AddGameEnd(gameEnd);
    if (!timelines.empty()) w.AddTimelines(timelines);
    return w.Build();
}

ObjectDef Obj(const char* name, std::vector<DataFile::ObjectEvent> events, bool persistent = false)
{
    ObjectDef o;
    o.name = name;
    o.persistent = persistent;
    o.events = std::move(events);
    return o;
}

RoomDef Room(const char* name, std::vector<DataFile::RoomInstanceDef> instances, bool persistent = false)
{
    RoomDef r;
    r.name = name;
    r.persistent = persistent;
    r.instances = std::move(instances);
    return r;
}

class RunLoop : public testing::Test
{
  protected:
    void SetUp() override
    {
        g_Log.clear();
        for (auto& h : g_Hooks)
            h = nullptr;
    }
    void TearDown() override
    {
        Run_SetTrace(nullptr);
        game.reset();
        for (auto& h : g_Hooks)
            h = nullptr;
    }
    void Start(std::vector<uint8_t> data)
    {
        game = std::make_unique<Harness::HeadlessGame>(std::move(data), &ScriptedLink);
        ASSERT_TRUE(game->Start()) << consoles.debug.Text();
        g_Log.clear();
    }
    std::vector<std::string> Codes() const
    {
        std::vector<std::string> out;
        for (const std::string& s : g_Log)
            if (s.rfind("code", 0) == 0) out.push_back(s);
        return out;
    }

    ConsoleCapture consoles;
    std::unique_ptr<Harness::HeadlessGame> game;
};

// ---------------------------------------------------------------------------
// Timing

TEST(FrameWait, SwapIntervalAndTimedWait)
{
    struct Case
    {
        int32_t fps;
        int64_t elapsed;
        float refresh;
        bool vsync, vblankUnsupported;
        int64_t wait;
        int32_t swap;
    };
    const Case cases[] = {
        {60, 0, 60.0f, true, false, 0, 1},          // paced by the present
        {30, 0, 60.0f, true, false, 0, 2},          // every second blank
        {59, 0, 60.0f, true, false, 0, 1},          // r about 1.017
        {45, 0, 60.0f, true, false, 22222, 1},      // r 1.333 keeps the timed wait
        {1000, 0, 60.0f, true, false, 0, 1},        // r below 0.1: the vertical-sync value
        {1000, 0, 60.0f, false, false, 0, 0},
        {12, 0, 60.0f, true, false, 83333, 1},      // interval 5 is too long
        {45, 30000, 60.0f, true, false, 0, 1},      // a late frame waits 0
        {60, 1000, 60.0f, true, true, 15666, -1},   // no vertical-blank timing: timed
        {RUN_NO_TIMED_WAIT, 1000, 60.0f, true, false, 0, 1}, // no timed wait this frame
        {0, 1000, 60.0f, true, false, 1000000, 1},  // below one frame a second
        {0, 1000, 60.0f, true, true, 1000000, -1},
        {1, 0, 60.0f, true, true, 1000000, -1},     // one second at most
    };
    for (const Case& c : cases)
    {
        FrameTiming t;
        t.refreshRate = c.refresh;
        t.verticalSync = c.vsync;
        t.vblankUnsupported = c.vblankUnsupported;
        const FrameWait w = Run_ComputeFrameWait(c.fps, c.elapsed, t);
        EXPECT_EQ(w.wait, c.wait) << c.fps << " " << c.elapsed;
        EXPECT_EQ(w.swapInterval, c.swap) << c.fps << " " << c.elapsed;
    }
    // Sync method 2 or no timed waits: the interval is not touched.
    FrameTiming t;
    t.vblankUnsupported = false;
    t.syncMethod = 2;
    EXPECT_EQ(Run_ComputeFrameWait(30, 0, t).swapInterval, -1);
    t.syncMethod = 1;
    t.timedWaits = false;
    EXPECT_EQ(Run_ComputeFrameWait(30, 0, t).swapInterval, -1);
}

TEST_F(RunLoop, FramesAreSixtiethsOfASecondApartOnAnInjectedClock)
{
    std::vector<std::optional<ObjectDef>> o = {Obj("o", {{3, 0, 0}})};
    Start(MakeGame(o, {Room("r", {{0, 0, 0, 100001}})}, {0}));
    // The timed wait is on; the tick spends the rest of each period asleep.
    g_FrameTiming.timedWaits = true;
    Timing_SetSleepMargin(0);
    game->frameMicros = 0;
    game->RunFrames(1);
    std::vector<int64_t> starts;
    Run_SetTrace([](const char* piece) {
        if (std::string(piece) == "AudioTick") g_Log.push_back(std::to_string(Harness::FakeNow()));
    });
    game->RunFrames(61);
    for (const std::string& s : g_Log)
        if (s.rfind("code", 0) != 0) starts.push_back(std::stoll(s));
    ASSERT_EQ(starts.size(), 61u);
    for (size_t i = 1; i < starts.size(); ++i)
    {
        EXPECT_GE(starts[i] - starts[i - 1], 16666);
        EXPECT_LE(starts[i] - starts[i - 1], 16667 + 50);
    }
    EXPECT_EQ(g_FrameTiming.frameRate, 60);
    Timing_SetSleepMargin(10);
}

// A resize of the last run's window, still counting down when that run ended,
// would resize and reset the new run's display (and skip its frame waits).
TEST_F(RunLoop, AResizePendingWhenARunEndsDoesNotReachTheNextRun)
{
    g_DisplayReset = {true, 400, 300, 10};
    std::vector<std::optional<ObjectDef>> o = {Obj("o", {})};
    Start(MakeGame(o, {Room("r", {})}, {0}));
    EXPECT_FALSE(g_DisplayReset.windowSizeChanged);
    EXPECT_EQ(g_DisplayReset.countdown, 0);
    EXPECT_EQ(g_DisplayReset.newWidth, -1);
}

TEST_F(RunLoop, FpsCountsTheFramesOfTheLastWholeSecond)
{
    std::vector<std::optional<ObjectDef>> o = {Obj("o", {})};
    Start(MakeGame(o, {Room("r", {})}, {0}));
    game->frameMicros = 10000; // 100 frames a second on the fake clock
    game->RunFrames(250);
    EXPECT_EQ(g_FrameTiming.fps, 100);
}

// A second game paced by its own header: 30 frames a second from the start,
// its room order starting at its second room, and a speed that its step
// changes in frames and in microseconds.
TEST_F(RunLoop, AGameRunsAtItsHeadersSpeedAndAtTheSpeedsItSetsItself)
{
    DataFile::Writer w;
    DataFile::Header h;
    h.projectName = "Paced";
    h.lastInstanceId = 100100;
    h.gameSpeed = 30.0f;
    h.roomOrder = {1, 0};
    w.AddHeader(h);
    w.AddOptions(DataFile::OptionsNew{});
    w.StringChunk();
    w.AddObjects({Obj("o", {{3, 0, 0}})}, 15);
    w.AddRooms({Room("rmOther", {}), Room("rmStart", {{0, 0, 0, 100001}})});
    Start(w.Build());
    ASSERT_NE(Room_GetCurrent(), nullptr);
    EXPECT_EQ(Room_GetCurrent()->m_name, std::string("rmStart"));
    EXPECT_EQ(CallBuiltin("game_get_speed", {RValue(0.0)}).val, 30.0);
    EXPECT_NEAR(CallBuiltin("game_get_speed", {RValue(1.0)}).val, 33333.333, 0.001);

    g_FrameTiming.timedWaits = true;
    Timing_SetSleepMargin(0);
    game->frameMicros = 0;
    std::vector<int64_t> starts, deltas;
    int32_t steps = 0;
    g_Hooks[0] = [&](CInstance*) {
        starts.push_back(Harness::FakeNow());
        deltas.push_back(Run_GetStepDelta());
        ++steps;
        if (steps == 10) CallBuiltin("game_set_speed", {RValue(50000.0), RValue(1.0)});
        if (steps == 20) CallBuiltin("game_set_speed", {RValue(0.0), RValue(1.0)});
    };
    game->RunFrames(30);
    ASSERT_EQ(starts.size(), 30u);
    auto spacing = [&](size_t i) { return starts[i] - starts[i - 1]; };
    for (size_t i = 2; i < 10; ++i)
    {
        EXPECT_NEAR(spacing(i), 33333, 60) << i;
        EXPECT_NEAR(deltas[i], 33333, 60) << i;
    }
    for (size_t i = 11; i < 20; ++i)
    {
        EXPECT_NEAR(spacing(i), 50000, 60) << i;
        EXPECT_NEAR(deltas[i], 50000, 60) << i;
    }
    // Real time: no timed wait, so the fake clock moves only by its reads.
    for (size_t i = 21; i < 30; ++i)
        EXPECT_LT(spacing(i), 200) << i;
    EXPECT_EQ(CallBuiltin("game_get_speed", {RValue(0.0)}).val, 0.0);
    Timing_SetSleepMargin(10);
}

// A speed below one frame a second still paces the game: the wait is the
// whole period, cut to one second; a speed beyond any count of frames waits
// nothing.
TEST_F(RunLoop, SpeedsBelowOneFrameASecondWaitTheLongestWait)
{
    struct Case
    {
        double value, kind;
        int64_t spacing;
    };
    const Case cases[] = {
        {0.5, 0, 1000000},     // two seconds a frame, cut to one
        {2000000, 1, 1000000}, // the same in microseconds a frame
        {0.9, 0, 1000000},
        {1e30, 0, 0},          // as fast as the present allows
    };
    for (const Case& c : cases)
    {
        std::vector<std::optional<ObjectDef>> o = {Obj("o", {{3, 0, 0}})};
        Start(MakeGame(o, {Room("r", {{0, 0, 0, 100001}})}, {0}));
        g_FrameTiming.timedWaits = true;
        Timing_SetSleepMargin(0);
        game->frameMicros = 0;
        std::vector<int64_t> starts;
        g_Hooks[0] = [&](CInstance*) { starts.push_back(Harness::FakeNow()); };
        CallBuiltin("game_set_speed", {RValue(c.value), RValue(c.kind)});
        game->RunFrames(4);
        ASSERT_EQ(starts.size(), 4u);
        for (size_t i = 2; i < starts.size(); ++i)
            EXPECT_NEAR(starts[i] - starts[i - 1], c.spacing, 200) << c.value << " " << c.kind;
        g_Hooks[0] = nullptr;
        game.reset();
    }
    Timing_SetSleepMargin(10);
}

// Alt+Enter reaches the window procedure as the key menu command with the
// Enter key; it switches a game in and out of full screen only when the
// game's options allow it.
TEST_F(RunLoop, AltEnterSwitchesFullScreenWhenTheOptionsAllowIt)
{
    for (const bool allowed : {true, false})
    {
        DataFile::Writer w;
        DataFile::Header h;
        h.projectName = "AltEnter";
        h.roomOrder = {0};
        w.AddHeader(h);
        DataFile::OptionsNew o;
        o.switches = allowed ? uint64_t(OPTION_ALT_ENTER) : 0;
        w.AddOptions(o);
        w.StringChunk();
        w.AddObjects({Obj("o", {})}, 15);
        w.AddRooms({Room("r", {})});
        Start(w.Build());
        auto fullScreen = [] { return CallBuiltin("window_get_fullscreen", {}).val; };
        ASSERT_EQ(fullScreen(), 0.0);
        EXPECT_EQ(Win32_WindowProc(nullptr, WM_SYSCOMMAND, SC_KEYMENU, 13), 0);
        EXPECT_EQ(fullScreen(), allowed ? 1.0 : 0.0) << allowed;
        Win32_WindowProc(nullptr, WM_SYSCOMMAND, SC_KEYMENU, 13);
        EXPECT_EQ(fullScreen(), 0.0) << allowed;
        // An input method's candidate list leaves full screen however it came.
        CallBuiltin("window_set_fullscreen", {RValue(1.0)});
        Win32_WindowProc(nullptr, WM_IME_NOTIFY, IMN_OPENCANDIDATE, 0);
        EXPECT_EQ(fullScreen(), 0.0) << allowed;
        game.reset();
    }
}

// The window colour of a game's options is the window's from the start, in
// either form of the options.
TEST_F(RunLoop, TheOptionsWindowColourIsTheWindowsColour)
{
    struct Case
    {
        const char* what;
        int form; // 1 new, 2 old
        uint32_t colour, expected;
    };
    const uint32_t start = Window_GetColour();
    const Case cases[] = {
        {"new form", 1, 0x336699, 0x336699},
        {"old form", 2, 0x00AA11, 0x00AA11},
        {"alpha bits are the window's own", 1, 0x80112233, 0x112233},
    };
    for (const Case& c : cases)
    {
        DataFile::Writer w;
        DataFile::Header h;
        h.projectName = "Colour";
        h.roomOrder = {0};
        w.AddHeader(h);
        if (c.form == 1)
        {
            DataFile::OptionsNew o;
            o.windowColour = c.colour;
            w.AddOptions(o);
        }
        else
        {
            DataFile::OptionsOld o;
            o.windowColour = c.colour;
            w.AddOptions(o);
        }
        w.StringChunk();
        w.AddObjects({Obj("o", {})}, 15);
        w.AddRooms({Room("r", {})});
        Start(w.Build());
        EXPECT_EQ(uint32_t(CallBuiltin("window_get_colour", {}).val), c.expected) << c.what;
        EXPECT_EQ(Window_GetColourWord(), c.expected | 0xFF000000u) << c.what;
        game.reset();
    }
    Window_SetColour(start);
}

// Whether arrays copy on write is the game's option: with it off, an array
// handed to another owner is the same array, and a write there is seen by
// both; with it on (and in the older options, which cannot say) the writer
// gets its own copy.
TEST_F(RunLoop, ArraysCopyOnWriteAsTheOptionsSay)
{
    struct Case
    {
        const char* what;
        int form; // 1 new, 2 old
        bool copyOnWrite;
    };
    const Case cases[] = {
        {"new form, on", 1, true},
        {"new form, off", 1, false},
        {"old form", 2, true},
    };
    const int64_t savedOwner = g_CurrentArrayOwner;
    for (const Case& c : cases)
    {
        DataFile::Writer w;
        DataFile::Header h;
        h.projectName = "Arrays";
        h.roomOrder = {0};
        w.AddHeader(h);
        if (c.form == 1)
        {
            DataFile::OptionsNew o;
            o.switches = c.copyOnWrite ? uint64_t(OPTION_COPY_ON_WRITE) : 0;
            w.AddOptions(o);
        }
        else
            w.AddOptions(DataFile::OptionsOld{});
        w.StringChunk();
        w.AddObjects({Obj("o", {})}, 15);
        w.AddRooms({Room("r", {})});
        Start(w.Build());

        // The literal [1], handed to owner 2, which writes 9 at 0.
        g_CurrentArrayOwner = 1;
        RValue mine = CallBuiltin("@@NewTSLArray@@", {RValue(1.0)}), nine(9.0);
        ASSERT_EQ(mine.Kind(), VALUE_ARRAY);
        GCRootScope holdMine(mine.pArray->m_pHolder);
        RValueArray* original = mine.pArray;
        g_CurrentArrayOwner = 2;
        RValue theirs = mine;
        Array_SetValue(&theirs, &nine, nullptr, 0);
        GCRootScope holdTheirs(theirs.pArray->m_pHolder);
        EXPECT_EQ(theirs.pArray == original, !c.copyOnWrite) << c.what;
        EXPECT_EQ(original->m_Array[0].val, c.copyOnWrite ? 1.0 : 9.0) << c.what;
        g_CurrentArrayOwner = savedOwner;
    }
    game.reset();
}

// The game's own sleep margin, an option constant of its data file, is what
// the frame wait sleeps short by; a margin given on the command line wins.
TEST_F(RunLoop, TheOptionsSleepMarginPacesTheFrameWait)
{
    auto build = [] {
        DataFile::Writer w;
        DataFile::Header h;
        h.projectName = "Margin";
        h.roomOrder = {0};
        w.AddHeader(h);
        DataFile::OptionsNew o;
        o.constants = {{"@@SleepMargin", "3"}};
        w.AddOptions(o);
        w.StringChunk();
        w.AddObjects({Obj("o", {})}, 15);
        w.AddRooms({Room("r", {})});
        return w.Build();
    };
    const int32_t saved = Timing_GetSleepMargin();
    struct Case
    {
        bool fromCommandLine;
        int32_t margin;
    };
    for (const Case c : {Case{false, 3}, Case{true, 7}})
    {
        Timing_SetSleepMargin(7);
        g_RunnerOptions.sleepMarginFromCommandLine = c.fromCommandLine;
        Start(build());
        EXPECT_EQ(Timing_GetSleepMargin(), c.margin) << c.fromCommandLine;
        game.reset();
    }
    g_RunnerOptions.sleepMarginFromCommandLine = false;
    Timing_SetSleepMargin(saved);
}

TEST_F(RunLoop, TheCollectorThreadFreesFromTheLoadOnAndIsJoinedAtShutdown)
{
    std::vector<std::optional<ObjectDef>> o = {Obj("o", {})};
    Start(MakeGame(o, {Room("r", {})}, {0}));
    EXPECT_TRUE(GC_ThreadRunning());
    game->RunFrames(3);
    game.reset();
    EXPECT_FALSE(GC_ThreadRunning());
}

// ---------------------------------------------------------------------------
// The step

TEST_F(RunLoop, OneFrameRunsItsPiecesAndEventPhasesInOrder)
{
    // Begin Step 0, Alarm 0 1, Step 2, Outside room 3, End Step 4.
    std::vector<std::optional<ObjectDef>> o = {
        Obj("o", {{3, 1, 0}, {2, 0, 1}, {3, 0, 2}, {7, 0, 3}, {3, 2, 4}, {0, 0, 5}})};
    g_Hooks[5] = [](CInstance* self) { self->SetAlarm(0, 1); };
    Start(MakeGame(o, {Room("r", {{-10, 5, 0, 100001}})}, {0}));
    Run_SetTrace(&Log);
    game->RunFrames(1);
    const std::vector<std::string> expected = {
        "FrameTick", "AudioTick", "BeginFrame", "Step",  "IO",         "Update",  "BeginStep", "code0",
        "Network",   "TimeSources", "Alarms",   "code1", "Keyboard",   "Joystick", "Mouse",    "StepEvent",
        "code2",     "Motion",    "Other",      "code3", "Async",      "Collision", "EndStep", "code4",
        "Particles", "Draw",      "Scroll",     "Collect", "Present",  "PendingRoom"};
    EXPECT_EQ(g_Log, expected);
}

TEST_F(RunLoop, RoomGotoInStepStopsTheUpdateAndThePresent)
{
    // Step 0 asks for room 1; End Step 1, Room End 2, Create 3 (in room 1).
    std::vector<std::optional<ObjectDef>> o = {Obj("a", {{3, 0, 0}, {3, 2, 1}, {7, 5, 2}}),
                                               Obj("b", {{0, 0, 3}})};
    g_Hooks[0] = [](CInstance*) { Command_RoomGoto(1); };
    Start(MakeGame(o, {Room("r0", {{0, 0, 0, 100001}}), Room("r1", {{0, 0, 1, 100002}})}, {0, 1}));
    Run_SetTrace(&Log);
    game->RunFrames(1);
    const std::vector<std::string> expected = {
        "FrameTick", "AudioTick", "BeginFrame", "Step",  "IO",       "Update", "BeginStep", "Network",
        "TimeSources", "Alarms",  "Keyboard",   "Joystick", "Mouse", "StepEvent", "code0", "EndFrame",
        "PendingRoom", "code2",   "code3"};
    EXPECT_EQ(g_Log, expected);
    EXPECT_EQ(g_CurrentRoomIndex, 1);
    EXPECT_EQ(PendingRoom, PENDING_ROOM_NONE);
}

TEST_F(RunLoop, TimelineMomentsNameTheirTimelineAndStopAtARoomChange)
{
    // Create 0 starts timeline 1 at speed 5: its moments at 1, 2 and 3 fall
    // in the first step. The moment at 2 asks for room 1, so 3 does not run.
    std::vector<std::optional<ObjectDef>> o = {Obj("o", {{0, 0, 0}})};
    const std::vector<std::optional<DataFile::TimelineDef>> timelines = {
        DataFile::TimelineDef{"tlOther", {{1, 4}}}, DataFile::TimelineDef{"tlRun", {{1, 1}, {2, 2}, {3, 3}}}};
    g_Hooks[0] = [](CInstance* self)
    {
        self->SetTimelineIndex(1);
        self->SetTimelineSpeed(5);
        self->m_instanceFlags |= INST_TIMELINE_RUNNING;
    };
    std::vector<std::string> seen;
    g_Hooks[1] = [&](CInstance*)
    { seen.push_back(std::to_string(g_EventType) + " " + std::to_string(g_EventObject) + " " + std::to_string(g_EventNumber)); };
    g_Hooks[2] = [](CInstance*) { Command_RoomGoto(1); };
    Start(MakeGame(o, {Room("r0", {{0, 0, 0, 100001}}), Room("r1", {})}, {0, 1}, {}, timelines));
    game->RunFrames(1);
    EXPECT_EQ(Codes(), (std::vector<std::string>{"code1", "code2"}));
    EXPECT_EQ(seen, (std::vector<std::string>{"100000 1 1"}));
}

// Which moments a running timeline performs as its position moves, step by
// step: every moment passed runs once, in the direction of travel.
TEST_F(RunLoop, ARunningTimelinePerformsEveryMomentItsPositionPasses)
{
    struct Case
    {
        const char* what;
        std::vector<std::pair<int32_t, int32_t>> moments; // time, code
        float position, speed;
        bool loop;
        int frames;
        std::vector<std::string> codes;
        float endPosition;
    };
    const Case cases[] = {
        {"several moments in one step", {{1, 1}, {2, 2}, {3, 3}, {5, 4}}, 0, 5, false, 2,
         {"code1", "code2", "code3", "code4"}, 10},
        {"backward by whole steps", {{0, 1}, {1, 2}, {3, 3}}, 3, -1, false, 4, {"code3", "code2", "code1"}, -1},
        {"backward between moments", {{1, 1}, {2, 2}, {3, 3}}, 4, -1.5f, false, 3, {"code3", "code2", "code1"},
         -0.5f},
        {"looping forward", {{0, 1}, {2, 2}}, 0, 1, true, 5, {"code1", "code2", "code1"}, 2},
        {"looping backward", {{0, 1}, {2, 2}}, 2, -1, true, 4, {"code2", "code1", "code2"}, 1},
        // The last moment is taken after the step's moments ran: a moment
        // that adds a later one keeps a looping timeline going.
        {"a moment adds a later moment", {{0, 1}, {2, 2}}, 0, 1, true, 5, {"code1", "code2"}, 5},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::vector<std::optional<ObjectDef>> o = {Obj("o", {{0, 0, 0}})};
        const std::vector<std::optional<DataFile::TimelineDef>> timelines = {DataFile::TimelineDef{"tl", c.moments}};
        g_Hooks[0] = [&](CInstance* self)
        {
            self->SetTimelineIndex(0);
            self->SetTimelinePosition(c.position);
            self->SetTimelineSpeed(c.speed);
            self->m_instanceFlags |= INST_TIMELINE_RUNNING;
            if (c.loop) self->m_instanceFlags |= INST_TIMELINE_LOOP;
        };
        g_Hooks[2] = nullptr;
        if (std::string(c.what) == "a moment adds a later moment")
            g_Hooks[2] = [](CInstance*)
            {
                RValue tl;
                RValue_SetRef(&tl, 0, REFTYPE_TIMELINE);
                int32_t script = -1;
                Function_Find("game_get_speed", &script);
                CallBuiltin("timeline_moment_add_script", {tl, RValue(6.0), RValue(double(script))});
            };
        Start(MakeGame(o, {Room("r0", {{0, 0, 0, 100001}})}, {0}, {}, timelines));
        game->RunFrames(c.frames);
        EXPECT_EQ(Codes(), c.codes);
        EXPECT_EQ(Instance_FindById(100001)->PathTimeline().timelinePosition, c.endPosition);
        game.reset();
    }
}

TEST_F(RunLoop, AGameLeftRunningHandsTheNextOneTheDefaultDrawingState)
{
    std::vector<std::optional<ObjectDef>> o = {Obj("o", {})};
    Start(MakeGame(o, {Room("r", {})}, {0}));
    game->RunFrames(1);
    Text_SetHAlign(1);
    Draw_SetAlpha(0.5f);
    ASSERT_TRUE(g_GameRunning);
    game.reset();
    Start(MakeGame(o, {Room("r", {})}, {0}));
    EXPECT_EQ(Text_GetHAlign(), 0);
    EXPECT_EQ(Draw_GetAlphaByte(), 255u);
}

// The potential-field planner's settings last for one run: a game started
// after another in the process plans with the start values.
TEST_F(RunLoop, ALaterGamePlansWithThePotentialFieldStartSettings)
{
    std::vector<std::optional<ObjectDef>> o = {Obj("o", {})};
    // Heading right toward a goal straight above: it turns as far as the
    // maximum rotation lets it in one step.
    auto turnTowardAbove = []
    {
        CInstance* self = Instance_FindById(100001);
        self->SetDirection(0);
        int32_t id = -1;
        EXPECT_TRUE(Function_Find("mp_potential_step", &id));
        RValue args[4] = {RValue(100.0), RValue(0.0), RValue(4.0), RValue(0.0)};
        RValue result;
        Function_CallByIndex(id, result, self, self, 4, args);
        return self->m_direction;
    };
    Start(MakeGame(o, {Room("r", {{100, 100, 0, 100001}})}, {0}));
    CallBuiltin("mp_potential_settings", {RValue(90.0), RValue(45.0), RValue(1.0), RValue(0.0)});
    EXPECT_FLOAT_EQ(turnTowardAbove(), 90);
    game.reset();
    Start(MakeGame(o, {Room("r", {{100, 100, 0, 100001}})}, {0}));
    EXPECT_FLOAT_EQ(turnTowardAbove(), 30);
}

TEST_F(RunLoop, AlarmsCountDownAndFireAtZero)
{
    // Create 0 sets the alarms from the table; Alarm i logs code (1 + i).
    std::vector<std::optional<ObjectDef>> o = {Obj("o", {{0, 0, 0}, {2, 0, 1}, {2, 1, 2}, {2, 2, 3}, {2, 3, 4}})};
    g_Hooks[0] = [](CInstance* self) {
        self->SetAlarm(0, 3); // fires in the third alarm phase
        self->SetAlarm(1, 1); // in the first
        self->SetAlarm(2, 0); // becomes -1 without firing
        self->SetAlarm(3, -1);
    };
    Start(MakeGame(o, {Room("r", {{0, 0, 0, 100001}})}, {0}));
    CInstance* inst = Instance_FindById(100001);
    std::vector<std::vector<std::string>> frames;
    for (int i = 0; i < 4; ++i)
    {
        g_Log.clear();
        game->RunFrames(1);
        frames.push_back(Codes());
    }
    using V = std::vector<std::string>;
    EXPECT_EQ(frames, (std::vector<V>{{"code2"}, {}, {"code1"}, {}}));
    EXPECT_EQ(inst->GetAlarm(0), -1);
    EXPECT_EQ(inst->GetAlarm(2), -1);
    EXPECT_EQ(inst->GetAlarm(3), -1);
}

TEST_F(RunLoop, OutsideRoomFiresOncePerExitAndBoundaryEveryStep)
{
    // Outside room 0, Intersect boundary 1; no sprite, so the position counts.
    std::vector<std::optional<ObjectDef>> o = {Obj("o", {{7, 0, 0}, {7, 1, 1}})};
    Start(MakeGame(o, {Room("r", {{630, 10, 0, 100001}})}, {0}));
    CInstance* inst = Instance_FindById(100001);
    inst->SetHSpeed(4);
    std::vector<std::vector<std::string>> frames;
    auto frame = [&] {
        g_Log.clear();
        game->RunFrames(1);
        frames.push_back(Codes());
    };
    frame(); // 634
    frame(); // 638
    frame(); // 642: out
    frame(); // 646: still out
    inst->SetHSpeed(-8);
    frame(); // 638: back in
    inst->SetHSpeed(8);
    frame(); // 646: out again
    using V = std::vector<std::string>;
    EXPECT_EQ(frames, (std::vector<V>{{}, {}, {"code0", "code1"}, {"code1"}, {}, {"code0", "code1"}}));
}

TEST_F(RunLoop, InstancesCreatedDuringAPassWaitForTheNextPass)
{
    // Step 0 of the first instance creates one more of the same object once.
    std::vector<std::optional<ObjectDef>> o = {Obj("o", {{3, 0, 0}})};
    g_Hooks[0] = [](CInstance* self) {
        if (self->m_id == 100001 && !Instance_FindById(100101))
            Room_GetCurrent()->AddNewInstance(self->m_x, self->m_y, 0);
    };
    Start(MakeGame(o, {Room("r", {{0, 0, 0, 100001}})}, {0}));
    game->RunFrames(1);
    EXPECT_EQ(Codes().size(), 1u);
    ASSERT_NE(Instance_FindById(100101), nullptr);
    g_Log.clear();
    game->RunFrames(1);
    EXPECT_EQ(Codes().size(), 2u);
}

// ---------------------------------------------------------------------------
// Room flow

TEST_F(RunLoop, PersistentInstancesCarryOverAndPersistentRoomsKeepTheirs)
{
    // p: persistent, Create 0, Room Start 1. m: Create 2. Room 0 is persistent.
    std::vector<std::optional<ObjectDef>> o = {Obj("p", {{0, 0, 0}, {7, 4, 1}}, true), Obj("m", {{0, 0, 2}})};
    Start(MakeGame(o,
                   {Room("r0", {{0, 0, 0, 100001}, {5, 5, 1, 100002}}, true), Room("r1", {{7, 7, 1, 100003}})},
                   {0, 1}));
    CInstance* p = Instance_FindById(100001);
    CInstance* m = Instance_FindById(100002);
    m->SetPosition(50, 60);

    Command_RoomGoto(1);
    game->RunFrames(1);
    EXPECT_EQ(g_CurrentRoomIndex, 1);
    EXPECT_EQ(Instance_FindById(100001), p);
    EXPECT_EQ(Instance_FindById(100002), nullptr); // kept by room 0, out of the id map
    EXPECT_EQ(Codes(), (std::vector<std::string>{"code2", "code1"})); // no second Create for p
    EXPECT_TRUE(p->m_instanceFlags & INST_CARRIED_OVER);

    g_Log.clear();
    Command_RoomGoto(0);
    game->RunFrames(1);
    EXPECT_EQ(g_CurrentRoomIndex, 0);
    // Room 0 is entered again as it was left: its instance keeps its state.
    EXPECT_EQ(Instance_FindById(100002), m);
    EXPECT_EQ(m->m_x, 50.0f);
    EXPECT_EQ(Codes(), (std::vector<std::string>{"code1"}));
    int count = 0;
    for (CInstance* i = Room_GetCurrent()->m_active.head; i; i = i->m_pNext)
        count += i->m_id == 100001;
    EXPECT_EQ(count, 1);
}

TEST_F(RunLoop, RoomGotoTheCurrentRoomStartsItAfresh)
{
    std::vector<std::optional<ObjectDef>> o = {Obj("o", {{0, 0, 0}, {7, 5, 1}})};
    Start(MakeGame(o, {Room("r", {{0, 0, 0, 100001}})}, {0}));
    EXPECT_TRUE(Run_IsRoomRunning());  // what the collector asks before it roots the dummy instances
    // The game's start ends with the memory report (its lines show figures
    // that are not 0; the peak is, once anything was allocated).
    uint64_t used = 0, free = 0, peak = 0;
    MemoryManager::GetUsage(used, free, peak);
    const size_t started = consoles.release.Text().find("About to startroom\n");
    EXPECT_NE(started, std::string::npos);
    if (peak)
    {
        EXPECT_NE(consoles.release.Text().find("Peak memory used = ", started), std::string::npos);
    }
    CInstance* before = Instance_FindById(100001);
    before->SetPosition(99, 99);
    Command_RoomRestart();
    game->RunFrames(1);
    EXPECT_EQ(Codes(), (std::vector<std::string>{"code1", "code0"}));
    ASSERT_NE(Instance_FindById(100001), nullptr);
    EXPECT_EQ(Instance_FindById(100001)->m_x, 0.0f);
}

TEST_F(RunLoop, RoomChangeAskedForInTheFirstRoomsCreateIsMadeBeforeTheFirstFrame)
{
    std::vector<std::optional<ObjectDef>> o = {Obj("a", {{0, 0, 0}}), Obj("b", {{0, 0, 1}})};
    g_Hooks[0] = [](CInstance*) { Command_RoomGoto(1); };
    game = std::make_unique<Harness::HeadlessGame>(
        MakeGame(o, {Room("r0", {{0, 0, 0, 100001}}), Room("r1", {{0, 0, 1, 100002}})}, {0, 1}), &ScriptedLink);
    ASSERT_TRUE(game->Start());
    EXPECT_EQ(g_CurrentRoomIndex, 1);
    EXPECT_EQ(Codes(), (std::vector<std::string>{"code0", "code1"}));
}

// The live instances a target selects (an object index: with its descendants).
int32_t CountOf(int32_t target)
{
    return Instance_ForEachTarget(target, [](KXObjectBase*, void*) { return true; }, nullptr);
}

TEST_F(RunLoop, PersistentInstancesCreatedOrDestroyedInRoomEndAreCarriedOrLeftAsTheyStand)
{
    // p (persistent): Create 0, Room End 1, Destroy 2, Room Start 3. q (persistent): Create 4.
    // In its Room End, the first p makes a q and the second p destroys itself.
    std::vector<std::optional<ObjectDef>> o = {Obj("p", {{0, 0, 0}, {7, 5, 1}, {1, 0, 2}, {7, 4, 3}}, true),
                                               Obj("q", {{0, 0, 4}}, true)};
    g_Hooks[1] = [](CInstance* self) {
        if (self->m_id == 100001)
            Command_InstanceCreateDepth(1, 0, 0, 0, nullptr, nullptr);
        else
            Command_InstanceDestroy(self);
    };
    Start(MakeGame(o, {Room("r0", {{0, 0, 0, 100001}, {0, 0, 0, 100002}}), Room("r1", {})}, {0, 1}));
    Command_RoomGoto(1);
    game->RunFrames(1);
    EXPECT_EQ(Codes(), (std::vector<std::string>{"code1", "code4", "code1", "code2", "code3"}));
    EXPECT_EQ(CountOf(0), 1);
    EXPECT_EQ(CountOf(1), 1);
    EXPECT_NE(Instance_FindById(100001), nullptr);
    EXPECT_EQ(Instance_FindById(100002), nullptr);
}

TEST_F(RunLoop, GameRestartStartsOverWithoutThePersistentInstancesOfTheLastRun)
{
    // p (persistent, in r0): Create 0, Game End 1, Clean Up 2. r1 is persistent.
    std::vector<std::optional<ObjectDef>> o = {Obj("p", {{0, 0, 0}, {7, 3, 1}, {12, 0, 2}}, true)};
    for (bool persistentRoom : {false, true})
    {
        SCOPED_TRACE(persistentRoom);
        Start(MakeGame(o, {Room("r0", {{0, 0, 0, 100001}}), Room("r1", {}, persistentRoom)}, {0, 1}));
        CInstance* first = Instance_FindById(100001);
        first->SetPosition(40, 40);
        Command_RoomGoto(1);
        game->RunFrames(1);
        g_Log.clear();
        Command_GameRestart();
        game->RunFrames(2);
        EXPECT_EQ(Codes(), (std::vector<std::string>{"code1", "code2", "code0"}));
        EXPECT_EQ(g_CurrentRoomIndex, 0);
        EXPECT_EQ(CountOf(0), 1);
        EXPECT_EQ(CountOf(TARGET_ALL), 1);
        CInstance* now = Instance_FindById(100001);
        ASSERT_NE(now, nullptr);
        EXPECT_EQ(now->m_x, 0.0f);
        game.reset();
    }
}

TEST_F(RunLoop, APersistentInstanceMovesOntoTheLayerOfItsLayersName)
{
    // p (persistent) on layer "Things" (depth 100) of r0; r1 holds a "Things"
    // at depth 300 or no such layer.
    std::vector<std::optional<ObjectDef>> o = {Obj("p", {}, true)};
    auto layered = [](const char* room, const char* name, int32_t depth, std::vector<int32_t> ids,
                      std::vector<DataFile::RoomInstanceDef> instances) {
        RoomDef r = Room(room, std::move(instances));
        r.version = 2;
        DataFile::LayerDef l;
        l.name = name;
        l.id = depth;
        l.type = 2;
        l.depth = depth;
        l.instances = std::move(ids);
        r.layers = {l};
        return r;
    };
    struct Case
    {
        const char* secondLayer;
        float depth; // p's depth in r1
    };
    for (const Case& c : {Case{"Things", 300}, Case{"Other", 100}})
    {
        SCOPED_TRACE(c.secondLayer);
        Start(MakeGame(o,
                       {layered("r0", "Things", 100, {100001}, {{0, 0, 0, 100001}}),
                        layered("r1", c.secondLayer, 300, {}, {})},
                       {0, 1}));
        Command_RoomGoto(1);
        game->RunFrames(1);
        ASSERT_EQ(g_CurrentRoomIndex, 1);
        CInstance* p = Instance_FindById(100001);
        ASSERT_NE(p, nullptr);
        CLayer* things = Layer_FindByName(Room_GetCurrent(), "Things");
        ASSERT_NE(things, nullptr);
        EXPECT_EQ(Layer_FindById(Room_GetCurrent(), Layer_GetInstanceLayerId(Room_GetCurrent(), 100001)), things);
        EXPECT_EQ(Layer_GetDepth(things), c.depth);
        EXPECT_EQ(p->m_depth, c.depth);
        game.reset();
    }
}

TEST_F(RunLoop, AnExceptionEscapingTheFirstRoomsEventsIsReportedAsUnhandled)
{
    // Room Start (unguarded, as every all-instances event) and Game Start of
    // the first room run while the game starts, outside any frame.
    struct ProcessExit
    {
        int32_t code;
    };
    const RunnerOptions options = g_RunnerOptions;
    g_RunnerOptions.noErrors = true;
    Error_SetExitFunction([](int32_t code) { throw ProcessExit{code}; });
    for (int32_t subtype : {2, 4})
    {
        SCOPED_TRACE(subtype);
        std::vector<std::optional<ObjectDef>> o = {Obj("o", {{7, subtype, 0}})};
        g_Hooks[0] = [](CInstance*) { Error_Raise("thrown at start"); };
        game = std::make_unique<Harness::HeadlessGame>(MakeGame(o, {Room("r", {{0, 0, 0, 100001}})}, {0}),
                                                       &ScriptedLink);
        int32_t exited = -1;
        const size_t before = consoles.release.Text().size();
        try
        {
            game->Start();
        }
        catch (const ProcessExit& e)
        {
            exited = e.code;
        }
        catch (const ScriptErrorRaised& e)
        {
            ADD_FAILURE() << "escaped the start: " << e.what();
        }
        EXPECT_EQ(exited, 1);
        EXPECT_NE(consoles.release.Text().find("ERROR!!! :: ", before), std::string::npos);
        EXPECT_NE(consoles.release.Text().find("thrown at start", before), std::string::npos);
        game.reset();
        Error_ResetState();
        HostMessage posted;
        while (Host_PeekMessage(&posted))
        {
        }
    }
    Error_SetExitFunction(nullptr);
    g_RunnerOptions = options;
}

// ---------------------------------------------------------------------------
// Room and game commands

// The message of the script error a command raises ("" when none).
template <typename Fn>
std::string RaisedText(Fn&& fn)
{
    try
    {
        fn();
    }
    catch (const ScriptErrorRaised& e)
    {
        return e.what();
    }
    return "";
}

TEST_F(RunLoop, RoomCommandsSetThePendingCode)
{
    std::vector<std::optional<ObjectDef>> o = {Obj("o", {})};
    Start(MakeGame(o, {Room("r0", {}), Room("r1", {}), Room("r2", {})}, {0, 2, 1}));
    Command_RoomGotoNext();
    EXPECT_EQ(PendingRoom, 2);
    PendingRoom = -1;
    EXPECT_EQ(RaisedText(Command_RoomGotoPrevious), "Moving to previous room before the first room.");
    EXPECT_EQ(PendingRoom, PENDING_ROOM_QUIT);
    PendingRoom = -1;
    EXPECT_NE(RaisedText([] { Command_RoomGoto(7); }).find("Unexisting room number: 7"), std::string::npos);
    EXPECT_EQ(PendingRoom, PENDING_ROOM_QUIT);

    // Once the game ends, no room change is taken.
    PendingRoom = -1;
    Command_RoomGoto(1);
    Command_GameEnd();
    EXPECT_EQ(PendingRoom, PENDING_ROOM_END_GAME);
    Command_RoomGoto(2);
    EXPECT_EQ(PendingRoom, PENDING_ROOM_END_GAME);
    EXPECT_NE(consoles.debug.Text().find("Unable to change room when exiting the game\n"), std::string::npos);
    PendingRoom = -1;

    game->RunFrames(1);
    Command_RoomGotoNext(); // from r0 to r2, then r2 to r1, then past the end
    game->RunFrames(1);
    EXPECT_EQ(g_CurrentRoomIndex, 2);
    Command_RoomGotoNext();
    game->RunFrames(1);
    EXPECT_EQ(g_CurrentRoomIndex, 1);
    EXPECT_EQ(RaisedText(Command_RoomGotoNext), "Moving to next room after the last room.");
    EXPECT_EQ(PendingRoom, PENDING_ROOM_QUIT);
}

TEST_F(RunLoop, GameEndRunsItsCodeOnceAndStopsTheGame)
{
    // Game-end code 0 calls game_end again and room_goto (accepted, then overwritten).
    std::vector<std::optional<ObjectDef>> o = {Obj("o", {})};
    int runs = 0;
    static int* s_runs;
    s_runs = &runs;
    g_Hooks[0] = [](CInstance*) {
        ++*s_runs;
        RValue code(5.0);
        RValue result;
        F_GameEnd(result, nullptr, nullptr, 1, &code);
        Command_RoomGoto(0);
        EXPECT_EQ(PendingRoom, 0);
    };
    Start(MakeGame(o, {Room("r", {})}, {0}, {0}));
    RValue code(3.0);
    RValue result;
    F_GameEnd(result, nullptr, nullptr, 1, &code);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(PendingRoom, PENDING_ROOM_END_GAME);
    // The inner call only took its exit code.
    EXPECT_EQ(g_RunnerExitCode, 5);
    EXPECT_NE(consoles.release.Text().find("###game_end###5\n"), std::string::npos);
    EXPECT_EQ(consoles.release.Text().find("###game_end###3"), std::string::npos);
    Command_GameEnd();
    EXPECT_EQ(runs, 1); // the list runs once per run
    EXPECT_EQ(game->RunFrames(5), 1);
    EXPECT_FALSE(g_GameRunning);
}

TEST_F(RunLoop, GameRestartEndsAndStartsTheGameInTheLoop)
{
    // Create 0, Room End 1, Game End 2, Game Start 3.
    std::vector<std::optional<ObjectDef>> o = {Obj("o", {{0, 0, 0}, {7, 5, 1}, {7, 3, 2}, {7, 2, 3}})};
    Start(MakeGame(o, {Room("r0", {{0, 0, 0, 100001}}), Room("r1", {})}, {0, 1}));
    Command_RoomGoto(1);
    game->RunFrames(1);
    g_Log.clear();
    Command_GameRestart();
    EXPECT_EQ(PendingRoom, PENDING_ROOM_RESTART);
    game->RunFrames(1);
    EXPECT_TRUE(g_GameRunning);
    EXPECT_EQ(g_CurrentRoomIndex, 0);
    EXPECT_EQ(Codes(), (std::vector<std::string>{"code0", "code3"}));
    EXPECT_EQ(PendingRoom, PENDING_ROOM_NONE);
}

// ---------------------------------------------------------------------------
// Asynchronous results

int32_t g_AsyncEvent = 0;
std::future<void> g_Other;

// A completion that waits for another thread to take the request and data
// structure locks, as a request thread or an asynchronous save does.
int32_t CompletionTakingLocks(HTTP_REQ_CONTEXT*, void*, int32_t* asyncMap)
{
    *asyncMap = -1;
    g_Other = std::async(std::launch::async, [] {
        MutexLock http(HTTP_GetMutex());
        MutexLock ds(DS_GetMutex());
    });
    if (g_Other.wait_for(std::chrono::seconds(10)) != std::future_status::ready) ADD_FAILURE() << "deadlock";
    return g_AsyncEvent;
}

TEST_F(RunLoop, AsyncCompletionsRunOutsideTheLocksAndOnlyListedEventsArePerformed)
{
    // Other 62 logs code 0, Other 65 code 1.
    std::vector<std::optional<ObjectDef>> o = {Obj("o", {{7, 62, 0}, {7, 65, 1}})};
    Start(MakeGame(o, {Room("r", {{0, 0, 0, 100001}})}, {0}));
    for (int32_t n : {62, 65, 59})
    {
        g_Log.clear();
        g_AsyncEvent = n;
        auto* entry = new HTTP_REQ_CONTEXT;
        entry->status = HTTP_STATUS_DONE;
        entry->completion = &CompletionTakingLocks;
        entry->cleanup = [](HTTP_REQ_CONTEXT*) { g_Log.push_back("cleanup"); };
        HTTP_AddRequest(entry);
        game->RunFrames(1);
        EXPECT_EQ(g_pHttpRequests, nullptr);
        std::vector<std::string> expected;
        if (n == 62) expected.push_back("code0");
        expected.push_back("cleanup");
        EXPECT_EQ(g_Log, expected) << n;
        EXPECT_EQ(g_AsyncLoad, -1);
    }
}

// ---------------------------------------------------------------------------
// Rooms with views, creation code and cameras from the data file

// The camera id of view v of the current room (-1 without a room).
int32_t ViewCamera(int32_t v)
{
    RValue r = CallBuiltin("view_get_camera", {RValue(double(v))});
    return int32_t(RValue_AsReal(&r));
}

double CameraGet(const char* name, int32_t camera)
{
    RValue r = CallBuiltin(name, {RValue(double(camera))});
    return RValue_AsReal(&r);
}

RoomDef ViewRoom(const char* name, std::vector<DataFile::RoomInstanceDef> instances, bool persistent = false)
{
    RoomDef r = Room(name, std::move(instances), persistent);
    r.width = 1000;
    r.height = 400;
    r.flags = 1; // views enabled
    r.views.resize(2);
    for (DataFile::RoomViewDef& v : r.views)
    {
        v.visible = 1;
        v.viewW = 200;
        v.viewH = 100;
        v.portW = 320;
        v.portH = 160;
    }
    r.views[0].object = 0; // follows the first instance of object 0
    r.views[1].portX = 320;
    return r;
}

TEST_F(RunLoop, ARoomsViewsFollowAndDrawOncePerViewThroughTheirOwnCameras)
{
    // o: Draw 0 logs the view being drawn.
    std::vector<std::optional<ObjectDef>> o = {Obj("o", {{8, 0, 0}})};
    std::vector<int32_t> drawn;
    g_Hooks[0] = [&](CInstance*) { drawn.push_back(g_RunGlobals.viewCurrent); };
    Start(MakeGame(o, {ViewRoom("r0", {{500, 200, 0, 100001}}), Room("r1", {})}, {0, 1}));
    const CRoom* definition = Room_Get(0);
    const int32_t camera = ViewCamera(0);
    ASSERT_NE(camera, -1);
    EXPECT_NE(camera, definition->m_views[0].cameraId); // the started room's own clone
    EXPECT_NE(ViewCamera(1), -1);
    EXPECT_NE(ViewCamera(1), camera);

    drawn.clear();
    game->RunFrames(1);
    EXPECT_EQ(drawn, (std::vector<int32_t>{0, 1}));
    // Border 32 around x 500: the view's right edge goes to 532; y 200 with
    // border 32 puts the bottom at 232.
    EXPECT_EQ(CameraGet("camera_get_view_x", camera), 332.0);
    EXPECT_EQ(CameraGet("camera_get_view_y", camera), 132.0);
    EXPECT_EQ(CameraGet("camera_get_view_x", ViewCamera(1)), 0.0); // follows nothing
    // The definition's camera is untouched.
    EXPECT_EQ(CameraGet("camera_get_view_x", definition->m_views[0].cameraId), 0.0);

    // Leaving the room destroys the clones before its Room End events.
    Command_RoomGoto(1);
    game->RunFrames(1);
    EXPECT_EQ(CameraGet("camera_get_view_x", camera), -1.0);
    EXPECT_NE(Camera_Find(g_CameraManager, definition->m_views[0].cameraId), nullptr);
}

TEST_F(RunLoop, AnAssignedRoomIsEnteredWithItsViewsAndOneSetOfInstances)
{
    // o: Step 0 counts its instances' steps.
    std::vector<std::optional<ObjectDef>> o = {Obj("o", {{3, 0, 0}})};
    int steps = 0;
    g_Hooks[0] = [&](CInstance*) { ++steps; };
    RoomDef source = ViewRoom("r1", {{500, 200, 0, 100001}});
    source.version = 2;
    DataFile::LayerDef layer;
    layer.name = "Instances";
    layer.id = 7;
    layer.type = 2;
    layer.instances = {100001};
    source.layers = {layer};
    Start(MakeGame(o, {Room("r0", {}), source, Room("r2", {})}, {0, 1, 2}));
    CallBuiltin("room_assign", {RValue(2.0), RValue(1.0)});
    game->RunFrames(1);
    EXPECT_EQ(steps, 0); // nothing of room 2 lives while room 0 runs
    Command_RoomGoto(1);
    game->RunFrames(1);
    Command_RoomGoto(2);
    game->RunFrames(1);
    ASSERT_EQ(g_CurrentRoomIndex, 2);
    int count = 0;
    for (CInstance* i = Room_GetCurrent()->m_active.head; i; i = i->m_pNext)
        count += i->m_id == 100001;
    EXPECT_EQ(count, 1);
    EXPECT_EQ(Instance_FindById(100001)->m_layer, 7); // on the layer its record names
    steps = 0;
    game->RunFrames(1);
    EXPECT_EQ(steps, 1);
    ASSERT_NE(ViewCamera(0), -1);
    EXPECT_NE(Camera_Find(g_CameraManager, ViewCamera(0)), nullptr);
    EXPECT_EQ(CameraGet("camera_get_view_x", ViewCamera(0)), 332.0);
}

TEST_F(RunLoop, ADuplicatedRoomWithViewsKeepsItsCamerasAcrossRooms)
{
    std::vector<std::optional<ObjectDef>> o = {Obj("o", {})};
    Start(MakeGame(o, {Room("r0", {}), ViewRoom("r1", {{500, 200, 0, 100001}})}, {0, 1}));
    RValue copy = CallBuiltin("room_duplicate", {RValue(1.0)});
    const int32_t n = int32_t(RValue_AsReal(&copy));
    ASSERT_EQ(n, 2);
    Command_RoomGoto(1);
    game->RunFrames(1);
    Command_RoomGoto(n);
    game->RunFrames(2);
    ASSERT_EQ(g_CurrentRoomIndex, n);
    ASSERT_NE(ViewCamera(0), -1);
    EXPECT_EQ(CameraGet("camera_get_view_x", ViewCamera(0)), 332.0);
}

TEST_F(RunLoop, APersistentRoomKeepsItsCamerasWhereTheyWere)
{
    std::vector<std::optional<ObjectDef>> o = {Obj("o", {})};
    Start(MakeGame(o, {ViewRoom("r0", {{500, 200, 0, 100001}}, true), Room("r1", {})}, {0, 1}));
    game->RunFrames(1);
    const int32_t camera = ViewCamera(0);
    CallBuiltin("camera_set_view_target", {RValue(double(camera)), RValue(-1.0)});
    CallBuiltin("camera_set_view_pos", {RValue(double(camera)), RValue(7.0), RValue(9.0)});
    Command_RoomGoto(1);
    game->RunFrames(1);
    EXPECT_NE(Camera_Find(g_CameraManager, camera), nullptr);
    Command_RoomGoto(0);
    game->RunFrames(1);
    EXPECT_EQ(ViewCamera(0), camera);
    EXPECT_EQ(CameraGet("camera_get_view_x", camera), 7.0);
    EXPECT_EQ(CameraGet("camera_get_view_y", camera), 9.0);

    // A restart ends the kept room with its cameras: the new game's room
    // has clones of its own, and no more cameras are left than a start makes.
    auto cameras = []
    {
        int32_t n = 0;
        for (int32_t i = 0; i < g_CameraManager.capacity; ++i)
            n += g_CameraManager.table[i] != nullptr;
        return n;
    };
    const int32_t started = cameras();
    Command_RoomGoto(1);
    game->RunFrames(1);
    Command_GameRestart();
    game->RunFrames(2);
    ASSERT_EQ(g_CurrentRoomIndex, 0);
    EXPECT_EQ(CameraGet("camera_get_view_x", ViewCamera(0)), 332.0);
    EXPECT_EQ(cameras(), started);
}

TEST_F(RunLoop, RoomCreationCodeRunsAfterTheInstancesCreationAndBeforeRoomStart)
{
    // o: Pre-create 0, Create 1, Room Start 2; the record's pre-creation code
    // 3 and creation code 4; the room's creation code 5.
    std::vector<std::optional<ObjectDef>> o = {Obj("o", {{14, 0, 0}, {0, 0, 1}, {7, 4, 2}, {7, 2, 6}})};
    RoomDef r = Room("r0", {});
    DataFile::RoomInstanceDef i;
    i.id = 100001;
    i.creationCode = 4;
    i.preCreateCode = 3;
    r.instances = {i};
    r.creationCode = 5;
    Start(MakeGame(o, {r, Room("r1", {})}, {0, 1}));
    // Replayed: a restart of the room runs them again, without Game Start.
    Command_RoomRestart();
    game->RunFrames(1);
    EXPECT_EQ(Codes(), (std::vector<std::string>{"code0", "code3", "code1", "code4", "code5", "code2"}));
}

TEST_F(RunLoop, MakingRoomsAtRunTimeLeavesTheCurrentRoomsCollisionTreeAlone)
{
    // o collides with itself, so its instances go into the tree.
    std::vector<std::optional<ObjectDef>> o = {Obj("o", {{4, 0, 0}})};
    Start(MakeGame(o, {Room("r0", {{50, 50, 0, 100001}}), Room("r1", {}), Room("r2", {})}, {0, 1, 2}));
    const int32_t sprite = Sprite_CreateNew();
    CSprite* box = Sprite_Get(sprite);
    box->m_numFrames = 1;
    box->m_width = box->m_height = 8;
    box->m_bboxRight = box->m_bboxBottom = 7;
    Instance_FindById(100001)->SetSpriteIndex(sprite);
    game->RunFrames(1);
    auto inTree = []
    {
        int32_t found = 0;
        CollisionTree_Get()->Search(
            {-1e9f, -1e9f, 1e9f, 1e9f},
            [](CInstance* i, void* n)
            {
                *static_cast<int32_t*>(n) += i->m_id == 100001;
                return true;
            },
            &found);
        return found;
    };
    ASSERT_TRUE(Instance_FindById(100001)->m_instanceFlags & INST_IN_TREE);
    ASSERT_EQ(inTree(), 1);
    // Each makes or replaces a definition while room 0 runs.
    CallBuiltin("room_add", {});
    EXPECT_EQ(inTree(), 1) << "room_add";
    CallBuiltin("room_duplicate", {RValue(1.0)});
    EXPECT_EQ(inTree(), 1) << "room_duplicate";
    CallBuiltin("room_assign", {RValue(2.0), RValue(1.0)});
    EXPECT_EQ(inTree(), 1) << "room_assign";
}

TEST_F(RunLoop, WithoutCamerasAViewFollowsThroughItsOwnFields)
{
    // An older data file: views have no cameras; the view's own rectangle
    // follows, and view_xview reads it.
    std::vector<std::optional<ObjectDef>> o = {Obj("o", {})};
    Start(MakeGame(o, {ViewRoom("r0", {{500, 200, 0, 100001}})}, {0}, {}, {}, 1));
    EXPECT_EQ(ViewCamera(0), -1);
    game->RunFrames(1);
    RValue x, y;
    ASSERT_TRUE(Variable_GetBuiltin(nullptr, Variable_FindBuiltin("view_xview"), 0, &x));
    ASSERT_TRUE(Variable_GetBuiltin(nullptr, Variable_FindBuiltin("view_yview"), 0, &y));
    EXPECT_EQ(RValue_AsReal(&x), 332.0);
    EXPECT_EQ(RValue_AsReal(&y), 132.0);
}

// A game whose object logs the instances that get Other event `subtype`, in
// a room whose view 0 camera stays on (0, 0) 200 x 100.
class ViewEvents : public RunLoop
{
  protected:
    void StartWith(int32_t subtype, std::vector<DataFile::RoomInstanceDef> instances)
    {
        std::vector<std::optional<ObjectDef>> o = {Obj("o", {{7, subtype, 0}})};
        g_Hooks[0] = [this](CInstance* self) { log.push_back(self->m_id); };
        RoomDef r = ViewRoom("r0", std::move(instances));
        r.views[0].object = -1;
        Start(MakeGame(o, {r}, {0}));
    }
    std::vector<int32_t> log;
};

TEST_F(ViewEvents, OutsideViewTestsTheViewsCamera)
{
    StartWith(40, {{50, 50, 0, 100001}, {500, 50, 0, 100002}});
    std::vector<int32_t>& outside = log;
    game->RunFrames(2);
    EXPECT_EQ(outside, (std::vector<int32_t>{100002, 100002})); // every step, only the one outside

    // The camera moves (the matrices follow before the test) and turns: the
    // area is the camera's turned rectangle.
    outside.clear();
    CallBuiltin("camera_set_view_pos", {RValue(double(ViewCamera(0))), RValue(400.0), RValue(0.0)});
    game->RunFrames(1);
    EXPECT_EQ(outside, (std::vector<int32_t>{100001}));
    outside.clear();
    CallBuiltin("camera_set_view_angle", {RValue(double(ViewCamera(0))), RValue(90.0)});
    Instance_FindById(100002)->m_y = 140; // below the unturned rectangle, inside the turned one
    game->RunFrames(1);
    EXPECT_EQ(outside, (std::vector<int32_t>{100001}));
}

TEST_F(RunLoop, ADataFileRoomChangedBeforeItIsEnteredStartsAsChanged)
{
    // o: Create 0.
    std::vector<std::optional<ObjectDef>> o = {Obj("o", {{0, 0, 0}})};
    Start(MakeGame(o, {Room("r0", {}), Room("r1", {{5, 5, 0, 100001}})}, {0, 1}));
    const RValue r1(1.0);
    CallBuiltin("room_set_width", {r1, RValue(900.0)});
    CallBuiltin("room_set_height", {r1, RValue(500.0)});
    CallBuiltin("room_set_view_enabled", {r1, RValue(1.0)});
    CallBuiltin("room_set_viewport",
                {r1, RValue(2.0), RValue(1.0), RValue(10.0), RValue(20.0), RValue(300.0), RValue(200.0)});
    RValue camera =
        CallBuiltin("camera_create_view", {RValue(40.0), RValue(50.0), RValue(300.0), RValue(200.0)});
    CallBuiltin("room_set_camera", {r1, RValue(2.0), camera});
    RValue added = CallBuiltin("room_instance_add", {r1, RValue(64.0), RValue(32.0), RValue(0.0)});
    g_Log.clear();
    Command_RoomGoto(1);
    game->RunFrames(2);
    ASSERT_EQ(g_CurrentRoomIndex, 1);
    const CRoom* run = Room_GetCurrent();
    EXPECT_EQ(run->m_width, 900);
    EXPECT_EQ(run->m_height, 500);
    EXPECT_TRUE(run->m_viewsEnabled);
    const CView& v = run->m_views[2];
    EXPECT_TRUE(v.visible);
    EXPECT_EQ(v.portX, 10);
    EXPECT_EQ(v.portW, 300);
    // The view has a clone of the camera it was given; the given one stays.
    EXPECT_NE(v.cameraId, int32_t(camera.val));
    EXPECT_EQ(CameraGet("camera_get_view_x", v.cameraId), 40.0);
    EXPECT_EQ(CameraGet("camera_get_view_x", int32_t(camera.val)), 40.0);
    // The file's instance and the added one, each created once.
    EXPECT_EQ(Codes(), (std::vector<std::string>{"code0", "code0"}));
    ASSERT_NE(Instance_FindById(added.v32), nullptr);
    EXPECT_EQ(Instance_FindById(added.v32)->m_x, 64.0f);
    EXPECT_NE(Instance_FindById(100001), nullptr);
    // Leaving the room ends the clone, not the camera the game made.
    Command_RoomGoto(0);
    game->RunFrames(1);
    EXPECT_EQ(CameraGet("camera_get_view_x", int32_t(camera.val)), 40.0);
}

TEST_F(RunLoop, ARoomsCameraSetUpThroughItsSettersShowsTheRectangleItWasGiven)
{
    // The usual set-up: a bare camera given its rectangle by the setters,
    // then handed to a room. The room's clone shows that rectangle, as a
    // camera made with it does, not the bare camera's identity matrices.
    std::vector<std::optional<ObjectDef>> o = {Obj("o", {})};
    Start(MakeGame(o, {Room("r0", {}), Room("r1", {})}, {0, 1}));
    const RValue r1(1.0);
    CallBuiltin("room_set_view_enabled", {r1, RValue(1.0)});
    CallBuiltin("room_set_viewport",
                {r1, RValue(0.0), RValue(1.0), RValue(0.0), RValue(0.0), RValue(300.0), RValue(200.0)});
    RValue camera = CallBuiltin("camera_create", {});
    CallBuiltin("camera_set_view_pos", {camera, RValue(40.0), RValue(50.0)});
    CallBuiltin("camera_set_view_size", {camera, RValue(300.0), RValue(200.0)});
    CallBuiltin("room_set_camera", {r1, RValue(0.0), camera});
    Command_RoomGoto(1);
    game->RunFrames(2);
    ASSERT_EQ(g_CurrentRoomIndex, 1);
    const RValue made =
        CallBuiltin("camera_create_view", {RValue(40.0), RValue(50.0), RValue(300.0), RValue(200.0)});
    for (const char* get : {"camera_get_view_mat", "camera_get_proj_mat"})
    {
        const std::vector<double> want = RealsOf(CallBuiltin(get, {made}));
        const std::vector<double> got = RealsOf(CallBuiltin(get, {RValue(double(ViewCamera(0)))}));
        ASSERT_EQ(got.size(), 16u) << get;
        ASSERT_EQ(want.size(), 16u) << get;
        for (size_t i = 0; i < 16; ++i)
            EXPECT_NEAR(got[i], want[i], 1e-6) << get << " " << i;
    }
}

// A camera script that destroys the camera named in g_DoomedCamera.
int32_t g_DoomedCamera = -1;
void DestroyDoomedCamera(CInstance*, CInstance*, RValue*, int, RValue**)
{
    CallBuiltin("camera_destroy", {RValue(double(g_DoomedCamera))});
}

TEST_F(RunLoop, ABeginScriptMayDestroyTheCameraItRunsFor)
{
    std::vector<std::optional<ObjectDef>> o = {Obj("o", {})};
    Start(MakeGame(o, {ViewRoom("r0", {{500, 200, 0, 100001}}), Room("r1", {})}, {0, 1}));
    RValue method;
    Method_CreateForFunction(&method, DestroyDoomedCamera, nullptr);
    GCRootScope keep(method.pObj);
    // A view's camera, then the default camera of a room without views.
    for (int32_t room : {0, 1})
    {
        SCOPED_TRACE(room);
        RValue def = CallBuiltin("camera_get_default", {});
        g_DoomedCamera = room == 0 ? ViewCamera(0) : int32_t(RValue_AsReal(&def));
        CallBuiltin("camera_set_begin_script", {RValue(double(g_DoomedCamera)), method});
        game->RunFrames(1);
        EXPECT_EQ(Camera_Find(g_CameraManager, g_DoomedCamera), nullptr);
        Command_RoomGoto(1);
        game->RunFrames(1);
    }
}

TEST_F(ViewEvents, BoundaryViewTestsTheViewsCamera)
{
    // Both have an 8 x 8 box.
    StartWith(50, {{50, 50, 0, 100001}, {196, 50, 0, 100002}});
    std::vector<int32_t>& crossing = log;
    const int32_t sprite = Sprite_CreateNew();
    CSprite* box = Sprite_Get(sprite);
    box->m_numFrames = 1;
    box->m_width = box->m_height = 8;
    box->m_bboxRight = box->m_bboxBottom = 7;
    for (int32_t id : {100001, 100002})
        Instance_FindById(id)->SetSpriteIndex(sprite);
    game->RunFrames(1);
    EXPECT_EQ(crossing, (std::vector<int32_t>{100002})); // across the right edge
}
} // namespace

// ---------------------------------------------------------------------------
// Room records added at run time

TEST_F(RunLoop, AnAddedInstanceRecordPastTheIntegerRangeStandsAtItsEnd)
{
    // Positions are whole numbers, truncated toward zero and held at the
    // ends of the integer range; a position that is no number is 0.
    std::vector<std::optional<ObjectDef>> o = {Obj("o", {})};
    Start(MakeGame(o, {Room("r0", {}), Room("r1", {})}, {0, 1}));
    struct Case
    {
        double x, y;
        float atX, atY;
    };
    const Case cases[] = {
        {10.9, -20.9, 10.0f, -20.0f},
        {3e9, -3e9, 2147483647.0f, -2147483648.0f},
        {1e300, -1e300, 2147483647.0f, -2147483648.0f},
        {std::nan(""), 5.0, 0.0f, 5.0f},
    };
    std::vector<int32_t> ids;
    for (const Case& c : cases)
    {
        RValue id = CallBuiltin("room_instance_add", {RValue(1.0), RValue(c.x), RValue(c.y), RValue(0.0)});
        ids.push_back(int32_t(RValue_ToReal(&id)));
    }
    Command_RoomGoto(1);
    game->RunFrames(1);
    ASSERT_EQ(g_CurrentRoomIndex, 1);
    for (size_t k = 0; k < ids.size(); ++k)
    {
        SCOPED_TRACE(k);
        const CInstance* inst = Instance_FindById(ids[k]);
        ASSERT_NE(inst, nullptr);
        EXPECT_EQ(inst->m_x, cases[k].atX);
        EXPECT_EQ(inst->m_y, cases[k].atY);
    }
}

int32_t InstancesOf(int32_t id)
{
    int32_t n = 0;
    for (CInstance* i = Room_GetCurrent()->m_active.head; i; i = i->m_pNext)
        n += i->m_id == id;
    return n;
}

TEST_F(RunLoop, ADuplicatedLayeredRoomIsEnteredWithItsRecordsCodeAndLayers)
{
    // o: Create 0; the record's creation code 4; the room's creation code 5.
    std::vector<std::optional<ObjectDef>> o = {Obj("o", {{0, 0, 0}})};
    RoomDef r1 = Room("r1", {});
    DataFile::RoomInstanceDef i;
    i.id = 100002;
    i.x = 30;
    i.creationCode = 4;
    r1.instances = {i};
    r1.version = 2;
    DataFile::LayerDef l;
    l.name = "Things";
    l.id = 9;
    l.type = 2;
    l.depth = 50;
    l.instances = {100002};
    r1.layers = {l};
    r1.creationCode = 5;
    Start(MakeGame(o, {Room("r0", {}), r1}, {0, 1}));
    RValue copy = CallBuiltin("room_duplicate", {RValue(1.0)});
    const int32_t dup = int32_t(RValue_ToReal(&copy));
    ASSERT_EQ(dup, 2);
    // The copy, the source, and the source assigned over itself.
    for (const char* step : {"duplicate", "source", "self-assigned"})
    {
        SCOPED_TRACE(step);
        g_Log.clear();
        if (std::string(step) == "self-assigned") CallBuiltin("room_assign", {RValue(1.0), RValue(1.0)});
        Command_RoomGoto(std::string(step) == "duplicate" ? dup : 1);
        game->RunFrames(1);
        EXPECT_EQ(Codes(), (std::vector<std::string>{"code0", "code4", "code5"}));
        ASSERT_EQ(InstancesOf(100002), 1);
        ASSERT_NE(Layer_FindByName(Room_GetCurrent(), "Things"), nullptr);
        EXPECT_EQ(Instance_FindById(100002)->m_depth, 50.0f);
        EXPECT_EQ(Instance_FindById(100002)->m_x, 30.0f);
    }
}

TEST_F(RunLoop, APersistentRoomGoneToFromItselfKeepsItsInstancesAndIdsUntilARestart)
{
    // o: Create 0, Room Start 1, Room End 2. Room 0 is persistent with creation code 5.
    std::vector<std::optional<ObjectDef>> o = {Obj("o", {{0, 0, 0}, {7, 4, 1}, {7, 5, 2}})};
    RoomDef r0 = Room("r0", {{0, 0, 0, 100001}}, true);
    r0.creationCode = 5;
    Start(MakeGame(o, {r0, Room("r1", {})}, {0, 1}));
    Instance_FindById(100001)->SetPosition(40, 40);
    const int32_t madeId = Command_InstanceCreateDepth(0, 7, 7, 0, nullptr, nullptr)->m_id;
    CInstance* gone = Command_InstanceCreateDepth(0, 8, 8, 0, nullptr, nullptr);
    const int32_t goneId = gone->m_id;
    Command_InstanceDestroy(gone);
    game->RunFrames(1);
    g_Log.clear();
    Command_RoomRestart();
    game->RunFrames(1);
    // Ended and entered again as it was: no Create, no creation code.
    EXPECT_EQ(Codes(), (std::vector<std::string>{"code2", "code2", "code1", "code1"}));
    EXPECT_EQ(Instance_FindById(100001)->m_x, 40.0f);
    EXPECT_NE(Instance_FindById(madeId), nullptr);
    EXPECT_EQ(Instance_FindById(goneId), nullptr);

    Command_RoomGoto(1);
    game->RunFrames(1);
    CInstance* away = Command_InstanceCreateDepth(0, 8, 8, 0, nullptr, nullptr);
    EXPECT_GT(away->m_id, madeId);
    const int32_t awayId = away->m_id;
    Command_RoomGoto(0);
    game->RunFrames(1);
    EXPECT_EQ(Instance_FindById(awayId), nullptr);
    EXPECT_NE(Instance_FindById(madeId), nullptr);
    EXPECT_EQ(Room_GetCurrent()->m_active.count, 2);

    g_Log.clear();
    Command_GameRestart();
    game->RunFrames(1);
    EXPECT_EQ(Codes(), (std::vector<std::string>{"code2", "code2", "code0", "code5", "code1"}));
    EXPECT_EQ(Room_GetCurrent()->m_active.count, 1);
    EXPECT_EQ(Instance_FindById(100001)->m_x, 0.0f);
}

TEST_F(RunLoop, RoomChangesAskedForInRoomStartDestroyOrCleanUp)
{
    // o: Room Start 0 goes to r2 from r1; Destroy 1 goes to r1, Clean Up 2 to r2;
    // Step 3 destroys the instance. b: Room Start 4.
    std::vector<std::optional<ObjectDef>> o = {Obj("o", {{7, 4, 0}, {1, 0, 1}, {12, 0, 2}, {3, 0, 3}}),
                                               Obj("b", {{7, 4, 4}})};
    static bool s_destroy;
    s_destroy = false;
    g_Hooks[0] = [](CInstance*)
    {
        if (g_CurrentRoomIndex == 1) Command_RoomGoto(2);
    };
    g_Hooks[1] = [](CInstance*) { Command_RoomGoto(1); };
    g_Hooks[2] = [](CInstance*) { Command_RoomGoto(2); };
    g_Hooks[3] = [](CInstance* self)
    {
        if (s_destroy) Command_InstanceDestroy(self);
    };
    Start(MakeGame(
        o,
        {Room("r0", {{0, 0, 0, 100001}}), Room("r1", {{0, 0, 0, 100002}}), Room("r2", {{0, 0, 1, 100003}})},
        {0, 1, 2}));
    // Room Start of a room entered at a frame's end: the next frame's end goes on.
    Command_RoomGoto(1);
    game->RunFrames(1);
    EXPECT_EQ(g_CurrentRoomIndex, 1);
    game->RunFrames(1);
    EXPECT_EQ(g_CurrentRoomIndex, 2);
    // A destroy in the step: the last request, its Clean Up's, wins.
    Command_RoomGoto(0);
    game->RunFrames(1);
    s_destroy = true;
    game->RunFrames(1);
    EXPECT_EQ(g_CurrentRoomIndex, 2);
    // The Clean Up of a room's end comes after its pending code is taken.
    s_destroy = false;
    Command_RoomGoto(0);
    game->RunFrames(1);
    g_Hooks[0] = nullptr;
    Command_RoomGoto(1);
    game->RunFrames(2);
    EXPECT_EQ(g_CurrentRoomIndex, 1);
    EXPECT_EQ(PendingRoom, PENDING_ROOM_NONE);
}

namespace
{
// A built-in called by an instance's own code.
RValue CallAs(CInstance* self, const char* name, std::vector<RValue> args)
{
    int32_t id = -1;
    EXPECT_TRUE(Function_Find(name, &id)) << name;
    RValue result;
    Function_CallByIndex(id, result, self, self, int(args.size()), args.data());
    return result;
}

double Exists(int32_t id)
{
    return CallBuiltin("instance_exists", {RValue(double(id))}).val;
}
} // namespace

TEST_F(RunLoop, ACopyMadeAsItsSourceIsDestroyedLivesAndDiesAsAnyOther)
{
    // o: Destroy 0, Step 1, Clean Up 2. The first instance copies itself in
    // its Destroy event, or right after destroying itself in its Step.
    std::vector<std::optional<ObjectDef>> o = {Obj("o", {{1, 0, 0}, {3, 0, 1}, {12, 0, 2}})};
    static bool s_inStep;
    static int32_t s_copy;
    auto copyOnce = [](CInstance* self)
    {
        if (s_copy < 0) s_copy = CallAs(self, "instance_copy", {RValue(0.0)}).v32;
    };
    for (bool inStep : {false, true})
    {
        SCOPED_TRACE(inStep ? "after instance_destroy in its Step" : "in its Destroy event");
        s_inStep = inStep;
        s_copy = -1;
        g_Hooks[0] = [copyOnce](CInstance* self)
        {
            if (!s_inStep) copyOnce(self);
        };
        g_Hooks[1] = [copyOnce](CInstance* self)
        {
            if (!s_inStep || s_copy >= 0) return;
            CallAs(self, "instance_destroy", {});
            copyOnce(self);
        };
        Start(MakeGame(o, {Room("r", {{0, 0, 0, 100001}})}, {0}));
        if (!inStep) CallBuiltin("instance_destroy", {RValue(100001.0)});
        game->RunFrames(1);
        ASSERT_GT(s_copy, 100001);
        EXPECT_EQ(Exists(100001), 0.0);
        EXPECT_EQ(Exists(s_copy), 1.0);
        EXPECT_EQ(CallBuiltin("instance_number", {RValue(0.0)}).val, 1.0);
        EXPECT_EQ(Room_GetCurrent()->m_active.count, 1);

        g_Log.clear();
        CallBuiltin("instance_destroy", {RValue(double(s_copy))});
        game->RunFrames(1);
        EXPECT_EQ(Codes(), (std::vector<std::string>{"code0", "code2"}));
        EXPECT_EQ(Exists(s_copy), 0.0);
        EXPECT_EQ(CallBuiltin("instance_number", {RValue(0.0)}).val, 0.0);
        EXPECT_EQ(Room_GetCurrent()->m_active.count, 0);
        game.reset();
    }
}

TEST_F(RunLoop, ACopyOfAnInstanceActivatedThisStepLeavesItsRoomWhenCarried)
{
    // p (persistent) in the persistent room r0. Deactivated, then activated
    // and copied in one step: both are carried to r1 and back.
    std::vector<std::optional<ObjectDef>> o = {Obj("p", {}, true)};
    Start(MakeGame(o, {Room("r0", {{0, 0, 0, 100001}}, true), Room("r1", {})}, {0, 1}));
    CInstance* source = Instance_FindById(100001);
    CallAs(source, "instance_deactivate_object", {RValue(100001.0)});
    game->RunFrames(1);
    CallBuiltin("instance_activate_object", {RValue(100001.0)});
    const int32_t copy = CallAs(source, "instance_copy", {RValue(0.0)}).v32;
    game->RunFrames(1);
    auto listed = [](int32_t id)
    {
        int32_t n = 0, walked = 0;
        for (CInstance* i = Room_GetCurrent()->m_active.head; i && walked < 100; i = i->m_pNext, ++walked)
            n += i->m_id == id;
        return n;
    };
    for (int32_t room : {1, 0, 1})
    {
        SCOPED_TRACE(room);
        CallBuiltin("room_goto", {RValue(double(room))});
        game->RunFrames(1);
        ASSERT_EQ(g_CurrentRoomIndex, room);
        EXPECT_EQ(Room_GetCurrent()->m_active.count, 2);
        EXPECT_EQ(listed(100001), 1);
        EXPECT_EQ(listed(copy), 1);
        EXPECT_EQ(CallBuiltin("instance_number", {RValue(0.0)}).val, 2.0);
    }
}
