// Surfaces: the table, the target stack, clears, pixel read-back and write,
// and the drawing workers.
#include "Files/Graphics_API/Surface.h"

#include "Files/Base/Console.h"
#include "Files/Code/Error.h"
#include "Files/Graphics/Camera.h"
#include "Files/Graphics/Draw_Init.h"
#include "Files/Graphics/TexturePage.h"
#include "Files/Graphics_API/DeviceTexture.h"
#include "Files/Graphics_API/Graphics.h"
#include "Files/Graphics_API/Graphics_Batch.h"
#include "Files/Graphics_API/TexturedQuad.h"
#include "Files/Runner/Header.h"
#include "Files/Shader/Shader.h"
#include "Host/Graphics.h"
#include "Orvane.h"
#include "Platform/Bitmap.h"
#include "Platform/CHashMap.h"
#include "Platform/MemoryManager.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace
{
// One surface target that slot 0 pushed: what its pop restores.
struct SurfaceStackEntry
{
    // The viewport as it was before the push, in the order x, y, width, height.
    int32_t viewport[4] = {};
    ViewArea view;
    float viewMatrix[16] = {};
    float projectionMatrix[16] = {};
    int32_t camera = -1; // -1: the view came from the view area; -2: its camera was destroyed
    uint8_t drawState = 0;
    // All the slots are saved, not just slot 0, so that a pop also undoes second targets set after
    // the push.
    int32_t bound[kSurfaceTargetSlots] = {};
};

struct SurfaceState
{
    // Maps an id to its record. The table holds plain pointers, and RemoveRecord is what deletes
    // them.
    CHashMap<int32_t, SurfaceRecord*, IntKeyTraits> table{8};
    // The id to try next. It moves on after each creation, so a freed id is not handed out again
    // straight away.
    uint32_t counter = 0;
    // The surface set on each slot, with -1 for none.
    int32_t bound[kSurfaceTargetSlots] = {-1, -1, -1, -1};
    SurfaceStackEntry stack[kSurfaceStackSize];
    int32_t depth = 0;
    // The last viewport asked for, kept even without a device. Pushes save it and Graphics_Clear
    // compares it with the target's size.
    int32_t viewport[4] = {};
};
SurfaceState s_surf;

bool IsApplicationSurface(int32_t id)
{
    return uint32_t(id) == g_RunGlobals.applicationSurface;
}

// Surface_GetWidth and Surface_GetHeight answer from these globals for the application surface, so
// each path that creates, resizes or loses it has to come through here. Other ids are ignored.
void SetApplicationPending(int32_t id, int32_t w, int32_t h)
{
    if (!IsApplicationSurface(id)) return;
    g_RunGlobals.applicationSurfaceWidth = w;
    g_RunGlobals.applicationSurfaceHeight = h;
}

// Drops the table entry before the record is deleted, so the table never holds a dangling pointer.
// The texture is not freed here; SurfaceFreeTexture has to run first if the record still has one.
void RemoveRecord(int32_t id)
{
    SurfaceRecord* r = s_surf.table.Find(id);
    s_surf.table.Remove(id);
    delete r;
}

bool IsBound(int32_t id)
{
    for (int32_t b : s_surf.bound)
        if (b == id) return true;
    return false;
}

// The host texture a device texture renders into (made when missing).
HostTexture* TargetView(DeviceTexture* t)
{
    if (!t) return nullptr;
    if (!t->views) SetupD3DTexture(t, 0, nullptr, 0, 0);
    if (!t->views) return nullptr;
    // A multisampled copy takes precedence, because drawing goes there and is resolved into the
    // plain texture afterwards.
    return t->views->multisampled ? t->views->multisampled : t->views->texture;
}

void SurfaceFreeTexture(int32_t id)
{
    SurfaceRecord* r = Surface_Get(id);
    if (!r) return;
    // The texture must not be freed while it is the current target, so the top of the stack is
    // popped first.
    if (IsBound(id) && s_surf.depth > 0) Surface_PopTarget();
    // Set as a second target with no target 0 pushed, it has no entry to
    // pop: its slots let it go, or its texture could never be freed.
    if (s_surf.depth == 0)
        for (int32_t slot = 1; slot < kSurfaceTargetSlots; ++slot)
            if (s_surf.bound[slot] == id)
            {
                s_surf.bound[slot] = -1;
                Graphics_SetRenderTarget(slot, nullptr);
            }
    // Records keep -1 when they have no texture, so a second call finds nothing to free.
    if (r->texture >= 0) Texture_Free(r->texture);
    r->texture = -1;
}

// The rectangle clipped to a w x h texture: false when nothing is left.
struct Clip
{
    int32_t x, y, w, h; // on the texture
    int32_t dx, dy;     // where it sits in the requested rectangle
};
bool ClipRect(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t tw, uint32_t th, Clip* out)
{
    // The far edges are summed in 64 bits, since x + w can pass the int range. For x = -3, w = 10
    // on a texture 5 wide the edges -3 and 7 clip to 0 and 5, giving a width of 5 that starts 3
    // pixels into the requested rectangle.
    int64_t x0 = x, y0 = y, x1 = int64_t(x) + w, y1 = int64_t(y) + h;
    x0 = std::max<int64_t>(x0, 0);
    y0 = std::max<int64_t>(y0, 0);
    x1 = std::min<int64_t>(x1, tw);
    y1 = std::min<int64_t>(y1, th);
    // Zero and negative sizes end up here as well, so callers can rely on a clip of at least 1 x
    // 1.
    if (x1 - x0 < 1 || y1 - y0 < 1) return false;
    *out = {int32_t(x0), int32_t(y0), int32_t(x1 - x0), int32_t(y1 - y0), int32_t(x0 - x), int32_t(y0 - y)};
    return true;
}

struct ColouredVertex
{
    float x, y, z;
    uint32_t colour;
};
// DrawClearQuad asks for 16 bytes per vertex and writes through this struct, so the two sizes have
// to agree.
static_assert(sizeof(ColouredVertex) == 16);

// The quad clear of a partial viewport: one strip over the whole viewport.
void DrawClearQuad(uint32_t colour, float depth)
{
    // The corners run from -1 to 1 and fill the viewport just because Graphics_Clear has set all
    // three matrices to identity.
    auto* v = static_cast<ColouredVertex*>(Vertex_AllocVerts(kPrimTriangleStrip, nullptr, 16, 4));
    v[0] = {-1, -1, depth, colour};
    v[1] = {-1, 1, depth, colour};
    v[2] = {1, -1, depth, colour};
    v[3] = {1, 1, depth, colour};
    // Drawn at once, since the caller restores states, matrices and shader right afterwards.
    Vertex_FlushBatch();
}
} // namespace

