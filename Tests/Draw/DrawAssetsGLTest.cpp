// The drawing built-ins on the OpenGL device, as a game calls them: sprites of
// a data file (frames stored cropped on their page), surfaces of every
// format, and what is read back from them.
#include "Sprite/SpritePageGLFixture.h"

#include "Files/Graphics/Draw.h"
#include "Files/Graphics/Image.h"
#include "Files/Graphics/TexturePage.h"
#include "Files/Graphics_API/DeviceTexture.h"
#include "Files/Graphics_API/Graphics_Batch.h"
#include "Files/Graphics_API/Surface.h"
#include "Files/Shader/Shader.h"
#include "Files/Variable/Conversions.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace SpriteTest;

namespace
{
constexpr uint32_t kRed = 0xFF0000FFu, kGreen = 0xFF00FF00u;

// Sprite 0 "sFile" has the page's two frames.
class DrawAssetsGL : public SpritePageGLTest
{
  protected:
    void SetUp() override
    {
        SpritePageGLTest::SetUp();
        if (!device) return;
        ASSERT_TRUE(LoadSprites({{0, 0, 8, 8, 0, 0, 8, 8, 8, 8, 0}, {8, 0, 6, 2, 1, 2, 6, 2, 8, 8, 0}},
                                {Bitmap("sFile", 8, 8, {0, 1})}))
            << consoles.debug.Text();
    }
    static RValue Call(const char* name, std::vector<RValue> args, std::string* error = nullptr)
    {
        return CallBuiltin(name, std::move(args), error);
    }
    static std::string Raised(const char* name, std::vector<RValue> args)
    {
        std::string error;
        CallBuiltin(name, std::move(args), &error);
        return error;
    }
    // A surface of w x h in a format, cleared to opaque black.
    RValue NewSurface(int32_t w, int32_t h, int32_t format = 6)
    {
        const RValue s = Call("surface_create", {Num(w), Num(h), Num(format)});
        EXPECT_EQ(Call("surface_set_target", {s}).val, 1.0);
        Call("draw_clear", {Num(0)});
        EXPECT_EQ(Call("surface_reset_target", {}).val, 1.0);
        return s;
    }
    // A surface's pixels as rows of text: '.' black, 'R' and 'G' the page's
    // colours, '?' anything else.
    std::string Picture(const RValue& surface)
    {
        const int32_t w = int32_t(Call("surface_get_width", {surface}).val);
        const int32_t h = int32_t(Call("surface_get_height", {surface}).val);
        std::string out;
        for (int32_t y = 0; y < h; ++y)
        {
            for (int32_t x = 0; x < w; ++x)
            {
                const uint32_t p = uint32_t(Call("surface_getpixel_ext", {surface, Num(x), Num(y)}).val);
                out += ColourNear(p, 0xFF000000u) ? '.' : ColourNear(p, kRed) ? 'R' : ColourNear(p, kGreen) ? 'G' : '?';
            }
            out += '\n';
        }
        return out;
    }
    // Draws into a fresh 16 x 16 surface and returns its picture.
    std::string DrawnBy(const std::function<void()>& draw)
    {
        const RValue s = NewSurface(16, 16);
        EXPECT_EQ(Call("surface_set_target", {s}).val, 1.0);
        draw();
        EXPECT_EQ(Call("surface_reset_target", {}).val, 1.0);
        const std::string p = Picture(s);
        Call("surface_free", {s});
        return p;
    }
};

// Each surface format reads back as the pixel conversion gives it, through
// surface_getpixel and, while the surface is the target, draw_getpixel; only
// 8-bit RGBA surfaces are saved.
TEST_F(DrawAssetsGL, SurfacesOfEveryFormatReadBackAndOnlyRGBASaves)
{
    struct Case
    {
        int32_t format;
        std::vector<double> value; // one number, or the array's elements
    };
    // Cleared to 0x0080FF (red 255, green 128) at alpha 0.5.
    const double g = 128.0 / 255, a = 127.0 / 255;
    const Case cases[] = {
        {6, {double(0x7F0080FFu)}}, {9, {1, 0, 0, 0}},       {10, {1, 0, 0, 0}}, {12, {255}},
        {13, {double(0x80FF)}},     {14, {1, g, 0, a}}, {15, {1, g, 0, a}},
    };
    auto expect = [](const RValue& v, std::vector<double> want, bool withoutAlpha, const char* what) {
        if (want.size() == 1)
        {
            ASSERT_EQ(v.Kind(), uint32_t(VALUE_REAL)) << what;
            EXPECT_EQ(v.val, withoutAlpha ? double(uint32_t(want[0]) & 0xFFFFFF) : want[0]) << what;
            return;
        }
        if (withoutAlpha) want.resize(3);
        ASSERT_EQ(Array_GetLength(v), int32_t(want.size())) << what;
        for (int32_t i = 0; i < int32_t(want.size()); ++i)
            EXPECT_NEAR(RValueArray_Item(v.pArray, i)->val, want[size_t(i)], 0.002) << what << " " << i;
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.format);
        const RValue s = Call("surface_create", {Num(4), Num(4), Num(c.format)});
        EXPECT_EQ(Call("surface_get_format", {s}).val, c.format);
        ASSERT_EQ(Call("surface_set_target", {s}).val, 1.0);
        Call("draw_clear_alpha", {Num(0x0080FF), Num(0.5)});
        expect(Call("draw_getpixel_ext", {Num(1), Num(1)}), c.value, false, "draw_getpixel_ext");
        expect(Call("draw_getpixel", {Num(1), Num(1)}), c.value, true, "draw_getpixel");
        const std::string name = Surface_GetFormatName(c.format);
        EXPECT_EQ(Raised("screen_save", {Text("screen.png")}),
                  c.format == 6 ? "" : "screen_save() trying to save screen from surface with unsupported format " + name);
        ASSERT_EQ(Call("surface_reset_target", {}).val, 1.0);
        expect(Call("surface_getpixel_ext", {s, Num(2), Num(3)}), c.value, false, "surface_getpixel_ext");
        expect(Call("surface_getpixel", {s, Num(2), Num(3)}), c.value, true, "surface_getpixel");
        const std::string refused = " surface format is " + name + " but must be surface_rgba8unorm";
        EXPECT_EQ(Raised("surface_save", {s, Text("whole.png")}), c.format == 6 ? "" : "F_SurfaceSave:" + refused);
        EXPECT_EQ(Raised("surface_save_part", {s, Text("part.png"), Num(0), Num(0), Num(2), Num(2)}),
                  c.format == 6 ? "" : "F_SurfaceSavePart:" + refused);
        Call("surface_free", {s});
    }
    EXPECT_TRUE(save.Has("whole.png") && save.Has("part.png") && save.Has("screen.png"));
}

