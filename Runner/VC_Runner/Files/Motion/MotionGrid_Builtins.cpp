/*
 * Gives scripts the mp_grid functions, which unpack their arguments and hand the work to the
 * motion grids. Functions that work on cells first look the grid up by the index in argument 0;
 * without a grid they change nothing, and those with a result give -1 or 0. A cell value of 0
 * means free, and the functions that add a cell or a rectangle write -1. The table at the end ties
 * script names to functions and takes effect once it is registered.
 */
#include "Files/Motion/Motion_Grid.h"

#include "Files/Code/ArgAccess.h"
#include "Files/Code/Builtin.h"
#include "Files/Code/Error.h"
#include "Files/Graphics/Draw.h"
#include "Files/Object/Instance.h"
#include "Files/Object/InstanceIterator.h"
#include "Files/Path/Path.h"

#include <algorithm>

namespace
{
int32_t I(RValue* args, int32_t i)
{
    return Arg_GetInt32(args, i);
}

BUILTIN(F_MpGridCreate)
{
    SetReal(result, MotionGrid_Create(I(args, 0), I(args, 1), I(args, 2), I(args, 3), I(args, 4), I(args, 5)));
}

BUILTIN(F_MpGridDestroy)
{
    MotionGrid_Destroy(I(args, 0));
}

BUILTIN(F_MpGridClearAll)
{
    if (CGrid* g = MotionGrid_Get(I(args, 0))) std::fill(g->m_cells.begin(), g->m_cells.end(), 0);
}

// Shared by the clear and add forms. Cell gives a reference to write through, so Inside has to
// pass first; a position off the grid is ignored.
void SetOneCell(RValue* args, int32_t value)
{
    CGrid* g = MotionGrid_Get(I(args, 0));
    const int32_t x = I(args, 1), y = I(args, 2);
    if (g && g->Inside(x, y)) g->Cell(x, y) = value;
}

BUILTIN(F_MpGridClearCell)
{
    SetOneCell(args, 0);
}

BUILTIN(F_MpGridAddCell)
{
    SetOneCell(args, -1);
}

BUILTIN(F_MpGridGetCell)
{
    CGrid* g = MotionGrid_Get(I(args, 0));
    const int32_t x = I(args, 1), y = I(args, 2);
    // A missing grid and a position outside it both give -1, the same value as a cell blocked by
    // mp_grid_add_cell, so a script cannot tell these apart.
    SetReal(result, g && g->Inside(x, y) ? g->Cell(x, y) : -1);
}

BUILTIN(F_MpGridClearRectangle)
{
    if (CGrid* g = MotionGrid_Get(I(args, 0))) g->SetRectangle(I(args, 1), I(args, 2), I(args, 3), I(args, 4), 0);
}

BUILTIN(F_MpGridAddRectangle)
{
    if (CGrid* g = MotionGrid_Get(I(args, 0))) g->SetRectangle(I(args, 1), I(args, 2), I(args, 3), I(args, 4), -1);
}

BUILTIN(F_MpGridAddInstances)
{
    CGrid* g = MotionGrid_Get(I(args, 0));
    const int32_t target = I(args, 1);
    const bool precise = Arg_GetBool(args, 2);
    if (!g) return;
    InstanceIterator it;
    auto* me = reinterpret_cast<KXObjectBase*>(self);
    InstanceIter_Init(it, target, me, reinterpret_cast<KXObjectBase*>(other), false);
    // InstanceIter_Get gives null at the end, and the iterator has to advance before the next one
    // is fetched.
    for (KXObjectBase* o = InstanceIter_Get(it); o; InstanceIter_Next(it), o = InstanceIter_Get(it))
    {
        // The kind is tested before the cast because the iterator hands out plain KXObjectBase
        // pointers.
        if (o->m_kind != OBJECT_KIND_CINSTANCE) continue;
        auto* inst = static_cast<CInstance*>(o);
        if (inst->m_instanceFlags & INST_NOT_LIVE) continue;
        g->AddInstance(inst, precise);
    }
}

BUILTIN(F_MpGridPath)
{
    CGrid* g = MotionGrid_Get(I(args, 0));
    const int32_t pathIndex = I(args, 1);
    const int32_t sx = I(args, 2), sy = I(args, 3), gx = I(args, 4), gy = I(args, 5);
    const bool diagonals = Arg_GetBool(args, 6);
    // A missing path raises an error and leaves the result unset, while a missing grid just counts
    // as no route and gives 0.
    CPath* path = Path_Get(pathIndex);
    if (!path)
    {
        Error_Raise("Trying to assign to a non-existing path.");
        return;
    }
    SetReal(result, g && g->FindPath(path, sx, sy, gx, gy, diagonals) ? 1 : 0);
}

BUILTIN(F_MpGridDraw)
{
    // Cells as filled rectangles: red blocked, dark green free.
    CGrid* g = MotionGrid_Get(I(args, 0));
    if (!g) return;
    for (int32_t x = 0; x < g->m_hCells; ++x)
        for (int32_t y = 0; y < g->m_vCells; ++y)
        {
            // Anything but 0 is drawn as blocked, not only -1.
            const uint32_t c = g->Cell(x, y) != 0 ? 255u : 32768u;
            // In 64 bits: the far edge of a wide grid lies past the 32-bit range.
            auto edge = [](int32_t origin, int32_t cell, int32_t size)
            { return float(int64_t(origin) + int64_t(cell) * size); };
            // A cell's far edge is the near edge of the next cell, so neighbours meet without a
            // gap. With left 10 and width 32, cell 3 spans 10 + 96 = 106 to 10 + 128 = 138.
            Draw_RectangleColour(edge(g->m_left, x, g->m_cellWidth), edge(g->m_top, y, g->m_cellHeight),
                                 edge(g->m_left, x + 1, g->m_cellWidth), edge(g->m_top, y + 1, g->m_cellHeight), c,
                                 c, c, c, false);
        }
}

BUILTIN(F_MpGridToDsGrid)
{
    // Registered with one argument but reading two.
    BUILTIN_ARGS_AT_LEAST(2);
    MotionGrid_ToDsGrid(I(args, 0), I(args, 1));
}
} // namespace

// The number is the argument count given at registration. It follows the highest index read:
// mp_grid_path reads args 0 to 6, hence 7. The last row is the exception.
const BuiltinFunctionEntry kGridBuiltins[] = {
    {"mp_grid_create", F_MpGridCreate, 6},
    {"mp_grid_destroy", F_MpGridDestroy, 1},
    {"mp_grid_clear_all", F_MpGridClearAll, 1},
    {"mp_grid_clear_cell", F_MpGridClearCell, 3},
    {"mp_grid_clear_rectangle", F_MpGridClearRectangle, 5},
    {"mp_grid_add_cell", F_MpGridAddCell, 3},
    {"mp_grid_get_cell", F_MpGridGetCell, 3},
    {"mp_grid_add_rectangle", F_MpGridAddRectangle, 5},
    {"mp_grid_add_instances", F_MpGridAddInstances, 3},
    {"mp_grid_path", F_MpGridPath, 7},
    {"mp_grid_draw", F_MpGridDraw, 1},
    {"mp_grid_to_ds_grid", F_MpGridToDsGrid, 1},
};

void MotionGrid_RegisterBuiltins()
{
    Function_AddTable(kGridBuiltins);
}
