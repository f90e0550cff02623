#pragma once
#include <cstdint>

// The high-score table.
// Entry points of this area that the start-up sequence calls; each does
// nothing until the area is built.

// Default entries (pre-start).
void Score_Init();
// Loads the saved table ("HighScore..").
void Score_Load();
// Saves the table when it changed (shutdown).
void Score_Save();
