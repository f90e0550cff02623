#pragma once
#include <cstdint>
#include <vector>

#include "Files/Graphics/EmbeddedImage.h"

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
// The animation-frame wrap every frame index and animation time takes: x
// itself when n <= 0 or 0 <= x < n, else the remainder in [0, n) (a tiny
// negative x gives 0, never n).
float Sprite_WrapFrame(float x, float n);
// Number of slots (the valid indices are below it).
int32_t Sprite_TableSize();
// Appends the index of every non-empty slot, in index order.
void Sprite_GetAssetIds(std::vector<int32_t>& list);

int32_t Sprite_GetFrameCount(int32_t sprite); // 0 for a missing sprite
// The count that animation wraps by: the frame count, or for a skeleton
// sprite its default animation's frame count (1 without skeleton data).
int32_t Sprite_GetAnimationFrameCount(int32_t sprite);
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
// sprite_add_ext: a new sprite whose image is read (or downloaded, for a
// URL) and decoded on workers, event 60 reporting the outcome; a ".kxs"
// vector file loads at once. A local file found nowhere, or a vector file
// that does not load, gives -1 and posts its event (status -3, -4) at once.
int32_t Sprite_AddExt(const char* name, int32_t frames, int32_t xorigin, int32_t yorigin, bool prefetch);
// A downloaded sprite (sprite_add, sprite_replace, extensions): the request's
// context. flags: bit 0 collision kind, bit 1 remove background, bit 2
// smooth, bit 3 set by sprite_replace.
struct SpriteHttpContext
{
    int32_t index = -1;
    int32_t frames = 1;
    int32_t xorigin = 0, yorigin = 0;
    uint32_t flags = 0;
};
// The download's completion (asynchronous-event phase): decodes the bytes
// into the sprite, makes the async_load map {"filename", "id",
// "http_status", "status"} into *outMap and returns the event number, 60.
// "status" is 0 once data arrived and, when decoding was tried, decoded;
// -1 otherwise (undecodable data included), with "http_status" kept.
int32_t Sprite_HttpLoaded(const SpriteHttpContext& context, const char* url, int32_t httpStatus,
                          const uint8_t* data, size_t size, int32_t* outMap);
// For native extensions: a new named slot with an empty sprite (its index in
// *index) and the context of its download.
SpriteHttpContext* Sprite_PrepareAsyncAdd(int32_t* index, int32_t xorigin, int32_t yorigin, int32_t frames,
                                          uint32_t flags);
// The download's completion and clean-up for HTTP_Get, whose user data is
// such a context (the clean-up frees it).
struct HTTP_REQ_CONTEXT;
int32_t Sprite_AsyncLoadComplete(HTTP_REQ_CONTEXT* entry, void* userData, int32_t* asyncMap);
void Sprite_AsyncLoadFree(HTTP_REQ_CONTEXT* entry);

// The decoded image of a sprite_add_ext load, as the texture-load manager's
// request carries it to the sprite: frame count, origin, the per-frame
// entries cropped to their pixels and the box over all frames.
struct SpriteAsyncImage
{
    const uint32_t* pixels = nullptr; // width x height, kept when prefetching
    int32_t width = 0, height = 0;
    int32_t frames = 1;
    int32_t xorigin = 0, yorigin = 0;
    bool prefetch = false; // the texture is made on the device at once
    std::vector<TexturePageEntry> entries;
    float left = 0, right = 0, top = 0, bottom = 0;
};
// The decode step of a sprite_add_ext load (worker thread, touches only
// the image): cuts the image into frames (a frame count of 0 counts as 1; a
// frame narrower than a pixel is one pixel wide) and crops each frame's entry
// to its pixels of non-zero alpha. A frame without such pixels gets a 1 x 1
// entry at its top-left corner and leaves the box alone.
void Sprite_AddExtComputeFrames(SpriteAsyncImage& image);
// Fills the sprite from a decoded load (main thread); false when the sprite
// cannot take it.
bool Sprite_ApplyAsyncLoad(CSprite* sprite, const SpriteAsyncImage& image);

// Gives an existing slot a 64 x 64 one-frame sprite of a filled circle in the
// drawing colour; the index, or -1 when it cannot be drawn.
int32_t Sprite_CreatePlaceholder(int32_t sprite);
