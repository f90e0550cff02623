// Every built-in family's names, order and argument counts, as its category
// registers them for a game of major version 2 (the order is every
// built-in's id, which compiled games bind to).
#include "Runner/ConsoleCapture.h"

#include "Files/Code/Function.h"
#include "Files/Option/CommandLine.h"
#include "Files/Runner/Header.h"
#include "Orvane.h"

#include <gtest/gtest.h>

#include <cstring>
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

// Registers one category into an empty table and puts the table back after.
class RegistryTables : public testing::TestWithParam<size_t>
{
  protected:
    void SetUp() override
    {
        for (int32_t id = 0; id < Function_GetCount(); ++id)
        {
            BuiltinFunctionEntry e{};
            Function_GetEntry(id, &e.name, &e.handler, &e.argumentCount);
            m_saved.push_back(e);
        }
        m_header = g_Header;
        m_options = g_RunnerOptions;
        g_Header.major = 2;
        g_Header.newGeneration = true;
        g_RunnerOptions.steam = false;
        Function_Free();
    }
    void TearDown() override
    {
        Function_Free();
        for (const BuiltinFunctionEntry& e : m_saved)
            Function_Add(e.name, e.handler, e.argumentCount, true);
        g_Header = m_header;
        g_RunnerOptions = m_options;
    }

  private:
    std::vector<BuiltinFunctionEntry> m_saved;
    GameHeader m_header;
    RunnerOptions m_options;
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
} // namespace
