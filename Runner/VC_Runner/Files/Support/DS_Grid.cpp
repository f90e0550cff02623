// ds_grid, ds_priority, ds_queue and ds_stack: main-thread structures that
// take no lock.
#include "Files/Base/Console.h"
#include "Files/Base/Random.h"
#include "Files/Code/ArgAccess.h"
#include "Files/Support/DS_Values.h"
#include "Files/Variable/Conversions.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <numeric>

namespace
{
// Moves a value out of a container slot without touching its reference count. The old content of
// out is released first, then the raw bytes change hands, so slot must be zeroed or both places
// would release the same reference later.
void HandOver(RValue* out, RValue* slot)
{
    RValue_FreeIfRefCounted(out);
    std::memcpy(static_cast<void*>(out), static_cast<void*>(slot), sizeof(RValue));
    // Keeps only the kind bits, so marks stored above them in the slot do not travel out with the
    // value.
    out->kind &= KIND_MASK;
    std::memset(static_cast<void*>(slot), 0, sizeof(RValue));
}

// Releases whatever the slot held before turning it into a plain number. Callers compute d first,
// so it may be derived from the same slot.
void SetReal(RValue* slot, double d)
{
    RValue_FreeIfRefCounted(slot);
    slot->val = d;
    slot->flags = 0;
    slot->kind = VALUE_REAL;
}

// A fresh array of exactly count copies of the source slots (count >= 0).
RValue* CopyValues(DS_GCProxy*& proxy, int32_t kind, void* structure, const RValue* source, int32_t count)
{
    if (count <= 0) return nullptr;
    RValue* items = DS_AllocValues(count);
    // Stores slot by slot instead of one memcpy, because raw bytes would leave two arrays owning
    // the same references.
    for (int32_t i = 0; i < count; ++i)
        DS_StoreValue(proxy, kind, structure, &items[i], &source[i]);
    return items;
}
} // namespace

// ---------------------------------------------------------------------------
// CDS_Grid

bool DSGridArea::Covers(int32_t x, int32_t y) const
{
    // A plain rectangle needs no test here, as Walk already stays between its corners.
    if (!disk) return true;
    // Squared distances in double avoid a root and integer overflow. The rim counts as inside:
    // with centre 0,0 and r 5, cell 3,4 gives 25 <= 25.
    const double dx = x - xm, dy = y - ym;
    return dx * dx + dy * dy <= r * r;
}

CDS_Grid::CDS_Grid(int32_t width, int32_t height)
{
    SetSize(width, height);
}

// FreeCells leaves the proxy alone because resizing uses it too, so the proxy is detached here.
CDS_Grid::~CDS_Grid()
{
    FreeCells();
    DS_DetachProxy(m_pProxy);
}

// Needs m_width and m_height to still describe the current block, since their product is the
// number of cells released. It does not reset them.
void CDS_Grid::FreeCells()
{
    if (m_cells && m_width > 0 && m_height > 0) DS_FreeValues(m_cells, int64_t(m_width) * m_height);
    m_cells = nullptr;
}

// Accepts the corners in either order and clips them to the grid. A rectangle wholly outside comes
// back inverted, which Walk treats as empty: on width 10, x 12 to 15 becomes x1 12, x2 9.
DSGridArea CDS_Grid::Region(int32_t x1, int32_t y1, int32_t x2, int32_t y2) const
{
    DSGridArea a{};
    a.x1 = std::max(std::min(x1, x2), 0);
    a.x2 = std::min(std::max(x1, x2), m_width - 1);
    a.y1 = std::max(std::min(y1, y2), 0);
    a.y2 = std::min(std::max(y1, y2), m_height - 1);
    return a;
}