// ---------------------------------------------------------------------------
// The table.

int32_t Surface_Create(int32_t width, int32_t height, int32_t id, int32_t format)
{
    SurfaceRecord* r = nullptr;
    if (id == -1)
    {
        // The search skips ids that are still in the table, so the counter may run on past
        // occupied ones.
        uint32_t candidate = s_surf.counter;
        while (s_surf.table.Contains(int32_t(candidate))) ++candidate;
        r = new SurfaceRecord;
        r->id = candidate;
        id = int32_t(candidate);
        s_surf.counter = candidate + 1;
        s_surf.table.Insert(id, r);
    }
    else
    {
        // The record's texture is overwritten further down, so an existing surface must have given
        // up its old one first, as Surface_Resize does.
        r = Surface_Get(id);
        if (!r) return -1;
    }
    int32_t slot = -1;
    if (width > 0 && height > 0 && Surface_IsValidFormat(format))
    {
        slot = Texture_CreateRenderTarget(uint32_t(width), uint32_t(height), true, uint32_t(format));
        // The device is asked now, so a size or format it refuses fails here.
        DeviceTexture* t = Texture_GetSlot(slot) ? Texture_GetSlot(slot)->texture : nullptr;
        // Without a device there is nothing to ask, and the surface is accepted with just its
        // texture slot.
        if (g_pGraphicsDevice && !TargetView(t))
        {
            Texture_Free(slot);
            slot = -1;
        }
    }
    // Failure removes the record whether it was new or already there, so a failed resize makes the
    // surface cease to exist. For the application surface the reported size falls back to 1 x 1.
    if (slot < 0)
    {
        SetApplicationPending(id, 1, 1);
        RemoveRecord(id);
        return -1;
    }
    r->texture = slot;
    r->width = uint32_t(width);
    r->height = uint32_t(height);
    SetApplicationPending(id, width, height);
    return id;
}

bool Surface_Exists(int32_t id)
{
    return Surface_Get(id) != nullptr;
}

SurfaceRecord* Surface_Get(int32_t id)
{
    SurfaceRecord** r = s_surf.table.FindValue(id);
    return r ? *r : nullptr;
}

int32_t Surface_GetWidth(int32_t id)
{
    // The application surface reports its size from the globals, even when the table has no record
    // for it.
    if (IsApplicationSurface(id)) return g_RunGlobals.applicationSurfaceWidth;
    const SurfaceRecord* r = Surface_Get(id);
    return r ? int32_t(r->width) : -1;
}

int32_t Surface_GetHeight(int32_t id)
{
    if (IsApplicationSurface(id)) return g_RunGlobals.applicationSurfaceHeight;
    const SurfaceRecord* r = Surface_Get(id);
    return r ? int32_t(r->height) : -1;
}

int32_t Surface_GetTexture(int32_t id)
{
    const SurfaceRecord* r = Surface_Get(id);
    return r ? r->texture : -1;
}

