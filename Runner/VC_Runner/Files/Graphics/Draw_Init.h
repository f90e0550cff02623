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
// The mouse position of a device in room coordinates.
float Window_MouseRoomX(int32_t device);
float Window_MouseRoomY(int32_t device);

// The draw of a frame: every view (or the room once without views).
void Draw_AllViews();
// Room start: cameras for the room and the application surface fitted to it.
void Draw_RoomStart();
// The application surface fitted to the current room (saved-game load).
void Render_FitApplicationSurface();
// The camera table of a saved game: s32 slot count, then per slot s32 0
// (empty) or 1 and the camera's record. With checkOnly the section is walked
// and nothing changes; false when it is damaged.
class IBuffer;
void Camera_SerialiseAll(IBuffer* buffer);
bool Camera_DeserialiseAll(IBuffer* buffer, bool checkOnly);
// Draws one tile (the whole tile word: index, mirror, flip, rotate) of a
// tileset, and a room layer's tilemap element, at a depth.
struct CLayer;
struct CLayerTilemapElement;
void Render_DrawTile(int32_t tileset, uint32_t tileData, int32_t frame, float x, float y, float depth);
void Render_DrawTilemap(CLayer* layer, CLayerTilemapElement* element, float x, float y, float depth);
