/*
 * Keeps the table of motion grids, marks their cells blocked or free, and finds paths through
 * them. Cells are filled from room rectangles, from instances, or from a data structure grid of
 * the same size. A search spreads breadth first from the start, numbering cells by their distance,
 * then walks the falling numbers back from the goal to build the path. The numbers live in the
 * grid's own cells and the queue is shared by all grids, so one search must finish before another
 * begins. Grids are known outside by their index in the table.
 */
#include "Files/Motion/Motion_Grid.h"

#include "Files/Base/Console.h"
#include "Files/Base/GC.h"
#include "Files/Code/Error.h"
#include "Files/Code/Function.h"
#include "Files/Code/Method.h"
#include "Files/Object/Instance.h"
#include "Files/Option/Option.h"
#include "Files/Sprite/Sprite.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Path/Path.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Variable/Conversions.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace
{
// Owns the grids. A destroyed grid leaves a null slot, so that the ids of the others do not shift.
std::vector<CGrid*> g_Grids;

// The search queue shared by every search: a ring of cell indices whose
// capacity is a power of two and only grows.
struct CellQueue
{
    std::vector<int32_t> ring;
    // head is the next cell to read and tail the next slot to write. Both wrap by masking with the
    // size minus one, which works only while the size is a power of two.
    size_t head = 0, tail = 0, count = 0;

    void Clear() { head = tail = count = 0; }
    void Push(int32_t cell)
    {
        if (ring.empty()) ring.resize(4096);
        // Grows while one slot is still free: with 4095 cells waiting in a ring of 4096, the next
        // push doubles it to 8192.
        if (count + 1 >= ring.size())
        {
            std::vector<int32_t> bigger(ring.size() * 2);
            // The cells are copied in queue order starting at head, which undoes any wrap, so the
            // bigger ring begins at 0.
            for (size_t i = 0; i < count; ++i)
                bigger[i] = ring[(head + i) & (ring.size() - 1)];
            ring.swap(bigger);
            head = 0;
            tail = count;
        }
        ring[tail] = cell;
        tail = (tail + 1) & (ring.size() - 1);
        ++count;
    }
    // Does not test for an empty queue; the caller must check count first.
    int32_t Pop()
    {
        const int32_t cell = ring[head];
        head = (head + 1) & (ring.size() - 1);
        --count;
        return cell;
    }
};
CellQueue g_Queue;

// A room coordinate in cells from the grid's corner, truncated toward zero;
// taken in 64 bits, so that coordinates far from the corner do not wrap.
int64_t CellSpan(int32_t v, int32_t origin, int32_t size)
{
    // Truncation makes a strip just short of one cell before the corner count as cell 0: with
    // cells of 32, an offset of -5 gives 0 and only -32 gives -1. The size must not be zero, which
    // MotionGrid_Create ensures.
    return (int64_t(v) - origin) / size;
}

// A box edge in cells, truncated toward zero; edges beyond the grid (or no
// number at all) stand just outside it, so that a far box is not taken as an
// integer it cannot be.
int32_t CellOf(float cells, int32_t count)
{
    // Written as a negated comparison so that a NaN, which fails every comparison, also ends up
    // here. Both tests must precede the cast, which is undefined for values an int32_t cannot
    // hold.
    if (!(cells > -1.0f)) return -1;
    if (cells >= float(count)) return count;
    return int32_t(cells);
}
} // namespace

// Takes the sizes as they come; MotionGrid_Create checks them first. All cells start free.
CGrid::CGrid(int32_t left, int32_t top, int32_t cellWidth, int32_t cellHeight, int32_t hCells, int32_t vCells)
    : m_left(left), m_top(top), m_cellWidth(cellWidth), m_cellHeight(cellHeight), m_hCells(hCells),
      m_vCells(vCells), m_cells(size_t(hCells) * size_t(vCells), 0), m_cellCount(hCells * vCells)
{
}

void CGrid::SetRectangle(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t value)
{
    // Clamped in 64 bits: a first cell past the 32-bit range must stay past
    // the last one, not wrap round to a negative column.
    auto first = [](int64_t span, int32_t count) { return int32_t(std::clamp<int64_t>(span, 0, count)); };
    // The two clamps differ so that a rectangle beside the grid gives an empty loop. With 10
    // columns of 32 from 0, a rectangle from 400 to 500 spans columns 12 to 15, which become first
    // 10 and last 9. One wholly to the left gets a last column of -1.
    auto last = [](int64_t span, int32_t count) { return int32_t(std::clamp<int64_t>(span, -1, count - 1)); };
    const int32_t c0 = first(CellSpan(std::min(x1, x2), m_left, m_cellWidth), m_hCells);
    const int32_t c1 = last(CellSpan(std::max(x1, x2), m_left, m_cellWidth), m_hCells);
    const int32_t r0 = first(CellSpan(std::min(y1, y2), m_top, m_cellHeight), m_vCells);
    const int32_t r1 = last(CellSpan(std::max(y1, y2), m_top, m_cellHeight), m_vCells);
    for (int32_t x = c0; x <= c1; ++x)
        for (int32_t y = r0; y <= r1; ++y)
            Cell(x, y) = value;
}

