#pragma once
#include <cstdint>

// Asset tags: interned tag names (a tag is the address of its one stored
// name) and the list of tags of each asset, keyed by
// (index & 0xFFFFFF) | (kind << 24). Both maps exist from start-up; the TAGS
// chunk fills them.

struct TagList
{
    int32_t count = 0;
    int32_t capacity = 0;
    const char** ids = nullptr;
};

namespace TagManager
{
// Reads a TAGS chunk payload (offsets count from the file start); false for
// a damaged chunk, which leaves both maps empty.
bool LoadChunk(const uint8_t* payload, uint32_t size, const uint8_t* base);
bool AddTags(int32_t index, int32_t kind, const char** names, int32_t count);
bool RemoveTags(int32_t index, int32_t kind, const char** names, int32_t count);
bool ClearTags(int32_t index, int32_t kind);
bool HasTags(int32_t index, int32_t kind, const char** names, int32_t count, bool all);
const TagList* GetTags(int32_t index, int32_t kind);
// Names of the assets carrying any of the tags (map slot order), or null
// when none of the names is a tag. The array is freed with delete[].
const char** GetAssetNamesByTags(const char** names, int32_t count, int32_t* n);
// Asset keys (kind << 24 | index) of the assets of that kind (-1: any)
// carrying any of the tags; null when none of the names is a tag.
int32_t* GetAssetKeysByTags(const char** names, int32_t kind, int32_t count, int32_t* n);
// Empties both maps and frees every name entered at run time.
void Reset();
} // namespace TagManager

// The chunk loop's entry for TAGS.
bool Tags_LoadChunk(const uint8_t* payload, uint32_t size, const uint8_t* base);

// The tag built-ins, tag_get_asset_ids to asset_clear_tags ("Resource..").
void Tag_RegisterBuiltins();