// Builds the clipped bounding box of the circle; Covers then rejects the corners. For xm 2.5 and r
// 1 the box spans x 1 to 4, but on the row through the centre only 2 and 3 pass.
DSGridArea CDS_Grid::Disk(double xm, double ym, double r) const
{
    DSGridArea a{};
    // Limits the value before the cast, since converting a double beyond the int32_t range is
    // undefined.
    auto clampInt = [](double d) { return d < -2e9 ? -2000000000 : d > 2e9 ? 2000000000 : int32_t(d); };
    a.x1 = std::max(clampInt(std::floor(xm - r)), 0);
    a.x2 = std::min(clampInt(std::ceil(xm + r)), m_width - 1);
    a.y1 = std::max(clampInt(std::floor(ym - r)), 0);
    a.y2 = std::min(clampInt(std::ceil(ym + r)), m_height - 1);
    a.disk = true;
    a.xm = xm;
    a.ym = ym;
    a.r = r;
    // A not-a-number centre or radius covers nothing.
    if (std::isnan(xm) || std::isnan(ym) || std::isnan(r)) a.x2 = -1;
    return a;
}

// Visits covered cells column by column, with y running fastest. When fn returns false the whole
// walk ends, not just the current column. This order decides which cell wins a tie in GetBest and
// which match Find reports.
template <typename Fn> static void Walk(const DSGridArea& a, Fn&& fn)
{
    for (int32_t x = a.x1; x <= a.x2; ++x)
        for (int32_t y = a.y1; y <= a.y2; ++y)
            if (a.Covers(x, y) && !fn(x, y)) return;
}

// Combines value into one cell; an unknown op leaves the cell as it was. SetCell, SetArea and
// CopyRegion all write through here.
void CDS_Grid::Apply(int32_t op, RValue* cell, const RValue* value)
{
    const uint32_t kc = cell->Kind(), kv = value->Kind();
    switch (op)
    {
    case DS_GRID_SET: DS_StoreValue(m_pProxy, DS_KIND_GRID, this, cell, value); break;
    case DS_GRID_ADD:
        // Two strings are joined, with snprintf bounding the text to 1023 bytes plus the
        // terminator. If either side is an object, or just one is a string, value replaces the
        // cell: adding "a" to 3 leaves "a". Everything else is added as numbers.
        if (kc == VALUE_STRING && kv == VALUE_STRING)
        {
            char text[1024];
            std::snprintf(text, sizeof text, "%s%s", RValue_StringOrEmpty(cell), RValue_StringOrEmpty(value));
            RValue joined;
            RValue_SetString(&joined, text);
            DS_StoreValue(m_pProxy, DS_KIND_GRID, this, cell, &joined);
        }
        else if (kc == VALUE_OBJECT || kv == VALUE_OBJECT || (kc == VALUE_STRING) != (kv == VALUE_STRING))
            DS_StoreValue(m_pProxy, DS_KIND_GRID, this, cell, value);
        else
            SetReal(cell, RValue_ToReal(cell) + RValue_ToReal(value));
        break;
    case DS_GRID_MULTIPLY:
        // A string on either side makes the multiplication a no-op instead of an error.
        if (cell->kind == VALUE_STRING || value->kind == VALUE_STRING) break;
        SetReal(cell, RValue_ToReal(cell) * RValue_ToReal(value));
        break;
    default: break;
    }
}

// An out-of-range write is reported and dropped; gridIndex serves only that message.
void CDS_Grid::SetCell(int32_t gridIndex, int32_t op, int32_t x, int32_t y, const RValue* value)
{
    if (!Inside(x, y))
    {
        g_pReleaseConsole->Output("Grid %d, index out of bounds writing [%d,%d] - size is [%d,%d]\n", gridIndex, x, y,
                                  m_width, m_height);
        return;
    }
    Apply(op, Cell(x, y), value);
}

void CDS_Grid::SetArea(int32_t op, const DSGridArea& area, const RValue* value)
{
    Walk(area, [&](int32_t x, int32_t y) {
        Apply(op, Cell(x, y), value);
        return true;
    });
}

void CDS_Grid::Clear(const RValue* value)
{
    if (!m_cells) return;
    // The product is taken in 64 bits because two valid sides can exceed int32_t: 70000 by 70000
    // is 4.9 billion cells.
    for (int64_t i = 0, n = int64_t(m_width) * m_height; i < n; ++i)
        DS_StoreValue(m_pProxy, DS_KIND_GRID, this, &m_cells[i], value);
}

