/*
 * Turns requests to change room, restart or end the game into a value in PendingRoom. Restart,
 * next and previous work out a room index and pass it to Command_RoomGoto, which does the checks.
 * Ending the game first runs the game-end code, with g_GameEndRunning set so that a nested request
 * does not start it again.
 */
#include "Files/Run/Command_Room.h"

#include "Files/Base/Console.h"
#include "Files/Base/ObjectModel.h"
#include "Files/Base/ScriptError.h"
#include "Files/Code/ArgAccess.h"
#include "Files/Code/Code.h"
#include "Files/Debug/Debug_Init.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run.h"
#include "Files/Run/Run_Main.h"
#include "Files/Runner/Header.h"
#include "Files/Runner/LoadGame.h"
#include "Files/Variable/Conversions.h"
#include "Orvane.h"

#include <memory>


namespace
{
// Set while the game-end code runs.
bool g_GameEndRunning = false;
// A pending restart does not count, so a later Command_RoomGoto still replaces it.
bool Ending()
{
    return PendingRoom == PENDING_ROOM_QUIT || PendingRoom == PENDING_ROOM_END_GAME;
}

} // namespace

void Command_GameEndWithCode(bool hasCode, int32_t code)
{
    // Stored before the running check: game-end code that itself ends the game with code 3 runs
    // nothing twice, yet the outer call then prints 3.
    if (hasCode) g_RunnerExitCode = code;
    if (g_GameEndRunning) return;
    Command_GameEnd();
    g_pReleaseConsole->Output("###game_end###%d\n", g_RunnerExitCode);
}

void Command_RoomGoto(int32_t room)
{
    if (Ending())
    {
        g_pDebugConsole->Output("Unable to change room when exiting the game\n");
        return;
    }
    // Reset only once the request is past the ending check; a refused one leaves the transition as
    // it was.
    g_RunGlobals.transitionKind = 0;
    if (!Room_Exists(room))
    {
        // Quit is pending before the raise: a raise that does not return
        // must not leave a code that names no room.
        PendingRoom = PENDING_ROOM_QUIT;
        Error_Raise("Unexisting room number: %d", room);
        return;
    }
    PendingRoom = room;
}

void Command_RoomRestart()
{
    Command_RoomGoto(g_CurrentRoomIndex);
}

void Command_RoomGotoNext()
{
    if (g_CurrentRoomIndex == Room_Last())
    {
        PendingRoom = PENDING_ROOM_QUIT;
        Error_Raise("Moving to next room after the last room.");
        return;
    }
    Command_RoomGoto(Room_Next(g_CurrentRoomIndex));
}

void Command_RoomGotoPrevious()
{
    if (g_CurrentRoomIndex == Room_First())
    {
        PendingRoom = PENDING_ROOM_QUIT;
        Error_Raise("Moving to previous room before the first room.");
        return;
    }
    Command_RoomGoto(Room_Previous(g_CurrentRoomIndex));
}

void Command_GameRestart()
{
    PendingRoom = PENDING_ROOM_RESTART;
    if (g_Header.newGeneration && !g_Header.debugOff) Debug_QueueMessage(2, "Game restarted");
}

void Command_GameEnd()
{
    if (g_DebuggerRestarting) return;
    g_GameEndRunning = true;
    // The flag is cleared however the game-end code ends.
    struct Clear
    {
        ~Clear() { g_GameEndRunning = false; }
    } clear;
    auto* global = reinterpret_cast<CInstance*>(g_pGlobal);
    // On a second call the count is -1, so the loop is skipped and only PendingRoom is set.
    for (int32_t i = 0; i < g_WAD.ovenCount; ++i)
    {
        auto code = std::make_unique<CCode>(int32_t(WAD_GetGameEndCode(i)), 0);
        RValue result;
        Code_ExecuteOrRaise(global, global, code.get(), result, 0);
        RValue_FreeIfRefCounted(&result);
    }
    // The list runs once per run.
    g_WAD.ovenCount = -1;
    PendingRoom = PENDING_ROOM_END_GAME;
}

void Game_End(int argc, RValue** args)
{
    // Without an argument the 0 is ignored and g_RunnerExitCode keeps its earlier value.
    Command_GameEndWithCode(argc > 0 && args && args[0], argc > 0 && args && args[0] ? RValue_ToInt32(args[0]) : 0);
}

void Game_Restart()
{
    Command_GameRestart();
}
