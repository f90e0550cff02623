// The desktop's file chooser (zenity) in a real X display (run under Xvfb;
// skipped without a display), answered by a script that presses Return, as
// a player accepting the offered file would.
#include "Host/Dialogs.h"
#include "Runner/TempFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char** environ;

namespace
{
bool RunProgram(std::vector<std::string> args)
{
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(FileChooserWindowed, ZenityHandsBackTheFileThePlayerAccepts)
{
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
    ASSERT_TRUE(RunProgram({"sh", "-c", "command -v zenity && command -v xdotool"})) << "zenity and xdotool are installed";
    TempFolder dir;
    dir.Write("saved game.dat", std::string("save"));
    ASSERT_FALSE(Host_DialogsScripted());

    // The scripted player: waits for the chooser's window, then presses
    // Return until the chooser has answered.
    std::atomic<bool> answered{false};
    std::thread player(
        [&answered]
        {
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (!answered && std::chrono::steady_clock::now() < end &&
                   !RunProgram({"xdotool", "search", "--name", "Pick the save"}))
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            while (!answered && std::chrono::steady_clock::now() < end)
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
                RunProgram({"xdotool", "key", "Return"});
            }
        });
    HostFileDialog dialog;
    dialog.title = "Pick the save";
    dialog.folder = dir.path;
    dialog.fileName = "saved game.dat";
    dialog.filter = {{"Saves", "*.dat"}};
    std::string chosen;
    const bool ok = Host_Dialogs().ChooseFile(dialog, &chosen);
    answered = true;
    player.join();
    ASSERT_TRUE(ok);
    EXPECT_EQ(chosen, dir / "saved game.dat");
}
} // namespace
