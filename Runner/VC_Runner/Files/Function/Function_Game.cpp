// "Game..": motion, paths, motion planning, collisions, instances, rooms,
// saving, timing and the geometry tests, composed from their areas' runs.
#include "Files/Code/Function.h"
#include "Files/Function/Families.h"
#include "Files/Motion/Motion_Grid.h"
#include "Files/Object/Geometry.h"
#include "Files/Object/Object_Init.h"
#include "Files/Path/Path.h"
#include "Files/Run/Command_Motion.h"
#include "Files/Run/Command_Room.h"
#include "Files/Run/GameSave.h"
#include "Files/Runner/GameChange.h"

void Function_Game_Register()
{
    // In the family's order; the instance, motion and collision built-ins
    // around them come with their areas.
    Motion_RegisterPlaceBuiltins();
    Collision_RegisterSnappedBuiltin();
    Motion_RegisterMoveBuiltins();
    Function_Add("path_start", F_PathStart, 4, false);
    Function_Add("path_end", F_PathEnd, 0, false);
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
    Function_Add("room_goto", F_RoomGoto, 1, false);
    Function_Add("room_goto_previous", F_RoomGotoPrevious, 0, false);
    Function_Add("room_goto_next", F_RoomGotoNext, 0, false);
    Game_RegisterRoomOrderBuiltins();
    Function_Add("room_restart", F_RoomRestart, 0, false);
    Function_Add("game_end", F_GameEnd, -1, false);
    Function_Add("game_restart", F_GameRestart, 0, false);
    Function_Add("game_load", F_GameLoad, 1, false);
    Function_Add("game_save", F_GameSave, 1, false);
    Function_Add("game_save_buffer", F_GameSaveBuffer, 1, false);
    Function_Add("game_load_buffer", F_GameLoadBuffer, 1, false);
    Function_Add("game_change", F_GameChange, 2, false);
    Game_RegisterTimingBuiltins();
    Function_Add("point_in_rectangle", F_PointInRectangle, 6, false);
    Function_Add("point_in_triangle", F_PointInTriangle, 8, false);
    Function_Add("point_in_circle", F_PointInCircle, 5, false);
    Function_Add("rectangle_in_rectangle", F_RectangleInRectangle, 8, false);
    Function_Add("rectangle_in_triangle", F_RectangleInTriangle, 10, false);
    Function_Add("rectangle_in_circle", F_RectangleInCircle, 7, false);
}


