/*
 * Sends messages through the debug, release and start-up console pointers and checks which
 * destinations receive them, and in what form: stdout, the output hook, stderr as debugger output,
 * and the two log files. The usual path is to set the routing, start a gtest capture, call Output,
 * then compare the captured text with the hook's record or a log read back from disk. The fixture
 * owns the temporary folder and resets the routing after each test. The last test needs no
 * routing, because the error stream console gathers its text in memory.
 */
#include "Files/Base/Console.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{
// Gains one entry per hook call and is emptied in SetUp, so its size is the number of hook calls
// made by the current test.
std::vector<std::string> g_hooked;
void RecordingHook(const char* text)
{
    g_hooked.emplace_back(text);
}

std::string ReadFile(const std::string& path)
{
    // Binary mode keeps carriage returns as they were written. A file that cannot be opened reads
    // as empty text, so a missing log and an empty one look the same to the caller.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Routing settings are process-wide: every test starts from the defaults and
// leaves them so, with its log files in a fresh temporary folder.
class ConsoleTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // mkdtemp overwrites the trailing X characters with the name it picked, so this has to be
        // a writable array and not a pointer to a literal.
        char pattern[] = "/tmp/orvane-console-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_dir = pattern;
        // The log file test reroutes start-up output, so the pointer is kept here and put back in
        // TearDown.
        m_savedStartup = g_pStartupConsole;
        g_hooked.clear();
    }
    void TearDown() override
    {
        Console_SetNewGeneration(false);
        Console_SetOutputHook(nullptr);
        Console_SetOutputDebugString(false);
        Console_SetOutputFile(nullptr);
        Console_SetDebugOutputFile(nullptr);
        g_pStartupConsole = m_savedStartup;
        // The folder is removed only after both log paths have been cleared above.
        std::filesystem::remove_all(m_dir);
    }
    std::string PathOf(const char* name) const { return m_dir + "/" + name; }

    std::string m_dir;
    tagIConsole* m_savedStartup = nullptr;
};
} // namespace

TEST_F(ConsoleTest, NewGenerationNormalisesLineEndsOnStdoutOnly)
{
    // CR LF and LF CR each become one LF, while a CR with no LF beside it stays. In "\r\r\n" the
    // first CR is kept and the remaining pair collapses, giving "\r\n".
    struct Case
    {
        const char* in;
        const char* out;
    } cases[] = {
        {"a\r\nb\n\rc\rd\n", "a\nb\nc\rd\n"},
        {"\r\n\r\n", "\n\n"},
        {"\n\r\n", "\n\n"},
        {"\r\r\n", "\r\n"},
        {"\r", "\r"},
        {"\n", "\n"},
        {"plain", "plain"},
        {"", ""},
    };
    Console_SetNewGeneration(true);
    Console_SetOutputHook(RecordingHook);
    Console_SetDebugOutputFile(PathOf("debug.log").c_str());
    std::string expectedFile;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::PrintToString(std::string(c.in)));
        testing::internal::CaptureStdout();
        g_pDebugConsole->Output("%s", c.in);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
        // The hook sees the text before line ends are changed. For the empty case the previous
        // entry is "plain", so this also proves that an empty message still reaches the hook.
        EXPECT_EQ(g_hooked.back(), c.in);
        expectedFile += c.in;
    }
    EXPECT_EQ(ReadFile(PathOf("debug.log")), expectedFile);
}

// Stdout gets all 5002 characters with the CR LF intact, while the hook's copy of the same message
// stops at 4095.
TEST_F(ConsoleTest, OldGenerationPrintsStraightAndUncut)
{
    std::string longText(5000, 'y');
    longText += "\r\n";
    Console_SetOutputHook(RecordingHook);
    testing::internal::CaptureStdout();
    g_pReleaseConsole->Output("%s", longText.c_str());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), longText);
    ASSERT_EQ(g_hooked.size(), 1u);
    EXPECT_EQ(g_hooked[0], longText.substr(0, 4095));
}

