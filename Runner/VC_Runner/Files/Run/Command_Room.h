#pragma once
#include "Files/Base/RValue.h"

#include <cstdint>

class CInstance;

// Room and game flow commands. None changes the room at once: each sets the
// pending-room code, which the run loop acts on after the current phase
// (stopping the update) and at the end of the frame.

void Command_RoomGoto(int32_t room);
void Command_RoomRestart();
void Command_RoomGotoNext();
void Command_RoomGotoPrevious();
void Command_GameRestart();
// Runs the game-end code (once per run), then asks for the game end.
void Command_GameEnd();
// Takes the exit code when given, then runs the game-end code unless it
// already runs.
void Command_GameEndWithCode(bool hasCode, int32_t code);

// The built-ins (Room/Room_Builtins.cpp), and their runs in the game family:
// room_goto, room_goto_previous, room_goto_next; room_restart, game_end,
// game_restart.
void F_RoomGoto(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_RoomGotoPrevious(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_RoomGotoNext(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_RoomRestart(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_GameEnd(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_GameRestart(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void Room_RegisterGotoBuiltins();
void Room_RegisterRestartBuiltins();

// The compiled code's entries of game_end and game_restart.
void Game_End(int argc, RValue** args);
void Game_Restart();
