// The display query and setting built-ins. Their handlers are thin: the
// values live in the graphics device, the frame loop and the window code.
// They sit in the graphics family's registration order, which registers them
// (Display_Builtins.h lists the handlers).

#include "Files/Graphics/Display_Builtins.h"

#include "Files/Code/ArgAccess.h"
#include "Files/Code/Builtin.h"
#include "Files/Graphics/Display.h"
#include "Files/Graphics_API/Graphics.h"
#include "Files/Run/Run_Main.h"
#include "Platform/Timing.h"
#include "Win32/Win32.h"

namespace
{
} // namespace

BUILTIN(F_DisplayGetWidth)
{
    SetReal(result, Graphics_GetDisplayWidth());
}

BUILTIN(F_DisplayGetHeight)
{
    SetReal(result, Graphics_GetDisplayHeight());
}

BUILTIN(F_DisplayGetFrequency)
{
    SetReal(result, Win32_GetDisplayFrequency());
}

BUILTIN(F_DisplayGetOrientation)
{
    SetReal(result, 0);
}

BUILTIN(F_DisplayMouseGetX)
{
    int32_t x = 0, y = 0;
    Host_GetCursorPosition(&x, &y);
    SetReal(result, x);
}

BUILTIN(F_DisplayMouseGetY)
{
    int32_t x = 0, y = 0;
    Host_GetCursorPosition(&x, &y);
    SetReal(result, y);
}

BUILTIN(F_DisplayMouseSet)
{
    const int32_t x = Arg_GetInt32(args, 0), y = Arg_GetInt32(args, 1);
    if (Window_HasFocus()) Host_WarpMouseGlobal(x, y);
}

BUILTIN(F_DisplayReset)
{
    const uint32_t level = uint32_t(Arg_GetInt32(args, 0)) & 0xFF;
    Graphics_SetAntiAliasing((level & Graphics_GetMultisampleMask()) ? level : 0);
    // Registered with one argument but reading two: the vertical-sync flag
    // is read only when it was given, and kept otherwise.
    if (argc >= 2) Graphics_SetVsync(Arg_GetBool(args, 1));
    if (g_DisplayReset.countdown == 0) g_DisplayReset.countdown = 1;
}

BUILTIN(F_DisplayGetSleepMargin)
{
    SetReal(result, Timing_GetSleepMargin());
}

BUILTIN(F_DisplaySetSleepMargin)
{
    Timing_SetSleepMargin(Arg_GetInt32(args, 0));
}

BUILTIN(F_DisplayGetTimingMethod)
{
    SetReal(result, g_FrameTiming.syncMethod);
}

BUILTIN(F_DisplaySetTimingMethod)
{
    const int32_t method = Arg_GetInt32(args, 0);
    if (method >= 0 && method <= 2) g_FrameTiming.syncMethod = method;
}

BUILTIN(F_DisplaySetUiVisibility)
{
    SetReal(result, 0);
}

BUILTIN(F_DisplaySetWindowsAlternateSync)
{
    SetReal(result, 0);
}

BUILTIN(F_WindowGetVisibleRects)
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
