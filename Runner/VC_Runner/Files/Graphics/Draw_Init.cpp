/*
 * Gives start-up and surface-target code small entry points to the GUI settings, the view area and
 * the culling switch, each reading or writing shared globals or passing straight on to the
 * renderer.
 */
#include "Files/Graphics/Draw_Init.h"

#include "Files/Graphics/Camera.h"
#include "Files/IO/IO_Input.h"
#include "Files/Sprite/Sprite_Draw.h"
#include "Orvane.h"

// The GUI size goes back to "none set", maximising off.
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

void Draw_GetViewRect(float out[4])
{
    const ViewArea& v = Graphics_GetViewArea();
    out[0] = v.x;
    out[1] = v.y;
    // The view area stores a size while callers get edges: x 10 with w 100 gives a right edge of
    // 110.
    out[2] = v.x + v.w;
    out[3] = v.y + v.h;
}

bool Camera_ActiveIsNot2D()
{
    const CCamera* c = g_CameraManager.active;
    // No active camera counts as two-dimensional.
    return c && !c->m_is2D;
}

void Camera_SetupView(float x, float y, float w, float h, float angle)
{
    Render_SetViewAreaThroughCamera(x, y, w, h, angle);
}

uint8_t Draw_GetTargetStateByte()
{
    return g_NoViewCulling;
}

void Draw_SetTargetStateByte(uint8_t state)
{
    g_NoViewCulling = state;
}

bool Draw_IsDrawingGui()
{
    return g_InGuiPass;
}

void Draw_RestoreGuiView()
{
    Render_ApplyGuiTransform();
}
