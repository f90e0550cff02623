// game_load, game_save and their buffer forms, in the game family.
#include "Files/Run/GameSave.h"

#include "Files/Code/ArgAccess.h"
#include "Files/Code/Builtin.h"
#include "Files/Code/Function.h"

namespace
{
BUILTIN(F_GameSave)
{
    GameSave_SaveFile(Arg_GetString(args, 0));
}

BUILTIN(F_GameSaveBuffer)
{
    GameSave_SaveBuffer(Arg_GetInt32(args, 0));
}

BUILTIN(F_GameLoad)
{
    // Nothing is loaded yet: the calling script runs on in the current game until the next step.
    GameSave_QueueLoadFile(Arg_GetString(args, 0));
}

BUILTIN(F_GameLoadBuffer)
{
    // After game_load in the same step this is refused, so the file load wins.
    GameSave_QueueLoadBuffer(Arg_GetInt32(args, 0));
}
} // namespace

// The 1 is the argument count, matching the lone args[0] each handler reads.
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
