#pragma once
#include <cstdint>

// Sprites: what other areas ask of the sprite table.

bool Sprite_Exists(int32_t sprite);
int32_t Sprite_GetFrameCount(int32_t sprite); // 0 for a missing sprite
