// The graphics built-in family: its registration order, and the handlers'
// argument rules, defaults and messages; with OpenGL, pixels read back from a
// surface and a surface saved as PNG.
#include "Files/Base/ScriptError.h"
#include "Files/Code/Function.h"
#include "Files/Graphics/Draw.h"
#include "Files/Graphics/Draw_Builtins.h"
#include "Files/Function/Families.h"
#include "Files/Graphics/Draw_Init.h"
#include "Files/Graphics/Image.h"
#include "Files/Graphics/TexturePage.h"
#include "Files/Graphics_API/Graphics_Batch.h"
#include "Files/Graphics_API/DeviceTexture.h"
#include "Files/Graphics_API/Surface.h"
#include "Files/IO/SaveArea.h"
#include "Files/Runner/Header.h"
#include "Files/Sprite/Sprite.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Init.h"
#include "Platform/Bitmap.h"
#include "Files/Variable/Conversions.h"
#include "Platform/MemoryManager.h"
#include "Runner/TempFolder.h"
#include "Support/DrawCapture.h"
#include "Support/BuiltinCall.h"

#include <png.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace
{
// Calls registered graphics built-ins by name.
struct BuiltinCaller
{
    // Takes the arguments by value and moves them on, so a test can write the list in place. The
    // text of a script error goes to error when the caller passes one.
    RValue Call(const char* name, std::vector<RValue> args, std::string* error = nullptr)
    {
        return CallBuiltin(name, std::move(args), error);
    }
    // Gives the script error's text, or an empty string when the call raised nothing, so a test
    // can compare with "" to say that a call is accepted.
    std::string Raised(const char* name, std::vector<RValue> args)
    {
        std::string error;
        Call(name, std::move(args), &error);
        return error;
    }
    // Reads val without looking at the kind. That suits numbers and bools, which hold 1.0 or 0.0
    // there; a test that cares which of them it got uses Call.
    double Real(const char* name, std::vector<RValue> args) { return Call(name, std::move(args)).val; }
};

// The parameter is a double, so an int or a hex colour written in a test is converted before the
// RValue is built and arrives as a real.
RValue N(double d)
{
    return RValue(d);
}

// Runs the built-ins with their drawing captured, so a test can look at the primitive kind and the
// vertices of what was drawn without reading pixels. Each test starts from a newly filled function
// table and an opaque white drawing colour.
class DrawBuiltins : public DrawCaptureTest, public BuiltinCaller
{
  protected:
    void SetUp() override
    {
        DrawCaptureTest::SetUp();
        // Emptied before registering, so the graphics family starts at index 0. The order test
        // indexes the table from there and checks its total size.
        Function_Free();
        Graphics_RegisterFunctions();
        Draw_InitCircleTable();
        // The drawing colour and alpha are global and would carry over from an earlier test, so
        // both are set here.
        Draw_SetAlpha(1);
        Draw_SetColour(0xFFFFFF);
    }
    void TearDown() override
    {
        Function_Free();
        Draw_SetColour(0);
        DrawCaptureTest::TearDown();
    }
};

TEST_F(DrawBuiltins, TheFamilyRegistersInItsOrder)
{
    // The family's order, group by group; the skeleton and debug-overlay
    // groups join at the end.
    const std::vector<std::string> expected = {
        "draw_set_colour", "draw_set_color", "draw_get_colour", "draw_get_color", "draw_set_alpha",
        "draw_get_alpha", "draw_set_circle_precision", "draw_get_circle_precision", "draw_set_font",
        "draw_get_font", "draw_set_halign", "draw_set_valign", "draw_get_halign", "draw_get_valign", "draw_clear",
        "draw_clear_alpha", "draw_point", "draw_point_colour", "draw_point_color", "draw_line", "draw_line_colour",
        "draw_line_color", "draw_line_width", "draw_line_width_colour", "draw_line_width_color", "draw_arrow",
        "draw_rectangle", "draw_rectangle_colour", "draw_rectangle_color", "draw_roundrect",
        "draw_roundrect_colour", "draw_roundrect_color", "draw_roundrect_ext", "draw_roundrect_colour_ext",
        "draw_roundrect_color_ext", "draw_triangle", "draw_triangle_colour", "draw_triangle_color", "draw_circle",
        "draw_circle_colour", "draw_circle_color", "draw_ellipse", "draw_ellipse_colour", "draw_ellipse_color",
        "draw_button", "draw_healthbar", "draw_path", "draw_primitive_begin", "draw_primitive_begin_texture",
        "draw_vertex", "draw_vertex_colour", "draw_vertex_color", "draw_vertex_texture",
        "draw_vertex_texture_colour", "draw_vertex_texture_color", "draw_primitive_end", "shader_enable_corner_id",
        "draw_enable_drawevent", "draw_enable_swf_aa", "draw_set_swf_aa_level", "draw_get_swf_aa_level",
        "draw_enable_skeleton_blendmodes", "draw_get_enable_skeleton_blendmodes", "draw_getpixel_ext",
        "draw_getpixel", "screen_save", "screen_save_part",
        // sprite, surface and text drawing
        "draw_self", "draw_sprite", "draw_sprite_ext", "draw_sprite_general", "draw_sprite_part",
        "draw_sprite_part_ext", "draw_sprite_pos", "draw_sprite_stretched", "draw_sprite_stretched_ext",
        "draw_sprite_tiled", "draw_sprite_tiled_ext", "draw_surface", "draw_surface_ext", "draw_surface_general",
        "draw_surface_part", "draw_surface_part_ext", "draw_surface_stretched", "draw_surface_stretched_ext",
        "draw_surface_tiled", "draw_surface_tiled_ext", "draw_text", "draw_text_ext", "draw_text_transformed",
        "draw_text_ext_transformed", "draw_text_colour", "draw_text_color", "draw_text_ext_colour",
        "draw_text_ext_color", "draw_text_transformed_colour", "draw_text_transformed_color",
        "draw_text_ext_transformed_colour", "draw_text_ext_transformed_color",
        // colours
        "colour_get_red", "color_get_red", "colour_get_green", "color_get_green", "colour_get_blue",
        "color_get_blue", "colour_get_hue", "color_get_hue", "colour_get_saturation", "color_get_saturation",
        "colour_get_value", "color_get_value", "make_colour_rgb", "make_color_rgb", "make_colour_hsv",
        "make_color_hsv", "merge_colour", "merge_color",
        // fonts
        "font_get_info", "font_get_texture", "font_get_uvs", "font_cache_glyph", "font_get_sdf_enabled",
        "font_get_sdf_spread", "font_enable_sdf", "font_sdf_spread", "font_enable_effects",
        // display
        "display_get_width", "display_get_height", "display_get_frequency", "display_get_orientation",
        "display_mouse_get_x", "display_mouse_get_y", "display_mouse_set", "display_reset",
        "display_get_sleep_margin", "display_set_sleep_margin", "display_get_timing_method",
        "display_set_timing_method", "display_set_ui_visibility", "display_set_windows_alternate_sync",
        "window_get_visible_rects",
        // window
        "window_set_caption", "window_get_caption", "window_set_colour", "window_set_color", "window_get_colour",
        "window_get_color", "window_set_cursor", "window_get_cursor", "window_set_fullscreen",
        "window_get_fullscreen", "window_set_showborder", "window_get_showborder", "window_set_position",
        "window_set_size", "window_set_rectangle", "window_center", "window_get_x", "window_get_y",
        "window_get_width", "window_get_height", "window_set_min_width", "window_set_max_width",
        "window_set_min_height", "window_set_max_height", "window_mouse_get_x", "window_mouse_get_y",
        "window_mouse_set", "window_mouse_set_locked", "window_mouse_get_locked", "window_mouse_get_delta_x",
        "window_mouse_get_delta_y", "window_view_mouse_get_x", "window_view_mouse_get_y",
        "window_views_mouse_get_x", "window_views_mouse_get_y", "window_get_visible", "window_get_showicons",
        "window_get_sizeable", "window_get_stayontop", "window_set_visible", "window_set_showicons",
        "window_set_sizeable", "window_set_stayontop", "window_view_mouse_set", "window_views_mouse_set",
        "window_default",
        // surfaces
        "surface_create", "surface_create_ext", "surface_exists", "surface_free", "surface_resize",
        "surface_get_width", "surface_get_height", "surface_get_format", "surface_format_is_supported",
        "surface_get_texture", "surface_set_target", "surface_set_target_ext", "surface_reset_target",
        "surface_get_target", "surface_get_target_ext", "surface_depth_disable", "surface_get_depth_disable",
        "surface_getpixel_ext", "surface_getpixel", "surface_copy", "surface_copy_part", "surface_save",
        "surface_save_part",
        // textures, sprites and text measuring
        "texture_get_width", "texture_get_height", "texture_get_uvs", "texture_preload", "texture_set_priority",
        "texture_global_scale", "sprite_get_uvs", "sprite_get_texture", "sprite_get_info", "string_width",
        "string_height", "string_width_ext", "string_height_ext"};
    // The skeleton family (52 names) follows the drawing family's own, then
    // the debug overlay's.
    const std::vector<std::string> overlay = {
        "dbg_view", "dbg_view_delete", "dbg_section", "dbg_section_delete", "dbg_button", "dbg_checkbox",
        "dbg_colour", "dbg_color", "dbg_drop_down", "dbg_slider", "dbg_slider_int", "dbg_sprite", "dbg_text",
        "dbg_text_input", "dbg_watch", "dbg_same_line", "ref_create", "dbg_add_font_glyphs"};
    // Fatal on purpose: the loops below index g_BuiltinFunctions directly and may only do so once
    // the total is known to match.
    ASSERT_EQ(Function_GetCount(), int32_t(expected.size() + 52 + overlay.size()));
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(g_BuiltinFunctions[i].name, expected[i]) << i;
    // Of the 52 skeleton names only the first is checked here. The total above and the overlay's
    // positions below hold the number of them in place.
    EXPECT_STREQ(g_BuiltinFunctions[expected.size()].name, "skeleton_animation_set");
    for (size_t i = 0; i < overlay.size(); ++i)
        EXPECT_EQ(g_BuiltinFunctions[expected.size() + 52 + i].name, overlay[i]) << i;
    // Counts from the handlers' tables, a sample that reads past the common ones.
    const std::pair<const char*, int32_t> counts[] = {
        {"draw_sprite_general", 16}, {"draw_surface_general", 15}, {"draw_text_ext_transformed_colour", 13},
        {"draw_healthbar", 11},      {"display_reset", 1},          {"font_enable_effects", 2},
        {"surface_create", -1},      {"draw_self", 0},              {"screen_save_part", 5}};
    for (auto [name, count] : counts)
    {
        // -1 is a real answer, the count surface_create registers, so n starts at -99 to show up
        // an entry that was not filled in.
        int32_t id = -1, n = -99;
        const char* found = nullptr;
        TRoutine handler = nullptr;
        // Has to stop the test on failure, since id would still be -1 when it is used to read the
        // entry.
        ASSERT_TRUE(Function_Find(name, &id));
        Function_GetEntry(id, &found, &handler, &n);
        EXPECT_EQ(n, count) << name;
    }
}

TEST_F(DrawBuiltins, ColourBuiltins)
{
    struct Case
    {
        const char* name;
        std::vector<double> args;
        double value;
    };
    // Colours hold red in the low byte, then green, then blue, so pure blue is 255 * 65536 =
    // 16711680. A red of 256 is not clamped and comes out as 256, the lowest bit of green. Hue
    // runs over 255: 85 is a third of the way, green, and 170 two thirds, blue. A saturation of -4
    // counts as 0 and leaves a grey of value 128. Merging black and white by half gives 127.5 in
    // each channel, rounded up to 0x80.
    const Case cases[] = {
        {"make_colour_rgb", {255, 0, 0}, 255},        {"make_color_rgb", {0, 0, 255}, 16711680},
        {"make_colour_rgb", {256, 0, 0}, 256},        {"make_colour_hsv", {85, 255, 255}, 65280},
        {"make_color_hsv", {300, -4, 128}, 0x808080}, {"merge_colour", {0, 0xFFFFFF, 0.5}, 0x808080},
        {"colour_get_hue", {16711680}, 170},          {"color_get_value", {0x808080}, 128},
        {"colour_get_red", {0x123456}, 0x56},         {"colour_get_saturation", {0x404040}, 0},
    };
    for (const Case& c : cases)
    {
        std::vector<RValue> args;
        for (double d : c.args) args.push_back(N(d));
        EXPECT_DOUBLE_EQ(Real(c.name, args), c.value) << c.name;
    }
}

// The alpha byte of the draw colour is clamped to 0-255; what is not a number
// counts as 0.
TEST_F(DrawBuiltins, DrawAlphaOutsideZeroToOneAndNotANumberClamp)
{
    // Half alpha is 0.5 * 255 = 127.5 and is cut to 127, not rounded up. The infinities go to the
    // end they point at.
    const double cases[][2] = {{0.5, 127}, {-3, 0}, {7, 255}, {std::nan(""), 0}, {-INFINITY, 0}, {INFINITY, 255}};
    for (const auto& c : cases)
    {
        Call("draw_set_alpha", {N(c[0])});
        // The alpha set through the built-in is read back from the top byte of the global draw
        // colour, where it is kept above the three colour channels.
        EXPECT_EQ(Draw_GetColour() >> 24, uint32_t(c[1])) << c[0];
    }
    // The loop ends on alpha 255, but the alpha is put back by name so that this does not hang on
    // the order of the cases.
    Draw_SetAlpha(1);
}

// Shapes at coordinates past any integer draw without a script error (their
// whole-number test is made on floats).
TEST_F(DrawBuiltins, ShapesAtCoordinatesPastTheIntegerRangeDraw)
{
    // 3e9 is past the 32-bit limit of 2147483647 yet fits a float, while 1e308 is far beyond the
    // float range of about 3.4e38. So both an ordinary large value and an overflow to infinity are
    // covered.
    for (double far : {1e308, -1e308, double(INFINITY), 3e9})
    {
        std::string error;
        Call("draw_roundrect_colour", {N(far), N(0), N(0), N(far), N(0), N(0), N(0)}, &error);
        // Here the far value is the first corner's y and the second corner's x, with the other two
        // small, so neither corner lies wholly in range.
        Call("draw_rectangle", {N(0), N(far), N(far), N(1), N(0)}, &error);
        EXPECT_EQ(error, "") << far;
    }
}

TEST_F(DrawBuiltins, StateGettersAndOptions)
{
    Call("draw_set_colour", {N(double(0x12345678))});
    // Only the low 24 bits come back: the 0x12 in the top byte of 0x12345678 is dropped, as that
    // byte belongs to the alpha.
    EXPECT_EQ(Real("draw_get_colour", {}), double(0x345678));
    const RValue font = Call("draw_get_font", {});
    EXPECT_EQ(font.Kind(), uint32_t(VALUE_REF));
    Call("draw_set_swf_aa_level", {N(3)});
    // The 3 set above is not kept: it reads back as 1.
    EXPECT_EQ(Real("draw_get_swf_aa_level", {}), 1.0);
    // The -1 is what the call returns on success too: the getter on the next line shows that the
    // option was switched on.
    EXPECT_EQ(Real("draw_enable_skeleton_blendmodes", {N(1)}), -1.0);
    EXPECT_EQ(Real("draw_get_enable_skeleton_blendmodes", {}), 1.0);
    // The option and the level are global and this fixture's TearDown leaves them alone, so the
    // test puts them back itself.
    Call("draw_enable_skeleton_blendmodes", {N(0)});
    Call("draw_set_swf_aa_level", {N(1)});
}

// window_mouse_get_locked answers a bool a script can test: it holds 1.0 or 0.0.
TEST_F(DrawBuiltins, MouseLockReadsAsTrueAndFalse)
{
    // False comes last, so the mouse is left unlocked when the test ends.
    for (const bool locked : {true, false})
    {
        SCOPED_TRACE(locked);
        Call("window_mouse_set_locked", {N(locked ? 1 : 0)});
        const RValue v = Call("window_mouse_get_locked", {});
        EXPECT_EQ(v.Kind(), uint32_t(VALUE_BOOL));
        EXPECT_EQ(RValue_ToBool(&v), locked);
        EXPECT_EQ(v.val, locked ? 1.0 : 0.0);
    }
}

TEST_F(DrawBuiltins, OutlineFlagsOfTriangleAndRoundRectExtCountAnythingAboveZero)
{
    // The outline flag is 0.3, which would be lost if it were turned into a whole number or
    // rounded. A line strip shows that it counted as set.
    std::vector<CapturedDraw> d = Capture([this] { Call("draw_triangle", {N(0), N(0), N(5), N(0), N(0), N(5), N(0.3)}); });
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].primitive, kPrimLineStrip);
    d = Capture([this] {
        Call("draw_triangle_colour", {N(0), N(0), N(5), N(0), N(0), N(5), N(1), N(2), N(3), N(0.3)});
    });
    // The colour form takes the same 0.3 as not set and draws a filled triangle, so the two forms
    // must not be made to share one way of reading the flag.
    EXPECT_EQ(d[0].primitive, kPrimTriangleList);
    d = Capture([this] { Call("draw_roundrect_ext", {N(0), N(0), N(100), N(50), N(30), N(20), N(0.3)}); });
    EXPECT_EQ(d[0].primitive, kPrimLineStrip);
    // draw_roundrect's corners are 10 wide: the first point is 5 left of the right edge's corner centre.
    d = Capture([this] { Call("draw_roundrect", {N(0), N(0), N(100), N(50), N(1)}); });
    // The first vertex is at the right edge: 100 plus 1.01, the same shift that puts the health
    // bar's end of 25 at 26.01 in the next test.
    EXPECT_NEAR(d[0].V24()[0].x, 101.01f, 1e-3);
}