// Gives 0 when there is no surface or no texture; 0 is not a valid surface format, so it cannot be
// mistaken for one.
int32_t Surface_GetFormat(int32_t id)
{
    const SurfaceRecord* r = Surface_Get(id);
    const TexturePage* p = r ? Texture_GetSlot(r->texture) : nullptr;
    return p && p->texture ? int32_t(p->texture->format) : 0;
}

int32_t Surface_GetCount()
{
    return s_surf.table.GetCount();
}

void Surface_GetIds(std::vector<int32_t>& ids)
{
    // The ids are added after whatever the vector already holds, and just the added part is
    // sorted. The sort gives a steady order that does not depend on the hash table.
    const size_t first = ids.size();
    for (const auto& e : s_surf.table)
        ids.push_back(e.k);
    std::sort(ids.begin() + ptrdiff_t(first), ids.end());
}

bool Surface_IsValidFormat(int32_t format)
{
    return format == 6 || (format >= 9 && format <= 15);
}

bool Surface_IsFormatSupported(int32_t format)
{
    // Every format the device can hold is a blendable, sampled render target
    // on GL 3.3 except rgba4, which core GL does not render into.
    return Surface_IsValidFormat(format) && format != 11;
}

const char* Surface_GetFormatName(int32_t format)
{
    return Surface_IsValidFormat(format) ? Texture_FormatName(uint32_t(format)) : "surface_unknown";
}

void Surface_Free(int32_t id, bool force)
{
    // The application surface is kept unless the caller forces it.
    if (IsApplicationSurface(id) && !force) return;
    if (!Surface_Get(id)) return;
    // Batched drawing may still use this texture, so it is sent before the texture goes.
    Vertex_FlushBatch();
    // The texture goes first, because SurfaceFreeTexture finds it through the record that the next
    // line deletes.
    SurfaceFreeTexture(id);
    RemoveRecord(id);
}

void Surface_FreeAll()
{
    // Works from a copy of the ids, since removing records changes the table. The counter is not
    // reset, so later surfaces carry on with higher ids.
    std::vector<int32_t> ids;
    Surface_GetIds(ids);
    for (int32_t id : ids) SurfaceFreeTexture(id);
    for (int32_t id : ids) RemoveRecord(id);
    g_RunGlobals.applicationSurface = RunnerGlobals::kNoApplicationSurface;
}

int32_t Surface_Resize(int32_t id, int32_t width, int32_t height)
{
    // A surface deeper in the stack counts too: a later pop would make it the target again.
    if (Surface_IsInUse(id))
    {
        Error_Raise("Surface in use via surface_set_target(). It can not be resized until it has been removed from "
                    "the surface stack.");
        return 0;
    }
    Vertex_FlushBatch();
    SurfaceRecord* r = Surface_Get(id);
    if (!r) return 0;
    // The old texture is given up here because Surface_Create overwrites the record's slot. The id
    // stays the same, and the new texture is made in format 6.
    if (r->texture >= 0) Texture_Free(r->texture);
    r->texture = -1;
    r->width = 0;
    SetApplicationPending(id, 1, 1);
    return Surface_Create(width, height, id, 6) >= 0 ? 1 : 0;
}

bool Surface_IsInUse(int32_t id)
{
    if (IsBound(id)) return true;
    // Entries at or above the depth are leftovers of earlier pushes and are not looked at.
    for (int32_t i = 0; i < s_surf.depth; ++i)
        for (int32_t b : s_surf.stack[i].bound)
            if (b == id) return true;
    return false;
}

// ---------------------------------------------------------------------------
// The target stack.

