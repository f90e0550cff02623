#pragma once
#include "Files/Base/RValue.h"

#include <cstdint>

// Assets across every table of the game: their kinds, asset references
// (the kind in the reference type), the look-up of a name across every
// table and the name of an asset by kind.

enum AssetKind : int32_t
{
    ASSET_OBJECT = 0,
    ASSET_SPRITE = 1,
    ASSET_SOUND = 2,
    ASSET_ROOM = 3,
    ASSET_BACKGROUND = 4,
    ASSET_PATH = 5,
    ASSET_SCRIPT = 6,
    ASSET_FONT = 7,
    ASSET_TIMELINE = 8,
    ASSET_TILES = 9,
    ASSET_SHADER = 10,
    ASSET_SEQUENCE = 11,
    ASSET_ANIMCURVE = 12,
    ASSET_PARTICLESYSTEM = 13,
};
constexpr int32_t ASSET_KIND_COUNT = 14;
// The reference type of an asset kind: the kind in the low byte.
constexpr int32_t ASSET_REF_BASE = 0x1000000;

// Index of the first asset called name (tables asked in a fixed order) and
// its kind; -1 with kind untouched when no asset has that name.
int32_t Asset_FindByName(const char* name, int32_t* kind);
// The number -1, or the asset reference of the name; true when found.
bool Asset_GetRefByName(const char* name, RValue* out);
// Name of an existing asset of that kind, or null.
const char* Asset_GetName(int32_t index, int32_t kind);

// asset_get_index, asset_get_type and asset_get_ids ("Resource..").
void Asset_RegisterBuiltins();
