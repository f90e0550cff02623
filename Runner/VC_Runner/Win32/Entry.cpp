#include "Files/Base/Console.h"
#include "Files/Option/CommandLine.h"
#include "Files/Run/Run_Main.h"
#include "Orvane.h"
#include "Platform/JobManager.h"
#include "Platform/MemoryManager.h"
#include "Win32/MainLoop.h"
#include "Win32/Win32.h"

#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

// Program entry: the restart loop around one run of the engine.
int main(int argc, char** argv)
{
    MemoryManager::Init();
    g_RunnerExitCode = 0;
    Win32_RecordMainThread();
    // The system has split the command line already; each argument is one
    // token as it stands. It is kept for every run (a restart replaces it).
    Win32_SetCommandLine(std::vector<std::string>(argv, argv + argc));

    // Folder structure flattened into "a@b@c" names is restored beside the
    // program only, never in whatever folder the runner starts from.
    Win32_RestoreFolders(Win32_GetProgramFolder().c_str());

    do
    {
        g_RunnerRestart = false;
        const std::string dataWin = Win32_GetProgramFolder() + "data.win";
        g_RunnerOptions.gameFile = access(dataWin.c_str(), R_OK) == 0 ? dataWin : std::string();
        Runner_ParseArguments(Win32_GetCommandLine());
        Win32_InstallCrashHandling();
        Win32_InstallMessagePump();

        std::string& game = g_RunnerOptions.gameFile;
        std::error_code ec;
        if (!game.empty())
            if (auto full = std::filesystem::absolute(game, ec); !ec) game = full.lexically_normal().string();

        Runner_Guarded("pre-start initialisation", Runner_PreStartInit);
        int32_t minimumPeriod = 0, maximumPeriod = 0;
        Win32_GetTimerDeviceCaps(&minimumPeriod, &maximumPeriod);
        Win32_SetSchedulerResolution(minimumPeriod);

        bool gameFound = true;
        if (!g_RunnerUnhandled) Runner_Guarded("start-up", [&] { gameFound = Runner_StartUp(); });

        if (HostWindow* window = Win32_GetMainWindow()) Host_RaiseWindow(window);
        Win32_StartFrameTimer();
        if (!g_RunnerOptions.headless && !g_RunnerUnhandled) Runner_Guarded("the main loop", Win32_MainLoop);

        // The game stopped by itself or the window was closed: end it. A
        // headless run never entered the loop, so its game is still running.
        if (!g_GameRunning) Runner_Guarded("game end", Run_GameEnd);
        Runner_EndOfLoop();
        Win32_PostQuit();
        Runner_Shutdown();
        if (gameFound && !g_RunnerUnhandled) Runner_PrepareRestart();
        Win32_ResetGlobals();
        // Nothing of this run reaches the next one.
        Host_FlushMessages();
        if (!gameFound) break;
    } while (g_RunnerRestart);

    Win32_SetSchedulerResolution(0);
    JobManager_Shutdown();
    Host_ShutdownWindowing();
    return g_RunnerExitCode;
}
