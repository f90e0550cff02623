/*
 * Connects script calls to the path table and to the instance that runs them. Each handler
 * resolves its path argument to a slot or a pointer, reads the remaining arguments by position and
 * passes them on, leaving limits on values to CPath. Shared templates give the getters one way of
 * answering for a missing path. Two tables at the end bind script names to handlers and are
 * registered by separate calls.
 */
#include "Files/Path/Path.h"

#include "Files/Code/ArgAccess.h"
#include "Files/Code/Builtin.h"
#include "Files/Code/Error.h"
#include "Files/Object/Instance.h"

// The path built-ins: path_start and path_end (in the game family) move an
// instance along a path; the others (in the resource family) are thin
// readers of their arguments over the path table. A path argument of the
// latter is range-tested against the slots; an empty slot in range makes
// getters answer their default and editors do nothing.

namespace
{
// The self of a call can be missing or another kind of object, so the kind is tested before
// instance methods are used.
bool IsInstance(CInstance* self)
{
    return self && self->m_kind == OBJECT_KIND_CINSTANCE;
}

// Answers an index rather than a path, so callers such as F_PathAssign can still name an empty
// slot.
int32_t PathArg(const RValue* args, int32_t i)
{
    return Arg_GetResource(args, i, REFTYPE_PATH, Path_Count(), nullptr, false, false);
}

BUILTIN(F_PathStart)
{
    if (!IsInstance(self))
    {
        Error_Raise("path_start :: function cannot be called from outside the scope of an instance");
        return;
    }
    // Only the range is tested: an empty slot in it (a deleted path) leaves
    // the instance without a path, as StartPath does for any missing path.
    const int32_t path = PathArg(args, 0);
    const float speed = Arg_GetFloat(args, 1);
    const int32_t endAction = Arg_GetInt32(args, 2);
    const bool absolute = Arg_GetBool(args, 3);
    // StartPath takes the opposite sense of the script's absolute flag, hence the negation.
    self->StartPath(path, speed, 1, 0, !absolute, endAction);
}

BUILTIN(F_PathEnd)
{
    if (!IsInstance(self))
    {
        Error_Raise("path_end :: function cannot be called from outside the scope of an instance");
        return;
    }
    // Index -1 names no path, so this goes through the same route as starting a missing one.
    self->StartPath(-1, 0, 1, 0, false, 0);
}

// Null for an empty slot; each caller tests for it.
CPath* PathOf(const RValue* args, int32_t i = 0)
{
    return Path_Get(PathArg(args, i));
}

// A getter: the path's value widened, or the default.
template <typename F> void Get(RValue& result, const RValue* args, double fallback, F f)
{
    // The conversion to double lets the small functions below return int or float as suits them.
    const CPath* p = PathOf(args);
    SetReal(result, p ? double(f(p)) : fallback);
}

BUILTIN(F_PathExists)
{
    const int32_t index = Arg_GetResource(args, 0, REFTYPE_PATH, Path_Count(), nullptr, true, true);
    // A deleted path keeps its slot, so being in range is not enough; the slot must hold a path
    // for the answer 1.
    SetReal(result, Path_Exists(index) ? 1.0 : 0.0);
}

BUILTIN(F_PathGetName)
{
    const int32_t index = Arg_GetResource(args, 0, REFTYPE_PATH, Path_Count(), nullptr, true, false);
    const char* name = Path_Exists(index) ? Path_GetName(index) : nullptr;
    // The old value of result is released before it is overwritten, or a counted value held there
    // would be lost.
    RValue_FreeIfRefCounted(&result);
    RValue_SetString(&result, name ? name : "<undefined>");
}

BUILTIN(F_PathGetLength)
{
    Get(result, args, -1.0, [](const CPath* p) { return p->GetLength(); });
}
BUILTIN(F_PathGetKind)
{
    Get(result, args, -1.0, [](const CPath* p) { return p->GetKind(); });
}
// The fallback here is 0, so a missing path reads as open, where the other getters of settings
// answer -1.
BUILTIN(F_PathGetClosed)
{
    Get(result, args, 0.0, [](const CPath* p) { return p->GetClosed() ? 1 : 0; });
}
BUILTIN(F_PathGetPrecision)
{
    Get(result, args, -1.0, [](const CPath* p) { return p->GetPrecision(); });
}
BUILTIN(F_PathGetNumber)
{
    Get(result, args, -1.0, [](const CPath* p) { return p->GetCount(); });
}

// Point n of the path; GetPoint answers zeros for n out of range.
template <typename F> void GetPoint(RValue& result, const RValue* args, F f)
{
    // Two kinds of missing differ: no path gives -1, a point out of range gives 0. Argument 1 is
    // read only when there is a path.
    const CPath* p = PathOf(args);
    SetReal(result, p ? double(f(p->GetPoint(Arg_GetInt32(args, 1)))) : -1.0);
}
BUILTIN(F_PathGetPointX)
{
    GetPoint(result, args, [](const CPath::Point& q) { return q.x; });
}
BUILTIN(F_PathGetPointY)
{
    GetPoint(result, args, [](const CPath::Point& q) { return q.y; });
}
BUILTIN(F_PathGetPointSpeed)
{
    GetPoint(result, args, [](const CPath::Point& q) { return q.speed; });
}

// The position is a fraction of the path's length and is clamped, so 1.5 reads the end. A path
// without points answers 0 for x and y and 100 for speed; a missing path answers -1.
template <typename F> void GetAt(RValue& result, const RValue* args, F f)
{
    const CPath* p = PathOf(args);
    SetReal(result, p ? double(f(p, Arg_GetFloat(args, 1))) : -1.0);
}
BUILTIN(F_PathGetX)
{
    GetAt(result, args, [](const CPath* p, float t) { return p->GetXAt(t); });
}
BUILTIN(F_PathGetY)
{
    GetAt(result, args, [](const CPath* p, float t) { return p->GetYAt(t); });
}
BUILTIN(F_PathGetSpeed)
{
    GetAt(result, args, [](const CPath* p, float t) { return p->GetSpeedAt(t); });
}

// Values other than 0 and 1 are stored as 0 by CPath::SetKind.
BUILTIN(F_PathSetKind)
{
    if (CPath* p = PathOf(args))
        p->SetKind(Arg_GetInt32(args, 1));
}
BUILTIN(F_PathSetClosed)
{
    if (CPath* p = PathOf(args))
        p->SetClosed(Arg_GetBool(args, 1));
}
// The value is clamped to 0..8, so 20 is stored as 8.
BUILTIN(F_PathSetPrecision)
{
    if (CPath* p = PathOf(args))
        p->SetPrecision(Arg_GetInt32(args, 1));
}

// The answer is the index of a new, empty path at the end of the table.
BUILTIN(F_PathAdd)
{
    SetReal(result, Path_Add());
}

BUILTIN(F_PathDuplicate)
{
    const int32_t index = PathArg(args, 0);
    // Tested here so that the script gets a message; Path_Duplicate alone would answer -1 in
    // silence.
    if (!Path_Get(index))
    {
        Error_RaiseText("Trying to duplicate non-existing path.");
        return;
    }
    SetReal(result, Path_Duplicate(index));
}

// The destination may be a deleted slot, which Path_Assign refills; a missing source or a copy
// onto itself fails.
BUILTIN(F_PathAssign)
{
    const int32_t to = PathArg(args, 0), from = PathArg(args, 1);
    if (!Path_Assign(to, from))
        Error_RaiseText("Error assigning a path.");
}

BUILTIN(F_PathAppend)
{
    // Both arguments are resolved before either is tested, and a missing target is reported ahead
    // of a missing source.
    CPath* to = PathOf(args, 0);
    CPath* from = PathOf(args, 1);
    if (!to)
    {
        Error_RaiseText("Appending to non-existing path.");
        return;
    }
    if (!from)
    {
        Error_RaiseText("Appending a non-existing path.");
        return;
    }
    to->Append(from);
}

// A second delete of the same index raises the message, since the slot stays in range but is
// empty.
BUILTIN(F_PathDelete)
{
    const int32_t index = PathArg(args, 0);
    if (!Path_Get(index))
    {
        Error_RaiseText("Trying to delete non-existing path.");
        return;
    }
    SetReal(result, Path_Delete(index) ? 1.0 : 0.0);
}

// The index that AddPoint returns is dropped, so the script gets no value from here.
BUILTIN(F_PathAddPoint)
{
    if (CPath* p = PathOf(args))
        p->AddPoint(Arg_GetFloat(args, 1), Arg_GetFloat(args, 2), Arg_GetFloat(args, 3));
}
// The position may equal the number of points, which appends; beyond that nothing happens.
BUILTIN(F_PathInsertPoint)
{
    if (CPath* p = PathOf(args))
        p->InsertPoint(Arg_GetInt32(args, 1), Arg_GetFloat(args, 2), Arg_GetFloat(args, 3), Arg_GetFloat(args, 4));
}
BUILTIN(F_PathChangePoint)
{
    if (CPath* p = PathOf(args))
        p->ChangePoint(Arg_GetInt32(args, 1), Arg_GetFloat(args, 2), Arg_GetFloat(args, 3), Arg_GetFloat(args, 4));
}
// A point index out of range is ignored without a message.
BUILTIN(F_PathDeletePoint)
{
    if (CPath* p = PathOf(args))
        p->DeletePoint(Arg_GetInt32(args, 1));
}
// The path itself stays in its slot with its kind, closed flag and precision.
BUILTIN(F_PathClearPoints)
{
    if (CPath* p = PathOf(args))
        p->Clear();
}
BUILTIN(F_PathReverse)
{
    if (CPath* p = PathOf(args))
        p->Reverse();
}
BUILTIN(F_PathMirror)
{
    if (CPath* p = PathOf(args))
        p->Mirror();
}
BUILTIN(F_PathFlip)
{
    if (CPath* p = PathOf(args))
        p->Flip();
}
// The angle is in degrees and the turn is about the centre of the path's bounding box.
BUILTIN(F_PathRotate)
{
    if (CPath* p = PathOf(args))
        p->Rotate(Arg_GetFloat(args, 1));
}
// The factors apply to distances from the centre: with the centre at x = 10 and a factor of 2, a
// point at 12 moves to 14. A factor of -1 mirrors that axis.
BUILTIN(F_PathRescale)
{
    if (CPath* p = PathOf(args))
        p->Rescale(Arg_GetFloat(args, 1), Arg_GetFloat(args, 2));
}
BUILTIN(F_PathShift)
{
    if (CPath* p = PathOf(args))
        p->Shift(Arg_GetFloat(args, 1), Arg_GetFloat(args, 2));
}

// The number in an entry is its argument count and must cover the highest index its handler reads:
// F_PathStart reads arguments 0 to 3, so 4.
const BuiltinFunctionEntry kPathStartBuiltins[] = {
    {"path_start", F_PathStart, 4},
    {"path_end", F_PathEnd, 0},
};

// Handlers read args without a count of their own, so a change in the arguments one reads has to
// be matched here.
const BuiltinFunctionEntry kPathBuiltins[] = {
    {"path_exists", F_PathExists, 1},
    {"path_get_name", F_PathGetName, 1},
    {"path_get_length", F_PathGetLength, 1},
    {"path_get_kind", F_PathGetKind, 1},
    {"path_get_closed", F_PathGetClosed, 1},
    {"path_get_precision", F_PathGetPrecision, 1},
    {"path_get_number", F_PathGetNumber, 1},
    {"path_get_point_x", F_PathGetPointX, 2},
    {"path_get_point_y", F_PathGetPointY, 2},
    {"path_get_point_speed", F_PathGetPointSpeed, 2},
    {"path_get_x", F_PathGetX, 2},
    {"path_get_y", F_PathGetY, 2},
    {"path_get_speed", F_PathGetSpeed, 2},
    {"path_set_kind", F_PathSetKind, 2},
    {"path_set_closed", F_PathSetClosed, 2},
    {"path_set_precision", F_PathSetPrecision, 2},
    {"path_add", F_PathAdd, 0},
    {"path_duplicate", F_PathDuplicate, 1},
    {"path_assign", F_PathAssign, 2},
    {"path_append", F_PathAppend, 2},
    {"path_delete", F_PathDelete, 1},
    {"path_add_point", F_PathAddPoint, 4},
    {"path_insert_point", F_PathInsertPoint, 5},
    {"path_change_point", F_PathChangePoint, 5},
    {"path_delete_point", F_PathDeletePoint, 2},
    {"path_clear_points", F_PathClearPoints, 1},
    {"path_reverse", F_PathReverse, 1},
    {"path_mirror", F_PathMirror, 1},
    {"path_flip", F_PathFlip, 1},
    {"path_rotate", F_PathRotate, 2},
    {"path_rescale", F_PathRescale, 3},
    {"path_shift", F_PathShift, 3},
};
} // namespace

void Path_RegisterStartBuiltins()
{
    Function_AddTable(kPathStartBuiltins);
}

void Path_RegisterBuiltins()
{
    Function_AddTable(kPathBuiltins);
}
