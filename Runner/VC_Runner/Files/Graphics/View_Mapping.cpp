/*
 * Converts points between the window and the room through a table of view mappings, each pairing a
 * view rectangle or camera with a port on the application surface. A window point first loses the
 * letterbox bars and is scaled to surface pixels, then is taken relative to the port and carried
 * into the room by the camera's inverse matrix or by scaling and rotating the view rectangle. Scan
 * chooses the view for a point, and Window_ToRoom adds fallbacks for points outside the views.
 * Results follow the mappings last stored by Window_SetViewMapping.
 */
#include "Files/Graphics/Camera.h"
#include "Files/Graphics/Display.h"
#include "Files/Graphics/Render.h"
#include "Files/IO/IO_Input.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Orvane.h"
#include "Win32/Win32.h"

#include <cmath>

ViewMapping g_ViewMapping;

namespace
{
// Nearest integer, halves to even (the rounding mode in force).
float Round(float v)
{
    return std::nearbyint(v);
}

float Trunc(float v)
{
    return std::trunc(v);
}

// A whole window position: NaN gives 0 and what lies past the 32-bit range
// its nearest end, where a plain conversion would be undefined.
int32_t Whole(float v)
{
    // NaN is the one value that does not equal itself.
    if (!(v == v)) return 0;
    if (v <= -2147483648.0f) return INT32_MIN;
    // The limit is 2147483648 because a float cannot hold INT32_MAX exactly; with >=, the
    // conversion below sees only values that fit.
    if (v >= 2147483648.0f) return INT32_MAX;
    return int32_t(v);
}

bool SurfaceInUse()
{
    return g_AppSurface.enabledAtFrameStart;
}

void ClientSize(float* cw, float* ch)
{
    const SharedRunnerBlock& b = Win32_GetSharedRunnerBlock();
    *cw = float(b.clientWidth);
    *ch = float(b.clientHeight);
}

void SurfaceSize(float* sw, float* sh)
{
    *sw = float(g_RunGlobals.applicationSurfaceWidth);
    *sh = float(g_RunGlobals.applicationSurfaceHeight);
}

// Null for an index out of range as well as for an inactive slot, so callers need a single test.
const ViewMappingSlot* Slot(int32_t slot)
{
    if (slot < 0 || slot >= kViewMappingSlots) return nullptr;
    const ViewMappingSlot& s = g_ViewMapping.slots[slot];
    return s.active ? &s : nullptr;
}

// Window point to pixels of the application surface (before the port).
void ToSurface(float wx, float wy, float* sx, float* sy)
{
    int32_t bx, by;
    Window_GetLetterbox(&bx, &by);
    float cw, ch, sw, sh;
    ClientSize(&cw, &ch);
    SurfaceSize(&sw, &sh);
    // Bars lie on both sides, hence twice the width. With a client 1000 wide, bars of 100, a
    // surface 400 wide and a port scale of 1, window x 500 becomes (500 - 100) * (400 / 800) =
    // 200.
    cw -= float(2 * bx);
    ch -= float(2 * by);
    // A minimised window has no client area: nothing to scale by.
    *sx = cw > 0 ? (wx - float(bx)) * (sw / cw) / g_PortScale.x : 0.0f;
    *sy = ch > 0 ? (wy - float(by)) * (sh / ch) / g_PortScale.y : 0.0f;
}

// Whether a slot may map the mouse: a room view 0..7 that is visible and
// draws to the application surface.
bool Suitable(int32_t i, const CRoom* room)
{
    const ViewMappingSlot* s = Slot(i);
    return s && i < 8 && room && room->m_views[i].visible && s->surfaceId == -1;
}

// Takes the point in both forms because the two camera generations test different things: the
// newer one compares surface pixels with the port, the older one room coordinates with the
// unrotated view rectangle. Right and bottom edges are excluded, so views lying side by side do
// not both claim the shared edge.
bool Contains(int32_t i, float wx, float wy, float rx, float ry)
{
    const ViewMappingSlot& s = g_ViewMapping.slots[i];
    if (Camera_NewGeneration())
    {
        float px, py;
        ToSurface(wx, wy, &px, &py);
        px = Trunc(px);
        py = Trunc(py);
        return px >= s.portX && px < s.portX + s.portW && py >= s.portY && py < s.portY + s.portH;
    }
    return rx >= s.viewX && rx < s.viewX + s.viewW && ry >= s.viewY && ry < s.viewY + s.viewH;
}

// Through the suitable slots from the highest down; the slot that contains
// the point, -1 when none (lowest: the lowest suitable slot, -2 none).
int32_t Scan(float wx, float wy, float* rx, float* ry, int32_t* lowest)
{
    const CRoom* room = Room_GetCurrent();
    *lowest = -2;
    for (int32_t i = 7; i >= 0; --i)
    {
        if (!Suitable(i, room)) continue;
        *lowest = i;
        // Set to zero because the conversion leaves its outputs untouched when the port has no
        // size.
        float x = 0, y = 0;
        Window_ToRoomThroughView(i, wx, wy, &x, &y);
        if (Contains(i, wx, wy, x, y))
        {
            *rx = x;
            *ry = y;
            return i;
        }
    }
    return -1;
}
} // namespace