TEST_F(DrawBuiltins, HealthbarMixesItsMiddleColourFromTheEnds)
{
    // At full alpha each captured vertex colour has 0xFF in its top byte, which the expected
    // colours below add by hand.
    Draw_SetAlpha(1);
    const std::vector<CapturedDraw> d = Capture([this] {
        Call("draw_healthbar",
             {N(0), N(0), N(100), N(10), N(25), N(0), N(255), N(65280), N(0), N(1), N(1)});
    });
    // background, its border (strip and points), the bar, its border (strip and points)
    ASSERT_EQ(d.size(), 6u);
    // The colour runs from 255 at empty through the even mix of both ends at 50 to 65280 at full.
    // An amount of 25 is halfway from empty to the middle, so it mixes 255 with the middle colour
    // by 0.5.
    const uint32_t expected = Colour_Merge(255, Colour_Merge(255, 65280, 0.5f), 0.5f) | 0xFF000000u;
    EXPECT_EQ(d[3].V24()[0].colour, expected);
    EXPECT_FLOAT_EQ(d[3].V24()[2].x, 26.01f); // a quarter of 100, plus the offset, nudged
    EXPECT_EQ(d[0].V24()[0].colour, 0xFF000000u);
}

TEST_F(DrawBuiltins, ScriptNumbersAreNeverTakenForTexturePageEntries)
{
    // A plain number has to be refused whatever its size. If it were taken for the address or
    // index of a page entry, the call would read memory that holds none.
    EXPECT_EQ(Raised("draw_primitive_begin_texture", {N(4), N(12345678)}), "Illegal texture supplied.");
    EXPECT_EQ(Raised("draw_primitive_begin_texture", {N(4), N(9000)}), "Illegal texture supplied.");
    const RValue uvs = Call("texture_get_uvs", {N(12345678)});
    ASSERT_EQ(Array_GetLength(uvs), 8);
    // With no texture behind the number the answer is the full 0 to 1 range, given twice. The
    // array still has all eight elements, so a script can index it as usual.
    const double fallback[8] = {0, 0, 1, 1, 0, 0, 1, 1};
    for (int32_t i = 0; i < 8; ++i) EXPECT_EQ(RValueArray_Item(uvs.pArray, i)->val, fallback[i]);
    // An unknown texture measures 1 by 1, and a negative number is treated like one that is too
    // large.
    EXPECT_EQ(Real("texture_get_width", {N(987654321)}), 1.0);
    EXPECT_EQ(Real("texture_get_height", {N(-5)}), 1.0);
    Call("texture_preload", {N(987654321)}); // nothing to preload, nothing read
}

