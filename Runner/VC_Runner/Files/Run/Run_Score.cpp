#include "Files/Run/Run_Score.h"

#include "Files/IO/DataReader.h"
#include "Files/IO/SaveArea.h"

#include <cstring>
#include <string>
#include <vector>

namespace
{
struct HighScoreEntry
{
    char* name; // owned; null possible
    int32_t value;
};

const char kNobody[] = "<nobody>";
const char kFileName[] = "hiscore.dat";
constexpr uint32_t kMaxNameLength = 256;

HighScoreEntry g_Scores[SCORE_ENTRIES] = {};
bool g_Dirty = false;

char* Copy(const char* text, size_t length)
{
    auto* copy = new char[length + 1];
    std::memcpy(copy, text, length);
    copy[length] = 0;
    return copy;
}

void SetName(HighScoreEntry& e, char* name)
{
    delete[] e.name;
    e.name = name;
}

void Reset()
{
    for (HighScoreEntry& e : g_Scores)
    {
        SetName(e, Copy(kNobody, sizeof kNobody - 1));
        e.value = 0;
    }
}

void PutU32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}
} // namespace

void Score_Init()
{
    Reset();
}

void Score_Clear()
{
    Reset();
}

void Score_Add(const char* name, int32_t value)
{
    int32_t place = 0;
    while (place < SCORE_ENTRIES && g_Scores[place].value >= value)
        ++place;
    if (place == SCORE_ENTRIES) return;
    // The tenth entry drops out; its name goes with it.
    delete[] g_Scores[SCORE_ENTRIES - 1].name;
    for (int32_t i = SCORE_ENTRIES - 1; i > place; --i)
        g_Scores[i] = g_Scores[i - 1];
    g_Scores[place].name = name ? Copy(name, std::strlen(name)) : nullptr;
    g_Scores[place].value = value;
    g_Dirty = true;
}

const char* Score_GetName(int32_t i)
{
    return i >= 1 && i <= SCORE_ENTRIES ? g_Scores[i - 1].name : nullptr;
}

int32_t Score_GetValue(int32_t i)
{
    return i >= 1 && i <= SCORE_ENTRIES ? g_Scores[i - 1].value : 0;
}

void Score_Load()
{
    uint32_t size = 0;
    uint8_t* data = LoadSave_ReadSaveFile(kFileName, &size);
    g_Dirty = false;
    if (!data) return;
    DataReader r(data, size);
    if (r.Has(0, 8) && std::memcmp(data, "HISC", 4) == 0 && r.U32(4) <= size)
    {
        size_t pos = 8;
        for (HighScoreEntry& e : g_Scores)
        {
            const uint32_t length = r.U32(pos);
            const size_t padded = (length + 3u) & ~size_t(3);
            // A long name, or an entry that runs past the data, ends the
            // reading; this entry and the rest keep what they held.
            if (!r.ok() || length > kMaxNameLength || !r.Has(pos + 4, padded + 4)) break;
            const auto* name = reinterpret_cast<const char*>(r.Bytes(pos + 4, length));
            SetName(e, length ? Copy(name, length) : nullptr);
            e.value = r.I32(pos + 4 + padded);
            pos += 4 + padded + 4;
        }
    }
    delete[] data;
}

void Score_Save()
{
    if (!g_Dirty) return;
    g_Dirty = false;
    std::string path;
    if (LoadSave_MakeSavePath(kFileName, path) != 0 || path.empty()) return;
    std::vector<uint8_t> out = {'H', 'I', 'S', 'C'};
    PutU32(out, 0);
    for (const HighScoreEntry& e : g_Scores)
    {
        uint32_t length = e.name ? uint32_t(std::strlen(e.name)) : 0;
        // A longer name would stop the next load at this entry and lose the
        // rest of the table: it is cut to the limit, on a character boundary.
        if (length > kMaxNameLength)
        {
            length = kMaxNameLength;
            while (length > 0 && (uint8_t(e.name[length]) & 0xC0) == 0x80)
                --length;
        }
        PutU32(out, length);
        out.insert(out.end(), e.name, e.name + length);
        out.insert(out.end(), (4 - length % 4) % 4, 0xF0);
        PutU32(out, e.name ? uint32_t(e.value) : 0);
    }
    const auto total = uint32_t(out.size());
    for (int i = 0; i < 4; ++i)
        out[size_t(4 + i)] = uint8_t(total >> (8 * i));
    const size_t slash = path.find_last_of('/');
    if (slash != std::string::npos && slash > 0) File_CreateDirectory(path.substr(0, slash).c_str());
    // A failed write loses the change silently.
    LoadSave_WriteWholeFile(path.c_str(), out.data(), out.size());
}
