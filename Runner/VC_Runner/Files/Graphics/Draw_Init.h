#pragma once
#include "Files/Graphics_API/Graphics.h" // Graphics_SetViewDirty
#include <cstdint>

// Drawing, view and window state that start-up prepares before any game data.
// Entry points of this area that the start-up sequence calls; each does
// nothing until the area is built.

// Circle precision 24 and its table (pre-start).
void Draw_InitCircleTable();
// Window and input defaults of the drawing part (pre-start).
void Window_InitDefaults();
// Camera and view built-ins (pre-start).
void Camera_RegisterBuiltins();
// The GUI layer back to its defaults: no GUI size set, maximising off
// (before a data file is loaded).
void Display_ResetGuiSettings();
// Display, window and drawing built-ins ("Graphic..").
void Graphics_RegisterFunctions();
// The current drawing colour.
void Draw_SetColour(uint32_t colour);
// Stand-in: the drawing state fills these once it is built: the drawing
// colour word (alpha on top), the drawing alpha (0..1), the four corner
// colours of a quad for a colour and alpha (alpha x 255 clamped, truncated,
// in the top byte; the corner ids in the low red and blue bits while the
// corner-id setting is on), that setting, and the rectangle (left, top,
// right, bottom) of the view being drawn, here the current view area.
uint32_t Draw_GetColour();
float Draw_GetAlpha();
void Draw_SetAlpha(float alpha);
void Draw_QuadColours(uint32_t colour, float alpha, uint32_t out[4]);
bool Draw_CornerIdsEnabled();
void Draw_SetCornerIds(bool on);
void Draw_GetViewRect(float out[4]);
// Stand-in: the camera code fills this: whether a camera is active whose
// view is not a plain two-dimensional one (none is, until cameras exist).
bool Camera_ActiveIsNot2D();
// Stand-in: the camera code fills this: sets the view of a rectangle through
// the active camera (data files of major version 2 or more); until cameras
// exist it sets the view area.
void Camera_SetupView(float x, float y, float w, float h, float angle);
// Stand-in: the drawing state fills these: the drawing-state byte a surface
// target saves and restores, whether the GUI is being drawn, and the GUI
// view that the last popped target restores then (kept here until then).
uint8_t Draw_GetTargetStateByte();
void Draw_SetTargetStateByte(uint8_t state);
bool Draw_IsDrawingGui();
void Draw_RestoreGuiView();
// The mouse position of a device in room coordinates.
float Window_MouseRoomX(int32_t device);
float Window_MouseRoomY(int32_t device);

// The draw of a frame: every view (or the room once without views).
void Draw_AllViews();
// Room start: cameras for the room and the application surface fitted to it.
void Draw_RoomStart();
// Draws one tile (the whole tile word: index, mirror, flip, rotate) of a
// tileset, and a room layer's tilemap element, at a depth.
struct CLayer;
struct CLayerTilemapElement;
void Render_DrawTile(int32_t tileset, uint32_t tileData, int32_t frame, float x, float y, float depth);
void Render_DrawTilemap(CLayer* layer, CLayerTilemapElement* element, float x, float y, float depth);
