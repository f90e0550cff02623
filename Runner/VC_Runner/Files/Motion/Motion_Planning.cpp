// Straight-line and potential-field planning: step the calling instance
// toward a goal, or record the route such stepping would take into a path.
#include "Files/Code/ArgAccess.h"
#include "Files/Code/Builtin.h"
#include "Files/Code/Error.h"
#include "Files/Code/Function.h"
#include "Files/Motion/Motion_Grid.h"
#include "Files/Object/Instance.h"
#include "Files/Path/Path.h"
#include "Files/Run/Command_Motion.h"

#include <cmath>

namespace
{
constexpr float kDegToRad = 3.1415927f / 180.0f;

struct PotentialSettings
{
    float maxRotation = 30;
    float rotationStep = 10;
    float lookAhead = 3;
    bool rotateOnSpot = true;
};
PotentialSettings g_Potential;

struct Obstacles
{
    int32_t object;
    bool checkAll;
};

bool Free(CInstance* self, float x, float y, const Obstacles& o)
{
    if (o.object == -3) return o.checkAll ? Command_PlaceEmpty(self, x, y) : Command_PlaceFree(self, x, y);
    return !Command_PlaceMeeting(self, x, y, o.object);
}

float DirectionTo(float x1, float y1, float x2, float y2)
{
    const float dy = y2 - y1, dx = x2 - x1;
    if (dx == 0) return dy > 0 ? 270.0f : dy < 0 ? 90.0f : 0.0f;
    const float a = std::atan2(dy, dx) / kDegToRad;
    return a <= 0 ? -a : 360 - a;
}

void MoveTo(CInstance* self, float x, float y)
{
    self->SetDirection(DirectionTo(self->m_x, self->m_y, x, y));
    self->SetPosition(x, y);
}

// One straight step; true when the goal lay within the step.
bool LinearStep(CInstance* self, float gx, float gy, float step, const Obstacles& o)
{
    if (self->m_x == gx && self->m_y == gy) return true;
    const float dx = gx - self->m_x, dy = gy - self->m_y;
    const float d = std::sqrt(dx * dx + dy * dy);
    bool reached = false;
    float tx, ty;
    if (step >= d)
    {
        tx = gx;
        ty = gy;
        reached = true;
    }
    else
    {
        tx = self->m_x + dx * step / d;
        ty = self->m_y + dy * step / d;
    }
    if (Free(self, tx, ty, o)) MoveTo(self, tx, ty);
    return reached;
}

float Wrap(float a)
{
    a = std::fmod(a, 360.0f);
    return a < 0 ? a + 360 : a;
}

bool TryDirection(CInstance* self, float direction, float step, const Obstacles& o)
{
    float turn = std::fabs(Wrap(direction) - Wrap(self->m_direction));
    if (turn > 180) turn = 360 - turn;
    if (turn > g_Potential.maxRotation) return false;
    const float c = std::cos(direction * kDegToRad), s = std::sin(direction * kDegToRad);
    const float ahead = step * g_Potential.lookAhead;
    if (!Free(self, self->m_x + c * ahead, self->m_y - s * ahead, o)) return false;
    const float sx = self->m_x + c * step, sy = self->m_y - s * step;
    if (!Free(self, sx, sy, o)) return false;
    self->SetDirection(direction);
    self->SetPosition(sx, sy);
    return true;
}

// Searches directions ever further from the goal's; turns on the spot when
// none works and that is allowed.
void SearchDirections(CInstance* self, float gx, float gy, float step, const Obstacles& o)
{
    const float g = DirectionTo(self->m_x, self->m_y, gx, gy);
    for (float a = 0; a < 180; a += g_Potential.rotationStep)
        if (TryDirection(self, g - a, step, o) || TryDirection(self, g + a, step, o)) return;
    if (g_Potential.rotateOnSpot) self->SetDirection(self->m_direction + g_Potential.maxRotation);
}

bool PotentialStep(CInstance* self, float gx, float gy, float step, const Obstacles& o)
{
    if (self->m_x == gx && self->m_y == gy) return true;
    const float dx = gx - self->m_x, dy = gy - self->m_y;
    if (std::sqrt(dx * dx + dy * dy) > step)
    {
        SearchDirections(self, gx, gy, step, o);
        return false;
    }
    if (Free(self, gx, gy, o)) MoveTo(self, gx, gy);
    return true;
}

struct Remembered
{
    CInstance* self;
    float x, y, direction;
    explicit Remembered(CInstance* s) : self(s), x(s->m_x), y(s->m_y), direction(s->m_direction) {}
    void Restore()
    {
        self->SetPosition(x, y);
        self->SetDirection(direction);
    }
};

void StartRoute(CPath* path, float x, float y)
{
    path->Clear();
    path->SetKind(0);
    path->SetClosed(false);
    path->AddPoint(x, y, 100);
}

bool LinearPath(CInstance* self, CPath* path, float gx, float gy, float step, const Obstacles& o)
{
    if (!path || step <= 0) return false;
    Remembered keep(self);
    StartRoute(path, self->m_x, self->m_y);
    while (!(self->m_x == gx && self->m_y == gy))
    {
        const float bx = self->m_x, by = self->m_y;
        const bool reached = LinearStep(self, gx, gy, step, o);
        if (reached) break;
        if (self->m_x == bx && self->m_y == by)
        {
            keep.Restore();
            return false;
        }
        path->AddPoint(self->m_x, self->m_y, 100);
    }
    path->AddPoint(gx, gy, 100);
    keep.Restore();
    return true;
}

bool PotentialPath(CInstance* self, CPath* path, float gx, float gy, float step, float factor, const Obstacles& o)
{
    if (!path || factor < 1 || step <= 0) return false;
    Remembered keep(self);
    const float sx = gx - self->m_x, sy = gy - self->m_y;
    const float longest = factor * std::sqrt(sx * sx + sy * sy);
    StartRoute(path, self->m_x, self->m_y);
    int32_t stuck = 0;
    for (;;)
    {
        if (self->m_x == gx && self->m_y == gy)
            break;
        const float dx = gx - self->m_x, dy = gy - self->m_y;
        if (std::sqrt(dx * dx + dy * dy) <= step)
        {
            if (Free(self, gx, gy, o)) MoveTo(self, gx, gy);
            break;
        }
        const float before = path->GetLength();
        SearchDirections(self, gx, gy, step, o);
        path->AddPoint(self->m_x, self->m_y, 100);
        if (path->GetLength() > longest || (path->GetLength() == before && ++stuck > 100))
        {
            keep.Restore();
            return false;
        }
        if (path->GetLength() != before) stuck = 0;
    }
    path->AddPoint(gx, gy, 100);
    keep.Restore();
    return true;
}

// ---------------------------------------------------------------------------
// Built-ins.

float F(RValue* args, int32_t i)
{
    return float(Arg_GetReal(args, i));
}

CInstance* Self(CInstance* self)
{
    if (self && self->m_kind == OBJECT_KIND_CINSTANCE) return self;
    Error_Raise("current self is not an instance");
    return nullptr;
}

CPath* RoutePath(RValue* args)
{
    const int32_t index = Arg_GetInt32(args, 0);
    if (!Path_Exists(index))
    {
        Error_Raise("Trying to assign to a non-existing path.");
        return nullptr;
    }
    return Path_Get(index);
}

BUILTIN(F_MpLinearStep)
{
    if (CInstance* s = Self(self))
        SetReal(result, LinearStep(s, F(args, 0), F(args, 1), F(args, 2), {-3, Arg_GetBool(args, 3)}) ? 1 : 0);
}

BUILTIN(F_MpLinearPath)
{
    CInstance* s = Self(self);
    CPath* p = s ? RoutePath(args) : nullptr;
    if (!p) return;
    SetReal(result, LinearPath(s, p, F(args, 1), F(args, 2), F(args, 3), {-3, Arg_GetBool(args, 4)}) ? 1 : 0);
}

BUILTIN(F_MpLinearStepObject)
{
    if (CInstance* s = Self(self))
        SetReal(result, LinearStep(s, F(args, 0), F(args, 1), F(args, 2), {Arg_GetInt32(args, 3), true}) ? 1 : 0);
}

BUILTIN(F_MpLinearPathObject)
{
    CInstance* s = Self(self);
    CPath* p = s ? RoutePath(args) : nullptr;
    if (!p) return;
    SetReal(result, LinearPath(s, p, F(args, 1), F(args, 2), F(args, 3), {Arg_GetInt32(args, 4), true}) ? 1 : 0);
}

BUILTIN(F_MpPotentialSettings)
{
    g_Potential.maxRotation = std::fmax(F(args, 0), 1.0f);
    g_Potential.rotationStep = std::fmax(F(args, 1), 1.0f);
    g_Potential.lookAhead = std::fmax(F(args, 2), 1.0f);
    g_Potential.rotateOnSpot = Arg_GetBool(args, 3);
}

BUILTIN(F_MpPotentialStep)
{
    if (CInstance* s = Self(self))
        SetReal(result, PotentialStep(s, F(args, 0), F(args, 1), F(args, 2), {-3, Arg_GetBool(args, 3)}) ? 1 : 0);
}

BUILTIN(F_MpPotentialPath)
{
    CInstance* s = Self(self);
    CPath* p = s ? RoutePath(args) : nullptr;
    if (!p) return;
    SetReal(result,
            PotentialPath(s, p, F(args, 1), F(args, 2), F(args, 3), F(args, 4), {-3, Arg_GetBool(args, 5)}) ? 1 : 0);
}

BUILTIN(F_MpPotentialStepObject)
{
    if (CInstance* s = Self(self))
        SetReal(result,
                PotentialStep(s, F(args, 0), F(args, 1), F(args, 2), {Arg_GetInt32(args, 3), true}) ? 1 : 0);
}

BUILTIN(F_MpPotentialPathObject)
{
    CInstance* s = Self(self);
    CPath* p = s ? RoutePath(args) : nullptr;
    if (!p) return;
    SetReal(result, PotentialPath(s, p, F(args, 1), F(args, 2), F(args, 3), F(args, 4), {Arg_GetInt32(args, 5), true})
                        ? 1
                        : 0);
}
} // namespace

const BuiltinFunctionEntry kPlanningBuiltins[] = {
    {"mp_linear_step", F_MpLinearStep, 4},
    {"mp_linear_path", F_MpLinearPath, 5},
    {"mp_linear_step_object", F_MpLinearStepObject, 4},
    {"mp_linear_path_object", F_MpLinearPathObject, 5},
    {"mp_potential_settings", F_MpPotentialSettings, 4},
    {"mp_potential_step", F_MpPotentialStep, 4},
    {"mp_potential_path", F_MpPotentialPath, 6},
    {"mp_potential_step_object", F_MpPotentialStepObject, 4},
    {"mp_potential_path_object", F_MpPotentialPathObject, 6},
};

void MotionPlanning_RegisterBuiltins()
{
    Function_AddTable(kPlanningBuiltins);
}
