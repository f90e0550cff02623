/*
 * Keeps cameras in a growable table of pointers where a camera's slot number is its id, builds
 * their view and projection matrices and hands them to the graphics layer. An update runs the
 * camera's hook or, without one, moves its rectangle after a target instance and rebuilds;
 * applying first rebuilds a camera marked as changed. The manager's active, default and room view
 * pointers refer to cameras the table owns, so a camera must leave through Camera_Destroy or
 * CameraManager_Reset, which clear them. CameraManager_StartRoom makes the instance that hooks run
 * on, and has to come before numeric hooks can execute.
 */
#include "Files/Graphics/Camera.h"

#include "Files/Base/GC.h"
#include "Files/Base/ObjectModel.h"
#include "Files/Base/ObjectRuntime.h"
#include "Files/Buffer/Buffer.h"
#include "Files/Code/Error.h"
#include "Files/Graphics_API/Graphics.h"
#include "Files/Graphics_API/Surface.h"
#include "Files/Object/Event.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Object.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Runner/Header.h"
#include "Files/Script/Script.h"
#include "Libs/NumberText.h"

#include <cmath>
#include <cstring>

// The collector's view of a camera whose hooks hold methods: it marks the
// three hook values while the camera lives.
class Camera_GCProxy : public GCProxy
{
  public:
    explicit Camera_GCProxy(CCamera* camera) : GCProxy("Camera_GCProxy", true), m_pCamera(camera) {}
    bool Mark(uint32_t* liveBits, int64_t sizeBits) override
    {
        // When the base class answers false, the hooks are not visited again in this pass.
        if (!KXObjectBase::Mark(liveBits, sizeBits)) return false;
        if (m_pCamera)
        {
            GC_MarkValue(&m_pCamera->m_beginScript, this);
            GC_MarkValue(&m_pCamera->m_updateScript, this);
            GC_MarkValue(&m_pCamera->m_endScript, this);
        }
        return true;
    }

    // Not owned. ReleaseCamera sets it to null before deleting the camera, so a proxy that
    // outlives its camera marks no freed memory.
    CCamera* m_pCamera;
};

CCameraManager g_CameraManager;
// An id rather than a pointer: it is looked up at each use, so a destroyed default camera is
// simply not found. -1 means there is none.
int32_t g_DefaultCameraId = -1;

namespace
{
// The use counter that stamps the view matrix cache.
uint64_t g_CameraUseCounter = 0;
constexpr float kDegToRad = 0.017453292f;

// The view matrix cache: a camera record per view rectangle recently shown
// through a camera; m_target holds the use stamp (-1 empty).
CCamera* s_viewCache[16] = {};

// Frees the record only. Pointers to it in the manager and the table are left to the caller, as
// Camera_Destroy and CameraManager_Reset do.
void ReleaseCamera(CCamera* c)
{
    if (!c) return;
    if (c->m_pProxy)
    {
        // The collector frees the proxy once nothing holds it.
        c->m_pProxy->m_pCamera = nullptr;
        GC_RemoveFromRootContainer(c->m_pProxy);
        c->m_pProxy = nullptr;
    }
    delete c;
}

void Multiply(float out[16], const float a[16], const float b[16])
{
    Matrix_MultiplySafe(out, a, b);
}

// Recomputes what depends on both matrices: their product, its inverse and the 2D flag. Both
// setters end here, so a direct write to m_view or m_proj would leave these stale.
void Refresh(CCamera* c)
{
    Multiply(c->m_viewProj, c->m_view, c->m_proj);
    std::memcpy(c->m_invViewProj, c->m_viewProj, sizeof c->m_viewProj);
    Matrix_Invert(c->m_invViewProj);
    Camera_Update2DFlag(c);
}

bool IsMethod(const RValue& v)
{
    return v.Kind() == VALUE_OBJECT && v.pObj && v.pObj->m_kind == OBJECT_KIND_SCRIPTREF;
}

bool Live(const CInstance* i)
{
    return i && (i->m_instanceFlags & (INST_DEAD | INST_DEACTIVATED | INST_ROLLBACK_DESTROY)) == 0;
}
} // namespace

CCamera::CCamera() : m_beginScript(-1.0), m_endScript(-1.0), m_updateScript(-1.0)
{
    for (float* m : {m_proj, m_view, m_viewProj, m_invProj, m_invView, m_invViewProj})
        Matrix_Identity(m);
}

CCamera::~CCamera() = default;

