#pragma once
#include <cstdint>

// The run loop: game start, the frame tick and game end.
// Entry points of this area that the start-up sequence and the main loop
// call. Until the frame-tick and room-flow parts are built, game start only
// raises the running flag, the frame tick only paces the loop, and the rest
// do nothing.

// Game start and the first room; raises the running flag.
void Run_Start();
// One frame.
void Run_FrameTick();
// Game end when the game stopped.
void Run_GameEnd();
// Empties the instance-activation and depth-change lists (pre-start).
void Run_ClearDeferredLists();
// Frees the persistent-instance lists of room flow (shutdown).
void Run_FreePersistentLists();
// Frees every object still queued for deletion (all deletion lists).
void Run_FreeQueuedObjects();
