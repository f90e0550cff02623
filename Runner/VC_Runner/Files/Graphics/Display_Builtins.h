#pragma once
#include "Files/Code/Function.h"

// Handlers of the display query and setting built-ins. They belong to the
// graphics family's registration order, whose registrar registers them:
// display_get_width, display_get_height, display_get_frequency,
// display_get_orientation, display_mouse_get_x, display_mouse_get_y,
// display_mouse_set (2), display_reset (1), display_get_sleep_margin,
// display_set_sleep_margin (1), display_get_timing_method,
// display_set_timing_method (1), display_set_ui_visibility (1),
// display_set_windows_alternate_sync (1), window_get_visible_rects (4).

#define DISPLAY_HANDLER(name) void name(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)
DISPLAY_HANDLER(F_DisplayGetWidth);
DISPLAY_HANDLER(F_DisplayGetHeight);
DISPLAY_HANDLER(F_DisplayGetFrequency);
DISPLAY_HANDLER(F_DisplayGetOrientation);
DISPLAY_HANDLER(F_DisplayMouseGetX);
DISPLAY_HANDLER(F_DisplayMouseGetY);
DISPLAY_HANDLER(F_DisplayMouseSet);
DISPLAY_HANDLER(F_DisplayReset);
DISPLAY_HANDLER(F_DisplayGetSleepMargin);
DISPLAY_HANDLER(F_DisplaySetSleepMargin);
DISPLAY_HANDLER(F_DisplayGetTimingMethod);
DISPLAY_HANDLER(F_DisplaySetTimingMethod);
DISPLAY_HANDLER(F_DisplaySetUiVisibility);
DISPLAY_HANDLER(F_DisplaySetWindowsAlternateSync);
DISPLAY_HANDLER(F_WindowGetVisibleRects);
#undef DISPLAY_HANDLER