void Window_InitDefaults()
{
    g_RunGlobals.useApplicationSurface = true;
    g_AppSurface.enabledAtFrameStart = true;
    // Clearing the active flag is enough: lookups go through Slot, which hides inactive entries
    // whatever else they still hold.
    for (ViewMappingSlot& s : g_ViewMapping.slots)
        s.active = 0;
    g_ViewMapping.count = 0;
}

void Window_SetViewMapping(int32_t slot, float portX, float portY, float portW, float portH, float viewX,
                           float viewY, float viewW, float viewH, float angle, int32_t surfaceId, int32_t cameraId)
{
    if (slot < 0 || slot >= kViewMappingSlots) return;
    ViewMappingSlot& s = g_ViewMapping.slots[slot];
    // Counted only when the slot was inactive, so setting the same slot again does not raise the
    // count.
    if (!s.active) ++g_ViewMapping.count;
    // The fields are filled by position, with the view before the port, while the parameters come
    // port first. A change to the struct's order must be matched here.
    s = {1, viewX, viewY, viewW, viewH, portX, portY, portW, portH, angle, surfaceId, cameraId};
}

void Window_ClearViewMapping(int32_t slot)
{
    if (slot < 0 || slot >= kViewMappingSlots) return;
    ViewMappingSlot& s = g_ViewMapping.slots[slot];
    // Clearing an inactive slot must not lower the count.
    if (s.active) --g_ViewMapping.count;
    s.active = 0;
}

void Window_GetLetterbox(int32_t* barX, int32_t* barY)
{
    *barX = *barY = 0;
    if (!Graphics_GetKeepAspect() || !SurfaceInUse()) return;
    float sw, sh;
    SurfaceSize(&sw, &sh);
    // An unsized surface has no aspect ratio; leaving here avoids dividing by zero.
    if (sw <= 0 || sh <= 0) return;
    int32_t bw, bh;
    Graphics_GetBackBufferSize(&bw, &bh);
    const float W = float(bw), H = float(bh), a = sw / sh;
    // A back buffer taller than the surface's shape gets bars above and below, otherwise left and
    // right. For a 400 by 200 surface the ratio is 2: an 800 by 600 buffer gives barY (600 - 400)
    // / 2 = 100, a 1000 by 400 buffer gives barX 100. Equal shapes give zero.
    if (H > W / a)
        *barY = int32_t(Trunc((H - W / a) * 0.5f));
    else
        *barX = int32_t(Trunc((W - a * H) * 0.5f));
}