bool Camera_NewGeneration()
{
    return g_Header.newGeneration;
}

// ---------------------------------------------------------------------------
// Table and record

namespace
{
// The new array starts zeroed, so the added slots read as free. Only pointers move, so a CCamera*
// held by a caller stays valid, but a pointer into the old table does not. The capacity must not
// be below the current one.
void Grow(CCameraManager& m, int32_t capacity)
{
    auto** table = new CCamera*[size_t(capacity)]();
    for (int32_t i = 0; i < m.capacity; ++i)
        table[i] = m.table[i];
    delete[] m.table;
    m.table = table;
    m.capacity = capacity;
}

void Store(CCameraManager& m, CCamera* c)
{
    // Doubling cannot grow a table of zero slots, so the first one is made here. After that a full
    // table goes 1, 2, 4, 8.
    if (m.capacity == 0) Grow(m, 1);
    int32_t slot = -1;
    for (int32_t i = std::max(0, m.firstFree); i < m.capacity; ++i)
        if (!m.table[i])
        {
            slot = i;
            break;
        }
    if (slot < 0)
    {
        // With both slots of a table of 2 taken, the camera gets slot 2, the first of the new
        // half, and the capacity becomes 4.
        slot = m.capacity;
        Grow(m, m.capacity * 2);
    }
    m.table[slot] = c;
    c->m_id = slot;
    m.lastFound = slot;
}
} // namespace

CCamera* Camera_Create(CCameraManager& m)
{
    auto* c = new CCamera();
    Store(m, c);
    return c;
}

// The table takes ownership of the camera. A negative id means the first free slot; otherwise the
// camera already holding the id is destroyed and replaced.
void Camera_InsertAt(CCameraManager& m, CCamera* camera, int32_t id)
{
    if (!camera) return;
    if (id < 0)
    {
        Store(m, camera);
        return;
    }
    // Doubles when that is enough, else leaves room past the id: from capacity 4, id 5 gives 8
    // slots and id 20 gives 36. An empty table asked for id 0 gets 16.
    if (id >= m.capacity) Grow(m, id < 2 * m.capacity ? 2 * m.capacity : id + 16);
    if (m.table[id]) Camera_Destroy(m, id);
    m.table[id] = camera;
    camera->m_id = id;
}

int32_t CameraManager_FindIndex(CCameraManager& m, int32_t id)
{
    if (id == -1) return -1;
    // The slot of the last hit is tried first, with its bounds, pointer and id checked again, so a
    // stale lastFound costs only the full scan below.
    if (m.lastFound >= 0 && m.lastFound < m.capacity && m.table[m.lastFound] && m.table[m.lastFound]->m_id == id)
        return m.lastFound;
    for (int32_t i = 0; i < m.capacity; ++i)
        if (m.table[i] && m.table[i]->m_id == id)
        {
            m.lastFound = i;
            return i;
        }
    return -1;
}

CCamera* Camera_Find(CCameraManager& m, int32_t id)
{
    if (id == -1) return nullptr;
    if (m.lastFound >= 0 && m.lastFound < m.capacity && m.table[m.lastFound] && m.table[m.lastFound]->m_id == id)
        return m.table[m.lastFound];
    // The short list of bound cameras is tried before the table. Its entries are dereferenced, so
    // it must never keep a deleted camera; Camera_Destroy clears them before the release.
    for (CCamera* c : m.viewCameras)
        if (c && c->m_id == id) return c;
    const int32_t slot = CameraManager_FindIndex(m, id);
    return slot >= 0 ? m.table[slot] : nullptr;
}

// Clears every manager pointer to the camera before deleting it, then empties the slot. The room
// views are bound again only after that, so the search cannot meet the freed record. An unknown id
// does nothing.
void Camera_Destroy(CCameraManager& m, int32_t id)
{
    const int32_t slot = CameraManager_FindIndex(m, id);
    if (slot < 0) return;
    CCamera* c = m.table[slot];
    if (m.active == c) m.active = nullptr;
    if (m.defaultCamera == c) m.defaultCamera = nullptr;
    for (CCamera*& cached : m.viewCameras)
        if (cached == c) cached = nullptr;
    Surface_ForgetCamera(c->m_id);
    ReleaseCamera(c);
    m.table[slot] = nullptr;
    if (m.lastFound == slot) m.lastFound = -1;
    CameraManager_BindRoomViews(m);
}

CCamera* Camera_GetActive(CCameraManager& m)
{
    return m.active;
}

