#include "ConsoleCapture.h"
#include "TempFolder.h"

#include "Files/Code/Function.h"
#include "Files/IO/SaveArea.h"
#include "Files/Function/Families.h"
#include "Files/Object/Object_Init.h"
#include "Files/Runner/GameChange.h"
#include "Host/Window.h"
#include "Platform/Timing.h"
#include "Win32/Win32.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> Split(const std::string& bytes, char separator)
{
    std::vector<std::string> parts;
    std::string part;
    for (char c : bytes)
        if (c == separator)
            parts.push_back(std::move(part)), part.clear();
        else
            part.push_back(c);
    return parts;
}

// This process's arguments as the system handed them over.
std::vector<std::string> OwnArguments()
{
    return Split(ReadFile("/proc/self/cmdline"), '\0');
}

// ---------------------------------------------------------------------------
// The child runner: the tests below start this test program again as the
// successor of a game change, with this test as its filter. It adopts the
// block and reports what it saw into "<out>.txt" in its current folder.
// Switches: --out=NAME, --chain (changes game once more), --bogus (registers
// a successor that is not a process of the chain).
TEST(GameChangeChild, Run)
{
    if (!std::getenv(kRunnerBlockVariable)) GTEST_SKIP() << "a child runner started by the game-change tests";
    Win32_InitSharedRunnerBlock();
    SharedRunnerBlock& block = Win32_GetSharedRunnerBlock();

    std::vector<std::string> args = OwnArguments();
    std::string out = "child";
    bool chain = false, bogus = false;
    for (const std::string& a : args)
    {
        if (a.rfind("--out=", 0) == 0) out = a.substr(6);
        chain = chain || a == "--chain";
        bogus = bogus || a == "--bogus";
    }
    // A forwarded thread message, if the owner sent one before resuming us.
    HostMessage m;
    std::string message = "none";
    if (Host_PeekMessage(&m) && !m.window)
        message = std::to_string(m.message) + "," + std::to_string(m.wParam) + "," + std::to_string(m.lParam);

    std::ostringstream report;
    report << "owns=" << g_RunnerOwnsWindow << ";mapping=" << Win32_SharedRunnerBlockIsMapping()
           << ";variable=" << (std::getenv(kRunnerBlockVariable) != nullptr)
           << ";input-variable=" << (std::getenv(kRunnerInputVariable) != nullptr)
           << ";width=" << block.clientWidth << ";full=" << int(block.fullScreen)
           << ";thread=" << (block.inputThread == uint32_t(getpid())) << ";message=" << message << "\n";
    for (size_t i = 1; i < args.size(); ++i)
        report << args[i] << '\0';
    {
        std::ofstream(out + ".txt", std::ios::binary) << report.str();
    }
    block.maxHeight = 4321;
    if (bogus) block.inputThread = 1; // not ours to wait for
    if (chain)
    {
        Win32_GameChange("", "--gtest_filter=GameChangeChild.Run --out=second", "");
        ADD_FAILURE() << "a child runner exits after starting its successor";
    }
}

// ---------------------------------------------------------------------------

class GameChangeTest : public testing::Test
{
  protected:
    GameChangeTest()
    {
        char buf[4096];
        m_cwd = getcwd(buf, sizeof buf) ? buf : "/";
        mkdir((root / "sub").c_str(), 0755);
        EXPECT_EQ(chdir(root.path.c_str()), 0);
        g_RunnerOwnsWindow = true;
        g_RunnerHandlesOwnInput = true;
        Win32_InitSharedRunnerBlock();
    }
    ~GameChangeTest() override
    {
        EXPECT_EQ(chdir(m_cwd.c_str()), 0);
        g_RunnerOwnsWindow = true;
        g_RunnerHandlesOwnInput = true;
        Win32_GetSharedRunnerBlock() = SharedRunnerBlock{};
    }

    // Reads a child's report: the line of findings and its arguments.
    std::string Report(const std::string& name, std::vector<std::string>* arguments = nullptr)
    {
        const std::string text = ReadFile(root / ("sub/" + name + ".txt"));
        const size_t eol = text.find('\n');
        if (arguments)
            *arguments =
                eol == std::string::npos ? std::vector<std::string>{} : Split(text.substr(eol + 1), '\0');
        return text.substr(0, eol);
    }

