#pragma once
#include <cstdint>

// Backgrounds and tilesets: what other areas ask of the tileset table.

// The image size of a tileset; false when it does not exist.
bool Background_GetSize(int32_t index, int32_t* width, int32_t* height);
// A tileset's tile size and tile count; false when it does not exist.
bool Background_GetTileInfo(int32_t index, int32_t* tileWidth, int32_t* tileHeight, int32_t* tileCount);