// An id that is not found leaves no active camera.
void Camera_SetActiveById(CCameraManager& m, int32_t id)
{
    m.active = Camera_Find(m, id);
}

// Made on first request and kept by pointer, separately from the camera that g_DefaultCameraId
// names.
CCamera* Camera_GetDefault(CCameraManager& m)
{
    if (!m.defaultCamera) m.defaultCamera = Camera_Create(m);
    return m.defaultCamera;
}

// Copies the matrices, rectangle and angle only. Id, target, hooks, speeds, borders and the 2D
// flag stay as they were in the destination.
void Camera_CopyView(CCamera* d, const CCamera* s)
{
    std::memcpy(d->m_proj, s->m_proj, sizeof d->m_proj);
    std::memcpy(d->m_view, s->m_view, sizeof d->m_view);
    std::memcpy(d->m_viewProj, s->m_viewProj, sizeof d->m_viewProj);
    std::memcpy(d->m_invProj, s->m_invProj, sizeof d->m_invProj);
    std::memcpy(d->m_invView, s->m_invView, sizeof d->m_invView);
    std::memcpy(d->m_invViewProj, s->m_invViewProj, sizeof d->m_invViewProj);
    d->m_viewX = s->m_viewX;
    d->m_viewY = s->m_viewY;
    d->m_viewW = s->m_viewW;
    d->m_viewH = s->m_viewH;
    d->m_angle = s->m_angle;
}

// Returns a new camera with its own id, or null when the source is not found. Creating it may
// replace the table, but the source pointer survives because cameras themselves do not move.
CCamera* Camera_Clone(CCameraManager& m, int32_t id)
{
    CCamera* s = Camera_Find(m, id);
    if (!s) return nullptr;
    CCamera* c = Camera_Create(m);
    c->m_viewX = s->m_viewX;
    c->m_viewY = s->m_viewY;
    c->m_viewW = s->m_viewW;
    c->m_viewH = s->m_viewH;
    c->m_speedX = s->m_speedX;
    c->m_speedY = s->m_speedY;
    c->m_borderX = s->m_borderX;
    c->m_borderY = s->m_borderY;
    c->m_angle = s->m_angle;
    c->m_target = s->m_target;
    // Hooks go through the setter rather than plain assignment, so that a clone holding a method
    // gets a proxy of its own.
    Camera_SetScript(c, &CCamera::m_beginScript, s->m_beginScript, "camera_set_begin_script");
    Camera_SetScript(c, &CCamera::m_endScript, s->m_endScript, "camera_set_end_script");
    Camera_SetScript(c, &CCamera::m_updateScript, s->m_updateScript, "camera_set_update_script");
    // Setting the two matrices also derives the inverses, the product and the 2D flag, which is
    // why those are not copied.
    Camera_SetViewMat(c, s->m_view);
    Camera_SetProjMat(c, s->m_proj);
    // A rectangle the source was given since its last rebuild is not in the
    // matrices copied: the clone rebuilds from it at first use.
    c->m_viewChanged = s->m_viewChanged;
    // Marks the clone as belonging to the room, which lets Camera_DestroyRoomViews and
    // CameraManager_EndRoom remove it.
    c->m_roomView = 1;
    c->m_keep = s->m_keep;
    return c;
}

CCamera* Camera_CreateFromView(CCameraManager& m, const CView& v)
{
    CCamera* c = Camera_Create(m);
    c->m_viewX = v.viewX;
    c->m_viewY = v.viewY;
    c->m_viewW = v.viewW;
    c->m_viewH = v.viewH;
    c->m_speedX = float(v.hspeed);
    c->m_speedY = float(v.vspeed);
    c->m_borderX = float(v.hborder);
    c->m_borderY = float(v.vborder);
    c->m_target = v.object;
    c->m_angle = 0;
    // The size and angle must be set before this call, which reads them from the camera. The
    // centre is passed in: a view at x 100 and 640 wide is centred on 420.
    Camera_Build2DOrtho(c, v.viewX + v.viewW / 2.0f, v.viewY + v.viewH / 2.0f);
    return c;
}

// Replaces each view's camera id by that of a private copy, so views that shared a camera end up
// with separate ones. A view whose camera is not found gets -1.
void Camera_CloneRoomViews(CView* views, int32_t count)
{
    for (int32_t i = 0; i < count; ++i)
    {
        CCamera* c = Camera_Clone(g_CameraManager, views[i].cameraId);
        views[i].cameraId = c ? c->m_id : -1;
    }
}

