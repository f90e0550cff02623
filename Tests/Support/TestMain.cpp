#include "Files/Code/Error.h"
#include "Files/Graphics/TexturePage.h"
#include "Platform/MemoryManager.h"

#include <clocale>
#include <cstdlib>
#include <gtest/gtest.h>

// Every test runs on the engine's allocator, in the C locale, without a real display or sound device,
// and finds the public corpora unless the environment names another place.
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
    testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    // Suites load games without the engine's shutdown; the texture slot table
    // is a vector whose pages would be lost when statics are destroyed.
    Texture_FreeAllSlots();
    return result;
}
