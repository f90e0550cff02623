#pragma once
#include "Files/Graphics/Display.h"
#include "Files/Graphics/Render.h"
#include "Files/Graphics_API/Graphics.h" // Graphics_SetViewDirty
#include <cstdint>

// Drawing, view and window state that start-up prepares before any game data.
// Entry points of this area that the start-up sequence calls.

// Circle precision 24 and its table (pre-start).
void Draw_InitCircleTable();
// Camera and view built-ins (pre-start).
void Camera_RegisterBuiltins();
// The GUI layer back to its defaults: no GUI size set, maximising off
// (before a data file is loaded).
void Display_ResetGuiSettings();
// Display, window and drawing built-ins ("Graphic..").
void Graphics_RegisterFunctions();
// The current drawing colour.
void Draw_SetColour(uint32_t colour);
