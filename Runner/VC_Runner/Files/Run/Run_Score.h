#pragma once
#include <cstdint>

// The high-score table: the ten best scores with their players' names, best
// first, kept in the save area as "hiscore.dat" and written back at shutdown
// only when it changed since it was loaded or saved.

constexpr int32_t SCORE_ENTRIES = 10;

// Every entry becomes "<nobody>" with 0 (pre-start).
void Score_Init();
// Reads the saved table ("HighScore.."); a missing or foreign file changes nothing.
void Score_Load();
// Writes the table when it changed (shutdown).
void Score_Save();
// Inserts the name before the first entry of a strictly lower value.
void Score_Add(const char* name, int32_t value);
// As Score_Init, without marking the table changed.
void Score_Clear();
// Entries count from 1 (the best) to 10; other indices give null and 0.
const char* Score_GetName(int32_t i);
int32_t Score_GetValue(int32_t i);
