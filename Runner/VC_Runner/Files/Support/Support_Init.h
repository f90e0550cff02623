#pragma once
#include <cstdint>

// The data-structure built-ins.
// Entry points of this area that the start-up sequence calls; each does
// nothing until the area is built.

// Data-structure built-ins ("DS..").
void DS_RegisterFunctions();
void DS_FreeAll();
