#pragma once
#include <cstdint>
#include <initializer_list>
#include <vector>

// Shared set-up of the script-execution tests.

// The collector and the global object, made once per test program.
void VMTest_EnsureGlobal();
// Fresh variable names and an empty global object (its root-container member kept).
void VMTest_ResetNames(int32_t globalCount, int32_t instanceCount);

// An SCPT chunk in a small data-file image: names[i] empty gives an empty
// entry. Records point at code index i (bit 31 on indices listed in constructors).
struct ScptImage
{
    std::vector<uint8_t> bytes;
    uint32_t payload = 0; // offset of the chunk payload
    uint32_t size = 0;
};
ScptImage VMTest_MakeScpt(const std::vector<const char*>& names);

// Loads scripts from such an image (g_WAD points at it while loading and is
// restored afterwards); the image stays alive until the next call.
void VMTest_LoadScripts(const std::vector<const char*>& names);
// No scripts, and the global initialisers not yet run.
void VMTest_ClearScripts();
