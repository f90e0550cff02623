// One frame of the current room: Pre-draw, the views (or the room once),
// Post-draw, the application surface into the window, the GUI events and the
#include "Files/Debug/Profiler.h"
// cursor, in that fixed order.

#include "Files/Code/Error.h"
#include "Files/Graphics/Camera.h"
#include "Files/Graphics/Display.h"
#include "Files/Graphics/Render.h"
#include "Files/Graphics/TexturePage.h"
#include "Files/Graphics_API/Graphics_Batch.h"
#include "Files/Graphics_API/Surface.h"
#include "Files/IO/IO_Input.h"
#include "Files/Object/Instance.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Main.h"
#include "Files/Shader/Shader.h"
#include "Files/Sprite/Sprite.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Draw.h"
#include "Orvane.h"
#include "Platform/Timing.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

// Carries the application surface's state from one frame to the next. ApplicationSurfaceFrame
// brings it up to date before anything is drawn, and Render_FitApplicationSurface reads the
// created size.
ApplicationSurfaceState g_AppSurface;
// Pixels of the application surface per unit of a view port. Render_UpdateViews computes it from
// the visible ports, and DrawViews multiplies by it when it places a view that has no surface of
// its own.
PortScale g_PortScale;
// True only while the three GUI draw events of Render_DrawAllViews run.
bool g_InGuiPass = false;

