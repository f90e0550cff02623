/*
 * Checks how INI text is parsed and how its values become runner options. The parser tests load
 * text or files into an IniFile and inspect its linked sections and keys; the option tests hand
 * one to WAD_ReadOptionsIni and read back g_RunnerOptions and the sleep margin. Both of those
 * outlive a test, so the OptionsIni fixture resets the options and restores the margin. Arguments
 * are parsed before the INI is read, because the reader must know which values the command line
 * has set.
 */
#include "Files/Base/IniFile.h"
#include "Files/Option/CommandLine.h"
#include "Platform/Timing.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace
{
// A null result means the key is missing, while "" means it is present but empty. The pointer
// refers to text owned by ini, so ini must outlive it.
const char* Get(const IniFile& ini, const char* section, const char* key)
{
    const IniKey* k = ini.FindKey(section, key);
    return k ? k->value.c_str() : nullptr;
}

TEST(IniFile, ParsesSectionsKeysAndValues)
{
    IniFile ini;
    ini.LoadFromString("\xEF\xBB\xBF"
                       "ignored=1\n"
                       "[A]\n"
                       "plain = value with blanks   ; comment\n"
                       "quoted=\"  keep ; # these \" trailing junk\n"
                       "single='x'\n"
                       "dup=first\n"
                       "dup=second\n"
                       "# whole-line comment\n"
                       "empty=\n"
                       "next=1\r\n"
                       "[ B C ]\n"
                       "no equals here\n"
                       "joined=v\n"
                       "[A]\n"
                       "later=yes\n"
                       "last=");
    EXPECT_EQ(Get(ini, "A", "ignored"), nullptr);
    // "A" twice: lookups find the later section only.
    EXPECT_STREQ(Get(ini, "A", "later"), "yes");
    // The same empty value followed by a line break, as in "empty=" above, drops the key instead.
    EXPECT_STREQ(Get(ini, "A", "last"), ""); // "=" at the very end of the text
    EXPECT_EQ(Get(ini, "A", "plain"), nullptr);

    // Sections are linked newest first: the later "A", then " B C ", then the first "A". That is
    // why two steps from the head reach the section that was read first.
    const IniSection* first = ini.Sections()->next->next;
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->name, "A");
    // Walks the keys by hand, since FindKey stops at the later "A" and cannot reach this section.
    auto value = [&](const char* key) -> const char*
    {
        for (const IniKey* k = first->keys; k; k = k->next)
            if (k->name == key) return k->value.c_str();
        return nullptr;
    };
    EXPECT_STREQ(value("plain"), "value with blanks");
    // The quotes keep outer blanks and comment signs; the value ends at the closing quote and the
    // rest of the line is dropped.
    EXPECT_STREQ(value("quoted"), "  keep ; # these ");
    EXPECT_STREQ(value("single"), "x");
    EXPECT_STREQ(value("dup"), "second");
    EXPECT_EQ(value("empty"), nullptr); // nothing on its line: dropped
    EXPECT_STREQ(value("next"), "1");

    // Blanks inside the brackets belong to the name. A key runs up to the next "=", even across a
    // line break, so the line without one becomes part of the key after it.
    EXPECT_STREQ(Get(ini, " B C ", "no equals here\njoined"), "v");
    EXPECT_EQ(ini.FindSection("a"), nullptr); // case-sensitive
}

