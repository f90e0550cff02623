#pragma once
#include <cstdint>

// Motion-planning grids: what start-up, shutdown and the ds family call.

// Deletes every grid (shutdown).
void MotionGrid_FreeAll();
// Puts the potential-field settings back to their start values (shutdown):
// they last for one run, and a game started after another begins afresh.
void MotionPlanning_Reset();

struct RValue;
// ds_grid_to_mp_grid: marks the motion grid's cells from the ds_grid's values
// (through the callable when given).
void MotionGrid_FromDsGrid(int32_t dsGrid, int32_t motionGrid, RValue* callable);
