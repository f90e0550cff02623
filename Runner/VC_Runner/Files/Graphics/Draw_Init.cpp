#include "Files/Graphics/Draw_Init.h"
#include "Files/Sprite/Sprite_Skeleton.h"

#include "Files/IO/IO_Input.h"
#include "Orvane.h"

void Draw_InitCircleTable() {}

void Window_InitDefaults() {}

void Camera_RegisterBuiltins() {}

// Stand-in: the drawing area fills this registrar; until then it registers
// only the skeleton built-ins, which sit in its category.
void Graphics_RegisterFunctions()
{
    Skeleton_RegisterFunctions();
}

// Stand-in: the GUI size kept with the engine's globals goes back to "none
// set"; the drawing code adds its maximise scales and offsets, the window's
// scale factors and the GUI-changed flag here when it is built.
void Display_ResetGuiSettings()
{
    RunnerGlobals& g = g_RunGlobals;
    g.guiWidth = -1;
    g.guiHeight = -1;
    g.guiSizeSet = 0;
    g.guiMaximiseMode = -1;
    g.guiScaleX = g.guiScaleY = 1.0f;
    g.guiOffsetX = g.guiOffsetY = 2147483648.0f;
}

void Draw_SetColour(uint32_t) {}

// Stand-in: the window-to-room mapping through the views fills these; until
// it is built a room position is the device's window position.
float Window_MouseRoomX(int32_t device)
{
    return float(IO_GetDeviceMouseRawX(device));
}

float Window_MouseRoomY(int32_t device)
{
    return float(IO_GetDeviceMouseRawY(device));
}

void Draw_AllViews() {}

void Draw_RoomStart() {}

// Stand-in: tiles and tilemaps are drawn by the drawing work, which fills
// these two with their quads; the built-ins that call them check their
// arguments already.
void Render_DrawTile(int32_t, uint32_t, int32_t, float, float, float) {}
void Render_DrawTilemap(CLayer*, CLayerTilemapElement*, float, float, float) {}
