#pragma once
#include <cstdint>

// The physics built-ins.
// Entry points of this area that the start-up sequence calls; each does
// nothing until the area is built.

// "Physics.."
void Physics_RegisterFunctions();
