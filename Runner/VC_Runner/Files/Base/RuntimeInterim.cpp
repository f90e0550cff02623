// Interim stand-ins for game state that the collector reads and the room
// flow owns. Each keeps the contract its owner defines; delete a function
// here when its owning module provides it.

#include "Files/Base/RuntimeInterim.h"

#include "Files/Option/CommandLine.h"
#include "Files/Object/Instance.h"
#include "Files/Room/Room_Layers.h"

// The dummy instances: 0 the self of layer begin and end scripts.
// Stand-in: 1 and 2 (the camera scripts' and the debugger's evaluations' self)
// are filled by those areas when they are built.
KXObjectBase* Run_GetDummyInstance(int which)
{
    return which == 0 ? static_cast<KXObjectBase*>(g_LayerScriptInstance) : nullptr;
}

bool Run_IsHeadless()
{
    return g_RunnerOptions.headless;
}