    TempFolder root;
    ConsoleCapture console;

  private:
    std::string m_cwd;
};

TEST_F(GameChangeTest, BlockIsSharedMemoryWithTheDefaults)
{
    ASSERT_TRUE(Win32_SharedRunnerBlockIsMapping());
    // The layout another process reads: little-endian, fixed offsets.
    const uint8_t expected[56] = {0x80, 2,    0,    0,    0xE0, 1,    0,    0,    0x80, 2,    0,
                                  0,    0xE0, 1,    0,    0,    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                  0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 1};
    EXPECT_EQ(std::memcmp(&Win32_GetSharedRunnerBlock(), expected, 56), 0);
}

TEST_F(GameChangeTest, ChildAdoptsBlockArgumentsAndInput)
{
    SharedRunnerBlock& block = Win32_GetSharedRunnerBlock();
    block.clientWidth = 1234;
    block.fullScreen = 1;
    const char* arguments =
        R"(--gtest_filter=GameChangeChild.Run --out=first "a b"  it's $(touch${IFS}pwned) ;)"
        R"( | & * ~ `touch pwned2` "" x"y"z > redirected)";
    const int32_t pid = GameChange_StartSuccessor("", arguments, "/sub");
    ASSERT_GT(pid, 0);
    EXPECT_EQ(block.inputThread, uint32_t(pid));
    EXPECT_FALSE(g_RunnerHandlesOwnInput);
    EXPECT_EQ(std::getenv(kRunnerBlockVariable), nullptr);
    EXPECT_NE(console.debug.Text().find("Setting workingdir to " + root.path + "/sub\n"), std::string::npos);
    EXPECT_NE(console.debug.Text().find("WARNING: game_change() called while in full-screen mode!"),
              std::string::npos);
    EXPECT_EQ(block.fullScreen, 1);

    // Input now goes to the child.
    Win32_HandleThreadMessage(WM_USER, 'K', 6);
    EXPECT_EQ(GameChange_WaitForChain(pid), 0);

    std::vector<std::string> args;
    EXPECT_EQ(Report("first", &args),
              "owns=0;mapping=1;variable=0;input-variable=0;width=1234;full=1;thread=1;"
              "message=1024,75,6");
    const std::vector<std::string> expected = {"--gtest_filter=GameChangeChild.Run",
                                               "--out=first",
                                               "a b",
                                               "it's",
                                               "$(touch${IFS}pwned)",
                                               ";",
                                               "|",
                                               "&",
                                               "*",
                                               "~",
                                               "`touch",
                                               "pwned2`",
                                               "",
                                               "xyz",
                                               ">",
                                               "redirected"};
    EXPECT_EQ(args, expected);
    EXPECT_EQ(block.maxHeight, 4321);
    for (const char* f : {"pwned", "pwned2", "redirected", "sub/pwned", "sub/redirected"})
        EXPECT_FALSE(File_Exists((root / f).c_str())) << f;
}

// A child that changes game: it exits at once, and the owner waits for the
// successor it registered until a runner ends without one.
TEST_F(GameChangeTest, ChainOfGames)
{
    const int32_t pid =
        GameChange_StartSuccessor("", "--gtest_filter=GameChangeChild.Run --out=first --chain", "/sub");
    ASSERT_GT(pid, 0);
    EXPECT_EQ(GameChange_WaitForChain(pid), 0);
    EXPECT_EQ(Report("first").substr(0, 8), "owns=0;m");
    // The successor was started in the first child's folder.
    EXPECT_EQ(Report("second"), "owns=0;mapping=1;variable=0;input-variable=0;width=640;full=0;thread=1;"
                                "message=none");
    EXPECT_NE(Win32_GetSharedRunnerBlock().inputThread, uint32_t(pid));
}

