// One overlay frame drawn by the graphics device in a real window (run under
// Xvfb with llvmpipe; skipped without a display) and read back.
#include "Object/ObjectTestSupport.h"
#include "Support/GraphicsFixture.h"

#include "Files/Graphics_API/DeviceTexture.h"
#include "Files/Graphics/TexturePage.h"
#include "Files/DebugOverlay/DebugOverlay.h"
#include "Files/DebugOverlay/OverlayInternal.h"
#include "Files/Graphics_API/Graphics_Init.h"
#include "Files/Run/Run_Main.h"
#include "Host/Graphics.h"
#include "Host/Window.h"
#include "Orvane.h"
#include "Win32/Win32.h"

#include <cstdlib>
#include <string>

namespace
{
class OverlayWindowed : public ObjectTest::Fixture
{
  protected:
    void SetUp() override
    {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
        ObjectTest::Fixture::SetUp();
        setenv("SDL_VIDEODRIVER", "x11", 1);
        m_block = Win32_GetSharedRunnerBlock();
        m_timing = g_FrameTiming;
        g_DisplayReset = {};
        ASSERT_TRUE(Load(15, [](DataFile::Writer&) {}));
        Win32_CreateMainWindow(kW, kH);
        m_window = Win32_GetMainWindow();
        ASSERT_NE(m_window, nullptr);
        ASSERT_TRUE(Runner_InitGraphics());
        ASSERT_NE(g_pGraphicsDevice, nullptr);
        ASSERT_TRUE(DebugView_IsInitialised());
        g_FrameTiming.verticalSync = false;
    }
    void TearDown() override
    {
        if (!std::getenv("DISPLAY")) return;
        g_DebugOverlayVisible = 0;
        DebugView_Shutdown();
        ObjectTest::Fixture::TearDown();
        Graphics_Shutdown();
        if (m_window) Win32_DestroyMainWindow(m_window);
        Host_ShutdownWindowing();
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        Win32_GetSharedRunnerBlock() = m_block;
        g_FrameTiming = m_timing;
        g_DisplayReset = {};
    }
    // Draws a black frame (the overlay goes over it at the end of the
    // scene) and reads pixels of the back buffer before it is presented.
    std::vector<uint32_t> DrawFrame(const std::vector<std::pair<int32_t, int32_t>>& at)
    {
        EXPECT_TRUE(Graphics_StartFrame());
        Graphics_Clear(0xFF000000u, 1.0f, 0, 3);
        Graphics_EndScene();
        std::vector<uint32_t> pixels;
        for (const auto& [x, y] : at)
        {
            uint32_t p = 0;
            EXPECT_EQ(g_pGraphicsDevice->ReadTexture(Graphics_GetBackBufferTexture()->views->texture, uint32_t(x), uint32_t(y), 1, 1,
                                                     &p, 4),
                      kHostOk);
            pixels.push_back(p);
        }
        EXPECT_TRUE(Graphics_FinishFrame(true));
        return pixels;
    }
    static constexpr int32_t kW = 320, kH = 240;
    HostWindow* m_window = nullptr;

  private:
    SharedRunnerBlock m_block;
    FrameTiming m_timing;
};

TEST_F(OverlayWindowed, AnOverlayFrameReachesTheBackBuffer)
{
    // The menu bar's top row, right of its menus; a point well inside the window area.
    const std::vector<std::pair<int32_t, int32_t>> at = {{kW - 4, 1}, {kW / 2, kH / 2}};
    const std::vector<uint32_t> closed = DrawFrame(at);
    EXPECT_TRUE(ColourNear(closed[0], 0xFF000000u)) << std::hex << closed[0];

    g_DebugOverlayVisible = kOverlayOpenBit | kOverlayLogBit;
    DrawFrame(at); // new windows size themselves in their first frame
    const std::vector<uint32_t> open = DrawFrame(at);
    // The dark style's menu bar background (0.14 grey) over black.
    EXPECT_TRUE(ColourNear(open[0], 0xFF242424u, 3)) << std::hex << open[0];
    EXPECT_FALSE(ColourNear(open[1], 0xFF000000u)) << std::hex << open[1];

    // Textures flushed by the game are made again for the overlay too.
    Texture_FlushAll(false);
    const std::vector<uint32_t> flushed = DrawFrame(at);
    EXPECT_TRUE(ColourNear(flushed[0], 0xFF242424u, 3)) << std::hex << flushed[0];

    // Closed again: the frame is the game's alone.
    g_DebugOverlayVisible &= ~kOverlayOpenBit;
    const std::vector<uint32_t> again = DrawFrame(at);
    EXPECT_TRUE(ColourNear(again[0], 0xFF000000u)) << std::hex << again[0];
}

// A full log of long lines with characters beyond the font's draws on the
// device like a short one.
TEST_F(OverlayWindowed, AFullLogOfLongLinesDraws)
{
    for (int32_t i = 0; i < 200; ++i)
        DebugView_LogOutput((std::string(150, char('a' + i % 26)) + "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\n").c_str());
    DebugView_LogOutput((std::string(3000, 'w') + "\n").c_str());
    g_DebugOverlayVisible = kOverlayOpenBit | kOverlayLogBit;
    DrawFrame({});
    const std::vector<uint32_t> p = DrawFrame({{kW / 2, kH / 2}});
    EXPECT_FALSE(ColourNear(p[0], 0xFF000000u)) << std::hex << p[0];
    DebugView_ClearLog();
}

// The overlay's scale enlarges what it draws on the device, scissors
// included: the menu bar's lower edge moves down with the scale.
TEST_F(OverlayWindowed, TheScaleEnlargesTheMenuBar)
{
    for (const float scale : {1.0f, 2.0f})
    {
        g_DebugOverlayScale = scale;
        g_DebugOverlayVisible = kOverlayOpenBit;
        DrawFrame({});
        const int32_t bar = int32_t(19.0f * scale); // the font's 13 pixels and the frame padding
        const std::vector<uint32_t> p = DrawFrame({{kW - 4, bar - 3}, {kW - 4, bar + 3}});
        EXPECT_TRUE(ColourNear(p[0], 0xFF242424u, 3)) << "scale " << scale << std::hex << " " << p[0];
        EXPECT_TRUE(ColourNear(p[1], 0xFF000000u)) << "scale " << scale << std::hex << " " << p[1];
    }
    g_DebugOverlayScale = 1.0f;
}
} // namespace