// Blocks the cells under an instance. It only adds blocked cells and frees none, so instances can
// be added one after another.
void CGrid::AddInstance(CInstance* inst, bool precise)
{
    // Pulls the box edges slightly inward, so that a box ending exactly on a cell border does not
    // take the next cell. With cells of 32 from 0, a right edge of 64 falls in column 1; in the
    // compatibility mode, without the margin, it falls in column 2.
    const float e = g_Options.collisionCompat ? 0.0f : 0.0001f;
    // The edges read below are stale while this flag is set.
    if (inst->m_instanceFlags & INST_BBOX_DIRTY) inst->ComputeBoundingBox(true);
    const float left = float(m_left), top = float(m_top), w = float(m_cellWidth), h = float(m_cellHeight);
    const int32_t c0 = std::max(CellOf((e + inst->m_bboxLeft - left) / w, m_hCells), 0);
    const int32_t c1 = std::min(CellOf((inst->m_bboxRight - e - left) / w, m_hCells), m_hCells - 1);
    const int32_t r0 = std::max(CellOf((e + inst->m_bboxTop - top) / h, m_vCells), 0);
    const int32_t r1 = std::min(CellOf((inst->m_bboxBottom - e - top) / h, m_vCells), m_vCells - 1);
    // Cell by cell against the shape when asked, or when the box alone would
    // overstate a rotated-rectangle mask of the sprite.
    const CSprite* sprite = inst->m_maskIndex < 0 ? Sprite_Get(inst->m_spriteIndex) : nullptr;
    const bool shape = precise || (sprite && sprite->m_collisionKind == COLLISION_ROTATED_RECT);
    for (int32_t x = c0; x <= c1; ++x)
        for (int32_t y = r0; y <= r1; ++y)
        {
            // A blocked cell cannot change here, so the shape test is spared.
            if (Cell(x, y) < 0) continue;
            const float cl = left + float(x) * w, ct = top + float(y) * h;
            // The rectangle's ends are inclusive, hence the - 1: a cell of 32 at 0 is tested from
            // 0 to 31.
            if (!shape || inst->CollisionRectangle(cl, ct, cl + w - 1, ct + h - 1, true)) Cell(x, y) = -1;
        }
}

