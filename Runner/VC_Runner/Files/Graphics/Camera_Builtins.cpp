// The camera_* and view_* built-ins. Camera handlers start with the result
// -1 and do nothing for an id that names no camera; the view handlers go
// through the view variables' accessors.

#include "Files/Code/ArgAccess.h"
#include "Files/Code/Builtin.h"
#include "Files/Code/Error.h"
#include "Files/Code/Function.h"
#include "Files/Graphics/Camera.h"
#include "Files/Graphics/Draw_Init.h"
#include "Files/Variable/Conversions.h"
#include "Files/Variable/Variable_Builtins.h"

#include <cstdio>

namespace
{
// The exact-count check: "<name>() - wrong number of arguments".
bool Count(int argc, int want, const char* name)
{
    if (argc == want) return true;
    Error_Raise("%s() - wrong number of arguments", name);
    return false;
}

// The camera of argument 0 after the count check; null (result -1) else.
CCamera* Camera(RValue& result, int argc, RValue* args, int want, const char* name)
{
    SetReal(result, -1);
    if (!Count(argc, want, name)) return nullptr;
    return Camera_Find(g_CameraManager, Arg_GetInt32(args, 0));
}

BUILTIN(F_CameraCreate)
{
    SetReal(result, -1);
    if (argc != 0)
    {
        Error_Raise("camera_create() - doesn't take any arguments");
        return;
    }
    SetReal(result, Camera_Create(g_CameraManager)->m_id);
}

BUILTIN(F_CameraCreateView)
{
    SetReal(result, -1);
    if (argc < 4)
    {
        Error_Raise("camera_create_view() - must have at least 4 arguments");
        return;
    }
    CCamera* c = Camera_Create(g_CameraManager);
    SetReal(result, c->m_id);
    c->m_viewX = Arg_GetFloat(args, 0);
    c->m_viewY = Arg_GetFloat(args, 1);
    c->m_viewW = Arg_GetFloat(args, 2);
    c->m_viewH = Arg_GetFloat(args, 3);
    c->m_angle = argc > 4 ? Arg_GetFloat(args, 4) : 0.0f;
    c->m_target = argc > 5 ? Arg_GetInt32(args, 5) : -1;
    c->m_speedX = argc > 6 ? Arg_GetFloat(args, 6) : -1.0f;
    c->m_speedY = argc > 7 ? Arg_GetFloat(args, 7) : -1.0f;
    c->m_borderX = argc > 8 ? Arg_GetFloat(args, 8) : 0.0f;
    c->m_borderY = argc > 9 ? Arg_GetFloat(args, 9) : 0.0f;
    Camera_Rebuild(c);
}

BUILTIN(F_CameraDestroy)
{
    if (CCamera* c = Camera(result, argc, args, 1, "camera_destroy"))
    {
        if (g_CameraManager.active == c) g_CameraManager.active = nullptr;
        Camera_Destroy(g_CameraManager, c->m_id);
    }
}

BUILTIN(F_CameraApply)
{
    if (CCamera* c = Camera(result, argc, args, 1, "camera_apply")) Camera_Apply(c);
}

BUILTIN(F_CameraCopyTransforms)
{
    SetReal(result, -1);
    if (!Count(argc, 2, "camera_copy_transforms")) return;
    CCamera* d = Camera_Find(g_CameraManager, Arg_GetInt32(args, 0));
    if (!d)
    {
        Error_Raise("camera_copy_transforms() - camera to copy to doesn't exist");
        return;
    }
    CCamera* s = Camera_Find(g_CameraManager, Arg_GetInt32(args, 1));
    if (!s)
    {
        Error_Raise("camera_copy_transforms() - camera to copy from doesn't exist");
        return;
    }
    if (s == d)
    {
        Error_Raise("camera_copy_transforms() - source and destination cameras are the same");
        return;
    }
    d->m_viewX = s->m_viewX;
    d->m_viewY = s->m_viewY;
    d->m_viewW = s->m_viewW;
    d->m_viewH = s->m_viewH;
    d->m_speedX = s->m_speedX;
    d->m_speedY = s->m_speedY;
    d->m_borderX = s->m_borderX;
    d->m_borderY = s->m_borderY;
    d->m_angle = s->m_angle;
    Camera_SetViewMat(d, s->m_view);
    Camera_SetProjMat(d, s->m_proj);
    // The matrices go with the source's rectangle only once it is rebuilt.
    d->m_viewChanged = s->m_viewChanged;
}

BUILTIN(F_CameraGetActive)
{
    SetReal(result, g_CameraManager.active ? g_CameraManager.active->m_id : -1);
}

BUILTIN(F_CameraGetDefault)
{
    CCamera* c = Camera_Find(g_CameraManager, g_DefaultCameraId);
    SetReal(result, c ? c->m_id : -1);
}

BUILTIN(F_CameraSetDefault)
{
    SetReal(result, -1);
    const int32_t id = Arg_GetInt32(args, 0);
    if (Camera_Find(g_CameraManager, id)) g_DefaultCameraId = id;
}

BUILTIN(F_CameraGetViewMat)
{
    if (CCamera* c = Camera(result, argc, args, 1, "camera_get_view_mat"))
    {
        if (c->m_viewChanged) Camera_Rebuild(c);
        SetRealArray(result, c->m_view, 16);
    }
}

BUILTIN(F_CameraGetProjMat)
{
    if (CCamera* c = Camera(result, argc, args, 1, "camera_get_proj_mat"))
    {
        if (c->m_viewChanged) Camera_Rebuild(c);
        float m[16];
        Camera_GetAppliedProjection(c, m);
        SetRealArray(result, m, 16);
    }
}

// The 16 floats of argument 1; false (with the script error) otherwise.
bool ReadMatrix(RValue* args, const char* name, float out[16])
{
    RValueArray* array = args[1].Kind() == VALUE_ARRAY ? args[1].pArray : nullptr;
    if (!array)
    {
        Error_Raise("%s() - array invalid (has it been created properly?)", name);
        return false;
    }
    if (RValueArray_Length(array) != 16)
    {
        Error_Raise("%s() - must be 16 entries in array", name);
        return false;
    }
    for (int32_t i = 0; i < 16; ++i)
        out[i] = float(RValue_AsReal(RValueArray_Item(array, i)));
    return true;
}

BUILTIN(F_CameraSetViewMat)
{
    float m[16];
    if (CCamera* c = Camera(result, argc, args, 2, "camera_set_view_mat"))
    {
        if (c->m_viewChanged) Camera_Rebuild(c);
        if (ReadMatrix(args, "camera_set_view_mat", m)) Camera_SetViewMat(c, m);
    }
}

BUILTIN(F_CameraSetProjMat)
{
    float m[16];
    if (CCamera* c = Camera(result, argc, args, 2, "camera_set_proj_mat"))
    {
        if (c->m_viewChanged) Camera_Rebuild(c);
        if (ReadMatrix(args, "camera_set_proj_mat", m)) Camera_SetProjMat(c, m);
    }
}

template <RValue CCamera::*Hook> void SetHook(RValue& result, int argc, RValue* args, const char* name)
{
    if (CCamera* c = Camera(result, argc, args, 2, name)) Camera_SetScript(c, Hook, args[1], name);
}

template <RValue CCamera::*Hook> void GetHook(RValue& result, int argc, RValue* args, const char* name)
{
    if (CCamera* c = Camera(result, argc, args, 1, name))
    {
        RValue_FreeIfRefCounted(&result);
        result = c->*Hook;
    }
}

BUILTIN(F_CameraSetBeginScript)
{
    SetHook<&CCamera::m_beginScript>(result, argc, args, "camera_set_begin_script");
}
BUILTIN(F_CameraSetEndScript)
{
    SetHook<&CCamera::m_endScript>(result, argc, args, "camera_set_end_script");
}
BUILTIN(F_CameraSetUpdateScript)
{
    SetHook<&CCamera::m_updateScript>(result, argc, args, "camera_set_update_script");
}
BUILTIN(F_CameraGetBeginScript)
{
    GetHook<&CCamera::m_beginScript>(result, argc, args, "camera_get_begin_script");
}
BUILTIN(F_CameraGetEndScript)
{
    GetHook<&CCamera::m_endScript>(result, argc, args, "camera_get_end_script");
}
BUILTIN(F_CameraGetUpdateScript)
{
    GetHook<&CCamera::m_updateScript>(result, argc, args, "camera_get_update_script");
}

// Setters of two fields (or one) read as floats; view setters mark the
// view changed.
template <float CCamera::*A, float CCamera::*B, bool MarksView>
void SetPair(RValue& result, int argc, RValue* args, const char* name)
{
    if (CCamera* c = Camera(result, argc, args, 3, name))
    {
        c->*A = Arg_GetFloat(args, 1);
        c->*B = Arg_GetFloat(args, 2);
        if (MarksView) c->m_viewChanged = 1;
    }
}

BUILTIN(F_CameraSetViewPos)
{
    SetPair<&CCamera::m_viewX, &CCamera::m_viewY, true>(result, argc, args, "camera_set_view_pos");
}
BUILTIN(F_CameraSetViewSize)
{
    SetPair<&CCamera::m_viewW, &CCamera::m_viewH, true>(result, argc, args, "camera_set_view_size");
}
BUILTIN(F_CameraSetViewAngle)
{
    if (CCamera* c = Camera(result, argc, args, 2, "camera_set_view_angle"))
    {
        c->m_angle = Arg_GetFloat(args, 1);
        c->m_viewChanged = 1;
    }
}
BUILTIN(F_CameraSetViewSpeed)
{
    SetPair<&CCamera::m_speedX, &CCamera::m_speedY, false>(result, argc, args, "camera_set_view_speed");
}
BUILTIN(F_CameraSetViewBorder)
{
    SetPair<&CCamera::m_borderX, &CCamera::m_borderY, false>(result, argc, args, "camera_set_view_border");
}

BUILTIN(F_CameraSetViewTarget)
{
    if (CCamera* c = Camera(result, argc, args, 2, "camera_set_view_target")) c->m_target = Arg_GetInt32(args, 1);
}

template <float CCamera::*F> void Get(RValue& result, int argc, RValue* args, const char* name)
{
    if (CCamera* c = Camera(result, argc, args, 1, name)) SetReal(result, double(c->*F));
}

BUILTIN(F_CameraGetViewX)
{
    Get<&CCamera::m_viewX>(result, argc, args, "camera_get_view_x");
}
BUILTIN(F_CameraGetViewY)
{
    Get<&CCamera::m_viewY>(result, argc, args, "camera_get_view_y");
}
BUILTIN(F_CameraGetViewWidth)
{
    Get<&CCamera::m_viewW>(result, argc, args, "camera_get_view_width");
}
BUILTIN(F_CameraGetViewHeight)
{
    Get<&CCamera::m_viewH>(result, argc, args, "camera_get_view_height");
}
BUILTIN(F_CameraGetViewAngle)
{
    Get<&CCamera::m_angle>(result, argc, args, "camera_get_view_angle");
}
BUILTIN(F_CameraGetViewSpeedX)
{
    Get<&CCamera::m_speedX>(result, argc, args, "camera_get_view_speed_x");
}
BUILTIN(F_CameraGetViewSpeedY)
{
    Get<&CCamera::m_speedY>(result, argc, args, "camera_get_view_speed_y");
}
BUILTIN(F_CameraGetViewBorderX)
{
    Get<&CCamera::m_borderX>(result, argc, args, "camera_get_view_border_x");
}
BUILTIN(F_CameraGetViewBorderY)
{
    Get<&CCamera::m_borderY>(result, argc, args, "camera_get_view_border_y");
}

BUILTIN(F_CameraGetViewTarget)
{
    if (CCamera* c = Camera(result, argc, args, 1, "camera_get_view_target"))
    {
        if (c->m_target < 0)
            SetReal(result, c->m_target);
        else
        {
            RValue_FreeIfRefCounted(&result);
            RValue_SetRef(&result, c->m_target, REFTYPE_INSTANCE);
        }
    }
}

using ViewAccessor = bool (*)(CInstance*, int32_t, RValue*);

void ViewGet(RValue& result, CInstance* self, RValue* args, ViewAccessor get)
{
    RValue_FreeIfRefCounted(&result);
    result = RValue(0.0);
    get(self, Arg_GetInt32(args, 0), &result);
}

void ViewSet(CInstance* self, RValue* args, ViewAccessor set)
{
    const int32_t view = Arg_GetInt32(args, 0);
    RValue value(Arg_GetReal(args, 1));
    set(self, view, &value);
}

#define VIEW_PAIR(Field)                                          \
    BUILTIN(F_ViewGet##Field)                              \
    {                                                             \
        ViewGet(result, self, args, GV_View##Field);              \
    }                                                             \
    BUILTIN(F_ViewSet##Field)                              \
    {                                                             \
        ViewSet(self, args, SV_View##Field);                      \
    }
VIEW_PAIR(Camera)
VIEW_PAIR(Visible)
VIEW_PAIR(Xport)
VIEW_PAIR(Yport)
VIEW_PAIR(Wport)
VIEW_PAIR(Hport)
VIEW_PAIR(SurfaceId)
#undef VIEW_PAIR

const BuiltinFunctionEntry kEntries[] = {
    {"camera_create", F_CameraCreate, 0},
    {"camera_create_view", F_CameraCreateView, -1},
    {"camera_destroy", F_CameraDestroy, 1},
    {"camera_apply", F_CameraApply, 1},
    {"camera_copy_transforms", F_CameraCopyTransforms, 2},
    {"camera_get_active", F_CameraGetActive, 0},
    {"camera_get_default", F_CameraGetDefault, 0},
    {"camera_set_default", F_CameraSetDefault, 1},
    {"camera_get_view_mat", F_CameraGetViewMat, 1},
    {"camera_get_proj_mat", F_CameraGetProjMat, 1},
    {"camera_set_view_mat", F_CameraSetViewMat, 2},
    {"camera_set_proj_mat", F_CameraSetProjMat, 2},
    {"camera_set_begin_script", F_CameraSetBeginScript, 2},
    {"camera_set_end_script", F_CameraSetEndScript, 2},
    {"camera_set_update_script", F_CameraSetUpdateScript, 2},
    {"camera_get_begin_script", F_CameraGetBeginScript, 1},
    {"camera_get_end_script", F_CameraGetEndScript, 1},
    {"camera_get_update_script", F_CameraGetUpdateScript, 1},
    {"camera_set_view_pos", F_CameraSetViewPos, 3},
    {"camera_set_view_size", F_CameraSetViewSize, 3},
    {"camera_set_view_angle", F_CameraSetViewAngle, 2},
    {"camera_set_view_speed", F_CameraSetViewSpeed, 3},
    {"camera_set_view_border", F_CameraSetViewBorder, 3},
    {"camera_set_view_target", F_CameraSetViewTarget, 2},
    {"camera_get_view_x", F_CameraGetViewX, 1},
    {"camera_get_view_y", F_CameraGetViewY, 1},
    {"camera_get_view_width", F_CameraGetViewWidth, 1},
    {"camera_get_view_height", F_CameraGetViewHeight, 1},
    {"camera_get_view_angle", F_CameraGetViewAngle, 1},
    {"camera_get_view_speed_x", F_CameraGetViewSpeedX, 1},
    {"camera_get_view_speed_y", F_CameraGetViewSpeedY, 1},
    {"camera_get_view_border_x", F_CameraGetViewBorderX, 1},
    {"camera_get_view_border_y", F_CameraGetViewBorderY, 1},
    {"camera_get_view_target", F_CameraGetViewTarget, 1},
    {"view_get_camera", F_ViewGetCamera, 1},
    {"view_get_visible", F_ViewGetVisible, 1},
    {"view_get_xport", F_ViewGetXport, 1},
    {"view_get_yport", F_ViewGetYport, 1},
    {"view_get_wport", F_ViewGetWport, 1},
    {"view_get_hport", F_ViewGetHport, 1},
    {"view_get_surface_id", F_ViewGetSurfaceId, 1},
    {"view_set_camera", F_ViewSetCamera, 2},
    {"view_set_visible", F_ViewSetVisible, 2},
    {"view_set_xport", F_ViewSetXport, 2},
    {"view_set_yport", F_ViewSetYport, 2},
    {"view_set_wport", F_ViewSetWport, 2},
    {"view_set_hport", F_ViewSetHport, 2},
    {"view_set_surface_id", F_ViewSetSurfaceId, 2},
};
} // namespace

void Camera_RegisterBuiltins()
{
    Function_AddTable(kEntries);
}
