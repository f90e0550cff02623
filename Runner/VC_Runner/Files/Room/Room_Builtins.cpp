// The room-change and game-end built-ins of the game family; each asks the
// run loop through the room and game flow commands.
#include "Files/Run/Command_Room.h"

#include "Files/Code/ArgAccess.h"
#include "Files/Code/Builtin.h"
#include "Files/Code/Function.h"
#include "Files/Room/Room_Main.h"

void F_RoomGoto(RValue&, CInstance*, CInstance*, int, RValue* args)
{
    Command_RoomGoto(Arg_GetResource(args, 0, REFTYPE_ROOM, Room_Count(), nullptr, false, false));
}

void F_RoomGotoPrevious(RValue&, CInstance*, CInstance*, int, RValue*)
{
    Command_RoomGotoPrevious();
}

void F_RoomGotoNext(RValue&, CInstance*, CInstance*, int, RValue*)
{
    Command_RoomGotoNext();
}

void F_RoomRestart(RValue&, CInstance*, CInstance*, int, RValue*)
{
    Command_RoomRestart();
}

void F_GameEnd(RValue&, CInstance*, CInstance*, int argc, RValue* args)
{
    Command_GameEndWithCode(argc > 0, argc > 0 ? Arg_GetInt32(args, 0) : 0);
}

void F_GameRestart(RValue&, CInstance*, CInstance*, int, RValue*)
{
    Command_GameRestart();
}

const BuiltinFunctionEntry kGotoBuiltins[] = {
    {"room_goto", F_RoomGoto, 1},
    {"room_goto_previous", F_RoomGotoPrevious, 0},
    {"room_goto_next", F_RoomGotoNext, 0},
};

const BuiltinFunctionEntry kRestartBuiltins[] = {
    {"room_restart", F_RoomRestart, 0},
    {"game_end", F_GameEnd, -1},
    {"game_restart", F_GameRestart, 0},
};

void Room_RegisterGotoBuiltins()
{
    Function_AddTable(kGotoBuiltins);
}

void Room_RegisterRestartBuiltins()
{
    Function_AddTable(kRestartBuiltins);
}
