/*
 * Turns the LANG chunk into tables of pointers and answers lookups by language and entry index. A
 * load drops the old tables, checks that the whole new table fits the chunk, allocates, then fills
 * in names and texts that point into the data file, so the file's memory must outlive the tables.
 * The getters share these tables and give null for an index out of range. A load that reports
 * damage leaves them empty.
 */
#include "Files/Language/Language.h"

#include "Files/IO/DataReader.h"
#include "Files/Runner/LoadGame.h"
#include "Platform/MemoryManager.h"

namespace
{
// Only the texts array is allocated for a language and freed with it; the strings belong to the
// data file.
struct LanguageRecord
{
    const char* name;
    const char* region;
    const char** texts; // one per entry
};

int32_t g_languageCount = 0;
int32_t g_entryCount = 0;
const char** g_entryNames = nullptr;
LanguageRecord* g_languages = nullptr;
int32_t g_current = -1;

// With a count of 0 no index passes, so the getters touch no table while nothing is loaded.
bool InRange(int32_t i, int32_t count)
{
    return i >= 0 && i < count;
}
} // namespace

void Language_Free()
{
    // The text arrays go first, since the pointers to them sit in the language table freed next.
    for (int32_t i = 0; g_languages && i < g_languageCount; ++i)
        MemoryManager::Free(g_languages[i].texts);
    MemoryManager::Free(g_languages);
    MemoryManager::Free(g_entryNames);
    g_languages = nullptr;
    g_entryNames = nullptr;
    g_languageCount = g_entryCount = 0;
    g_current = -1;
}

bool Language_LoadChunk(const uint8_t* payload, uint32_t size, const uint8_t*)
{
    Language_Free();
    DataReader r = WAD_ChunkReader(payload, size);
    const int32_t languages = r.I32(4);
    const int32_t entries = r.I32(8);
    if (!r.ok()) return WAD_ReportDamage("LANG", "header runs past the chunk");
    // A chunk without languages or entries is not damage: the tables stay empty and the current
    // language stays -1.
    if (languages < 1 || entries < 1) return true;

    // Every record must lie in the chunk before anything is allocated.
    const uint64_t record = (uint64_t(entries) + 2) * 4;
    // Twelve header bytes, four per entry name, then for each language a name, a region and one
    // text offset per entry. With 3 entries and 2 languages a record is 20 bytes and the chunk
    // needs 12 + 12 + 40 = 64.
    const uint64_t need = 12 + uint64_t(entries) * 4 + uint64_t(languages) * record;
    if (need > r.Size()) return WAD_ReportDamage("LANG", "language table runs past the chunk");

    g_entryNames = static_cast<const char**>(
        MemoryManager::Alloc(uint64_t(entries) * sizeof(char*), __FILE__, __LINE__, true));
    g_languages = static_cast<LanguageRecord*>(
        MemoryManager::Alloc(uint64_t(languages) * sizeof(LanguageRecord), __FILE__, __LINE__, true));
    if (!g_entryNames || !g_languages)
    {
        // The counts are still 0 here, so no language record is walked and just the two tables are
        // freed.
        Language_Free();
        return WAD_ReportDamage("LANG", "out of memory");
    }
    g_languageCount = languages;
    g_entryCount = entries;

    // Positions in r count from the payload, but text offsets count from the start of the file, so
    // strings need a second reader.
    DataReader file(r.File(), r.FileSize());
    for (int32_t e = 0; e < entries; ++e)
        g_entryNames[e] = file.String(r.U32(12 + size_t(e) * 4));
    for (int32_t l = 0; l < languages; ++l)
    {
        const size_t at = 12 + size_t(entries) * 4 + size_t(l) * size_t(record);
        LanguageRecord& lang = g_languages[l];
        lang.name = file.String(r.U32(at));
        lang.region = file.String(r.U32(at + 4));
        lang.texts = static_cast<const char**>(
            MemoryManager::Alloc(uint64_t(entries) * sizeof(char*), __FILE__, __LINE__, true));
        if (!lang.texts) break;
        for (int32_t e = 0; e < entries; ++e)
            lang.texts[e] = file.String(r.U32(at + 8 + size_t(e) * 4));
    }
    // One check covers both loops: r for the offsets read, file for the strings they lead to.
    if (!r.ok() || !file.ok())
    {
        Language_Free();
        return WAD_ReportDamage("LANG", "a text offset lies outside the file");
    }
    g_current = 0;
    return true;
}

int32_t Language_GetCurrent()
{
    return g_current;
}

int32_t Language_GetCount()
{
    return g_languageCount;
}

int32_t Language_GetEntryCount()
{
    return g_entryCount;
}

const char* Language_GetEntryName(int32_t entry)
{
    return InRange(entry, g_entryCount) ? g_entryNames[entry] : nullptr;
}

const char* Language_GetName(int32_t language)
{
    return InRange(language, g_languageCount) ? g_languages[language].name : nullptr;
}

const char* Language_GetRegion(int32_t language)
{
    return InRange(language, g_languageCount) ? g_languages[language].region : nullptr;
}

const char* Language_GetText(int32_t language, int32_t entry)
{
    if (!InRange(language, g_languageCount) || !InRange(entry, g_entryCount)) return nullptr;
    // A language whose text array could not be allocated gives null here, though its name and
    // region are set.
    return g_languages[language].texts ? g_languages[language].texts[entry] : nullptr;
}
