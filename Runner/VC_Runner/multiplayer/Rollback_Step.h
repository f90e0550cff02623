#pragma once
#include <cstdint>

class CLayer;

// The rollback frame step: while a rollback game exists it replaces the
// engine's game step. It polls the session, submits the local input, plays
// synchronised frames, performs the game start and creates the players'
// objects, and keeps the game's random state apart from the drawing's.

// The step override (called with the step's state byte).
void Rollback_Step(uint8_t* state);
// One synchronised frame; true when the frame was completed.
bool Rollback_SyncOnFrame();
// Creates the objects of every player in the player instances map.
void Rollback_CreatePlayerObjects();
void Rollback_CreatePlayerObject(CLayer* layer, int32_t playerId);
// Warns about references in persistent managed instances that a saved state
// cannot hold.
void Rollback_CheckOutOfRoomReferences();
// Puts the rollback state back to its start and removes the step override.
void Rollback_ResetGame();
// Performs the game-start event (Other 77) with its parameters.
void Rollback_PerformGameStart(bool firstStart, bool lateJoin);
