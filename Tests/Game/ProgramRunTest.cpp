// The shooter as the program plays it: orvane in a window (under Xvfb with
// llvmpipe and the dummy audio driver), fed the scripted run through its
// input playback file. Skipped without a display.
#include "ScriptedRun.h"

#include "Files/IO/IO_Input.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace ShooterTest
{
namespace
{
namespace fs = std::filesystem;

// One frame record per step: the keys held, and pressed or released since
// the frame before.
std::vector<uint8_t> PlaybackFile()
{
    std::vector<uint8_t> out;
    std::vector<int32_t> before;
    // 60 frames without keys follow the script, 5,065 records in all, so the input does not run
    // out just as the run is ending.
    for (int32_t f = 1; f <= kScriptedFrames + 60; ++f)
    {
        const std::vector<int32_t> now = f <= kScriptedFrames ? KeysHeld(f) : std::vector<int32_t>{};
        // Cleared for each frame, so a key that is not held reads as 0 without being written.
        FrameInput in{};
        for (int32_t k : now)
        {
            in.keyDown[k] = 1;
            // Pressed is set in the first frame of a hold and no other. W is held from frame 400
            // to 409: it is pressed at 400 and released at 410.
            if (std::find(before.begin(), before.end(), k) == before.end()) in.keyPressed[k] = 1;
            // When two keys are held, the later one in the list wins. At frame 408 both Space and
            // W are down, and W is recorded.
            in.lastKey = in.currentKey = k;
        }
        for (int32_t k : before)
            if (std::find(now.begin(), now.end(), k) == now.end()) in.keyReleased[k] = 1;
        before = now;
        // The record is written as raw memory, so the file fits a program built with the same
        // FrameInput layout.
        const auto* bytes = reinterpret_cast<const uint8_t*>(&in);
        out.insert(out.end(), bytes, bytes + sizeof in);
    }
    return out;
}

TEST(ShooterWindowed, TheProgramPlaysAScriptedRunOfFiveThousandSteps)
{
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "no X display";
    // An array and not a pointer to a literal, because mkdtemp writes the final name over the X's.
    char pattern[] = "/tmp/orvane-shooter-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const fs::path dir = pattern;
    const fs::path data = ORVANE_GAME_DATA;
    fs::copy_file(data, dir / "data.win");
    fs::copy_file(data.parent_path() / "sndBossMusic.ogg", dir / "sndBossMusic.ogg");
    {
        const std::vector<uint8_t> playback = PlaybackFile();
        // The stream closes at the end of this block, which puts the whole file on disk before the
        // program is started.
        std::ofstream f(dir / "run.input", std::ios::binary);
        f.write(reinterpret_cast<const char*>(playback.data()), std::streamsize(playback.size()));
    }
    std::vector<std::string> args = {ORVANE_EXECUTABLE,
                                     "-game",
                                     (dir / "data.win").string(),
                                     "-playback",
                                     (dir / "run.input").string(),
                                     "-output",
                                     (dir / "release.txt").string()};
    // These pointers lead into the strings of args, which must not be changed or moved until the
    // program has been spawned. The list ends with a null pointer, as does envp below.
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
    {
        const std::string s = *e;
        // Inherited driver settings are dropped, so the two added below are the only ones with
        // those names.
        if (s.rfind("SDL_VIDEODRIVER=", 0) != 0 && s.rfind("SDL_AUDIODRIVER=", 0) != 0) env.push_back(s);
    }
    env.push_back("SDL_VIDEODRIVER=x11");
    env.push_back("SDL_AUDIODRIVER=dummy");
    env.push_back("ASAN_OPTIONS=detect_leaks=0");
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    const auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    // posix_spawn returns the error number itself, so 0 is success. It does not search PATH: the
    // first argument must be a usable path.
    ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()), 0);
    int status = 0;
    bool ended = false;
    // 5,000 steps at 60 a second are 84 seconds; a run that does not end by
    // the scripted Esc is stopped.
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(400))
    {
        // WNOHANG returns at once while the program is still running, which lets the loop keep its
        // own time limit.
        if (waitpid(pid, &status, WNOHANG) == pid)
        {
            ended = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    if (!ended)
    {
        kill(pid, SIGKILL);
        // Collects the killed process, so it can no longer be writing the log that is read below.
        waitpid(pid, &status, 0);
    }
    // Polling can add up to about 200 ms but takes nothing away, so the lower bound of 4999 / 60 =
    // 83.3 seconds still holds.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::ifstream in(dir / "release.txt");
    const std::string release((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_TRUE(ended) << "the run did not end by its scripted Esc\n" << release;
    // Fatal, because WEXITSTATUS has a meaning only for a normal exit.
    ASSERT_TRUE(WIFEXITED(status)) << release;
    EXPECT_EQ(WEXITSTATUS(status), 0) << release;
    EXPECT_NE(release.find("Entering main loop.\n"), std::string::npos) << release;
    EXPECT_EQ(release.find("ERROR"), std::string::npos) << release;
    // The run ends at its 5,000th step: it cannot be quicker than 4,999 waits.
    EXPECT_GE(seconds, 4999.0 / 60.0);
    std::printf("%d scripted steps in %.1f s\n", kScriptedFrames, seconds);
    // A failed fatal check returns before this, and the directory with its log then stays behind.
    fs::remove_all(dir);
}
} // namespace
} // namespace ShooterTest