bool Surface_PushTarget(int32_t slot, int32_t id)
{
    if (slot < 0 || slot >= kSurfaceTargetSlots) return false;
    const bool changed = id != s_surf.bound[slot];
    // Without a device (a headless run) the stack is kept all the same, so a
    // game's sets and resets balance; only nothing is drawn.
    if (changed) Vertex_FlushBatch();
    SurfaceRecord* r = Surface_Get(id);
    if (!r)
    {
        Error_Raise("Trying to set a surface target that does not exist.");
        return false;
    }
    // The surface may exist while its texture does not; the push is then refused before anything
    // has been saved.
    TexturePage* page = Texture_GetSlot(r->texture);
    if (!page || !page->texture) return false;
    if (s_surf.depth >= kSurfaceStackSize)
    {
        Error_Raise("Surface stack is full - ensure surface_reset_target() is called for each surface_set_target().");
        return false;
    }
    // Slots above 0 make no stack entry of their own. They are undone by the pop of the slot 0
    // entry beneath them, which saved all the slots.
    if (slot > 0)
    {
        if (!changed) return true;
        s_surf.bound[slot] = id;
        return Graphics_SetRenderTarget(slot, page->texture);
    }
    SurfaceStackEntry& e = s_surf.stack[s_surf.depth];
    std::memcpy(e.viewport, s_surf.viewport, sizeof e.viewport);
    // With cameras, the active one is what the pop brings back.
    const CCamera* active = g_Header.newGeneration ? Camera_GetActive(g_CameraManager) : nullptr;
    if (active)
    {
        e.view =
            ViewArea{active->m_viewX, active->m_viewY, active->m_viewW, active->m_viewH, active->m_angle};
        std::memcpy(e.viewMatrix, active->m_view, sizeof e.viewMatrix);
        std::memcpy(e.projectionMatrix, active->m_proj, sizeof e.projectionMatrix);
        e.camera = active->m_id;
    }
    else
    {
        // Without an active camera the view area is what gets saved, and -1 tells the pop to
        // rebuild the view from it.
        e.view = Graphics_GetViewArea();
        e.camera = -1;
    }
    e.drawState = Draw_GetTargetStateByte();
    // The slots have to be copied before the new id is stored below, or the pop would find nothing
    // to go back to.
    std::memcpy(e.bound, s_surf.bound, sizeof e.bound);
    ++s_surf.depth;
    // Setting the current surface again still adds an entry, so each set can be matched by a
    // reset, but the device is left as it is.
    if (!changed) return true;
    if (!Graphics_PushRenderTarget())
    {
        Error_Raise("surface stack is full - ensure surface_reset_target() is called for each surface_set_target().");
        return false;
    }
    if (!Graphics_SetRenderTarget(0, page->texture)) return false;
    // The viewport and view cover the whole new target. Without this, drawing would still be laid
    // out for the size of the previous one.
    Graphics_SetViewport(0, 0, int32_t(r->width), int32_t(r->height));
    if (g_Header.newGeneration)
        Camera_SetupView(0, 0, float(r->width), float(r->height), 0);
    else
        Graphics_SetViewArea(0, 0, float(r->width), float(r->height), 0);
    s_surf.bound[0] = id;
    return true;
}

bool Surface_PopTarget()
{
    if (s_surf.depth < 1)
    {
        Error_Raise("Unbalanced surface stack. you are trying to pop a surface that has not been set.");
        return false;
    }
    const SurfaceStackEntry& e = s_surf.stack[s_surf.depth - 1];
    // If the saved slots equal the current ones, the matching push changed nothing on the device,
    // and neither the target nor the view needs restoring.
    const bool changed = std::memcmp(e.bound, s_surf.bound, sizeof e.bound) != 0;
    if (changed)
    {
        // What was batched belongs to the surface being left, so it is drawn before the target
        // changes.
        Vertex_FlushBatch();
        Graphics_PopRenderTarget();
    }
    --s_surf.depth;
    std::memcpy(s_surf.bound, e.bound, sizeof e.bound);
    Draw_SetTargetStateByte(e.drawState);
    // When the last surface comes off during GUI drawing, the GUI's own view is what has to
    // return, not the view saved by the push.
    if (Draw_IsDrawingGui() && s_surf.depth == 0)
    {
        Draw_RestoreGuiView();
        return true;
    }
    if (!changed) return true;
    Graphics_SetViewport(e.viewport[0], e.viewport[1], e.viewport[2], e.viewport[3]);
    if (!g_Header.newGeneration)
    {
        Graphics_SetViewArea(e.view.x, e.view.y, e.view.w, e.view.h, e.view.angle);
        return true;
    }
    // Cameras are looked up by id rather than kept as pointers, since one may have been destroyed
    // while the surface was set.
    CCamera* camera = e.camera >= 0 ? Camera_Find(g_CameraManager, e.camera) : nullptr;
    if (!camera)
    {
        Camera_SetupView(e.view.x, e.view.y, e.view.w, e.view.h, e.view.angle);
        // A destroyed camera's matrices still describe the view it drew.
        if (e.camera == -2) camera = Camera_GetActive(g_CameraManager);
        if (!camera) return true;
    }
    // The saved matrices are put back as well as the camera, because they may have been changed
    // since the push.
    g_CameraManager.active = camera;
    Camera_SetViewMat(camera, e.viewMatrix);
    Camera_SetProjMat(camera, e.projectionMatrix);
    Camera_Apply(camera);
    return true;
}

int32_t Surface_GetTarget()
{
    return s_surf.bound[0];
}

// A slot out of range gives -1, the same answer as an empty slot.
int32_t Surface_GetTargetExt(int32_t slot)
{
    return slot >= 0 && slot < kSurfaceTargetSlots ? s_surf.bound[slot] : -1;
}

int32_t Surface_GetStackDepth()
{
    return s_surf.depth;
}

// Has to be called when a camera is destroyed. Marking its entries -2 lets Surface_PopTarget tell
// a lost camera, whose saved matrices still count, from an entry that had none.
void Surface_ForgetCamera(int32_t camera)
{
    for (int32_t i = 0; i < s_surf.depth; ++i)
        if (s_surf.stack[i].camera == camera) s_surf.stack[i].camera = -2;
}