void Camera_DestroyRoomViews(const CView* views, int32_t count)
{
    for (int32_t i = 0; i < count; ++i)
    {
        const int32_t slot = CameraManager_FindIndex(g_CameraManager, views[i].cameraId);
        // Only cameras marked as room clones are destroyed; a view may also name another camera,
        // which is left alone.
        if (slot >= 0 && g_CameraManager.table[slot]->m_roomView)
            Camera_Destroy(g_CameraManager, views[i].cameraId);
    }
}

// ---------------------------------------------------------------------------
// Matrices

void Camera_SetViewMat(CCamera* c, const float m[16])
{
    // Unlike memcpy, memmove allows the caller to pass the camera's own matrix.
    std::memmove(c->m_view, m, sizeof c->m_view);
    std::memcpy(c->m_invView, c->m_view, sizeof c->m_view);
    Matrix_Invert(c->m_invView);
    Refresh(c);
}

void Camera_SetProjMat(CCamera* c, const float m[16])
{
    std::memmove(c->m_proj, m, sizeof c->m_proj);
    std::memcpy(c->m_invProj, c->m_proj, sizeof c->m_proj);
    Matrix_Invert(c->m_invProj);
    Refresh(c);
}

// The camera counts as 2D when the projection neither mixes x, y and depth nor divides by depth
// (entry 11), and the view's depth does not depend on x or y (entries 2 and 6). The comparisons
// are exact, so even a tiny tilt clears the flag.
void Camera_Update2DFlag(CCamera* c)
{
    const float* p = c->m_proj;
    const float* v = c->m_view;
    c->m_is2D = p[1] == 0 && p[2] == 0 && p[4] == 0 && p[6] == 0 && p[8] == 0 && p[9] == 0 && p[11] == 0 &&
                v[2] == 0 && v[6] == 0;
}

namespace
{
// Turns an angle in degrees into the up vector in the x-y plane: 0 gives (0, 1, 0) and 90 gives
// about (-1, 0, 0).
void Up(float angle, float up[3])
{
    const float a = -angle * kDegToRad;
    up[0] = std::sin(a);
    up[1] = std::cos(a);
    up[2] = 0;
}
} // namespace

void Camera_Build2DOrtho(CCamera* c, float cx, float cy)
{
    // The eye stands 16000 before the plane z = 0 and the depth range is 32000, so z from -16000
    // to 16000 fits.
    const float eye[3] = {cx, cy, -16000.0f}, target[3] = {cx, cy, 0.0f};
    float up[3], view[16], proj[16];
    Up(c->m_angle, up);
    Matrix_BuildLookAt(view, eye, target, up);
    Matrix_BuildOrtho(proj, c->m_viewW, c->m_viewH, 0.0f, 32000.0f);
    Camera_SetViewMat(c, view);
    Camera_SetProjMat(c, proj);
    c->m_viewChanged = 0;
}

void Camera_BuildPerspective(CCamera* c, float cx, float cy)
{
    // The eye's distance equals the view width and the projection takes the proportions 1 to h/w.
    // A 640 by 360 view puts the eye at z -640 and passes a height of -0.5625.
    const float eye[3] = {cx, cy, -c->m_viewW}, target[3] = {cx, cy, 0.0f};
    float up[3], view[16], proj[16];
    Up(c->m_angle, up);
    Matrix_BuildLookAt(view, eye, target, up);
    Matrix_BuildPerspective(proj, 1.0f, -c->m_viewH / c->m_viewW, 1.0f, 32000.0f);
    Camera_SetViewMat(c, view);
    Camera_SetProjMat(c, proj);
    c->m_viewChanged = 0;
}

void Camera_Rebuild(CCamera* c)
{
    const float cx = c->m_viewX + c->m_viewW / 2.0f, cy = c->m_viewY + c->m_viewH / 2.0f;
    // Entry 11 carries depth into the divisor, so zero means orthographic. The rebuild thus keeps
    // the kind of projection the camera had, but replaces a custom matrix by the standard one of
    // that kind.
    if (c->m_proj[11] == 0.0f)
        Camera_Build2DOrtho(c, cx, cy);
    else
        Camera_BuildPerspective(c, cx, cy);
}

// Gives the projection to send to the graphics layer, with y flipped unless the vertical sign is
// -1. The camera's own matrix is left unflipped.
void Camera_GetAppliedProjection(const CCamera* c, float out[16])
{
    std::memcpy(out, c->m_proj, sizeof c->m_proj);
    if (Graphics_GetVerticalSign() == -1) return;
    // Multiplying by diag(1, -1, 1, 1) negates the second column.
    for (int32_t r = 0; r < 4; ++r)
        out[r * 4 + 1] = -out[r * 4 + 1];
}

