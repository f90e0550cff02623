#pragma once
#include <cstdint>

// Extensions: the entry points other areas call. The extension table itself
// is built with the extension loader.

// Index of the extension function of that name, or -1.
int32_t Extension_FindFunctionByName(const char* name);

// The extensions' initialisation and final functions (game start and end);
// false when one failed.
bool Extension_Initialize();
bool Extension_Finalize();
