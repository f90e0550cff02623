// Controller mappings: the published database corpus parses whole and its
// lines export stably; lines written in export order come back unchanged;
// entries evaluate against raw values; bad lines and values are reported and
// never stop a text.
#include "Runner/ConsoleCapture.h"

#include "Files/IO/GamepadMapping.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <strings.h>

namespace
{
// The mapping list is global, so it is emptied on both sides of each test: lookups and walks find
// the records that the test itself loaded, and other suites inherit none.
class GamepadMappingTest : public testing::Test
{
  protected:
    void SetUp() override { Gamepad_FreeMappings(); }
    void TearDown() override { Gamepad_FreeMappings(); }

    // The caller owns the parsed record, which does not join the global list; a line that makes no
    // record gives a null pointer.
    static std::unique_ptr<GamepadMapping> Parse(const char* line)
    {
        return std::unique_ptr<GamepadMapping>(Gamepad_ParseMappingString(line));
    }
    // Reads two hex digits a byte in text order, so 4c05 becomes 0x4c, 0x05. A lone last digit is
    // dropped, and the result is cut or filled with zeros to the 16 bytes a lookup takes.
    static std::vector<uint8_t> Bytes(const std::string& hex)
    {
        std::vector<uint8_t> out;
        for (size_t i = 0; i + 1 < hex.size(); i += 2)
            out.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
        out.resize(16);
        return out;
    }
    ConsoleCapture console;
};

// Empty parts in the middle are kept, but a separator at the end adds none: "a:b0,b:b1," gives two
// parts. The corpus test relies on this, as it demands a colon in each field after the name.
std::vector<std::string> Split(const std::string& s, char c)
{
    std::vector<std::string> out;
    std::string part;
    std::istringstream in(s);
    while (std::getline(in, part, c))
        out.push_back(part);
    return out;
}

int32_t PlatformOf(const std::string& value)
{
    if (strcasecmp(value.c_str(), "mac os x") == 0) return MAPPING_PLATFORM_MAC;
    if (strcasecmp(value.c_str(), "linux") == 0) return MAPPING_PLATFORM_LINUX;
    if (strcasecmp(value.c_str(), "android") == 0) return MAPPING_PLATFORM_ANDROID;
    return MAPPING_PLATFORM_WINDOWS;
}

bool KnownKey(const std::string& key)
{
    for (int32_t i = 0; i < kMappingEntries; ++i)
        if (key == Gamepad_MappingKey(i)) return true;
    return false;
}

TEST_F(GamepadMappingTest, EveryCorpusLineParsesExportsStablyAndIsFoundByGuid)
{
    const char* root = std::getenv("ORVANE_CORPORA");
    const std::filesystem::path file =
        std::filesystem::path(root ? root : "") / "gamecontrollerdb/gamecontrollerdb.txt";
    if (!root || !std::filesystem::exists(file)) GTEST_SKIP() << "no gamepad mapping corpus";
    std::ifstream in(file, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

    int32_t lines = 0;
    // The last line of each GUID on this platform: the one a lookup finds.
    std::map<std::string, std::string> newest;
    for (const std::string& line : Split(text, '\n'))
    {
        // These lines are not counted because Gamepad_ParseMappings skips them too; its result is
        // compared with this count below.
        if (line.empty() || line[0] == '#') continue;
        ++lines;
        SCOPED_TRACE(line);
        const std::vector<std::string> fields = Split(line, ',');
        ASSERT_GE(fields.size(), 3u);
        auto m = Parse(line.c_str());
        ASSERT_TRUE(m);
        EXPECT_EQ(m->guid, fields[0]);
        EXPECT_EQ(m->name, fields[1]);

        // Every binding of a known key comes back without its half and
        // inversion marks; the last of a repeated key wins.
        const std::string exported = Gamepad_ExportMappings(m.get());
        std::map<std::string, std::string> bindings;
        int32_t platform = MAPPING_PLATFORM_WINDOWS;
        for (size_t i = 2; i < fields.size(); ++i)
        {
            const size_t colon = fields[i].find(':');
            ASSERT_NE(colon, std::string::npos);
            const std::string key = fields[i].substr(0, colon);
            std::string value = fields[i].substr(colon + 1);
            if (key == "platform")
            {
                platform = PlatformOf(value);
                continue;
            }
            if (!KnownKey(key) || value.empty()) continue;
            // Export writes neither mark, so "-a3~" is looked for as "a3". The sign in a key such
            // as +leftx is part of the key and stays.
            if (value[0] == '+' || value[0] == '-') value.erase(0, 1);
            if (value.back() == '~') value.pop_back();
            bindings[key] = value;
        }
        EXPECT_EQ(m->platform, platform);
        // The commas on both sides make the match exact: without them x:b1 would also be found
        // inside leftx:b10.
        for (const auto& [key, value] : bindings)
            EXPECT_NE(exported.find("," + key + ":" + value + ","), std::string::npos) << key;
        auto again = Parse(exported.c_str());
        ASSERT_TRUE(again);
        EXPECT_EQ(Gamepad_ExportMappings(again.get()), exported);
        // A later line overwrites an earlier one with the same GUID, as the newest wins in a
        // lookup. GUIDs that are not 32 digits long are left out, since they do not spell the 16
        // bytes a lookup compares.
        if (platform == kRunningPlatform && fields[0].size() == 32) newest[fields[0]] = fields[1];
    }
    ASSERT_GT(lines, 0);
    EXPECT_EQ(console.release.Text(), "");

    EXPECT_EQ(Gamepad_ParseMappings(text.data(), text.size()), lines);
    EXPECT_EQ(console.debug.Text(), "");
    for (const auto& [guid, name] : newest)
    {
        const GamepadMapping* found = Gamepad_FindMapping(Bytes(guid).data());
        ASSERT_TRUE(found) << guid;
        EXPECT_EQ(strcasecmp(found->guid.c_str(), guid.c_str()), 0);
        EXPECT_EQ(found->name, name);
    }
}

TEST_F(GamepadMappingTest, LinesInExportFormComeBackUnchanged)
{
    // Export form puts the platform after the name and then the bindings in table order, which is
    // why back, entry 28, comes last. Halves have entries of their own: +leftx and -leftx are 17
    // and 18, after leftx at 16.
    const char* const lines[] = {
        "03000000341200007856000000000000,Test Pad,platform:Windows,a:b0,b:b1,x:b2,y:b3,leftshoulder:b4,"
        "rightshoulder:b5,lefttrigger:a2,righttrigger:a5,guide:b12,start:b9,leftstick:b10,rightstick:b11,"
        "dpup:h0.1,dpdown:h0.4,dpleft:h0.8,dpright:h0.2,leftx:a0,lefty:a1,rightx:a3,righty:a4,back:b8,",
        "xinput,Standard Pad,platform:Windows,a:b0,b:b1,back:b6,",
        "00000000000000000000000000000000,Halves,platform:linux,+leftx:a0,-leftx:a0,+lefty:b7,-righty:h1.2,",
        "abcdef00000000000000000000000000,Two Digit Hat,platform:Mac OS X,dpup:h12.1,",
        "abcdef00000000000000000000000001,Phone Pad,platform:android,",
    };
    for (const char* line : lines)
    {
        auto m = Parse(line);
        ASSERT_TRUE(m) << line;
        EXPECT_EQ(Gamepad_ExportMappings(m.get()), line);
    }
}

TEST_F(GamepadMappingTest, EntriesEvaluateAgainstRawValues)
{
    struct Case
    {
        const char* bindings;
        int32_t input;
        std::vector<float> axes, buttons;
        std::vector<int32_t> hats;
        float expected;
    };
    // Each input number is an entry's place in the mapping table. A hat matches by bit mask: value
    // 6 includes 4, so h0.4 gives 1, while value 1 does not. A trigger's axis is moved from -1..1
    // to 0..1 and ~ turns it round, so -1 on a2~ gives 1. A stick keeps its sign; where leftx
    // itself is not bound, its value comes from the halves, 0.6 through +leftx and -0.4 through
    // -leftx.
    const Case cases[] = {
        {"a:b3", 0, {}, {0, 0, 0, 1}, {}, 1.0f},
        {"a:b3", 0, {}, {1, 1}, {}, 0.0f}, // beyond the buttons
        {"dpdown:h0.4", 13, {}, {}, {4}, 1.0f},
        {"dpdown:h0.4", 13, {}, {}, {6}, 1.0f},
        {"dpdown:h0.4", 13, {}, {}, {1}, 0.0f},
        {"dpup:h12.1", 12, {}, {}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 1.0f},
        {"dpup:h12.1", 12, {}, {}, {1}, 0.0f}, // beyond the hats
        {"lefttrigger:a2~", 6, {0, 0, 1}, {}, {}, 0.0f},
        {"lefttrigger:a2~", 6, {0, 0, -1}, {}, {}, 1.0f},
        {"lefttrigger:a2", 6, {0, 0, 1}, {}, {}, 1.0f},
        {"lefttrigger:a2", 6, {0, 0, -1}, {}, {}, 0.0f},
        {"leftx:a0", 16, {0.5f}, {}, {}, 0.5f},
        {"leftx:a0", 16, {-0.25f}, {}, {}, -0.25f},
        {"+leftx:+a0,-leftx:-a0", 16, {0.6f}, {}, {}, 0.6f},
        {"+leftx:+a0,-leftx:-a0", 16, {-0.4f}, {}, {}, -0.4f},
        {"-leftx:-a0", 18, {-0.4f}, {}, {}, -0.4f},
        {"+lefty:b2", 19, {}, {0, 0, 1}, {}, 1.0f},
        {"+lefty:b2", 19, {}, {0, 0, 0}, {}, 0.0f},
        {"righty:a1~", 25, {0, 0.5f}, {}, {}, -0.5f},
        {"back:b6", 28, {}, {0, 0, 0, 0, 0, 0, 1}, {}, 1.0f},
        {"a:b0", 1, {}, {1}, {}, 0.0f},  // unset entry
        {"a:b0", 29, {}, {1}, {}, 0.0f}, // beyond the table
        {"a:b0", -1, {}, {1}, {}, 0.0f},
    };
    for (const Case& c : cases)
    {
        const std::string line = std::string("00,Eval,") + c.bindings + ",";
        auto m = Parse(line.c_str());
        ASSERT_TRUE(m);
        // Each array goes with its length, because a binding may name an input that the pad does
        // not have; that reads as 0 instead of past the end.
        const float v = getMappedPadValueForMappingInput(
            m.get(), c.input, c.axes.data(), int32_t(c.axes.size()), c.buttons.data(),
            int32_t(c.buttons.size()), c.hats.data(), int32_t(c.hats.size()));
        EXPECT_FLOAT_EQ(v, c.expected) << c.bindings << " input " << c.input;
    }
}

TEST_F(GamepadMappingTest, FieldsAndValuesAreReadAsWritten)
{
    // A repeated key keeps its last value; unknown keys are ignored.
    auto m = Parse("11,Pad,a:b1,touchpad:b13,A:b4,PlatForm:LINUX,");
    ASSERT_TRUE(m);
    // A:b4 counts as the same key as a:b1, so keys are matched without regard to case, and the
    // later value replaced the earlier.
    EXPECT_EQ(m->entries[0].index, 4);
    EXPECT_EQ(m->platform, MAPPING_PLATFORM_LINUX);
    EXPECT_EQ(Gamepad_ExportMappings(m.get()), "11,Pad,platform:linux,a:b4,");

    // A field without a colon ends the line; what came before stays.
    m = Parse("11,Pad,a:b0,junk,b:b1,");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->entries[0].type, MAPPING_BUTTON);
    EXPECT_EQ(m->entries[1].type, MAPPING_UNSET);

    // Flags, inversion, a hat without a mask, digits too long for 32 bits.
    m = Parse("11,Pad,+leftx:-a3~,dpup:h2,x:b99999999999,y:a,");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->entries[17].flags, MAPPING_NEGATIVE_HALF | MAPPING_INVERTED);
    EXPECT_EQ(m->entries[17].index, 3);
    EXPECT_EQ(m->entries[12].hatMask, 0);
    // Digits past the 32-bit range stop at the largest value instead of wrapping round, and a
    // value with no digits, as in y:a, has index 0.
    EXPECT_EQ(m->entries[2].index, INT32_MAX);
    EXPECT_EQ(m->entries[3].index, 0);
    EXPECT_EQ(console.release.Text(), "");

