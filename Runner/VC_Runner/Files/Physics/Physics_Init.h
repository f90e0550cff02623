#pragma once
#include <cstdint>

// The physics built-ins.
// Entry points of this area that the start-up sequence calls; each does
// nothing until the area is built.

// "Physics.."
void Physics_RegisterFunctions();

// One step of a room's physics world at the frame rate; told whether any
// instance follows a path.
void Physics_StepWorld(void* world, int32_t framesPerSecond, bool anyPaths);
