// Interim stand-ins for game state that the collector reads and the room
// flow owns. Each keeps the contract its owner defines; delete a function
// here when its owning module provides it.

#include "Files/Base/RuntimeInterim.h"

#include "Files/Option/CommandLine.h"

// Stand-in: the dummy instances are made by the layer scripts (self of
// layer begin and end scripts), the camera scripts and the debugger's
// evaluations; each fills its entry here when it is built. None exist yet.
KXObjectBase* Run_GetDummyInstance(int)
{
    return nullptr;
}

bool Run_IsHeadless()
{
    return g_RunnerOptions.headless;
}
