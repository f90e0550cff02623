// game_load, game_save and their buffer forms, in the game family.
#include "Files/Run/GameSave.h"

#include "Files/Code/ArgAccess.h"
#include "Files/Code/Builtin.h"
#include "Files/Code/Function.h"

namespace
{
void F_GameSave(RValue&, CInstance*, CInstance*, int, RValue* args)
{
    GameSave_SaveFile(Arg_GetString(args, 0));
}

void F_GameSaveBuffer(RValue&, CInstance*, CInstance*, int, RValue* args)
{
    GameSave_SaveBuffer(Arg_GetInt32(args, 0));
}

void F_GameLoad(RValue&, CInstance*, CInstance*, int, RValue* args)
{
    GameSave_QueueLoadFile(Arg_GetString(args, 0));
}

void F_GameLoadBuffer(RValue&, CInstance*, CInstance*, int, RValue* args)
{
    GameSave_QueueLoadBuffer(Arg_GetInt32(args, 0));
}
} // namespace

const BuiltinFunctionEntry kGameSaveBuiltins[] = {
    {"game_load", F_GameLoad, 1},
    {"game_save", F_GameSave, 1},
    {"game_save_buffer", F_GameSaveBuffer, 1},
    {"game_load_buffer", F_GameLoadBuffer, 1},
};

void GameSave_RegisterBuiltins()
{
    Function_AddTable(kGameSaveBuiltins);
}
