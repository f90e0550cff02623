// The gamepad built-ins through the function table: registration and the
// database sources, defaults outside the table, checks on standard and raw
// pads, range errors, options, and when mapping changes reach a pad.
#include "Builtins/MathStringTestSupport.h"
#include "GamepadTestSupport.h"
#include "InputTestSupport.h"
#include "Runner/ConsoleCapture.h"
#include "Runner/TempFolder.h"

#include "Files/IO/IO_Init.h"
#include "Files/IO/SaveArea.h"
#include "Win32/InputHooks.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdlib>

using namespace mathstr;
using namespace PadTest;

namespace
{
constexpr const char* kEnvLine =
    "03000000aaaa0000bbbb000000000000,From The Environment,a:b3,platform:Windows,";
// The GUID carries vendor 0xBEEF and product 0x0001 low byte first (efbe, 0100), so the record
// fits the raw pads plugged in as 9 and 10 in the database test and not the fixture's own
// 0x1234/0x5678 pad.
constexpr const char* kPadLine =
    "03000000efbe00000100000000000000,Database Pad,a:b1,leftx:a0,platform:Windows,";

// Each test starts with two connected pads: a standard one at index 0 and a raw controller at
// index 4, the first raw index. A raw pad plugged in later takes index 5. The mapping database is
// global and is started afresh for each test.
class GamepadFunctionsTest : public BuiltinFixture
{
  protected:
    static void SetUpTestSuite()
    {
        Function_Free();
        BuiltinFixture::SetUpTestSuite();
        // Static because Host_SetPadSystem is given its address, which stays installed after this
        // function returns, until SetUp puts the test's own pads in its place.
        static FakePads registration;
        Host_SetPadSystem(&registration);
        WithTheEnvironmentsLine(Gamepad_RegisterBuiltins);
    }
    // Runs start with the environment naming one mapping line.
    static void WithTheEnvironmentsLine(void (*start)())
    {
        const char* old = std::getenv("SDL_GAMECONTROLLERCONFIG");
        // The value is copied because the setenv that follows may invalidate the pointer getenv
        // returned.
        const std::string saved = old ? old : "";
        setenv("SDL_GAMECONTROLLERCONFIG", kEnvLine, 1);
        start();
        // The pointer old, not the copy, tells whether the variable existed. If it did not, it is
        // removed, so that kEnvLine does not leak into later tests.
        if (old)
            setenv("SDL_GAMECONTROLLERCONFIG", saved.c_str(), 1);
        else
            unsetenv("SDL_GAMECONTROLLERCONFIG");
    }
    static void TearDownTestSuite()
    {
        Gamepad_FreeMappings();
        Host_SetPadSystem(nullptr);
        Win32_ResetInputHooks();
    }
    void SetUp() override
    {
        g_RunnerOptions.noDirectInput = false;
        g_Header.featureFlags = ~0ull;
        Win32_GetSharedRunnerBlock().hasFocus = 1;
        Host_SetPadSystem(&pads);
        pads.standard[0] = {};
        pads.kinds[0] = 1;
        // Device number 7 with vendor 0x1234, product 0x5678, six buttons, two axes and one hat.
        // Tests find the device by 7 in pads, but the built-ins know it as pad 4.
        pads.Plug(7, 0x1234, 0x5678, 6, 2, 1);
        // The mapping database as a run starts it: tests add records to it,
        // which a later test (or a repeat) would find first.
        WithTheEnvironmentsLine(Gamepad_StartSupport);
        Gamepad_InitAll();
        Gamepad_InitDirectInput();
        // A raw controller counts as connected from its first good poll, so without this update
        // pad 4 would not be ready for the tests.
        Gamepad_Update();
        // Drops the discovery events of the fixture's own pads, so that a test comparing event
        // text sees what its own steps caused.
        TakeEvents();
    }
    void TearDown() override
    {
        Gamepad_Shutdown();
        TakeEvents();
        Host_SetPadSystem(nullptr);
        BuiltinFixture::TearDown();
    }
    static std::vector<RValue> Args(std::initializer_list<double> values)
    {
        std::vector<RValue> out;
        for (double v : values)
            out.push_back(Num(v));
        return out;
    }
    FakePads pads;
};

TEST_F(GamepadFunctionsTest, RegisteredInOrderWithTheDatabaseSourcesNewestFirst)
{
    const char* const names[] = {
        "gamepad_is_supported",
        "gamepad_get_device_count",
        "gamepad_is_connected",
        "gamepad_get_description",
        "gamepad_get_button_threshold",
        "gamepad_set_button_threshold",
        "gamepad_get_axis_deadzone",
        "gamepad_set_axis_deadzone",
        "gamepad_button_count",
        "gamepad_button_check",
        "gamepad_button_check_pressed",
        "gamepad_button_check_released",
        "gamepad_button_value",
        "gamepad_axis_count",
        "gamepad_axis_value",
        "gamepad_hat_count",
        "gamepad_hat_value",
        "gamepad_set_vibration",
        "gamepad_set_color",
        "gamepad_set_colour",
        "gamepad_get_guid",
        "gamepad_get_mapping",
        "gamepad_test_mapping",
        "gamepad_remove_mapping",
        "gamepad_add_hardware_mapping_from_string",
        "gamepad_add_hardware_mapping_from_file",
        "gamepad_get_hardware_mappings",
        "gamepad_set_option",
        "gamepad_get_option",
    };
    // -1 means that no name has been looked up yet. The first id may be anything; if it were 700,
    // the second would have to be 701, so a name registered in between or out of order fails.
    int32_t previous = -1;
    for (const char* name : names)
    {
        int32_t id = -1;
        ASSERT_TRUE(Function_Find(name, &id)) << name;
        if (previous >= 0)
        {
            EXPECT_EQ(id, previous + 1) << name;
        }
        previous = id;
    }

    // The environment's line is the newest record, the built-in list's
    // first line the oldest.
    std::unique_ptr<GamepadMapping> env(Gamepad_ParseMappingString(kEnvLine));
    const char* builtIn = Gamepad_BuiltInMappings();
    // The search for the first newline skips the text's opening line. The pointer runs on through
    // the rest of the list, yet the parser makes one record, the one it starts at.
    std::unique_ptr<GamepadMapping> first(Gamepad_ParseMappingString(std::strchr(builtIn, '\n') + 1));
    // The expected text is exported from a parsed record instead of copied from kEnvLine, because
    // export has its own field order: kEnvLine ends with its platform, while an exported line has
    // it straight after the name.
    const std::string head = Gamepad_ExportMappings(env.get()) + "\n";
    const std::string tail = Gamepad_ExportMappings(first.get()) + "\n";
    const std::string all = Txt("gamepad_get_hardware_mappings", {});
    // Stops the test if the text is too short; otherwise all.size() - tail.size() could wrap round
    // as an unsigned number and substr would throw.
    ASSERT_GE(all.size(), head.size() + tail.size());
    EXPECT_EQ(all.substr(0, head.size()), head);
    EXPECT_EQ(all.substr(all.size() - tail.size()), tail);
}

TEST_F(GamepadFunctionsTest, PadsOutsideTheTableGiveTheDefaults)
{
    struct Case
    {
        const char* name;
        std::vector<double> args;
        double expected;
    };
    // The table has 12 places. Indexes 0 and 4 hold pads, 1 is an empty place, and 12, 99 and
    // negative numbers lie outside. Empty and outside places give zeros, as does hat 5 of pad 4,
    // which has one hat.
    const Case reals[] = {
        {"gamepad_is_supported", {}, 1},
        {"gamepad_get_device_count", {}, 12},
        {"gamepad_is_connected", {0}, 1},
        {"gamepad_is_connected", {1}, 0},
        {"gamepad_is_connected", {12}, 0},
        {"gamepad_get_button_threshold", {0}, 0.5},
        {"gamepad_get_button_threshold", {-1}, 0},
        {"gamepad_get_axis_deadzone", {99}, 0},
        {"gamepad_button_count", {0}, 16},
        {"gamepad_button_count", {1}, 0},
        {"gamepad_axis_count", {4}, 2},
        {"gamepad_hat_count", {4}, 1},
        {"gamepad_hat_count", {99}, 0},
        {"gamepad_button_check", {99, 0x8001}, 0},
        {"gamepad_axis_value", {-3, 0x8011}, 0},
        {"gamepad_hat_value", {4, 5}, 0},
        {"gamepad_set_vibration", {99, 1, 1}, 0},
        {"gamepad_set_colour", {0, 255}, 0},
    };
    for (const Case& c : reals)
    {
        std::vector<RValue> args;
        for (double a : c.args)
            args.push_back(Num(a));
        EXPECT_EQ(Real(c.name, args), c.expected) << c.name << "(" << (c.args.empty() ? 0 : c.args[0]) << ")";
    }
    EXPECT_EQ(Txt("gamepad_get_guid", Args({99})), "device index out of range");
    EXPECT_EQ(Txt("gamepad_get_mapping", Args({-1})), "device index out of range");
    EXPECT_EQ(Txt("gamepad_get_guid", Args({0})), "none");
    EXPECT_EQ(Txt("gamepad_get_mapping", Args({0})), "no mapping");
    // Derived from the fixture's device: 03 for the bus, then vendor 0x1234 and product 0x5678,
    // each low byte first, as 3412 and 7856.
    EXPECT_EQ(Txt("gamepad_get_guid", Args({4})), "03000000341200007856000000000000");
    EXPECT_EQ(Txt("gamepad_get_description", Args({0})), "XInput STANDARD GAMEPAD");
    EXPECT_EQ(Txt("gamepad_get_description", Args({40})), "");
}

TEST_F(GamepadFunctionsTest, ChecksReadStandardAndRawPadsThroughTheConstants)
{
    HostPadStandardState s;
    s.buttons = 1u << 12;
    s.leftY = -20000;
    pads.standard[0] = s;
    FakePads::Raw& raw = *pads.Find(7);
    raw.state.buttons[0] = 1;
    raw.state.axes[1] = -750;
    raw.state.hats[0] = 8;
    Gamepad_Update();
    EXPECT_EQ(Real("gamepad_button_check", Args({0, 0x8001})), 1);
    EXPECT_EQ(Real("gamepad_button_check_pressed", Args({0, 0x8001})), 1);
    EXPECT_EQ(Real("gamepad_button_check", Args({4, 0x8001})), 1);
    EXPECT_EQ(Real("gamepad_button_check", Args({4, 0x8002})), 0);
    // The standard pad's Y axis changes sign: -20000 is about 0.61 of the full 16-bit range and is
    // read as positive. Raw axes count in thousandths and keep their sign, so -750 gives -0.75.
    EXPECT_GT(Real("gamepad_axis_value", Args({0, 0x8012})), 0.6);
    EXPECT_FLOAT_EQ(float(Real("gamepad_axis_value", Args({4, 0x8012}))), -0.75f);
    // The negative half of raw axis 1 read as a button.
    EXPECT_FLOAT_EQ(float(Real("gamepad_button_value", Args({4, 0x1000 | 0x2000 | 1}))), 0.75f);
    EXPECT_EQ(Real("gamepad_hat_value", Args({4, 0})), 8);

    pads.standard[0] = {};
    // raw is a reference into pads, so this resets the fake device itself. The next update sees
    // the buttons go from down to up, which gives the released answers; a single poll could not.
    raw.state = {};
    Gamepad_Update();
    EXPECT_EQ(Real("gamepad_button_check_released", Args({0, 0x8001})), 1);
    EXPECT_EQ(Real("gamepad_button_check_released", Args({4, 0x8001})), 1);
    EXPECT_EQ(Real("gamepad_button_check_pressed", Args({4, 0x8001})), 0);

    Call("gamepad_set_vibration", Args({0, 0.25, -1}));
    Gamepad_Update();
    // 0.25 of 65535 is 16383.75, cut down to 16383, and the negative strength becomes 0.
    EXPECT_EQ(pads.vibration[0], std::make_pair(uint16_t(16383), uint16_t(0)));
}

TEST_F(GamepadFunctionsTest, ThresholdAndDeadZoneRefuseValuesOutsideZeroToOne)
{
    EXPECT_EQ(Raised("gamepad_set_axis_deadzone", Args({0, 1.5})),
              "Axis dead zone is outside the accepted range");
    // A refused value changes nothing: the dead zone is still 0 here, and the threshold below is
    // still 0.5.
    EXPECT_EQ(Real("gamepad_get_axis_deadzone", Args({0})), 0);
    EXPECT_EQ(Raised("gamepad_set_button_threshold", Args({4, -0.1})),
              "Button threshold is outside the accepted range");
    EXPECT_EQ(Real("gamepad_get_button_threshold", Args({4})), 0.5);
    EXPECT_EQ(Real("gamepad_set_button_threshold", Args({0, 1})), 0);
    EXPECT_EQ(Real("gamepad_get_button_threshold", Args({0})), 1);
    Call("gamepad_set_axis_deadzone", Args({4, 0.25}));
    EXPECT_EQ(Real("gamepad_get_axis_deadzone", Args({4})), 0.25);
    // Not a number is outside the range too.
    EXPECT_EQ(Raised("gamepad_set_axis_deadzone", Args({4, NAN})),
              "Axis dead zone is outside the accepted range");
    // NaN makes both v < 0 and v > 1 false, so a check written as those two tests would accept it.
    // The 0.25 set before shows that it was refused without a change.
    EXPECT_EQ(Real("gamepad_get_axis_deadzone", Args({4})), 0.25);
    // Out of the table nothing is checked or changed.
    EXPECT_EQ(Raised("gamepad_set_axis_deadzone", Args({50, 7})), "");
}

TEST_F(GamepadFunctionsTest, PadsHaveNoOptions)
{
    ConsoleCapture console;
    const RValue got = Call("gamepad_get_option", {Num(0), Str("light")});
    EXPECT_EQ(got.Kind(), VALUE_UNDEFINED);
    const RValue set = Call("gamepad_set_option", {Num(4), Str("light"), Num(1)});
    EXPECT_EQ(set.Kind(), VALUE_BOOL);
    EXPECT_EQ(set.val, 0);
    Call("gamepad_set_option", {Num(4), Num(3), Num(1)});
    EXPECT_EQ(console.release.Text(), "Could not get option 'light' for gamepad 0.\n"
                                    "Failed to set option 'light' for gamepad 4.\n"
                                    "Failed to set option '' for gamepad 4.\n");
    // Cleared so that the last check covers pad 30 alone. Its calls return the same values as
    // those above; the missing console lines tell the two cases apart.
    console.release.Clear();
    EXPECT_EQ(Call("gamepad_get_option", {Num(30), Str("light")}).Kind(), VALUE_UNDEFINED);
    EXPECT_EQ(Call("gamepad_set_option", {Num(30), Str("light"), Num(1)}).val, 0);
    EXPECT_EQ(console.release.Text(), "");
}

TEST_F(GamepadFunctionsTest, DatabaseAdditionsWaitForTheNextAttachTestMappingsActAtOnce)
{
    ConsoleCapture console;
    pads.Plug(9, 0xBEEF, 0x0001, 6, 2, 1);
    DeviceChange();
    Call("gamepad_add_hardware_mapping_from_string", {Str(kPadLine)});
    EXPECT_EQ(Txt("gamepad_get_mapping", Args({5})), "no mapping");

    Call("gamepad_test_mapping", {Num(5), Str("03000000efbe00000100000000000000,Tried,b:b0,")});
    EXPECT_EQ(Txt("gamepad_get_mapping", Args({5})),
              "03000000efbe00000100000000000000,Tried,platform:Windows,b:b0,");
    Gamepad_Update();
    EXPECT_EQ(Real("gamepad_button_count", Args({5})), 17 + 5);
    // Text that cannot be parsed takes away the mapping in use instead of leaving it.
    Call("gamepad_test_mapping", {Num(5), Str("unparsable")});
    EXPECT_EQ(Txt("gamepad_get_mapping", Args({5})), "no mapping");
    Call("gamepad_remove_mapping", Args({5}));
    Gamepad_Update();
    EXPECT_EQ(Real("gamepad_button_count", Args({5})), 6);

    // Plugged in again, the device finds the newer database line.
    pads.Unplug(9);
    // The departure is handled before the next device is plugged in, so that index 5 is free for
    // it.
    DeviceChange();
    pads.Plug(10, 0xBEEF, 0x0001, 6, 2, 1);
    DeviceChange();
    std::unique_ptr<GamepadMapping> line(Gamepad_ParseMappingString(kPadLine));
    EXPECT_EQ(Txt("gamepad_get_mapping", Args({5})), Gamepad_ExportMappings(line.get()));
    EXPECT_EQ(Txt("gamepad_get_description", Args({5})), "Database Pad");

    Call("gamepad_add_hardware_mapping_from_string", {Str("not a mapping")});
    EXPECT_EQ(console.release.Text(), "Unable to parse mapping string - not a mapping\n");
}

// The device-change message reaches both kinds of pad once the input part
// has installed its hooks; -nodirectinput leaves the raw controllers alone.
TEST_F(GamepadFunctionsTest, TheDeviceChangeMessageLooksForBothKindsOfPad)
{
    IO_SetSystem(&InputTest::kFakeSystem);
    IO_Init();
    pads.standard[2] = {};
    pads.Plug(9, 0xBEEF, 0x0002, 2, 2, 0);
    Win32_HandleThreadMessage(WM_DEVICECHANGE, 7, 0);
    // Without this poll the message would have announced pad 2 alone: the raw controller is
    // reported once it connects, at index 5 because the fixture's pad holds 4.
    Gamepad_Update();
    EXPECT_EQ(Describe(TakeEvents()), "gamepad discovered 2; gamepad discovered 5; ");

    g_RunnerOptions.noDirectInput = true;
    pads.standard[3] = {};
    pads.Unplug(9);
    Win32_HandleThreadMessage(WM_DEVICECHANGE, 7, 0);
    EXPECT_EQ(Describe(TakeEvents()), "gamepad discovered 3; ");
    EXPECT_TRUE(Gamepad_Get(5)->connected);
    IO_Shutdown();
    IO_SetSystem(nullptr);
    g_RunnerOptions.noDirectInput = false;
}

TEST_F(GamepadFunctionsTest, MappingFilesComeFromTheSaveAreaElseTheBundle)
{
    TempFolder root;
    const char* oldData = std::getenv("XDG_DATA_HOME");
    const std::string saved = oldData ? oldData : "";
    setenv("XDG_DATA_HOME", (root / "save").c_str(), 1);
    mkdir((root / "bundle").c_str(), 0755);
    root.Write("bundle/data.win", std::string("FORM"));
    Header_Reset();
    g_Header.projectName = "Game";
    SaveArea_Reset();
    SaveArea_SetGameFilePath(root / "bundle/data.win");
    SaveArea_SetWorkingDirectory(root / "bundle");

    root.Write("bundle/pads.txt", std::string("# Windows\n01,One,a:b0,\n02,Two,a:b0,\n"));
    EXPECT_EQ(Real("gamepad_add_hardware_mapping_from_file", {Str("pads.txt")}), 2);
    const std::string line = "03,Three,a:b0,\n";
    ASSERT_TRUE(LoadSave_WriteSaveFile("pads.txt", line.data(), uint32_t(line.size())));
    // The save area's pads.txt now hides the bundle's file of the same name: one record, not two.
    EXPECT_EQ(Real("gamepad_add_hardware_mapping_from_file", {Str("pads.txt")}), 1);
    EXPECT_EQ(Real("gamepad_add_hardware_mapping_from_file", {Str("missing.txt")}), 0);
    EXPECT_EQ(Real("gamepad_add_hardware_mapping_from_file", {Str("../outside.txt")}), 0);
    EXPECT_EQ(Gamepad_MappingHead()->name, "Three");

    SaveArea_Reset();
    Header_Reset();
    if (oldData)
        setenv("XDG_DATA_HOME", saved.c_str(), 1);
    else
        unsetenv("XDG_DATA_HOME");
}
} // namespace
