/*
 * Checks how load_csv turns text into a grid, when it gives none, and whether it agrees with the
 * csv-spectrum files. The fixture points the save area and the bundle into a temporary folder, so
 * a test writes a file there, calls the builtin and reads the grid back cell by cell as printed
 * text. Strings print inside single quotes and numbers bare, and the expected values depend on
 * that. The corpus checker is itself tested with odd expected files.
 */
#include "DSTestSupport.h"

#include "Runner/TempFolder.h"

#include "Files/IO/SaveArea.h"
#include "Files/Runner/Header.h"

#include <gtest/gtest-spi.h>
#include <json-c/json.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

using namespace ds;

namespace
{
using Rows = std::vector<std::vector<std::string>>;

// load_csv with a save area and a bundle folder of its own.
class CsvLoad : public DsFixture
{
  protected:
    void SetUp() override
    {
        DsFixture::SetUp();
        // The value is copied because setenv may invalidate the pointer that getenv returned.
        // Unset and empty are both kept as empty text, and TearDown answers either with unsetenv.
        m_oldData = std::getenv("XDG_DATA_HOME") ? std::getenv("XDG_DATA_HOME") : "";
        setenv("XDG_DATA_HOME", (root / "save").c_str(), 1);
        std::filesystem::create_directories(root / "save/Csv");
        std::filesystem::create_directories(root / "bundle");
        Header_Reset();
        g_Header.projectName = "Csv";
        SaveArea_Reset();
        SaveArea_SetGameFilePath(root / "bundle/data.win");
        SaveArea_SetWorkingDirectory(root / "bundle");
    }
    void TearDown() override
    {
        if (m_oldData.empty())
            unsetenv("XDG_DATA_HOME");
        else
            setenv("XDG_DATA_HOME", m_oldData.c_str(), 1);
        Header_Reset();
        SaveArea_Reset();
        DsFixture::TearDown();
    }
    // The grid load_csv makes of the text, as rows of cells.
    std::vector<std::vector<std::string>> Load(const std::string& text)
    {
        root.Write("save/Csv/t.csv", text);
        return GridRows(Call("load_csv", {Str("t.csv")}));
    }
    std::vector<std::vector<std::string>> GridRows(const RValue& grid)
    {
        std::vector<std::vector<std::string>> rows;
        // load_csv answers -1 when it makes no grid, which becomes zero rows here.
        if (grid.val < 0) return rows;
        for (int y = 0; y < D("ds_grid_height", {grid}); ++y)
        {
            rows.emplace_back();
            for (int x = 0; x < D("ds_grid_width", {grid}); ++x)
                rows.back().push_back(S("ds_grid_get", {grid, Num(x), Num(y)}));
        }
        return rows;
    }

    // Compares load_csv with each expected file of a csv-spectrum folder; the
    // cases that matched. An odd expected file fails its case only.
    int CheckCorpus(const std::filesystem::path& dir)
    {
        int cases = 0;
        for (const auto& entry : std::filesystem::directory_iterator(dir / "csvs"))
        {
            const std::string name = entry.path().stem().string();
            std::ifstream in(entry.path(), std::ios::binary);
            std::stringstream bytes;
            bytes << in.rdbuf();
            const Rows rows = Load(bytes.str());
            json_object* expected = json_object_from_file((dir / "json" / (name + ".json")).c_str());
            // json_object_from_file returns null for a missing or malformed file, and null is not
            // of the array type, so both land here together with files of the wrong type.
            // json_object_put accepts null.
            if (!json_object_is_type(expected, json_type_array))
            {
                ADD_FAILURE() << name << ": the expected file is missing or not an array";
                json_object_put(expected);
                continue;
            }
            const bool matched = Matches(name, rows, expected);
            // Matches only borrows objects inside this tree, so the single release has to come
            // after it.
            json_object_put(expected);
            cases += matched ? 1 : 0;
        }
        return cases;
    }
    bool Matches(const std::string& name, const Rows& rows, json_object* expected)
    {
        // The grid has the header as an extra first row. Zero rows can never equal the length plus
        // one, so past this check rows[0] exists.
        if (rows.size() != json_object_array_length(expected) + 1)
        {
            ADD_FAILURE() << name << ": " << rows.size() - 1 << " rows, expected "
                          << json_object_array_length(expected);
            return false;
        }
        bool matched = true;
        for (size_t r = 0; r + 1 < rows.size(); ++r)
        {
            json_object* object = json_object_array_get_idx(expected, r);
            if (!json_object_is_type(object, json_type_object))
            {
                ADD_FAILURE() << name << ": expected row " << r << " is not an object";
                return false;
            }
            for (size_t c = 0; c < rows[0].size(); ++c)
            {
                // Strips the printed quotes to get the JSON key: 'a' has size 3, so substr(1, 1)
                // gives a.
                const std::string key = rows[0][c].substr(1, rows[0][c].size() - 2);
                json_object* value = nullptr;
                if (!json_object_object_get_ex(object, key.c_str(), &value))
                {
                    ADD_FAILURE() << name << ": no expected " << key;
                    return false;
                }
                const std::string want = "'" + std::string(json_object_get_string(value)) + "'";
                EXPECT_EQ(rows[r + 1][c], want) << name;
                matched = matched && rows[r + 1][c] == want;
            }
        }
        return matched;
    }