// Discards the old contents; Resize is the variant that keeps them.
void CDS_Grid::SetSize(int32_t width, int32_t height)
{
    // Must run before the sides change, as it counts the old cells by them.
    FreeCells();
    // Negative sides make a grid without cells that reports 0 for them.
    m_width = std::max(width, 0);
    m_height = std::max(height, 0);
    if (m_width < 1 || m_height < 1) return;
    const uint64_t bytes = uint64_t(m_width) * uint64_t(m_height) * sizeof(RValue);
    // calloc matters: zeroed cells own nothing, so the first store into each has nothing to
    // release. A byte count above 2^40 skips the call and takes the same path as a failed
    // allocation.
    void* cells = bytes <= (uint64_t(1) << 40) ? std::calloc(size_t(bytes / sizeof(RValue)), sizeof(RValue)) : nullptr;
    if (!cells)
    {
        g_pReleaseConsole->Output("Memory allocation failed: Attempting to allocate %llu bytes\n",
                                  static_cast<unsigned long long>(bytes));
        // Both sides drop to 0 so that the size never promises cells that do not exist.
        m_width = m_height = 0;
        return;
    }
    m_cells = static_cast<RValue*>(cells);
}

// Keeps the cells whose coordinates exist in both sizes, releases those cut off and leaves new
// ones zeroed. Going from 3x2 to 2x3 keeps columns 0 and 1 of both rows.
void CDS_Grid::Resize(int32_t width, int32_t height)
{
    RValue* old = m_cells;
    const int32_t ow = m_width, oh = m_height;
    // Hides the old block from SetSize, which would otherwise release the values about to be
    // moved.
    m_cells = nullptr;
    SetSize(width, height);
    for (int32_t y = 0; y < oh; ++y)
        for (int32_t x = 0; x < ow; ++x)
        {
            // Old cells are addressed with the old width, while Cell uses the new one; rows are
            // stored one after another, so the same x,y usually has a different offset.
            RValue* from = &old[int64_t(y) * ow + x];
            if (Inside(x, y))
                std::memcpy(static_cast<void*>(Cell(x, y)), static_cast<void*>(from), sizeof(RValue));
            else
                RValue_FreeIfRefCounted(from);
        }
    // Each value has been moved or released by now, so only the memory goes; DS_FreeValues would
    // release the moved values again.
    std::free(static_cast<void*>(old));
}

void CDS_Grid::Copy(const CDS_Grid* source)
{
    // Copying onto itself would free the source cells in SetSize before they were read.
    if (source == this) return;
    SetSize(source->m_width, source->m_height);
    DS_CopyProxy(m_pProxy, DS_KIND_GRID, this, source->m_pProxy);
    // Covers both a source without cells and a failed allocation.
    if (!m_cells) return;
    for (int64_t i = 0, n = int64_t(m_width) * m_height; i < n; ++i)
        DS_StoreValue(m_pProxy, DS_KIND_GRID, this, &m_cells[i], &source->m_cells[i]);
}

// Combines a source rectangle into this grid with its first clipped column and row landing at
// xpos,ypos. A source corner below 0 is clipped without shifting the target, whereas a negative
// target skips source cells.
void CDS_Grid::CopyRegion(int32_t op, const CDS_Grid* s, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                          int32_t xpos, int32_t ypos)
{
    int64_t sx1 = std::max(std::min(x1, x2), 0), sx2 = std::min(std::max(x1, x2), s->m_width - 1);
    int64_t sy1 = std::max(std::min(y1, y2), 0), sy2 = std::min(std::max(y1, y2), s->m_height - 1);
    const int64_t dx = std::max(xpos, 0), dy = std::max(ypos, 0);
    // Drops the columns that would land left of the grid: xpos -2 with source columns 0 to 4
    // starts at column 2, which lands on 0.
    if (xpos < 0) sx1 -= xpos;
    if (ypos < 0) sy1 -= ypos;
    // Trims the far side to what fits: with width 5, dx 3 and source columns 0 to 4, sx2 becomes 1
    // and the two columns land on 3 and 4.
    if (dx + (sx2 - sx1) > m_width - 1) sx2 = m_width - 1 + sx1 - dx;
    if (dy + (sy2 - sy1) > m_height - 1) sy2 = m_height - 1 + sy1 - dy;
    DS_CopyProxy(m_pProxy, DS_KIND_GRID, this, s->m_pProxy);
    if (sx1 > sx2 || sy1 > sy2) return;
    // Walk away from the target, so a region copied within one grid reads
    // every source cell before it is overwritten.
    const bool xDown = sx1 < dx, yDown = sy1 < dy;
    for (int64_t i = 0; i <= sx2 - sx1; ++i)
    {
        // Moving columns 0 to 2 onto 1 to 3 therefore runs 2 to 3, 1 to 2, 0 to 1. Upward order
        // would read column 1 after it had been written.
        const int64_t sx = xDown ? sx2 - i : sx1 + i;
        for (int64_t j = 0; j <= sy2 - sy1; ++j)
        {
            const int64_t sy = yDown ? sy2 - j : sy1 + j;
            const int64_t tx = dx + sx - sx1, ty = dy + sy - sy1;
            if (!s->Inside(int32_t(sx), int32_t(sy)) || !Inside(int32_t(tx), int32_t(ty))) continue;
            Apply(op, Cell(int32_t(tx), int32_t(ty)), s->Cell(int32_t(sx), int32_t(sy)));
        }
    }
}

