#pragma once
#include <cstdint>

// The file built-ins and the files they hold open.
// Entry points of this area that the start-up sequence calls; each does
// nothing until the area is built.

// File built-ins ("File..").
void File_RegisterFunctions();
// Closes every file the game opened (shutdown).
void File_CloseAll();
