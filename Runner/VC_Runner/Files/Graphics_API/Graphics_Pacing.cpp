// Vertical-blank pacing: shortly before a frame is due the thread sleeps,
// then waits on the display output for the next vertical blank. Wait times
// that stop matching the refresh period, or an output that cannot be waited
// on (a software rasteriser has no display to wait for), drop
// pacing for sleep-based timing, which the frame tick then does by itself.
// The timing method, sleep-based flag, refresh rate, frame rate and swap
// interval are the frame tick's (they live in g_FrameTiming); the rest is
// kept here.
#include "Files/Base/Console.h"
#include "Files/Graphics_API/Graphics.h"
#include "Files/Run/Run_Main.h"
#include "Host/Graphics.h"
#include "Host/Window.h"
#include "Platform/Timing.h"
#include "Win32/Win32.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr int32_t kHistory = 60;
constexpr int64_t kNoMark = -1; // all ones: no frame yet

struct PacingState
{
    int64_t previousMark = kNoMark;
    int64_t offset = 0;
    int64_t waits[kHistory] = {};
    int32_t writeIndex = 0, readIndex = 0;
    int32_t outOfBounds = 0;
    int32_t lastDisplay = -2; // none seen yet
    float compositorRate = 60.0f;
};
PacingState s_pacing;
CompositorRateFn s_compositor = nullptr;
DisplayFrequencyFn s_displayFrequency = nullptr;

void ClearHistory()
{
    s_pacing.outOfBounds = 0;
    s_pacing.writeIndex = s_pacing.readIndex = 0;
}
} // namespace

void Graphics_SetCompositorRateSource(CompositorRateFn fn)
{
    s_compositor = fn;
}

void Graphics_SetDisplayFrequencySource(DisplayFrequencyFn fn)
{
    s_displayFrequency = fn;
}

float Win32_GetDisplayFrequency()
{
    if (s_displayFrequency) return s_displayFrequency();
    return Host_GetDisplayFrequency(Win32_GetMainWindow());
}

void Graphics_ResetPacing()
{
    s_pacing = PacingState{};
    // The display the window is on now is the one pacing starts on.
    s_pacing.lastDisplay = Host_GetWindowDisplay(Win32_GetMainWindow());
    g_FrameTiming.vblankUnsupported = false;
}

int64_t Graphics_GetPacingOffset()
{
    return s_pacing.offset;
}

int32_t Graphics_GetOutOfBoundsCount()
{
    return s_pacing.outOfBounds;
}

float Graphics_GetCompositorRate()
{
    return s_pacing.compositorRate;
}

bool Graphics_WaitForVBlank()
{
    FrameTiming& t = g_FrameTiming;
    PacingState& p = s_pacing;
    if (t.syncMethod == 2) return true;

    const int64_t saved = p.previousMark;
    const int64_t now = Timing_GetTime();
    if (p.previousMark == kNoMark) p.previousMark = now;
    const float refresh = t.refreshRate > 0.0f ? t.refreshRate : 60.0f;
    const float R = 1000000.0f / refresh;
    // A frame rate of 0 would divide by zero: no period, the frame is due.
    const int64_t P = t.frameRate > 0 ? int64_t(1000000 / t.frameRate) : 0;

    bool result;
    if (g_DisplayReset.countdown == 1)
        result = false;
    else if (t.swapInterval <= 0)
        result = true;
    else if ((now - p.previousMark) - p.offset >= P)
        result = true; // already due
    else
    {
        const int64_t elapsed = now - p.previousMark;
        float wait = std::trunc(float(P - 1500 - elapsed + p.offset));
        wait = std::clamp(wait, 0.0f, 1000000.0f);
        const int64_t left = Run_FreeQueuedObjects(int64_t(wait));
        Timing_Wait(left, true);

        HostOutput* output = g_pGraphicsDevice ? g_pGraphicsDevice->GetContainingOutput() : nullptr;
        if (!output)
        {
            g_pDebugConsole->Output(
                "Vsync timing not supported in this output configuration - reverting to sleep-based timing\n");
            t.vblankUnsupported = true;
            ClearHistory();
        }
        else
        {
            const int64_t start = Timing_GetTime();
            output->WaitForVBlank();
            const int64_t W = Timing_GetTime() - start;
            const double threshold = 1.1 * double(R);
            const int32_t next = (p.writeIndex + 1) % kHistory;
            if (next == p.readIndex)
            {
                if (double(p.waits[p.readIndex]) > threshold) --p.outOfBounds;
                p.readIndex = (p.readIndex + 1) % kHistory;
            }
            p.waits[p.writeIndex] = W;
            if (double(W) > threshold) ++p.outOfBounds;
            p.writeIndex = next;
            if (p.outOfBounds >= 10)
            {
                g_pDebugConsole->Output("Vsync wait times out of bounds - reverting to sleep based timing\n");
                t.vblankUnsupported = true;
                ClearHistory();
            }
            delete output;
        }
        result = false;
    }

    const int64_t now2 = Timing_GetTime();
    p.previousMark = now2;
    if (saved != kNoMark)
    {
        const int64_t limit = int64_t(R);
        p.offset = std::clamp(saved + p.offset - now2 + P, -limit, limit);
    }
    return result;
}

void Graphics_TrackRefreshRate()
{
    FrameTiming& t = g_FrameTiming;
    PacingState& p = s_pacing;
    // The compositor's rate, where the system reports one (none does here).
    const float compositor = s_compositor ? s_compositor() : 0.0f;
    if (compositor > 0.0f) p.compositorRate = t.refreshRate = compositor;
    const int32_t display = Host_GetWindowDisplay(Win32_GetMainWindow());
    if (display != p.lastDisplay)
    {
        p.lastDisplay = display;
        t.vblankUnsupported = false;
        ClearHistory();
    }
    const float F = Win32_GetDisplayFrequency();
    if (F > 0.0f && t.refreshRate > 0.0f && std::max(F, t.refreshRate) / std::min(F, t.refreshRate) > 1.01f)
        t.refreshRate = F;
    // Without a compositor rate this last step has nothing to compare: a rate
    // never read must not cap the display's own.
    if (compositor > 0.0f && p.compositorRate <= t.refreshRate) t.refreshRate = p.compositorRate;
}
