#include "ConsoleCapture.h"
#include "TempFolder.h"

#include "Files/IO/SaveArea.h"
#include "Files/Runner/Header.h"
#include "Host/Crash.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// Restores an environment variable when it goes.
class EnvVar
{
public:
    EnvVar(const char* name, const std::string& value) : m_name(name)
    {
        if (const char* old = std::getenv(name))
            m_old = old, m_had = true;
        setenv(name, value.c_str(), 1);
    }
    ~EnvVar()
    {
        if (m_had)
            setenv(m_name, m_old.c_str(), 1);
        else
            unsetenv(m_name);
    }

private:
    const char* m_name;
    std::string m_old;
    bool m_had = false;
};

// A save area, a bundle, a current folder and an outside folder, with
// symlinks out of and within them.
class SandboxTest : public testing::Test
{
protected:
    SandboxTest()
        : data("XDG_DATA_HOME", root / "save"), config("XDG_CONFIG_HOME", root / "config"),
          cache("XDG_CACHE_HOME", root / "cache"), tmp("TMPDIR", root.path)
    {
        for (const char* d : {"save", "save/Game", "save/Game/sub", "save/Game2", "bundle", "bundlex", "cwd",
                              "cwd/data", "cwdx", "outside"})
            mkdir((root / d).c_str(), 0755);
        root.Write("outside/secret", std::string("secret"));
        root.Write("bundle/data.win", std::string("FORM"));
        EXPECT_EQ(symlink((root / "outside").c_str(), (root / "save/Game/link_out").c_str()), 0);
        EXPECT_EQ(symlink((root / "save/Game/sub").c_str(), (root / "save/Game/link_in").c_str()), 0);
        EXPECT_EQ(symlink((root / "outside/nothing").c_str(), (root / "save/Game/dangling").c_str()), 0);
        EXPECT_EQ(symlink((root / "outside").c_str(), (root / "bundle/link_out").c_str()), 0);

        char buf[4096];
        m_cwd = getcwd(buf, sizeof buf) ? buf : "/";
        EXPECT_EQ(chdir((root / "cwd").c_str()), 0);

        Header_Reset();
        g_Header.projectName = "Game";
        SaveArea_Reset();
        IO_AllowListClear();
        IO_SetSandboxOff(false);
        SaveArea_SetGameFilePath(root / "bundle/data.win");
        SaveArea_SetWorkingDirectory(root / "bundle");
        prefix = root / "save/Game/";
        bundle = root / "bundle/";
    }
    ~SandboxTest() override
    {
        EXPECT_EQ(chdir(m_cwd.c_str()), 0);
        File_DeleteTempDirectory();
        SaveArea_Reset();
        IO_AllowListClear();
        IO_SetSandboxOff(false);
        Header_Reset();
    }

    std::string Save(const char* name)
    {
        std::string out;
        EXPECT_EQ(LoadSave_MakeSavePath(name, out), 0) << name;
        return out;
    }
    std::string Bundle(const char* name)
    {
        std::string out;
        EXPECT_EQ(LoadSave_MakeBundlePath(name, out), 0) << name;
        return out;
    }

    TempFolder root;
    EnvVar data, config, cache, tmp;
    ConsoleCapture consoles;
    std::string prefix, bundle;

private:
    std::string m_cwd;
};
} // namespace

