#pragma once
#include <cstdint>

// Objects and instances as start-up and shutdown see them.
// Entry points of this area that the start-up sequence calls; each does
// nothing until the area is built.

// The collision pass of the game step.
#include "Files/Object/CollisionTree.h"
// Time sources: the frame tick adds real time to the real-time and
// deferred-call roots; the time-source phase passes the step delta on and
// ticks the roots.
#include "Files/Object/TimeSource.h"

// The instance and collision-query built-ins, in the family's order.
void Instance_RegisterCreationBuiltins();
void Instance_RegisterSearchBuiltins();
void Instance_RegisterChangeBuiltins();
void Instance_RegisterActivationBuiltins();
void Collision_RegisterShapeBuiltins();
void Collision_RegisterPositionBuiltins();
void Collision_RegisterPlaceBuiltins();
void Collision_RegisterMeetingBuiltins();
void Collision_RegisterSnappedBuiltin();
void Instance_RegisterIdBuiltin();
void Game_RegisterRoomOrderBuiltins();
void Game_RegisterTimingBuiltins();

// The object definition built-ins, object_exists to object_set_mask ("Resource..").
void Object_RegisterBuiltins();