    // A value of an unknown kind is reported and leaves its entry unset.
    m = Parse("11,Pad,a:x5,b:-q,x:b2,");
    ASSERT_TRUE(m);
    EXPECT_EQ(console.release.Text(),
              "Unable to parse gamepad mapping value - x5Unable to parse gamepad mapping value - -q");
    EXPECT_EQ(m->entries[0].type, MAPPING_UNSET);
    EXPECT_EQ(m->entries[1].type, MAPPING_UNSET);
    // The sign is read before the letter q is refused, so the flag remains on an entry that stays
    // unset.
    EXPECT_EQ(m->entries[1].flags, MAPPING_NEGATIVE_HALF);
    // A bad value costs its own entry alone; unlike a field without a colon, it does not end the
    // line.
    EXPECT_EQ(m->entries[2].type, MAPPING_BUTTON);

    // Fewer than two commas: no record, silently.
    EXPECT_FALSE(Parse("no commas"));
    EXPECT_FALSE(Parse("one,comma"));
    EXPECT_FALSE(Parse(nullptr));
    EXPECT_EQ(console.debug.Text(), "");
}

TEST_F(GamepadMappingTest, TextsSkipCommentsAndReportLinesThatMakeNothing)
{
    const std::string text = "\n# Windows\r\n00,First,a:b0,\r\n\r\nbroken line\n01,Second,\n,";
    // Two commas are enough for a record, so "01,Second," counts without a binding, while "," has
    // one comma and is reported.
    EXPECT_EQ(Gamepad_ParseMappings(text.data(), text.size()), 2);
    EXPECT_EQ(console.debug.Text(), "Unable to parse mapping string - \n"
                                  "Unable to parse mapping string - broken line\n"
                                  "Unable to parse mapping string - ,\n");
    ASSERT_TRUE(Gamepad_MappingHead());
    EXPECT_EQ(Gamepad_MappingHead()->name, "Second");
    EXPECT_EQ(Gamepad_MappingHead()->database, 1);
    EXPECT_EQ(Gamepad_ParseMappings(nullptr, 0), 0);
    // The given length bounds the text.
    EXPECT_EQ(Gamepad_ParseMappings("02,Third,a:b0,\n03,Fourth,", 15), 1);
}

