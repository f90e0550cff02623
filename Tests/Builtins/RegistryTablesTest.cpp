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

#include <cstring>
#include <ostream>
#include <span>
#include <string>
#include <vector>

namespace
{
struct Name
{
    const char* name;
    int32_t argumentCount;
};

#include "RegistryTables.inc"

struct Family
{
    const char* label;
    std::span<const Name> names;
};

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
    EmptyRegistry(int32_t major, bool newGeneration, bool steam, bool wallpaper)
        : m_header(g_Header), m_options(g_RunnerOptions)
    {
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
    ~EmptyRegistry()
    {
        Function_Free();
        for (const BuiltinFunctionEntry& e : m_saved)
            Function_Add(e.name, e.handler, e.argumentCount, true);
        g_Header = m_header;
        g_RunnerOptions = m_options;
    }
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
    EmptyRegistry m_registry{2, true, false, false};
};

TEST_P(RegistryTables, FamilyKeepsItsNamesOrderAndArgumentCounts)
{
    ConsoleCapture console;
    size_t count = 0;
    const BuiltinCategory& category = Runner_BuiltinCategories(&count)[GetParam()];
    ASSERT_EQ(count, std::size(kFamilies));
    const Family& family = kFamilies[GetParam()];
    ASSERT_STREQ(category.label, family.label);
    for (auto registrar : category.registrars)
        if (registrar) registrar();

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

INSTANTIATE_TEST_SUITE_P(EveryFamily, RegistryTables, testing::Range(size_t(0), std::size(kFamilies)),
                         [](const testing::TestParamInfo<size_t>& info)
                         {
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

struct Entry
{
    const char* name;
    int32_t argumentCount;
    Condition condition;
};

#include "RegistryWhole.inc"

struct GameKind
{
    int32_t major;
    bool newGeneration;
    bool steam;
    bool wallpaper;
};

void PrintTo(const GameKind& k, std::ostream* os)
{
    *os << "major " << k.major << (k.newGeneration ? ", new generation" : "") << (k.steam ? ", Steam" : "")
        << (k.wallpaper ? ", wallpaper" : "");
}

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
        ASSERT_STREQ(name, expected[size_t(id)]->name) << "id " << id;
        EXPECT_EQ(argumentCount, expected[size_t(id)]->argumentCount) << name;
        EXPECT_NE(handler, nullptr) << name;
    }
}

std::vector<GameKind> EveryGameKind()
{
    std::vector<GameKind> kinds;
    for (int32_t major : {1, 2})
        for (bool newGeneration : {false, true})
            for (bool steam : {false, true})
                for (bool wallpaper : {false, true})
                    kinds.push_back({major, newGeneration, steam, wallpaper});
    return kinds;
}

INSTANTIATE_TEST_SUITE_P(EveryGameKind, WholeRegistry, testing::ValuesIn(EveryGameKind()),
                         [](const testing::TestParamInfo<GameKind>& info)
                         {
                             const GameKind& k = info.param;
                             return "Major" + std::to_string(k.major) + (k.newGeneration ? "New" : "Old") +
                                    (k.steam ? "Steam" : "") + (k.wallpaper ? "Wallpaper" : "");
                         });
} // namespace