// ---------------------------------------------------------------------------
// Viewport and clear.

void Graphics_SetDeviceViewport(int32_t x, int32_t y, int32_t w, int32_t h)
{
    int32_t* v = s_surf.viewport;
    v[0] = x;
    v[1] = y;
    v[2] = w;
    v[3] = h;
    if (HostGraphicsDevice* d = g_pGraphicsDevice)
    {
        d->SetViewport(float(x), float(y), float(w), float(h), 0.0f, 1.0f);
        // The scissor is reset with the viewport because StateManager_Flush turns scissoring on in
        // each rasteriser state; a stale rectangle would cut off drawing. The far edges are x + w
        // and y + h.
        d->SetScissorRect(x, y, x + w, y + h);
    }
}

void Graphics_GetDeviceViewport(int32_t out[4])
{
    std::memcpy(out, s_surf.viewport, sizeof s_surf.viewport);
}

// The rectangle is not remembered, so the next Graphics_SetDeviceViewport replaces it with the
// full viewport.
void Graphics_SetScissorRect(int32_t x, int32_t y, int32_t w, int32_t h)
{
    if (HostGraphicsDevice* d = g_pGraphicsDevice) d->SetScissorRect(x, y, x + w, y + h);
}

// Bit 1 of the flags clears colour and bit 2 clears depth. A viewport that covers the whole target
// uses the device's own clear; a smaller one is cleared by drawing a quad. The third argument is
// not used.
void Graphics_Clear(uint32_t colour, float depth, uint32_t, uint32_t flags)
{
    HostGraphicsDevice* d = g_pGraphicsDevice;
    if (!d || flags == 0) return;
    // What is batched was drawn before the clear.
    Vertex_FlushBatch();
    HostTexture* colours[kSurfaceTargetSlots] = {};
    DeviceTexture* targets[kSurfaceTargetSlots] = {};
    int32_t count = 0;
    uint32_t tw = 0, th = 0;
    for (int32_t i = 0; i < kSurfaceTargetSlots; ++i)
    {
        DeviceTexture* t = Graphics_GetRenderTarget(i);
        HostTexture* view = TargetView(t);
        if (!view) continue;
        // The first target found gives the size the viewport is compared with. Empty slots are
        // skipped, so the arrays are packed and their index is not the slot number.
        if (count == 0)
        {
            tw = t->width;
            th = t->height;
        }
        targets[count] = t;
        colours[count++] = view;
    }
    HostTexture* depthView = nullptr;
    if (count > 0)
    {
        DeviceTexture* dt = Graphics_GetDepthTarget();
        if (dt && TargetView(dt)) depthView = dt->views->depth;
    }
    else
    {
        // No target of ours is bound: the window's image is.
        HostTexture* window = d->GetBackBuffer();
        if (!window) return;
        colours[count++] = window;
        tw = window->desc.width;
        th = window->desc.height;
    }
    const int32_t* vp = s_surf.viewport;
    if (vp[0] == 0 && vp[1] == 0 && uint32_t(vp[2]) == tw && uint32_t(vp[3]) == th)
    {
        // The device clears whole targets with every channel written.
        if (flags & 1)
        {
            // The colour has red in its lowest byte and alpha in its highest: 0xFF0000FF is opaque
            // red, or 1, 0, 0, 1.
            const float rgba[4] = {float(colour & 0xFF) / 255.0f, float((colour >> 8) & 0xFF) / 255.0f,
                                   float((colour >> 16) & 0xFF) / 255.0f, float(colour >> 24) / 255.0f};
            for (int32_t i = 0; i < count; ++i) d->ClearRenderTarget(colours[i], rgba);
        }
        if ((flags & 2) && depthView) d->ClearDepthStencil(depthView, 3, 1.0f, 0);
        return;
    }
    // A partial viewport: the clear is drawn, so only the viewport changes.
    float world[16], view[16], projection[16], identity[16];
    Matrix_Get(MATRIX_WORLD, world);
    Matrix_Get(MATRIX_VIEW, view);
    Matrix_Get(MATRIX_PROJECTION, projection);
    Matrix_Identity(identity);
    // Identity matrices let the quad's corners serve directly as viewport corners. The old ones
    // were copied above and are put back after drawing.
    Matrix_SetMatrices(identity, identity, identity);
    // The states below go straight to the back end, so the cache does not know of them. Restoring
    // the record afterwards keeps the cache's idea of what was last sent true.
    StateManager_SaveState();
    // Culling, alpha test and blending go off, so that none of them can hold back or mix the clear
    // colour.
    StateManager_SetRenderState(8, 0);
    StateManager_SetRenderState(5, 0);
    StateManager_SetRenderState(12, 0);
    // A depth-only clear still draws the quad, but with a colour mask of 0, so the picture is
    // untouched.
    StateManager_SetRenderState(24, (flags & 1) ? 15 : 0);
    if (flags & 2)
    {
        // The depth test has to be on for depth to be written at all. The comparison is set too,
        // so that the one the game uses does not decide where the clear lands.
        StateManager_SetRenderState(1, 1);
        StateManager_SetRenderState(9, 8);
        StateManager_SetRenderState(4, 1);
    }
    else
        StateManager_SetRenderState(1, 0);
    ShaderRecord* current = Shader_GetCurrent();
    ShaderRecord* pending = Shader_GetPending();
    // The quad is drawn without the game's shader, which might place or colour it otherwise. The
    // committed and the pending shader are separate, so both are remembered.
    if (current)
    {
        Shader_SetPending(nullptr);
        Shader_Commit();
    }
    const uint32_t c = colour;
    if (count > 1 && targets[0])
    {
        // Each target is cleared on its own, with the other slots emptied, since one quad is not
        // relied on to fill several targets. The push and pop around it bring back the full set.
        for (int32_t i = 0; i < count; ++i)
        {
            if (!Graphics_PushRenderTarget()) break;
            for (int32_t s = 1; s < kSurfaceTargetSlots; ++s) Graphics_SetRenderTarget(s, nullptr);
            Graphics_SetRenderTarget(0, targets[i]);
            Graphics_SetDeviceViewport(vp[0], vp[1], vp[2], vp[3]);
            DrawClearQuad(c, depth);
            Graphics_PopRenderTarget();
        }
    }
    else
        DrawClearQuad(c, depth);
    Matrix_SetMatrices(world, view, projection);
    Graphics_SetViewDirty();
    StateManager_RestoreState();
    if (current)
    {
        Shader_SetPending(current);
        Shader_Commit();
    }
    // Comes last, because committing the current shader had to overwrite the pending one; a shader
    // set but not yet committed thus survives the clear.
    Shader_SetPending(pending);
}

