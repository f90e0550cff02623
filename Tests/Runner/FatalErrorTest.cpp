#include "TempFolder.h"

#include "Files/Option/CommandLine.h"
#include "Win32/Win32.h"

#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

// The run-time library's fatal errors: the text on standard output and exit
// code 1, each in a child process of its own.
namespace
{
struct Ended
{
    int code = -1;
    std::string out;
};

Ended RunChild(const std::string& outFile, void (*body)())
{
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0)
    {
        if (!std::freopen(outFile.c_str(), "w", stdout)) _exit(99);
        body();
        _exit(77);  // the body was to end the process
    }
    Ended e;
    int status = 0;
    waitpid(pid, &status, 0);
    e.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1000 - WTERMSIG(status);
    std::ifstream in(outFile);
    e.out.assign(std::istreambuf_iterator<char>(in), {});
    return e;
}

TEST(FatalError, HandlerWritesItsTextAndExitsWithOne)
{
    TempFolder dir;
    const Ended e = RunChild(dir / "out.txt", [] { Win32_FatalErrorHandler(3, "engine.cpp", 120, "bad thing"); });
    EXPECT_EQ(e.code, 1);
    EXPECT_EQ(e.out, "Error type 3 at engine.cpp line 120 in bad thing");
}

// With crash handling on (as -headless turns it on), an exception nothing
// catches reaches the handler with its text instead of aborting.
TEST(FatalError, UncaughtExceptionGoesThroughTheHandler)
{
    TempFolder dir;
    const Ended e = RunChild(dir / "out.txt",
                             []
                             {
                                 g_RunnerOptions.headless = true;
                                 Win32_InstallCrashHandling();
                                 try
                                 {
                                     throw std::runtime_error("nobody caught me");
                                 }
                                 catch (...)
                                 {
                                     std::terminate();  // as an exception leaving a noexcept function would
                                 }
                             });
    EXPECT_EQ(e.code, 1);
    EXPECT_EQ(e.out, "Error type 1 at  line -1 in nobody caught me");
}
} // namespace
