#pragma once

// Prepares the loaded game for its first step: audio, the game's own state,
// scripts, timelines, objects, rooms, sequences and sounds, in that order.
// Stops at the first step that fails, with a message box, and returns false.
bool PrepareGame();
