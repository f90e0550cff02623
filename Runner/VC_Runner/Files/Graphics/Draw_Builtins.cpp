#include "Files/Graphics/Draw_Builtins.h"

#include "Files/Base/ObjectModel.h"
#include "Files/Base/RValue.h"
#include "Files/Code/ArgAccess.h"
#include "Files/Code/Builtin.h"
#include "Files/Code/Error.h"
#include "Files/Font/Text.h"
#include "Files/Graphics/Draw.h"
#include "Files/Graphics/Draw_Init.h"
#include "Files/Graphics_API/DeviceTexture.h"
#include "Files/Graphics_API/Graphics.h"
#include "Files/Graphics_API/Graphics_Batch.h"
#include "Files/Path/Path.h"
#include "Files/Variable/Conversions.h"
#include "Orvane.h"

#include <algorithm>
#include <vector>

// Drawing state, clears, shapes, user primitives, drawing options and the
// registrar of the graphics family.

CInstance* Draw_SelfInstance(CInstance* self)
{
    return self && reinterpret_cast<KXObjectBase*>(self)->m_kind == OBJECT_KIND_CINSTANCE ? self : nullptr;
}

namespace
{
inline float F(const RValue* a, int32_t i)
{
    return Arg_GetFloat(a, i);
}
inline uint32_t C(const RValue* a, int32_t i)
{
    return uint32_t(Arg_GetInt32(a, i));
}
inline bool B(const RValue* a, int32_t i)
{
    return Arg_GetBool(a, i);
}

// Drawing state.
BUILTIN(F_DrawSetColour) { Draw_SetColour(C(args, 0)); }
BUILTIN(F_DrawGetColour) { SetReal(result, double(Draw_GetColour() & 0xFFFFFFu)); }
BUILTIN(F_DrawSetAlpha) { Draw_SetAlpha(F(args, 0)); }
BUILTIN(F_DrawGetAlpha) { SetReal(result, double(Draw_GetAlpha())); }
BUILTIN(F_DrawSetCirclePrecision) { Draw_SetCirclePrecision(Arg_GetInt32(args, 0)); }
BUILTIN(F_DrawGetCirclePrecision) { SetReal(result, Draw_GetCirclePrecision()); }
BUILTIN(F_DrawSetFont)
{
    // No range check: the text state turns an invalid index into the default font.
    Text_SetFont(Arg_GetRefIndex(args, 0, REFTYPE_FONT, true));
}
BUILTIN(F_DrawGetFont)
{
    RValue_FreeIfRefCounted(&result);
    RValue_SetRef(&result, Text_GetFont(), REFTYPE_FONT);
}
BUILTIN(F_DrawSetHAlign) { Text_SetHAlign(Arg_GetInt32(args, 0)); }
BUILTIN(F_DrawSetVAlign) { Text_SetVAlign(Arg_GetInt32(args, 0)); }
BUILTIN(F_DrawGetHAlign) { SetReal(result, Text_GetHAlign()); }
BUILTIN(F_DrawGetVAlign) { SetReal(result, Text_GetVAlign()); }

// Clears.
BUILTIN(F_DrawClear) { Draw_Clear(C(args, 0) | 0xFF000000u); }
BUILTIN(F_DrawClearAlpha) { Draw_ClearAlpha(C(args, 0), F(args, 1)); }

// Shapes.
BUILTIN(F_DrawPoint) { Draw_Point(F(args, 0), F(args, 1)); }
BUILTIN(F_DrawPointColour) { Draw_PointColour(F(args, 0), F(args, 1), C(args, 2)); }
BUILTIN(F_DrawLine) { Draw_Line(F(args, 0), F(args, 1), F(args, 2), F(args, 3)); }
BUILTIN(F_DrawLineColour)
{
    Draw_LineColour(F(args, 0), F(args, 1), F(args, 2), F(args, 3), C(args, 4), C(args, 5));
}
BUILTIN(F_DrawLineWidth) { Draw_LineWidth(F(args, 0), F(args, 1), F(args, 2), F(args, 3), F(args, 4)); }
BUILTIN(F_DrawLineWidthColour)
{
    Draw_LineWidthColour(F(args, 0), F(args, 1), F(args, 2), F(args, 3), F(args, 4), C(args, 5), C(args, 6));
}
BUILTIN(F_DrawArrow) { Draw_Arrow(F(args, 0), F(args, 1), F(args, 2), F(args, 3), F(args, 4)); }
BUILTIN(F_DrawRectangle) { Draw_Rectangle(F(args, 0), F(args, 1), F(args, 2), F(args, 3), B(args, 4)); }
BUILTIN(F_DrawRectangleColour)
{
    Draw_RectangleColour(F(args, 0), F(args, 1), F(args, 2), F(args, 3), C(args, 4), C(args, 5), C(args, 6),
                         C(args, 7), B(args, 8));
}
BUILTIN(F_DrawRoundRect) { Draw_RoundRect(F(args, 0), F(args, 1), F(args, 2), F(args, 3), 10, 10, B(args, 4)); }
BUILTIN(F_DrawRoundRectColour)
{
    Draw_RoundRectColour(F(args, 0), F(args, 1), F(args, 2), F(args, 3), 10, 10, C(args, 4), C(args, 5),
                         B(args, 6));
}
BUILTIN(F_DrawRoundRectExt)
{
    // This outline flag counts any number above 0.
    Draw_RoundRect(F(args, 0), F(args, 1), F(args, 2), F(args, 3), F(args, 4), F(args, 5), F(args, 6) > 0);
}
BUILTIN(F_DrawRoundRectColourExt)
{
    Draw_RoundRectColour(F(args, 0), F(args, 1), F(args, 2), F(args, 3), F(args, 4), F(args, 5), C(args, 6),
                         C(args, 7), B(args, 8));
}
BUILTIN(F_DrawTriangle)
{
    Draw_Triangle(F(args, 0), F(args, 1), F(args, 2), F(args, 3), F(args, 4), F(args, 5), F(args, 6) > 0);
}
BUILTIN(F_DrawTriangleColour)
{
    Draw_TriangleColour(F(args, 0), F(args, 1), F(args, 2), F(args, 3), F(args, 4), F(args, 5), C(args, 6),
                        C(args, 7), C(args, 8), B(args, 9));
}
BUILTIN(F_DrawCircle) { Draw_Circle(F(args, 0), F(args, 1), F(args, 2), B(args, 3)); }
BUILTIN(F_DrawCircleColour)
{
    Draw_CircleColour(F(args, 0), F(args, 1), F(args, 2), C(args, 3), C(args, 4), B(args, 5));
}
BUILTIN(F_DrawEllipse) { Draw_Ellipse(F(args, 0), F(args, 1), F(args, 2), F(args, 3), B(args, 4)); }
BUILTIN(F_DrawEllipseColour)
{
    Draw_EllipseColour(F(args, 0), F(args, 1), F(args, 2), F(args, 3), C(args, 4), C(args, 5), B(args, 6));
}
BUILTIN(F_DrawButton) { Draw_Button(F(args, 0), F(args, 1), F(args, 2), F(args, 3), B(args, 4)); }
BUILTIN(F_DrawHealthbar)
{
    const uint32_t low = C(args, 6), high = C(args, 7);
    Draw_Healthbar(F(args, 0), F(args, 1), F(args, 2), F(args, 3), F(args, 4), C(args, 5), low,
                   Colour_Merge(low, high, 0.5f), high, Arg_GetInt32(args, 8), B(args, 9), B(args, 10));
}

BUILTIN(F_DrawPath)
{
    const CPath* path = Path_Get(Arg_GetInt32(args, 0));
    if (!path) return Error_RaiseText("Trying to drawn non-existing path.");
    const bool absolute = B(args, 3);
    const std::vector<CPath::Point> points =
        absolute ? path->DrawVertices(0, 0, true) : path->DrawVertices(F(args, 1), F(args, 2), false);
    if (points.empty()) return;
    struct V
    {
        float x, y, z;
        uint32_t colour;
    };
    auto* v = static_cast<V*>(
        Vertex_AllocVerts(kPrimLineStrip, Graphics_GetWhiteTexture(), 16, int32_t(points.size())));
    if (!v) return;
    const float z = Win32_GetCurrentDepth();
    const uint32_t colour = Draw_GetColour();
    for (const CPath::Point& p : points) *v++ = {p.x, p.y, z, colour};
}

// User primitives.
BUILTIN(F_DrawPrimitiveBegin) { Draw_PrimitiveBegin(Arg_GetInt32(args, 0), -1); }
BUILTIN(F_DrawPrimitiveBeginTexture)
{
    Draw_PrimitiveBegin(Arg_GetInt32(args, 0), int64_t(Arg_GetPtrOrNumber(args, 1)));
}
BUILTIN(F_DrawVertex) { Draw_Vertex(F(args, 0), F(args, 1)); }
BUILTIN(F_DrawVertexColour) { Draw_VertexColour(F(args, 0), F(args, 1), C(args, 2), F(args, 3)); }
BUILTIN(F_DrawVertexTexture) { Draw_VertexTexture(F(args, 0), F(args, 1), F(args, 2), F(args, 3)); }
BUILTIN(F_DrawVertexTextureColour)
{
    Draw_VertexTextureColour(F(args, 0), F(args, 1), F(args, 2), F(args, 3), C(args, 4), F(args, 5));
}
BUILTIN(F_DrawPrimitiveEnd) { Draw_PrimitiveEnd(); }

// Drawing options.
BUILTIN(F_ShaderEnableCornerId) { Draw_SetCornerIds(B(args, 0)); }
BUILTIN(F_DrawEnableDrawEvent) { g_RunGlobals.drawEnabled = B(args, 0); }
BUILTIN(F_DrawEnableSwfAA) { g_DrawSwfAA = B(args, 0); }
BUILTIN(F_DrawSetSwfAALevel)
{
    const float level = F(args, 0);
    g_DrawSwfAALevel = level < 0 ? 0.0f : level > 1 ? 1.0f : level;
}
BUILTIN(F_DrawGetSwfAALevel) { SetReal(result, double(g_DrawSwfAALevel)); }
BUILTIN(F_DrawEnableSkeletonBlendModes)
{
    g_SkeletonBlendModes = B(args, 0);
    SetReal(result, -1);
}
BUILTIN(F_DrawGetEnableSkeletonBlendModes) { SetReal(result, g_SkeletonBlendModes ? 1 : 0); }

// Read-back and saving.
BUILTIN(F_DrawGetPixelExt) { Draw_GetPixelExt(result, F(args, 0), F(args, 1)); }
BUILTIN(F_DrawGetPixel) { Draw_GetPixel(result, F(args, 0), F(args, 1)); }
BUILTIN(F_ScreenSave)
{
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    Window_GetAppSurfaceRect(&left, &top, &right, &bottom);
    Draw_ScreenSave(Arg_GetString(args, 0), left, top, right - left, bottom - top, "screen_save()");
}
BUILTIN(F_ScreenSavePart)
{
    const char* name = Arg_GetString(args, 0);
    int32_t x = Arg_GetInt32(args, 1), y = Arg_GetInt32(args, 2), w = Arg_GetInt32(args, 3), h = Arg_GetInt32(args, 4);
    if (x < 0)
    {
        w += x;
        x = 0;
    }
    if (y < 0)
    {
        h += y;
        y = 0;
    }
    w = std::min(w, Window_GetWidth() - x);
    h = std::min(h, Window_GetHeight() - y);
    Draw_ScreenSave(name, x, y, w, h, "screen_save_part()");
}

const BuiltinFunctionEntry kStateBuiltins[] = {
    {"draw_set_colour", F_DrawSetColour, 1},
    {"draw_set_color", F_DrawSetColour, 1},
    {"draw_get_colour", F_DrawGetColour, 0},
    {"draw_get_color", F_DrawGetColour, 0},
    {"draw_set_alpha", F_DrawSetAlpha, 1},
    {"draw_get_alpha", F_DrawGetAlpha, 0},
    {"draw_set_circle_precision", F_DrawSetCirclePrecision, 1},
    {"draw_get_circle_precision", F_DrawGetCirclePrecision, 0},
    {"draw_set_font", F_DrawSetFont, 1},
    {"draw_get_font", F_DrawGetFont, 0},
    {"draw_set_halign", F_DrawSetHAlign, 1},
    {"draw_set_valign", F_DrawSetVAlign, 1},
    {"draw_get_halign", F_DrawGetHAlign, 0},
    {"draw_get_valign", F_DrawGetVAlign, 0},
    {"draw_clear", F_DrawClear, 1},
    {"draw_clear_alpha", F_DrawClearAlpha, 2},
    {"draw_point", F_DrawPoint, 2},
    {"draw_point_colour", F_DrawPointColour, 3},
    {"draw_point_color", F_DrawPointColour, 3},
    {"draw_line", F_DrawLine, 4},
    {"draw_line_colour", F_DrawLineColour, 6},
    {"draw_line_color", F_DrawLineColour, 6},
    {"draw_line_width", F_DrawLineWidth, 5},
    {"draw_line_width_colour", F_DrawLineWidthColour, 7},
    {"draw_line_width_color", F_DrawLineWidthColour, 7},
    {"draw_arrow", F_DrawArrow, 5},
    {"draw_rectangle", F_DrawRectangle, 5},
    {"draw_rectangle_colour", F_DrawRectangleColour, 9},
    {"draw_rectangle_color", F_DrawRectangleColour, 9},
    {"draw_roundrect", F_DrawRoundRect, 5},
    {"draw_roundrect_colour", F_DrawRoundRectColour, 7},
    {"draw_roundrect_color", F_DrawRoundRectColour, 7},
    {"draw_roundrect_ext", F_DrawRoundRectExt, 7},
    {"draw_roundrect_colour_ext", F_DrawRoundRectColourExt, 9},
    {"draw_roundrect_color_ext", F_DrawRoundRectColourExt, 9},
    {"draw_triangle", F_DrawTriangle, 7},
    {"draw_triangle_colour", F_DrawTriangleColour, 10},
    {"draw_triangle_color", F_DrawTriangleColour, 10},
    {"draw_circle", F_DrawCircle, 4},
    {"draw_circle_colour", F_DrawCircleColour, 6},
    {"draw_circle_color", F_DrawCircleColour, 6},
    {"draw_ellipse", F_DrawEllipse, 5},
    {"draw_ellipse_colour", F_DrawEllipseColour, 7},
    {"draw_ellipse_color", F_DrawEllipseColour, 7},
    {"draw_button", F_DrawButton, 5},
    {"draw_healthbar", F_DrawHealthbar, 11},
    {"draw_path", F_DrawPath, 4},
    {"draw_primitive_begin", F_DrawPrimitiveBegin, 1},
    {"draw_primitive_begin_texture", F_DrawPrimitiveBeginTexture, 2},
    {"draw_vertex", F_DrawVertex, 2},
    {"draw_vertex_colour", F_DrawVertexColour, 4},
    {"draw_vertex_color", F_DrawVertexColour, 4},
    {"draw_vertex_texture", F_DrawVertexTexture, 4},
    {"draw_vertex_texture_colour", F_DrawVertexTextureColour, 6},
    {"draw_vertex_texture_color", F_DrawVertexTextureColour, 6},
    {"draw_primitive_end", F_DrawPrimitiveEnd, 0},
    {"shader_enable_corner_id", F_ShaderEnableCornerId, 1},
    {"draw_enable_drawevent", F_DrawEnableDrawEvent, 1},
    {"draw_enable_swf_aa", F_DrawEnableSwfAA, 1},
    {"draw_set_swf_aa_level", F_DrawSetSwfAALevel, 1},
    {"draw_get_swf_aa_level", F_DrawGetSwfAALevel, 0},
    {"draw_enable_skeleton_blendmodes", F_DrawEnableSkeletonBlendModes, 1},
    {"draw_get_enable_skeleton_blendmodes", F_DrawGetEnableSkeletonBlendModes, 0},
    {"draw_getpixel_ext", F_DrawGetPixelExt, 2},
    {"draw_getpixel", F_DrawGetPixel, 2},
    {"screen_save", F_ScreenSave, 1},
    {"screen_save_part", F_ScreenSavePart, 5},
};

// Colours.
BUILTIN(F_ColourGetRed) { SetReal(result, Colour_GetRed(C(args, 0))); }
BUILTIN(F_ColourGetGreen) { SetReal(result, Colour_GetGreen(C(args, 0))); }
BUILTIN(F_ColourGetBlue) { SetReal(result, Colour_GetBlue(C(args, 0))); }
BUILTIN(F_ColourGetHue) { SetReal(result, double(Colour_ToHSV(C(args, 0)).h)); }
BUILTIN(F_ColourGetSaturation) { SetReal(result, double(Colour_ToHSV(C(args, 0)).s)); }
BUILTIN(F_ColourGetValue) { SetReal(result, double(Colour_ToHSV(C(args, 0)).v)); }
BUILTIN(F_MakeColourRGB)
{
    // 32-bit arithmetic without masking: a channel out of range spills over.
    const uint32_t c = uint32_t(Arg_GetInt32(args, 0)) + uint32_t(Arg_GetInt32(args, 1)) * 256u +
                       uint32_t(Arg_GetInt32(args, 2)) * 65536u;
    SetReal(result, double(int32_t(c)));
}
BUILTIN(F_MakeColourHSV)
{
    SetReal(result, Colour_FromHSV(Colour_ClampHSV(F(args, 0), F(args, 1), F(args, 2))));
}
BUILTIN(F_MergeColour) { SetReal(result, Colour_Merge(C(args, 0), C(args, 1), F(args, 2))); }

const BuiltinFunctionEntry kColourBuiltins[] = {
    {"colour_get_red", F_ColourGetRed, 1},
    {"color_get_red", F_ColourGetRed, 1},
    {"colour_get_green", F_ColourGetGreen, 1},
    {"color_get_green", F_ColourGetGreen, 1},
    {"colour_get_blue", F_ColourGetBlue, 1},
    {"color_get_blue", F_ColourGetBlue, 1},
    {"colour_get_hue", F_ColourGetHue, 1},
    {"color_get_hue", F_ColourGetHue, 1},
    {"colour_get_saturation", F_ColourGetSaturation, 1},
    {"color_get_saturation", F_ColourGetSaturation, 1},
    {"colour_get_value", F_ColourGetValue, 1},
    {"color_get_value", F_ColourGetValue, 1},
    {"make_colour_rgb", F_MakeColourRGB, 3},
    {"make_color_rgb", F_MakeColourRGB, 3},
    {"make_colour_hsv", F_MakeColourHSV, 3},
    {"make_color_hsv", F_MakeColourHSV, 3},
    {"merge_colour", F_MergeColour, 3},
    {"merge_color", F_MergeColour, 3},
};

} // namespace

void Draw_RegisterStateBuiltins()
{
    Function_AddTable(kStateBuiltins);
}

void Draw_RegisterColourBuiltins()
{
    Function_AddTable(kColourBuiltins);
}
