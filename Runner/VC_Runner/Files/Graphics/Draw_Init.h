#pragma once
#include "Files/Graphics/Display.h"
#include "Files/Graphics/Render.h"
#include "Files/Graphics_API/Graphics.h" // Graphics_SetViewDirty
#include "Files/Graphics/Draw.h" // Draw_InitCircleTable, Draw_SetColour
#include <cstdint>

// Drawing, view and window state that start-up prepares before any game data.
// Entry points of this area that the start-up sequence calls.

// Camera and view built-ins (pre-start).
void Camera_RegisterBuiltins();
// The GUI layer back to its defaults: no GUI size set, maximising off
// (before a data file is loaded).
void Display_ResetGuiSettings();
// The rectangle (left, top, right, bottom) of the view being drawn: the
// current view area (a camera's view sets it too).
void Draw_GetViewRect(float out[4]);
// Whether a camera is active whose view is not a plain two-dimensional one.
bool Camera_ActiveIsNot2D();
// Sets the view of a rectangle through the default camera (data files of
// major version 2 or more).
void Camera_SetupView(float x, float y, float w, float h, float angle);
// The drawing-state byte a surface target saves at push and restores at pop:
// the sprite view-culling switch.
uint8_t Draw_GetTargetStateByte();
void Draw_SetTargetStateByte(uint8_t state);
// Whether the GUI is being drawn, and the GUI view that the last popped
// target restores then.
bool Draw_IsDrawingGui();
void Draw_RestoreGuiView();