TEST_F(GameChangeTest, SuccessorThatCannotBeWaitedForEndsTheOwnerWithOne)
{
    const int32_t pid = GameChange_StartSuccessor("", "--gtest_filter=GameChangeChild.Run --bogus", "/sub");
    ASSERT_GT(pid, 0);
    EXPECT_EQ(GameChange_WaitForChain(pid), 1);

    // Nothing was resumed for it: the next successor on the channel is still
    // held until its owner resumes it, with the input sent before.
    const int32_t next = GameChange_StartSuccessor("", "--gtest_filter=GameChangeChild.Run --out=next", "/sub");
    ASSERT_GT(next, 0);
    Win32_HandleThreadMessage(WM_USER, 'K', 6);
    EXPECT_EQ(GameChange_WaitForChain(next), 0);
    const std::string report = Report("next");
    EXPECT_EQ(report.substr(report.find(";message=")), ";message=1024,75,6");
}

TEST_F(GameChangeTest, RefusedStarts)
{
    struct Case
    {
        const char* arguments;
        const char* folder;
        const char* log;
    };
    const std::string missing = "CreateProcess() failed with error code: 0x2\n";
    const Case cases[] = {
        {"--gtest_filter=GameChangeChild.Run", "/../..", "Error! not allowing file operation"},
        // The folder text is appended without a separator: a sibling folder.
        {"--gtest_filter=GameChangeChild.Run", "sub", "Error! not allowing file operation"},
        {"-game /etc/passwd", "", "Error! not allowing file operation with filename '/etc/passwd'"},
        {"-game ../../x.win", "/sub", "Error! not allowing file operation"},
        {"--gtest_filter=GameChangeChild.Run", "/missing", missing.c_str()},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.arguments) + " | " + c.folder);
        console.debug.Clear();
        EXPECT_EQ(GameChange_StartSuccessor("", c.arguments, c.folder), -1);
        EXPECT_NE(console.debug.Text().find(c.log), std::string::npos) << console.debug.Text();
        EXPECT_TRUE(g_RunnerHandlesOwnInput);
        EXPECT_EQ(Win32_GetSharedRunnerBlock().inputThread, 0u);
        EXPECT_EQ(std::getenv(kRunnerBlockVariable), nullptr);
    }
    EXPECT_EQ(GameChange_StartSuccessor(nullptr, "", ""), -1);
    EXPECT_EQ(GameChange_StartSuccessor("", std::string(1024, 'a').c_str(), ""), -1);
}

// Every option that names a file or folder is held to the same containment
// as -game: a successor starts with one inside its folder and is refused one
// outside it (a log, dump or recording could otherwise land anywhere).
TEST_F(GameChangeTest, PathOptionsStayInsideTheSandbox)
{
    const char* options[] = {"-game",       "-exit",   "-playback", "-dir",       "-kxdebugpath", "-output",
                             "-debugoutput", "-record", "-minidumpdir", "-profiledump"};
    int n = 0;
    for (const char* option : options)
    {
        SCOPED_TRACE(option);
        const std::string out = "opt" + std::to_string(n++);
        const std::string extra = std::string(option) == "-profiledump" ? " 5" : "";
        for (const char* outside : {"/etc/profile", "../../escape.log", "../sub2/x"})
        {
            console.debug.Clear();
            const std::string arguments =
                "--gtest_filter=GameChangeChild.Run --out=" + out + " " + option + " " + outside + extra;
            EXPECT_EQ(GameChange_StartSuccessor("", arguments.c_str(), "/sub"), -1) << outside;
            EXPECT_NE(console.debug.Text().find("Error! not allowing file operation with filename"),
                      std::string::npos)
                << outside;
            EXPECT_TRUE(g_RunnerHandlesOwnInput);
        }
        // An option's argument that looks like an option is only an argument.
        const std::string arguments = "--gtest_filter=GameChangeChild.Run --out=" + out + " " + option +
                                      " inside/file.txt" + extra + " -output";
        const int32_t pid = GameChange_StartSuccessor("", arguments.c_str(), "/sub");
        ASSERT_GT(pid, 0);
        EXPECT_EQ(GameChange_WaitForChain(pid), 0);
        std::vector<std::string> args;
        EXPECT_EQ(Report(out, &args).substr(0, 7), "owns=0;");
        ASSERT_GE(args.size(), 4u);
        EXPECT_EQ(args[2], option);
        EXPECT_EQ(args[3], "inside/file.txt");
        g_RunnerHandlesOwnInput = true;
    }
}