TEST_F(DrawBuiltins, TextureGlobalScaleTakesPowersOfTwo)
{
    const std::string text = "texture global scale needs to be a positive power of 2 integer (i.e. 1, 2, 4, 8....)";
    // 3 is refused for having two bits set and 0 for not being positive; 4 passes and is read back
    // through Image_GetGlobalTextureScale.
    EXPECT_EQ(Raised("texture_global_scale", {N(3)}), text);
    EXPECT_EQ(Raised("texture_global_scale", {N(0)}), text);
    EXPECT_EQ(Raised("texture_global_scale", {N(4)}), "");
    EXPECT_EQ(Image_GetGlobalTextureScale(), 4);
    // The scale is global and TearDown does not reset it. Left at 4, it would carry over into
    // later tests.
    Call("texture_global_scale", {N(1)});
}

TEST_F(DrawBuiltins, SpriteAndSurfaceMessages)
{
    EXPECT_EQ(Raised("draw_sprite", {N(999), N(0), N(0), N(0)}), "Trying to draw non-existing sprite.");
    // Unlike draw_sprite, this handler checks its first argument as a sprite reference, so a
    // missing sprite gives another message. Only the fixed part of it is looked for.
    EXPECT_NE(Raised("draw_sprite_general", {N(999), N(0), N(0), N(0), N(8), N(8), N(0), N(0), N(1), N(1), N(0),
                                             N(0), N(0), N(0), N(0), N(1)})
                  .find("invalid reference to"),
              std::string::npos);
    EXPECT_EQ(Raised("surface_create", {N(0), N(10)}),
              "Can't create a surface with either a width or height with a value less than or equal to zero");
    // Format 7 is refused when the surface is created, and the message ends in a line break that
    // belongs to the text being compared.
    EXPECT_EQ(Raised("surface_create", {N(64), N(64), N(7)}), "Surface can't be created with format 7\n");
    EXPECT_EQ(Raised("draw_surface", {N(4321), N(0), N(0)}), "Trying to use non-existing surface.");
    EXPECT_EQ(Raised("surface_getpixel", {N(4321), N(0), N(0)}), "Trying to use non-existing surface.");
    EXPECT_EQ(Raised("surface_create_ext", {N(1), N(1), N(1)}), "surface_create_ext() not supported");
}

