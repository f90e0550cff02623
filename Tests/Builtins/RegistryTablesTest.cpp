// Every built-in's name, order and argument count (the order is every
// built-in's id, which compiled games bind to): each family as its category
// registers it for a game of major version 2, and the whole registry for each
// kind of game the registrars tell apart.
#include "Runner/ConsoleCapture.h"

#include "Files/Code/Function.h"
#include "Files/Option/CommandLine.h"
#include "Files/Runner/Header.h"
#include "Orvane.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <span>
#include <string>
#include <vector>

namespace
{
// Row type of the tables in RegistryTables.inc, so it has to be declared before that include. The
// pin writer below emits the fields in this order, and the two must change together.
struct Name
{
    const char* name;
    int32_t argumentCount;
};

#include "RegistryTables.inc"

// The span only views a pinned table, which has static storage; an empty span stands for a
// category that registers nothing.
struct Family
{
    const char* label;
    std::span<const Name> names;
};

// The position in this list is the test parameter and also the index into
// Runner_BuiltinCategories, so both need the same order and length. The table names are the labels
// without punctuation and with a "k" in front. The two categories with {} have no table, because
// the pin writer skips empty ones.
const Family kFamilies[] = {
    {"HighScore..", {}},
    {"Game..", kGame},
    {"Math..", kMath},
    {"Graphic..", kGraphic},
    {"Action..", {}},
    {"File..", kFile},
    {"Resource..", kResource},
    {"Interaction..", kInteraction},
    {"3D..", k3D},
    {"Particle..", kParticle},
    {"Misc..", kMisc},
    {"Time..", kTime},
    {"DS..", kDS},
    {"Sound..", kSound},
    {"Physics..", kPhysics},
    {"Gamepad..", kGamepad},
    {"Buffers..", kBuffers},
    {"Networking..", kNetworking},
    {"Shaders..", kShaders},
    {"Tolvo..", kTolvo},
    {"Multiplayer..", kMultiplayer},
};

// Empties the table for a game of the given kind, and puts the table, the
// header and the options back after.
class EmptyRegistry
{
  public:
    // Header and options are copied in the initialiser list, before the body overwrites them.
    EmptyRegistry(int32_t major, bool newGeneration, bool steam, bool wallpaper)
        : m_header(g_Header), m_options(g_RunnerOptions)
    {
        // The table is saved before Function_Free empties it. An entry keeps the pointer to its
        // name and not the text, so names must outlive the table, as string literals do.
        for (int32_t id = 0; id < Function_GetCount(); ++id)
        {
            BuiltinFunctionEntry e{};
            Function_GetEntry(id, &e.name, &e.handler, &e.argumentCount);
            m_saved.push_back(e);
        }
        g_Header.major = major;
        g_Header.newGeneration = newGeneration;
        g_RunnerOptions.steam = steam;
        g_RunnerOptions.wallpaper = wallpaper;
        Function_Free();
    }
    // Drops what the test registered and adds the saved entries back in their old order, which
    // gives them their old ids again.
    ~EmptyRegistry()
    {
        Function_Free();
        for (const BuiltinFunctionEntry& e : m_saved)
            Function_Add(e.name, e.handler, e.argumentCount, true);
        g_Header = m_header;
        g_RunnerOptions = m_options;
    }
    // A copy would rebuild the table a second time when destroyed.
    EmptyRegistry(const EmptyRegistry&) = delete;
    EmptyRegistry& operator=(const EmptyRegistry&) = delete;

