#pragma once
#include <cstdint>

// Entry points of the physics area that start-up, the room update, rooms
// and game end call.

// The world, fixture, body and joint built-ins, and the liquid-particle and
// particle-group ones, each in their family's order.
void Physics_RegisterBuiltins();
void PhysicsParticle_RegisterBuiltins();

// One step of a room's physics world at the frame rate; told whether any
// instance follows a path.
void Physics_StepWorld(void* world, int32_t framesPerSecond, bool anyPaths);

class CRoom;
// The steps a room's world takes in a second: the whole frames per second of
// the game clock for a new-generation game, else the room's speed (0 without
// a room). The phy_ speeds per step count in them too.
int32_t Physics_StepsPerSecond(const CRoom* room);
// The world of a room built with physics, from the room's scale, speed and
// gravity.
void* Physics_CreateRoomWorld(CRoom* room);
// Tears down a room's world (null: nothing).
void Physics_DestroyWorld(void* world);

// Game end: frees the fixture definitions and joint entries still held (the
// worlds went with their rooms).
void Physics_Shutdown();
