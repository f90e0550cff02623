#include "TempFolder.h"

#include "DataFile/Writer.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#ifdef ORVANE_HAVE_X11
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#endif

extern char** environ;

// These tests run the built program as a child process, as a user would,
// on data files written by the data-file writer.
namespace
{
using namespace std::chrono_literals;

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<uint8_t> GameFile(const std::string& displayName, const std::string& projectName,
                              bool unknownChunk = false)
{
    DataFile::Writer w;
    DataFile::Header h;
    h.displayName = displayName;
    h.projectName = projectName;
    h.configName = "Default";
    h.width = 320;
    h.height = 200;
    w.AddHeader(h);
    w.AddOptions(DataFile::OptionsNew{});
    w.StringChunk();
    if (unknownChunk) w.AddRaw("ZZZZ", {1, 2, 3, 4});
    return w.Build();
}

// A child run of the program; its standard output and error go to files.
class Child
{
  public:
    Child(const TempFolder& dir, std::vector<std::string> args, std::map<std::string, std::string> env = {},
          const std::string& program = ORVANE_EXECUTABLE)
        : m_out(dir / "stdout.txt"), m_err(dir / "stderr.txt")
    {
        args.insert(args.begin(), program);
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);

        // The test main picks the dummy drivers; the caller may override.
        std::map<std::string, std::string> vars;
        for (char** e = environ; *e; ++e)
        {
            const std::string kv(*e);
            const size_t eq = kv.find('=');
            if (eq != std::string::npos) vars[kv.substr(0, eq)] = kv.substr(eq + 1);
        }
        vars["ASAN_OPTIONS"] = "detect_leaks=0";
        for (auto& [k, v] : env)
            vars[k] = v;
        std::vector<std::string> envText;
        for (auto& [k, v] : vars)
            envText.push_back(k + "=" + v);
        std::vector<char*> envp;
        for (std::string& e : envText)
            envp.push_back(e.data());
        envp.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, m_out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, m_err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Child()
    {
        if (m_pid > 0 && !m_done)
        {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool Started() const { return m_pid > 0; }
    bool Running()
    {
        if (m_done) return false;
        int status = 0;
        if (waitpid(m_pid, &status, WNOHANG) != m_pid) return true;
        Record(status);
        return false;
    }
    // The exit code, or -1000 - signal when killed; -2000 when the run does
    // not end within the safety limit (it is then killed).
    int Wait(std::chrono::seconds limit = 60s)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (Running())
        {
            if (std::chrono::steady_clock::now() > end)
            {
                kill(m_pid, SIGKILL);
                waitpid(m_pid, nullptr, 0);
                m_done = true;
                return m_code = -2000;
            }
            std::this_thread::sleep_for(10ms);
        }
        return m_code;
    }
    void Signal(int sig) { kill(m_pid, sig); }
    std::string Out() const { return ReadFile(m_out); }
    std::string Err() const { return ReadFile(m_err); }

  private:
    void Record(int status)
    {
        m_done = true;
        m_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1000 - WTERMSIG(status);
    }
    std::string m_out, m_err;
    pid_t m_pid = -1;
    bool m_done = false;
    int m_code = 0;
};

// Waits, within a safety limit, until the file holds the text.
bool WaitForText(const std::string& path, const std::string& text, Child& child)
{
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < end)
    {
        if (ReadFile(path).find(text) != std::string::npos) return true;
        if (!child.Running()) return ReadFile(path).find(text) != std::string::npos;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

size_t Count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size())
        ++n;
    return n;
}

// Checks that the lines appear in the text in this order; reports the first
// one missing.
void ExpectInOrder(const std::string& text, const std::vector<std::string>& lines)
{
    size_t at = 0;
    for (const std::string& line : lines)
    {
        const size_t found = text.find(line, at);
        ASSERT_NE(found, std::string::npos) << "missing (in order): \"" << line << "\"\nin:\n" << text;
        at = found + line.size();
    }
}

const std::vector<std::string> kStartupSteps = {
    "Create Error Form\n",
    "*  Orvane Runner v1.0(0)[r0]  *\n",
    "RunnerLoadGame: ",
    "Get Resolution\n",
    "Get Header Information\n",
    "InitTSLFunctions\n",
    // Loading the high-score file finds the save area, which logs its folder.
    "HighScore..",
    "Game..Math..Graphic..Action..File..Resource..Interaction..3D..Particle..Misc..Time..DS.."
    "Sound.."
    "Physics..Gamepad..",
    // The gamepad registrar reads "gamecontrollerdb.txt" from the save area,
    // whose first use logs the save prefix here.
    "Buffers..Networking..Shaders..Tolvo..Multiplayer..Fini\n",
    "Create Window\n",
    "Init Graphics\n",
    "GR_D3D_Init()\n",
    "IO Init\n",
    "Process Messages\n",
    "Splash!\n",
    "Start Frame\n",
    "Part Create Textures\n",
    "Debug Init Remote Interface\n",
    "VM Init\n",
    "Create Load Form\n",
    "Do The Work\n",
    "LoadGameData()\n",
    "Process Chunk: GEN8",
};

const std::vector<std::string> kReleaseMilestones = {
    "Variable_Global_Init()\n",  "PrepareGame()\n",       "Audio_Init()\n",      "Game_Prepare()\n",
    "Script_Prepare() \n",       "TimeLine_Prepare() \n", "Object_Prepare() \n", "Room_Prepare() \n",
    "Finished PrepareGame() \n", "Run_Start\n",
};

TEST(Startup, HeadlessRunLogsStartUpStepsInOrderAndShutsDown)
{
    TempFolder dir;
    dir.Write("game.win", GameFile("Startup Game", "StartupGame"));
    Child run(dir, {"-headless", "-game", dir / "game.win", "-debugoutput", dir / "debug.txt", "-output",
                    dir / "release.txt"});
    ASSERT_TRUE(run.Started());
    EXPECT_EQ(run.Wait(), 0) << run.Err();

    const std::string debug = ReadFile(dir / "debug.txt");
    ExpectInOrder(debug, kStartupSteps);
    EXPECT_NE(debug.find("RunnerLoadGame: " + (dir / "game.win") + "\n"), std::string::npos) << debug;
    // Start-up steps go to the start-up console, milestones to the release
    // console: neither shows up in the other's file.
    EXPECT_EQ(debug.find("Run_Start"), std::string::npos);
    EXPECT_EQ(debug.find("Failed to load the game"), std::string::npos);

    const std::string release = ReadFile(dir / "release.txt");
    ExpectInOrder(release, kReleaseMilestones);
    EXPECT_EQ(release.find("Create Window"), std::string::npos);
    // No main loop, and the game never stopped: no game end, no close.
    EXPECT_EQ(release.find("###game_end###"), std::string::npos);
}

// The entries of the temporary folder the runs of a test were given.
size_t Entries(const std::string& folder)
{
    std::error_code ec;
    size_t n = 0;
    for (auto it = std::filesystem::directory_iterator(folder, ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec))
        ++n;
    return n;
}

TEST(Startup, DamagedGameIsNotStarted)
{
    TempFolder dir;
    dir.Write("game.win", GameFile("Damaged", "Damaged", true));
    std::filesystem::create_directory(dir / "tmp");
    Child run(dir, {"-headless", "-game", dir / "game.win", "-debugoutput", dir / "debug.txt"},
              {{"TMPDIR", dir / "tmp"}});
    ASSERT_TRUE(run.Started());
    // A failure, never reported as success: non-zero, and said on standard error.
    EXPECT_EQ(run.Wait(), 1) << run.Err();
    const std::string out = run.Out();
    ExpectInOrder(out, {"LoadGameData()\n", "unknown Chunk ZZZZ", "Failed to load the game\n"});
    EXPECT_NE(run.Err().find("Failed to load the game\n"), std::string::npos) << run.Err();
    EXPECT_EQ(out.find("Variable_Global_Init()"), std::string::npos);
    EXPECT_EQ(out.find("Run_Start"), std::string::npos);
    EXPECT_EQ(Entries(dir / "tmp"), 0u);
}

// Every way the engine ends itself removes its temporary folder: a failed
// load, a name that binds to nothing (the program exits during the load),
// a missing game and a normal run.
TEST(Startup, EveryExitRemovesTheTemporaryFolder)
{
    TempFolder dir;
    std::vector<uint8_t> badSize = GameFile("Size", "Size");
    // A stored size far above the real one, shown as the unsigned number it is.
    badSize[4] = 0xF0, badSize[5] = badSize[6] = badSize[7] = 0xFF;
    dir.Write("size.win", badSize);
    {
        DataFile::Writer w;
        DataFile::Header h;
        h.displayName = h.projectName = "Unbound";
        h.version = 15;
        w.AddHeader(h);
        w.AddOptions(DataFile::OptionsNew{});
        w.StringChunk();
        w.AddCode({}, true);
        w.AddFunctions({{"no_such_function", {}}}, true, {});
        dir.Write("unbound.win", w.Build());
    }
    dir.Write("good.win", GameFile("Good", "Good"));
    struct Case
    {
        const char* game;
        int code;
        const char* log;  // in the debug log
    };
    const Case cases[] = {
        {"size.win", 1, " szFORM 4294967280\n"},
        {"unbound.win", 1, "Unable to find function no_such_function"},
        {"absent.win", 1, "FAILED to load File"},
        {"good.win", 0, "Run_Start"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.game);
        std::filesystem::create_directory(dir / "tmp");
        Child run(dir, {"-headless", "-game", dir / c.game, "-debugoutput", dir / "debug.txt"},
                  {{"TMPDIR", dir / "tmp"}});
        ASSERT_TRUE(run.Started());
        EXPECT_EQ(run.Wait(), c.code) << run.Err();
        const std::string log = ReadFile(dir / "debug.txt") + run.Out() + run.Err();
        EXPECT_NE(log.find(c.log), std::string::npos) << log;
        EXPECT_EQ(Entries(dir / "tmp"), 0u);
        std::filesystem::remove_all(dir / "tmp");
    }
}

TEST(Startup, ExitRestartsInProcessWithTheNamedGame)
{
    TempFolder dir;
    std::filesystem::create_directory(dir / "second game");
    const std::string first = dir / "first.win", second = dir / "second game/next.win";
    dir.Write("first.win", GameFile("First", "FirstGame"));
    dir.Write("second game/next.win", GameFile("Second", "SecondGame"));
    // The second run sees only "-game" and the file (the name with a blank
    // stays one token): it is not headless, so it runs its main loop until
    // its window is closed, and then the process exits.
    Child run(dir, {"-headless", "-game", first, "-exit", second, "-debugoutput", dir / "debug.txt"},
              {{"SDL_VIDEODRIVER", "dummy"}});
    ASSERT_TRUE(run.Started());
    ASSERT_TRUE(WaitForText(dir / "stdout.txt", "RunnerLoadGame: " + second + "\n", run)) << run.Out();
    // The second game has started once a second "Run_Start" follows.
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (Count(run.Out(), "Run_Start\n") < 2 && run.Running() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(10ms);
    run.Signal(SIGTERM);
    EXPECT_EQ(run.Wait(), 0) << run.Err();
    const std::string out = run.Out();
    ExpectInOrder(out, {"RunnerLoadGame: " + first + "\n", "Run_Start\n", "RunnerLoadGame: " + second + "\n",
                        "Run_Start\n", "###game_end###254\n"});
    EXPECT_EQ(Count(out, "Run_Start\n"), 2u);
    // The first run's log file is not carried over to the second.
    EXPECT_EQ(ReadFile(dir / "debug.txt").find("RunnerLoadGame: " + second), std::string::npos);
}

TEST(Startup, MissingGameExitsWithOne)
{
    TempFolder dir;
    // A copy of the program with no data.win beside it.
    const std::string program = dir / "orvane";
    std::filesystem::copy_file(ORVANE_EXECUTABLE, program);

    struct Case
    {
        std::vector<std::string> args;
        const char* message; // on standard error, or null for none
    };
    const Case cases[] = {
        {{"-headless"}, nullptr},
        {{}, "No game data"},
        {{"-headless", "-game", dir / "absent.win"}, "Unable to find game!!: "},
        {{"-game", ""}, "No game data"},
        // Why there is no game, where the user looks.
        {{"-headless", "-game", ""}, "-game was given no file name\n"},
        {{"-headless", "-game", std::string(5000, 'a')}, "Command-line token of 5000 bytes ignored (at most 4095)\n"},
    };
    for (const Case& c : cases)
    {
        Child run(dir, c.args, {}, program);
        ASSERT_TRUE(run.Started());
        EXPECT_EQ(run.Wait(), 1) << c.args.size();
        const std::string err = run.Err();
        if (c.message)
            EXPECT_NE(err.find(c.message), std::string::npos) << err;
        else
            EXPECT_EQ(err.find("No game data"), std::string::npos) << err;
        EXPECT_EQ(run.Out().find("Run_Start"), std::string::npos);
    }
}

// Closing the window: the program's own close path ends the game with
// "###game_end###254" and exit code 0. A termination request reaches the
// program as the window's close (the windowing layer turns it into
// WM_CLOSE), so this runs on the dummy video driver too.
TEST(Startup, TerminationRequestClosesTheWindowAndEndsTheGame)
{
    TempFolder dir;
    dir.Write("game.win", GameFile("Closing Game", "ClosingGame"));
    Child run(dir, {"-game", dir / "game.win", "-output", dir / "release.txt"},
              {{"SDL_VIDEODRIVER", "dummy"}});
    ASSERT_TRUE(run.Started());
    ASSERT_TRUE(WaitForText(dir / "release.txt", "Run_Start\n", run)) << run.Out() << run.Err();
    EXPECT_TRUE(run.Running());
    run.Signal(SIGTERM);
    EXPECT_EQ(run.Wait(), 0) << run.Err();
    ExpectInOrder(ReadFile(dir / "release.txt"), {"Run_Start\n", "###game_end###254\n"});
}

// The X server goes away under a running game (its own server, killed):
// the run ends at once with exit code 1, saying why, with no fault from
// threads still at work, and leaves no temporary folder behind.
TEST(Startup, LosingTheDisplayEndsTheRunInOrder)
{
    const char* xvfb = "/usr/bin/Xvfb";
    if (access(xvfb, X_OK) != 0) GTEST_SKIP() << "no Xvfb";
    TempFolder dir, serverDir;
    Child server(serverDir, {"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "800x600x24"}, {}, xvfb);
    ASSERT_TRUE(server.Started());
    ASSERT_TRUE(WaitForText(serverDir / "stdout.txt", "\n", server)) << server.Err();
    const std::string display = ":" + server.Out().substr(0, server.Out().find('\n'));

    dir.Write("game.win", GameFile("Display Game", "DisplayGame"));
    std::filesystem::create_directory(dir / "tmp");
    Child run(
        dir, {"-game", dir / "game.win", "-output", dir / "release.txt"},
        {{"DISPLAY", display}, {"SDL_VIDEODRIVER", "x11"}, {"TMPDIR", dir / "tmp"}, {"LP_NUM_THREADS", "2"}});
    ASSERT_TRUE(run.Started());
    ASSERT_TRUE(WaitForText(dir / "release.txt", "Run_Start\n", run)) << run.Out() << run.Err();
    std::this_thread::sleep_for(300ms); // frames drawn, sound mixed
    ASSERT_EQ(Entries(dir / "tmp"), 1u);

    server.Signal(SIGKILL);
    EXPECT_EQ(run.Wait(30s), 1) << run.Err();
    const std::string err = run.Err();
    EXPECT_NE(err.find("Lost the connection to the display\n"), std::string::npos) << err;
    EXPECT_EQ(err.find("Sanitizer"), std::string::npos) << err;
    EXPECT_EQ(err.find("runtime error"), std::string::npos) << err;
    EXPECT_EQ(Entries(dir / "tmp"), 0u) << "the temporary folder was left behind";
}

#ifdef ORVANE_HAVE_X11
// The program's windows come and go while the tree is walked (SDL makes and
// drops helper windows at start), so a window listed by XQueryTree can be
// gone by the time its name is read. Xlib's default handler would end the
// test process on that BadWindow; ignoring it just skips the window.
int IgnoreXError(Display*, XErrorEvent*) { return 0; }

// Finds a top-level window (or a child of one) with this title.
Window FindWindow(Display* display, Window parent, const std::string& title)
{
    char* name = nullptr;
    if (XFetchName(display, parent, &name) && name)
    {
        const bool match = title == name;
        XFree(name);
        if (match) return parent;
    }
    Window root = 0, up = 0, *children = nullptr;
    unsigned int count = 0;
    Window found = 0;
    if (XQueryTree(display, parent, &root, &up, &children, &count))
    {
        for (unsigned int i = 0; i < count && !found; ++i)
            found = FindWindow(display, children[i], title);
        if (children) XFree(children);
    }
    return found;
}

// Under a real X server (run by ctest through xvfb-run): the window carries
// the game's display name, and closing it as a window manager would ends
// the game.
TEST(WindowedRun, ClosingTheWindowEndsTheGame)
{
    const char* displayName = std::getenv("DISPLAY");
    if (!displayName || !*displayName) GTEST_SKIP() << "no X display";
    Display* display = XOpenDisplay(nullptr);
    if (!display) GTEST_SKIP() << "cannot open the X display";
    XErrorHandler previous = XSetErrorHandler(IgnoreXError);

    TempFolder dir;
    dir.Write("game.win", GameFile("Window Title Game", "WindowGame"));
    Child run(dir, {"-game", dir / "game.win", "-output", dir / "release.txt"}, {{"SDL_VIDEODRIVER", "x11"}});
    ASSERT_TRUE(run.Started());

    Window window = 0;
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (!window && run.Running() && std::chrono::steady_clock::now() < end)
    {
        window = FindWindow(display, DefaultRootWindow(display), "Window Title Game");
        if (!window) std::this_thread::sleep_for(20ms);
    }
    ASSERT_NE(window, 0u) << run.Out() << run.Err();
    ASSERT_TRUE(WaitForText(dir / "release.txt", "Run_Start\n", run));
    // Still there: the loop keeps pumping rather than ending or hanging.
    EXPECT_TRUE(run.Running());

    XEvent close{};
    close.xclient.type = ClientMessage;
    close.xclient.window = window;
    close.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    close.xclient.format = 32;
    close.xclient.data.l[0] = long(XInternAtom(display, "WM_DELETE_WINDOW", False));
    close.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &close);
    XFlush(display);

    EXPECT_EQ(run.Wait(), 0) << run.Err();
    ExpectInOrder(ReadFile(dir / "release.txt"), {"Run_Start\n", "###game_end###254\n"});
    XCloseDisplay(display);
    XSetErrorHandler(previous);
}
#endif
} // namespace
