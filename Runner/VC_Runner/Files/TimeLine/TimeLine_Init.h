#pragma once
#include <cstdint>

// Timelines, sequences and animation curves.
// Entry points of this area that the start-up sequence calls; each does
// nothing until the area is built.

bool TimeLine_Prepare();
bool Sequence_Prepare();
// Sequences and animation curves (shutdown).
void Sequence_FreeAll();
void TimeLine_FreeAll();
// The timeline's name for error reports.
const char* TimeLine_GetName(int32_t index);
