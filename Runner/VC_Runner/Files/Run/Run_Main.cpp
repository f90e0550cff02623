#include "Files/Run/Run_Main.h"

#include "Files/Base/RuntimeInterim.h"
#include "Files/Room/Room_Main.h"
#include "Win32/Win32.h"

// The running flag that the collector reads is the main loop's.
bool Run_IsGameRunning()
{
    return g_GameRunning;
}

void Run_SetGameRunning(bool running)
{
    g_GameRunning = running;
}

// A room runs from its start to the end of the game: the room flow keeps a
// current room all that time.
bool Run_IsRoomRunning()
{
    return Room_GetCurrent() != nullptr;
}

int32_t Run_GetFPS()
{
    return g_FrameTiming.fps;
}

int64_t Run_GetStepDelta()
{
    return g_StepDelta;
}
