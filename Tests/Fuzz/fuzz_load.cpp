#include "Files/Tags/TagManager.h"
#include "Files/Path/Path.h"
#include "Files/Base/Console.h"
#include "Files/Code/Code.h"
#include "Files/Code/Function.h"
#include "Files/Base/GC.h"
#include "Files/IO/GamepadMapping.h"
#include "Files/IO/SaveArea.h"
#include "Files/Option/Option.h"
#include "Files/Particle/Particle_Main.h"
#include "Files/Runner/Binding.h"
#include "Files/Runner/Header.h"
#include "Files/Runner/LoadGame.h"
#include "Files/Object/Object.h"
#include "Files/Room/Room_Main.h"
#include "Files/Script/Script.h"
#include "Files/Shader/Shader.h"
#include "Files/Graphics/TextureGroup.h"
#include "Files/Graphics/TexturePage.h"
#include "Files/Sound/Audio_Init.h"
#include "Files/Sprite/Sprite.h"
#include "Files/Background/Background.h"
#include "Files/Sprite/Sprite_Init.h"
#include "Files/TimeLine/Sequence.h"
#include "Files/TimeLine/TimeLine.h"
#include "Files/TimeLine/TimeLine_Init.h"
#include "Files/Variable/Variable.h"

#include <cstring>
#include <memory>

// FreeType's start and stop belong to the font tables (Font_Class.cpp).
void Font_StopFreeType();

// Any bytes handed to the header pre-pass and the chunk loop must load or
// fail cleanly; the sanitizers report any read outside the block.
namespace
{
struct Silent final : tagIConsole
{
    void Output(const char*, ...) override {}
} g_silent;

// Everything a load fills is freed before the next input, as a run's shutdown
// does: each input starts from empty tables (the pre-pass registers every
// built-in, the chunk loaders fill rooms, objects, scripts, code blocks,
// variable names, and the particle assets with their types), and libFuzzer's
// per-input leak check sees only real leaks.
void FreeLoadedTables()
{
    // Rooms free their layers and elements (back to the layer pools, which
    // live for the run).
    Room_FreeAll();
    Particle_FreeAssets();
    AudioInterface_Shutdown();
    ParticleType_DestroyAll();
    // Sequences, their tracks and keys, curves and timelines.
    Sequence_FreeAll();
    TimeLine_Free();
    Object_FreeAll();
    Sprite_Shutdown();
    Background_Shutdown();
    Path_FreeAll();
    TagManager::Reset();
    Texture_Shutdown();
    TextureGroup_Clear();
    Shader_FreeAll();
    Font_Shutdown();
    Text_Shutdown();
    Script_Free();
    Code_FreeTable();
    Variable_FreeNameTables();
    Binding_Reset();
    WAD_Free();
    Header_Reset();
    Option_SetDefaults();
    Function_Free();
    // What the tables held and the collector has not freed yet (sequences,
    // curves), the gamepad mappings parsed at registration, and FreeType,
    // which the font shutdown starts again for a next run.
    GC_CollectAll();
    Gamepad_FreeMappings();
    Font_StopFreeType();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 24))
        return 0;
    g_pDebugConsole = g_pReleaseConsole = g_pStartupConsole = &g_silent;
    // A function name that resolves to nothing fails the load instead of ending the run.
    g_pBindingExit = [](int) {};

    // An exact-size copy: the loaders may rewrite it, and a read one byte past
    // it is caught.
    std::unique_ptr<uint8_t[]> block(new uint8_t[size ? size : 1]);
    if (size)
        std::memcpy(block.get(), data, size);
    WAD_PreScan(block.get(), uint32_t(size));
    if (WAD_ProcessChunks(block.get(), uint32_t(size)))
    {
        // What was kept must be readable.
        for (uint32_t i = 0; i < g_WAD.stringCount; ++i)
            (void)std::strlen(WAD_GetString(i));
        for (const char* f : g_WAD.features)
            if (f)
                (void)std::strlen(f);
        for (int32_t i = 0; i < g_WAD.globCount; ++i)
            (void)WAD_GetGlobalInitCode(i);
    }
    FreeLoadedTables();
    return 0;
}
