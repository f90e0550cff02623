// The display query and setting built-ins, and the window built-ins. Their
// handlers are thin: the values live in the graphics device, the frame loop
// and the window code. Both groups take their places in the graphics
// family's registration order (Graphics_RegisterFunctions calls them).

#include "Files/Graphics/Display_Builtins.h"

#include "Files/Code/ArgAccess.h"
#include "Files/Graphics/Draw_Builtins.h"
#include "Files/IO/IO_Input.h"
#include "Files/Function/Function_OS.h"
#include "Files/Graphics/Display.h"
#include "Files/Graphics_API/Graphics.h"
#include "Files/Run/Run_Main.h"
#include "Platform/Timing.h"
#include "Win32/Win32.h"

namespace
{
void SetReal(RValue& result, double d)
{
    RValue_FreeIfRefCounted(&result);
    result.val = d;
    result.flags = 0;
    result.kind = VALUE_REAL;
}
} // namespace

#define DISPLAY_BUILTIN(name) \
    void name([[maybe_unused]] RValue& result, [[maybe_unused]] CInstance* self, [[maybe_unused]] CInstance* other, \
              [[maybe_unused]] int argc, [[maybe_unused]] RValue* args)

DISPLAY_BUILTIN(F_DisplayGetWidth)
{
    SetReal(result, Graphics_GetDisplayWidth());
}

DISPLAY_BUILTIN(F_DisplayGetHeight)
{
    SetReal(result, Graphics_GetDisplayHeight());
}

DISPLAY_BUILTIN(F_DisplayGetFrequency)
{
    SetReal(result, Win32_GetDisplayFrequency());
}

DISPLAY_BUILTIN(F_DisplayGetOrientation)
{
    SetReal(result, 0);
}

DISPLAY_BUILTIN(F_DisplayMouseGetX)
{
    int32_t x = 0, y = 0;
    Host_GetCursorPosition(&x, &y);
    SetReal(result, x);
}

DISPLAY_BUILTIN(F_DisplayMouseGetY)
{
    int32_t x = 0, y = 0;
    Host_GetCursorPosition(&x, &y);
    SetReal(result, y);
}

DISPLAY_BUILTIN(F_DisplayMouseSet)
{
    const int32_t x = Arg_GetInt32(args, 0), y = Arg_GetInt32(args, 1);
    if (Window_HasFocus()) Host_WarpMouseGlobal(x, y);
}

DISPLAY_BUILTIN(F_DisplayReset)
{
    const uint32_t level = uint32_t(Arg_GetInt32(args, 0)) & 0xFF;
    Graphics_SetAntiAliasing((level & Graphics_GetMultisampleMask()) ? level : 0);
    // Registered with one argument but reading two: the vertical-sync flag
    // is read only when it was given, and kept otherwise.
    if (argc >= 2) Graphics_SetVsync(Arg_GetBool(args, 1));
    if (g_DisplayReset.countdown == 0) g_DisplayReset.countdown = 1;
}

DISPLAY_BUILTIN(F_DisplayGetSleepMargin)
{
    SetReal(result, Timing_GetSleepMargin());
}

DISPLAY_BUILTIN(F_DisplaySetSleepMargin)
{
    Timing_SetSleepMargin(Arg_GetInt32(args, 0));
}

DISPLAY_BUILTIN(F_DisplayGetTimingMethod)
{
    SetReal(result, g_FrameTiming.syncMethod);
}

DISPLAY_BUILTIN(F_DisplaySetTimingMethod)
{
    const int32_t method = Arg_GetInt32(args, 0);
    if (method >= 0 && method <= 2) g_FrameTiming.syncMethod = method;
}

DISPLAY_BUILTIN(F_DisplaySetUiVisibility)
{
    SetReal(result, 0);
}

DISPLAY_BUILTIN(F_DisplaySetWindowsAlternateSync)
{
    SetReal(result, 0);
}

DISPLAY_BUILTIN(F_WindowGetVisibleRects)
{
    double* rects = nullptr;
    const int32_t n = Window_GetVisibleRects(Arg_GetReal(args, 0), Arg_GetReal(args, 1), Arg_GetReal(args, 2),
                                             Arg_GetReal(args, 3), &rects);
    RValueArray* array = Array_Create();
    RValueArray_Resize(array, n * 8);
    for (int32_t i = 0; i < n * 8; ++i)
        *RValueArray_Item(array, i) = RValue(rects[i]);
    delete[] rects;
    RValue_FreeIfRefCounted(&result);
    RValue_SetArray(&result, array);
}

// ---------------------------------------------------------------------------
// Window built-ins

