#pragma once
#include "Files/Code/Builtin.h"

// Handlers of the display query and setting built-ins. They belong to the
// graphics family's registration order, whose registrar registers them:
// display_get_width, display_get_height, display_get_frequency,
// display_get_orientation, display_mouse_get_x, display_mouse_get_y,
// display_mouse_set (2), display_reset (1), display_get_sleep_margin,
// display_set_sleep_margin (1), display_get_timing_method,
// display_set_timing_method (1), display_set_ui_visibility (1),
// display_set_windows_alternate_sync (1), window_get_visible_rects (4).

BUILTIN(F_DisplayGetWidth);
BUILTIN(F_DisplayGetHeight);
BUILTIN(F_DisplayGetFrequency);
BUILTIN(F_DisplayGetOrientation);
BUILTIN(F_DisplayMouseGetX);
BUILTIN(F_DisplayMouseGetY);
BUILTIN(F_DisplayMouseSet);
BUILTIN(F_DisplayReset);
BUILTIN(F_DisplayGetSleepMargin);
BUILTIN(F_DisplaySetSleepMargin);
BUILTIN(F_DisplayGetTimingMethod);
BUILTIN(F_DisplaySetTimingMethod);
BUILTIN(F_DisplaySetUiVisibility);
BUILTIN(F_DisplaySetWindowsAlternateSync);
BUILTIN(F_WindowGetVisibleRects);
#undef DISPLAY_HANDLER
