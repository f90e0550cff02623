#include "Files/Graphics/Draw_Init.h"

#include "Files/IO/IO_Input.h"
#include "Orvane.h"

#include <algorithm>

void Draw_InitCircleTable() {}

void Window_InitDefaults() {}

void Camera_RegisterBuiltins() {}

void Graphics_RegisterFunctions() {}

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

namespace
{
struct DrawStateStandIn
{
    uint32_t colour = 0xFF000000;
    float alpha = 1.0f;
    bool cornerIds = false;
    uint8_t targetState = 0;
};
DrawStateStandIn s_draw;
} // namespace

void Draw_SetColour(uint32_t colour)
{
    s_draw.colour = colour;
}

uint32_t Draw_GetColour()
{
    return s_draw.colour;
}

float Draw_GetAlpha()
{
    return s_draw.alpha;
}

void Draw_SetAlpha(float alpha)
{
    s_draw.alpha = alpha;
}

void Draw_QuadColours(uint32_t colour, float alpha, uint32_t out[4])
{
    const float a = std::clamp(alpha * 255.0f, 0.0f, 255.0f);
    const uint32_t c = (colour & 0xFFFFFF) | uint32_t(a) << 24;
    out[0] = out[1] = out[2] = out[3] = c;
    if (s_draw.cornerIds)
    {
        // Top-left both bits clear, top-right red, bottom-right blue, bottom-left both.
        out[0] = c & ~0x10001u;
        out[1] = (c & ~0x10000u) | 0x1u;
        out[2] = (c & ~0x1u) | 0x10000u;
        out[3] = c | 0x10001u;
    }
}

bool Draw_CornerIdsEnabled()
{
    return s_draw.cornerIds;
}

void Draw_SetCornerIds(bool on)
{
    s_draw.cornerIds = on;
}

void Draw_GetViewRect(float out[4])
{
    const ViewArea& v = Graphics_GetViewArea();
    out[0] = v.x;
    out[1] = v.y;
    out[2] = v.x + v.w;
    out[3] = v.y + v.h;
}

bool Camera_ActiveIsNot2D()
{
    return false;
}

void Camera_SetupView(float x, float y, float w, float h, float angle)
{
    Graphics_SetViewArea(x, y, w, h, angle);
}

uint8_t Draw_GetTargetStateByte()
{
    return s_draw.targetState;
}

void Draw_SetTargetStateByte(uint8_t state)
{
    s_draw.targetState = state;
}

bool Draw_IsDrawingGui()
{
    return false;
}

void Draw_RestoreGuiView() {}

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