namespace
{
void SetBool(RValue& result, bool b)
{
    RValue_FreeIfRefCounted(&result);
    result.val = b ? 1.0 : 0.0;
    result.flags = 0;
    result.kind = VALUE_BOOL;
}

DISPLAY_BUILTIN(F_WindowSetCaption)
{
    Window_SetCaption(Arg_GetString(args, 0));
}
DISPLAY_BUILTIN(F_WindowGetCaption)
{
    RValue_FreeIfRefCounted(&result);
    RValue_SetString(&result, Window_GetCaption());
}
DISPLAY_BUILTIN(F_WindowSetColour)
{
    Window_SetColour(uint32_t(Arg_GetInt32(args, 0)));
}
DISPLAY_BUILTIN(F_WindowGetColour)
{
    SetReal(result, Window_GetColour());
}
DISPLAY_BUILTIN(F_WindowSetCursor)
{
    Window_SetCursor(Arg_GetInt32(args, 0));
}
DISPLAY_BUILTIN(F_WindowGetCursor)
{
    SetReal(result, Window_GetCursor());
}
DISPLAY_BUILTIN(F_WindowSetFullscreen)
{
    Window_SetFullscreen(Arg_GetBool(args, 0));
}
DISPLAY_BUILTIN(F_WindowGetFullscreen)
{
    SetReal(result, Window_GetFullscreen() ? 1 : 0);
}
DISPLAY_BUILTIN(F_WindowSetShowBorder)
{
    Window_SetBorder(Arg_GetBool(args, 0));
}
DISPLAY_BUILTIN(F_WindowGetShowBorder)
{
    SetReal(result, Window_HasBorder() ? 1 : 0);
}
DISPLAY_BUILTIN(F_WindowSetPosition)
{
    Window_SetPosition(Arg_GetInt32(args, 0), Arg_GetInt32(args, 1));
}
DISPLAY_BUILTIN(F_WindowSetSize)
{
    Window_SetSize(Arg_GetInt32(args, 0), Arg_GetInt32(args, 1));
}
DISPLAY_BUILTIN(F_WindowSetRectangle)
{
    Window_SetRectangle(Arg_GetInt32(args, 0), Arg_GetInt32(args, 1), Arg_GetInt32(args, 2), Arg_GetInt32(args, 3));
}
DISPLAY_BUILTIN(F_WindowCenter)
{
    Window_Center();
}
DISPLAY_BUILTIN(F_WindowGetX)
{
    SetReal(result, Window_GetX());
}
DISPLAY_BUILTIN(F_WindowGetY)
{
    SetReal(result, Window_GetY());
}
DISPLAY_BUILTIN(F_WindowGetWidth)
{
    SetReal(result, Window_GetWidth());
}
DISPLAY_BUILTIN(F_WindowGetHeight)
{
    SetReal(result, Window_GetHeight());
}
DISPLAY_BUILTIN(F_WindowSetMinWidth)
{
    Window_SetMinWidth(Arg_GetInt32(args, 0));
}
DISPLAY_BUILTIN(F_WindowSetMaxWidth)
{
    Window_SetMaxWidth(Arg_GetInt32(args, 0));
}
DISPLAY_BUILTIN(F_WindowSetMinHeight)
{
    Window_SetMinHeight(Arg_GetInt32(args, 0));
}
DISPLAY_BUILTIN(F_WindowSetMaxHeight)
{
    Window_SetMaxHeight(Arg_GetInt32(args, 0));
}
DISPLAY_BUILTIN(F_WindowMouseGetX)
{
    SetReal(result, Window_GetMouseWindowX());
}
DISPLAY_BUILTIN(F_WindowMouseGetY)
{
    SetReal(result, Window_GetMouseWindowY());
}
DISPLAY_BUILTIN(F_WindowMouseSet)
{
    Window_SetMousePosition(Arg_GetInt32(args, 0), Arg_GetInt32(args, 1));
}
DISPLAY_BUILTIN(F_WindowMouseSetLocked)
{
    Window_SetMouseLocked(Arg_GetBool(args, 0));
}
DISPLAY_BUILTIN(F_WindowMouseGetLocked)
{
    SetBool(result, Window_GetMouseLocked());
}
DISPLAY_BUILTIN(F_WindowMouseGetDeltaX)
{
    SetReal(result, Window_GetMouseDeltaX());
}
DISPLAY_BUILTIN(F_WindowMouseGetDeltaY)
{
    SetReal(result, Window_GetMouseDeltaY());
}
DISPLAY_BUILTIN(F_WindowViewMouseGetX)
{
    SetReal(result, Window_ViewMouseX(Arg_GetInt32(args, 0)));
}
DISPLAY_BUILTIN(F_WindowViewMouseGetY)
{
    SetReal(result, Window_ViewMouseY(Arg_GetInt32(args, 0)));
}
DISPLAY_BUILTIN(F_WindowViewsMouseGetX)
{
    SetReal(result, Window_MouseRoomX(0));
}
DISPLAY_BUILTIN(F_WindowViewsMouseGetY)
{
    SetReal(result, Window_MouseRoomY(0));
}
DISPLAY_BUILTIN(F_One)
{
    SetReal(result, 1);
}
DISPLAY_BUILTIN(F_Zero)
{
    SetReal(result, 0);
}
DISPLAY_BUILTIN(F_Nothing) {}

const BuiltinRegistration kDisplayBuiltins[] = {
    {"display_get_width", F_DisplayGetWidth, 0},
    {"display_get_height", F_DisplayGetHeight, 0},
    {"display_get_frequency", F_DisplayGetFrequency, 0},
    {"display_get_orientation", F_DisplayGetOrientation, 0},
    {"display_mouse_get_x", F_DisplayMouseGetX, 0},
    {"display_mouse_get_y", F_DisplayMouseGetY, 0},
    {"display_mouse_set", F_DisplayMouseSet, 2},
    {"display_reset", F_DisplayReset, 1},
    {"display_get_sleep_margin", F_DisplayGetSleepMargin, 0},
    {"display_set_sleep_margin", F_DisplaySetSleepMargin, 1},
    {"display_get_timing_method", F_DisplayGetTimingMethod, 0},
    {"display_set_timing_method", F_DisplaySetTimingMethod, 1},
    {"display_set_ui_visibility", F_DisplaySetUiVisibility, 1},
    {"display_set_windows_alternate_sync", F_DisplaySetWindowsAlternateSync, 1},
    {"window_get_visible_rects", F_WindowGetVisibleRects, 4},
};

const BuiltinRegistration kWindowBuiltins[] = {
    {"window_set_caption", F_WindowSetCaption, 1},
    {"window_get_caption", F_WindowGetCaption, 0},
    {"window_set_colour", F_WindowSetColour, 1},
    {"window_set_color", F_WindowSetColour, 1},
    {"window_get_colour", F_WindowGetColour, 0},
    {"window_get_color", F_WindowGetColour, 0},
    {"window_set_cursor", F_WindowSetCursor, 1},
    {"window_get_cursor", F_WindowGetCursor, 0},
    {"window_set_fullscreen", F_WindowSetFullscreen, 1},
    {"window_get_fullscreen", F_WindowGetFullscreen, 0},
    {"window_set_showborder", F_WindowSetShowBorder, 1},
    {"window_get_showborder", F_WindowGetShowBorder, 0},
    {"window_set_position", F_WindowSetPosition, 2},
    {"window_set_size", F_WindowSetSize, 2},
    {"window_set_rectangle", F_WindowSetRectangle, 4},
    {"window_center", F_WindowCenter, 0},
    {"window_get_x", F_WindowGetX, 0},
    {"window_get_y", F_WindowGetY, 0},
    {"window_get_width", F_WindowGetWidth, 0},
    {"window_get_height", F_WindowGetHeight, 0},
    {"window_set_min_width", F_WindowSetMinWidth, 1},
    {"window_set_max_width", F_WindowSetMaxWidth, 1},
    {"window_set_min_height", F_WindowSetMinHeight, 1},
    {"window_set_max_height", F_WindowSetMaxHeight, 1},
    {"window_mouse_get_x", F_WindowMouseGetX, 0},
    {"window_mouse_get_y", F_WindowMouseGetY, 0},
    {"window_mouse_set", F_WindowMouseSet, 2},
    {"window_mouse_set_locked", F_WindowMouseSetLocked, 1},
    {"window_mouse_get_locked", F_WindowMouseGetLocked, 0},
    {"window_mouse_get_delta_x", F_WindowMouseGetDeltaX, 0},
    {"window_mouse_get_delta_y", F_WindowMouseGetDeltaY, 0},
    {"window_view_mouse_get_x", F_WindowViewMouseGetX, 1},
    {"window_view_mouse_get_y", F_WindowViewMouseGetY, 1},
    {"window_views_mouse_get_x", F_WindowViewsMouseGetX, 0},
    {"window_views_mouse_get_y", F_WindowViewsMouseGetY, 0},
    {"window_get_visible", F_One, 0},
    {"window_get_showicons", F_Zero, 0},
    {"window_get_sizeable", F_Zero, 0},
    {"window_get_stayontop", F_Zero, 0},
    {"window_set_visible", F_Nothing, 1},
    {"window_set_showicons", F_Nothing, 1},
    {"window_set_sizeable", F_Nothing, 1},
    {"window_set_stayontop", F_Nothing, 1},
    {"window_view_mouse_set", F_Nothing, 3},
    {"window_views_mouse_set", F_Nothing, 2},
    {"window_default", F_Nothing, 0},
};
} // namespace

void Display_RegisterBuiltins()
{
    for (const BuiltinRegistration& r : kDisplayBuiltins)
        Function_Add(r.name, r.handler, r.count, true);
}

void Window_RegisterBuiltins()
{
    for (const BuiltinRegistration& r : kWindowBuiltins)
        Function_Add(r.name, r.handler, r.count, true);
}
