// path_start and path_end, in the game family.
#include "Files/Path/Path.h"

#include "Files/Code/ArgAccess.h"
#include "Files/Code/Builtin.h"
#include "Files/Code/Error.h"
#include "Files/Code/Function.h"
#include "Files/Object/Instance.h"

namespace
{
bool IsInstance(CInstance* self)
{
    return self && self->m_kind == OBJECT_KIND_CINSTANCE;
}

void F_PathStart(RValue&, CInstance* self, CInstance*, int, RValue* args)
{
    if (!IsInstance(self))
    {
        Error_Raise("path_start :: function cannot be called from outside the scope of an instance");
        return;
    }
    const int32_t path = Arg_GetResource(args, 0, REFTYPE_PATH, Path_Count(),
                                         reinterpret_cast<const void* const*>(g_Paths.data()), false, false);
    const float speed = Arg_GetFloat(args, 1);
    const int32_t endAction = Arg_GetInt32(args, 2);
    const bool absolute = Arg_GetBool(args, 3);
    self->StartPath(path, speed, 1, 0, !absolute, endAction);
}

void F_PathEnd(RValue&, CInstance* self, CInstance*, int, RValue*)
{
    if (!IsInstance(self))
    {
        Error_Raise("path_end :: function cannot be called from outside the scope of an instance");
        return;
    }
    self->StartPath(-1, 0, 1, 0, false, 0);
}
} // namespace

const BuiltinFunctionEntry kPathStartBuiltins[] = {
    {"path_start", F_PathStart, 4},
    {"path_end", F_PathEnd, 0},
};

void Path_RegisterStartBuiltins()
{
    Function_AddTable(kPathStartBuiltins);
}
