#pragma once
#include "Files/Base/RValue.h"

#include <cstdint>

// Cameras: a view rectangle in room units, an angle, following parameters,
// three script hooks and the matrices that turn room coordinates into a view.
// With data files of major version 2 or more every room view draws through a
// camera, and a default camera serves rooms without views. What must stay
// true: a camera's id is its slot in the table, and every matrix setter keeps
// the view-projection and the inverses in step with the view and projection.
// Main thread only.

class CInstance;
class IBuffer;
class Camera_GCProxy;

struct CCamera
{
    Camera_GCProxy* m_pProxy = nullptr;
    float m_proj[16], m_view[16], m_viewProj[16];
    float m_invProj[16], m_invView[16], m_invViewProj[16];
    float m_viewX = 0, m_viewY = 0, m_viewW = 0, m_viewH = 0;
    float m_speedX = 0, m_speedY = 0;
    float m_borderX = 0, m_borderY = 0;
    float m_angle = 0;
    int32_t m_target = -1; // object index below 100000, instance id from 100000
    int32_t m_id = -1;
    RValue m_beginScript, m_endScript, m_updateScript; // -1.0: none
    uint8_t m_is2D = 1;
    uint8_t m_viewChanged = 0;
    uint8_t m_roomView = 0;
    uint8_t m_keep = 0;

    CCamera();
    ~CCamera();
    CCamera(const CCamera&) = delete;
    CCamera& operator=(const CCamera&) = delete;
};

struct CView;

struct CCameraManager
{
    CCamera* active = nullptr;
    CInstance* scriptInstance = nullptr;
    CCamera** table = nullptr;
    int32_t capacity = 0;
    int32_t firstFree = 0;
    int32_t lastFound = -1;
    CCamera* viewCameras[9] = {}; // 0 the default camera, 1..8 views 0..7
    CCamera* defaultCamera = nullptr;
};
extern CCameraManager g_CameraManager;
// The default camera id (-1 none): set after the data file is loaded and by
// camera_set_default.
extern int32_t g_DefaultCameraId;
// The data file's generation: major version 2 or more draws through cameras.
bool Camera_NewGeneration();

// Table and record.
CCamera* Camera_Create(CCameraManager& m);
void Camera_InsertAt(CCameraManager& m, CCamera* camera, int32_t id);
CCamera* Camera_Find(CCameraManager& m, int32_t id);
int32_t CameraManager_FindIndex(CCameraManager& m, int32_t id);
void Camera_Destroy(CCameraManager& m, int32_t id);
CCamera* Camera_GetActive(CCameraManager& m);
void Camera_SetActiveById(CCameraManager& m, int32_t id);
CCamera* Camera_GetDefault(CCameraManager& m);
CCamera* Camera_Clone(CCameraManager& m, int32_t id);
CCamera* Camera_CreateFromView(CCameraManager& m, const CView& view);
void Camera_CopyView(CCamera* destination, const CCamera* source);

// Matrices.
void Camera_SetViewMat(CCamera* c, const float m[16]);
void Camera_SetProjMat(CCamera* c, const float m[16]);
void Camera_Update2DFlag(CCamera* c);
void Camera_Build2DOrtho(CCamera* c, float cx, float cy);
void Camera_BuildPerspective(CCamera* c, float cx, float cy);
void Camera_Rebuild(CCamera* c);
void Camera_Apply(CCamera* c);
// The projection as applied: flipped in y unless the target needs no flip.
void Camera_GetAppliedProjection(const CCamera* c, float out[16]);

// Scripts and frame hooks.
bool Camera_RunScript(CCamera* c, const RValue& script);
void Camera_RunBeginScript(CCamera* c);
void Camera_RunEndScript(CCamera* c);
// The three setters check the value's kind ("%s :: invalid script
// reference" with the built-in's name) and keep a proxy for methods.
void Camera_SetScript(CCamera* c, RValue CCamera::*hook, const RValue& value, const char* name);
void Camera_Update(CCamera* c);
void CameraManager_StartRoom(CCameraManager& m);
void CameraManager_BindRoomViews(CCameraManager& m);
void CameraManager_EndRoom(CCameraManager& m);
void CameraManager_Reset(CCameraManager& m);
void Render_CreateDefaultCamera();
// The room's views take clones of their cameras (a started room owns its
// view cameras).
void Camera_CloneRoomViews(CView* views, int32_t count);
// The room's own view cameras (its clones, kept or not) end with it.
void Camera_DestroyRoomViews(const CView* views, int32_t count);
void Render_SetCameraView(float x, float y, float w, float h, float angle, CCamera* camera);
CCamera* Render_SetViewAreaThroughCamera(float x, float y, float w, float h, float angle);
void Camera_ClearViewCache();

// The first live instance a target names: an object index's first live
// instance (descendants included), or a live instance id; null for none.
CInstance* Camera_FindTarget(int32_t target);
// One following step of a view of (x, y, w, h) with the given borders and
// speeds (negative: no limit) towards (ix, iy), held inside a room of
// roomW x roomH (negative: no room).
void Camera_Follow(float ix, float iy, float w, float h, float bx, float by, float sx, float sy, float roomW,
                   float roomH, float* x, float* y);

// Saved games.
void Camera_SerialiseAll(CCameraManager& m, IBuffer* buffer);
// With checkOnly the section is walked and nothing changes; false when it is
// damaged.
bool Camera_DeserialiseAll(CCameraManager& m, IBuffer* buffer, bool checkOnly = false);
// The same on the game's camera table.
void Camera_SerialiseAll(IBuffer* buffer);
bool Camera_DeserialiseAll(IBuffer* buffer, bool checkOnly);