namespace
{
// Microseconds spent in view clears and in popping the application surface.
int64_t g_ClearTime = 0;
// Window pixels to GUI units. Both functions that install a GUI transform rewrite it and
// Render_WindowToGui reads it. It starts as the identity, so before the first GUI pass window
// coordinates come back unchanged.
float s_guiInverse[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

bool SurfaceExists(int32_t id)
{
    return id >= 0 && Surface_Exists(id);
}

int32_t SurfaceCreate(int32_t w, int32_t h)
{
    return Surface_Create(w, h, -1, 6);
}

// The size of a surface that has its device texture; false otherwise.
bool SurfaceSize(int32_t id, int32_t* w, int32_t* h)
{
    // A negative id is never looked up. On failure *w and *h stay as the caller left them.
    const SurfaceRecord* r = id >= 0 ? Surface_Get(id) : nullptr;
    if (!r || !Texture_GetDeviceTexture(r->texture)) return false;
    *w = Surface_GetWidth(id);
    *h = Surface_GetHeight(id);
    return true;
}

// Runs the pending work of the run loop between draw passes. It does not itself name the vertex
// batch: code that needs its vertices out before a state change calls Vertex_FlushBatch.
void Flush()
{
    Run_ProcessPending();
}

void ClearTarget(uint32_t colour, uint32_t flags)
{
    const int64_t start = Timing_GetTime();
    Render_ClearTarget(colour, flags);
    g_ClearTime += Timing_GetTime() - start;
}

void PlainViewArea(float x, float y, float w, float h)
{
    if (Camera_NewGeneration())
        Render_SetViewAreaThroughCamera(x, y, w, h, 0);
    else
        Graphics_SetViewArea(x, y, w, h, 0);
}

// Settles the application surface and its size for the coming frame, in a fixed order: free it if
// switched off, recall an earlier size, create it if missing, then apply a waiting resize. It has
// to run before Render_UpdateViews, which derives the port scale from the size left here.
void ApplicationSurfaceFrame(int32_t W, int32_t H)
{
    RunnerGlobals& g = g_RunGlobals;
    // With the surface off, the size globals follow the back buffer, so viewport and scale code
    // can use them without asking whether a surface exists.
    if (!g.useApplicationSurface)
    {
        g.applicationSurfaceWidth = W;
        g.applicationSurfaceHeight = H;
        if (SurfaceExists(int32_t(g.applicationSurface)))
        {
            Surface_Free(int32_t(g.applicationSurface), true);
            g.applicationSurface = RunnerGlobals::kNoApplicationSurface;
        }
        g_AppSurface.wasEnabled = false;
        return;
    }
    // Only on the change from off to on. The branch above has overwritten the size with the
    // window's meanwhile, so the remembered one is put back. A remembered width of 0 or less means
    // there is none to recall.
    if (!g_AppSurface.wasEnabled && g.applicationSurfaceRememberedWidth > 0)
    {
        g.applicationSurfaceWidth = g.applicationSurfaceRememberedWidth;
        g.applicationSurfaceHeight = g.applicationSurfaceRememberedHeight;
    }
    g_AppSurface.wasEnabled = true;
    const int32_t id = int32_t(g.applicationSurface);
    if (id < 0 || !SurfaceExists(id))
    {
        // If creation fails the id stays as it was: this frame draws straight into the window, and
        // the next frame tries again.
        const int32_t made = SurfaceCreate(g.applicationSurfaceWidth, g.applicationSurfaceHeight);
        if (made >= 0)
        {
            g.applicationSurface = uint32_t(made);
            g_AppSurface.createdWidth = g.applicationSurfaceWidth;
            g_AppSurface.createdHeight = g.applicationSurfaceHeight;
        }
    }
    // Comes after creation, so a surface made in this same frame also takes the waiting size. At
    // this point the frame has not yet pushed the surface as its target.
    if (g_AppSurface.resizePending)
    {
        g_AppSurface.resizePending = false;
        Surface_Resize(int32_t(g.applicationSurface), g_AppSurface.pendingWidth, g_AppSurface.pendingHeight);
        g.applicationSurfaceWidth = g_AppSurface.pendingWidth;
        g.applicationSurfaceHeight = g_AppSurface.pendingHeight;
    }
}

// Draws the visible views in slot order. Each one picks its target and viewport, then its view
// area, then draws, then undoes what it set. The room must not be null, and Render_UpdateViews
// must have run for the views' positions and the port scale.
void DrawViews(CRoom* room)
{
    const bool ng = Camera_NewGeneration();
    if (room->m_clearViewBackground) Render_ClearWindowColour();
    for (int32_t i = 0; i < ROOM_SLOTS; ++i)
    {
        // Set before the visibility test, so after the loop it names the last slot.
        // Render_DrawAllViews puts it back to 0 at the end of the frame.
        g_RunGlobals.viewCurrent = i;
        CView& v = room->m_views[i];
        if (!v.visible) continue;
        // Events and scripts run while the view is drawn, so the scale is put back afterwards and
        // the next view starts from the same one.
        const PortScale saved = g_PortScale;
        bool pushed = false;
        int32_t sw = 0, sh = 0;
        // An id of -1, a surface that is gone and a surface without a device texture all fall
        // through to the port on the current target.
        if (v.surfaceId != -1 && SurfaceExists(v.surfaceId) && SurfaceSize(v.surfaceId, &sw, &sh))
        {
            // Vertices batched so far belong to the old target and must go out before it is
            // switched.
            Vertex_FlushBatch();
            if (ng) Camera_SetActiveById(g_CameraManager, v.cameraId);
            // The result decides whether the view pops at its end. A pop without its push, or the
            // reverse, would upset the stack depth that Render_DrawAllViews checks after
            // Post-draw.
            pushed = Surface_PushTarget(0, v.surfaceId);
            Graphics_SetViewport(0, 0, sw, sh);
        }
        else
        {
            const float sx = g_PortScale.x, sy = g_PortScale.y;
            // Scaled and then cut to whole pixels: a port at x 101 with scale 1.5 gives 151.5 and
            // starts at pixel 151.
            Graphics_SetViewport(int32_t(float(v.portX) * sx), int32_t(float(v.portY) * sy),
                                 int32_t(float(v.portW) * sx), int32_t(float(v.portH) * sy));
        }
        if (ng)
        {
            Camera_SetActiveById(g_CameraManager, v.cameraId);
            if (CCamera* c = g_CameraManager.active)
            {
                Camera_RunBeginScript(c);
                // The script may have destroyed the camera.
                Camera_Apply(Camera_Find(g_CameraManager, v.cameraId));
            }
        }
        else
        {
            Graphics_SetViewArea(v.viewX, v.viewY, v.viewW, v.viewH, v.angle);
        }
        // The clip rectangle follows from the view area or camera applied just above, so it can
        // only be read here.
        Render_DrawView(Graphics_GetViewClip());
        if (ng)
        {
            // Draw events may have made another camera active. The view's own camera is looked up
            // again by id for its end script, and then none stays active.
            Camera_SetActiveById(g_CameraManager, v.cameraId);
            Camera_RunEndScript(g_CameraManager.active);
            g_CameraManager.active = nullptr;
        }
        // After the end script, so that what the script draws still goes to the view's surface.
        if (pushed) Surface_PopTarget();
        g_PortScale = saved;
    }
    Vertex_FlushBatch();
}

// Shows the whole room across the whole application surface. Used when the room has its views
// switched off, and also when there is no room at all, so room may be null here.
void DrawRoomWithoutViews(CRoom* room)
{
    const bool ng = Camera_NewGeneration();
    g_RunGlobals.viewCurrent = 0;
    Vertex_FlushBatch();
    Graphics_SetViewport(0, 0, g_RunGlobals.applicationSurfaceWidth, g_RunGlobals.applicationSurfaceHeight);
    // Without a room the view is the application surface (a zero-sized view
    // would give the camera a singular projection).
    const float w = float(room ? room->m_width : g_RunGlobals.applicationSurfaceWidth);
    // A 640 x 360 room on a 1280 x 720 surface is therefore shown at twice its size, since the
    // viewport above does not depend on the room.
    const float h = float(room ? room->m_height : g_RunGlobals.applicationSurfaceHeight);
    if (ng)
    {
        Render_SetViewAreaThroughCamera(0, 0, w, h, 0);
        if (CCamera* c = g_CameraManager.active)
        {
            // The id is kept before the script runs because c may be gone afterwards. The lookup
            // by id then finds the camera or nothing.
            const int32_t id = c->m_id;
            Camera_RunBeginScript(c);
            Camera_Apply(Camera_Find(g_CameraManager, id));
        }
    }
    else
    {
        Graphics_SetViewArea(0, 0, w, h, 0);
    }
    Render_DrawView(Graphics_GetViewClip());
    if (ng)
    {
        // The end script belongs to the default camera, whatever camera the draw events left
        // active. The manager's own pointer stands in when the id finds nothing.
        CCamera* c = Camera_Find(g_CameraManager, g_DefaultCameraId);
        Camera_RunEndScript(c ? c : g_CameraManager.defaultCamera);
        g_CameraManager.active = nullptr;
    }
}

// Draws the cursor sprite in window pixels, whatever the GUI scale is. It replaces only the view
// matrix and relies on the viewport and projection that Render_ApplyGuiTransform has set.
void DrawCursor(int32_t W, int32_t H)
{
    CSprite* sprite = Sprite_Get(g_RunGlobals.cursorSprite);
    if (!sprite) return;
    float view[16];
    Matrix_Identity(view);
    // The projection is centred, so the window's top left corner lies at minus half its size. For
    // 1280 x 720 the shift is (-640, -360), which puts mouse position (0, 0) in that corner.
    view[12] = -float(W) / 2;
    view[13] = -float(H) / 2;
    view[14] = 16000;
    Matrix_Set(MATRIX_VIEW, view);
    Graphics_SetViewDirty();
    // The clip rectangle is still in GUI units while the cursor is placed in window pixels, so it
    // cannot be used to cull this draw. The earlier setting is put back after it.
    const uint8_t culling = g_NoViewCulling;
    g_NoViewCulling = 1;
    // Its frame is the game step's draw counter (advanced once per step, saved
    // with the game).
    sprite->Draw(float(g_RunGlobals.drawStep), float(Window_GetMouseWindowX()),
                 float(Window_GetMouseWindowY()), 1, 1, 0, 0xFFFFFF, 1);
    g_NoViewCulling = culling;
    Vertex_FlushBatch();
}

// Takes the window's corners back through the GUI view to get the clip rectangle in GUI units.
// With W 1280, tx -640 and sx 2, left is (-640 + 640) / 2 = 0 and right is (640 + 640) / 2 = 640.
// Rounding goes outwards so that partly covered units stay in. Neither scale may be 0, which
// Render_BuildGuiTransform ensures.
void GuiClip(int32_t W, int32_t H, float sx, float sy, float tx, float ty)
{
    ViewClipRect r;
    r.left = std::trunc(std::floor((-float(W) / 2 - tx) / sx));
    r.top = std::trunc(std::floor((-float(H) / 2 - ty) / sy));
    r.right = std::trunc(std::ceil((float(W) / 2 - tx) / sx));
    r.bottom = std::trunc(std::ceil((float(H) / 2 - ty) / sy));
    Graphics_SetViewClipRect(r);
    Graphics_SetViewDirty();
}
} // namespace

// Draws the room once into the current target: the clear, one draw event before the layers, the
// layers, and one draw event after them. The caller must already have set target, viewport and
// view area.
void Render_DrawView(const ViewClipRect& rect)
{
    ProfileScope profile(PROFILE_ENGINE, PROFILE_DRAW_THE_ROOM);
    Graphics_SetViewClipRect(rect);
    Graphics_SetViewDirty();
    if (CRoom* room = Room_GetCurrent())
    {
        // Bit 0 goes out only when the room shows its colour, while bits 1 and 2 go with every
        // clear: showing the colour alone gives 1 | 6 = 7, clearing the display alone gives 2 | 6
        // = 6. With neither set nothing is cleared.
        const uint32_t flags = (room->m_clearDisplay ? 2u : 0u) | (room->m_showColour ? 1u : 0u);
        if (flags) ClearTarget(room->m_colour | 0xFF000000, flags | 6);
    }
    Render_DrawEventThroughLayers(rect, 8, 72);
    Flush();
    Render_DrawLayers(rect);
    Flush();
    Render_DrawEventThroughLayers(rect, 8, 73);
    Flush();
}

// Scrolls a view after the object it follows when the new cameras are not in use. Without a target
// the view stays where it is.
void Render_FollowView(CView& v, CRoom* room)
{
    CInstance* target = Camera_FindTarget(v.object);
    if (!target) return;
    if (target->m_instanceFlags & INST_BBOX_DIRTY) target->ComputeBoundingBox(true);
    float x = v.viewX, y = v.viewY;
    // The target's position is floored first, so 100.7 counts as 100 and -0.5 as -1.
    Camera_Follow(std::floor(target->m_x), std::floor(target->m_y), v.viewW, v.viewH, float(v.hborder),
                  float(v.vborder), float(v.hspeed), float(v.vspeed), float(room->m_width), float(room->m_height), &x,
                  &y);
    v.viewX = x;
    v.viewY = y;
}

// Works in two passes: the first moves the views, the second hands their new positions to the
// window and measures the ports. It must run after ApplicationSurfaceFrame and before DrawViews.
void Render_UpdateViews()
{
    CRoom* room = Room_GetCurrent();
    if (!room) return;
    // Without views no mapping may be left from an earlier room. The port scale is not touched and
    // keeps the value the frame reset it to.
    if (!room->m_viewsEnabled)
    {
        for (int32_t i = 0; i < ROOM_SLOTS; ++i)
            Window_ClearViewMapping(i);
        return;
    }
    const bool ng = Camera_NewGeneration();
    for (int32_t i = 0; i < ROOM_SLOTS; ++i)
    {
        CView& v = room->m_views[i];
        if (!v.visible) continue;
        if (!ng)
        {
            Render_FollowView(v, room);
        }
        else if (v.cameraId != -1)
        {
            // The camera's update sees the view it belongs to as the current one. Outside of it
            // the current view is 0.
            g_RunGlobals.viewCurrent = i;
            Camera_Update(Camera_Find(g_CameraManager, v.cameraId));
            g_RunGlobals.viewCurrent = 0;
        }
    }
    // In 64 bits: a port's far edge may pass the 32-bit range.
    int64_t minX = 999999, maxX = -999999, minY = 999999, maxY = -999999;
    for (int32_t i = 0; i < ROOM_SLOTS; ++i)
    {
        const CView& v = room->m_views[i];
        // Cleared for hidden views too, so that a view switched off since the last frame leaves no
        // mapping behind.
        Window_ClearViewMapping(i);
        if (!v.visible) continue;
        Window_SetViewMapping(i, float(v.portX), float(v.portY), float(v.portW), float(v.portH), v.viewX, v.viewY,
                              v.viewW, v.viewH, v.angle, v.surfaceId, v.cameraId);
        minX = std::min<int64_t>(minX, v.portX);
        maxX = std::max(maxX, int64_t(v.portX) + v.portW);
        minY = std::min<int64_t>(minY, v.portY);
        maxY = std::max(maxY, int64_t(v.portY) + v.portH);
    }
    // Ports that span nothing along an axis keep scale 1 there: they are
    // drawn empty where they are, not at an infinite scale.
    auto scale = [](int32_t size, int64_t extent) { return extent != 0 ? float(size) / float(extent) : 1.0f; };
    // Two ports of 320 side by side span 640. On a surface 1280 wide that gives a scale of 2, and
    // the second port starts at pixel 640.
    g_PortScale.x = scale(g_RunGlobals.applicationSurfaceWidth, maxX - minX);
    g_PortScale.y = scale(g_RunGlobals.applicationSurfaceHeight, maxY - minY);
}

// Runs the whole frame. Between the push and the pop drawing goes to the application surface;
// Pre-draw, Post-draw, the GUI and the cursor go to the window. Later steps rely on the viewport,
// matrices and depth set by earlier ones, so the order matters.
void Render_DrawAllViews()
{
    CRoom* room = Room_GetCurrent();
    RunnerGlobals& g = g_RunGlobals;
    int32_t W, H;
    Graphics_GetBackBufferSize(&W, &H);
    const ViewClipRect window = {0, 0, float(W), float(H)};

    ApplicationSurfaceFrame(W, H);
    // Read once per frame: an event that switches the surface on or off changes nothing until the
    // next frame, and the steps below agree with each other.
    g_AppSurface.enabledAtFrameStart = g.useApplicationSurface;
    const bool surfaceOn = g_AppSurface.enabledAtFrameStart;

    Graphics_SetViewport(0, 0, W, H);
    PlainViewArea(0, 0, float(W), float(H));
    g_PortScale = {};

    const bool clearDisplay = room && room->m_clearDisplay;
    bool clearLater = false;
    // A result of true means the pass has already cleared the window before its first event.
    // Otherwise the clear is still owed. Without the surface it must happen now, as the views draw
    // into the window and a later clear would wipe them. With it, the clear can wait until just
    // before Post-draw.
    if (!Render_PreDrawThroughLayers(window, 8, 76, clearDisplay) && clearDisplay)
    {
        if (surfaceOn)
            clearLater = true;
        else
            Render_ClearWindowColour();
    }

    const bool pushed = surfaceOn && SurfaceExists(int32_t(g.applicationSurface)) &&
                        Surface_PushTarget(0, int32_t(g.applicationSurface));
    // After Pre-draw, whose events may still move views or change ports.
    Render_UpdateViews();
    if (room && room->m_viewsEnabled)
        DrawViews(room);
    else
        DrawRoomWithoutViews(room);
    if (pushed)
    {
        const int64_t start = Timing_GetTime();
        Surface_PopTarget();
        g_ClearTime += Timing_GetTime() - start;
    }

    // The views have left their own viewport and view area behind. Post-draw works in window
    // pixels at the default port scale.
    Graphics_SetViewport(0, 0, W, H);
    Graphics_SetViewArea(0, 0, float(W), float(H), 0);
    const PortScale saved = g_PortScale;
    g_PortScale = {};
    if (clearLater) Render_ClearWindowColour();
    Render_DrawEventThroughLayers(window, 8, 77);
    Flush();

    // A target left set by an event would receive the rest of the frame, so the frame ends here,
    // without application surface, GUI or cursor.
    if (Surface_GetStackDepth() != 0)
    {
        Error_Raise("Unbalanced surface stack. You MUST use surface_reset_target() for each set.");
        return;
    }
    g_PortScale = saved;
    // The layer passes leave the depth of their last layer set. What follows is drawn at depth 0.
    if (Camera_NewGeneration()) Win32_SetCurrentDepth(0);
    if (g.applicationSurfaceAutoDraw && surfaceOn)
        Render_DrawApplicationSurface(int32_t(g.applicationSurface), 0, 0, float(W), float(H),
                                      Graphics_GetKeepAspect(), true);

    g_InGuiPass = true;
    g.guiTransformInUse = true;
    Render_ApplyGuiTransform();
    const ViewClipRect gui = Graphics_GetViewClip();
    // The events run in this order, and each starts from the same clip rectangle in GUI units,
    // read once after the transform was applied.
    for (int32_t subtype : {74, 64, 75})
    {
        Render_DrawEventThroughLayers(gui, 8, subtype);
        Flush();
    }
    g_InGuiPass = false;

    DrawCursor(W, H);
    g.viewCurrent = 0;
}

// Sizes the back buffer to what the room shows: the room itself, or the far edges of its visible
// ports, but no more than the desktop.
void Render_FitApplicationSurface()
{
    CRoom* room = Room_GetCurrent();
    if (!room) return;
    int32_t w = room->m_width, h = room->m_height;
    if (room->m_viewsEnabled)
    {
        // Starting at 8 keeps the size above zero when no view is visible. The sums are made in 64
        // bits and then limited, since port position plus size can pass INT32_MAX.
        int64_t right = 8, bottom = 8;
        for (const CView& v : room->m_views)
            if (v.visible)
            {
                right = std::max(right, int64_t(v.portX) + v.portW);
                bottom = std::max(bottom, int64_t(v.portY) + v.portH);
            }
        w = int32_t(std::min<int64_t>(right, INT32_MAX));
        h = int32_t(std::min<int64_t>(bottom, INT32_MAX));
    }
    // A desktop size of 0 or less sets no limit.
    if (const int32_t dw = Graphics_GetDesktopWidth(); dw > 0) w = std::min(w, dw);
    if (const int32_t dh = Graphics_GetDesktopHeight(); dh > 0) h = std::min(h, dh);
    if (w == g_AppSurface.createdWidth && h == g_AppSurface.createdHeight) return;
    Graphics_SetBackBufferSize(w, h);
}

// Gives in out the x, y, width and height of the largest centred rectangle with the source's
// aspect inside the given one. A source of 640 x 360 in 1000 x 1000 would be 562.5 high, so it
// keeps the width and moves down by 218.75.
void Render_LetterboxRect(float sw, float sh, float x, float y, float w, float h, bool keepAspect, float out[4])
{
    out[0] = x;
    out[1] = y;
    out[2] = w;
    out[3] = h;
    // A source without area has no aspect ratio. It takes the full rectangle, and the divisions
    // below never see a zero.
    if (!keepAspect || sw <= 0 || sh <= 0) return;
    const float a = sw / sh, hFit = w / a;
    if (h > hFit)
    {
        out[3] = sh / sw * w;
        out[1] = y + (h - out[3]) / 2;
    }
    else if (hFit > h)
    {
        // The other case: 640 x 360 in 2000 x 900 would need a height of 1125, so the height is
        // kept, the width becomes 1600 and x moves by 200.
        out[2] = a * h;
        out[0] = x + (w - out[2]) / 2;
    }
}

// Stretches the surface into the given rectangle. With resetStates it is drawn without the current
// shader and with fixed render states, which are put back afterwards. Without it, whatever shader
// and states are current apply.
void Render_DrawApplicationSurface(int32_t surface, float x, float y, float w, float h, bool keepAspect,
                                   bool resetStates)
{
    Vertex_FlushBatch();
    int32_t sw, sh;
    // An application surface without a device texture is not drawn.
    if (!SurfaceSize(surface, &sw, &sh)) return;
    ShaderRecord* shader = nullptr;
    if (resetStates)
    {
        shader = Shader_GetCurrent();
        for (const auto& [state, value] : {std::pair{8, 0u}, {1, 0u}, {21, 0u}, {13, 0u}, {12, 0u}, {5, 0u}, {25, 0u}})
            StateManager_SetRenderState(state, value);
        Shader_SetPending(nullptr);
        Shader_Commit();
    }
    float r[4];
    Render_LetterboxRect(float(sw), float(sh), x, y, w, h, keepAspect, r);
    Surface_DrawStretchedExt(surface, r[0], r[1], r[2], r[3], 0xFFFFFF, 1);
    // The quad must go out while the states above still hold. Flushed later, it would be drawn
    // with the restored states and shader.
    Vertex_FlushBatch();
    if (resetStates)
    {
        g_RenderStateManager.ApplyAll();
        Shader_SetPending(shader);
        Shader_Commit();
    }
}

// Builds the view matrix that takes GUI units to pixels measured from the window's centre, and the
// inverse that takes window pixels to GUI units. Maximise mode 1 uses the scale and offset the
// game has set; the other modes fit the GUI into the rectangle of the application surface.
void Render_BuildGuiTransform(float view[16], float inverse[16], float* sx, float* sy, float* tx, float* ty)
{
    const RunnerGlobals& g = g_RunGlobals;
    Matrix_Identity(view);
    Matrix_Identity(inverse);
    int32_t W, H;
    Graphics_GetBackBufferSize(&W, &H);
    const bool surface = g.applicationSurface != RunnerGlobals::kNoApplicationSurface;
    // A negative GUI size means none was set: the application surface's size is used, or the
    // window's when there is no surface.
    const float gw = float(g.guiWidth >= 0 ? g.guiWidth : surface ? g.applicationSurfaceWidth : W);
    const float gh = float(g.guiHeight >= 0 ? g.guiHeight : surface ? g.applicationSurfaceHeight : H);
    int32_t l, t, r, b;
    Window_GetAppSurfaceRect(&l, &t, &r, &b);
    // With a rectangle of 1280 x 720 and a GUI of 640 x 360 the scale is 2 and the shift (-640,
    // -360). A GUI size of 0 gets scale 1 in place of a division by zero.
    if (g.guiMaximiseMode != 1)
    {
        *sx = gw > 0 ? float(r - l) / gw : 1.0f;
        *sy = gh > 0 ? float(b - t) / gh : 1.0f;
        *tx = -float(r - l) / 2;
        *ty = -float(b - t) / 2;
    }
    else
    {
        *tx = -std::floor(float(W) / 2);
        // This value marks an offset that is not set, so it is not added.
        if (g.guiOffsetX != 2147483648.0f) *tx += g.guiOffsetX;
        *ty = -std::floor(float(H) / 2);
        if (g.guiOffsetY != 2147483648.0f) *ty += g.guiOffsetY;
        *sx = g.guiScaleX;
        *sy = g.guiScaleY;
    }
    // A zero scale would make the inverse infinite: it counts as 1.
    if (*sx == 0) *sx = 1;
    if (*sy == 0) *sy = 1;
    view[0] = *sx;
    view[5] = *sy;
    view[12] = *tx;
    view[13] = *ty;
    view[14] = 16000;
    inverse[0] = 1 / *sx;
    inverse[5] = 1 / *sy;
    // Undoes centring, shift and scale in one step. For a window 1280 wide with tx -480 and sx 2
    // this is -(640 - 480) / 2 = -80, so window x 160 gives 160 / 2 - 80 = 0, the GUI's left edge.
    inverse[12] = -(float(W) / 2 + *tx) / *sx;
    inverse[13] = -(float(H) / 2 + *ty) / *sy;
    inverse[14] = -1;
}

// Sets up everything for drawing the GUI: viewport, projection, view, clip rectangle and the
// inverse for Render_WindowToGui.
void Render_ApplyGuiTransform()
{
    int32_t W, H;
    Graphics_GetBackBufferSize(&W, &H);
    Graphics_SetViewport(0, 0, W, H);
    float proj[16], view[16], sx, sy, tx, ty;
    // One unit is one window pixel, with the origin in the middle. The view's z of 16000 lies
    // between the near plane 1 and the far plane 32000.
    Matrix_BuildOrtho(proj, float(W), -float(Graphics_GetVerticalSign() * H), 1.0f, 32000.0f);
    Render_BuildGuiTransform(view, s_guiInverse, &sx, &sy, &tx, &ty);
    Matrix_SetMatrices(nullptr, view, proj);
    GuiClip(W, H, sx, sy, tx, ty);
}

// Renews only the view, the inverse and the clip rectangle, for a GUI size or scale that has
// changed. Viewport and projection must still be those of Render_ApplyGuiTransform.
void Render_UpdateGuiTransform()
{
    int32_t W, H;
    Graphics_GetBackBufferSize(&W, &H);
    float view[16], sx, sy, tx, ty;
    Render_BuildGuiTransform(view, s_guiInverse, &sx, &sy, &tx, &ty);
    Matrix_Set(MATRIX_VIEW, view);
    GuiClip(W, H, sx, sy, tx, ty);
}

// Answers for the GUI transform built last, so a changed GUI size counts only once one of the two
// functions above has run.
void Render_WindowToGui(float x, float y, float* gx, float* gy)
{
    const float* m = s_guiInverse;
    *gx = m[0] * x + m[4] * y + m[12];
    *gy = m[1] * x + m[5] * y + m[13];
}

void RenderStateBlock_Restore(const uint32_t block[9])
{
    // Entry i names the state whose value is in block[i], so the order here must match the order
    // in which the block is filled. A slot holding 0xCAFEBABE carries no value and leaves its
    // state alone.
    static const int32_t kStates[9] = {30, 25, 29, 28, 24, 4, 5, 10, 11};
    for (int32_t i = 0; i < 9; ++i)
        if (block[i] != 0xCAFEBABE) g_RenderStateManager.SetRenderState(kStates[i], block[i]);
}