// Returns false, leaving the path untouched, when either end is outside the grid or blocked, or
// when the goal cannot be reached. Free cells must hold 0 on entry, since 0 is what marks a cell
// as not yet visited.
bool CGrid::FindPath(CPath* path, int32_t startX, int32_t startY, int32_t goalX, int32_t goalY, bool diagonals)
{
    const int64_t sx64 = CellSpan(startX, m_left, m_cellWidth), sy64 = CellSpan(startY, m_top, m_cellHeight);
    const int64_t gx64 = CellSpan(goalX, m_left, m_cellWidth), gy64 = CellSpan(goalY, m_top, m_cellHeight);
    auto inside = [&](int64_t x, int64_t y) { return x >= 0 && y >= 0 && x < m_hCells && y < m_vCells; };
    if (!inside(sx64, sy64) || !inside(gx64, gy64)) return false;
    const auto sx = int32_t(sx64), sy = int32_t(sy64), gx = int32_t(gx64), gy = int32_t(gy64);
    if (Cell(sx, sy) < 0 || Cell(gx, gy) < 0) return false;

    const int32_t vc = m_vCells;
    auto at = [&](int32_t x, int32_t y) -> int32_t& { return m_cells[size_t(x) * size_t(vc) + size_t(y)]; };
    const int32_t goalIndex = gx * vc + gy;
    g_Queue.Clear();
    // The start gets 1, not 0, so that it does not look unvisited. In a row of three free cells
    // searched from the left, the numbers become 1, 2, 3.
    at(sx, sy) = 1;
    g_Queue.Push(sx * vc + sy);
    bool found = false;
    while (g_Queue.count > 0)
    {
        const int32_t c = g_Queue.Pop();
        if (c == goalIndex)
        {
            found = true;
            break;
        }
        const int32_t x = c / vc, y = c % vc;
        const int32_t v = m_cells[size_t(c)] + 1;
        // All eight neighbours are judged before any is opened. Opening writes a number into a
        // cell, which would make the diagonal tests below fail, as they need both adjoining
        // straight cells still at 0.
        const bool w = x >= 1 && at(x - 1, y) == 0;
        const bool e = x < m_hCells - 1 && at(x + 1, y) == 0;
        const bool n = y >= 1 && at(x, y - 1) == 0;
        const bool s = y < m_vCells - 1 && at(x, y + 1) == 0;
        const bool nw = diagonals && n && w && at(x - 1, y - 1) == 0;
        const bool ne = diagonals && n && e && at(x + 1, y - 1) == 0;
        const bool sw = diagonals && s && w && at(x - 1, y + 1) == 0;
        const bool se = diagonals && s && e && at(x + 1, y + 1) == 0;
        auto open = [&](bool ok, int32_t nx, int32_t ny)
        {
            if (!ok) return;
            // A cell is numbered when it is queued, not when it is taken out, so it enters the
            // queue only once. A diagonal step counts the same as a straight one.
            at(nx, ny) = v;
            g_Queue.Push(nx * vc + ny);
        };
        open(w, x - 1, y);
        open(e, x + 1, y);
        open(n, x, y - 1);
        open(s, x, y + 1);
        open(sw, x - 1, y + 1);
        open(nw, x - 1, y - 1);
        open(se, x + 1, y + 1);
        open(ne, x + 1, y - 1);
    }

    if (found)
    {
        path->Clear();
        path->SetKind(0);
        path->SetClosed(false);
        // The ends of the path are the exact coordinates asked for, not the centres of their
        // cells.
        path->AddPoint(float(goalX), float(goalY), 100);
        int32_t x = gx, y = gy;
        while (!(x == sx && y == sy))
        {
            // Each step back goes to a neighbour numbered one less, until the start with its 1 is
            // reached. When start and goal share a cell the loop does not run, and the path is
            // just the two end points.
            const int32_t want = at(x, y) - 1;
            auto has = [&](int32_t nx, int32_t ny) { return Inside(nx, ny) && at(nx, ny) == want; };
            auto notBlocked = [&](int32_t nx, int32_t ny) { return Inside(nx, ny) && at(nx, ny) >= 0; };
            int32_t nx = x, ny = y;
            // Straight neighbours are preferred; a diagonal is taken only when none of them has
            // the wanted number.
            if (has(x - 1, y))
                nx = x - 1;
            else if (has(x + 1, y))
                nx = x + 1;
            else if (has(x, y - 1))
                ny = y - 1;
            else if (has(x, y + 1))
                ny = y + 1;
            else if (diagonals)
            {
                const int32_t d[4][2] = {{-1, 1}, {1, 1}, {-1, -1}, {1, -1}};
                // A diagonal must not cut a corner, so both cells beside it have to be unblocked.
                // Here they may carry numbers, unlike during the search.
                for (const auto& o : d)
                    if (has(x + o[0], y + o[1]) && notBlocked(x + o[0], y) && notBlocked(x, y + o[1]))
                    {
                        nx = x + o[0];
                        ny = y + o[1];
                        break;
                    }
            }
            if (nx == x && ny == y) break; // no way back: cannot happen for a reached goal
            x = nx;
            y = ny;
            // The start cell's centre is left out because the exact start point follows. Other
            // cells add their centre: column 2 with cells of 32 from 0 gives 2 * 32 + 16 = 80.
            if (!(x == sx && y == sy))
                path->AddPoint(float(int64_t(m_left) + int64_t(x) * m_cellWidth) + float(m_cellWidth) * 0.5f,
                               float(int64_t(m_top) + int64_t(y) * m_cellHeight) + float(m_cellHeight) * 0.5f, 100);
        }
        path->AddPoint(float(startX), float(startY), 100);
        // The points were gathered from goal to start, so they are turned round for following.
        path->Reverse();
    }
    // Runs after a failed search too: leftover numbers would look like visited cells to the next
    // search. Blocked cells are negative and stay.
    for (int32_t& cell : m_cells)
        if (cell > 0) cell = 0;
    return found;
}

// ---------------------------------------------------------------------------
// The table.

int32_t MotionGrid_Create(int32_t left, int32_t top, int32_t hCells, int32_t vCells, int32_t cellWidth,
                          int32_t cellHeight)
{
    // Zero or negative sizes would divide by zero later; counts whose product
    // overflows could not be stored.
    if (cellWidth <= 0 || cellHeight <= 0 || hCells <= 0 || vCells <= 0 || int64_t(hCells) * vCells > INT32_MAX)
    {
        // Callers get -1, an id for which MotionGrid_Get answers null.
        g_pDebugConsole->Output("mp_grid_create :: invalid cell size or count\n");
        return -1;
    }
    auto* grid = new CGrid(left, top, cellWidth, cellHeight, hCells, vCells);
    auto slot = std::find(g_Grids.begin(), g_Grids.end(), nullptr);
    if (slot != g_Grids.end())
    {
        *slot = grid;
        // The id of a destroyed grid is given out again, so an old id kept by a caller may come to
        // name a different grid.
        return int32_t(slot - g_Grids.begin());
    }
    g_Grids.push_back(grid);
    return int32_t(g_Grids.size() - 1);
}

