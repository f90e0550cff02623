#pragma once
#include <cstdint>
#include <vector>

#include "Files/Graphics/EmbeddedImage.h"

// Tilesets (backgrounds): one picture on a texture page cut into a grid of
// equally sized tiles, with an optional animation table. They come only from
// the BGND chunk and point into the loaded data file.

class CBackground
{
public:
    CBackground() = default;
    ~CBackground();
    CBackground(const CBackground&) = delete;
    CBackground& operator=(const CBackground&) = delete;

    int32_t m_width = 0, m_height = 0;
    uint8_t m_transparent = 0, m_smooth = 0, m_preload = 0;
    int32_t m_textureId = -1;
    const TexturePageEntry* m_pTPE = nullptr;
    int32_t m_tileWidth = 0, m_tileHeight = 0;
    int32_t m_tileSepX = 0, m_tileSepY = 0;
    int32_t m_tileColumns = 0;
    int32_t m_framesPerTile = 0;
    int32_t m_tileCount = 0;
    // The sprite whose mask 0 holds the tiles' collision pixels, for the
    // tilemap collision tests; -1: none, no tile collides.
    int32_t m_collisionSprite = -1;
    int64_t m_frameLength = 0;
    const uint8_t* m_pTileFrames = nullptr; // m_tileCount x m_framesPerTile u32, little-endian

    // Resets the tileset to empty.
    void Clear();
    void FreeTexture();
    // Fills the tileset from the BGND record at file offset recordOffset of
    // the reader's file; false (reader failed) when it lies outside.
    bool LoadFromChunk(class DataReader& chunk, uint32_t recordOffset);

    // Entry i of the animation table (tile t at animation frame f is entry
    // t x frames per tile + f); 0 outside the table.
    uint32_t GetTileFrame(int64_t entry) const;
    // Whether the tileset animates at all: a tileset with no columns or no
    // frame length is drawn still.
    bool IsAnimated() const;
    // The animation frame shown at a time in microseconds (0 when still).
    int32_t GetAnimationFrame(int64_t timeMicroseconds) const;
    // Pixel position of tile t's top-left corner in the picture; false for a
    // tileset without columns.
    bool GetTilePosition(int32_t tile, int32_t* x, int32_t* y) const;
};

// The tileset table.
bool Background_LoadChunk(const uint8_t* payload, uint32_t size, const uint8_t* base);
void Background_InitTextures();
void Background_FreeTables();
// Background_Shutdown is declared with the area's start-up entry points.

CBackground* Background_Get(int32_t index);
bool Background_Exists(int32_t index);
int32_t Background_Find(const char* name);
const char* Background_GetName(int32_t index);
void Background_ListIds(std::vector<int32_t>& list);
int32_t Background_Count();
int32_t Background_GetWidth(int32_t index);
int32_t Background_GetHeight(int32_t index);
// The texture page entry's address, or the texture slot when there is none.
intptr_t Background_GetTexture(int32_t index);

// Built-ins tileset_get_name and tileset_get_info (one argument: the tileset
// index); the layer registrar registers them.
struct RValue;
class CInstance;
void F_TilesetGetName(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void F_TilesetGetInfo(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);

// The image size of a tileset; false when it does not exist.
bool Background_GetSize(int32_t index, int32_t* width, int32_t* height);
