#pragma once
#include "Files/Motion/MotionGrid_Init.h"

#include <cstddef>
#include <cstdint>
#include <vector>

class CInstance;
class CPath;
struct RValue;

// A rectangle of the room divided into equal cells, free (0) or blocked (-1).
// Cells are stored column by column: column x, row y is at x * vCells + y.
// A path search writes distances + 1 into the free cells it reaches and sets
// them back to 0 before it returns.
class CGrid
{
  public:
    CGrid(int32_t left, int32_t top, int32_t cellWidth, int32_t cellHeight, int32_t hCells, int32_t vCells);
    virtual ~CGrid() = default;

    bool Inside(int32_t x, int32_t y) const { return x >= 0 && y >= 0 && x < m_hCells && y < m_vCells; }
    int32_t& Cell(int32_t x, int32_t y) { return m_cells[size_t(x) * size_t(m_vCells) + size_t(y)]; }
    // Sets the cells a room rectangle covers (ends inclusive).
    void SetRectangle(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t value);
    void AddInstance(CInstance* instance, bool precise);
    bool FindPath(CPath* path, int32_t startX, int32_t startY, int32_t goalX, int32_t goalY, bool diagonals);

    int32_t m_left, m_top, m_cellWidth, m_cellHeight, m_hCells, m_vCells;
    std::vector<int32_t> m_cells;
    int32_t m_cellCount;
};

// The grid table: a new grid takes the first empty slot.
int32_t MotionGrid_Create(int32_t left, int32_t top, int32_t hCells, int32_t vCells, int32_t cellWidth,
                          int32_t cellHeight);
void MotionGrid_Destroy(int32_t id);
CGrid* MotionGrid_Get(int32_t id);
int32_t MotionGrid_CountLive(int32_t* maxIndex, int32_t* tableSize);
void MotionGrid_ToDsGrid(int32_t id, int32_t dsGrid);

void MotionGrid_RegisterBuiltins();
// The mp_linear_ and mp_potential_ built-ins.
void MotionPlanning_RegisterBuiltins();
