#pragma once
#include <cstdint>

// Motion-planning grids.
// Entry points of this area that the start-up sequence calls; each does
// nothing until the area is built.

// Deletes every grid (shutdown).
void MotionGrid_FreeAll();
