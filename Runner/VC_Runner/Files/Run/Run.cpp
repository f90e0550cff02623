/*
 * Holds the engine's one room-change request, initially none.
 */
#include "Files/Run/Run.h"

int32_t PendingRoom = PENDING_ROOM_NONE;
