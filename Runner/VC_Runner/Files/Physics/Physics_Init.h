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

class CRoom;
// The world of a room built with physics, from the room's scale, speed and
// gravity.
void* Physics_CreateRoomWorld(CRoom* room);
// Tears down a room's world (null: nothing).
void Physics_DestroyWorld(void* world);
