/*
 * Turns CSV text into a grid in two passes over a private copy: the first finds the rows and cuts
 * the copy into zero-terminated strings, the second splits each string into fields. Both passes
 * follow quotes by the same rules, so a line end or comma inside quotes cuts neither a row nor a
 * field. The parser reaches its target only through the CSVGrid interface, sizing it before
 * storing cells; the loader supplies one backed by a ds_grid.
 */
#include "Files/Base/CSV.h"

#include "Files/Base/RValue.h"
#include "Files/Code/Builtin.h"
#include "Files/Code/Error.h"
#include "Files/IO/SaveArea.h"
#include "Files/Support/Support_Data_Structures.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace
{
// Splits the text into rows in place: every CR and LF outside quotes becomes a
// zero byte, and each row starts at its first byte of content (an opening quote
// included). Returns the row starts.
std::vector<size_t> SplitRows(std::string& text)
{
    std::vector<size_t> starts;
    bool inQuotes = false;
    bool lineStart = true;
    bool afterCR = false;
    unsigned quoteCount = 0;
    const size_t n = text.size();
    for (size_t i = 0; i < n; ++i)
    {
        char c = text[i];
        if (inQuotes)
        {
            if (c == '"')
            {
                // The count tells the first quote of a doubled pair (1) from the second (0): in
                // "a""b" the middle two leave the part open and the last one closes it. A quote
                // that is never closed makes the rest of the text one row.
                quoteCount ^= 1;
                // An odd quote closes the quoted part unless a quote follows it.
                if (quoteCount && !(i + 1 < n && text[i + 1] == '"'))
                {
                    inQuotes = false;
                    quoteCount = 0;
                }
            }
            else
            {
                quoteCount = 0;
            }
            continue;
        }
        if (c == '\r' || c == '\n')
        {
            text[i] = 0;
            afterCR = c == '\r';
            lineStart = c == '\n';
            continue;
        }
        // Either flag means a line end came just before, so "a\r\n\r\nb" gives the starts 0 and 5
        // and no empty row.
        if (lineStart || afterCR) starts.push_back(i);
        lineStart = afterCR = false;
        if (c == '"')
        {
            inQuotes = true;
            quoteCount = 0;
        }
    }
    return starts;
}

// The fields of one zero-terminated row.
std::vector<std::string> SplitFields(const char* row)
{
    std::vector<std::string> fields;
    std::string field;
    field.reserve(std::strlen(row) + 1);
    bool inQuotes = false;
    for (const char* p = row; *p; ++p)
    {
        char c = *p;
        if (!inQuotes)
        {
            if (c == '"')
                inQuotes = true;
            else if (c == ',')
            {
                fields.push_back(field);
                field.clear();
            }
            else
                field += c;
        }
        else if (c == '"')
        {
            if (p[1] == '"')
            {
                field += '"';
                ++p;
            }
            else
                inQuotes = false;
        }
        else
        {
            field += c;
        }
    }
    // The last field has no comma after it and is added here, so "a,,b," gives four fields, the
    // second and fourth empty.
    fields.push_back(std::move(field));
    return fields;
}
} // namespace

bool CSV_Parse(const char* data, size_t size, CSVGrid& grid)
{
    if (!data) return false;
    size_t length = 0;
    // Stopping at the first zero byte leaves the zeros written by SplitRows as the only ones in
    // the copy.
    while (length < size && data[length] != 0)
        ++length;
    std::string text(data, length);
    std::vector<size_t> starts = SplitRows(text);
    if (starts.empty()) return false;

    std::vector<std::vector<std::string>> rows;
    rows.reserve(starts.size());
    for (size_t start : starts)
        rows.push_back(SplitFields(text.c_str() + start));
    // The first row sets the width; later rows' extra fields are dropped.
    const size_t width = rows.front().size();
    // Keeps the casts to int32_t below from wrapping.
    if (width > size_t(INT32_MAX) || rows.size() > size_t(INT32_MAX)) return false;
    if (!grid.Resize(int32_t(width), int32_t(rows.size()))) return false;
    for (size_t y = 0; y < rows.size(); ++y)
        for (size_t x = 0; x < std::min(width, rows[y].size()); ++x)
            grid.SetCell(int32_t(x), int32_t(y), rows[y][x].c_str());
    return true;
}

namespace
{
// The grid that CSV_Load fills.
struct DsGrid final : CSVGrid
{
    int32_t index = -1;
    bool Resize(int32_t width, int32_t height) override
    {
        index = DS_CreateGrid(width, height);
        return index >= 0;
    }
    void SetCell(int32_t x, int32_t y, const char* text) override { DS_GridSetCell(DS_GetGrid(index), x, y, text); }
};
} // namespace

int32_t CSV_Load(const char* fileName)
{
    uint32_t size = 0;
    uint8_t* data = nullptr;
    if (LoadSave_SaveFileExists(fileName))
        data = LoadSave_ReadSaveFile(fileName, &size);
    else if (LoadSave_BundleFileExists(fileName))
        data = LoadSave_ReadBundleFile(fileName, &size);
    if (!data) return -1;
    DsGrid grid;
    const bool ok = CSV_Parse(reinterpret_cast<const char*>(data), size, grid);
    // The parser worked on its own copy, so the buffer can go whether or not parsing succeeded.
    delete[] data;
    return ok ? grid.index : -1;
}

BUILTIN(F_LoadCsv)
{
    if (args[0].Kind() != VALUE_STRING)
    {
        Error_Raise("load_csv - parameter should be a filename");
        return;
    }
    result = RValue(double(CSV_Load(RValue_StringOrEmpty(&args[0]))));
}