// An unknown or already destroyed id does nothing. The slot is emptied rather than erased, to be
// reused by MotionGrid_Create.
void MotionGrid_Destroy(int32_t id)
{
    if (CGrid* g = MotionGrid_Get(id))
    {
        delete g;
        g_Grids[size_t(id)] = nullptr;
    }
}

CGrid* MotionGrid_Get(int32_t id)
{
    return id >= 0 && size_t(id) < g_Grids.size() ? g_Grids[size_t(id)] : nullptr;
}

// Either output may be null. For slots holding grid, empty, grid, empty, the count is 2, the
// highest index 2 and the table size 4; with no live grid the highest index is -1.
int32_t MotionGrid_CountLive(int32_t* maxIndex, int32_t* tableSize)
{
    int32_t count = 0, last = -1;
    for (size_t i = 0; i < g_Grids.size(); ++i)
        if (g_Grids[i])
        {
            ++count;
            last = int32_t(i);
        }
    if (maxIndex) *maxIndex = last;
    if (tableSize) *tableSize = int32_t(g_Grids.size());
    return count;
}

void MotionGrid_FreeAll()
{
    for (CGrid* g : g_Grids)
        delete g;
    // With the table empty, new ids start from 0 again.
    g_Grids.clear();
    g_Grids.shrink_to_fit();
}

void MotionGrid_ToDsGrid(int32_t id, int32_t dsGrid)
{
    CGrid* g = MotionGrid_Get(id);
    CDS_Grid* ds = DS_GetGrid(dsGrid);
    if (!g || !ds)
    {
        Error_Raise("Invalid source or destination grid");
        return;
    }
    if (ds->m_width != g->m_hCells || ds->m_height != g->m_vCells)
    {
        Error_Raise("Error, grid sizes do not match (mp_grid_to_ds_grid) ");
        return;
    }
    GCOwnerScope scope(reinterpret_cast<KXObjectBase*>(ds->m_pProxy));
    for (int32_t x = 0; x < g->m_hCells; ++x)
        for (int32_t y = 0; y < g->m_vCells; ++y)
        {
            RValue* cell = ds->Cell(x, y);
            // The old value is released first, because the fields are then overwritten directly
            // and whatever it held would be lost.
            RValue_Free(cell);
            cell->val = g->Cell(x, y);
            cell->flags = 0;
            cell->kind = VALUE_REAL;
        }
}

// Without a callable, any value other than zero blocks its cell. With one, the callable gets the
// value, x and y, and a true answer blocks. Every cell is overwritten, including ones blocked
// before; if the fill stops early, the cells already written keep their new state.
void MotionGrid_FromDsGrid(int32_t dsGrid, int32_t motionGrid, RValue* callable)
{
    CGrid* g = MotionGrid_Get(motionGrid);
    CDS_Grid* ds = DS_GetGrid(dsGrid);
    if (!g || !ds)
    {
        Error_Raise("ds_grid_to_mp_grid :: Invalid source or destination grid");
        return;
    }
    if (ds->m_width != g->m_hCells || ds->m_height != g->m_vCells)
    {
        Error_Raise("ds_grid_to_mp_grid :: Error, grid sizes do not match");
        return;
    }
    const int32_t width = g->m_hCells, height = g->m_vCells;
    // Row by row, which is the order in which the callable sees the cells.
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
        {
            const RValue* value = ds->Cell(x, y);
            bool blocked;
            if (!callable)
                blocked = RValue_ToReal(value) != 0;
            else
            {
                // The callable works on a copy of the value, and the pointer into the source grid
                // is not used after the call, since the call may change that grid.
                RValue a(*value), bx{double(x)}, by{double(y)}, result;
                RValue* args[3] = {&a, &bx, &by};
                Method_Call(nullptr, nullptr, &result, 3, callable, args);
                blocked = RValue_ToBool(&result);
                // The function may have freed or resized either grid: the
                // fill ends with the grids it was given.
                if (MotionGrid_Get(motionGrid) != g || DS_GetGrid(dsGrid) != ds || g->m_hCells != width ||
                    g->m_vCells != height || ds->m_width != width || ds->m_height != height)
                    return;
            }
            g->Cell(x, y) = blocked ? -1 : 0;
        }
}
