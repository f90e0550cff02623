/*
 * Checks the ini_* script functions against text and files, and the IniFile class beneath a round
 * trip over a corpus. There is one current INI at a time: an open call sets it, the read, write
 * and delete calls work on it, and ini_close returns its text, writes a changed file and leaves
 * none current. Serialised text lists sections and keys in the reverse of the order they were
 * read, which several expected strings here depend on.
 */
#include "DataTestSupport.h"

#include "Files/Base/IniFile.h"

#include <filesystem>

using namespace data;

namespace
{
class IniBuiltins : public DataFixture
{
  protected:
    // The current INI outlives a test, so it is closed here even when a test leaves early. Closing
    // with none open is harmless, as NoCurrentIni shows.
    ~IniBuiltins() override { Call("ini_close", {}); }
};

TEST_F(IniBuiltins, ParsingRules)
{
    Call("ini_open_from_string", {Str("before=1\n[s]\nk = a ; note\nq = \" x;# \" tail\nk=b\nempty=\n"
                                      "no equals\nthen=v\n[s]\nk=later\n[t]\nlast=")});
    struct Case
    {
        const char* section;
        const char* key;
        const char* value; // null: missing
    };
    const Case cases[] = {
        {"s", "k", "later"},     // the later section is found
        {"s", "q", nullptr},     // ... and it hides the earlier one
        {"t", "last", ""},       // "=" at the very end: an empty value
        {"", "before", nullptr}, // keys before the first section are ignored
    };
    for (const Case& c : cases)
        EXPECT_EQ(Txt("ini_read_string", {Str(c.section), Str(c.key), Str("<none>")}),
                  c.value ? c.value : "<none>")
            << c.section << "." << c.key;
    Call("ini_close", {});

    // The same keys without the second [s], which would hide them.
    Call("ini_open_from_string",
         {Str("[s]\nk = a ; note\nq = \" x;# \" tail\nk=b\nempty=\nno equals\nthen=v\n")});
    EXPECT_EQ(Txt("ini_read_string", {Str("s"), Str("k"), Str("")}), "b");
    EXPECT_EQ(Txt("ini_read_string", {Str("s"), Str("q"), Str("")}), " x;# ");
    // "empty=" followed by a line break makes no key, unlike "last=" at the very end of the text
    // above.
    EXPECT_EQ(Real("ini_key_exists", {Str("s"), Str("empty")}), 0);
    // A line without "=" does not end a key: the name runs on over the line break up to the next
    // "=".
    EXPECT_EQ(Txt("ini_read_string", {Str("s"), Str("no equals\nthen"), Str("")}), "v");
    // The default is for missing keys. "b" is present but no number, so it reads as 0, not 7.
    EXPECT_EQ(Real("ini_read_real", {Str("s"), Str("k"), Num(7)}), 0);
    EXPECT_EQ(Real("ini_read_real", {Str("s"), Str("missing"), Num(7)}), 7);
    EXPECT_EQ(Txt("ini_read_string", {Str("s"), Str("missing"), Num(2.5)}), "2.50");
}

// A damaged file (zero bytes, a byte that is no text, a header never
// closed) parses as far as it goes and is written back whole.
TEST_F(IniBuiltins, DamagedFilesParseAsFarAsTheyGo)
{
    static const char kBad[] = "\0\xff[s\0]\nk=\"v\0x\n[a]\nb=c=d\nk;y = 2 ; c\n[a]\nb=second\n[open";
    // The explicit length keeps the zero bytes inside the text; the -1 drops the literal's own
    // terminator.
    root.Write("save/Game/bad.ini", std::string(kBad, sizeof kBad - 1));
    Call("ini_open", {Str("bad.ini")});
    EXPECT_EQ(Txt("ini_read_string", {Str("a"), Str("b"), Str("")}), "second");
    EXPECT_EQ(Real("ini_section_exists", {Str("open")}), 0);
    Call("ini_section_delete", {Str("a")}); // the earlier [a] shows again
    EXPECT_EQ(Txt("ini_read_string", {Str("a"), Str("b"), Str("")}), "c=d");
    // In a key ";" is an ordinary character, while after the value it starts a comment.
    EXPECT_EQ(Txt("ini_read_string", {Str("a"), Str("k;y"), Str("")}), "2");
    Call("ini_close", {});
    const std::string text = ReadFile(save + "bad.ini");
    EXPECT_NE(text.find("[a]\r\nk;y=\"2\"\r\nb=\"c=d\"\r\n"), std::string::npos);
}

TEST_F(IniBuiltins, WritingReversesTheReadOrder)
{
    root.Write("save/Game/cfg.ini", std::string("[a]\nx=1\ny=2\n[b]\nz=3\n"));
    Call("ini_open", {Str("cfg.ini")});
    Call("ini_write_real", {Str("a"), Str("w"), Num(1.5)});
    // The added key w comes out ahead of y and x: the newest entry is written first, as with those
    // read from the file. Reals are stored with six decimals.
    EXPECT_EQ(Txt("ini_close", {}), "[b]\r\nz=\"3\"\r\n[a]\r\nw=\"1.500000\"\r\ny=\"2\"\r\nx=\"1\"\r\n");
    EXPECT_EQ(ReadFile(save + "cfg.ini"),
              "[b]\r\nz=\"3\"\r\n[a]\r\nw=\"1.500000\"\r\ny=\"2\"\r\nx=\"1\"\r\n");
}

TEST_F(IniBuiltins, FlushAndDeletes)
{
    Call("ini_open", {Str("new/opts.ini")});
    Call("ini_write_string", {Str("g"), Str("k"), Str("v")});
    EXPECT_FALSE(Exists(save + "new/opts.ini"));
    // This section and key are a command, not data: the file is written at once, its folder
    // included, and no such section appears.
    Call("ini_write_string", {Str("SYSTEM_COMMAND"), Str("INI_FILE_FLUSH"), Str("NOW")});
    EXPECT_EQ(ReadFile(save + "new/opts.ini"), "[g]\r\nk=\"v\"\r\n");
    EXPECT_EQ(Real("ini_section_exists", {Str("SYSTEM_COMMAND")}), 0);
    Call("ini_key_delete", {Str("g"), Str("k")});
    EXPECT_EQ(Real("ini_key_exists", {Str("g"), Str("k")}), 0);
    Call("ini_section_delete", {Str("g")});
    EXPECT_EQ(Txt("ini_close", {}), "");
    EXPECT_EQ(ReadFile(save + "new/opts.ini"), "");
    // A string INI is never written.
    Call("ini_open_from_string", {Str("[a]\nb=c")});
    Call("ini_write_string", {Str("a"), Str("b"), Str("d")});
    EXPECT_EQ(Txt("ini_close", {}), "[a]\r\nb=\"d\"\r\n");
}

TEST_F(IniBuiltins, NoCurrentIni)
{
    struct Case
    {
        const char* name;
        std::vector<RValue> args;
        const char* message;
    };
    const Case cases[] = {
        {"ini_read_string", {Str("a"), Str("b"), Str("c")}, "Trying to read from undefined INI file"},
        {"ini_section_exists", {Str("a")}, "Trying to read from undefined INI file"},
        {"ini_write_real", {Str("a"), Str("b"), Num(1)}, "Trying to write to undefined INI file"},
        {"ini_key_delete", {Str("a"), Str("b")}, "Trying to change undefined INI file"},
        {"ini_section_delete", {Str("a")}, "Trying to change undefined INI file"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Raised(c.name, c.args), c.message) << c.name;
    EXPECT_EQ(Txt("ini_close", {}), "");
}

TEST_F(IniBuiltins, ScriptFilesStayInTheSandbox)
{
    mkdir((root / "outside").c_str(), 0755);
    root.Write("outside/x.ini", std::string("[a]\nb=secret\n"));
    Call("ini_open", {Str((root / "outside/x.ini").c_str())});
    // The outside path does not raise an error. The INI is simply empty, so the default comes
    // back, and the later write and close leave the outside file as it was.
    EXPECT_EQ(Txt("ini_read_string", {Str("a"), Str("b"), Str("none")}), "none");
    Call("ini_write_string", {Str("a"), Str("b"), Str("changed")});
    Call("ini_close", {});
    EXPECT_EQ(ReadFile(root / "outside/x.ini"), "[a]\nb=secret\n");
}

// Every INI text of the corpus parses; written out and read back it keeps
// every entry the first parse found (two reversals give the file's order).
TEST(IniCorpus, RoundTrip)
{
    const char* corpora = std::getenv("ORVANE_CORPORA");
    const std::filesystem::path base = std::filesystem::path(corpora ? corpora : "") / "inih";
    if (!std::filesystem::is_directory(base)) GTEST_SKIP() << "no INI corpus";
    int files = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(base))
    {
        if (!e.is_regular_file() || e.path().extension() != ".ini") continue;
        std::ifstream in(e.path(), std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        IniFile first;
        first.LoadFromString(text);
        IniFile second;
        // Each parse and write reverses the order. For keys x, y the first text has y, x, the
        // second x, y and the third y, x again, so the third is compared with the first.
        second.LoadFromString(first.Serialise());
        IniFile third;
        third.LoadFromString(second.Serialise());
        EXPECT_EQ(third.Serialise(), first.Serialise()) << e.path();
        for (IniSection* s = first.Sections(); s; s = s->next)
            for (IniKey* k = s->keys; k; k = k->next)
                if (k->value.find('"') == std::string::npos)
                {
                    const IniKey* found = second.FindKey(s->name.c_str(), k->name.c_str());
                    ASSERT_NE(found, nullptr) << e.path() << " " << s->name << "." << k->name;
                }
        ++files;
    }
    // A corpus folder without INI files fails here instead of passing with nothing tested.
    EXPECT_GT(files, 0);
}
} // namespace