TEST(IniFile, DamagedTextParsesWithoutHarm)
{
    using namespace std::literals;
    // The sv suffix keeps the full length, so the text with an embedded zero byte reaches the
    // parser whole.
    const std::string_view texts[] = {""sv,
                                      "["sv,
                                      "[unclosed\nk=v"sv,
                                      "k=v"sv,
                                      "[s]\n=\n"sv,
                                      "[s]k"sv,
                                      "[s]\n[t"sv,
                                      "[s]\n\"\n=\""sv,
                                      "[s]\nk=\"unclosed"sv,
                                      "[s]\nk=a\0b\n"sv,
                                      "[s]\n;"sv};
    for (std::string_view t : texts)
    {
        IniFile ini;
        ini.LoadFromString(t);
        // No values are expected here: the walk has to end and every value has to be readable.
        for (const IniSection* s = ini.Sections(); s; s = s->next)
            for (const IniKey* k = s->keys; k; k = k->next)
                (void)k->value.size();
    }
    IniFile ini;
    ini.LoadFromString("[s]\nk=\"unclosed");
    EXPECT_STREQ(Get(ini, "s", "k"), "unclosed");
}

TEST(IniFile, MissingFileIsEmpty)
{
    IniFile ini("/nonexistent/options.ini", true);
    EXPECT_EQ(ini.Sections(), nullptr);
}

class OptionsIni : public testing::Test
{
  protected:
    void SetUp() override
    {
        g_RunnerOptions = RunnerOptions{};
        margin = Timing_GetSleepMargin();
    }
    void TearDown() override
    {
        Timing_SetSleepMargin(margin);
        g_RunnerOptions = RunnerOptions{};
    }
    int32_t margin = 10;
};

TEST_F(OptionsIni, SleepMarginCommandLineWins)
{
    IniFile ini;
    ini.LoadFromString("[Windows]\nSleepMargin=5\n");
    Runner_ParseArguments({"prog", "-sleepmargin", "2"});
    WAD_ReadOptionsIni(&ini);
    EXPECT_EQ(Timing_GetSleepMargin(), 2);

    // Parsing again without the switch forgets that the margin came from the command line, so the
    // file's 5 now applies.
    Runner_ParseArguments({"prog"});
    WAD_ReadOptionsIni(&ini);
    EXPECT_EQ(Timing_GetSleepMargin(), 5);

    IniFile negative;
    negative.LoadFromString("[Windows]\nSleepMargin=-7\n");
    WAD_ReadOptionsIni(&negative);
    // Negative margins are held at 0.
    EXPECT_EQ(Timing_GetSleepMargin(), 0);

    IniFile empty;
    // The quotes are needed: a bare "SleepMargin=" before a line break would be dropped by the
    // parser and never reach the reader as an empty value.
    empty.LoadFromString("[Windows]\nSleepMargin=\"\"\n");
    WAD_ReadOptionsIni(&empty);
    EXPECT_EQ(Timing_GetSleepMargin(), 0); // an empty value changes nothing
    WAD_ReadOptionsIni(nullptr);
}

TEST_F(OptionsIni, WindowsKeysRecordedUnlessTheCommandLineSetThem)
{
    IniFile ini;
    ini.LoadFromString("[Windows]\nVertexBufferMethod=2\nAlternateSyncMethod=1\n");
    Runner_ParseArguments({"prog"});
    WAD_ReadOptionsIni(&ini);
    EXPECT_EQ(g_RunnerOptions.vertexBufferMethod, 2);
    EXPECT_EQ(g_RunnerOptions.syncMethod, 1);

    IniFile bad;
    bad.LoadFromString("[Windows]\nVertexBufferMethod=3\nAlternateSyncMethod=0\n");
    WAD_ReadOptionsIni(&bad);
    EXPECT_EQ(g_RunnerOptions.vertexBufferMethod, 2); // 3 is not a method
    EXPECT_EQ(g_RunnerOptions.syncMethod, 0);

    Runner_ParseArguments({"prog", "-novb", "-manualvsync"});
    const int32_t vb = g_RunnerOptions.vertexBufferMethod;
    WAD_ReadOptionsIni(&bad);
    EXPECT_EQ(g_RunnerOptions.vertexBufferMethod, vb);
    // The file asks for 0, but the 1 set by -manualvsync stays.
    EXPECT_EQ(g_RunnerOptions.syncMethod, 1);
}