// Converts each cell through Arg_GetReal, unlike GetRealSum, which skips any cell that is not
// VALUE_REAL.
double CDS_Grid::GetSum(const DSGridArea& area) const
{
    double sum = 0;
    Walk(area, [&](int32_t x, int32_t y) {
        sum += Arg_GetReal(Cell(x, y), 0);
        return true;
    });
    return sum;
}

double CDS_Grid::GetRealSum(const DSGridArea& area) const
{
    double sum = 0;
    Walk(area, [&](int32_t x, int32_t y) {
        if (Cell(x, y)->kind == VALUE_REAL) sum += Cell(x, y)->val;
        return true;
    });
    return sum;
}

// Cells of other kinds count neither in the sum nor in the divisor: 4, "a" and 8 average to 6.
// With no numeric cell the result is 0, which avoids dividing by zero.
double CDS_Grid::GetMean(const DSGridArea& area) const
{
    double sum = 0;
    int64_t count = 0;
    Walk(area, [&](int32_t x, int32_t y) {
        if (Cell(x, y)->kind == VALUE_REAL)
        {
            sum += Cell(x, y)->val;
            ++count;
        }
        return true;
    });
    return count ? sum / double(count) : 0.0;
}

// Finds the maximum for a positive sign and the minimum otherwise. Ties keep the cell visited
// first, and result is left untouched when the area covers no cell.
void CDS_Grid::GetBest(const DSGridArea& area, int sign, RValue* result, const char* warning) const
{
    const RValue* best = nullptr;
    bool mixed = false;
    Walk(area, [&](int32_t x, int32_t y) {
        const RValue* cell = Cell(x, y);
        if (!best)
        {
            best = cell;
            return true;
        }
        if (g_DSChecks && (cell->kind == VALUE_STRING) != (best->kind == VALUE_STRING)) mixed = true;
        const int c = DS_Compare(cell, best);
        if (sign > 0 ? c > 0 : c < 0) best = cell;
        return true;
    });
    if (best) DS_CopyOut(result, best);
    if (mixed)
        g_pReleaseConsole->Output("Warning:: %s called on grid with mix of strings and numerical values\n", warning);
}

// Reports the first match in Walk order; fx and fy are written only when it returns true.
bool CDS_Grid::Find(const DSGridArea& area, const RValue* value, int32_t* fx, int32_t* fy) const
{
    bool found = false;
    Walk(area, [&](int32_t x, int32_t y) {
        if (DS_Compare(Cell(x, y), value) != 0) return true;
        *fx = x;
        *fy = y;
        found = true;
        return false;
    });
    return found;
}

