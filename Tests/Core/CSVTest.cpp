/*
 * Runs CSV_Parse on small texts and on the csv-spectrum corpus, with a grid that remembers which
 * cells were set. The parser sizes the grid through Resize and fills it through SetCell, and the
 * tests read it back as joined rows. For the corpus, a small JSON reader turns each expected file
 * into maps from header to value, and the same kind of map is built from the grid rows for
 * comparison.
 */
#include "Files/Base/CSV.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace
{
// A grid that records what the parser stores; unset cells keep nullopt.
struct TestGrid : CSVGrid
{
    // The -1 stays until a Resize is accepted, so a test can tell that the parser did not get that
    // far.
    int32_t width = -1, height = -1;
    std::vector<std::optional<std::string>> cells;
    bool refuse = false;

    bool Resize(int32_t w, int32_t h) override
    {
        if (refuse) return false;
        width = w;
        height = h;
        cells.assign(size_t(w) * size_t(h), std::nullopt);
        return true;
    }
    void SetCell(int32_t x, int32_t y, const char* text) override
    {
        // Cells are stored row by row: in a grid three wide, (1, 2) is at 2 * 3 + 1 = 7. Without
        // the bounds check, x = 3 would land in the first cell of the next row.
        if (x >= 0 && y >= 0 && x < width && y < height) cells[size_t(y) * size_t(width) + size_t(x)] = text;
    }
    std::optional<std::string> At(int32_t x, int32_t y) const
    {
        return cells[size_t(y) * size_t(width) + size_t(x)];
    }
    // Rows as text: cells joined by '|', unset cells shown as '?'.
    std::vector<std::string> Rows() const
    {
        std::vector<std::string> rows;
        for (int32_t y = 0; y < height; ++y)
        {
            std::string row;
            for (int32_t x = 0; x < width; ++x)
            {
                if (x) row += '|';
                auto c = At(x, y);
                row += c ? *c : "?";
            }
            rows.push_back(row);
        }
        return rows;
    }
};

bool Parse(const std::string& text, TestGrid& grid)
{
    return CSV_Parse(text.data(), text.size(), grid);
}
} // namespace

