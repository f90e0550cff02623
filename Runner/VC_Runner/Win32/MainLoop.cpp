/*
 * Runs the program around the engine: it keeps the command line, starts the platform services,
 * draws the splash image, sets the timer period and turns the main loop. The loop and the message
 * pump meet in g_GameRunning, which the pump clears on WM_QUIT. The splash and the timer period
 * each keep state between calls, so a later call must undo what an earlier one left: a negative
 * splash frame, or a period of 0 or less.
 */
#include "Win32/MainLoop.h"

#include "Files/Base/Console.h"
#include "Files/Graphics/Image.h"
#include "Files/Graphics_API/DeviceTexture.h"
#include "Files/Graphics_API/Graphics.h"
#include "Files/Graphics_API/Graphics_Batch.h"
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
// The margin found before a period took force; it has meaning only while g_resolutionSet is true.
int32_t g_savedSleepMargin = 0;

uint8_t* g_splashBytes = nullptr;
uint32_t g_splashSize = 0;
DeviceTexture* g_splashTexture = nullptr;
int32_t g_splashFrames = 0;

// The splash image as a texture of its own pixels; null when it does not decode.
DeviceTexture* MakeSplashTexture()
{
    int32_t w = -1, h = -1;
    const uint8_t* pixels = Image_DecodePNG(g_splashBytes, g_splashSize, w, h, false);
    DeviceTexture* t = nullptr;
    if (pixels && w > 0 && h > 0)
        t = Graphics_CreateTextureFromPixels(pixels, uint32_t(w) * uint32_t(h) * 4, uint32_t(w), uint32_t(h),
                                             nullptr, 6);
    // The reader is released after the texture has been made from its pixels, and also when
    // decoding failed.
    Image_ReleasePNGReader();
    return t;
}
} // namespace

const std::vector<std::string>& Win32_GetCommandLine()
{
    return g_commandLine;
}

void Win32_SetCommandLine(std::vector<std::string> tokens)
{
    // References to the vector stay valid, but references to the old tokens do not.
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
        Graphics_FreeTexture(g_splashTexture);
        g_splashTexture = nullptr;
        delete[] g_splashBytes;
        g_splashBytes = nullptr;
        g_splashSize = 0;
        g_splashFrames = 0;
        return;
    }
    // The file's bytes are read once and kept. The texture has to wait for the graphics device, so
    // calls before that draw nothing and do not count as frames.
    if (!g_splashBytes) g_splashBytes = LoadSave_ReadBundleFile("splash.png", &g_splashSize);
    if (g_splashBytes && !g_splashTexture && g_pGraphicsDevice) g_splashTexture = MakeSplashTexture();
    if (!g_splashTexture) return;
    // Each frame after the first stays on screen for half a second.
    if (g_splashFrames++ > 0) Timing_Sleep(500000, false);
    const GraphicsSizes& sizes = Graphics_GetSizes();
    const float W = float(sizes.windowW), H = float(sizes.windowH);
    Win32_SetView2D(0, 0, W, H, 0);
    // Letterboxed: the image keeps its aspect, centred across the window.
    const float a = float(g_splashTexture->width) / float(g_splashTexture->height), b = W / H;
    float x0 = 0, y0 = 0, x1 = W, y1 = H;
    // For a 640x480 image in a 1920x1080 window, a is 1.333 and b is 1.778, so x0 is (1 - 0.75) /
    // 2 * 1920 = 240 and x1 is 1680.
    if (b > a)
    {
        x0 = (1.0f - a / b) / 2.0f * W;
        x1 = W - x0;
    }
    else if (a > b)
    {
        y0 = (1.0f - b / a) / 2.0f * H;
        y1 = H - y0;
    }
    auto* v = static_cast<TexturedVertex*>(Vertex_AllocVerts(kPrimTriangleFan, g_splashTexture, 24, 4));
    if (!v) return;
    v[0] = {0, 0, 0xFFFFFFFF, x0, y0, 0};
    v[1] = {1, 0, 0xFFFFFFFF, x1, y0, 0};
    v[2] = {1, 1, 0xFFFFFFFF, x1, y1, 0};
    v[3] = {0, 1, 0xFFFFFFFF, x0, y1, 0};
}

void Win32_GetTimerDeviceCaps(int32_t* minimum, int32_t* maximum)
{
    *minimum = kTimerPeriodMin;
    *maximum = kTimerPeriodMax;
}

void Win32_SetSchedulerResolution(int32_t period)
{
    // The old margin goes back first, or the next save would store the lowered one. With a margin
    // of 10, period 2 gives 2; period 5 then restores 10, saves it again and sets 5.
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
        // Messages are pumped even on a pass without a frame, so a quit still ends the loop.
        Win32_ProcessMessages();
    }
}