// Swaps random pairs of cells across the whole grid, eight rounds per cell, so a 4x3 grid makes 96
// rounds.
void CDS_Grid::Shuffle()
{
    if (!m_cells) return;
    for (int64_t n = int64_t(m_width) * m_height * 8; n > 0; --n)
    {
        // Four separate statements fix the order of the draws, and all four happen even when the
        // swap is skipped, so the random sequence consumed depends only on the grid size.
        const int32_t x1 = int32_t(Random_IRandom(m_width));
        const int32_t x2 = int32_t(Random_IRandom(m_width));
        const int32_t y1 = int32_t(Random_IRandom(m_height));
        const int32_t y2 = int32_t(Random_IRandom(m_height));
        if (x1 != x2 || y1 != y2) DS_SwapRaw(Cell(x1, y1), Cell(x2, y2));
    }
}

// Reorders whole rows by the values in one column. Row numbers are sorted first, then the rows are
// moved. Equal rows keep their order in both directions.
void CDS_Grid::Sort(int32_t column, bool ascending)
{
    if (column < 0 || column >= m_width || !m_cells) return;
    std::vector<int32_t> rows(static_cast<size_t>(m_height));
    std::iota(rows.begin(), rows.end(), 0);
    // A merge sort stays inside its range even when the comparison is inconsistent.
    std::stable_sort(rows.begin(), rows.end(), [&](int32_t a, int32_t b) {
        const int c = DS_Compare(Cell(column, a), Cell(column, b));
        return ascending ? c < 0 : c > 0;
    });
    const size_t n = size_t(m_width) * size_t(m_height);
    // The rows are read from a byte copy because writing one in place would destroy another still
    // needed. Each row number occurs once in the list, so every value keeps a single owner and no
    // counts change.
    std::vector<unsigned char> scratch(n * sizeof(RValue));
    std::memcpy(scratch.data(), static_cast<void*>(m_cells), scratch.size());
    const auto* old = reinterpret_cast<const RValue*>(scratch.data());
    // rows[r] names the old row that belongs at r: column values 30, 10, 20 ascending give 1, 2,
    // 0, so old row 1 becomes row 0.
    for (int32_t r = 0; r < m_height; ++r)
        std::memcpy(static_cast<void*>(&m_cells[size_t(r) * size_t(m_width)]),
                    static_cast<const void*>(&old[size_t(rows[size_t(r)]) * size_t(m_width)]),
                    sizeof(RValue) * size_t(m_width));
}

void CDS_Grid::MarkValues(KXObjectBase* owner) const
{
    if (m_cells) DS_MarkValues(m_cells, 0, int64_t(m_width) * m_height, owner);
}

// ---------------------------------------------------------------------------
// CDS_Priority

CDS_Priority::~CDS_Priority()
{
    Clear();
}

// Counts all the slots as entries at once, so a later Add goes after them.
void CDS_Priority::Allocate(int32_t count)
{
    Clear();
    if (count <= 0) return;
    m_values = DS_AllocValues(count);
    m_priorities = DS_AllocValues(count);
    m_capacity = m_count = count;
}

// Entries are appended unsorted, with value and priority at the same index of two arrays; the cost
// of ordering falls on BestIndex.
void CDS_Priority::Add(const RValue* value, const RValue* priority)
{
    if (m_count >= m_capacity)
    {
        // Both arrays share m_capacity, so the first growth works on a copy. Otherwise the second
        // call would start from a capacity that m_priorities does not have yet.
        int32_t capacity = m_capacity;
        if (!DS_GrowValues(m_values, capacity, int64_t(m_count) + 16)) return;
        if (!DS_GrowValues(m_priorities, m_capacity, int64_t(m_count) + 16)) return;
    }
    DS_EnsureProxy(m_pProxy, DS_KIND_PRIORITY, this, value, priority);
    DS_StoreValue(m_pProxy, DS_KIND_PRIORITY, this, &m_values[m_count], value);
    DS_StoreValue(m_pProxy, DS_KIND_PRIORITY, this, &m_priorities[m_count], priority);
    ++m_count;
}

// Returns the lowest matching index, so with duplicate values a change, deletion or lookup affects
// just one entry.
int32_t CDS_Priority::IndexOf(const RValue* value) const
{
    for (int32_t i = 0; i < m_count; ++i)
        if (DS_Compare(&m_values[i], value) == 0) return i;
    return -1;
}

