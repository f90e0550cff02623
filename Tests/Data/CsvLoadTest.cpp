#include "DSTestSupport.h"

#include "Runner/TempFolder.h"

#include "Files/IO/SaveArea.h"
#include "Files/Runner/Header.h"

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
        if (grid.val < 0) return rows;
        for (int y = 0; y < D("ds_grid_height", {grid}); ++y)
        {
            rows.emplace_back();
            for (int x = 0; x < D("ds_grid_width", {grid}); ++x)
                rows.back().push_back(S("ds_grid_get", {grid, Num(x), Num(y)}));
        }
        return rows;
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
    int cases = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir / "csvs"))
    {
        const std::string name = entry.path().stem().string();
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        const Rows rows = Load(bytes.str());
        json_object* expected = json_object_from_file((dir / "json" / (name + ".json")).c_str());
        ASSERT_TRUE(expected) << name;
        ASSERT_EQ(rows.size(), json_object_array_length(expected) + 1) << name;
        for (size_t r = 0; r + 1 < rows.size(); ++r)
        {
            json_object* object = json_object_array_get_idx(expected, r);
            for (size_t c = 0; c < rows[0].size(); ++c)
            {
                const std::string key = rows[0][c].substr(1, rows[0][c].size() - 2);
                json_object* value = nullptr;
                ASSERT_TRUE(json_object_object_get_ex(object, key.c_str(), &value)) << name << " " << key;
                EXPECT_EQ(rows[r + 1][c], "'" + std::string(json_object_get_string(value)) + "'") << name;
            }
        }
        json_object_put(expected);
        ++cases;
    }
    EXPECT_GT(cases, 0);
}
