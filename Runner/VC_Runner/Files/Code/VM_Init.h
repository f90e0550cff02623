#pragma once
#include <cstdint>

// Virtual-machine start-up.
// Entry points of this area that the start-up sequence calls; each does
// nothing until the area is built.

// "VM Init".
void VM_Init();