// Scans all priorities, highest for a positive sign and lowest otherwise. The strict comparison
// lets the lowest index win a tie.
int32_t CDS_Priority::BestIndex(int sign) const
{
    if (m_count <= 0) return -1;
    int32_t best = 0;
    for (int32_t i = 1; i < m_count; ++i)
    {
        const int c = DS_Compare(&m_priorities[i], &m_priorities[best]);
        if (sign > 0 ? c > 0 : c < 0) best = i;
    }
    return best;
}

// Fills the gap with the last entry, so no shifting is needed but the order changes: removing
// index 1 from A B C D leaves A D C. The caller must pass an index below m_count.
void CDS_Priority::RemoveAt(int32_t i)
{
    RValue_FreeIfRefCounted(&m_values[i]);
    RValue_FreeIfRefCounted(&m_priorities[i]);
    const int32_t last = m_count - 1;
    if (i != last)
    {
        std::memcpy(static_cast<void*>(&m_values[i]), static_cast<void*>(&m_values[last]), sizeof(RValue));
        std::memcpy(static_cast<void*>(&m_priorities[i]), static_cast<void*>(&m_priorities[last]), sizeof(RValue));
    }
    // The last slot's bytes now live at i as well, and Clear releases every slot up to the
    // capacity, so they are wiped here to prevent a second release.
    std::memset(static_cast<void*>(&m_values[last]), 0, sizeof(RValue));
    std::memset(static_cast<void*>(&m_priorities[last]), 0, sizeof(RValue));
    --m_count;
}

void CDS_Priority::ChangePriority(const RValue* value, const RValue* priority)
{
    const int32_t i = IndexOf(value);
    if (i >= 0) DS_StoreValue(m_pProxy, DS_KIND_PRIORITY, this, &m_priorities[i], priority);
}

void CDS_Priority::DeleteValue(const RValue* value)
{
    const int32_t i = IndexOf(value);
    if (i >= 0) RemoveAt(i);
}

void CDS_Priority::DeleteBest(int sign, RValue* out)
{
    // An empty queue thus yields 0.
    SetReal(out, 0.0);
    const int32_t i = BestIndex(sign);
    if (i < 0) return;
    // Has to precede RemoveAt, which releases the stored value.
    DS_CopyOut(out, &m_values[i]);
    RemoveAt(i);
}

// Points into the array itself, so the result holds only until the next call that adds, removes or
// clears entries. It is null when empty.
RValue* CDS_Priority::FindBest(int sign) const
{
    const int32_t i = BestIndex(sign);
    return i < 0 ? nullptr : &m_values[i];
}

RValue* CDS_Priority::FindPriority(const RValue* value) const
{
    const int32_t i = IndexOf(value);
    return i < 0 ? nullptr : &m_priorities[i];
}

void CDS_Priority::Clear()
{
    DS_FreeValues(m_values, m_capacity);
    DS_FreeValues(m_priorities, m_capacity);
    m_count = m_capacity = 0;
    DS_DetachProxy(m_pProxy);
}

void CDS_Priority::Copy(const CDS_Priority* source)
{
    if (source == this) return;
    Clear();
    DS_CopyProxy(m_pProxy, DS_KIND_PRIORITY, this, source->m_pProxy);
    // Copies the full capacity, not just the entries in use, so that the arrays match the
    // m_capacity taken over below.
    m_values = CopyValues(m_pProxy, DS_KIND_PRIORITY, this, source->m_values, source->m_capacity);
    m_priorities = CopyValues(m_pProxy, DS_KIND_PRIORITY, this, source->m_priorities, source->m_capacity);
    m_capacity = source->m_capacity;
    m_count = source->m_count;
}

void CDS_Priority::MarkValues(KXObjectBase* owner) const
{
    DS_MarkValues(m_values, 0, m_count, owner);
    DS_MarkValues(m_priorities, 0, m_count, owner);
}

// ---------------------------------------------------------------------------
// CDS_Queue

CDS_Queue::~CDS_Queue()
{
    Clear();
}

// Reserves room only; unlike the stack and priority versions, the queue stays empty.
void CDS_Queue::Allocate(int32_t capacity)
{
    Clear();
    if (capacity <= 0) return;
    m_items = DS_AllocValues(capacity);
    m_capacity = capacity;
}

