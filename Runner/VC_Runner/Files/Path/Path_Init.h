#pragma once
#include <cstdint>

// The path table.
// Entry points of this area that the start-up sequence calls; each does
// nothing until the area is built.

#include "Files/Path/Path.h"

class CInstance;

// Moves an instance along its path by one step; true when the path reached
// its end in this step.
bool Path_StepInstance(CInstance* instance);
