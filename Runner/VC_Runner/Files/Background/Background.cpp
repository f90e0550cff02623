#include "Files/Background/Background.h"

// The tileset table is empty until tilesets are loaded.

bool Background_GetSize(int32_t, int32_t*, int32_t*)
{
    return false;
}