// Live entries run from m_head up to but not including m_tail. Growth looks at m_tail alone, since
// free slots at the front are reclaimed only by Dequeue.
void CDS_Queue::Enqueue(const RValue* value)
{
    if (m_tail >= m_capacity && !DS_GrowValues(m_items, m_capacity, int64_t(m_tail) + 16)) return;
    DS_StoreValue(m_pProxy, DS_KIND_QUEUE, this, &m_items[m_tail], value);
    ++m_tail;
}

bool CDS_Queue::Dequeue(RValue* out)
{
    if (m_head >= m_tail) return false;
    HandOver(out, &m_items[m_head]);
    ++m_head;
    // Slides the remaining entries to the front once the consumed part passes half. With m_tail 40
    // this happens when m_head reaches 21: 19 entries move to 0 to 18 and slots 19 to 39 are
    // wiped. Waiting this long keeps each move smaller than the number of slots already consumed.
    if (m_head >= 17 && m_head > m_tail / 2)
    {
        const int32_t n = m_tail - m_head;
        std::memmove(static_cast<void*>(m_items), static_cast<void*>(&m_items[m_head]), sizeof(RValue) * size_t(n));
        // Removes the stale duplicates left by the raw move, which would otherwise be released
        // twice.
        std::memset(static_cast<void*>(&m_items[n]), 0, sizeof(RValue) * size_t(m_tail - n));
        m_tail = n;
        m_head = 0;
    }
    return true;
}

void CDS_Queue::Clear()
{
    DS_FreeValues(m_items, m_capacity);
    m_tail = m_head = m_capacity = 0;
    DS_DetachProxy(m_pProxy);
}

void CDS_Queue::Copy(const CDS_Queue* source)
{
    if (source == this) return;
    Clear();
    DS_CopyProxy(m_pProxy, DS_KIND_QUEUE, this, source->m_pProxy);
    // Keeps the source layout, consumed front slots included, so m_head and m_tail can be taken
    // over unchanged.
    m_items = CopyValues(m_pProxy, DS_KIND_QUEUE, this, source->m_items, source->m_capacity);
    m_capacity = source->m_capacity;
    m_tail = source->m_tail;
    m_head = source->m_head;
}

void CDS_Queue::MarkValues(KXObjectBase* owner) const
{
    DS_MarkValues(m_items, m_head, m_tail, owner);
}

// ---------------------------------------------------------------------------
// CDS_Stack

CDS_Stack::~CDS_Stack()
{
    Clear();
}

// The slots count as pushed at once, with the highest index as the top.
void CDS_Stack::Allocate(int32_t count)
{
    Clear();
    if (count <= 0) return;
    m_items = DS_AllocValues(count);
    m_capacity = m_count = count;
}

void CDS_Stack::Push(const RValue* value)
{
    if (m_count >= m_capacity && !DS_GrowValues(m_items, m_capacity, int64_t(m_count) + 16)) return;
    DS_StoreValue(m_pProxy, DS_KIND_STACK, this, &m_items[m_count], value);
    ++m_count;
}

// HandOver zeroes the slot, so nothing above m_count keeps a reference. On an empty stack out is
// left alone.
bool CDS_Stack::Pop(RValue* out)
{
    if (m_count <= 0) return false;
    --m_count;
    HandOver(out, &m_items[m_count]);
    return true;
}

void CDS_Stack::Clear()
{
    // Releases by capacity, not by count, so it relies on unused slots holding no stale
    // references.
    DS_FreeValues(m_items, m_capacity);
    m_count = m_capacity = 0;
    DS_DetachProxy(m_pProxy);
}

void CDS_Stack::Copy(const CDS_Stack* source)
{
    if (source == this) return;
    Clear();
    DS_CopyProxy(m_pProxy, DS_KIND_STACK, this, source->m_pProxy);
    m_items = CopyValues(m_pProxy, DS_KIND_STACK, this, source->m_items, source->m_capacity);
    m_capacity = source->m_capacity;
    m_count = source->m_count;
}

void CDS_Stack::MarkValues(KXObjectBase* owner) const
{
    DS_MarkValues(m_items, 0, m_count, owner);
}
