#pragma once
#include <cstdint>

// The registrars of the timeline, sequence and animation-curve built-ins.

void TimeLine_RegisterBuiltins();
// Registers nothing for data files before major version 2.
void Sequence_RegisterBuiltins();