// Sends the matrices without making the camera active; callers set that themselves. Rebuilding has
// to come first, or the old rectangle would be shown.
void Camera_Apply(CCamera* c)
{
    if (!c) return;
    if (c->m_viewChanged) Camera_Rebuild(c);
    Graphics_UpdateViewClip(c->m_view, c->m_proj, c->m_invView, c->m_invViewProj);
    float proj[16];
    Camera_GetAppliedProjection(c, proj);
    Matrix_SetMatrices(nullptr, c->m_view, proj);
    Graphics_SetViewDirty();
}

// ---------------------------------------------------------------------------
// Scripts

bool Camera_RunScript(CCamera* c, const RValue& hook)
{
    // The script may destroy its camera, and the hook with it.
    const RValue script = hook;
    // While the hook runs, g_EventObject holds the camera's id. The former value is put back
    // afterwards, so a hook started inside another event does not disturb it.
    const int32_t savedObject = g_EventObject;
    g_EventObject = c->m_id;
    bool ran = true;
    RValue result;
    CInstance* self = g_CameraManager.scriptInstance;
    if (IsMethod(script))
    {
        JS_CallRValue(self, &result, &script, 0, nullptr);
    }
    else
    {
        const int32_t index = NumberText_TruncInt32(RValue_AsReal(&script));
        // Only the number -1 counts as no hook. Any other index answers true, even when there is
        // no instance to run it on, and a method always does; Camera_Update then skips following.
        if (index == -1)
            ran = false;
        else if (self)
            Script_Execute(index, self, self, 0, &result, nullptr);
    }
    g_EventObject = savedObject;
    return ran;
}

void Camera_RunBeginScript(CCamera* c)
{
    if (c) Camera_RunScript(c, c->m_beginScript);
}

void Camera_RunEndScript(CCamera* c)
{
    if (c) Camera_RunScript(c, c->m_endScript);
}

void Camera_SetScript(CCamera* c, RValue CCamera::*hook, const RValue& value, const char* name)
{
    switch (value.Kind())
    {
    case VALUE_REAL:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_BOOL:
        break;
    default:
        if (!IsMethod(value))
        {
            Error_Raise("%s :: invalid script reference", name);
            return;
        }
        // A number needs no marking, so the proxy appears with the first method. It then stays
        // until the camera is released, even if the hook later becomes a number.
        if (!c->m_pProxy) c->m_pProxy = new Camera_GCProxy(c);
        break;
    }
    // The owner is declared before the assignment so that it is in force while the value is
    // stored.
    GCOwnerScope owner(c->m_pProxy);
    c->*hook = value;
}

// ---------------------------------------------------------------------------
// Following

CInstance* Camera_FindTarget(int32_t target)
{
    if (target < 0) return nullptr;
    // Targets below 100000 are object indices and yield the first live instance of the object or
    // its descendants; from 100000 on they are instance ids. Dead or deactivated instances are
    // passed over.
    if (target < 100000)
    {
        CObjectDef* def = Object_FindByIndex(target);
        if (!def) return nullptr;
        for (InstanceListNode* n = def->m_instancesWithDescendants.head; n; n = n->next)
            if (Live(n->instance)) return n->instance;
        return nullptr;
    }
    CInstance* i = Instance_FindById(target);
    return Live(i) ? i : nullptr;
}

// Works out the new corner in three steps per axis: keep the instance inside the borders, clamp to
// the room, then limit the movement. A negative room size skips the far edge, and a negative speed
// allows a jump.
void Camera_Follow(float ix, float iy, float w, float h, float bx, float by, float sx, float sy, float roomW,
                   float roomH, float* px, float* py)
{
    const float x = *px, y = *py;
    auto axis = [](float i, float v, float size, float border) {
        // Borders that fill the view leave no free zone, so the instance is centred. Otherwise,
        // with a view at 0, size 640 and border 100, an instance at 600 moves the view to 600 +
        // 100 - 640 = 60.
        if (border + border >= size) return i - size / 2.0f;
        if (v > i - border) return i - border;
        if (i + border > v + size) return i + border - size;
        return v;
    };
    float nx = axis(ix, x, w, bx), ny = axis(iy, y, h, by);
    nx = std::max(nx, 0.0f);
    // The far edge is applied last and wins over 0: a view 640 wide in a room 500 wide ends at
    // -140.
    if (roomW >= 0 && nx + w > roomW) nx = roomW - w;
    ny = std::max(ny, 0.0f);
    if (roomH >= 0 && ny + h > roomH) ny = roomH - h;
    // The limit caps the step towards the goal: going from 0 to 60 at speed 4 gives 4 in this
    // update.
    auto limit = [](float v, float n, float speed) {
        if (speed < 0) return n;
        if (v > n && v - n > speed) n = v - speed;
        if (n > v && n - v > speed) n = v + speed;
        return n;
    };
    *px = limit(x, nx, sx);
    *py = limit(y, ny, sy);
}

