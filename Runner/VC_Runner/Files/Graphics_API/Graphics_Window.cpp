// The sizes the device works with and the window-size changes: restyling and
// placing the window, resizing the swap chain, re-creating the off-screen back
// buffer and resetting viewport and view. Requests come from the window
// procedure and the window built-ins; the frame tick applies them.
#include "Files/Base/Console.h"
#include "Files/Graphics/Display.h"
#include "Files/Graphics_API/Graphics.h"
#include "Files/Graphics_API/DeviceTexture.h"
#include "Files/Graphics_API/Surface.h"
#include "Files/Graphics_API/Graphics_Init.h"
#include "Files/Run/Run_Main.h"
#include "Files/Runner/Header.h"
#include "Host/Window.h"
#include "Win32/Win32.h"

#include <algorithm>

namespace
{
GraphicsSizes s_sizes;

// Gives the window the client size w x h with its outer corner at the point
// that centres a window of that client size on the monitor; the frame the
// window manager adds lies right of and below that point.
void CentreWindow(HostWindow* window, uint32_t w, uint32_t h)
{
    uint32_t mw = 0, mh = 0;
    Graphics_GetMonitorSize(&mw, &mh);
    Host_SetClientSize(window, int32_t(w), int32_t(h));
    int32_t top = 0, left = 0;
    Host_GetBorderSize(window, &top, &left, nullptr, nullptr);
    Host_SetWindowPosition(window, (int32_t(mw) - int32_t(w)) / 2 + left,
                           (int32_t(mh) - int32_t(h)) / 2 + top);
}

// The size a full-screen window really has: the window manager decides it,
// and without one the request changes nothing. Drawing at the monitor's size
// into a window that did not grow would show a cropped picture.
void FullScreenSize(HostWindow* window, uint32_t* w, uint32_t* h)
{
    int32_t cw = 0, ch = 0;
    Host_GetClientSize(window, &cw, &ch);
    if (cw <= 0 || ch <= 0) return;
    *w = uint32_t(cw);
    *h = uint32_t(ch);
}
} // namespace

GraphicsSizes& Graphics_GetSizes()
{
    return s_sizes;
}

void Graphics_GetMonitorSize(uint32_t* width, uint32_t* height)
{
    int32_t w = 0, h = 0;
    if (!Host_GetScreenSize(Win32_GetMainWindow(), &w, &h))
    {
        const SharedRunnerBlock& block = Win32_GetSharedRunnerBlock();
        w = block.clientWidth;
        h = block.clientHeight;
    }
    if (width) *width = uint32_t(std::max(w, 1));
    if (height) *height = uint32_t(std::max(h, 1));
}

int32_t Graphics_GetDesktopWidth()
{
    return Win32_GetSharedRunnerBlock().clientWidth;
}

int32_t Graphics_GetDesktopHeight()
{
    return Win32_GetSharedRunnerBlock().clientHeight;
}

int32_t Graphics_GetDisplayWidth()
{
    return int32_t(s_sizes.displayW);
}

int32_t Graphics_GetDisplayHeight()
{
    return int32_t(s_sizes.displayH);
}

void Graphics_GetBackBufferSize(int32_t* width, int32_t* height)
{
    if (width) *width = int32_t(s_sizes.backW);
    if (height) *height = int32_t(s_sizes.backH);
}

void Graphics_SetBackBufferSize(int32_t width, int32_t height)
{
    const SharedRunnerBlock& block = Win32_GetSharedRunnerBlock();
    width = std::clamp(width, 1, std::max(block.clientWidth, 1));
    height = std::clamp(height, 1, std::max(block.clientHeight, 1));
    if (uint32_t(width) == s_sizes.backW && uint32_t(height) == s_sizes.backH) return;
    s_sizes.backW = uint32_t(width);
    s_sizes.backH = uint32_t(height);
    if (g_pGraphicsDevice)
    {
        Graphics_FlushBatch();
        Graphics_SetDeviceViewport(0, 0, width, height);
    }
    Graphics_SetViewArea(0, 0, float(width), float(height), 0);
}

