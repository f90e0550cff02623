#include "Files/Base/CSV.h"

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
    fields.push_back(std::move(field));
    return fields;
}
} // namespace

bool CSV_Parse(const char* data, size_t size, CSVGrid& grid)
{
    if (!data) return false;
    size_t length = 0;
    while (length < size && data[length] != 0)
        ++length;
    std::string text(data, length);
    std::vector<size_t> starts = SplitRows(text);
    if (starts.empty()) return false;

    std::vector<std::vector<std::string>> rows;
    rows.reserve(starts.size());
    size_t width = 0;
    for (size_t start : starts)
    {
        rows.push_back(SplitFields(text.c_str() + start));
        // The widest row sets the width, so no row loses fields to a short first row.
        width = std::max(width, rows.back().size());
    }
    if (width > size_t(INT32_MAX) || rows.size() > size_t(INT32_MAX)) return false;
    if (!grid.Resize(int32_t(width), int32_t(rows.size()))) return false;
    for (size_t y = 0; y < rows.size(); ++y)
        for (size_t x = 0; x < rows[y].size(); ++x)
            grid.SetCell(int32_t(x), int32_t(y), rows[y][x].c_str());
    return true;
}