// ---------------------------------------------------------------------------
// Read-back and write.

uint8_t* Graphics_ReadTexturePixels(DeviceTexture* texture, int32_t x, int32_t y, int32_t w, int32_t h)
{
    // Batched drawing may go into this very texture, so it has to reach the device before the
    // pixels are read.
    Vertex_FlushBatch();
    HostGraphicsDevice* d = g_pGraphicsDevice;
    if (!texture || !d) return nullptr;
    Clip c;
    if (!ClipRect(x, y, w, h, texture->width, texture->height, &c)) return nullptr;
    Graphics_EnsureDeviceTexture(texture, true, 0, nullptr, 0, 0);
    if (!texture->views || !texture->views->texture) return nullptr;
    const size_t bpp = size_t(Texture_BytesPerPixel(int32_t(texture->format)));
    // The buffer has the size of the requested rectangle, not the clipped one, so a pixel's place
    // in it does not depend on the clipping.
    const size_t pitch = size_t(w) * bpp;
    auto* out = static_cast<uint8_t*>(MemoryManager::AllocRaw(pitch * size_t(h), __FILE__, __LINE__, true));
    if (!out) return nullptr;
    // The clipped part is read to where it belongs in the buffer. With x = -2, w = 4 and 4 bytes
    // per pixel, the pitch is 16 and each row starts 8 bytes in.
    const HostHResult hr = d->ReadTexture(texture->views->texture, uint32_t(c.x), uint32_t(c.y), uint32_t(c.w),
                                          uint32_t(c.h), out + size_t(c.dy) * pitch + size_t(c.dx) * bpp,
                                          uint32_t(pitch));
    Graphics_CheckHResult(hr, "GR_D3D_Context->Map", __FILE__, __LINE__);
    // The caller owns the buffer and frees it with MemoryManager::Free.
    return out;
}

uint8_t* Graphics_GetTextureData(DeviceTexture* texture, int32_t x, int32_t y, int32_t w, int32_t h)
{
    return Graphics_ReadTexturePixels(texture, x, y, w, h);
}