void Window_GetAppSurfaceRect(int32_t* left, int32_t* top, int32_t* right, int32_t* bottom)
{
    int32_t bw, bh, bx, by;
    Graphics_GetBackBufferSize(&bw, &bh);
    Window_GetLetterbox(&bx, &by);
    *left = 0;
    *top = 0;
    *right = bw;
    *bottom = bh;
    if (bx == 0 && by == 0) return;
    float sw, sh;
    SurfaceSize(&sw, &sh);
    // The height cannot be zero here, since a bar is reported only for a surface with positive
    // sizes. For a 400 by 200 surface in an 800 by 600 buffer, top is 100 and bottom is 800 / 2 +
    // 100 = 500.
    const float a = sw / sh;
    if (by != 0)
    {
        *top = by;
        *bottom = int32_t(Trunc(float(bw) / a + float(by)));
    }
    else
    {
        *left = bx;
        *right = int32_t(Trunc(a * float(bh) + float(bx)));
    }
}

// When the slot is inactive or its port has no size, the outputs are not written. Callers must
// give them a value first.
void Window_ToRoomThroughView(int32_t slot, float wx, float wy, float* rx, float* ry)
{
    const ViewMappingSlot* s = Slot(slot);
    if (!s || s->portW == 0 || s->portH == 0) return;
    float sx, sy;
    ToSurface(wx, wy, &sx, &sy);
    const float px = Trunc(sx) - Trunc(s->portX), py = Trunc(sy) - Trunc(s->portY);
    if (Camera_NewGeneration())
    {
        CCamera* c = Camera_Find(g_CameraManager, s->cameraId);
        if (!c)
        {
            *rx = px;
            *ry = py;
            return;
        }
        // The inverse matrix is read just below and has to reflect the camera's latest changes.
        if (c->m_viewChanged) Camera_Rebuild(c);
        // Maps the port to -1..1: its left edge gives -1, its middle 0. The matrix is then applied
        // with depth 0 and without a divide by w.
        const float nx = 2 * px / s->portW - 1, ny = 2 * py / s->portH - 1;
        const float* m = c->m_invViewProj;
        *rx = Trunc(m[0] * nx + m[4] * ny + m[12] + 0.5f);
        *ry = Trunc(m[1] * nx + m[5] * ny + m[13] + 0.5f);
        return;
    }
    // From port pixels to view units: 200 pixels into a 640 wide port showing a 320 wide view
    // gives 100.
    const float vx = px * s->viewW / s->portW, vy = py * s->viewH / s->portH;
    if (std::fabs(s->angle) < 0.0001f)
    {
        *rx = Round(s->viewX + vx);
        *ry = Round(s->viewY + vy);
        return;
    }
    // Turns about the view's centre by the negated angle, undoing the turn made in
    // Window_RoomToWindow. At 90 degrees, a point 10 right of the centre lands 10 below it.
    const float r = -s->angle * 3.1415927f / 180.0f;
    const float dx = vx - s->viewW / 2, dy = vy - s->viewH / 2;
    const float cx = s->viewX + s->viewW / 2, cy = s->viewY + s->viewH / 2;
    *rx = Round(std::cos(r) * dx + cx + std::sin(r) * dy);
    *ry = Round(cy - std::sin(r) * dx + std::cos(r) * dy);
}

void Window_ToRoom(float wx, float wy, float* rx, float* ry)
{
    int32_t lowest;
    // Order of choice: the highest view containing the point, then the lowest suitable view, whose
    // mapping is extended past its edges, then the whole room stretched over the window.
    if (Scan(wx, wy, rx, ry, &lowest) >= 0) return;
    if (lowest >= 0)
    {
        Window_ToRoomThroughView(lowest, wx, wy, rx, ry);
        return;
    }
    int32_t bx, by;
    Window_GetLetterbox(&bx, &by);
    float cw, ch;
    ClientSize(&cw, &ch);
    cw -= float(2 * bx);
    ch -= float(2 * by);
    // Without a room the scale stays 1 and only the bars are subtracted.
    float s = 1, t = 1;
    if (const CRoom* room = Room_GetCurrent())
    {
        // A minimised window (no client area) maps onto the room's corner.
        s = cw > 0 ? float(room->m_width) / cw : 0.0f;
        t = ch > 0 ? float(room->m_height) / ch : 0.0f;
    }
    *rx = Trunc((wx - float(bx)) * s);
    *ry = Trunc((wy - float(by)) * t);
}

