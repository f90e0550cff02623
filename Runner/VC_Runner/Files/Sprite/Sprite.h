#pragma once
#include <cstdint>
#include <vector>

// Sprites: what other areas ask of the sprite table. Indices of deleted
// sprites are never reused: their slots stay empty.

class CSprite;

// Empties the table (before the data file's chunks are read).
void Sprite_Init();
// The SPRT chunk loader.
bool Sprite_LoadChunk(const uint8_t* payload, uint32_t size, const uint8_t* base);
// Graphics start-up: textures and entries of sprites that own bitmaps.
void Sprite_InitTextures();
// Frees every sprite and the table (end of a run, and between loads).
void Sprite_Shutdown();

// The sprite or null (negative index, not below the table size, empty slot).
CSprite* Sprite_Get(int32_t sprite);
bool Sprite_Exists(int32_t sprite);
// Index stored for the name; -1 when none.
int32_t Sprite_Find(const char* name);
// The slot's name, or "<undefined>".
const char* Sprite_GetName(int32_t sprite);
// Number of non-empty slots.
int32_t Sprite_Count();
// Number of slots (the valid indices are below it).
int32_t Sprite_TableSize();
// Appends the index of every non-empty slot, in index order.
void Sprite_GetAssetIds(std::vector<int32_t>& list);

int32_t Sprite_GetFrameCount(int32_t sprite); // 0 for a missing sprite
// Size and origin of a sprite; false when it does not exist.
bool Sprite_GetGeometry(int32_t sprite, int32_t* width, int32_t* height, int32_t* xorigin, int32_t* yorigin);
// The sprite's playback speed and its unit (0 frames per second, 1 frames
// per game frame).
float Sprite_GetPlaybackSpeed(int32_t sprite, int32_t* speedType);

// The slot array (null entries for empty slots), for strict argument reads.
const void* const* Sprite_Slots();
// Marks the boxes of every instance of the current room that shows the
// sprite (as its sprite or its mask) for recomputing.
void Sprite_DirtyInstanceBounds(int32_t sprite);

// Sprites made while the game runs, named "__newsprite%d".
int32_t Sprite_CreateNew();
int32_t Sprite_Add(const char* name, int32_t frames, int32_t collisionKind, bool removeBackground, bool smooth,
                   int32_t xorigin, int32_t yorigin);
bool Sprite_Replace(int32_t sprite, const char* name, int32_t frames, int32_t collisionKind, bool removeBackground,
                    bool smooth, int32_t xorigin, int32_t yorigin);
int32_t Sprite_Duplicate(int32_t sprite);
bool Sprite_AssignIndex(int32_t destination, int32_t source);
bool Sprite_Delete(int32_t sprite);