  private:
    std::vector<BuiltinFunctionEntry> m_saved;
    GameHeader m_header;
    RunnerOptions m_options;
};

// Registers one category into an empty table.
class RegistryTables : public testing::TestWithParam<size_t>
{
  private:
    // googletest builds a new fixture for each test, so the table is empty when the body starts
    // and is restored when the fixture goes. The values are those the family tables are pinned
    // for: major version 2, new generation, no Steam, no wallpaper.
    EmptyRegistry m_registry{2, true, false, false};
};

TEST_P(RegistryTables, FamilyKeepsItsNamesOrderAndArgumentCounts)
{
    // Keeps what the registrars print out of the test's own output.
    ConsoleCapture console;
    size_t count = 0;
    const BuiltinCategory& category = Runner_BuiltinCategories(&count)[GetParam()];
    ASSERT_EQ(count, std::size(kFamilies));
    const Family& family = kFamilies[GetParam()];
    ASSERT_STREQ(category.label, family.label);
    // A category may have fewer registrars than slots; the unused ones are null.
    for (auto registrar : category.registrars)
        if (registrar) registrar();

    // An ASSERT, so the loop below cannot index past the end of the pinned table.
    ASSERT_EQ(Function_GetCount(), int32_t(family.names.size())) << family.label;
    for (int32_t id = 0; id < Function_GetCount(); ++id)
    {
        const char* name = nullptr;
        TRoutine handler = nullptr;
        int32_t argumentCount = 0;
        Function_GetEntry(id, &name, &handler, &argumentCount);
        EXPECT_STREQ(name, family.names[size_t(id)].name) << family.label << " id " << id;
        EXPECT_EQ(argumentCount, family.names[size_t(id)].argumentCount) << family.label << " " << name;
        EXPECT_NE(handler, nullptr) << family.label << " " << name;
    }
}

// The range leaves out its upper end, so it covers exactly the indexes of kFamilies.
INSTANTIATE_TEST_SUITE_P(EveryFamily, RegistryTables, testing::Range(size_t(0), std::size(kFamilies)),
                         [](const testing::TestParamInfo<size_t>& info)
                         {
                             // googletest accepts only letters, digits and underscores in these
                             // names, so the dots are removed: "3D.." becomes "Family3D".
                             std::string label = kFamilies[info.param].label;
                             std::string out;
                             for (char c : label)
                                 if (std::isalnum(static_cast<unsigned char>(c))) out += c;
                             return "Family" + out;
                         });

// The conditions an entry of the whole registry is registered under.
enum Condition : uint8_t
{
    kAny,
    kMajor2,        // games of major version 2 and later
    kNewGeneration, // new-generation games
    kOffSteam,      // runs not started by Steam
};

// Row type of RegistryWhole.inc, with room for a single condition per entry.
struct Entry
{
    const char* name;
    int32_t argumentCount;
    Condition condition;
};

#include "RegistryWhole.inc"

// The brace lists in this file fill these fields by position, so {2, true, true, false} is a
// new-generation game of major version 2 under Steam.
struct GameKind
{
    int32_t major;
    bool newGeneration;
    bool steam;
    bool wallpaper;
};

// googletest finds this overload through the namespace of GameKind and uses it in failure messages
// instead of printing raw bytes. {1, false, true, false} reads "major 1, Steam".
void PrintTo(const GameKind& k, std::ostream* os)
{
    *os << "major " << k.major << (k.newGeneration ? ", new generation" : "") << (k.steam ? ", Steam" : "")
        << (k.wallpaper ? ", wallpaper" : "");
}

// Holds no registry of its own: the kind of game is the test's parameter, so the body builds the
// EmptyRegistry from it.
class WholeRegistry : public testing::TestWithParam<GameKind>
{
};

TEST_P(WholeRegistry, KeepsEveryIdNameAndArgumentCount)
{
    const GameKind& kind = GetParam();
    EmptyRegistry registry(kind.major, kind.newGeneration, kind.steam, kind.wallpaper);
    {
        ConsoleCapture console;
        Runner_RegisterBuiltinFunctions();
    }
    std::vector<const Entry*> expected;
    for (const Entry& e : kWholeRegistry)
    {
        // Each entry is kept or left out by its one condition. An old-generation game of major
        // version 1 under Steam meets none but kAny. No condition looks at wallpaper, so two kinds
        // that differ only in that must register the same table.
        const bool registered = e.condition == kAny || (e.condition == kMajor2 && kind.major >= 2) ||
                                (e.condition == kNewGeneration && kind.newGeneration) ||
                                (e.condition == kOffSteam && !kind.steam);
        if (registered) expected.push_back(&e);
    }
    ASSERT_EQ(Function_GetCount(), int32_t(expected.size()));
    for (int32_t id = 0; id < Function_GetCount(); ++id)
    {
        const char* name = nullptr;
        TRoutine handler = nullptr;
        int32_t argumentCount = 0;
        Function_GetEntry(id, &name, &handler, &argumentCount);
        // One missing or extra entry shifts every id after it, so the test stops at the first
        // wrong name instead of reporting all that follow.
        ASSERT_STREQ(name, expected[size_t(id)]->name) << "id " << id;
        EXPECT_EQ(argumentCount, expected[size_t(id)]->argumentCount) << name;
        EXPECT_NE(handler, nullptr) << name;
    }
}

std::vector<GameKind> EveryGameKind()
{
    std::vector<GameKind> kinds;
    // Two choices for each of four fields give 16 kinds.
    for (int32_t major : {1, 2})
        for (bool newGeneration : {false, true})
            for (bool steam : {false, true})
                for (bool wallpaper : {false, true})
                    kinds.push_back({major, newGeneration, steam, wallpaper});
    return kinds;
}

// The suffix spells out the kind, which keeps the names distinct: "Major2New",
// "Major1OldSteamWallpaper".
INSTANTIATE_TEST_SUITE_P(EveryGameKind, WholeRegistry, testing::ValuesIn(EveryGameKind()),
                         [](const testing::TestParamInfo<GameKind>& info)
                         {
                             const GameKind& k = info.param;
                             return "Major" + std::to_string(k.major) + (k.newGeneration ? "New" : "Old") +
                                    (k.steam ? "Steam" : "") + (k.wallpaper ? "Wallpaper" : "");
                         });
// scripts/pin-registry.sh: with ORVANE_PIN_REGISTRY naming this folder, the
// two pin files are written from the registry as it stands, in place of the
// checks above (which then hold by construction, so run them after).
struct Registered
{
    // An owned copy, so a list read from the table stays usable after the table is emptied.
    std::string name;
    int32_t argumentCount;
};

std::vector<Registered> ReadTable()
{
    std::vector<Registered> entries;
    for (int32_t id = 0; id < Function_GetCount(); ++id)
    {
        const char* name = nullptr;
        TRoutine handler = nullptr;
        int32_t argumentCount = 0;
        Function_GetEntry(id, &name, &handler, &argumentCount);
        entries.push_back({name ? name : "", argumentCount});
    }
    return entries;
}

// The result is built before the locals are destroyed, so the table is read while it still holds
// this kind of game, and only then restored.
std::vector<Registered> RegistryOf(const GameKind& kind)
{
    EmptyRegistry registry(kind.major, kind.newGeneration, kind.steam, kind.wallpaper);
    ConsoleCapture console;
    Runner_RegisterBuiltinFunctions();
    return ReadTable();
}

// Which entries of the whole registry another kind of game registers too
// (it registers a subsequence of them, in the same order).
std::vector<bool> AlsoIn(const std::vector<Registered>& whole, const std::vector<Registered>& other)
{
    // Walks both lists once and moves j on only at a match. With whole a, b, c and other a, c the
    // result is true, false, true. This relies on other being a subsequence: an entry of it that
    // whole lacks would stop j there and leave the rest false.
    std::vector<bool> present(whole.size(), false);
    size_t j = 0;
    for (size_t i = 0; i < whole.size() && j < other.size(); ++i)
        if (whole[i].name == other[j].name && whole[i].argumentCount == other[j].argumentCount)
        {
            present[i] = true;
            ++j;
        }
    return present;
}

// Escapes quotes and backslashes, the two characters that would break a C++ string literal here;
// a"b becomes "a\"b".
std::string Quoted(const std::string& text)
{
    std::string out = "\"";
    for (char c : text)
    {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// Without conditions the rows fit Name, with them they fit Entry. A non-empty list must be as long
// as entries, since both are read with the same index.
std::string Entries(const std::vector<Registered>& entries, const std::vector<std::string>& conditions)
{
    std::string out;
    for (size_t i = 0; i < entries.size(); ++i)
        out += "    {" + Quoted(entries[i].name) + ", " + std::to_string(entries[i].argumentCount) +
               (conditions.empty() ? "" : ", " + conditions[i]) + "},\n";
    return out;
}

// Replaces the file's contents; binary mode keeps line ends as written. A failed ASSERT leaves
// this function only, and the caller goes on.
void WriteFile(const std::string& path, const std::string& text)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    EXPECT_EQ(std::fwrite(text.data(), 1, text.size(), f), text.size()) << path;
    // Buffered data may reach the disk only on closing, so a write error can first show up here.
    EXPECT_EQ(std::fclose(f), 0) << path;
}

TEST(RegistryPin, WritesThePinFilesWhenAsked)
{
    const char* folder = std::getenv("ORVANE_PIN_REGISTRY");
    // An ordinary run has no folder set and skips the test without touching any file. An empty
    // value counts as unset.
    if (!folder || !*folder) GTEST_SKIP() << "scripts/pin-registry.sh sets ORVANE_PIN_REGISTRY";

    // The reference kind meets every condition at once, so its registry holds the entries of the
    // others. Each of the three comparisons below changes a single field, which ties a missing
    // entry to that field.
    const std::vector<Registered> whole = RegistryOf({2, true, false, false});
    const std::vector<bool> major1 = AlsoIn(whole, RegistryOf({1, true, false, false}));
    const std::vector<bool> oldGeneration = AlsoIn(whole, RegistryOf({2, false, false, false}));
    const std::vector<bool> steam = AlsoIn(whole, RegistryOf({2, true, true, false}));
    std::vector<std::string> conditions;
    // The first comparison that lacks the entry names its condition, and an entry present in all
    // three is kAny. One missing from both major version 1 and the old generation is written as
    // kMajor2, because a row holds one condition.
    for (size_t i = 0; i < whole.size(); ++i)
        conditions.push_back(!major1[i]          ? "kMajor2"
                             : !oldGeneration[i] ? "kNewGeneration"
                             : !steam[i]         ? "kOffSteam"
                                                 : "kAny");
    WriteFile(std::string(folder) + "/RegistryWhole.inc",
              "// The whole built-in registry in id order (an entry's id is its place), \"@@\"\n"
              "// helpers first, as a game of major version 2, new generation, off Steam\n"
              "// registers it; other games register the entries whose condition they meet,\n"
              "// in the same order. Ids are what compiled games bind to: regenerate this\n"
              "// file with scripts/pin-registry.sh only for a change of ids that is meant.\n"
              "const Entry kWholeRegistry[] = {\n" +
                  Entries(whole, conditions) + "};\n");

    std::string tables = "// The registration tables of the built-in families, one per category that\n"
                         "// registers anything, in registration order: name and argument count (-1: any).\n";
    size_t count = 0;
    const BuiltinCategory* categories = Runner_BuiltinCategories(&count);
    for (size_t i = 0; i < count; ++i)
    {
        std::vector<Registered> family;
        {
            // A fresh empty table per category, for the same kind of game as the RegistryTables
            // fixture. The block ends after ReadTable has copied the entries, and the old table
            // comes back there.
            EmptyRegistry registry(2, true, false, false);
            ConsoleCapture console;
            for (auto registrar : categories[i].registrars)
                if (registrar) registrar();
            family = ReadTable();
        }
        // C++ has no zero-length arrays, so a category that registers nothing gets no table.
        if (family.empty()) continue;
        // The leading "k" also makes a valid identifier of a label that starts with a digit:
        // "3D.." gives k3D. kFamilies refers to these names, so a label that changes, or a
        // category that starts registering, needs its line there changed as well.
        std::string name = "k";
        for (const char* c = categories[i].label; *c; ++c)
            if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
        tables += "const Name " + name + "[] = {\n" + Entries(family, {}) + "};\n";
    }
    WriteFile(std::string(folder) + "/RegistryTables.inc", tables);
}

} // namespace