// ---------------------------------------------------------------------------

class DrawBuiltinsGL : public OffscreenGLTest, public BuiltinCaller
{
  protected:
    // Prepares what the runner would have ready before a script draws: a bound target, an identity
    // world matrix, the built-in shaders, the white texture and the circle table. It also sends
    // saved files into a temporary folder.
    void SetUp() override
    {
        OffscreenGLTest::SetUp();
        // Without a device nothing below is set up, and TearDown tests the same pointer before it
        // undoes anything.
        if (!device) return;
        BindTarget();
        float identity[16];
        Matrix_Identity(identity);
        // With an identity world matrix the coordinates a test passes are not moved or scaled on
        // their way to the target, so pixels can be worked out from them.
        Matrix_Set(MATRIX_WORLD, identity);
        Vertex_CreateBuiltinShaders();
        Graphics_CreateWhiteTexture();
        g_RenderStateManager.SetRenderState(12, 0);
        Win32_SetCurrentDepth(0);
        Draw_InitCircleTable();
        Draw_SetAlpha(1);
        Function_Free();
        Graphics_RegisterFunctions();
        // Together with the project name "Game", this makes saved files land in save/Game under
        // the temporary root, where the PNG test opens them.
        setenv("XDG_DATA_HOME", (root / "save").c_str(), 1);
        Header_Reset();
        g_Header.projectName = "Game";
        SaveArea_Reset();
        SaveArea_SetGameFilePath(root / "data.win");
        SaveArea_SetWorkingDirectory(root.path);
    }
    void TearDown() override
    {
        if (device)
        {
            while (Surface_GetStackDepth() > 0) Surface_PopTarget();
            // Comes after the loop that pops the targets, so no surface is freed while it is still
            // on the target stack.
            Surface_FreeAll();
            // What is still batched is flushed while the shaders and device objects exist; they
            // are released right after.
            Vertex_FlushBatch();
            Vertex_ReleaseDeviceObjects();
            Function_Free();
            SaveArea_Reset();
            Header_Reset();
            // The environment belongs to the whole process, so the variable is taken away again
            // for the tests that follow.
            unsetenv("XDG_DATA_HOME");
        }
        // Comes last, as the calls above still need the device that the base class looks after.
        OffscreenGLTest::TearDown();
    }
    TempFolder root;
};

