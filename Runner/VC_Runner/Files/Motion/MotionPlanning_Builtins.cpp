/*
 * Gives scripts the mp_linear and mp_potential functions, which move an instance one step or build
 * a whole path for it. Each of these first checks that self is an instance, and the path forms
 * then check the path in argument 0; a failed check raises an error and leaves the result unset.
 * The planner's success comes back as 1 or 0. The potential functions depend on settings shared
 * through g_MotionPotential, which mp_potential_settings changes for every instance at once.
 */
#include "Files/Motion/Motion_Planning.h"

#include "Files/Code/ArgAccess.h"
#include "Files/Code/Builtin.h"
#include "Files/Code/Error.h"
#include "Files/Motion/Motion_Grid.h"
#include "Files/Object/Instance.h"
#include "Files/Path/Path.h"

#include <cmath>

namespace
{
// The planner works in single precision, so whole numbers above 16,777,216 may be rounded by this
// cast.
float F(RValue* args, int32_t i)
{
    return float(Arg_GetReal(args, i));
}

// Self may be something other than a CInstance, so its kind is checked. Callers must test for null
// before using it.
CInstance* Self(CInstance* self)
{
    if (self && self->m_kind == OBJECT_KIND_CINSTANCE) return self;
    Error_Raise("current self is not an instance");
    return nullptr;
}

// The path index is argument 0 in every path form, which moves the other arguments one place up
// from the step forms.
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

// The braced pair is what separates the two forms of each function: this one passes -3 and the
// script's own flag, while the _object form passes the script's argument and a fixed true.
BUILTIN(F_MpLinearStep)
{
    if (CInstance* s = Self(self))
        SetReal(result,
                MotionPlanning_LinearStep(s, F(args, 0), F(args, 1), F(args, 2), {-3, Arg_GetBool(args, 3)})
                    ? 1
                    : 0);
}

BUILTIN(F_MpLinearPath)
{
    CInstance* s = Self(self);
    // The path is looked up only for a valid self, so a call with both wrong raises a single
    // error.
    CPath* p = s ? RoutePath(args) : nullptr;
    if (!p) return;
    SetReal(result,
            MotionPlanning_LinearPath(s, p, F(args, 1), F(args, 2), F(args, 3), {-3, Arg_GetBool(args, 4)})
                ? 1
                : 0);
}

BUILTIN(F_MpLinearStepObject)
{
    if (CInstance* s = Self(self))
        SetReal(result, MotionPlanning_LinearStep(s, F(args, 0), F(args, 1), F(args, 2),
                                                  {Arg_GetInt32(args, 3), true})
                            ? 1
                            : 0);
}

BUILTIN(F_MpLinearPathObject)
{
    CInstance* s = Self(self);
    CPath* p = s ? RoutePath(args) : nullptr;
    if (!p) return;
    SetReal(result,
            MotionPlanning_LinearPath(s, p, F(args, 1), F(args, 2), F(args, 3), {Arg_GetInt32(args, 4), true})
                ? 1
                : 0);
}

BUILTIN(F_MpPotentialSettings)
{
    // The three numbers are held at 1 or more: 0.25 and -5 become 1, while 30 stays 30. A NaN also
    // becomes 1, since fmax returns the other operand. They are not compared with each other, so a
    // step larger than the maximum is kept.
    g_MotionPotential.maxRotation = std::fmax(F(args, 0), 1.0f);
    g_MotionPotential.rotationStep = std::fmax(F(args, 1), 1.0f);
    g_MotionPotential.lookAhead = std::fmax(F(args, 2), 1.0f);
    g_MotionPotential.rotateOnSpot = Arg_GetBool(args, 3);
}

BUILTIN(F_MpPotentialStep)
{
    if (CInstance* s = Self(self))
        SetReal(result, MotionPlanning_PotentialStep(s, F(args, 0), F(args, 1), F(args, 2),
                                                     {-3, Arg_GetBool(args, 3)})
                            ? 1
                            : 0);
}

// Takes one number more than the linear path form, in argument 4, so the flag moves to argument 5.
BUILTIN(F_MpPotentialPath)
{
    CInstance* s = Self(self);
    CPath* p = s ? RoutePath(args) : nullptr;
    if (!p) return;
    SetReal(result, MotionPlanning_PotentialPath(s, p, F(args, 1), F(args, 2), F(args, 3), F(args, 4),
                                                 {-3, Arg_GetBool(args, 5)})
                        ? 1
                        : 0);
}

BUILTIN(F_MpPotentialStepObject)
{
    if (CInstance* s = Self(self))
        SetReal(result, MotionPlanning_PotentialStep(s, F(args, 0), F(args, 1), F(args, 2),
                                                     {Arg_GetInt32(args, 3), true})
                            ? 1
                            : 0);
}

BUILTIN(F_MpPotentialPathObject)
{
    CInstance* s = Self(self);
    CPath* p = s ? RoutePath(args) : nullptr;
    if (!p) return;
    SetReal(result, MotionPlanning_PotentialPath(s, p, F(args, 1), F(args, 2), F(args, 3), F(args, 4),
                                                 {Arg_GetInt32(args, 5), true})
                        ? 1
                        : 0);
}
} // namespace

// Each count is one more than the highest argument index its function reads, so a changed argument
// list needs a changed row.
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
