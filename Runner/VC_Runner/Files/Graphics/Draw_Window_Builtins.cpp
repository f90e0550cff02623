/*
 * Lets game scripts read and change the game window by name. Each window handler is a thin
 * adapter: it converts its script arguments by position, makes one call on the window state and,
 * for a getter, stores the answer in the result value. The handlers keep no state of their own, so
 * two reads can differ if the window changes in between. They become reachable when the two
 * registration functions hand the tables to the function registry. The window registration also
 * installs the callbacks by which keyboard handling changes full screen.
 */
#include "Files/Base/RValue.h"
#include "Files/Code/ArgAccess.h"
#include "Files/Code/Builtin.h"
#include "Files/Graphics/Display.h"
#include "Files/Graphics/Display_Builtins.h"
#include "Files/Graphics/Draw_Builtins.h"
#include "Files/IO/IO_Input.h"
#include "Files/Option/Option.h"
#include "Win32/InputHooks.h"

// The window built-ins of the graphics family, over the window state and
// the window-to-room mapping; and the registration of the display handlers.

namespace
{
BUILTIN(F_WindowSetCaption) { Window_SetCaption(Arg_GetString(args, 0)); }
BUILTIN(F_WindowGetCaption)
{
    // The result may already hold a reference-counted value, so that is released before the string
    // takes its place. The getters that store numbers go through SetReal or SetBool instead.
    RValue_FreeIfRefCounted(&result);
    RValue_SetString(&result, Window_GetCaption());
}
// The argument is read as a signed integer and then reinterpreted, which keeps all 32 bits: -1
// becomes 0xFFFFFFFF.
BUILTIN(F_WindowSetColour) { Window_SetColour(uint32_t(Arg_GetInt32(args, 0))); }
BUILTIN(F_WindowGetColour) { SetReal(result, Window_GetColour()); }
BUILTIN(F_WindowSetCursor) { Window_SetCursor(Arg_GetInt32(args, 0)); }
BUILTIN(F_WindowGetCursor) { SetReal(result, Window_GetCursor()); }
BUILTIN(F_WindowSetFullscreen) { Window_SetFullscreen(Arg_GetBool(args, 0)); }
// This getter and the border getter give the script a real 1 or 0, while the mouse lock getter
// stores a boolean. Scripts can see the difference in type, so keep each as it is.
BUILTIN(F_WindowGetFullscreen) { SetReal(result, Window_GetFullscreen() ? 1 : 0); }
BUILTIN(F_WindowSetShowBorder) { Window_SetBorder(Arg_GetBool(args, 0)); }
BUILTIN(F_WindowGetShowBorder) { SetReal(result, Window_HasBorder() ? 1 : 0); }
BUILTIN(F_WindowSetPosition) { Window_SetPosition(Arg_GetInt32(args, 0), Arg_GetInt32(args, 1)); }
BUILTIN(F_WindowSetSize) { Window_SetSize(Arg_GetInt32(args, 0), Arg_GetInt32(args, 1)); }
BUILTIN(F_WindowSetRectangle)
{
    Window_SetRectangle(Arg_GetInt32(args, 0), Arg_GetInt32(args, 1), Arg_GetInt32(args, 2), Arg_GetInt32(args, 3));
}
BUILTIN(F_WindowCenter) { Window_Center(); }
BUILTIN(F_WindowGetX) { SetReal(result, Window_GetX()); }
BUILTIN(F_WindowGetY) { SetReal(result, Window_GetY()); }
BUILTIN(F_WindowGetWidth) { SetReal(result, Window_GetWidth()); }
BUILTIN(F_WindowGetHeight) { SetReal(result, Window_GetHeight()); }
BUILTIN(F_WindowSetMinWidth) { Window_SetMinWidth(Arg_GetInt32(args, 0)); }
BUILTIN(F_WindowSetMaxWidth) { Window_SetMaxWidth(Arg_GetInt32(args, 0)); }
BUILTIN(F_WindowSetMinHeight) { Window_SetMinHeight(Arg_GetInt32(args, 0)); }
BUILTIN(F_WindowSetMaxHeight) { Window_SetMaxHeight(Arg_GetInt32(args, 0)); }
BUILTIN(F_WindowMouseGetX) { SetReal(result, Window_GetMouseWindowX()); }
BUILTIN(F_WindowMouseGetY) { SetReal(result, Window_GetMouseWindowY()); }
BUILTIN(F_WindowMouseSet) { Window_SetMousePosition(Arg_GetInt32(args, 0), Arg_GetInt32(args, 1)); }
BUILTIN(F_WindowMouseSetLocked) { Window_SetMouseLocked(Arg_GetBool(args, 0)); }
BUILTIN(F_WindowMouseGetLocked) { SetBool(result, Window_GetMouseLocked()); }
BUILTIN(F_WindowMouseGetDeltaX) { SetReal(result, Window_GetMouseDeltaX()); }
BUILTIN(F_WindowMouseGetDeltaY) { SetReal(result, Window_GetMouseDeltaY()); }
// The argument selects the view whose mouse position is wanted. It is passed on unchecked, so a
// view index out of range is left to the callee.
BUILTIN(F_WindowViewMouseGetX) { SetReal(result, double(Window_ViewMouseX(Arg_GetInt32(args, 0)))); }
BUILTIN(F_WindowViewMouseGetY) { SetReal(result, double(Window_ViewMouseY(Arg_GetInt32(args, 0)))); }
// Takes no script argument: the 0 is a fixed value handed to the room mapping, not something read
// from args.
BUILTIN(F_WindowViewsMouseGetX) { SetReal(result, double(Window_MouseRoomX(0))); }
BUILTIN(F_WindowViewsMouseGetY) { SetReal(result, double(Window_MouseRoomY(0))); }
// Shared by table entries whose answer is constant. It reads no arguments, so it can stand behind
// a name with any argument count.
BUILTIN(F_ReturnsOne) { SetReal(result, 1); }
BUILTIN(F_ReturnsZero) { SetReal(result, 0); }
// Accepts a call and leaves result untouched. It keeps the names that use it callable, so a script
// that calls window_set_visible still runs, though the window does not change.
BUILTIN(F_DoesNothing) {}

// Each row gives the script name, the handler and the argument count. The count has to cover the
// highest index the handler reads: F_WindowSetRectangle reads arguments 0 to 3, so its row says 4.
// Both spellings of colour share one handler, so a change to it reaches both names.
const BuiltinFunctionEntry kWindowBuiltins[] = {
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
    {"window_get_visible", F_ReturnsOne, 0},
    {"window_get_showicons", F_ReturnsZero, 0},
    {"window_get_sizeable", F_ReturnsZero, 0},
    {"window_get_stayontop", F_ReturnsZero, 0},
    {"window_set_visible", F_DoesNothing, 1},
    {"window_set_showicons", F_DoesNothing, 1},
    {"window_set_sizeable", F_DoesNothing, 1},
    {"window_set_stayontop", F_DoesNothing, 1},
    {"window_view_mouse_set", F_DoesNothing, 3},
    {"window_views_mouse_set", F_DoesNothing, 2},
    {"window_default", F_DoesNothing, 0},
};

// These handlers are declared in the display header; only their names and counts are set here.
// window_get_visible_rects belongs to this table despite its prefix, so it is registered with the
// display functions and not by Window_RegisterBuiltins.
const BuiltinFunctionEntry kDisplayBuiltins[] = {
    {"display_get_width", F_DisplayGetWidth, 0},
    {"display_get_height", F_DisplayGetHeight, 0},
    {"display_get_frequency", F_DisplayGetFrequency, 0},
    {"display_get_orientation", F_DisplayGetOrientation, 0},
    {"display_mouse_get_x", F_DisplayMouseGetX, 0},
    {"display_mouse_get_y", F_DisplayMouseGetY, 0},
    {"display_mouse_set", F_DisplayMouseSet, 2},
    // One registered argument; the handler reads the vertical-sync flag when given.
    {"display_reset", F_DisplayReset, 1},
    {"display_get_sleep_margin", F_DisplayGetSleepMargin, 0},
    {"display_set_sleep_margin", F_DisplaySetSleepMargin, 1},
    {"display_get_timing_method", F_DisplayGetTimingMethod, 0},
    {"display_set_timing_method", F_DisplaySetTimingMethod, 1},
    {"display_set_ui_visibility", F_DisplaySetUiVisibility, 1},
    {"display_set_windows_alternate_sync", F_DisplaySetWindowsAlternateSync, 1},
    {"window_get_visible_rects", F_WindowGetVisibleRects, 4},
};
} // namespace

void Display_RegisterBuiltins()
{
    Function_AddTable(kDisplayBuiltins);
}

void Window_RegisterBuiltins()
{
    Function_AddTable(kWindowBuiltins);
    // Alt+Enter in the window procedure switches full screen as the game's
    // options allow; a candidate list of an input method leaves it.
    Win32InputHooks hooks = g_Win32InputHooks;
    // The option is read at each key press that asks, not captured now, so a later change to it
    // takes effect without registering again.
    hooks.fullScreenSwitchAllowed = [] { return g_Options.altEnter; };
    // Works from the window's state at the moment of the call, so it stays right after a script
    // has switched full screen itself.
    hooks.toggleFullScreen = [] { Window_SetFullscreen(!Window_GetFullscreen()); };
    hooks.leaveFullScreen = [] { Window_SetFullscreen(false); };
    // The structure started as a copy of the hooks in force, so any member not replaced above goes
    // back with its earlier value. Building a fresh one here would drop hooks set by other code.
    Win32_SetInputHooks(hooks);
}