void Graphics_WriteTexturePixels(const void* pixels, DeviceTexture* texture, int32_t x, int32_t y, int32_t w,
                                 int32_t h)
{
    Vertex_FlushBatch();
    HostGraphicsDevice* d = g_pGraphicsDevice;
    if (!pixels || !texture || !d) return;
    Clip c;
    if (!ClipRect(x, y, w, h, texture->width, texture->height, &c)) return;
    // An anti-aliased target's earlier drawing is resolved now, so that the
    // next resolve does not copy it over the pixels written here.
    Graphics_EnsureDeviceTexture(texture, true, -1, nullptr, 0, 0);
    if (!texture->views || !texture->views->texture) return;
    const size_t bpp = size_t(Texture_BytesPerPixel(int32_t(texture->format)));
    const size_t pitch = size_t(w) * bpp;
    // The source is laid out for the requested rectangle, so the rows and pixels clipped off at
    // the top and left are stepped over. The pitch stays that of the full width.
    const auto* src = static_cast<const uint8_t*>(pixels) + size_t(c.dy) * pitch + size_t(c.dx) * bpp;
    Graphics_CheckHResult(d->UpdateTexture(texture->views->texture, 0, uint32_t(c.x), uint32_t(c.y), uint32_t(c.w),
                                           uint32_t(c.h), src, uint32_t(pitch)),
                          "GR_D3D_Context->UpdateSubresource", __FILE__, __LINE__);
    // Drawing into the target goes to its multisampled copy, resolved over
    // the texture afterwards: the pixels go there too, or they would be lost.
    if (HostTexture* samples = texture->views->multisampled)
        Graphics_CheckHResult(d->CopyToSamples(samples, texture->views->texture, uint32_t(c.x), uint32_t(c.y),
                                               uint32_t(c.w), uint32_t(c.h)),
                              "GR_D3D_Context->CopySubresourceRegion", __FILE__, __LINE__);
}

uint8_t* Graphics_GrabScreenRect(int32_t x, int32_t y, int32_t* w, int32_t* h, int32_t* format)
{
    Vertex_FlushBatch();
    HostGraphicsDevice* d = g_pGraphicsDevice;
    HostTexture* back = Graphics_ResolveBackBuffer();
    // Set before the checks, so the caller has a format even when no pixels come back.
    if (format) *format = 6;
    if (!d || !back || !w || !h) return nullptr;
    const GraphicsSizes& sizes = Graphics_GetSizes();
    Clip c;
    // The rectangle is clipped to the window's size. One that lies wholly outside gives null, and
    // one partly outside gives a buffer of the full size asked for, which the caller frees.
    if (!ClipRect(x, y, *w, *h, sizes.windowW, sizes.windowH, &c)) return nullptr;
    const size_t pitch = size_t(*w) * 4;
    auto* out = static_cast<uint8_t*>(MemoryManager::AllocRaw(pitch * size_t(*h), __FILE__, __LINE__, true));
    if (!out) return nullptr;
    Graphics_CheckHResult(d->ReadTexture(back, uint32_t(c.x), uint32_t(c.y), uint32_t(c.w), uint32_t(c.h),
                                         out + size_t(c.dy) * pitch + size_t(c.dx) * 4, uint32_t(pitch)),
                          "GR_D3D_Context->Map", __FILE__, __LINE__);
    return out;
}

bool Graphics_GetBackBufferPixel(int32_t x, int32_t y, uint32_t* result)
{
    *result = 0;
    // Reads a 1 x 1 rectangle, so a position outside the window fails in the clipping and leaves
    // the result at 0.
    int32_t w = 1, h = 1, format = 0;
    uint8_t* p = Graphics_GrabScreenRect(x, y, &w, &h, &format);
    if (!p) return false;
    std::memcpy(result, p, 4);
    MemoryManager::Free(p);
    return true;
}

TBitmap* GR_Surface_Screenshot_Part(int32_t id, int32_t x, int32_t y, int32_t w, int32_t h)
{
    const SurfaceRecord* r = Surface_Get(id);
    const TexturePage* page = r ? Texture_GetSlot(r->texture) : nullptr;
    if (!g_pGraphicsDevice || !page || !page->texture || w < 1 || h < 1) return nullptr;
    Vertex_FlushBatch();
    const int32_t format = int32_t(page->texture->format);
    // The rows are copied below at 4 bytes per pixel with no conversion, so another format is
    // refused.
    if (format != 6)
    {
        g_pDebugConsole->Output("GR_Surface_Screenshot_Part - can't add surface with format %s, must be %s\n",
                                Surface_GetFormatName(format), "surface_rgba8unorm");
        return nullptr;
    }
    // Only reported: the grab goes on, and Graphics_ReadTexturePixels clips the rectangle.
    if (x < 0 || y < 0 || int64_t(x) + w > int64_t(r->width) || int64_t(y) + h > int64_t(r->height))
        g_pDebugConsole->Output("Trying to grab data from outside surface bounds: x = %d, y = %d, w = %d, h = %d\n", x,
                                y, w, h);
    uint8_t* pixels = Graphics_ReadTexturePixels(page->texture, x, y, w, h);
    auto* bitmap = new TBitmap;
    bitmap->SetFormat(7);
    bitmap->SetWidth(w);
    bitmap->SetHeight(h);
    // Rows are locked and copied one by one because the bitmap's rows need not lie together as
    // they do in the pixel buffer. If nothing could be read, the rows are filled with zeros and
    // the caller still gets a bitmap.
    for (int32_t row = 0; row < h; ++row)
    {
        uint8_t* at = nullptr;
        int32_t stride = 0;
        bitmap->Lock(row, &at, &stride);
        if (at)
        {
            if (pixels)
                std::memcpy(at, pixels + size_t(row) * size_t(w) * 4, size_t(w) * 4);
            else
                std::memset(at, 0, size_t(w) * 4);
        }
        bitmap->Unlock(0);
    }
    MemoryManager::Free(pixels);
    return bitmap;
}

