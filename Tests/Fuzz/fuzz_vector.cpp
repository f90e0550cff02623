#include "Files/Base/Console.h"
#include "Files/Graphics/TexturePage.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Vector.h"

#include <cstring>
#include <memory>

// Any bytes given as a vector payload (a SPRT vector body or a ".kxs" file)
// must be read or refused whole; the sanitizers report any read outside the
// exact-size copy and the leak check anything the sprite keeps.
namespace
{
struct Silent final : tagIConsole
{
    void Output(const char*, ...) override {}
} g_silent;
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    g_pDebugConsole = g_pReleaseConsole = g_pStartupConsole = &g_silent;
    std::unique_ptr<uint8_t[]> copy(new uint8_t[size ? size : 1]);
    if (size)
        std::memcpy(copy.get(), data, size);
    {
        CSprite sprite;
        sprite.m_collisionKind = COLLISION_MASK;
        Sprite_LoadVectorPayload(&sprite, copy.get(), size, 1, 2, 1);
    }
    Texture_FreeAllSlots();
    return 0;
}
