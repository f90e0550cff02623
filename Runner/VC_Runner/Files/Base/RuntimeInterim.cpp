// Interim stand-ins for game state that the collector reads and the room
// flow owns. Each keeps the contract its owner defines; delete a function
// here when its owning module provides it.

#include "Files/Base/RuntimeInterim.h"

namespace
{
bool g_GameRunning = false;
} // namespace

bool Run_IsGameRunning()
{
    return g_GameRunning;
}

void Run_SetGameRunning(bool running)
{
    g_GameRunning = running;
}

bool Run_IsRoomRunning()
{
    return false;
}

KXObjectBase* Run_GetDummyInstance(int)
{
    return nullptr;
}

bool Run_IsHeadless()
{
    return false;
}
