#include "Files/Base/Console.h"
#include "Files/Base/GC.h"
#include "Files/Base/ObjectModel.h"
#include "Files/Base/ScriptError.h"
#include "Files/Buffer/Buffer.h"
#include "Files/Buffer/Buffer_Init.h"
#include "Files/Object/Instance.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/GameSave.h"

#include <cstring>

// Any bytes queued as a saved game must load or be refused cleanly: the whole
// stream is checked before the game changes, and what a load builds is freed
// before the next input.
namespace
{
struct Silent final : tagIConsole
{
    void Output(const char*, ...) override {}
} g_silent;
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20)) return 0;
    g_pDebugConsole = &g_silent;
    g_pReleaseConsole = &g_silent;
    if (!g_pGlobal) ObjectModel_CreateGlobal();
    const int32_t index = Buffer_Create(int32_t(size ? size : 1), BUFFER_GROW, 1);
    if (IBuffer* b = Buffer_Get(index); b && size) b->WriteBytes(data, 1, int32_t(size));
    try
    {
        if (GameSave_QueueLoadBuffer(index)) GameSave_ApplyQueuedLoad();
    }
    catch (const ScriptErrorRaised&)
    {
    }
    Buffer_Free(index);
    Room_SetCurrent(nullptr);
    Room_FreeAll();
    Instance_DeleteAll();
    // What the load built and nothing holds any more.
    GC_CollectAll();
    return 0;
}
