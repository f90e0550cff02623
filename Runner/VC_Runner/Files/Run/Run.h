#pragma once
#include <cstdint>

// Room flow: how any part of the engine asks for a room change. The change is
// carried out at the end of the current frame.

// The pending-room code: -1 nothing pending, 0 or more a room index, or one
// of the requests below.
extern int32_t PendingRoom;

constexpr int32_t PENDING_ROOM_NONE = -1;
constexpr int32_t PENDING_ROOM_END_GAME = -100;
constexpr int32_t PENDING_ROOM_RESTART = -200;
constexpr int32_t PENDING_ROOM_QUIT = -400;
