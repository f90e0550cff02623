/*
 * Drives the high score table through insertion, saving, loading and damaged files. The table,
 * header and save area are process-wide state, so the fixture points the data folder at a
 * temporary one and resets that state before and after a test. Tests fill the table with Score_Add
 * or a hand-built file, then compare its ranks or the raw bytes on disk. Score_Init followed by
 * Score_Load stands for a restart.
 */
#include "Runner/TempFolder.h"
#include "Support/BuiltinCall.h"

#include "Files/Code/Function.h"
#include "Files/IO/IO_Init.h"

#include "Files/IO/SaveArea.h"
#include "Files/Run/Run_Score.h"
#include "Files/Runner/Header.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace
{
// A save area of its own for each test, and the default table.
class HighScore : public testing::Test
{
  protected:
    void SetUp() override
    {
        // The environment outlives the test, so the old value is kept for TearDown to put back.
        m_oldData = std::getenv("XDG_DATA_HOME") ? std::getenv("XDG_DATA_HOME") : "";
        setenv("XDG_DATA_HOME", root.path.c_str(), 1);
        Header_Reset();
        g_Header.projectName = "Scores";
        SaveArea_Reset();
        Score_Init();
        Score_Load(); // no file: defaults, nothing changed
    }
    void TearDown() override
    {
        if (m_oldData.empty())
            unsetenv("XDG_DATA_HOME");
        else
            setenv("XDG_DATA_HOME", m_oldData.c_str(), 1);
        Header_Reset();
        SaveArea_Reset();
        Score_Init();
    }
    std::string FilePath() const { return root / "Scores/hiscore.dat"; }
    std::string File() const
    {
        uint32_t size = 0;
        // The buffer is released here with delete[]. Building the string from the size keeps the
        // zero bytes inside lengths and values.
        uint8_t* data = LoadSave_ReadWholeFile(FilePath().c_str(), &size);
        std::string bytes = data ? std::string(reinterpret_cast<char*>(data), size) : "";
        delete[] data;
        return bytes;
    }
    std::string Table() const
    {
        std::string s;
        // Ranks count from 1. A null name can be in the table, and std::string cannot be built
        // from a null pointer.
        for (int i = 1; i <= SCORE_ENTRIES; ++i)
            s += std::string(Score_GetName(i) ? Score_GetName(i) : "(null)") + ":" + std::to_string(Score_GetValue(i)) +
                 (i < SCORE_ENTRIES ? " " : "");
        return s;
    }
    static std::string Le(uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; }

    TempFolder root;
    std::string m_oldData;
};
} // namespace

TEST_F(HighScore, InsertsBeforeTheFirstLowerValue)
{
    const std::string defaults = Table();
    // The default rows hold 0 and a score must beat a row to take its place, so 0 and -4 change
    // nothing.
    Score_Add("zero", 0);
    Score_Add("negative", -4);
    EXPECT_EQ(Table(), defaults);
    Score_Add("one", 1);
    EXPECT_EQ(Score_GetName(1), std::string("one"));
    EXPECT_EQ(Score_GetName(10), std::string("<nobody>"));
    Score_Add("also one", 1);
    EXPECT_EQ(Score_GetName(2), std::string("also one"));
    // Twelve scores for ten rows: 111 ends on top, while 100, 101 and both ones drop off the
    // bottom.
    for (int i = 0; i < 12; ++i)
        Score_Add("many", 100 + i);
    EXPECT_EQ(Score_GetValue(1), 111);
    EXPECT_EQ(Score_GetValue(10), 102);
    // 111 down to 105 fill ranks 1 to 7, and a second 105 goes behind its equal, to rank 8.
    Score_Add(nullptr, 105);
    EXPECT_EQ(Score_GetName(8), nullptr);
    EXPECT_EQ(Score_GetValue(8), 105);
    EXPECT_EQ(Score_GetName(0), nullptr);
    EXPECT_EQ(Score_GetValue(11), 0);
}

TEST_F(HighScore, FileLayoutAndRoundTrip)
{
    Score_Add("abcde", 7);
    Score_Add("abcd", 9);
    Score_Save();
    const std::string file = File();
    ASSERT_GE(file.size(), 8u);
    EXPECT_EQ(file.substr(0, 4), "HISC");
    EXPECT_EQ(file.substr(4, 4), Le(uint32_t(file.size())));
    EXPECT_EQ(file.substr(8, 12), Le(4) + "abcd" + Le(9));
    // The length counts the five real bytes, while the name is padded with F0 to eight. 4 + 8 + 4
    // makes 16 bytes, so the next entry starts at 36.
    EXPECT_EQ(file.substr(20, 16), Le(5) + "abcde\xF0\xF0\xF0" + Le(7));
    EXPECT_EQ(file.substr(36, 16), Le(8) + "<nobody>" + Le(0));

    const std::string saved = Table();
    Score_Init();
    Score_Load();
    EXPECT_EQ(Table(), saved);
}

