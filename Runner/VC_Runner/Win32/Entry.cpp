#include "Files/Option/CommandLine.h"
#include "Win32/Win32.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

// Program entry: the restart loop around one run of the engine. Start-up
// proper, the window and the main loop join each pass as they are built;
// until then a pass finds the game data file and says plainly when there is
// none.
int main(int argc, char** argv)
{
    Win32_RecordMainThread();
    // The system has split the command line already; each argument is one
    // token as it stands.
    std::vector<std::string> commandLine(argv, argv + argc);

    // Folder structure flattened into "a@b@c" names is restored beside the
    // program only, never in whatever folder the runner starts from.
    Win32_RestoreFolders(Win32_GetProgramFolder().c_str());

    int exitCode = 0;
    bool restart;
    do
    {
        restart = false;
        const std::string dataWin = Win32_GetProgramFolder() + "data.win";
        g_RunnerOptions.gameFile = access(dataWin.c_str(), R_OK) == 0 ? dataWin : std::string();
        Runner_ParseArguments(commandLine);
        Win32_InstallCrashHandling();
        Win32_InstallMessagePump();

        std::string& game = g_RunnerOptions.gameFile;
        std::error_code ec;
        if (!game.empty())
            if (auto full = std::filesystem::absolute(game, ec); !ec) game = full.string();

        const std::string lookedFor = game.empty() ? dataWin : game;
        if (game.empty() || !std::filesystem::is_regular_file(game, ec))
        {
            std::fprintf(stderr, "Orvane: no game data file found (looked for \"%s\").\n", lookedFor.c_str());
            return 1;
        }
        std::fprintf(stdout, "Orvane: found game data \"%s\"; the engine cannot run games yet.\n",
                     game.c_str());

        // -exit: the next run plays that game, its name kept as one token.
        if (std::vector<std::string> next = Runner_TakeExitCommandLine(); !next.empty())
        {
            commandLine = std::move(next);
            restart = true;
        }
    } while (restart);
    return exitCode;
}
