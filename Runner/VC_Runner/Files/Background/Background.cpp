#include "Files/Background/Background.h"

// The tileset table is empty until tilesets are loaded.

bool Background_GetSize(int32_t, int32_t*, int32_t*)
{
    return false;
}

// Stand-in: the tileset table (tile sizes and counts) comes with the tileset
// work; until then no tileset exists.
bool Background_GetTileInfo(int32_t, int32_t*, int32_t*, int32_t*)
{
    return false;
}
