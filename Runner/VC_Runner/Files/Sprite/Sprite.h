#pragma once
#include <cstdint>

// Sprites: what other areas ask of the sprite table.

bool Sprite_Exists(int32_t sprite);
int32_t Sprite_GetFrameCount(int32_t sprite); // 0 for a missing sprite

// The sprite's playback speed and its unit (0 frames per second, 1 frames
// per game frame).
float Sprite_GetPlaybackSpeed(int32_t sprite, int32_t* speedType);