TEST(PathPieces, Normalise)
{
    const std::pair<const char*, const char*> cases[] = {
        {"/a/b/../c", "/a/c"}, {"/a//b/./c/", "/a/b/c"}, {"\\a\\b", "/a/b"}, {"/../..", "/"},
        {"a/../../b", "../b"}, {"", ""},                  {"/", "/"},        {"a\\.\\b", "a/b"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(Path_Normalise(in), out) << in;
    EXPECT_EQ(Path_Absolute("x/../y", "/base/"), "/base/y");
    EXPECT_EQ(Path_Absolute("/abs", "/base"), "/abs");
    EXPECT_TRUE(Path_IsInside("/a/b", "/a/b/"));
    EXPECT_TRUE(Path_IsInside("/a/b/c", "/a/b"));
    EXPECT_FALSE(Path_IsInside("/a/bc", "/a/b"));
    EXPECT_FALSE(Path_IsInside("/a", "/a/b"));
    EXPECT_TRUE(Path_IsInside("/x", "/"));
}

TEST(PathPieces, NamePieces)
{
    EXPECT_EQ(File_GetExtension("a.tar.gz"), ".gz");
    EXPECT_EQ(File_GetExtension("noext"), "");
    EXPECT_EQ(File_GetExtension("dir.d/file"), ".d/file");
    EXPECT_EQ(File_GetName("/a/b/c.txt"), "c.txt");
    EXPECT_EQ(File_GetName("a\\b"), "b");
    EXPECT_EQ(File_GetName("plain"), "plain");
    EXPECT_EQ(File_GetDrive("/a/b"), "");
    EXPECT_EQ(SaveArea_FolderName("../x/y"), ".._x_y");
    EXPECT_EQ(SaveArea_FolderName(".."), "_");
}

TEST_F(SandboxTest, SavePathMapping)
{
    const std::string r = root.path;
    const std::pair<std::string, std::string> cases[] = {
        {"scores.ini", prefix + "scores.ini"},
        {"sub/a.txt", prefix + "sub/a.txt"},
        {"sub\\a.txt", prefix + "sub/a.txt"},
        {"./sub/../b.txt", prefix + "b.txt"},
        {r + "/cwd/data/a.txt", prefix + "data/a.txt"},  // inside the current folder
        {r + "/bundle/c.txt", prefix + "c.txt"},         // inside the working directory
        {prefix + "abs.txt", prefix + "abs.txt"},        // already in the save area
        {"link_in/a", prefix + "link_in/a"},             // a symlink that stays inside
        {"../Game2/x", ""},                              // a sibling with the same prefix
        {"../../../../../../../etc/passwd", ""},
        {r + "/outside/secret", ""},
        {r + "/cwdx/a", ""},       // sibling of the current folder
        {"link_out/secret", ""},   // a symlink out
        {"dangling", ""},          // a symlink to nowhere (a write would land outside)
        {"link_out/../x", prefix + "x"},  // ".." is applied to the text
    };
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(Save(name.c_str()), expected) << name;
    EXPECT_NE(consoles.debug.Text().find("Error! not allowing file operation with filename '" + r +
                                       "/outside/secret'.\n"),
              std::string::npos);

    std::string out = "x";
    EXPECT_EQ(LoadSave_MakeSavePath(nullptr, out), -1);
    EXPECT_EQ(out, "");
    EXPECT_EQ(LoadSave_MakeSavePath("", out), -1);
}

TEST_F(SandboxTest, SavePathAllowListsAndSandboxOff)
{
    const std::string secret = root / "outside/secret";
    IO_AllowListAdd(IO_WRITE_LIST, secret.c_str(), false);
    EXPECT_EQ(Save(secret.c_str()), secret);
    const std::string upper = root / "OUTSIDE/SECRET";
    EXPECT_EQ(Save(upper.c_str()), "");  // another file here: names keep their letter case
    EXPECT_EQ(Save((root / "outside/other").c_str()), "");

    IO_AllowListAdd(IO_WRITE_LIST, (root / "outside").c_str(), true);
    EXPECT_EQ(Save((root / "outside/other").c_str()), root / "outside/other");
    EXPECT_EQ(Save((root / "Outside/other").c_str()), "");  // directories compare case-sensitively
    EXPECT_TRUE(IO_AllowListHasDirectory(IO_WRITE_LIST, (root / "outside/x/y").c_str()));
    EXPECT_FALSE(IO_AllowListHasDirectory(IO_WRITE_LIST, (root / "outsidex").c_str()));
    EXPECT_FALSE(IO_AllowListContains(IO_READ_LIST, secret.c_str()));

    IO_AllowListClear();
    IO_SetSandboxOff(true);
    EXPECT_EQ(Save(secret.c_str()), secret);
    EXPECT_EQ(Save("rel.txt"), prefix + "rel.txt");
    EXPECT_EQ(Save((root / "cwd/a").c_str()), root / "cwd/a");  // no redirection either
}

TEST_F(SandboxTest, BundlePathMapping)
{
    const std::string r = root.path;
    const std::pair<std::string, std::string> cases[] = {
        {"data/a.txt", bundle + "data/a.txt"},  // relative to the current folder
        {"data.win", bundle + "data.win"},
        {r + "/bundle/x", bundle + "x"},
        {r + "/cwd/data/b", bundle + "data/b"},
        {"../outside/secret", ""},
        {r + "/bundlex/a", ""},
        {r + "/cwd/../bundle/../outside/secret", ""},
        {r + "/bundle/link_out/secret", ""},
    };
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(Bundle(name.c_str()), expected) << name;

    IO_AllowListAdd(IO_READ_LIST, (root / "outside/secret").c_str(), false);
    EXPECT_EQ(Bundle((root / "outside/secret").c_str()), root / "outside/secret");
    std::string out = "x";
    EXPECT_EQ(LoadSave_MakeBundlePath(nullptr, out), -1);
    EXPECT_EQ(out, "");
    EXPECT_TRUE(LoadSave_BundleFileExists("data.win"));
    EXPECT_FALSE(LoadSave_BundleFileExists("link_out/secret"));
}

TEST_F(SandboxTest, WholeFilesThroughTheSaveArea)
{
    const char text[] = "hello";
    ASSERT_TRUE(LoadSave_WriteSaveFile("deep/er/f.txt", text, 5));  // folders are made
    EXPECT_TRUE(LoadSave_SaveFileExists("deep/er/f.txt"));
    uint32_t size = 99;
    uint8_t* data = LoadSave_ReadSaveFile("deep/er/f.txt", &size);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(size, 5u);
    EXPECT_EQ(std::memcmp(data, "hello", 6), 0);  // with its 0 byte
    delete[] data;

    // Overwriting replaces the file whole and leaves no temporary file behind.
    chmod((prefix + "deep/er/f.txt").c_str(), 0600);
    ASSERT_TRUE(LoadSave_WriteSaveFile("deep/er/f.txt", "ab", 2));
    struct stat st;
    ASSERT_EQ(stat((prefix + "deep/er/f.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 2);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    int entries = 0;
    DIR* d = opendir((prefix + "deep/er").c_str());
    ASSERT_NE(d, nullptr);
    while (struct dirent* e = readdir(d))
        entries += e->d_name[0] != '.';
    closedir(d);
    EXPECT_EQ(entries, 1);

    // Refused names, folders and missing files fail without touching size.
    EXPECT_FALSE(LoadSave_WriteSaveFile((root / "outside/new").c_str(), "x", 1));
    EXPECT_FALSE(File_Exists((root / "outside/new").c_str()));
    EXPECT_FALSE(LoadSave_WriteSaveFile("link_out/new", "x", 1));
    EXPECT_FALSE(File_Exists((root / "outside/new").c_str()));
    size = 7;
    EXPECT_EQ(LoadSave_ReadWholeFile(prefix.c_str(), &size), nullptr);
    EXPECT_EQ(LoadSave_ReadSaveFile("none", &size), nullptr);
    EXPECT_EQ(size, 7u);
    EXPECT_EQ(LoadSave_ReadSaveFile("link_out/secret", &size), nullptr);

    EXPECT_TRUE(LoadSave_DeleteSaveFile("deep/er/f.txt"));
    EXPECT_FALSE(LoadSave_DeleteSaveFile("deep/er/f.txt"));
}

// New files take 0666 less the umask; a rewrite keeps only the permission
// bits of the regular file it replaces (no set-id bits, no write access for
// everyone); a link is replaced, never followed for its target's mode.
TEST_F(SandboxTest, WrittenFileModes)
{
    struct Case
    {
        const char* name;
        mode_t umaskBits;
        mode_t before;  // 0: no file yet
        mode_t after;
    };
    const Case cases[] = {
        {"new022", 022, 0, 0644},       {"new077", 077, 0, 0600},   {"new002", 002, 0, 0664},
        {"keep", 022, 0640, 0640},      {"setid", 022, 06755, 0755}, {"world", 022, 0666, 0664},
        {"sticky", 022, 01644, 0644},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string path = prefix + c.name;
        if (c.before)
        {
            root.Write(std::string("save/Game/") + c.name, std::string("old"));
            ASSERT_EQ(chmod(path.c_str(), c.before), 0);
        }
        const mode_t saved = umask(c.umaskBits);
        EXPECT_TRUE(LoadSave_WriteSaveFile(c.name, "new", 3));
        umask(saved);
        struct stat st;
        ASSERT_EQ(lstat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.after);
    }

    // A link to a file elsewhere (a path the sandbox does not check, or lets
    // through): the link is replaced by a file of the default mode, the
    // file it named keeps its mode and bytes.
    ASSERT_EQ(chmod((root / "outside/secret").c_str(), 04777), 0);
    ASSERT_EQ(symlink((root / "outside/secret").c_str(), (prefix + "linked").c_str()), 0);
    const mode_t saved = umask(022);
    EXPECT_TRUE(LoadSave_WriteWholeFile((prefix + "linked").c_str(), "new", 3));
    umask(saved);
    struct stat st;
    ASSERT_EQ(lstat((prefix + "linked").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    ASSERT_EQ(stat((root / "outside/secret").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 04777u);
    EXPECT_EQ(st.st_size, 6);
}

// With no current folder known (it was removed), containment fails closed
// rather than treating "/" as the current folder.
TEST_F(SandboxTest, UnknownCurrentFolderContainsNothing)
{
    ASSERT_EQ(chdir((root / "cwdx").c_str()), 0);
    ASSERT_EQ(rmdir((root / "cwdx").c_str()), 0);
    EXPECT_EQ(File_GetCurrentDirectory(), "");
    EXPECT_FALSE(Path_StaysInside("/etc/passwd", File_GetCurrentDirectory()));
    SaveArea_Reset();  // no game file: the bundle would be the current folder
    EXPECT_EQ(Bundle("/etc/passwd"), "");
    EXPECT_EQ(Bundle("x"), "");
    IO_AllowListAdd(IO_READ_LIST, "relative", true);
    EXPECT_FALSE(IO_AllowListContains(IO_READ_LIST, "/relative/x"));
    // The save area still works: it does not depend on the current folder.
    EXPECT_EQ(Save("f.txt"), prefix + "f.txt");
}

// The working directory comes from the game file once per run, with its
// three log lines; a later call of the run changes nothing.
TEST_F(SandboxTest, WorkingDirectoryFromTheGameFile)
{
    const char* rule = "#########################################################################\n";
    SaveArea_Reset();
    Variable_InitWorkingDirectory(root / "bundle/data.win");
    EXPECT_EQ(SaveArea_GetWorkingDirectory(), root / "bundle/");
    EXPECT_EQ(consoles.debug.Text(),
              std::string(rule) + "####!!!!$$$$$$ pwd - " + (root / "bundle/") + "\n" + rule);
    consoles.debug.Clear();
    Variable_InitWorkingDirectory(root / "other/game.win");
    EXPECT_EQ(SaveArea_GetWorkingDirectory(), root / "bundle/");
    EXPECT_EQ(consoles.debug.Text(), "");
    // A new run: a name without a separator gives the empty directory.
    SaveArea_Reset();
    Variable_InitWorkingDirectory("game.win");
    EXPECT_EQ(SaveArea_GetWorkingDirectory(), "");
    EXPECT_EQ(consoles.debug.Text(), std::string(rule) + "####!!!!$$$$$$ pwd - \n" + rule);
}

// A bundle file read on a worker: the completion gets the bytes, or null for
// a name the sandbox refuses or a missing file; null arguments queue nothing.
TEST_F(SandboxTest, BundleFilesReadAsynchronously)
{
    struct Outcome
    {
        std::mutex lock;
        std::condition_variable done;
        bool finished = false;
        std::string bytes;
        bool null = false;
        std::thread::id thread;
    };
    const auto completion = [](uint8_t* data, uint32_t size, void* user)
    {
        auto* o = static_cast<Outcome*>(user);
        std::lock_guard<std::mutex> hold(o->lock);
        o->null = data == nullptr;
        if (data) o->bytes.assign(reinterpret_cast<char*>(data), size);
        delete[] data;
        o->thread = std::this_thread::get_id();
        o->finished = true;
        o->done.notify_all();
    };
    const std::pair<const char*, const char*> cases[] = {
        {"data.win", "FORM"},
        {"missing.bin", nullptr},
        {"link_out/secret", nullptr},  // leaves the bundle through a link
        {"../outside/secret", nullptr},
    };
    for (const auto& [name, expected] : cases)
    {
        Outcome o;
        ASSERT_TRUE(LoadSave_ReadBundleFileAsync(name, completion, &o)) << name;
        std::unique_lock<std::mutex> wait(o.lock);
        ASSERT_TRUE(o.done.wait_for(wait, std::chrono::seconds(30), [&] { return o.finished; })) << name;
        EXPECT_EQ(o.null, expected == nullptr) << name;
        EXPECT_EQ(o.bytes, expected ? expected : "");
        EXPECT_NE(o.thread, std::this_thread::get_id());
    }
    Outcome unused;
    EXPECT_FALSE(LoadSave_ReadBundleFileAsync(nullptr, completion, &unused));
    EXPECT_FALSE(LoadSave_ReadBundleFileAsync("data.win", nullptr, &unused));
}

TEST_F(SandboxTest, FolderCreationAndDeletion)
{
    const std::string deep = root / "made/a/b/c";
    EXPECT_TRUE(File_CreateDirectory(deep.c_str()));
    EXPECT_TRUE(File_DirectoryExists(deep.c_str()));
    EXPECT_TRUE(File_CreateDirectory(deep.c_str()));  // exists: fine
    EXPECT_FALSE(File_CreateDirectory(""));
    root.Write("made/a/file", std::string("x"));
    chmod((root / "made/a/file").c_str(), 0444);
    EXPECT_EQ(symlink((root / "outside").c_str(), (root / "made/a/out").c_str()), 0);
    chmod((root / "made/a/b").c_str(), 0555);

    EXPECT_TRUE(File_DeleteDirectory((root / "made").c_str()));
    EXPECT_FALSE(File_DirectoryExists((root / "made").c_str()));
    EXPECT_TRUE(File_Exists((root / "outside/secret").c_str()));  // the link was not followed

    // A folder named through a link is not entered (nor are its modes
    // changed): only the folder itself is ever deleted.
    ASSERT_EQ(chmod((root / "outside").c_str(), 0555), 0);
    EXPECT_EQ(symlink((root / "outside").c_str(), (root / "via").c_str()), 0);
    for (const char* name : {"via", "via/", "via/."})
        EXPECT_FALSE(File_DeleteDirectory((root / name).c_str())) << name;
    EXPECT_TRUE(File_Exists((root / "outside/secret").c_str()));
    struct stat st;
    ASSERT_EQ(stat((root / "outside").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0555u);
    chmod((root / "outside").c_str(), 0755);
    EXPECT_FALSE(File_DeleteDirectory((root / "missing").c_str()));
    EXPECT_FALSE(File_DeleteDirectory("/"));
}

TEST_F(SandboxTest, TemporaryAndCacheFolders)
{
    ASSERT_TRUE(File_CreateTempDirectory());
    std::string temp = File_GetTempDirectory();
    EXPECT_EQ(temp.rfind(root / "Game.", 0), 0u);
    EXPECT_EQ(temp.back(), '/');
    struct stat st;
    ASSERT_EQ(stat(temp.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(IO_AllowListHasDirectory(IO_READ_LIST, (temp + "x").c_str()));
    EXPECT_TRUE(IO_AllowListHasDirectory(IO_WRITE_LIST, (temp + "x").c_str()));
    EXPECT_EQ(Save((temp + "x").c_str()), Path_Normalise(temp + "x"));
    File_DeleteTempDirectory();
    EXPECT_FALSE(File_DirectoryExists(temp.c_str()));
    EXPECT_EQ(File_GetTempDirectory(), nullptr);
    // Gone, it is not the game's any more: a folder made later under that name is somebody else's.
    EXPECT_FALSE(IO_AllowListHasDirectory(IO_READ_LIST, (temp + "x").c_str()));
    EXPECT_FALSE(IO_AllowListHasDirectory(IO_WRITE_LIST, (temp + "x").c_str()));

    const char* cacheDir = File_CreateCacheDirectory();
    ASSERT_NE(cacheDir, nullptr);
    EXPECT_EQ(std::string(cacheDir), root / "cache/Game/");
    EXPECT_TRUE(File_DirectoryExists(cacheDir));
    EXPECT_TRUE(IO_AllowListContains(IO_WRITE_LIST, (root / "cache/Game/f").c_str()));
}

// A restart that runs another game takes that game's cache folder, not the
// one the game before it made.
TEST_F(SandboxTest, TheCacheFolderIsTheGameOfTheRunAfterAReset)
{
    ASSERT_NE(File_CreateCacheDirectory(), nullptr);
    SaveArea_Reset();
    g_Header.projectName = "Other";
    const char* cacheDir = File_CreateCacheDirectory();
    ASSERT_NE(cacheDir, nullptr);
    EXPECT_EQ(std::string(cacheDir), root / "cache/Other/");
    EXPECT_TRUE(File_DirectoryExists(cacheDir));
}

// A signal that ends the engine (a closed terminal, a broken pipe, an
// alarm) still removes the temporary folder, then ends it as the signal says.
TEST_F(SandboxTest, TemporaryFolderGoesWithATerminatingSignal)
{
    const std::string temps = root / "temps";
    for (int sig : {SIGHUP, SIGUSR1, SIGUSR2, SIGPIPE, SIGALRM, SIGVTALRM, SIGPROF})
    {
        SCOPED_TRACE(strsignal(sig));
        mkdir(temps.c_str(), 0755);
        EXPECT_EXIT(
            {
                setenv("TMPDIR", temps.c_str(), 1);
                if (!File_CreateTempDirectory()) std::exit(8);
                const std::string temp = File_GetTempDirectory();
                mkdir((temp + "sub").c_str(), 0755);
                FILE* f = std::fopen((temp + "sub/file").c_str(), "w");
                if (f) std::fclose(f);
                raise(sig);
                std::exit(7);
            },
            testing::KilledBySignal(sig), "");
        EXPECT_EQ(rmdir(temps.c_str()), 0) << "the temporary folder was left behind";
    }
}

// A fault the crash handler reports removes the temporary folder too, after
// the report is written.
TEST_F(SandboxTest, TemporaryFolderGoesWithACrashReport)
{
    const std::string temps = root / "temps", dumps = root / "dumps";
    for (int sig : {SIGSEGV, SIGABRT, SIGBUS, SIGFPE})
    {
        SCOPED_TRACE(strsignal(sig));
        mkdir(temps.c_str(), 0755);
        EXPECT_EXIT(
            {
                setenv("TMPDIR", temps.c_str(), 1);
                dup2(open("/dev/null", O_WRONLY), STDOUT_FILENO); // the report's text
                Host_SetCrashReportFolder(dumps.c_str());
                if (!Host_InstallCrashHandler(false)) std::exit(9);
                if (!File_CreateTempDirectory()) std::exit(8);
                const std::string temp = File_GetTempDirectory();
                mkdir((temp + "sub").c_str(), 0755);
                FILE* f = std::fopen((temp + "sub/file").c_str(), "w");
                if (f) std::fclose(f);
                if (sig == SIGABRT) std::abort();
                raise(sig);
                std::exit(7);
            },
            testing::ExitedWithCode(1), "");
        EXPECT_EQ(rmdir(temps.c_str()), 0) << "the temporary folder was left behind";
        size_t reports = 0;
        for (const auto& e : std::filesystem::directory_iterator(dumps))
            reports += e.path().extension() == ".dmp" ? 1 : 0;
        EXPECT_EQ(reports, 1u) << "the report comes first";
        std::filesystem::remove_all(dumps);
    }
}

TEST_F(SandboxTest, SavePrefixFollowsTheProjectAndRoamingFlag)
{
    EXPECT_EQ(Win32_GetSavePrefix(), prefix);
    EXPECT_NE(consoles.startup.Text().find("SavePrePend = " + prefix + "\n"), std::string::npos);

    SaveArea_Reset();
    g_Header.flags = HEADER_ROAMING_SAVE;
    EXPECT_EQ(Win32_GetSavePrefix(), root / "config/Game/");

    SaveArea_Reset();
    g_Header.projectName = "../../escape";
    EXPECT_EQ(Win32_GetSavePrefix(), root / "config/.._.._escape/");

    SaveArea_Reset();
    g_Header.projectName.clear();
    EXPECT_EQ(Win32_GetSavePrefix(), "");
    EXPECT_EQ(Save("a.txt"), "");  // no save area yet: refused
}
