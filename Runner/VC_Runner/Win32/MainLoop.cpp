#include "Win32/MainLoop.h"

#include "Files/Base/Console.h"
#include "Files/IO/SaveArea.h"
#include "Files/Run/Run_Main.h"
#include "Files/Runner/GameChange.h"
#include "Platform/MemoryManager.h"
#include "Platform/Timing.h"
#include "Win32/InputHooks.h"
#include "Win32/Win32.h"
#include "wallpaper/Wallpaper.h"

#include <algorithm>

namespace
{
std::vector<std::string> g_commandLine;

// The timer device: periods of 1 ms to 1,000 s, as the system timer offers.
constexpr int32_t kTimerPeriodMin = 1;
constexpr int32_t kTimerPeriodMax = 1000000;
bool g_resolutionSet = false;
int32_t g_resolution = 0;
int32_t g_savedSleepMargin = 0;

uint8_t* g_splashBytes = nullptr;
uint32_t g_splashSize = 0;
} // namespace

const std::vector<std::string>& Win32_GetCommandLine()
{
    return g_commandLine;
}

void Win32_SetCommandLine(std::vector<std::string> tokens)
{
    g_commandLine = std::move(tokens);
}

void Win32_StartGdiPlus()
{
    Win32_ClearPointerSlots();
    MemoryManager::Init();
    Win32_InitSharedRunnerBlock();
}

void Win32_ShutdownGdiPlus() {}

bool Win32_HasSplash()
{
    return File_Exists((Win32_GetBundleFolder() + "splash.png").c_str());
}

void Win32_DrawSplash(int32_t frame)
{
    if (frame < 0)
    {
        delete[] g_splashBytes;
        g_splashBytes = nullptr;
        g_splashSize = 0;
        return;
    }
    if (!g_splashBytes) g_splashBytes = LoadSave_ReadBundleFile("splash.png", &g_splashSize);
    // The image becomes a texture once the graphics device exists; until
    // then there is nothing to show, and so no reason to hold the screen
    // for the half-second pauses between frames.
}

void Win32_GetTimerDeviceCaps(int32_t* minimum, int32_t* maximum)
{
    *minimum = kTimerPeriodMin;
    *maximum = kTimerPeriodMax;
}

void Win32_SetSchedulerResolution(int32_t period)
{
    if (g_resolutionSet)
    {
        g_pDebugConsole->Output("Unsetting previous scheduler resolution of %d\n", g_resolution);
        g_resolutionSet = false;
        Timing_SetSleepMargin(g_savedSleepMargin);
    }
    if (period <= 0) return;
    g_resolution = std::clamp(period, kTimerPeriodMin, kTimerPeriodMax);
    g_resolutionSet = true;
    g_pDebugConsole->Output("Setting scheduler resolution to %d\n", g_resolution);
    g_savedSleepMargin = Timing_GetSleepMargin();
    Timing_SetSleepMargin(std::min(g_savedSleepMargin, g_resolution));
}

int32_t Win32_GetSchedulerResolution()
{
    return g_resolutionSet ? g_resolution : -1;
}

void Win32_StartFrameTimer()
{
    Wallpaper_StartFrameTimer();
}

void Win32_MainLoop()
{
    while (g_GameRunning)
    {
        Win32_CopyPointerSlots();
        // A wallpaper whose frames the timer paces waits for it (at most
        // 33 ms, so messages keep flowing).
        if (!Wallpaper_FrameTimerActive() || Wallpaper_WaitFrameTimer()) Run_FrameTick();
        Win32_ProcessMessages();
    }
}