// The short forms draw in white at the drawing alpha, the long forms at the
// alpha they are given.
TEST_F(DrawAssetsGL, ShortFormsTakeTheDrawingAlpha)
{
    const RValue red = NewSurface(8, 8);
    ASSERT_EQ(Call("surface_set_target", {red}).val, 1.0);
    Call("draw_clear", {Num(0x0000FF)});
    ASSERT_EQ(Call("surface_reset_target", {}).val, 1.0);
    Call("gpu_set_texfilter", {Num(0)});
    Call("gpu_set_blendenable", {Num(1)});
    Call("draw_set_alpha", {Num(0.5)});
    const struct
    {
        const char* name;
        std::vector<RValue> args;
        double red; // at (1, 1), over black
    } cases[] = {
        {"draw_sprite_part", {Num(0), Num(0), Num(2), Num(1), Num(4), Num(6), Num(0), Num(0)}, 0.5},
        {"draw_sprite_part_ext",
         {Num(0), Num(0), Num(2), Num(1), Num(4), Num(6), Num(0), Num(0), Num(1), Num(1), Num(0xFFFFFF), Num(1)},
         1},
        {"draw_sprite_stretched", {Num(0), Num(0), Num(-8), Num(-4), Num(32), Num(32)}, 0.5},
        {"draw_sprite_stretched_ext",
         {Num(0), Num(0), Num(-8), Num(-4), Num(32), Num(32), Num(0xFFFFFF), Num(0.25)},
         0.25},
        {"draw_surface", {red, Num(0), Num(0)}, 0.5},
        {"draw_surface_part", {red, Num(0), Num(0), Num(4), Num(4), Num(0), Num(0)}, 0.5},
        {"draw_surface_part_ext",
         {red, Num(0), Num(0), Num(4), Num(4), Num(0), Num(0), Num(1), Num(1), Num(0xFFFFFF), Num(0.25)},
         0.25},
        {"draw_surface_stretched", {red, Num(0), Num(0), Num(16), Num(16)}, 0.5},
        {"draw_surface_stretched_ext", {red, Num(0), Num(0), Num(16), Num(16), Num(0xFFFFFF), Num(1)}, 1},
    };
    for (const auto& c : cases)
    {
        const RValue target = NewSurface(16, 16);
        ASSERT_EQ(Call("surface_set_target", {target}).val, 1.0);
        Call(c.name, c.args);
        ASSERT_EQ(Call("surface_reset_target", {}).val, 1.0);
        const uint32_t p = uint32_t(Call("surface_getpixel", {target, Num(1), Num(1)}).val);
        EXPECT_NEAR((p & 0xFF) / 255.0, c.red, 0.01) << c.name;
        EXPECT_EQ(p >> 8, 0u) << c.name;
        Call("surface_free", {target});
    }
    Call("draw_set_alpha", {Num(1)});
    Call("gpu_set_blendenable", {Num(0)});
}

