// "Game..": motion, paths, motion planning, collisions, instances, rooms,
// saving, timing and the geometry tests, composed from their areas' runs.
#include "Files/Function/Families.h"
#include "Files/Motion/Motion_Grid.h"
#include "Files/Object/Geometry.h"
#include "Files/Object/Object_Init.h"
#include "Files/Path/Path.h"
#include "Files/Run/Command_Motion.h"
#include "Files/Run/Command_Room.h"
#include "Files/Run/GameSave.h"
#include "Files/Runner/GameChange.h"

// The calls follow a fixed registration sequence rather than one call per area. Collision and
// instance built-ins are each split into five runs, interleaved with each other and with motion
// and room runs, and the two room runs have the room order built-ins between them. Grouping the
// calls by area would change the order in which the built-ins are registered.
void Function_Game_Register()
{
    Motion_RegisterPlaceBuiltins();
    Collision_RegisterSnappedBuiltin();
    Motion_RegisterMoveBuiltins();
    Path_RegisterStartBuiltins();
    MotionPlanning_RegisterBuiltins();
    MotionGrid_RegisterBuiltins();
    Collision_RegisterShapeBuiltins();
    Instance_RegisterCreationBuiltins();
    Collision_RegisterPositionBuiltins();
    Instance_RegisterSearchBuiltins();
    Collision_RegisterPlaceBuiltins();
    Instance_RegisterChangeBuiltins();
    Collision_RegisterMeetingBuiltins();
    Instance_RegisterIdBuiltin();
    Instance_RegisterActivationBuiltins();
    Room_RegisterGotoBuiltins();
    Game_RegisterRoomOrderBuiltins();
    Room_RegisterRestartBuiltins();
    GameSave_RegisterBuiltins();
    GameChange_RegisterBuiltins();
    Game_RegisterTimingBuiltins();
    Geometry_RegisterBuiltins();
}