void Camera_Update(CCamera* c)
{
    if (!c) return;
    // Kept aside because the hook may free the camera, after which c could not be read.
    const int32_t id = c->m_id;
    if (Camera_RunScript(c, c->m_updateScript))
    {
        // The update script moves the camera itself, and may destroy it.
        c = Camera_Find(g_CameraManager, id);
        if (!c) return;
    }
    else if (CInstance* target = Camera_FindTarget(c->m_target))
    {
        if (target->m_instanceFlags & INST_BBOX_DIRTY) target->ComputeBoundingBox(true);
        CRoom* room = Room_GetCurrent();
        float x = c->m_viewX, y = c->m_viewY;
        Camera_Follow(std::floor(target->m_x), std::floor(target->m_y), c->m_viewW, c->m_viewH, c->m_borderX,
                      c->m_borderY, c->m_speedX, c->m_speedY, room ? float(room->m_width) : -1.0f,
                      room ? float(room->m_height) : -1.0f, &x, &y);
        c->m_viewX = x;
        c->m_viewY = y;
        Camera_Rebuild(c);
    }
    // Following has already rebuilt and cleared the mark, so this serves a rectangle changed in
    // another way, such as by the hook.
    if (c->m_viewChanged) Camera_Rebuild(c);
}

// ---------------------------------------------------------------------------
// Room life

void CameraManager_BindRoomViews(CCameraManager& m)
{
    m.viewCameras[0] = Camera_Find(m, g_DefaultCameraId);
    CRoom* room = Room_GetCurrent();
    for (int32_t i = 0; i < 8; ++i)
    {
        const int32_t id = room ? room->m_views[i].cameraId : -1;
        // Looked up in the table itself: the list is being rebuilt.
        const int32_t slot = CameraManager_FindIndex(m, id);
        m.viewCameras[i + 1] = slot >= 0 ? m.table[slot] : nullptr;
    }
}

void CameraManager_StartRoom(CCameraManager& m)
{
    if (!m.scriptInstance) m.scriptInstance = new CInstance(0, 0, 0, g_InternalObjectIndex, false);
    CameraManager_BindRoomViews(m);
}

void CameraManager_EndRoom(CCameraManager& m)
{
    if (m.scriptInstance)
    {
        // With the collector enabled the instance is left to it; deleting it here as well would
        // free it twice.
        if (!g_GC.enabled) delete m.scriptInstance;
        m.scriptInstance = nullptr;
    }
    for (int32_t i = std::max(0, m.firstFree); i < m.capacity; ++i)
    {
        CCamera* c = m.table[i];
        // Cameras marked m_keep survive the end of the room, as do those that are not room clones.
        if (c && c->m_roomView && !c->m_keep) Camera_Destroy(m, c->m_id);
    }
    // Cleared after the loop because each Camera_Destroy in it binds the views again.
    for (CCamera*& c : m.viewCameras)
        c = nullptr;
}

// Releases the cameras directly, since binding the views after each one would be wasted when every
// pointer is cleared below. The table itself and its capacity stay for reuse.
void CameraManager_Reset(CCameraManager& m)
{
    for (int32_t i = 0; i < m.capacity; ++i)
    {
        ReleaseCamera(m.table[i]);
        m.table[i] = nullptr;
    }
    m.active = nullptr;
    m.scriptInstance = nullptr;
    m.lastFound = -1;
    m.defaultCamera = nullptr;
    m.firstFree = 0;
    for (CCamera*& c : m.viewCameras)
        c = nullptr;
    g_DefaultCameraId = -1;
    Camera_ClearViewCache();
}

void Render_CreateDefaultCamera()
{
    g_DefaultCameraId = Camera_Create(g_CameraManager)->m_id;
}

// ---------------------------------------------------------------------------
// Showing a view rectangle through a camera

