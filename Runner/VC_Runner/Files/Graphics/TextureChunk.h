#pragma once
#include <cstdint>
#include <vector>

#include "Files/IO/DataReader.h"

// The data side of the TXTR and TPAG chunks: texture records read through the
// bounds-checked reader, and the rewrite of each texture page entry's TXTR
// index into the texture id made for that record. Texture ids live in 16 bits
// in the entries, so ids of 32768 and more cannot be stored there.

// One TXTR record (28 bytes).
struct TextureRecord
{
    uint32_t flags = 0; // bit 0: may be reduced by the global texture scale
    uint32_t mipCount = 0;
    uint32_t size = 0; // bytes of image data
    uint16_t width = 0, height = 0;
    uint32_t fileNumber = 0;       // within the texture group
    const uint8_t* data = nullptr; // in the data file; null: an external file
};

constexpr int32_t kMaxTextureId = 32767;

// Reads every record of a TXTR payload (chunk: a reader over the payload with
// the whole file behind it). False, with records cleared, when a table entry,
// a record or its image data lies outside the file.
bool TextureChunk_ReadRecords(DataReader chunk, std::vector<TextureRecord>& records);

// Rewrites, in place, the texture field of every entry of a TPAG payload: a
// TXTR index t below map's size becomes map[t]. An index outside the records
// prints "what!!!!\n" and is left as it is; a texture id that does not fit
// the field (negative or above kMaxTextureId) is refused: the entry gets -1
// (no texture) and the debug console says so. Entries at offset 0 are
// skipped. False when the TPAG payload itself is damaged (nothing changed).
bool TextureChunk_RemapPageEntries(DataReader tpag, uint8_t* file, const std::vector<int32_t>& map);
