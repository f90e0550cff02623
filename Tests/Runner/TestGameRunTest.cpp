// The test game run headless for its whole length, and the same game run by
// the program in a window.
#include "ConsoleCapture.h"
#include "Support/Harness.h"
#include "TempFolder.h"
#include "Support/TestGame.h"

#include "Files/Base/ObjectModel.h"
#include "Files/Debug/InputQuery.h"
#include "Files/IO/LoadSaveFOpen.h"
#include "Files/Object/Instance.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run.h"
#include "Files/Run/Run_Main.h"
#include "Orvane.h"
#include "Win32/Win32.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <cstdlib>
#include <gtest/gtest.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>

extern char** environ;

namespace
{
double Var(KXObjectBase* object, int32_t slot)
{
    RValue* v = object ? object->FindProperty(slot) : nullptr;
    return v && v->Kind() == VALUE_REAL ? v->val : -1.0;
}

std::vector<CInstance*> Movers()
{
    std::vector<CInstance*> out;
    for (CInstance* i = Room_GetCurrent()->m_active.head; i; i = i->m_pNext)
        if (i->m_objectIndex == TestGame::MOVER) out.push_back(i);
    return out;
}

class TestGameRun : public testing::Test
{
  protected:
    ConsoleCapture consoles;
    Harness::HeadlessGame game{TestGame::Build(), &TestGame::Link};
};
} // namespace

TEST_F(TestGameRun, MovesFiresAlarmsSwitchesRoomsAndEndsItself)
{
    ASSERT_TRUE(game.Start()) << consoles.debug.Text();
    ASSERT_TRUE(g_GameRunning);
    ASSERT_EQ(g_CurrentRoomIndex, TestGame::FIRST);
    CInstance* controller = Instance_FindById(TestGame::kControllerId);
    ASSERT_NE(controller, nullptr);

    // 60 steps in rmFirst: 4 pixels a step, alarm 0 twice.
    EXPECT_EQ(game.RunFrames(60), 60);
    EXPECT_EQ(Var(controller, TestGame::STEPS), 60.0);
    std::vector<CInstance*> movers = Movers();
    ASSERT_EQ(movers.size(), 2u);
    EXPECT_EQ(movers[0]->m_x, 100.0f + 4 * 60);
    EXPECT_EQ(movers[0]->m_xprevious, 100.0f + 4 * 59);
    EXPECT_EQ(Var(movers[0], TestGame::ALARMS), 2.0);
    // The second left the room at x 640 + 4 in step 86 and came back at 0.
    EXPECT_EQ(game.RunFrames(30), 30);
    EXPECT_EQ(Var(movers[1], TestGame::WRAPS), 1.0);
    EXPECT_EQ(movers[1]->m_x, 4.0f * (90 - 86));

    // Step 120 goes to rmSecond; the persistent controller comes along.
    EXPECT_EQ(game.RunFrames(30), 30);
    EXPECT_EQ(g_CurrentRoomIndex, TestGame::SECOND);
    EXPECT_EQ(Instance_FindById(TestGame::kControllerId), controller);
    EXPECT_EQ(Var(controller, TestGame::ROOM_ENDS), 1.0);
    EXPECT_EQ(Instance_FindById(TestGame::kFirstMoverIds[0]), nullptr);
    ASSERT_EQ(Movers().size(), 1u);
    EXPECT_EQ(Movers()[0]->m_id, TestGame::kSecondMoverId);
    EXPECT_EQ(Room_GetCurrent()->m_active.head, controller); // carried in at the head

    // Step 300 back to rmFirst, built afresh without a second controller.
    EXPECT_EQ(game.RunFrames(180), 180);
    EXPECT_EQ(g_CurrentRoomIndex, TestGame::FIRST);
    EXPECT_EQ(Var(controller, TestGame::STEPS), 300.0);
    EXPECT_EQ(Var(controller, TestGame::ROOM_ENDS), 2.0);
    int controllers = 0;
    for (CInstance* i = Room_GetCurrent()->m_active.head; i; i = i->m_pNext)
        controllers += i->m_objectIndex == TestGame::CONTROLLER;
    EXPECT_EQ(controllers, 1);
    EXPECT_EQ(Movers().size(), 2u);
    EXPECT_EQ(Var(Movers()[0], TestGame::ALARMS), 0.0);

    // Step 600 ends the game with exit code 3 after its game-end code.
    EXPECT_EQ(game.RunFrames(1000), 300);
    EXPECT_FALSE(g_GameRunning);
    EXPECT_EQ(PendingRoom, PENDING_ROOM_END_GAME);
    EXPECT_EQ(g_RunnerExitCode, 3);
    EXPECT_EQ(Var(g_pGlobal, TestGame::GAME_ENDED), 1.0);
    EXPECT_NE(consoles.release.Text().find("###game_end###3\n"), std::string::npos);
    EXPECT_EQ(g_FrameTiming.frameCounter, 599u); // the last frame stopped at the pending code
}

