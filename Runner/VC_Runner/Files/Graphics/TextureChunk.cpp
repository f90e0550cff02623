/*
 * Reads the texture records of a data file and later points its page entries at the textures made
 * from them. An entry's index selects from the map by record position, so the map must keep record
 * order. Both functions finish their bounds checks before touching the caller's records or the
 * file bytes.
 */
#include "Files/Graphics/TextureChunk.h"

#include "Files/Base/Console.h"

bool TextureChunk_ReadRecords(DataReader chunk, std::vector<TextureRecord>& records)
{
    records.clear();
    const DataReader::List list = chunk.CountedList(0);
    std::vector<TextureRecord> read(list.count);
    for (uint32_t i = 0; i < list.count && chunk.ok(); ++i)
    {
        const uint32_t at = list[i];
        DataReader rec = chunk.Record(at, 28);
        TextureRecord& r = read[i];
        r.flags = rec.U32(0);
        r.mipCount = rec.U32(4);
        r.size = rec.U32(8);
        r.width = uint16_t(rec.U32(12));
        r.height = uint16_t(rec.U32(16));
        r.fileNumber = rec.U32(20);
        if (const uint32_t dataAt = rec.U32(24)) r.data = chunk.Record(dataAt, r.size).Window();
        // Unlike a page entry, a texture record may not have offset 0; it fails the whole read.
        if (at == 0 || !rec.ok()) chunk.Fail();
    }
    if (!chunk.ok()) return false;
    records = std::move(read);
    return true;
}

bool TextureChunk_RemapPageEntries(DataReader tpag, uint8_t* file, const std::vector<int32_t>& map)
{
    const DataReader::List list = tpag.CountedList(0);
    // Every entry is checked before any is changed.
    for (uint32_t i = 0; i < list.count && tpag.ok(); ++i)
        if (list[i]) tpag.Record(list[i], 22);
    // Writes go through the raw pointer at offsets the reader checked, so both must share the same
    // base.
    if (!tpag.ok() || !file || file != tpag.File()) return false;
    for (uint32_t i = 0; i < list.count; ++i)
    {
        const uint32_t at = list[i];
        if (!at) continue;
        uint8_t* field = file + at + 20;
        const int16_t t = int16_t(DataReader::LoadU16(field));
        if (t < 0 || uint32_t(t) >= map.size())
        {
            g_pDebugConsole->Output("what!!!!\n");
            continue;
        }
        int32_t id = map[size_t(t)];
        if (id < 0 || id > kMaxTextureId)
        {
            // The low 16 bits would name another texture.
            g_pDebugConsole->Output("Texture id %d does not fit a texture page entry\n", id);
            id = -1;
        }
        // Low byte first: id 300 is stored as 2C 01. The index is overwritten, so a second pass
        // would take ids for indices.
        field[0] = uint8_t(id);
        field[1] = uint8_t(uint32_t(id) >> 8);
    }
    return true;
}
