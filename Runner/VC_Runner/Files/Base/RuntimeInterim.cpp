// Interim stand-ins for game state that the collector reads and the room
// flow owns. Each keeps the contract its owner defines; delete a function
// here when its owning module provides it.

#include "Files/Base/RuntimeInterim.h"

#include "Files/Debug/Debug_Expression.h"
#include "Files/Graphics/Camera.h"
#include "Files/Option/CommandLine.h"
#include "Files/Object/Instance.h"
#include "Files/Room/Room_Layers.h"

// The dummy instances: 0 the self of layer begin and end scripts, 1 the
// camera scripts', 2 the debugger's evaluations'.
KXObjectBase* Run_GetDummyInstance(int which)
{
    if (which == 0) return g_LayerScriptInstance;
    if (which == 1) return g_CameraManager.scriptInstance;
    if (which == 2) return Debug_PeekInstance();
    return nullptr;
}

bool Run_IsHeadless()
{
    return g_RunnerOptions.headless;
}