TEST_F(ConsoleTest, LongMessageIsCutForEveryRoutedDestination)
{
    std::string longText;
    // Running numbers make each stretch of the text different, so a cut at the wrong place or a
    // shifted copy would fail the comparison. A repeated letter would hide a shift.
    for (int i = 0; longText.size() < 5000; ++i)
        longText += std::to_string(i) + ' ';
    // One byte of the buffer is taken by the terminator.
    const std::string cut = longText.substr(0, CONSOLE_BUFFER_SIZE - 1);

    Console_SetNewGeneration(true);
    Console_SetOutputHook(RecordingHook);
    Console_SetOutputDebugString(true);
    Console_SetDebugOutputFile(PathOf("debug.log").c_str());
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    g_pDebugConsole->Output("%s", longText.c_str());
    std::string err = testing::internal::GetCapturedStderr();
    std::string out = testing::internal::GetCapturedStdout();

    ASSERT_EQ(g_hooked.size(), 1u);
    EXPECT_EQ(g_hooked[0], cut);
    EXPECT_EQ(err, cut); // the debugger output
    EXPECT_EQ(ReadFile(PathOf("debug.log")), cut);
    EXPECT_EQ(out, cut);
}

// The switch is read per message and covers both consoles: only the middle message, sent by the
// release console, reaches stderr.
TEST_F(ConsoleTest, DebuggerOutputFollowsItsSwitch)
{
    Console_SetNewGeneration(true);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    g_pDebugConsole->Output("hidden\n");
    Console_SetOutputDebugString(true);
    g_pReleaseConsole->Output("shown %d\n", 1);
    Console_SetOutputDebugString(false);
    g_pDebugConsole->Output("hidden again\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "shown 1\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "hidden\nshown 1\nhidden again\n");
}

TEST_F(ConsoleTest, PercentSignsFromArgumentsAreWrittenUnchanged)
{
    Console_SetNewGeneration(true);
    Console_SetOutputFile(PathOf("out.log").c_str());
    testing::internal::CaptureStdout();
    // The argument contains conversion specifiers itself. If the finished text were used as a
    // format a second time, they would be expanded with no arguments behind them.
    g_pReleaseConsole->Output("%s|%d\n", "100% %s %d %n", 7);
    // Called only to end the capture; the text is not needed.
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(ReadFile(PathOf("out.log")), "100% %s %d %n|7\n");
}

TEST_F(ConsoleTest, LogFilesFollowTheirConsoles)
{
    const std::string debugLog = PathOf("debug.log");
    const std::string releaseLog = PathOf("release.log");
    {
        // The inner scope closes this stream, so its line is on disk before the console writes.
        // Finding it again below shows that logs are appended to, not truncated.
        std::ofstream existing(releaseLog);
        existing << "earlier run\n";
    }
    Console_SetNewGeneration(true);
    testing::internal::CaptureStdout();

    // Before "-debugoutput" the start-up trace goes nowhere.
    g_pStartupConsole->Output("discarded\n");

    Console_SetDebugOutputFile(debugLog.c_str());
    Console_RouteStartupToDebug();
    Console_SetOutputFile(releaseLog.c_str());
    g_pStartupConsole->Output("start-up step\n");
    g_pDebugConsole->Output("engine message\n");
    g_pReleaseConsole->Output("game message\n");
    // Each message is closed into its file at once.
    EXPECT_EQ(ReadFile(debugLog), "start-up step\nengine message\n");
    EXPECT_EQ(ReadFile(releaseLog), "earlier run\ngame message\n");

    // An empty path and a null path both switch a log off.
    Console_SetOutputFile("");
    Console_SetDebugOutputFile(nullptr);
    g_pDebugConsole->Output("not logged\n");
    g_pReleaseConsole->Output("not logged\n");
    EXPECT_EQ(ReadFile(debugLog), "start-up step\nengine message\n");
    EXPECT_EQ(ReadFile(releaseLog), "earlier run\ngame message\n");

    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "start-up step\nengine message\ngame message\nnot logged\nnot logged\n");
}