void Camera_ClearViewCache()
{
    for (CCamera*& c : s_viewCache)
    {
        // A plain delete is enough: cache records get their contents from Camera_CopyView, which
        // copies no hooks, so they never own a proxy.
        delete c;
        c = nullptr;
    }
}

// Shows the rectangle at once. A camera that is not 2D gets new perspective matrices at each call;
// a 2D one reuses a cached record when position, size and angle all agree within 0.00001.
void Render_SetCameraView(float x, float y, float w, float h, float angle, CCamera* camera)
{
    if (!camera) return;
    if (!camera->m_is2D)
    {
        const float cx = x + w / 2.0f, cy = y + h / 2.0f;
        const float eye[3] = {cx, cy, -w}, target[3] = {cx, cy, 0.0f};
        float up[3], view[16], proj[16];
        Up(angle, up);
        Matrix_BuildLookAt(view, eye, target, up);
        Matrix_BuildPerspective(proj, 1.0f, -h / w, 1.0f, 32000.0f);
        Camera_SetViewMat(camera, view);
        Camera_SetProjMat(camera, proj);
        Camera_Apply(camera);
        Graphics_SetViewClip(x, y, w, h, angle);
        return;
    }
    auto near = [](float a, float b) { return std::fabs(double(a) - double(b)) <= 1e-05; };
    for (CCamera* r : s_viewCache)
        if (r && r->m_target != -1 && near(r->m_viewH, h) && near(r->m_viewW, w) && near(r->m_viewX, x) &&
            near(r->m_viewY, y) && near(r->m_angle, angle))
        {
            r->m_target = int32_t(g_CameraUseCounter);
            Camera_CopyView(camera, r);
            Camera_Apply(camera);
            return;
        }
    camera->m_viewX = x;
    camera->m_viewY = y;
    camera->m_viewW = w;
    camera->m_viewH = h;
    camera->m_angle = angle;
    Camera_Build2DOrtho(camera, x + w / 2.0f, y + h / 2.0f);
    Camera_Apply(camera);
    int32_t slot = -1;
    for (int32_t i = 0; i < 16 && slot < 0; ++i)
        if (!s_viewCache[i] || s_viewCache[i]->m_target == -1) slot = i;
    if (slot < 0)
    {
        slot = 0;
        for (int32_t i = 1; i < 16; ++i)
            if (s_viewCache[i]->m_target < s_viewCache[slot]->m_target) slot = i;
    }
    if (!s_viewCache[slot]) s_viewCache[slot] = new CCamera();
    // The cache keeps a copy, so later changes to the camera do not alter the stored matrices.
    Camera_CopyView(s_viewCache[slot], camera);
    s_viewCache[slot]->m_target = int32_t(g_CameraUseCounter);
}

// Returns the camera that was active before, possibly null, so that the caller can restore it.
CCamera* Render_SetViewAreaThroughCamera(float x, float y, float w, float h, float angle)
{
    CCamera* previous = g_CameraManager.active;
    CCamera* camera = Camera_Find(g_CameraManager, g_DefaultCameraId);
    if (!camera) camera = Camera_GetDefault(g_CameraManager);
    Render_SetCameraView(x, y, w, h, angle, camera);
    g_CameraManager.active = camera;
    return previous;
}

// ---------------------------------------------------------------------------
// Saved games

