#include "Files/Graphics/Draw_Init.h"

#include "Files/Buffer/Buffer.h"
#include "Files/IO/IO_Input.h"
#include "Orvane.h"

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

// Stand-in: the drawing work fills this when the application surface exists.
void Render_FitApplicationSurface() {}

// Stand-in: the camera table of the view work fills these two. There are no
// cameras yet, so the table is saved empty, and a saved camera record (whose
// layout the camera work owns) cannot be read: such a section is refused.
void Camera_SerialiseAll(IBuffer* buffer)
{
    RValue none{0.0};
    buffer->Write(BUFFER_S32, &none);
}

bool Camera_DeserialiseAll(IBuffer* buffer, bool)
{
    const int32_t at = buffer->Position();
    RValue count;
    if (at + 4 > buffer->UsedSize() || buffer->Read(BUFFER_S32, &count) != BUFFER_OK) return false;
    const int32_t slots = int32_t(count.val);
    if (slots < 0 || int64_t(slots) * 4 > int64_t(buffer->UsedSize()) - buffer->Position())
    {
        buffer->Seek(0, at);
        return false;
    }
    for (int32_t i = 0; i < slots; ++i)
    {
        RValue flag;
        buffer->Read(BUFFER_S32, &flag);
        if (flag.val > 0.5)
        {
            buffer->Seek(0, at);
            return false;
        }
    }
    return true;
}

// Stand-in: tiles and tilemaps are drawn by the drawing work, which fills
// these two with their quads; the built-ins that call them check their
// arguments already.
void Render_DrawTile(int32_t, uint32_t, int32_t, float, float, float) {}
void Render_DrawTilemap(CLayer*, CLayerTilemapElement*, float, float, float) {}
