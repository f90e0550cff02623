// A frame drawn by the engine in a real window (run under Xvfb with
// llvmpipe; skipped without a display): one sprite in a room lands at its
// pixel of the frame and of the window.
#include "Object/ObjectTestSupport.h"
#include "Runner/ConsoleCapture.h"
#include "Support/GraphicsFixture.h"

#include "Files/Room/Room_Layers.h"

#include "Files/Graphics/Render.h"
#include "Files/Graphics_API/Graphics_Init.h"
#include "Files/Run/Run_Main.h"
#include "Files/Sprite/Sprite.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Init.h"
#include "Files/Graphics_API/DeviceTexture.h"
#include "Host/Graphics.h"
#include "Host/Window.h"
#include "Orvane.h"
#include "Win32/Win32.h"

#include <cstdlib>

namespace
{
// Brings up a real window and graphics device around each test, then puts the process-wide state
// back. SetUp copies the globals by value before anything changes them, and TearDown writes the
// copies back once the device and window are gone. Tests read single texels through Pixel and
// compare them as 32-bit words with red in the low byte.
class FrameWindowed : public ObjectTest::Fixture
{
  protected:
    void SetUp() override
    {
        // The skip leaves before the base SetUp and the saved copies, yet TearDown still runs, so
        // it repeats this check.
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
        ObjectTest::Fixture::SetUp();
        setenv("SDL_VIDEODRIVER", "x11", 1);
        m_block = Win32_GetSharedRunnerBlock();
        m_timing = g_FrameTiming;
        m_globals = g_RunGlobals;
        g_DisplayReset = {};
        std::vector<std::optional<DataFile::ObjectDef>> o(1);
        // The object lists no events, so the sprite appears through the engine's default drawing.
        o[0] = DataFile::ObjectDef{};
        o[0]->name = "oSprite";
        ASSERT_TRUE(Load(15, [&](DataFile::Writer& w) { w.AddObjects(o, 15); }));
        Win32_CreateMainWindow(kW, kH);
        m_window = Win32_GetMainWindow();
        ASSERT_NE(m_window, nullptr);
        ASSERT_TRUE(Runner_InitGraphics());
        ASSERT_NE(g_pGraphicsDevice, nullptr);
        g_FrameTiming.verticalSync = false;
    }
    void TearDown() override
    {
        if (!std::getenv("DISPLAY")) return;
        // Teardown runs from dependants to what they rest on: sprites, the object fixture, the
        // device, the window, then windowing.
        Sprite_Shutdown();
        ObjectTest::Fixture::TearDown();
        Graphics_Shutdown();
        // Still null when SetUp failed before the window was made.
        if (m_window) Win32_DestroyMainWindow(m_window);
        Host_ShutdownWindowing();
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        Win32_GetSharedRunnerBlock() = m_block;
        g_FrameTiming = m_timing;
        g_RunGlobals = m_globals;
        g_DisplayReset = {};
    }
    uint32_t Pixel(HostTexture* t, int32_t x, int32_t y)
    {
        // Stays 0 if the read fails without writing, so a colour check on an opaque pixel fails
        // too.
        uint32_t p = 0;
        EXPECT_EQ(g_pGraphicsDevice->ReadTexture(t, uint32_t(x), uint32_t(y), 1, 1, &p, 4), kHostOk);
        return p;
    }
    static constexpr int32_t kW = 160, kH = 120;
    HostWindow* m_window = nullptr;

  private:
    SharedRunnerBlock m_block;
    FrameTiming m_timing;
    RunnerGlobals m_globals;
};

TEST_F(FrameWindowed, ASpriteInARoomLandsAtItsPixel)
{
    // An 8 x 8 red sprite with its origin at its centre.
    const int32_t index = Sprite_CreateNew();
    CSprite* sprite = Sprite_Get(index);
    ASSERT_NE(sprite, nullptr);
    const std::vector<uint32_t> red(64, 0xFF0000FFu);
    // Origin 4,4 puts the sprite's left and top edges 4 pixels before the instance: at (44, 34) it
    // covers x 40 to 47 and y 30 to 37.
    sprite->LoadFromImageData(red.data(), 8, 8, 1, 1, false, false, 4, 4, false);

    CRoom* room = UseRoom();
    room->m_width = kW;
    room->m_height = kH;
    room->m_colour = 0x00FF00; // green, red in the low byte
    room->m_showColour = 1;
    CInstance* inst = room->CreateInstanceAtDepth(44, 34, 0, 0);
    inst->SetSpriteIndex(index);
    // Room, surface and window share one size, so room coordinates are pixel coordinates with no
    // scaling or bars.
    g_RunGlobals.applicationSurfaceWidth = kW;
    g_RunGlobals.applicationSurfaceHeight = kH;

    ASSERT_TRUE(Graphics_StartFrame());
    Render_DrawAllViews();
    HostTexture* frame = Graphics_GetBackBufferTexture()->views->texture;
    EXPECT_TRUE(ColourNear(Pixel(frame, 41, 31), 0xFF0000FFu)) << std::hex << Pixel(frame, 41, 31);
    // The sprite's last covered pixel; the next two probes lie just outside, left and below.
    EXPECT_TRUE(ColourNear(Pixel(frame, 47, 37), 0xFF0000FFu));
    EXPECT_TRUE(ColourNear(Pixel(frame, 39, 34), 0xFF00FF00u)) << std::hex << Pixel(frame, 39, 34);
    EXPECT_TRUE(ColourNear(Pixel(frame, 44, 39), 0xFF00FF00u));
    Graphics_BlitBackBuffer();
    HostTexture* screen = g_pGraphicsDevice->GetBackBuffer();
    // A vertically flipped copy would put the sprite on rows 82 to 89 and leave green here.
    EXPECT_TRUE(ColourNear(Pixel(screen, 41, 31), 0xFF0000FFu)) << std::hex << Pixel(screen, 41, 31);
    EXPECT_TRUE(ColourNear(Pixel(screen, 20, 100), 0xFF00FF00u)) << std::hex << Pixel(screen, 20, 100);
    EXPECT_TRUE(Graphics_FinishFrame(true));
    Layer_ClearRoomLayers(room);
}
} // namespace