TEST_F(DrawBuiltinsGL, PixelsReadBackAndSaveAsPNG)
{
    // Without a third argument the surface gets the default format, which the checks below read as
    // 8-bit RGBA.
    const RValue surface = Call("surface_create", {N(16), N(16)});
    ASSERT_EQ(surface.Kind(), uint32_t(VALUE_REF));
    ASSERT_EQ(Real("surface_set_target", {surface}), 1.0);
    Call("draw_clear_alpha", {N(0x0000FF), N(1)}); // red
    Call("draw_set_colour", {N(0x00FF00)});
    Call("draw_rectangle", {N(0), N(0), N(7), N(7), N(0)}); // green, 8 x 8 at the top left
    // While the surface is the target, draw_getpixel reads it (no views: room = window).
    EXPECT_TRUE(ColourNear(uint32_t(Real("draw_getpixel_ext", {N(3), N(3)})), 0xFF00FF00u));
    EXPECT_TRUE(ColourNear(uint32_t(Real("draw_getpixel", {N(12), N(12)})), 0x0000FFu));
    // Shows that the alpha byte is left off: opaque red with it would be 0xFF0000FF, far above
    // this limit.
    EXPECT_LE(Real("draw_getpixel", {N(12), N(12)}), double(0xFFFFFF));
    // The target is taken off before the surface itself is read below, so both ways of reading are
    // covered: as the current target and by its reference.
    ASSERT_EQ(Real("surface_reset_target", {}), 1.0);

    EXPECT_TRUE(ColourNear(uint32_t(Real("surface_getpixel_ext", {surface, N(2), N(2)})), 0xFF00FF00u));
    EXPECT_TRUE(ColourNear(uint32_t(Real("surface_getpixel_ext", {surface, N(12), N(12)})), 0xFF0000FFu));
    // Without alpha an 8-bit surface never answers above 0xFFFFFF.
    EXPECT_LE(Real("surface_getpixel", {surface, N(12), N(12)}), double(0xFFFFFF));
    EXPECT_TRUE(ColourNear(uint32_t(Real("surface_getpixel", {surface, N(12), N(12)})), 0x0000FFu));

    // RValue_SetString fills a value through a pointer, so a lambda called on the spot makes the
    // file name inside the argument list.
    Call("surface_save", {surface, [] {
                              RValue v;
                              RValue_SetString(&v, "shot.png");
                              return v;
                          }()});
    // libpng's simplified reader wants the struct zeroed and its version set before the first
    // call.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, (root / "save/Game/shot.png").c_str()));
    // Four bytes a pixel in the order red, green, blue, alpha. Read as a little-endian 32-bit
    // number, red is the low byte, so the same constants serve for the file and for the surface.
    image.format = PNG_FORMAT_RGBA;
    std::vector<uint32_t> pixels(size_t(image.width) * image.height);
    // A row stride of 0 asks for rows packed without gaps, which is what the indexing below relies
    // on.
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr));
    // The pixel indices below assume rows of 16: row 2, column 2 is element 34 and row 12, column
    // 12 is element 204.
    ASSERT_EQ(image.width, 16u);
    // Green in row 2 also shows that the rows are not saved upside down, as the lower half of the
    // surface is all red.
    EXPECT_TRUE(ColourNear(pixels[2 * 16 + 2], 0xFF00FF00u));
    EXPECT_TRUE(ColourNear(pixels[12 * 16 + 12], 0xFF0000FFu));

    // A sprite made from the surface's top-left quarter keeps its pixels.
    Resource_RegisterFunctions();
    const RValue sprite = Call("sprite_create_from_surface", {surface, N(0), N(0), N(8), N(8), N(0), N(0), N(0), N(0)});
    ASSERT_EQ(sprite.Kind(), uint32_t(VALUE_REF));
    // The reference carries the sprite's index in v32, which finds the C++ object behind it.
    const CSprite* made = Sprite_Get(sprite.v32);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->m_width, 8);
    ASSERT_EQ(made->m_numBitmaps, 1);
    // Row 3, column 3 of an 8-wide bitmap is pixel 27. It lies well inside the green square the
    // quarter was cut from.
    EXPECT_TRUE(ColourNear(reinterpret_cast<const uint32_t*>(made->m_ppBitmaps[0]->GetPixels())[3 * 8 + 3],
                           0xFF00FF00u));
    // TearDown frees surfaces but not sprites, so the test drops the ones it made.
    Sprite_Shutdown();

    Call("surface_free", {surface});
    EXPECT_EQ(Real("surface_exists", {surface}), 0.0);
}