// A 16 x 16 picture that is green over (x0, y0) to (x1, y1), both included.
std::string GreenOver(int32_t x0, int32_t y0, int32_t x1, int32_t y1)
{
    std::string out;
    for (int32_t y = 0; y < 16; ++y)
    {
        for (int32_t x = 0; x < 16; ++x) out += x >= x0 && x <= x1 && y >= y0 && y <= y1 ? 'G' : '.';
        out += '\n';
    }
    return out;
}

// A part of a frame stored cropped on its page is placed where the frame has
// its pixels; the part's own origin is its left and top.
TEST_F(DrawAssetsGL, PartsOfACroppedFrameKeepItsBorder)
{
    Call("gpu_set_texfilter", {Num(0)});
    // Frame 1 is green at (1, 2) to (6, 3) of its 8 x 8 frame.
    EXPECT_EQ(DrawnBy([] { Call("draw_sprite", {Num(0), Num(1), Num(0), Num(0)}); }), GreenOver(1, 2, 6, 3));
    // The part (0, 0, 4, 4) at (8, 8): frame pixels (1..3, 2..3).
    EXPECT_EQ(DrawnBy([] {
                  Call("draw_sprite_part", {Num(0), Num(1), Num(0), Num(0), Num(4), Num(4), Num(8), Num(8)});
              }),
              GreenOver(9, 10, 11, 11));
    // The part (2, 3, 4, 4) at twice the size: frame pixels (2..5, 3).
    EXPECT_EQ(DrawnBy([] {
                  Call("draw_sprite_general", {Num(0), Num(1), Num(2), Num(3), Num(4), Num(4), Num(0), Num(0), Num(2),
                                               Num(2), Num(0), Num(0xFFFFFF), Num(0xFFFFFF), Num(0xFFFFFF),
                                               Num(0xFFFFFF), Num(1)});
              }),
              GreenOver(0, 0, 7, 1));
}
} // namespace
