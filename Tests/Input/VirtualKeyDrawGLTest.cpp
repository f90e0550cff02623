// Virtual keys drawn on the real GL device: each visible key is a filled
// white rectangle placed through the GUI size over the window; hidden and
// deleted keys draw nothing.
#include "InputTestSupport.h"
#include "Support/GraphicsFixture.h"

#include "Files/IO/IO_Playback.h"
#include "Orvane.h"

namespace
{
using VirtualKeyDraw = OffscreenGLTest;

TEST_F(VirtualKeyDraw, VisibleKeysAreWhiteRectanglesThroughTheGuiSize)
{
    PrepareBatch();
    IO_Init();
    // A GUI of half the 640 x 480 back buffer: GUI pixels are two window pixels.
    const RunnerGlobals saved = g_RunGlobals;
    g_RunGlobals.guiWidth = 320;
    g_RunGlobals.guiHeight = 240;
    const int32_t shown = IO_AddVirtualKey(0, 0, 160, 120, 'A');
    const int32_t hidden = IO_AddVirtualKey(160, 120, 160, 120, 'B');
    const int32_t deleted = IO_AddVirtualKey(0, 120, 160, 120, 'C');
    IO_GetVirtualKey(shown - 1)->flags |= VIRTUAL_KEY_VISIBLE;
    IO_GetVirtualKey(deleted - 1)->flags |= VIRTUAL_KEY_VISIBLE;
    IO_DeleteVirtualKey(deleted - 1);
    (void)hidden;
    IO_DrawVirtualKeys();
    ReleaseBatch();
    g_RunGlobals = saved;

    // The 16 x 16 target stands for the whole window: the shown key covers
    // its top-left quarter.
    const std::vector<uint32_t> pixels = ReadTarget();
    for (uint32_t y = 0; y < kSize; ++y)
        for (uint32_t x = 0; x < kSize; ++x)
        {
            const bool inKey = x < kSize / 2 && y < kSize / 2;
            EXPECT_TRUE(ColourNear(pixels[y * kSize + x], inKey ? 0xFFFFFFFFu : 0xFF000000u))
                << x << "," << y << ": " << std::hex << pixels[y * kSize + x];
        }
    IO_Shutdown();
    Win32_ResetInputHooks();
}
} // namespace