// ---------------------------------------------------------------------------
// Drawing.

void Surface_Draw(int32_t id, float x, float y)
{
    // A surface that does not exist draws nothing and raises no error; Surface_DrawPartExt does
    // raise one.
    if (const SurfaceRecord* r = Surface_Get(id)) Texture_Draw(r->texture, x, y);
}

void Surface_DrawExt(int32_t id, float x, float y, float xscale, float yscale, float angle, uint32_t colour,
                     float alpha)
{
    if (const SurfaceRecord* r = Surface_Get(id))
        Texture_DrawExt(r->texture, 0, 0, x, y, xscale, yscale, angle * 0.017453292f, colour, alpha);
}

void Surface_DrawGeneral(int32_t id, float left, float top, float width, float height, float x, float y,
                         float xscale, float yscale, float angle, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4,
                         float alpha)
{
    if (const SurfaceRecord* r = Surface_Get(id))
        Texture_DrawGeneral(r->texture, left, top, width, height, x, y, xscale, yscale, angle * 0.017453292f, c1, c2,
                            c3, c4, alpha);
}

void Surface_DrawPartExt(int32_t id, float left, float top, float width, float height, float x, float y,
                         float xscale, float yscale, uint32_t colour, float alpha)
{
    const SurfaceRecord* r = Surface_Get(id);
    if (!r)
    {
        Error_Raise("Trying to use non-existing surface.");
        return;
    }
    Texture_DrawPart(r->texture, left, top, width, height, x, y, xscale, yscale, 0, colour, alpha);
}

void Surface_DrawStretchedExt(int32_t id, float x, float y, float w, float h, uint32_t colour, float alpha)
{
    const SurfaceRecord* r = Surface_Get(id);
    // Written as !(w > 0) so that NaN is turned away along with zero and negative sizes. The width
    // and height tests keep the divisions below from dividing by zero.
    if (!r || !(w > 0) || !(h > 0) || r->width < 1 || r->height < 1) return;
    // The size asked for becomes a scale: a surface 64 wide stretched to 128 is drawn at 2.
    Texture_DrawExt(r->texture, 0, 0, x, y, w / float(r->width), h / float(r->height), 0, colour, alpha);
}

void Surface_DrawTiledExt(int32_t id, float x, float y, float xscale, float yscale, uint32_t colour, float alpha)
{
    const SurfaceRecord* r = Surface_Get(id);
    if (!r) return;
    float v[4];
    // The rectangle comes back as left, top, right and bottom, while the tiling call takes a width
    // and height, hence the subtractions.
    Draw_GetViewRect(v);
    Texture_DrawTiled(r->texture, 0, 0, x, y, xscale, yscale, true, true, v[0], v[1], v[2] - v[0], v[3] - v[1], colour,
                      alpha);
}

// Draws the source rectangle as a quad into the current target. The destination record supplies
// just the size of the view, so the caller must already have set that surface as the target.
void Surface_CopyRect(SurfaceRecord* destination, int32_t x, int32_t y, DeviceTexture* source, int32_t sx,
                      int32_t sy, int32_t w, int32_t h)
{
    if (!destination || !source || source->width == 0 || source->height == 0) return;
    Vertex_FlushBatch();
    float world[16], view[16], projection[16];
    Matrix_Get(MATRIX_WORLD, world);
    Matrix_Get(MATRIX_VIEW, view);
    Matrix_Get(MATRIX_PROJECTION, projection);
    // One unit equals one pixel of the destination, so x, y, w and h can be used directly as
    // corners.
    Win32_SetView2D(0, 0, float(destination->width), float(destination->height), 0);
    const float iw = 1.0f / float(source->width), ih = 1.0f / float(source->height);
    // The far edges in 64 bits: a script's rectangle may end past the int range.
    const float l = float(x), t = float(y), r = float(int64_t(x) + w), b = float(int64_t(y) + h);
    // Source positions become fractions of the texture: sx = 16 on a texture 64 wide gives 0.25.
    // All four corners are opaque white, which leaves the colours unchanged.
    Texture_EmitQuad(source, l, t, r, t, r, b, l, b, float(sx) * iw, float(sy) * ih, float(int64_t(sx) + w) * iw,
                     float(int64_t(sy) + h) * ih, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF);
    // The quad has to be drawn before the matrices are put back, or it would be drawn with the
    // game's view.
    Vertex_FlushBatch();
    Matrix_SetMatrices(world, view, projection);
    Graphics_SetViewDirty();
    const int32_t* vp = s_surf.viewport;
    Graphics_SetDeviceViewport(vp[0], vp[1], vp[2], vp[3]);
}