// A primitive begun on a run-time sprite's texture and built after the sprite
// is deleted draws untextured (in the drawing colour): the texture it was
// begun on is gone, even when a sprite made since has taken over its slot.
TEST_F(DrawBuiltinsGL, APrimitiveWhoseSpriteIsDeletedMidwayDrawsUntextured)
{
    Resource_RegisterFunctions();
    // Makes an 8 x 8 surface of a single opaque colour. The target is reset before it is returned,
    // so the surface can be copied into a sprite at once.
    auto filled = [&](uint32_t colour) {
        const RValue s = Call("surface_create", {N(8), N(8)});
        Call("surface_set_target", {s});
        Call("draw_clear_alpha", {N(colour), N(1)});
        Call("surface_reset_target", {});
        return s;
    };
    const RValue red = filled(0x0000FF), green = filled(0x00FF00);
    const RValue target = Call("surface_create", {N(16), N(16)});
    struct Case
    {
        const char* name;
        bool deleted, another;
        uint32_t expected;
    };
    // The three possible sources give three colours: red is the sprite's own texture, green that
    // of the sprite made after it, and white no texture at all. A wrong result therefore tells
    // which texture was used.
    const Case cases[] = {
        {"kept", false, false, 0x0000FFu},
        {"deleted", true, false, 0xFFFFFFu},
        {"deleted, another made", true, true, 0xFFFFFFu},
    };
    for (const Case& c : cases)
    {
        const RValue sprite = Call("sprite_create_from_surface", {red, N(0), N(0), N(8), N(8), N(0), N(0), N(0), N(0)});
        // White leaves a texture's colours as they are and is also what an untextured primitive
        // shows, so the result is either the texture or plain white.
        Call("draw_set_colour", {N(0xFFFFFF)});
        // Kind 5 is a triangle strip. The texture is looked up and handed over here, while the
        // sprite still exists; the deletion falls between this call and the first vertex.
        Call("draw_primitive_begin_texture", {N(5), Call("sprite_get_texture", {sprite, N(0)})});
        RValue other;
        if (c.deleted) Call("sprite_delete", {sprite});
        if (c.another)
            other = Call("sprite_create_from_surface", {green, N(0), N(0), N(8), N(8), N(0), N(0), N(0), N(0)});
        Call("surface_set_target", {target});
        Call("draw_clear_alpha", {N(0), N(1)});
        // Strip order: top left, top right, bottom left, bottom right. The two triangles cover the
        // whole 16 x 16 target, and dividing by 16 spreads the texture once over it.
        const double corners[4][2] = {{0, 0}, {16, 0}, {0, 16}, {16, 16}};
        for (const auto& [x, y] : corners) Call("draw_vertex_texture", {N(x), N(y), N(x / 16), N(y / 16)});
        Call("draw_primitive_end", {});
        Call("surface_reset_target", {});
        EXPECT_TRUE(ColourNear(uint32_t(Real("surface_getpixel", {target, N(8), N(8)})), c.expected)) << c.name;
        // Each case gives back its own sprites, so the next one starts with the same slots free.
        if (!c.deleted) Call("sprite_delete", {sprite});
        if (c.another) Call("sprite_delete", {other});
    }
    Sprite_Shutdown();
}