TEST_F(ConsoleTest, UnopenableLogFileLosesOnlyItsCopy)
{
    Console_SetNewGeneration(true);
    Console_SetOutputHook(RecordingHook);
    // The parent folder does not exist, so the log cannot be opened.
    Console_SetDebugOutputFile(PathOf("missing/folder/debug.log").c_str());
    testing::internal::CaptureStdout();
    g_pDebugConsole->Output("still printed\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "still printed\n");
    EXPECT_EQ(g_hooked, std::vector<std::string>{"still printed\n"});
}

TEST_F(ConsoleTest, NullFormatAndDummyConsolePrintNothing)
{
    Console_SetOutputHook(RecordingHook);
    // Both generations have to drop a null format before it reaches stdout or the hook.
    for (bool newGeneration : {false, true})
    {
        Console_SetNewGeneration(newGeneration);
        testing::internal::CaptureStdout();
        g_pDebugConsole->Output(nullptr);
        DummyConsole dummy;
        dummy.Output("dropped %d\n", 1);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    }
    EXPECT_TRUE(g_hooked.empty());
}

TEST_F(ConsoleTest, ConcurrentMessagesKeepTheirLines)
{
    constexpr int kThreads = 4, kLines = 200;
    Console_SetNewGeneration(true);
    const std::string log = PathOf("debug.log");
    Console_SetDebugOutputFile(log.c_str());
    // Long lines make it likelier that unsynchronised writes would visibly mix.
    const std::string padding(300, '.');

    testing::internal::CaptureStdout();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t, &padding] {
            // The thread number is captured by value because the loop changes it; the padding can
            // be a reference because it outlives the joins.
            for (int i = 0; i < kLines; ++i)
                g_pDebugConsole->Output("thread %d line %d %s end\n", t, i, padding.c_str());
        });
    for (std::thread& thread : threads)
        thread.join();
    std::string out = testing::internal::GetCapturedStdout();

    for (const std::string& text : {out, ReadFile(log)})
    {
        std::istringstream lines(text);
        std::string line;
        int count = 0;
        while (std::getline(lines, line))
        {
            ++count;
            int t = -1, i = -1;
            // Recovers the two numbers and rebuilds the whole line from them, so a line mixed from
            // two messages fails. The order between threads is not checked.
            ASSERT_EQ(std::sscanf(line.c_str(), "thread %d line %d", &t, &i), 2) << line;
            ASSERT_EQ(line, "thread " + std::to_string(t) + " line " + std::to_string(i) + " " + padding + " end");
        }
        EXPECT_EQ(count, kThreads * kLines);
    }
}

TEST(ErrStreamConsoleTest, CollectsAndGrowsPastItsFirstCapacity)
{
    TErrStreamConsole errors;
    EXPECT_TRUE(errors.Init());
    EXPECT_STREQ(errors.GetText(), "");
    EXPECT_EQ(errors.m_capacity, 102400u);

    std::string expected;
    const std::string piece(1000, 'e');
    // Each message adds 3 + 1000 + 1 = 1004 characters. After 101 messages the text is 101404
    // long, and the 102nd takes it to 102408, past the first capacity of 102400.
    for (int i = 0; i < 120; ++i)
    {
        errors.Output("%03d%s\n", i, piece.c_str());
        expected += (i < 10 ? "00" : i < 100 ? "0" : "") + std::to_string(i) + piece + "\n";
    }
    EXPECT_EQ(errors.GetText(), expected);
    EXPECT_EQ(errors.GetLength(), expected.size());
    EXPECT_GT(errors.m_capacity, expected.size() + 1);

    // One message is cut to its 16 KB scratch buffer.
    TErrStreamConsole cut;
    cut.Output("%s", std::string(20000, 'c').c_str());
    // 16 KB is 16384 bytes, less one for the terminator.
    EXPECT_EQ(cut.GetLength(), 16383u);
    cut.Output(nullptr);
    EXPECT_EQ(cut.GetLength(), 16383u);
}