namespace
{
// Type codes given to the buffer. Reading has to use the same code as writing, or the values that
// follow no longer line up.
constexpr int32_t kInt = 6, kFloat = 8;

void WriteInt(IBuffer* b, int32_t v)
{
    RValue r = RValue(double(v));
    b->Write(kInt, &r);
}

void WriteFloat(IBuffer* b, float v)
{
    RValue r = RValue(double(v));
    b->Write(kFloat, &r);
}

bool ReadInt(IBuffer* b, int32_t* v)
{
    RValue r;
    // Read answers 0 on success. On failure the caller's variable keeps its value.
    if (b->Read(kInt, &r) != 0) return false;
    *v = int32_t(RValue_AsReal(&r));
    return true;
}

bool ReadFloat(IBuffer* b, float* v)
{
    RValue r;
    if (b->Read(kFloat, &r) != 0) return false;
    *v = float(RValue_AsReal(&r));
    return true;
}

int32_t ScriptIndex(const RValue& v)
{
    // A method has no script index to save, so it is written as -1 and the camera comes back
    // without that hook.
    return IsMethod(v) ? -1 : int32_t(RValue_AsReal(&v));
}

// Writes 112 values: 7 integers, 96 matrix entries and 9 floats. Deserialise reads them in this
// same order, so a change here needs its match there. The m_roomView and m_keep marks are not
// saved.
void Serialise(CCamera* c, IBuffer* b)
{
    WriteInt(b, c->m_id);
    for (const float* m : {c->m_proj, c->m_view, c->m_viewProj, c->m_invProj, c->m_invView, c->m_invViewProj})
        for (int32_t i = 0; i < 16; ++i)
            WriteFloat(b, m[i]);
    for (float v : {c->m_viewX, c->m_viewY, c->m_viewW, c->m_viewH, c->m_speedX, c->m_speedY, c->m_borderX,
                    c->m_borderY, c->m_angle})
        WriteFloat(b, v);
    WriteInt(b, c->m_target);
    WriteInt(b, ScriptIndex(c->m_beginScript));
    WriteInt(b, ScriptIndex(c->m_endScript));
    WriteInt(b, ScriptIndex(c->m_updateScript));
    WriteInt(b, c->m_is2D);
    WriteInt(b, c->m_viewChanged);
}

bool Deserialise(CCamera* c, IBuffer* b)
{
    // After the first failed read, ok stops all further ones. The record is then only partly
    // filled, and the caller must discard it.
    bool ok = ReadInt(b, &c->m_id);
    for (float* m : {c->m_proj, c->m_view, c->m_viewProj, c->m_invProj, c->m_invView, c->m_invViewProj})
        for (int32_t i = 0; i < 16; ++i)
            ok = ok && ReadFloat(b, &m[i]);
    for (float* v : {&c->m_viewX, &c->m_viewY, &c->m_viewW, &c->m_viewH, &c->m_speedX, &c->m_speedY,
                     &c->m_borderX, &c->m_borderY, &c->m_angle})
        ok = ok && ReadFloat(b, v);
    ok = ok && ReadInt(b, &c->m_target);
    // Defaults for the three hooks, the 2D flag and the changed mark, used for values that could
    // not be read.
    int32_t s[5] = {-1, -1, -1, 1, 0};
    for (int32_t& v : s)
        ok = ok && ReadInt(b, &v);
    c->m_beginScript = RValue(double(s[0]));
    c->m_endScript = RValue(double(s[1]));
    c->m_updateScript = RValue(double(s[2]));
    c->m_is2D = s[3] != 0;
    c->m_viewChanged = s[4] != 0;
    return ok;
}
} // namespace

// Empty slots are written too, as a single 0, so the count at the start is the number of slots and
// not of cameras.
void Camera_SerialiseAll(CCameraManager& m, IBuffer* b)
{
    WriteInt(b, m.capacity);
    for (int32_t i = 0; i < m.capacity; ++i)
    {
        WriteInt(b, m.table[i] ? 1 : 0);
        if (m.table[i]) Serialise(m.table[i], b);
    }
}

bool Camera_DeserialiseAll(CCameraManager& m, IBuffer* b, bool checkOnly)
{
    // The present cameras go before anything is read, so a false result later does not bring them
    // back. With checkOnly the data is parsed in full while the table stays untouched.
    if (!checkOnly)
        for (int32_t i = 0; i < m.capacity; ++i)
            if (m.table[i]) Camera_Destroy(m, m.table[i]->m_id);
    int32_t count = 0;
    if (!ReadInt(b, &count) || count < 0) return false;
    for (int32_t i = 0; i < count; ++i)
    {
        int32_t present = 0;
        if (!ReadInt(b, &present)) return false;
        if (!present) continue;
        auto* c = new CCamera();
        // A damaged record (or an id no table could hold) keeps nothing of it.
        if (!Deserialise(c, b) || c->m_id < 0 || c->m_id >= (1 << 20))
        {
            delete c;
            return false;
        }
        if (checkOnly)
            delete c;
        else
            Camera_InsertAt(m, c, c->m_id);
    }
    // Ids are resolved again once all records are in, because the room's views store ids and the
    // cameras behind them are new objects.
    if (!checkOnly) CameraManager_BindRoomViews(m);
    return true;
}

void Camera_SerialiseAll(IBuffer* buffer)
{
    Camera_SerialiseAll(g_CameraManager, buffer);
}

bool Camera_DeserialiseAll(IBuffer* buffer, bool checkOnly)
{
    return Camera_DeserialiseAll(g_CameraManager, buffer, checkOnly);
}
