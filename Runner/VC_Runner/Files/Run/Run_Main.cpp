#include "Files/Run/Run_Main.h"

#include "Files/Debug/Debug_Expression.h"
#include "Files/Graphics/Camera.h"
#include "Files/Object/Instance.h"
#include "Files/Option/CommandLine.h"
#include "Files/Room/Room_Layers.h"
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

int32_t Run_GetFPS()
{
    return g_FrameTiming.fps;
}

int64_t Run_GetStepDelta()
{
    return g_StepDelta;
}
