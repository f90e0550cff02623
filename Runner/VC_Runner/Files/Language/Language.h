#pragma once
#include <cstdint>

// The LANG chunk: text entries with one translation per language. The texts
// stay in the data file's memory; the tables here only point into it.

// Loads the chunk's payload (base is the data file's first byte, which the
// text offsets count from). False, with the load marked damaged, when an
// offset, count or text lies outside the file.
bool Language_LoadChunk(const uint8_t* payload, uint32_t size, const uint8_t* base);
// Frees the tables (game end and before a reload).
void Language_Free();

// The selected language: 0 after a load that found languages and entries,
// -1 otherwise.
int32_t Language_GetCurrent();
int32_t Language_GetCount();
int32_t Language_GetEntryCount();
// Null for an index out of range, or where the chunk gave no text (offset 0).
const char* Language_GetEntryName(int32_t entry);
const char* Language_GetName(int32_t language);
const char* Language_GetRegion(int32_t language);
const char* Language_GetText(int32_t language, int32_t entry);
