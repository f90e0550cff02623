// The splash image: drawn letterboxed across the window through the batch.
#include "Graphics/ImageTestSupport.h"
#include "Runner/TempFolder.h"
#include "Support/GraphicsFixture.h"

#include "Files/Graphics_API/Graphics_Batch.h"
#include "Files/Graphics_API/Graphics_Init.h"
#include "Files/IO/SaveArea.h"
#include "Win32/MainLoop.h"

namespace
{
// Points the window sizes and the save area at test values and puts both back afterwards, so later
// tests see the sizes they started with.
class SplashGLTest : public OffscreenGLTest
{
  protected:
    void SetUp() override
    {
        OffscreenGLTest::SetUp();
        // Without a device the batch and the saved sizes are never set up, so TearDown makes the
        // same check before undoing them.
        if (!device) return;
        PrepareBatch();
        m_sizes = Graphics_GetSizes();
        Graphics_GetSizes().windowW = Graphics_GetSizes().windowH = kSize;
        SaveArea_SetGameFilePath(root / "data.win");
    }
    void TearDown() override
    {
        if (device)
        {
            Win32_DrawSplash(-1);
            ReleaseBatch();
            Graphics_GetSizes() = m_sizes;
            SaveArea_Reset();
        }
        OffscreenGLTest::TearDown();
    }
    TempFolder root;
    GraphicsSizes m_sizes;
};
} // namespace

TEST_F(SplashGLTest, TheImageIsDrawnLetterboxed)
{
    // A red image twice as wide as high: bands above and below stay black.
    std::vector<uint8_t> red(8 * 4 * 3);
    // Every third byte is a pixel's red channel; green and blue keep the zero they were created
    // with.
    for (size_t i = 0; i < red.size(); i += 3) red[i] = 0xFF;
    root.Write("splash.png", ImageTest::EncodePNG(8, 4, 2, red));
    ASSERT_TRUE(Win32_HasSplash());
    Win32_DrawSplash(0);
    Vertex_FlushBatch();
    const uint32_t kRed = 0xFF0000FF, kBlack = 0xFF000000;
    // The image is half as high as wide, so in the square window it fills the middle half: rows 5
    // and 8 hit it, rows 1 and 14 hit the bands.
    EXPECT_TRUE(ColourNear(Pixel(8, 8), kRed)) << std::hex << Pixel(8, 8);
    EXPECT_TRUE(ColourNear(Pixel(0, 5), kRed)) << std::hex << Pixel(0, 5);
    EXPECT_TRUE(ColourNear(Pixel(8, 1), kBlack)) << std::hex << Pixel(8, 1);
    EXPECT_TRUE(ColourNear(Pixel(8, 14), kBlack)) << std::hex << Pixel(8, 14);
}
