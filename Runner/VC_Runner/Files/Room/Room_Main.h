#pragma once
#include "Files/Room/Room_Class.h"

#include <cstdint>
#include <vector>

// The room table (one definition per room number), room names, the room
// order (the header's), the current run-time room and the id counters.

void Room_ResetForLoad();
bool Room_LoadChunk(const uint8_t* payload, uint32_t size, const uint8_t* base);
bool Room_Prepare();
CRoom* Room_Get(int32_t index);
bool Room_Exists(int32_t index);
int32_t Room_Count();
const char* Room_GetName(int32_t index);
int32_t Room_FindByName(const char* name);
int32_t Room_First(); // -1 for an empty room order
int32_t Room_Last();  // -1 for an empty room order
int32_t Room_Next(int32_t room);
int32_t Room_Previous(int32_t room);
void Room_CollectIds(std::vector<int32_t>& out);
int32_t Room_Add();
int32_t Room_Duplicate(int32_t source);
bool Room_Assign(int32_t target, int32_t source);
int32_t Room_InstanceAdd(CRoom* room, float x, float y, int32_t objectIndex);
void Room_InstanceClear(CRoom* room);
void Room_SetCurrent(CRoom* room);
// Run-time rooms by room number (room flow's per-room storage): the current
// room's copy and those of persistent rooms left. The vector owns its rooms.
std::vector<CRoom*>& Room_RunRooms();
CRoom* Room_GetCurrent();
// The current room's index, -1 when there is none; room flow sets it when it enters a room.
void Room_SetCurrentIndex(int32_t index);
int32_t Room_GetCurrentIndex();
void Room_FreeAll();
void Room_SetLastInstanceId(int32_t id);
void Room_SetLastTileId(int32_t id);
int32_t Room_GetLastInstanceId();
int32_t Room_GetLastTileId();
// The next instance id (the last one plus one, which becomes the last).
int32_t Room_NextInstanceId();
// Moves instances between the active and deactivated lists after a phase.
void Room_UpdateActiveLists(CRoom* room);