// Unlike Window_ToRoom, a point outside the views is not given to the lowest one; the result is
// then -1.
int32_t Window_ViewAtPoint(float wx, float wy)
{
    float rx, ry;
    int32_t lowest;
    return Scan(wx, wy, &rx, &ry, &lowest);
}

float Window_ViewMouseX(int32_t slot)
{
    // The raw position is also the starting value of the result, so an inactive slot returns
    // window coordinates. Both axes are needed because a rotated view mixes them.
    float x = float(IO_GetDeviceMouseRawX(0)), y = float(IO_GetDeviceMouseRawY(0));
    Window_ToRoomThroughView(slot, x, y, &x, &y);
    return x;
}

float Window_ViewMouseY(int32_t slot)
{
    float x = float(IO_GetDeviceMouseRawX(0)), y = float(IO_GetDeviceMouseRawY(0));
    Window_ToRoomThroughView(slot, x, y, &x, &y);
    return y;
}

// The rounded input is stored first and remains the answer when the slot is inactive, the view has
// no size or the camera is not found. Otherwise the result is in the port's own units, with no
// letterbox offset added.
void Window_RoomToWindow(int32_t slot, float x, float y, int32_t* ox, int32_t* oy)
{
    *ox = Whole(Round(x));
    *oy = Whole(Round(y));
    const ViewMappingSlot* s = Slot(slot);
    if (!s || s->viewW == 0 || s->viewH == 0) return;
    if (Camera_NewGeneration())
    {
        CCamera* c = Camera_Find(g_CameraManager, s->cameraId);
        if (!c) return;
        const float* m = c->m_viewProj;
        const float w = m[3] * x + m[7] * y + m[15];
        // Dividing by w gives -1..1 across the port, so 0 ends up at portX + portW / 2.
        const float cx = (m[0] * x + m[4] * y + m[12]) / w, cy = (m[1] * x + m[5] * y + m[13]) / w;
        *ox = Whole(Trunc((cx * 0.5f + 0.5f) * s->portW + s->portX));
        *oy = Whole(Trunc((cy * 0.5f + 0.5f) * s->portH + s->portY));
        return;
    }
    if (std::fabs(s->angle) < 0.01f)
    {
        *ox = Whole(Round(s->portX + (x - s->viewX) * s->portW / s->viewW));
        *oy = Whole(Round(s->portY + (y - s->viewY) * s->portH / s->viewH));
        return;
    }
    // Scales to port units first, then turns about the port's centre, which is why half the port
    // is subtracted here and added back afterwards.
    const float r = s->angle * 3.1415927f / 180.0f;
    const float dx = (x - s->viewX) * s->portW / s->viewW - s->portW / 2;
    const float dy = (y - s->viewY) * s->portH / s->viewH - s->portH / 2;
    *ox = Whole(Round(std::cos(r) * dx + s->portW / 2 + s->portX + std::sin(r) * dy));
    *oy = Whole(Round(s->portH / 2 + s->portY - std::sin(r) * dx + std::cos(r) * dy));
}

namespace
{
float MouseRoom(int32_t device, bool wantX)
{
    // A device outside 0..9 is read as device 0. Without a current room the raw window position is
    // returned.
    if (device < 0 || device > 9) device = 0;
    float x = float(IO_GetDeviceMouseRawX(device)), y = float(IO_GetDeviceMouseRawY(device));
    if (Room_GetCurrent()) Window_ToRoom(x, y, &x, &y);
    return wantX ? x : y;
}
} // namespace

float Window_MouseRoomX(int32_t device)
{
    return MouseRoom(device, true);
}

float Window_MouseRoomY(int32_t device)
{
    return MouseRoom(device, false);
}

int32_t Window_GetMouseWindowX()
{
    return IO_GetDeviceMouseRawX(0);
}

int32_t Window_GetMouseWindowY()
{
    return IO_GetDeviceMouseRawY(0);
}
