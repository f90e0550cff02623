#pragma once
#include <cstdint>

// The buffer built-ins.
// Entry points of this area that the start-up sequence calls; each does
// nothing until the area is built.

// Buffer built-ins ("Buffers..").
void Buffer_RegisterFunctions();
void Buffer_FreeAll();