TEST_F(OptionsIni, DefaultSectionSwitches)
{
    g_RunnerOptions.orientPortraitFlipped = true;
    IniFile ini;
    // "True" is matched with its exact case; other text counts as a number, so "2" is on and
    // "true" is 0 and off.
    ini.LoadFromString("[DEFAULT]\nOrientLandscape=True\nOrientLandscapeFlipped=true\nOrientPortrait=2\n"
                       "Debug=1\nTrace=1\n");
    WAD_ReadOptionsIni(&ini);
    EXPECT_TRUE(g_RunnerOptions.orientLandscape);
    EXPECT_FALSE(g_RunnerOptions.orientLandscapeFlipped); // "true" is read as a number
    EXPECT_TRUE(g_RunnerOptions.orientPortrait);
    EXPECT_TRUE(g_RunnerOptions.orientPortraitFlipped); // missing: unchanged
    EXPECT_EQ(g_RunnerOptions.debugOverlayMask, kOverlayMainWindow);
    EXPECT_TRUE(g_RunnerOptions.trace);

    IniFile off;
    // Read on top of the state left by the first file, so a field that is now false was changed by
    // its key.
    off.LoadFromString("[DEFAULT]\nOrientLandscape=False\nDebug=0\nTrace=0\n");
    WAD_ReadOptionsIni(&off);
    EXPECT_FALSE(g_RunnerOptions.orientLandscape);
    EXPECT_EQ(g_RunnerOptions.debugOverlayMask, kOverlayMainWindow); // Debug=0 changes nothing
    EXPECT_FALSE(g_RunnerOptions.trace);
}

TEST_F(OptionsIni, PreGraphicsLibrariesInFileOrder)
{
    IniFile ini;
    // A file and its argument pair up within one section. Section "two" names no file and adds
    // nothing; "three" has no argument and gets an empty one.
    ini.LoadFromString("[one]\nPreGraphicsInitFile=a.so\nPreGraphicsInitArg=x y\n"
                       "[two]\nPreGraphicsInitArg=unused\n"
                       "[three]\nPreGraphicsInitFile=b.so\n");
    WAD_ReadOptionsIni(&ini);
    ASSERT_EQ(g_RunnerOptions.preGraphicsInits.size(), 2u);
    // File order has to be produced by the reader, as the section list itself runs newest first.
    EXPECT_EQ(g_RunnerOptions.preGraphicsInits[0].file, "a.so");
    EXPECT_EQ(g_RunnerOptions.preGraphicsInits[0].argument, "x y");
    EXPECT_EQ(g_RunnerOptions.preGraphicsInits[1].file, "b.so");
    EXPECT_EQ(g_RunnerOptions.preGraphicsInits[1].argument, "");
}

TEST_F(OptionsIni, ReadsAFile)
{
    const std::filesystem::path path = std::filesystem::temp_directory_path() / "orvane-options-test.ini";
    // The temporary stream closes at the end of this statement, so the text is on disk before
    // IniFile opens it.
    std::ofstream(path) << "[Windows]\r\nSleepMargin = 4 ; ms\r\n";
    IniFile ini(path.c_str(), true);
    // The constructor has already read everything, so the file can go before the values are used.
    std::filesystem::remove(path);
    Runner_ParseArguments({"prog"});
    WAD_ReadOptionsIni(&ini);
    EXPECT_EQ(Timing_GetSleepMargin(), 4);
}

// The corpora's INI files parse without harm (their expected values belong to
// the INI built-ins' tests).
TEST(IniFile, CorpusFilesParse)
{
    const char* root = std::getenv("ORVANE_CORPORA");
    if (!root || !std::filesystem::is_directory(root)) GTEST_SKIP() << "no corpora";
    int files = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root))
        if (e.is_regular_file() && e.path().extension() == ".ini")
        {
            IniFile ini(e.path().c_str(), true);
            ++files;
        }
    if (files == 0) GTEST_SKIP() << "no INI files in the corpora";
}
} // namespace
