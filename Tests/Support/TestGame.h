#pragma once
// A small compiled game for the run loop: two rooms of 640 x 384 at 60 steps
// a second, in room order [rmFirst, rmSecond].
//
// oController (object 0, persistent, in rmFirst): counts its steps; at step
// 120 goes to rmSecond, at step 300 back to rmFirst, at step 600 ends the
// game with exit code 3. It counts the Room End events it receives.
// oMover (object 1): moves right at 4 pixels a step; alarm 0 fires every 30
// steps and counts; leaving the room it wraps to x 0 and counts. rmFirst has
// two (x 100 and 300), rmSecond one (x 600).
// The game-end code sets the global variable gameEnded to 1.
#include "Files/Runner/LoadGame.h"

#include <cstdint>
#include <vector>

namespace TestGame
{
enum Object : int32_t
{
    CONTROLLER = 0,
    MOVER = 1
};
enum Room : int32_t
{
    FIRST = 0,
    SECOND = 1
};
// Instance ids of the rooms' records.
constexpr int32_t kControllerId = 100001;
constexpr int32_t kFirstMoverIds[2] = {100002, 100003};
constexpr int32_t kSecondMoverId = 100004;

// Variable slots the compiled code uses.
enum Slot : int32_t
{
    STEPS = 100000,
    ROOM_ENDS = 100001,
    ALARMS = 100002,
    WRAPS = 100003,
    GAME_ENDED = 100004,
};

// The game's data file.
std::vector<uint8_t> Build();
// Fills the link record as the game's GameCode_Link does (the data file is
// read from disk: field 1 stays null).
void Link(CodeLinkRecord* record);
} // namespace TestGame