TEST_F(GamepadMappingTest, LookupTakesTheNewestLineOfThisPlatform)
{
    const std::string text = "030000004c050000c405000000000000,Older,a:b0,platform:Windows,\n"
                             "030000004C050000C405000000000000,Newer,a:b1,platform:WINDOWS,\n"
                             "03000000aa000000bb00000000000000,Elsewhere,a:b0,platform:Linux,\n";
    // The Linux line is stored as well; the platform is tested at lookup, not while the text is
    // read.
    ASSERT_EQ(Gamepad_ParseMappings(text.data(), text.size()), 3);
    const GamepadMapping* m = Gamepad_FindMapping(Bytes("030000004c050000c405000000000000").data());
    ASSERT_TRUE(m);
    // The first two GUIDs differ in letter case alone and give the same 16 bytes, so both lines
    // match and the later one wins.
    EXPECT_EQ(m->name, "Newer");
    EXPECT_FALSE(Gamepad_FindMapping(Bytes("03000000aa000000bb00000000000000").data()));
    EXPECT_EQ(Gamepad_GuidText(Bytes("00ff10ab000000000000000000000009").data()),
              "00ff10ab000000000000000000000009");
}

TEST_F(GamepadMappingTest, TheBuiltInTextParsesWhole)
{
    const char* text = Gamepad_BuiltInMappings();
    EXPECT_GT(Gamepad_ParseMappings(text, std::strlen(text)), 0);
    EXPECT_EQ(console.debug.Text(), "");
    EXPECT_EQ(console.release.Text(), "");
    // The fixture emptied the list before the test, so this walk meets the built-in records alone.
    for (const GamepadMapping* m = Gamepad_MappingHead(); m; m = m->next)
        EXPECT_EQ(m->platform, MAPPING_PLATFORM_WINDOWS);
}
// The built-in list is the controller library's whole database, so pads
// beyond the Xbox ones read in the standard layout: a PS5 controller and a
// Switch Pro controller, as the device list names them (bus 3, vendor, product).
TEST_F(GamepadMappingTest, TheBuiltInListMapsPs5AndSwitchProControllers)
{
    const char* text = Gamepad_BuiltInMappings();
    EXPECT_GT(Gamepad_ParseMappings(text, std::strlen(text)), 100);
    const struct
    {
        const char* guid;
        const char* name;
    } cases[] = {
        {"030000004c050000e60c000000000000", "PS5 Controller"},
        {"030000007e0500000920000000000000", "Nintendo Switch Pro Controller"},
    };
    for (const auto& c : cases)
    {
        const GamepadMapping* m = Gamepad_FindMapping(Bytes(c.guid).data());
        ASSERT_TRUE(m) << c.guid;
        EXPECT_EQ(m->name, c.name);
        // These entries are a, b, x, y, start and the two whole axes of the left stick: a record
        // found under the right name but lacking one of these bindings fails here.
        for (int32_t entry : {0, 1, 2, 3, 9, 16, 19})
            EXPECT_NE(m->entries[entry].type, 0) << c.name << " " << Gamepad_MappingKey(entry);
    }
}
} // namespace
