#pragma once
#include <cstdint>

// Sprites: what other areas ask of the sprite table.

bool Sprite_Exists(int32_t sprite);
int32_t Sprite_GetFrameCount(int32_t sprite); // 0 for a missing sprite
// Entries of the sprite table (the valid indices are below it).
int32_t Sprite_Count();
// Size and origin of a sprite; false when it does not exist.
bool Sprite_GetGeometry(int32_t sprite, int32_t* width, int32_t* height, int32_t* xorigin, int32_t* yorigin);

// The sprite's playback speed and its unit (0 frames per second, 1 frames
// per game frame).
float Sprite_GetPlaybackSpeed(int32_t sprite, int32_t* speedType);
