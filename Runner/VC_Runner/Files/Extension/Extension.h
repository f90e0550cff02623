#pragma once
#include <cstdint>

// Extensions: the entry points other areas call. The extension table itself
// is built with the extension loader.

// Index of the extension function of that name, or -1.
int32_t Extension_FindFunctionByName(const char* name);
