// A font made from a data-file sprite, drawn on the recording device: every
// text call places a glyph's frame where draw_text places it, and the
// colour calls shade each glyph's four corners from its place on the line.
#include "SpriteTestSupport.h"

#include "Files/Font/Font.h"
#include "Files/Font/Text.h"
#include "Files/Graphics/Draw.h"
#include "Files/Graphics/TexturePage.h"
#include "Files/Sprite/Sprite.h"
#include "Files/Shader/Shader.h"
#include "Support/DrawCapture.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace
{
constexpr uint32_t kRed = 0x0000FF, kBlue = 0xFF0000, kGreen = 0x00FF00, kWhite = 0xFFFFFF;

// Sprite 0 "sGlyphs": two 8 x 8 frames (the second cropped) with origin (4, 2) on texture 0;
// font 0 maps them to "A" and "B" (not proportional, separation 2).
class SpriteFontDraw : public DrawCaptureTest
{
  protected:
    void SetUp() override
    {
        DrawCaptureTest::SetUp();
        std::vector<uint8_t> pixels(64 * 32 * 4, 0xFF);
        slot = Texture_CreateFromData(64, 32, pixels.data(), uint32_t(pixels.size()), 6);
        ASSERT_EQ(slot, 0);
        Graphics_SetViewArea(0, 0, 640, 480, 0);
        float identity[16];
        Matrix_Identity(identity);
        Matrix_Set(MATRIX_WORLD, identity);
        Win32_SetCurrentDepth(0);
        Draw_SetAlpha(1.0f);
        Draw_SetColourWord(0xFFFFFFFF);
        SpriteTest::GameSpec spec;
        // Frame 1 is cropped: its 4 x 6 texels sit 2 in and 1 down.
        spec.pages = {{0, 0, 8, 8, 0, 0, 8, 8, 8, 8, 0}, {8, 0, 4, 6, 2, 1, 4, 6, 8, 8, 0}};
        DataFile::SpriteDef s = SpriteTest::Bitmap("sGlyphs", 8, 8, {0, 1});
        s.xorigin = 4;
        s.yorigin = 2;
        spec.sprites = {s};
        bytes = SpriteTest::Build(spec);
        ASSERT_TRUE(SpriteTest::Load(bytes));
        ASSERT_EQ(Font_AddSpriteExt(0, "AB", false, 2), 0);
        Text_ResetState();
        Text_SetFont(0);
    }
    void TearDown() override
    {
        Vertex_FlushBatch();
        Text_Shutdown();
        Text_ResetState();
        Font_Shutdown();
        SpriteTest::Unload();
        Shader_FreeAll(); // the engine's own programs, which the load made on the device
        Texture_Free(slot);
        DrawCaptureTest::TearDown();
    }
    // The quads drawn, each as its six vertices.
    static std::vector<std::vector<CapturedVertex24>> Quads(const std::vector<CapturedDraw>& draws)
    {
        std::vector<std::vector<CapturedVertex24>> out;
        for (const CapturedDraw& d : draws)
            for (int32_t i = 0; i + 6 <= d.count; i += 6)
                out.emplace_back(d.V24() + i, d.V24() + i + 6);
        return out;
    }
    static float Left(const std::vector<CapturedVertex24>& q)
    {
        return std::min_element(q.begin(), q.end(), [](auto& a, auto& b) { return a.x < b.x; })->x;
    }
    static float Top(const std::vector<CapturedVertex24>& q)
    {
        return std::min_element(q.begin(), q.end(), [](auto& a, auto& b) { return a.y < b.y; })->y;
    }
    // The colour (without alpha) of the vertex at a corner of the quad.
    static uint32_t Corner(const std::vector<CapturedVertex24>& q, bool right, bool bottom)
    {
        const float l = Left(q), t = Top(q);
        for (const CapturedVertex24& v : q)
            if ((v.x > l) == right && (v.y > t) == bottom) return v.colour & 0xFFFFFF;
        return 0xDEADBEEF;
    }
    int32_t slot = -1;
    std::vector<uint8_t> bytes;
};

TEST_F(SpriteFontDraw, EveryTextCallPlacesTheFrameWhereDrawTextDoes)
{
    const auto plain = Quads(Capture([] { Text_Draw(100, 50, "AB", -1, -1); }));
    ASSERT_EQ(plain.size(), 2u);
    // The frame's origin lies on the pen: the glyph's top-left is the pen
    // minus the origin, and the second glyph follows by 8 + 2.
    EXPECT_EQ(Left(plain[0]), 96.0f);
    EXPECT_EQ(Top(plain[0]), 48.0f);
    EXPECT_EQ(Left(plain[1]), 108.0f); // 106 and the crop
    EXPECT_EQ(Top(plain[1]), 49.0f);

    // The colour forms draw the whole frame from its top-left corner, their
    // pen starting the origin back, so the frame lands where draw_text puts
    // it; the plain transformed form starts the origin on instead and puts
    // the frame's corner on the point.
    struct Case
    {
        const char* what;
        std::function<void()> draw;
        float dx, dy; // from where draw_text puts the frame
    };
    const Case cases[] = {
        {"colour", [] { Text_DrawColour(100, 50, "AB", -1, -1, kWhite, kWhite, kWhite, kWhite, 1); }, 0, 0},
        {"transformed colour",
         [] { Text_DrawTransformedColour(100, 50, "AB", -1, -1, 1, 1, 0, kWhite, kWhite, kWhite, kWhite, 1); }, 0,
         0},
        {"transformed", [] { Text_DrawTransformed(100, 50, "AB", -1, -1, 1, 1, 0); }, 4, 2},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const auto quads = Quads(Capture(c.draw));
        ASSERT_EQ(quads.size(), 2u);
        for (size_t i = 0; i < 2; ++i)
        {
            EXPECT_EQ(Left(quads[i]), Left(plain[i]) + c.dx);
            EXPECT_EQ(Top(quads[i]), Top(plain[i]) + c.dy);
        }
    }
}

TEST_F(SpriteFontDraw, TurnedColourTextTurnsTheFrameAboutItsOrigin)
{
    // One glyph turned 90 degrees lands where the sprite itself would, drawn
    // turned at the same point with its origin there.
    const auto text = Quads(Capture(
        [] { Text_DrawTransformedColour(100, 50, "A", -1, -1, 1, 1, 90, kWhite, kWhite, kWhite, kWhite, 1); }));
    const auto sprite = Quads(Capture([] { Sprite_Get(0)->Draw(0, 100, 50, 1, 1, 90, kWhite, 1); }));
    ASSERT_EQ(text.size(), 1u);
    ASSERT_EQ(sprite.size(), 1u);
    EXPECT_NEAR(Left(text[0]), Left(sprite[0]), 1e-3);
    EXPECT_NEAR(Top(text[0]), Top(sprite[0]), 1e-3);
}

TEST_F(SpriteFontDraw, ColourCallsShadeTheFourCornersOfEachGlyph)
{
    // Red at the top, blue at the bottom, whatever the place on the line.
    const auto rows = Quads(Capture([] { Text_DrawColour(100, 50, "A", -1, -1, kRed, kRed, kBlue, kBlue, 1); }));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(Corner(rows[0], false, false), kRed);
    EXPECT_EQ(Corner(rows[0], true, false), kRed);
    EXPECT_EQ(Corner(rows[0], true, true), kBlue);
    EXPECT_EQ(Corner(rows[0], false, true), kBlue);

    // Left to right: the one glyph spans the whole line, green to blue.
    const auto line = Quads(Capture(
        [] { Text_DrawTransformedColour(100, 50, "A", -1, -1, 1, 1, 0, kGreen, kBlue, kBlue, kGreen, 1); }));
    ASSERT_EQ(line.size(), 1u);
    EXPECT_EQ(Corner(line[0], false, false), kGreen);
    EXPECT_EQ(Corner(line[0], true, false), kBlue);
    EXPECT_EQ(Corner(line[0], true, true), kBlue);
    EXPECT_EQ(Corner(line[0], false, true), kGreen);
}
} // namespace

namespace
{
// A font whose sprite was deleted still measures as before but draws
// nothing with any text call.
TEST_F(SpriteFontDraw, AFontWhoseSpriteWasDeletedDrawsNothing)
{
    const int32_t width = Text_StringWidth("AB A", -1, -1);
    EXPECT_EQ(width, 40); // 8 + 2 each, the added space as wide
    ASSERT_TRUE(Sprite_Delete(0));
    EXPECT_EQ(Text_StringWidth("AB A", -1, -1), width);
    EXPECT_EQ(Text_StringWidth("AB A", -1, 15), 20);
    const std::function<void()> calls[] = {
        [] { Text_Draw(100, 50, "AB\nA", -1, -1); },
        [] { Text_DrawColour(100, 50, "AB", -1, -1, kRed, kBlue, kGreen, kWhite, 1); },
        [] { Text_DrawTransformed(100, 50, "AB", -1, -1, 2, 2, 30); },
        [] { Text_DrawTransformedColour(100, 50, "AB", 5, 15, 1, 1, 0, kRed, kBlue, kGreen, kWhite, 1); },
    };
    for (const auto& call : calls)
        EXPECT_TRUE(Quads(Capture(call)).empty());
}
} // namespace
