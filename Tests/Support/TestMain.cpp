#include "Files/Code/Error.h"
#include "Files/Graphics/TexturePage.h"
#include "Platform/MemoryManager.h"

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>

namespace
{
// Save areas, caches and settings go to a folder of this test process's own
// instead of the user's home, so that no test reads what another run left
// there (an overlay's window layout, a saved game) and none leaves anything
// behind. Child processes (death tests, the programs the runner suite starts)
// inherit it; the process that made it removes it at the end.
std::string MakePrivateHome()
{
    if (std::getenv("ORVANE_TEST_HOME")) return "";
    const char* tmp = std::getenv("TMPDIR");
    std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/orvane_home.XXXXXX";
    if (!mkdtemp(path.data())) return "";
    // Mesa keeps its shader cache where it was: in a new, empty cache folder
    // its writer thread is still storing shaders as the process exits, and
    // the leak checker's thread stop then crashes on it.
    const char* cache = std::getenv("XDG_CACHE_HOME");
    const char* home = std::getenv("HOME");
    if (cache && *cache)
        setenv("MESA_SHADER_CACHE_DIR", cache, 0);
    else if (home && *home)
        setenv("MESA_SHADER_CACHE_DIR", (std::string(home) + "/.cache").c_str(), 0);
    for (const char* part : {"data", "cache", "config"})
        std::filesystem::create_directory(path + "/" + part);
    setenv("ORVANE_TEST_HOME", path.c_str(), 1);
    setenv("XDG_DATA_HOME", (path + "/data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (path + "/cache").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (path + "/config").c_str(), 1);
    return path;
}
} // namespace

// Every test runs on the engine's allocator, in the C locale, without a real display or sound device,
// with a home folder of its own, and finds the public corpora unless the environment names another place.
int main(int argc, char** argv)
{
    // Tests run on the engine's own allocator, as the game does.
    MemoryManager::Init();
    // Engine code runs here without a loaded game: raises throw as they do
    // once a game's variables are bound (suites of the early path turn it off).
    Error_SetThrowBeforeBinding(true);
    std::setlocale(LC_ALL, "C");
    setenv("SDL_VIDEODRIVER", "dummy", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    setenv("LP_NUM_THREADS", "2", 0);
    setenv("ORVANE_CORPORA", ORVANE_CORPORA_DIR, 0);
    const std::string home = MakePrivateHome();
    testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    if (!home.empty())
    {
        std::error_code ignored;
        std::filesystem::remove_all(home, ignored);
    }
    // Suites load games without the engine's shutdown; the texture slot table
    // is a vector whose pages would be lost when statics are destroyed.
    Texture_FreeAllSlots();
    return result;
}