// Registration order is the function id: game_change comes in the game
// family right after game_restart (the save and load built-ins between them
// are not part of this engine yet).
TEST(GameChangeRegistration, InTheGameFamilyAfterGameRestart)
{
    const int32_t before = Function_GetCount();
    if (before != 0) GTEST_SKIP() << "a fresh table is needed";
    Function_Game_Register();
    int32_t restart = -1, change = -1;
    EXPECT_TRUE(Function_Find("game_restart", &restart));
    EXPECT_TRUE(Function_Find("game_change", &change));
    // game_load, game_save, game_save_buffer and game_load_buffer lie between.
    EXPECT_EQ(change, restart + 5);
    // The geometry predicates close the family.
    int32_t geometry = -1;
    EXPECT_TRUE(Function_Find("point_in_rectangle", &geometry));
    EXPECT_GT(geometry, change);
    TRoutine handler = nullptr;
    int32_t count = 0;
    const char* name = nullptr;
    Function_GetEntry(change, &name, &handler, &count);
    EXPECT_EQ(handler, &F_GameChange);
    EXPECT_EQ(count, 2);
    Function_Free();
}

// ---------------------------------------------------------------------------
// Exit codes, each in a process of its own.

TEST_F(GameChangeTest, UnmappableInheritedBlockExitsWithOne)
{
    // A plain file of the block's size is not the block.
    char templ[] = "/tmp/orvane-block-XXXXXX";
    const int file = mkstemp(templ);
    ASSERT_GE(file, 0);
    unlink(templ);
    ASSERT_EQ(ftruncate(file, sizeof(SharedRunnerBlock)), 0);
    char fileHandle[16];
    std::snprintf(fileHandle, sizeof fileHandle, "%X", unsigned(file));
    for (const char* handle : {"7FFF0", "zz", "", "-1", "1", static_cast<const char*>(fileHandle)})
    {
        SCOPED_TRACE(handle);
        EXPECT_EXIT(
            {
                setenv(kRunnerBlockVariable, handle, 1);
                Win32_InitSharedRunnerBlock();
                std::exit(7);
            },
            testing::ExitedWithCode(1), "");
    }
    close(file);
}

// Both sides of a game change end the process; each removes its temporary
// folder on the way out.
TEST_F(GameChangeTest, ChildRunnerExitsRightAfterStartingItsSuccessor)
{
    mkdir((root / "tmp").c_str(), 0755);
    EXPECT_EXIT(
        {
            setenv("TMPDIR", (root / "tmp").c_str(), 1);
            if (!File_CreateTempDirectory()) std::exit(8);
            g_RunnerOwnsWindow = false;
            Win32_GameChange("", "--gtest_filter=NoSuchTest.None", "");
            std::exit(7);
        },
        testing::ExitedWithCode(0), "");
    EXPECT_TRUE(rmdir((root / "tmp").c_str()) == 0) << "the temporary folder was left behind";
}

TEST_F(GameChangeTest, OwnerFreesItsGameWaitsAndExitsWithZero)
{
    mkdir((root / "tmp").c_str(), 0755);
    EXPECT_EXIT(
        {
            setenv("TMPDIR", (root / "tmp").c_str(), 1);
            if (!File_CreateTempDirectory()) std::exit(8);
            Win32_GameChange("", "--gtest_filter=GameChangeChild.Run --out=owner", "/sub");
            std::exit(7);
        },
        testing::ExitedWithCode(0), "");
    EXPECT_EQ(Report("owner").substr(0, 7), "owns=0;");
    EXPECT_TRUE(rmdir((root / "tmp").c_str()) == 0) << "the temporary folder was left behind";
}

TEST_F(GameChangeTest, FailedStartLetsTheGameGoOn)
{
    Win32_GameChange("", "", "/missing");
    EXPECT_TRUE(g_RunnerHandlesOwnInput);
    EXPECT_NE(console.debug.Text().find("CreateProcess() failed"), std::string::npos);
}
} // namespace