TEST(CSVTest, RowsFieldsAndQuotes)
{
    // A question mark is a cell that was not set, while nothing between bars is a cell set to
    // empty text. In ab"c,d"e,f the inner quotes make the first comma text, giving abc,de and f.
    // The zero-byte case states its length of 10 because a plain literal would be cut at the zero.
    struct Case
    {
        const char* name;
        std::string text;
        std::vector<std::string> rows;
    } cases[] = {
        {"short last row", "a,b\n1,2\n3", {"a|b", "1|2", "3|?"}},
        {"CR LF and a blank line", "a,b\r\n\r\nc,d\r\n", {"a|b", "c|d"}},
        {"lone CRs", "a\r\rb\r", {"a", "b"}},
        {"leading line ends", "\n\r\nx,y", {"x|y"}},
        {"doubled quotes", "\"x,\"\"y\"\"\"", {"x,\"y\""}},
        {"only a quoted field", "\"q\"\nb\n", {"q", "b"}},
        {"line ends inside quotes are text", "\"x\r\ny\",z\n1,2", {"x\r\ny|z", "1|2"}},
        {"empty quoted fields", "1,\"\",\"\"\n2,3,4", {"1||", "2|3|4"}},
        {"empty fields", ",,\n", {"||"}},
        {"quote inside an unquoted field", "ab\"c,d\"e,f", {"abc,de|f"}},
        {"unterminated quote runs to the end", "a,\"bc\nd", {"a|bc\nd"}},
        {"zero byte ends the text", std::string("a,b\nc\0d,e\n", 10), {"a|b", "c|?"}},
        {"spaces are kept", " a , b ", {" a | b "}},
        // The first row sets the width; fields beyond it are dropped.
        {"first row sets the width", "a,b\nc,d,e\nf", {"a|b", "c|d", "f|?"}},
        {"a short first row narrows the grid", "a\nb,c,d", {"a", "b"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TestGrid grid;
        ASSERT_TRUE(Parse(c.text, grid));
        EXPECT_EQ(grid.height, int32_t(c.rows.size()));
        EXPECT_EQ(grid.Rows(), c.rows);
    }
}

TEST(CSVTest, NoRowsOrNoGrid)
{
    for (std::string text : {std::string(), std::string("\r\n\n\r"), std::string("\0a,b", 4)})
    {
        TestGrid grid;
        EXPECT_FALSE(Parse(text, grid));
        // With no rows the parser returns false without having sized the grid.
        EXPECT_EQ(grid.width, -1);
    }
    TestGrid grid;
    EXPECT_FALSE(CSV_Parse(nullptr, 5, grid));
    grid.refuse = true;
    EXPECT_FALSE(Parse("a,b", grid));
}

// ---------------------------------------------------------------------------
// The csv-spectrum corpus: each CSV beside the JSON of its data rows, keyed by
// the header row. Our rules agree with those cases; they differ from RFC 4180
// in ways the corpus does not exercise: blank lines add no rows, and a quote in
// the middle of an unquoted field opens a quoted part.
namespace
{
// Just enough JSON for the expected files: an array of objects of strings.
class MiniJson
{
  public:
    explicit MiniJson(std::string text) : m_text(std::move(text)) {}

    // Consumes the text once from front to back, so a second call does not start again. After a
    // comma another object or pair must follow; nullopt reports the first thing that does not fit.
    std::optional<std::vector<std::map<std::string, std::string>>> Rows()
    {
        std::vector<std::map<std::string, std::string>> rows;
        if (!Eat('[')) return std::nullopt;
        if (Eat(']')) return rows;
        do
        {
            std::map<std::string, std::string> row;
            if (!Eat('{')) return std::nullopt;
            if (!Eat('}'))
            {
                do
                {
                    auto key = String();
                    if (!key || !Eat(':')) return std::nullopt;
                    auto value = String();
                    if (!value) return std::nullopt;
                    // A repeated key keeps its last value, as the map built from the grid does.
                    row[*key] = *value;
                } while (Eat(','));
                if (!Eat('}')) return std::nullopt;
            }
            rows.push_back(std::move(row));
        } while (Eat(','));
        if (!Eat(']')) return std::nullopt;
        return rows;
    }

  private:
    void Space()
    {
        while (m_at < m_text.size() && std::isspace(static_cast<unsigned char>(m_text[m_at])))
            ++m_at;
    }
    // Skips white space and consumes c only when it comes next. On a miss the position stays
    // before the character found, so the caller can try another one.
    bool Eat(char c)
    {
        Space();
        if (m_at < m_text.size() && m_text[m_at] == c)
        {
            ++m_at;
            return true;
        }
        return false;
    }
    std::optional<std::string> String()
    {
        if (!Eat('"')) return std::nullopt;
        // From here characters are taken directly, since Eat would drop spaces that belong to the
        // string.
        std::string s;
        while (m_at < m_text.size())
        {
            char c = m_text[m_at++];
            if (c == '"') return s;
            if (c != '\\')
            {
                s += c;
                continue;
            }
            if (m_at >= m_text.size()) break;
            char e = m_text[m_at++];
            switch (e)
            {
            case 'n':
                s += '\n';
                break;
            case 'r':
                s += '\r';
                break;
            case 't':
                s += '\t';
                break;
            case 'b':
                s += '\b';
                break;
            case 'f':
                s += '\f';
                break;
            case 'u':
            {
                unsigned cp = 0;
                const char* digits = m_text.data() + m_at;
                // from_chars stops at the first character that is not a hex digit, so its end
                // pointer reaches digits + 4 only when all four are.
                if (m_at + 4 > m_text.size() || std::from_chars(digits, digits + 4, cp, 16).ptr != digits + 4)
                    return std::nullopt;
                m_at += 4;
                // Encodes the value as UTF-8: 0xE9 takes two bytes, 0xC0 | 3 = 0xC3 and 0x80 |
                // 0x29 = 0xA9. Shifts bind tighter than the masks and ors.
                if (cp < 0x80)
                    s += char(cp);
                else if (cp < 0x800)
                {
                    s += char(0xC0 | cp >> 6);
                    s += char(0x80 | (cp & 0x3F));
                }
                else
                {
                    s += char(0xE0 | cp >> 12);
                    s += char(0x80 | (cp >> 6 & 0x3F));
                    s += char(0x80 | (cp & 0x3F));
                }
                break;
            }
            default:
                s += e;
                break; // \" \\ \/
            }
        }
        return std::nullopt;
    }

    std::string m_text;
    size_t m_at = 0;
};

std::string ReadFile(const std::filesystem::path& path)
{
    // Binary mode keeps CR LF pairs as they are for the parser. A file that cannot be opened gives
    // an empty string.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}
} // namespace

TEST(CSVTest, SpectrumCorpus)
{
    const char* env = std::getenv("ORVANE_CORPORA");
    // A variable that is set and not empty overrides the default, which is relative to the working
    // directory.
    std::filesystem::path root = env && *env ? env : "../shared/corpora";
    std::filesystem::path dir = root / "csv-spectrum";
    if (!std::filesystem::is_directory(dir / "csvs"))
        GTEST_SKIP() << "csv-spectrum corpus not present at " << dir;

    int checked = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir / "csvs"))
    {
        if (entry.path().extension() != ".csv") continue;
        std::filesystem::path json = dir / "json" / entry.path().filename().replace_extension(".json");
        if (!std::filesystem::exists(json)) continue;
        SCOPED_TRACE(entry.path().filename().string());
        // An odd expected file fails its own case, not the others.
        auto expected = MiniJson(ReadFile(json)).Rows();
        if (!expected)
        {
            ADD_FAILURE() << "unreadable " << json;
            continue;
        }

        TestGrid grid;
        std::string text = ReadFile(entry.path());
        // The grid has one row more than the JSON, because row 0 holds the headers.
        if (!Parse(text, grid) || grid.height != int32_t(expected->size()) + 1)
        {
            ADD_FAILURE() << "height " << grid.height << ", expected " << expected->size() + 1;
            continue;
        }
        for (int32_t y = 1; y < grid.height; ++y)
        {
            std::map<std::string, std::string> row;
            for (int32_t x = 0; x < grid.width; ++x)
            {
                auto key = grid.At(x, 0);
                auto value = grid.At(x, y);
                // An unset cell leaves its key out, so a short row differs from an expected one
                // that has the key.
                if (key && value) row[*key] = *value;
            }
            EXPECT_EQ(row, (*expected)[size_t(y - 1)]) << "row " << y;
        }
        ++checked;
    }
    // Without this check, a corpus directory with no usable pairs would pass with nothing
    // compared.
    EXPECT_GT(checked, 0);
}