// Shapes and user primitives through the built-ins on a surface: which pixels
// each lights. Probed away from pixel edges, where rasterisers may differ.
TEST_F(DrawBuiltinsGL, ShapesAndPrimitivesLightTheirPixels)
{
    // SetUp sets only the alpha, so the colour found here is kept and put back at the end.
    const uint32_t savedColour = Draw_GetColour();
    const RValue target = Call("surface_create", {N(24), N(24)});
    // As at the start of a frame: stages without a texture sample white.
    Graphics_ResetTextureStages();
    // Turns a list of plain doubles into arguments, which keeps the table of shapes below short.
    auto call = [&](const char* name, std::vector<double> a) {
        std::vector<RValue> args;
        for (double d : a) args.push_back(N(d));
        Call(name, std::move(args));
    };
    // Goes through the calls a script makes for a user primitive. With end false the vertices are
    // given but draw_primitive_end is left out, to show that nothing is drawn before it.
    auto primitive = [&](int kind, std::vector<std::pair<double, double>> points, bool end) {
        call("draw_primitive_begin", {double(kind)});
        for (auto [x, y] : points) call("draw_vertex", {x, y});
        if (end) call("draw_primitive_end", {});
    };
    struct Pixel
    {
        int x, y;
        uint32_t colour;
    };
    // The drawing is kept as a function and run later, in the loop, once the target is bound and
    // cleared. The functions capture the lambdas above by reference, so they may not outlive this
    // test.
    struct Case
    {
        const char* what;
        std::function<void()> draw;
        std::vector<Pixel> pixels;
    };
    // The middle of 255 (red) and 65280 (green) is 127.5 in each of the two channels, rounded up
    // to 0x80, hence 0x008080 for a bar that is half full.
    constexpr uint32_t kWhite = 0xFFFFFF, kGrey = 0x808080, kBar = 0x008080;
    // Pixels expected to be 0 mark where a shape must stop. The outline rectangle to (6, 6) lights
    // column 7, where the filled one ends at 6. The healthbar cases differ in the ninth argument:
    // 0 to 3 fill from the left, right, top and bottom, and an amount of -5 shows no bar. User
    // primitives use kinds 1 to 6, while 7 draws nothing.
    const Case cases[] = {
        // Both corners are inside: (2, 2)..(6, 6) fills columns and rows 2 to 6.
        {"filled rectangle", [&] { call("draw_rectangle", {2, 2, 6, 6, 0}); },
         {{2, 2, kWhite}, {6, 6, kWhite}, {7, 4, 0}, {4, 7, 0}}},
        {"outline rectangle", [&] { call("draw_rectangle", {2, 2, 6, 6, 1}); },
         {{4, 4, 0}, {7, 4, kWhite}, {4, 7, kWhite}}},
        {"filled circle", [&] { call("draw_circle", {10, 10, 6, 0}); },
         {{11, 11, kWhite}, {8, 13, kWhite}, {2, 2, 0}, {18, 11, 0}}},
        {"outline circle", [&] { call("draw_circle", {10, 10, 6, 1}); }, {{11, 11, 0}, {2, 2, 0}}},
        {"filled roundrect", [&] { call("draw_roundrect", {2, 2, 20, 14, 0}); },
         {{11, 8, kWhite}, {2, 2, 0}, {21, 15, 0}}},
        {"wide line", [&] { call("draw_line_width", {2, 5, 10, 5, 3}); },
         {{6, 5, kWhite}, {6, 7, kWhite}, {6, 9, 0}, {12, 6, 0}}},
        {"button up", [&] { call("draw_set_colour", {0x0000FF}); call("draw_button", {2, 2, 12, 12, 1}); },
         {{3, 5, kWhite}, {12, 11, kGrey}, {7, 7, 0x0000FF}}},
        {"button down", [&] { call("draw_set_colour", {0x0000FF}); call("draw_button", {2, 2, 12, 12, 0}); },
         {{3, 5, kGrey}, {12, 11, kWhite}, {7, 7, 0x0000FF}}},
        // Half full: the bar is in the middle colour over the grey back.
        {"healthbar from the left", [&] { call("draw_healthbar", {2, 2, 21, 6, 50, kGrey, 255, 65280, 0, 1, 1}); },
         {{5, 4, kBar}, {17, 4, kGrey}}},
        {"healthbar from the right", [&] { call("draw_healthbar", {2, 2, 21, 6, 50, kGrey, 255, 65280, 1, 1, 1}); },
         {{5, 4, kGrey}, {17, 4, kBar}}},
        {"healthbar from the top", [&] { call("draw_healthbar", {2, 2, 21, 6, 50, kGrey, 255, 65280, 2, 1, 0}); },
         {{10, 3, kBar}, {10, 6, kGrey}}},
        {"healthbar from the bottom", [&] { call("draw_healthbar", {2, 2, 21, 6, 50, kGrey, 255, 65280, 3, 1, 0}); },
         {{10, 3, kGrey}, {10, 6, kBar}}},
        {"healthbar empty", [&] { call("draw_healthbar", {2, 2, 21, 6, -5, kGrey, 255, 65280, 0, 1, 1}); },
         {{5, 4, kGrey}, {17, 4, kGrey}}},
        {"primitive points", [&] { primitive(1, {{5.5, 5.5}, {9.5, 2.5}}, true); },
         {{5, 5, kWhite}, {9, 2, kWhite}, {7, 4, 0}}},
        // Three vertices of a line list: one line and a stray vertex.
        {"primitive line list", [&] { primitive(2, {{2, 2.5}, {12, 2.5}, {2, 12.5}}, true); },
         {{7, 2, kWhite}, {2, 8, 0}}},
        {"primitive line strip", [&] { primitive(3, {{2, 2.5}, {12.5, 2.5}, {12.5, 12}}, true); },
         {{7, 2, kWhite}, {12, 8, kWhite}, {7, 7, 0}}},
        {"primitive triangle list", [&] { primitive(4, {{2, 2}, {22, 2}, {2, 22}}, true); },
         {{5, 5, kWhite}, {20, 20, 0}}},
        {"primitive triangle strip", [&] { primitive(5, {{2, 2}, {22, 2}, {2, 12}, {22, 12}}, true); },
         {{4, 10, kWhite}, {20, 4, kWhite}, {10, 14, 0}}},
        {"primitive triangle fan", [&] { primitive(6, {{12, 12}, {2, 2}, {22, 2}, {22, 22}}, true); },
         {{12, 4, kWhite}, {20, 12, kWhite}, {4, 12, 0}}},
        {"primitive never ended", [&] { primitive(4, {{2, 2}, {22, 2}, {2, 22}}, false); }, {{5, 5, 0}}},
        {"primitive of kind 7", [&] { primitive(7, {{2, 2}, {22, 2}, {2, 22}}, true); }, {{5, 5, 0}}},
        {"primitive vertex colours", [&] {
             call("draw_primitive_begin", {4});
             // The drawing colour is white at this point, so a green pixel shows that the colour
             // given with the vertices is the one used.
             for (auto [x, y] : {std::pair{2.0, 2.0}, {22.0, 2.0}, {2.0, 22.0}}) call("draw_vertex_colour", {x, y, 0x00FF00, 1});
             call("draw_primitive_end", {});
         },
         {{5, 5, 0x00FF00}}},
    };
    for (const Case& c : cases)
    {
        Call("surface_set_target", {target});
        // Opaque black under every case, so that an expected 0 means the shape did not touch the
        // pixel.
        call("draw_clear_alpha", {0, 1});
        // Set again for each case, as the button cases change the drawing colour to red and would
        // tint what follows.
        call("draw_set_colour", {kWhite});
        c.draw();
        Call("surface_reset_target", {});
        // surface_getpixel answers without alpha, so the expected colours are plain 24-bit values.
        for (const Pixel& p : c.pixels)
            EXPECT_TRUE(ColourNear(uint32_t(Real("surface_getpixel", {target, N(p.x), N(p.y)})), p.colour))
                << c.what << " at " << p.x << ", " << p.y;
    }
    Call("surface_free", {target});
    Draw_SetColour(savedColour);
    call("draw_primitive_begin", {0}); // back to an empty primitive of no kind
}
} // namespace