TEST_F(HighScore, SavesOnlyWhenChanged)
{
    Score_Clear();
    Score_Save();
    EXPECT_EQ(File(), "") << "a clear alone does not write";
    Score_Add("x", 3);
    // Clearing does not take back the change that Score_Add recorded, so the save below writes.
    Score_Clear();
    Score_Save();
    EXPECT_NE(File(), "");
}

TEST_F(HighScore, DamagedFilesChangeNothingTheyCannotRead)
{
    auto entry = [](const std::string& name, int32_t value) {
        return Le(uint32_t(name.size())) + name + std::string((4 - name.size() % 4) % 4, '\xF0') + Le(uint32_t(value));
    };
    auto file = [&](const std::string& body, int32_t sizeDelta = 0) {
        return "HISC" + Le(uint32_t(8 + body.size() + sizeDelta)) + body;
    };
    struct Case
    {
        std::string bytes;
        const char* first;
        int32_t firstValue;
        const char* second;
    };
    // Entries read before the bad one stay in the table. In the HISK case the size is right, 8 +
    // 12 = 20, so the tag alone gets the file refused.
    const Case cases[] = {
        {file(entry("a", 5) + entry("b", 4)), "a", 5, "b"},
        {file(entry("a", 5) + Le(300) + std::string(300, 'x') + Le(1)), "a", 5, "<nobody>"}, // long name stops
        {file(entry("a", 5) + Le(40) + "ab"), "a", 5, "<nobody>"},                       // runs past the end
        {file(Le(0) + Le(6)), "(null)", 6, "<nobody>"},                                  // no name
        {file(entry("a", 5), 1), "<nobody>", 0, "<nobody>"},                             // size beyond the bytes
        {"HISK" + Le(20) + entry("a", 5), "<nobody>", 0, "<nobody>"},
        {"HIS", "<nobody>", 0, "<nobody>"},
    };
    for (const Case& c : cases)
    {
        // Back to the defaults, or a refused file would show the rows of the case before.
        Score_Init();
        File_CreateDirectory((root / "Scores").c_str());
        root.Write("Scores/hiscore.dat", c.bytes);
        Score_Load();
        EXPECT_EQ(Score_GetName(1) ? Score_GetName(1) : "(null)", std::string(c.first)) << c.bytes.size();
        EXPECT_EQ(Score_GetValue(1), c.firstValue);
        EXPECT_EQ(Score_GetName(2), std::string(c.second));
    }
    Score_Save();
    EXPECT_EQ(File(), cases[std::size(cases) - 1].bytes) << "loading clears the changed flag";
}

// A player's name longer than the file's limit for a name: the table still
// comes back whole at the next start, the long name cut to the limit on a
// character boundary.
TEST_F(HighScore, ALongNameDoesNotLoseTheTable)
{
    int32_t id;
    if (!Function_Find("highscore_add", &id)) IO_RegisterBuiltins();
    auto str = [](const std::string& text) {
        RValue v;
        RValue_SetString(&v, text.c_str());
        return v;
    };
    std::string name = "a";
    for (int i = 0; i < 150; ++i)
        name += "\xC3\xA9"; // 301 bytes; byte 256 is inside a character
    CallBuiltin("highscore_add", {str(name), RValue(9.0)});
    CallBuiltin("highscore_add", {str("next"), RValue(5.0)});
    const RValue first = CallBuiltin("highscore_name", {RValue(1.0)});
    EXPECT_EQ(first.pString->Text(), name) << "the running game keeps the whole name";
    Score_Save(); // the game ends
    Score_Init();
    Score_Load(); // the next start
    // The two-byte characters start at odd offsets, so 256 bytes would split the one at 255. The
    // cut falls back to 255 bytes: "a" and 127 characters.
    EXPECT_EQ(Score_GetName(1), name.substr(0, 255));
    EXPECT_EQ(Score_GetValue(1), 9);
    EXPECT_EQ(Score_GetName(2), std::string("next"));
    EXPECT_EQ(Score_GetValue(2), 5);
    EXPECT_EQ(Score_GetName(3), std::string("<nobody>"));
}
