// Game-control built-ins of the game family: the room order neighbours,
// sleeping and the scheduler resolution.
#include "Files/Code/ArgAccess.h"
#include "Files/Code/Builtin.h"
#include "Files/Code/Function.h"
#include "Files/Room/Room_Main.h"
#include "Platform/Timing.h"
#include "Win32/MainLoop.h"

namespace
{
int32_t RoomArg(RValue* args)
{
    return Arg_GetResource(args, 0, REFTYPE_ROOM, Room_Count(), nullptr, false, false);
}

BUILTIN(F_RoomNext)
{
    const int32_t room = RoomArg(args);
    // The tests short-circuit, so Room_Next is asked only about a room that exists and is not the
    // last. A missing room and the last room both give -1.
    SetReal(result, !Room_Exists(room) || room == Room_Last() ? -1 : Room_Next(room));
}

BUILTIN(F_RoomPrevious)
{
    const int32_t room = RoomArg(args);
    SetReal(result, !Room_Exists(room) || room == Room_First() ? -1 : Room_Previous(room));
}

BUILTIN(F_Sleep)
{
    // Widened to 64 bits before the multiplication: 20 becomes 20000, and 3000000 becomes
    // 3000000000, which would overflow 32 bits.
    Timing_Sleep(int64_t(Arg_GetInt32(args, 0)) * 1000, false);
}

BUILTIN(F_SchedulerResolutionSet)
{
    Win32_SetSchedulerResolution(Arg_GetInt32(args, 0));
}

BUILTIN(F_SchedulerResolutionGet)
{
    SetReal(result, Win32_GetSchedulerResolution());
}
} // namespace

const BuiltinFunctionEntry kRoomOrderBuiltins[] = {
    {"room_previous", F_RoomPrevious, 1},
    {"room_next", F_RoomNext, 1},
};

void Game_RegisterRoomOrderBuiltins()
{
    Function_AddTable(kRoomOrderBuiltins);
}

// The last number is the argument count; scheduler_resolution_get takes none and never touches
// args.
const BuiltinFunctionEntry kTimingBuiltins[] = {
    {"sleep", F_Sleep, 1},
    {"scheduler_resolution_set", F_SchedulerResolutionSet, 1},
    {"scheduler_resolution_get", F_SchedulerResolutionGet, 0},
};

void Game_RegisterTimingBuiltins()
{
    Function_AddTable(kTimingBuiltins);
}
