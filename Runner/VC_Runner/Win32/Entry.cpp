#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>

// Program entry. Start-up proper, the window and the main loop join this file
// as they are built; until then it finds the game data file and says plainly
// when there is none.
namespace
{
std::filesystem::path ExecutableFolder()
{
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::current_path() : exe.parent_path();
}
} // namespace

int main(int argc, char** argv)
{
    std::filesystem::path game = ExecutableFolder() / "data.win";
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "-game")
            game = argv[++i];

    std::error_code ec;
    if (!std::filesystem::is_regular_file(game, ec))
    {
        std::fprintf(stderr, "Orvane: no game data file found (looked for \"%s\").\n", game.c_str());
        return 1;
    }
    std::fprintf(stdout, "Orvane: found game data \"%s\"; the engine cannot run games yet.\n", game.c_str());
    return 0;
}
