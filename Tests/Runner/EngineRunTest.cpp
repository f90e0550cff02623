/*
 * Checks single steps of an engine run inside the test process: setting up and resetting the run's
 * globals, handing over to a next game, reporting errors, registering built-in functions and
 * adjusting timing. Nearly all of this works on process-wide state such as g_Header,
 * g_RunnerOptions and g_RunGlobals. A test that changes it therefore cleans up at its end, and
 * ConsoleCapture stands in for the engine's consoles where their output is checked or kept aside.
 */
#include "ConsoleCapture.h"

#include "Files/Base/GameClock.h"
#include "Files/Base/RValue.h"
#include "Files/Base/ScriptError.h"
#include "Files/Code/Error.h"
#include "Files/Code/Function.h"
#include "Files/Function/Families.h"
#include "Files/Function/Function_Init.h"
#include "Files/IO/SaveArea.h"
#include "Files/Option/CommandLine.h"
#include "Files/Run/Run.h"
#include "Files/Runner/Header.h"
#include "Host/Window.h"
#include "Orvane.h"
#include "Platform/Timing.h"
#include "Win32/MainLoop.h"
#include "Win32/Win32.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>

// The pieces of one engine run that can be checked in-process; whole runs
// are in StartupTest.
namespace
{
// Uses the stored length, so a wrong length shows up in the comparison, and a null string gets a
// visible text of its own.
std::string Text(const RefCountedString* s)
{
    return s ? std::string(s->Text(), s->Length()) : std::string("<none>");
}

TEST(EngineRun, InitGlobalsStartsEveryRunAfresh)
{
    // Leaves traces of an earlier game: a project name, a game path, and folders already asked for
    // once. The checks further down show that none of them leaks into a fresh start.
    g_Header.projectName = "Caption Test";
    SaveArea_SetGameFilePath("/tmp/orvane-caption/game.win");
    (void)Win32_GetSavePrefix();
    (void)Win32_GetBundleFolder();

    Win32_InitGlobals();
    RunnerGlobals& g = g_RunGlobals;
    EXPECT_EQ(Text(g.scoreCaption), "Score: '");
    // Eight characters, counting the blank and the closing quote mark.
    EXPECT_EQ(g.scoreCaption->Length(), 8u);
    EXPECT_EQ(Text(g.livesCaption), "Lives: ");
    EXPECT_EQ(Text(g.healthCaption), "Health: ");
    // The globals hold the sole reference, which the reset gives up.
    EXPECT_EQ(g.scoreCaption->m_refCount, 1);
    EXPECT_EQ(g.lives, -1);
    EXPECT_EQ(g.health, 100.0);
    EXPECT_TRUE(g.showScore);
    EXPECT_FALSE(g.showLives);
    EXPECT_EQ(g.cursorSprite, -1);
    EXPECT_TRUE(g.drawEnabled);
    EXPECT_EQ(g.applicationSurface, RunnerGlobals::kNoApplicationSurface);
    EXPECT_EQ(g.applicationSurfaceWidth, -1);
    EXPECT_FALSE(g_GameRunning);

    // A game changes them; the end of the run and the next start reset them.
    g.score = 50;
    g.applicationSurfaceWidth = 640;
    Win32_ResetGlobals();
    // After a reset the captions are null, so they can be used only between Win32_InitGlobals and
    // Win32_ResetGlobals.
    EXPECT_EQ(g.scoreCaption, nullptr);
    EXPECT_EQ(g.applicationSurfaceWidth, -1);
    EXPECT_TRUE(g_RunnerOptions.gameFile.empty());

    g_Header.projectName.clear();
    Win32_InitGlobals();
    EXPECT_EQ(Text(g.scoreCaption), "Score: '");
    EXPECT_EQ(g.score, 0);
    EXPECT_TRUE(Win32_GetSavePrefix().empty());
    // No cached bundle folder: it follows the program's folder again.
    EXPECT_NE(Win32_GetBundleFolder(), "/tmp/orvane-caption/");
    Win32_ResetGlobals();
}

TEST(EngineRun, ExitRestartsWithGameAsTwoTokens)
{
    // The stored command line belongs to the whole test process. Runner_PrepareRestart replaces
    // it, so it is put back at the end.
    const std::vector<std::string> kept = Win32_GetCommandLine();
    Runner_ParseArguments({"orvane", "-game", "a.win", "-exit", "/games/the next one.win"});
    g_Header.projectName = "First";
    // Turns the -exit name into the next run's command line and forgets the old game's header. The
    // name contains blanks, and it survives because it travels as one token rather than as joined
    // text.
    Runner_PrepareRestart();
    EXPECT_TRUE(g_RunnerRestart);
    EXPECT_EQ(Win32_GetCommandLine(), (std::vector<std::string>{"-game", "/games/the next one.win"}));
    EXPECT_TRUE(g_Header.projectName.empty());

    // The next run has no -exit of its own: the process ends after it.
    Runner_ParseArguments(Win32_GetCommandLine());
    EXPECT_EQ(g_RunnerOptions.gameFile, "/games/the next one.win");
    // This parse saw no -exit, so there is nothing to follow and the restart flag goes back to
    // false. Were it left set, the same game would start over and over.
    Runner_PrepareRestart();
    EXPECT_FALSE(g_RunnerRestart);
    Win32_SetCommandLine(kept);
    g_RunnerOptions = RunnerOptions{};
}

TEST(EngineRun, AGameRunByExitReportsItsOwnFatalErrors)
{
    const std::vector<std::string> kept = Win32_GetCommandLine();
    ConsoleCapture capture;
    // The first game ends on a fatal error, with another game named to follow.
    Runner_ParseArguments({"orvane", "-headless", "-game", "a.win", "-exit", "b.win"});
    // A fatal error in the first run must neither cancel the game named to follow nor silence that
    // game's own report.
    Error_ShowFatal("the first game's error", true);
    Runner_PrepareRestart();
    ASSERT_TRUE(g_RunnerRestart);

    Runner_ParseArguments(Win32_GetCommandLine());
    // The handed-over line holds just -game and b.win, so the parse has put headless back to its
    // default.
    g_RunnerOptions.headless = true; // no dialog in a test
    Error_ShowFatal("the second game's error", true);
    EXPECT_NE(capture.release.Text().find("ERROR!!! :: the second game's error"), std::string::npos)
        << capture.release.Text();

    // Each fatal report posted a quit for its game.
    Host_FlushMessages();
    // Clears what two fatal errors leave behind, so that later tests do not start with an error or
    // a room change pending.
    Error_ResetState();
    PendingRoom = PENDING_ROOM_NONE;
    Win32_SetCommandLine(kept);
    g_RunnerOptions = RunnerOptions{};
    g_RunnerRestart = false;
}

TEST(EngineRun, BuiltinCategoriesAreLoggedInOrder)
{
    ConsoleCapture capture;
    Runner_RegisterBuiltinFunctions();
    // The whole text is compared, so adding, renaming or moving a category means changing this
    // string too.
    EXPECT_EQ(capture.startup.Text(),
              "HighScore..Game..Math..Graphic..Action..File..Resource..Interaction..3D.."
              "Particle..Misc..Time..DS..Sound..Physics..Gamepad..Buffers..Networking.."
              "Shaders..Tolvo..Multiplayer..Fini\n");
}

// tsl_release_mode(x): checking stays on while x is below 0.5.
TEST(EngineRun, ReleaseModeSwitchesChecking)
{
    ConsoleCapture capture;
    Function_Free();
    Tolvo_RegisterBuiltins();
    // Starts at -1, so the call below can work only with an index that Function_Find has filled
    // in.
    int32_t id = -1;
    ASSERT_TRUE(Function_Find("tsl_release_mode", &id));
    EXPECT_TRUE(Runner_IsChecked());
    // Each row flips the state left by the row before, starting from checked, so a call that did
    // nothing would fail at once. 0.49 and 0.5 sit on either side of the limit, and 0.5 itself
    // already means release.
    const std::pair<double, bool> cases[] = {{1.0, false}, {0.49, true}, {0.5, false}, {-3.0, true}, {7.0, false}};
    for (const auto& [argument, checked] : cases)
    {
        RValue arg(argument), result;
        ASSERT_TRUE(Function_CallByIndex(id, result, nullptr, nullptr, 1, &arg));
        EXPECT_EQ(Runner_IsChecked(), checked) << argument;
    }
    Runner_SetReleaseMode(true);
    Function_Free();
}

TEST(EngineRun, AllocationFailureRaisesAScriptError)
{
    ConsoleCapture capture;
    try
    {
        // The hook leaves by throwing and must not return to the code whose allocation failed. The
        // line after it is reached only if it does return. The final newline of the message is
        // gone from the exception's text.
        Runner_MemoryErrorHook("Memory allocation failed: Attempting to allocate 1234 bytes\n", true);
        ADD_FAILURE() << "the hook returned";
    }
    catch (const ScriptErrorRaised& e)
    {
        EXPECT_STREQ(e.what(), "Memory allocation failed: Attempting to allocate 1234 bytes");
    }
}

TEST(EngineRun, SchedulerResolutionLowersAndRestoresTheSleepMargin)
{
    ConsoleCapture capture;
    const int32_t margin = Timing_GetSleepMargin();
    // A known start value, so the results do not depend on the margin the process happens to have.
    Timing_SetSleepMargin(10);
    // -1 means that no period is set.
    EXPECT_EQ(Win32_GetSchedulerResolution(), -1);
    Win32_SetSchedulerResolution(4);
    // The period of 4 is below the margin of 10 and pulls it down to 4.
    EXPECT_EQ(Win32_GetSchedulerResolution(), 4);
    EXPECT_EQ(Timing_GetSleepMargin(), 4);
    // A new period ends the old one first, restoring the margin saved with it.
    Win32_SetSchedulerResolution(20);
    // Ending the period of 4 brings back 10, and 20 is not below that, so the margin stays.
    // Without restoring first, 4 would be saved as the original margin and never be undone.
    EXPECT_EQ(Timing_GetSleepMargin(), 10);
    // Zero only ends the current period, which is why the log closes with an unsetting line and no
    // new setting line.
    Win32_SetSchedulerResolution(0);
    EXPECT_EQ(Win32_GetSchedulerResolution(), -1);
    EXPECT_EQ(Timing_GetSleepMargin(), 10);
    EXPECT_EQ(capture.debug.Text(), "Setting scheduler resolution to 4\n"
                                  "Unsetting previous scheduler resolution of 4\n"
                                  "Setting scheduler resolution to 20\n"
                                  "Unsetting previous scheduler resolution of 20\n");
    Timing_SetSleepMargin(margin);
}

TEST(EngineRun, GamePrepareTakesTheHeaderSpeedForNewGenerationGames)
{
    Win32_InitGlobals();
    // Values as a played game would leave them; Game_Prepare has to put both back to their
    // starting values.
    g_RunGlobals.lives = 3;
    g_RunGlobals.score = 10;
    // With this flag set, the clock takes its speed from the header, here 30.
    g_Header.newGeneration = true;
    g_Header.gameSpeed = 30.0;
    Game_Prepare();
    EXPECT_EQ(g_GameClock.GetFPS(), 30.0);
    EXPECT_EQ(g_RunGlobals.lives, -1);
    EXPECT_EQ(g_RunGlobals.score, 0);
    // The header and clock are not part of the run globals, so each needs its own reset.
    g_Header = GameHeader{};
    g_GameClock.Reset();
    Win32_ResetGlobals();
}
} // namespace
