/*
 * Checks crash reporting by letting child processes really crash and reading what they leave
 * behind. CrashChild forks, sends the child's stdout to a file, installs the handler with the
 * script hooks and runs a body that faults; the parent waits, then compares the captured text and
 * the .dmp files with what the hooks emitted. Forking keeps the handler and the fatal signal out
 * of the test runner itself. The path-joining test alone runs without a child.
 */
#include "Host/Crash.h"

#include <gtest/gtest.h>

#include <cstring>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace
{
std::string ReadAll(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The fault test searches for these two lines and for Failing's name word for word, so change them
// together.
void ScriptStack(void (*emit)(const char*))
{
    emit("gml_Script_player_step (line 12)");
    emit("gml_Object_obj_player_Step_0 (line 3)");
}
const char* Failing()
{
    return "gml_Script_player_step";
}

// Owns a fresh folder under /tmp and deletes it with everything inside when the test's scope ends,
// early ASSERT returns included. Read the reports before then.
struct ScratchFolder
{
    fs::path path;
    ScratchFolder()
    {
        // mkdtemp replaces the X's in place, so this has to be a writable array, not a pointer to
        // a literal.
        char templ[] = "/tmp/orvane-crash-XXXXXX";
        path = mkdtemp(templ);
    }
    ~ScratchFolder() { fs::remove_all(path); }
};

// Runs body in a child with the handler installed (stdout to a file, no
// core file) and returns the signal that ended it.
int CrashChild(const fs::path& folder, const fs::path& out, bool full, void (*body)())
{
    // Text still buffered at the fork would exist in both processes, and the child's copy could
    // end up in the captured file.
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0)
    {
        rlimit none{0, 0};
        setrlimit(RLIMIT_CORE, &none);
        const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, STDOUT_FILENO);
        HostCrashHooks hooks;
        hooks.scriptCallStack = &ScriptStack;
        hooks.failingFunction = &Failing;
        Host_SetCrashHooks(hooks);
        Host_SetCrashReportFolder(folder.c_str());
        // Exit code 3 comes back as -3, which keeps a failed install apart from the -1 the tests
        // expect after a handled crash.
        if (!Host_InstallCrashHandler(full)) _exit(3);
        body();
        // Reached only if body returns. _exit skips the exit handlers and stdio buffers inherited
        // from the test runner.
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // Positive for a signal, zero or negative for an exit code: death by SIGSEGV gives 11, exit
    // code 1 gives -1.
    return WIFSIGNALED(status) ? WTERMSIG(status) : -WEXITSTATUS(status);
}

// Global because CrashChild takes a plain function pointer, so its lambda can't capture. The child
// inherits the mapping at the same address, which lets the parent predict the address printed.
void* g_guardPage = nullptr;

TEST(HostCrash, ReportPathJoinsWithOneSeparator)
{
    char out[64];
    const struct
    {
        const char* folder;
        const char* expected;
    } cases[] = {
        {"/tmp/dumps", "/tmp/dumps/id.dmp"},
        {"/tmp/dumps/", "/tmp/dumps/id.dmp"},
        {"C:\\dumps\\", "C:\\dumps\\id.dmp"},
        {"", "id.dmp"}, // the working folder, not the root
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(Host_CrashReportPath(out, sizeof out, c.folder, "id"), std::strlen(c.expected));
        EXPECT_STREQ(out, c.expected);
    }
    // "/tmp/dumps/id.dmp" needs 17 characters and a terminator; with room for 10 the result is 0,
    // not a cut-off path.
    EXPECT_EQ(Host_CrashReportPath(out, 10, "/tmp/dumps", "id"), 0u);
}

TEST(HostCrash, FaultWritesTheTextAndTheReportThenExitsWithCodeOne)
{
    ScratchFolder scratch;
    const fs::path folder = scratch.path / "dumps"; // created by the handler
    const fs::path out = scratch.path / "stdout.txt";
    g_guardPage = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(g_guardPage, MAP_FAILED);

    const int sig = CrashChild(folder, out, false,
                               []
                               {
                                   // volatile keeps the compiler from dropping a read whose result
                                   // is unused.
                                   volatile char c = *static_cast<volatile char*>(g_guardPage);
                                   (void)c;
                               });
    EXPECT_EQ(sig, -1); // exit code 1, not death by the signal

    const std::string text = ReadAll(out);
    EXPECT_NE(text.find("\nException detected during headless!\nTSL stack frame is!\n"
                        "gml_Script_player_step (line 12)\ngml_Object_obj_player_Step_0 (line 3)\n"
                        "Failing function is gml_Script_player_step\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("CreateMiniDump called...\nminidump - "), std::string::npos);
    EXPECT_NE(text.find("Minidump created.\nMinidump filepath is " + folder.string() + "/"),
              std::string::npos);
    char address[64];
    // The code is the signal number in hexadecimal: 0000000b is 11, SIGSEGV.
    std::snprintf(address, sizeof address, "Exception happened code=0000000b address=%p\n", g_guardPage);
    EXPECT_NE(text.find(address), std::string::npos) << text;

    std::vector<fs::path> reports;
    for (const auto& e : fs::directory_iterator(folder))
        reports.push_back(e.path());
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].extension(), ".dmp");
    EXPECT_EQ(reports[0].stem().string().size(), 36u);
    const std::string report = ReadAll(reports[0]);
    EXPECT_NE(report.find("Signal: 11 (SIGSEGV)\n"), std::string::npos);
    EXPECT_NE(report.find("gml_Object_obj_player_Step_0 (line 3)\n"), std::string::npos);
    EXPECT_NE(report.find("Backtrace:\n"), std::string::npos);
    EXPECT_GT(std::count(report.begin(), report.end(), '\n'), 8);
    EXPECT_EQ(report.find("Memory map:"), std::string::npos);
    munmap(g_guardPage, 4096);
}

TEST(HostCrash, AbortAndFullReport)
{
    ScratchFolder scratch;
    const fs::path out = scratch.path / "stdout.txt";
    const int sig = CrashChild(scratch.path, out, true, [] { std::abort(); });
    EXPECT_EQ(sig, -1);
    int reports = 0;
    // stdout.txt lies in the same folder here, hence the filter on the extension.
    for (const auto& e : fs::directory_iterator(scratch.path))
        if (e.path().extension() == ".dmp")
        {
            ++reports;
            const std::string report = ReadAll(e.path());
            EXPECT_NE(report.find("Signal: 6 (SIGABRT)\n"), std::string::npos);
            EXPECT_NE(report.find("Memory map:\n"), std::string::npos);
        }
    EXPECT_EQ(reports, 1);
}

TEST(HostCrash, UnwritableFolderIsReportedAndTheProcessStillExitsWithCodeOne)
{
    ScratchFolder scratch;
    const fs::path out = scratch.path / "stdout.txt";
    // A regular file used as a parent folder makes creation fail even for root, which permission
    // bits would not.
    const fs::path blocker = scratch.path / "file";
    std::ofstream(blocker) << "x";
    const int sig = CrashChild(blocker / "sub", out, false, [] { raise(SIGBUS); });
    EXPECT_EQ(sig, -1);
    const std::string text = ReadAll(out);
    EXPECT_NE(text.find("CreateFile " + (blocker / "sub").string() + "/"), std::string::npos) << text;
    EXPECT_NE(text.find(" failed. Error: "), std::string::npos);
}
} // namespace
