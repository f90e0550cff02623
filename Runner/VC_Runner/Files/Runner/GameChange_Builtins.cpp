// game_change, in the game family.
#include "Files/Runner/GameChange.h"

#include "Files/Code/ArgAccess.h"
#include "Files/Code/Builtin.h"
#include "Files/Code/Function.h"

BUILTIN(F_GameChange)
{
    RValue_SetUndefined(&result);
    // The script passes the folder first, but Win32_GameChange takes it last, after the arguments;
    // a null string for either one is passed on as an empty string.
    const char* folder = Arg_GetString(args, 0);
    const char* arguments = Arg_GetString(args, 1);
    Win32_GameChange("", arguments ? arguments : "", folder ? folder : "");
}

const BuiltinFunctionEntry kGameChangeBuiltins[] = {
    {"game_change", F_GameChange, 2},
};

void GameChange_RegisterBuiltins()
{
    Function_AddTable(kGameChangeBuiltins, false);
}