    TempFolder root;
    std::string m_oldData;
};

} // namespace

TEST_F(CsvLoad, RowsFieldsAndQuotes)
{
    struct Case
    {
        const char* text;
        Rows rows;
    };
    // The short row 3 leaves its second cell at the number 0, printed bare, while an empty field
    // is an empty string. A blank line and a final line break add no row, a doubled quote inside
    // quotes becomes one, and commas and line breaks inside quotes stay in the field.
    const Case cases[] = {
        {"a,b\n1,2\n3", {{"'a'", "'b'"}, {"'1'", "'2'"}, {"'3'", "0"}}},
        {"a,b\r\n\r\n1,2\r\n", {{"'a'", "'b'"}, {"'1'", "'2'"}}},
        {"\"x,\"\"y\"\"\",z", {{"'x,\"y\"'", "'z'"}}},
        {"\"only\"\nnext", {{"'only'"}, {"'next'"}}},
        {"\"multi\nline\",2\n", {{"'multi\nline'", "'2'"}}},
        {"a,,\n", {{"'a'", "''", "''"}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Load(c.text), c.rows) << c.text;
}

TEST_F(CsvLoad, FilesThatGiveNoGrid)
{
    EXPECT_EQ(D("load_csv", {Str("missing.csv")}), -1);
    root.Write("save/Csv/empty.csv", std::string());
    EXPECT_EQ(D("load_csv", {Str("empty.csv")}), -1);
    // The length is given because the text starts with a zero byte, at which a plain C string
    // would end.
    root.Write("save/Csv/zero.csv", std::string("\0a,b", 4));
    EXPECT_EQ(D("load_csv", {Str("zero.csv")}), -1);
    EXPECT_EQ(D("load_csv", {Str("../../outside.csv")}), -1);
    EXPECT_EQ(Error("load_csv", {Num(3)}), "load_csv - parameter should be a filename");
    // The bundle is read when the save area has no such file.
    root.Write("bundle/b.csv", std::string("in,bundle"));
    EXPECT_EQ(GridRows(Call("load_csv", {Str("b.csv")})), (Rows{{"'in'", "'bundle'"}}));
}

TEST_F(CsvLoad, SpectrumCorpus)
{
    const char* corpora = std::getenv("ORVANE_CORPORA");
    const std::filesystem::path dir = std::string(corpora ? corpora : "") + "/csv-spectrum";
    if (!std::filesystem::exists(dir / "csvs")) GTEST_SKIP() << "no corpus";
    // Each mismatch already fails inside Matches; this makes sure that at least one case was found
    // and matched.
    EXPECT_GT(CheckCorpus(dir), 0);
}

// An expected file that is missing, no JSON or not an array of objects fails
// its own case; the other cases are still checked.
TEST_F(CsvLoad, OddOracleFailsOnlyItsCase)
{
    const struct
    {
        const char* name;
        const char* expected; // null: no expected file
    } cases[] = {
        {"good", "[{\"a\": \"1\"}]"}, {"object", "{\"a\": \"1\"}"}, {"number", "[7]"},
        {"broken", "[{\"a\""},          {"missing", nullptr},
    };
    std::filesystem::create_directories(root / "corpus/csvs");
    std::filesystem::create_directories(root / "corpus/json");
    for (const auto& c : cases)
    {
        root.Write(std::string("corpus/csvs/") + c.name + ".csv", std::string("a\n1\n"));
        if (c.expected) root.Write(std::string("corpus/json/") + c.name + ".json", std::string(c.expected));
    }
    testing::TestPartResultArray failures;
    int checked = 0;
    {
        // While this object lives, failures on this thread go to the array and not to the running
        // test. Its scope ends before the checks below so that they report normally.
        testing::ScopedFakeTestPartResultReporter intercept(
            testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
        checked = CheckCorpus(root / "corpus");
    }
    // good gives the one match. object, broken and missing fail the array check and number fails
    // the object check on row 0, which makes four failures, one for each.
    EXPECT_EQ(checked, 1);
    EXPECT_EQ(failures.size(), 4);
}
