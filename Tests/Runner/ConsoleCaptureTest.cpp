#include "ConsoleCapture.h"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>
#include <vector>

// The network and job threads write to the engine's consoles while a test reads them:
// lines written at once from several threads all arrive whole.
TEST(ConsoleCaptureTest, LinesWrittenFromSeveralThreadsAtOnceArriveWhole)
{
    ConsoleCapture console;
    constexpr int kThreads = 8, kLines = 2000;
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t)
        writers.emplace_back([t] {
            for (int i = 0; i < kLines; ++i) g_pDebugConsole->Output("thread %d line %d of the run\n", t, i);
        });
    size_t seen = 0;
    while (seen < size_t(kThreads) * kLines / 2) seen = console.debug.Text().size() / 20;
    for (std::thread& writer : writers) writer.join();

    std::istringstream lines(console.debug.Text());
    std::vector<int> next(kThreads, 0);
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        int t = -1, i = -1;
        ASSERT_EQ(std::sscanf(line.c_str(), "thread %d line %d of the run", &t, &i), 2) << line;
        ASSERT_TRUE(t >= 0 && t < kThreads) << line;
        EXPECT_EQ(i, next[t]++) << line;
        EXPECT_EQ(line, "thread " + std::to_string(t) + " line " + std::to_string(i) + " of the run");
        ++count;
    }
    EXPECT_EQ(count, kThreads * kLines);
}