void Graphics_ResizeWindow()
{
    GraphicsSizes& s = s_sizes;
    SharedRunnerBlock& block = Win32_GetSharedRunnerBlock();
    HostWindow* window = Win32_GetMainWindow();
    int32_t& reqW = g_DisplayReset.newWidth;
    int32_t& reqH = g_DisplayReset.newHeight;

    g_FrameTiming.vblankUnsupported = false; // pacing is tried again
    // A size the player gave by sizing the window keeps the window where the
    // player put it; only a script's request centres it.
    const bool sizedByUser = g_DisplayReset.sizedByUser;
    g_DisplayReset.sizedByUser = false;
    bool restyle;
    if (!block.fullScreen && s.pendingW >= 0)
    {
        restyle = true;
        if (reqW < 0)
        {
            reqW = s.pendingW;
            reqH = s.pendingH;
        }
        s.pendingW = s.pendingH = -1;
    }
    else
        restyle = block.inFullScreenState != 0;

    const bool alreadyFull = block.fullScreen && block.inFullScreenState;
    const bool requested = reqW >= 0 && reqH >= 0;
    const uint32_t targetW = requested && !alreadyFull ? uint32_t(reqW) : s.windowW;
    const uint32_t targetH = requested && !alreadyFull ? uint32_t(reqH) : s.windowH;
    if ((targetW == s.windowW && targetH == s.windowH) || alreadyFull) s.keepPosition = true;

    uint32_t mw = 0, mh = 0;
    Graphics_GetMonitorSize(&mw, &mh);
    if (!block.fullScreen)
    {
        if (restyle) Host_SetStyle(window, Win32_GetWindowedStyle());
        if (!requested && !s.keepPosition)
        {
            block.clientWidth = int32_t(s.rememberedW);
            block.clientHeight = int32_t(s.rememberedH);
        }
    }
    else
    {
        if (!alreadyFull) Host_SetStyle(window, HostWindowStyle::FullScreen);
        s.displayW = mw;
        s.displayH = mh;
        uint32_t fw = mw, fh = mh;
        FullScreenSize(window, &fw, &fh);
        s.windowW = fw;
        s.windowH = fh;
        block.clientWidth = int32_t(fw);
        block.clientHeight = int32_t(fh);
    }
    if (requested && !alreadyFull && !block.fullScreen)
    {
        s.windowW = uint32_t(std::max(reqW, 1));
        s.windowH = uint32_t(std::max(reqH, 1));
    }

    if (block.fullScreen)
    {
        if (requested && !alreadyFull)
        {
            s.rememberedW = uint32_t(std::max(reqW, 1));
            s.rememberedH = uint32_t(std::max(reqH, 1));
        }
        if (!s.keepPosition) g_pDebugConsole->Output("Resizing fullscreen window...");
        Graphics_ResizeSwapChain(window, int32_t(s.windowW), int32_t(s.windowH), g_Win32WindowSettings.headerFlags);
    }
    else
    {
        if (requested)
        {
            s.rememberedW = uint32_t(std::max(reqW, 1));
            s.rememberedH = uint32_t(std::max(reqH, 1));
        }
        if (!s.keepPosition)
        {
            block.clientWidth = int32_t(s.rememberedW);
            block.clientHeight = int32_t(s.rememberedH);
            s.windowW = s.rememberedW;
            s.windowH = s.rememberedH;
        }
        Graphics_ResizeSwapChain(window, int32_t(s.windowW), int32_t(s.windowH), g_Win32WindowSettings.headerFlags);
        if (s.keepPosition || sizedByUser)
            Host_SetClientSize(window, block.clientWidth, block.clientHeight);
        else
        {
            g_pDebugConsole->Output("Resizing window...");
            CentreWindow(window, s.windowW, s.windowH);
        }
        Window_KeepOnMonitor();
    }

    s.keepPosition = false;
    Graphics_RecreateBackBufferTexture();
    Graphics_SetBackBufferSize(int32_t(s.windowW), int32_t(s.windowH));
    Graphics_Clear(0, 1.0f, 0, 7);
    if (!alreadyFull) reqW = reqH = -1;
}

void Graphics_ApplyWindowSize()
{
    const SharedRunnerBlock& block = Win32_GetSharedRunnerBlock();
    const int32_t w = g_DisplayReset.newWidth, h = g_DisplayReset.newHeight;
    if (block.fullScreen || block.inFullScreenState || w < 0 || h < 0) return;
    Host_SetClientSize(Win32_GetMainWindow(), w, h);
    Graphics_SetBackBufferSize(w, h);
}

bool Graphics_ResetDisplay()
{
    Surface_FreeAll();
    Graphics_ResizeWindow();
    Graphics_Clear(0, 1.0f, 0, 7);
    if (g_Header.newGeneration)
        g_RenderStateManager.ApplyAll();
    else
        Graphics_ResetStates();
    return true;
}