#ifdef ORVANE_TESTGAME_EXECUTABLE
// Under a real X server (ctest runs it through xvfb-run): the program runs
// the test game in its window at 60 frames a second until the game ends
// itself at step 600 with exit code 3.
TEST(TestGameWindowed, RunsAtSixtyFramesASecondUntilItEndsItself)
{
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "no X display";
    TempFolder dir;
    dir.Write("game.win", TestGame::Build());
    std::vector<std::string> args = {ORVANE_TESTGAME_EXECUTABLE, "-game", dir / "game.win", "-output",
                                     dir / "release.txt"};
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::string(*e).rfind("SDL_VIDEODRIVER=", 0) != 0) env.push_back(*e);
    env.push_back("SDL_VIDEODRIVER=x11");
    env.push_back("ASAN_OPTIONS=detect_leaks=0");
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    const auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);
    std::ifstream in(dir / "release.txt");
    const std::string release((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(release.find("Entering main loop.\n"), std::string::npos) << release;
    EXPECT_NE(release.find("###game_end###3\n"), std::string::npos) << release;
    // 600 steps at 60 a second cannot take less than ten seconds (599
    // waits); sleeps never end early.
    EXPECT_GE(seconds, 599.0 / 60.0);
    std::printf("600 frames in %.2f s: %.1f frames a second\n", seconds, 600.0 / seconds);
}
#endif

namespace
{
// A pending request that notes its clean-up and its deletion.
struct PendingProbe : HTTP_REQ_CONTEXT
{
    static inline int cleaned = 0, deleted = 0;
    ~PendingProbe() override { ++deleted; }
};
} // namespace

// Requests and dialogs still pending when a run ends (shutdown, game_change)
// are cleaned up and freed, and the dialog queue starts empty for the next game.
TEST(TestGameShutdown, PendingRequestsAndDialogsAreFreedWhenTheRunEnds)
{
    ConsoleCapture consoles;
    PendingProbe::cleaned = PendingProbe::deleted = 0;
    {
        Harness::HeadlessGame game{TestGame::Build(), &TestGame::Link};
        ASSERT_TRUE(game.Start()) << consoles.debug.Text();
        auto* probe = new PendingProbe;
        probe->id = HTTP_NextRequestId();
        probe->cleanup = [](HTTP_REQ_CONTEXT*) { ++PendingProbe::cleaned; };
        HTTP_AddRequest(probe);

        // Queued events take their request id from the shared counter.
        const int32_t next = HTTP_PeekRequestId();
        Async_CreateEvent(-1, 70);
        EXPECT_EQ(HTTP_PeekRequestId(), next + 1);
        HTTP_REQ_CONTEXT* last = g_pHttpRequests;
        while (last->next)
            last = last->next;
        EXPECT_EQ(last->id, next);

        InputQuery_ShowMessageAsync("caption", "left open");
        EXPECT_EQ(InputQuery_QueueLength(), 1);
    } // the run ends as the program ends it
    EXPECT_EQ(PendingProbe::cleaned, 1);
    EXPECT_EQ(PendingProbe::deleted, 1);
    EXPECT_EQ(InputQuery_QueueLength(), 0);
    EXPECT_EQ(g_pHttpRequests, nullptr);
}
