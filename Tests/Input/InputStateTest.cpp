// The keyboard and mouse state: what the window's messages leave in the frame
// copy step by step, the typed text, key maps, mouse devices and touches,
// and the mouse lock.
#include "InputTestSupport.h"

#include "Files/IO/IO_Playback.h"
#include "Host/Window.h"

#include <string>

using namespace InputTest;

namespace
{
// The expected answers of the three key queries for key 65, and of the current and last key
// queries, after one step.
struct KeyFrame
{
    bool down, pressed, released;
    // current falls to 0 once no key is left held, while last keeps the key that went down most
    // recently, even after its release.
    int32_t current, last;
};

// One step of messages (k = key down, r = repeat, u = key up) and what the
// frame then shows for key 65 and the current and last key.
struct KeyCase
{
    const char* name;
    // The outer list has one entry per step and the inner one that step's messages in order; an
    // empty inner list is a step without input. frames needs an entry for each step, since the
    // test indexes both with the same counter.
    std::vector<std::vector<std::pair<char, uint32_t>>> steps;
    std::vector<KeyFrame> frames;
};

// In the third case 66 goes down and then 65, so 65 is current. Releasing 65 makes 66 current
// again because it is still held, but last stays 65. In the fourth case 66 was already up, so the
// same release gives 0.
const KeyCase kKeyCases[] = {
    {"PressedOnlyInTheFirstStepWhileHeld",
     {{{'k', 65}}, {{'r', 65}}, {{'r', 65}}, {}},
     {{true, true, false, 65, 65},
      {true, false, false, 65, 65},
      {true, false, false, 65, 65},
      {true, false, false, 65, 65}}},
    {"PressAndReleaseBetweenStepsShowsBoth",
     {{{'k', 65}, {'u', 65}}, {}},
     {{false, true, true, 0, 65}, {false, false, false, 0, 65}}},
    {"ReleaseGoesBackToTheHeldPreviousKey",
     {{{'k', 66}, {'k', 65}}, {{'u', 65}}},
     {{true, true, false, 65, 65}, {false, false, true, 66, 65}}},
    {"ReleaseWithThePreviousKeyUpGivesNoKey",
     {{{'k', 66}, {'u', 66}, {'k', 65}}, {{'u', 65}}},
     {{true, true, false, 65, 65}, {false, false, true, 0, 65}}},
    {"SecondDownOfAHeldKeyIsNoPress",
     {{{'k', 65}}, {{'k', 65}}},
     {{true, true, false, 65, 65}, {true, false, false, 65, 65}}},
};

class KeyTable : public InputFixture, public testing::WithParamInterface<KeyCase>
{
};

TEST_P(KeyTable, FrameFollowsTheMessages)
{
    const KeyCase& c = GetParam();
    for (size_t s = 0; s < c.steps.size(); ++s)
    {
        for (const auto& [kind, key] : c.steps[s])
        {
            // Both 'k' and 'r' are key downs; they differ only in the repeat flag.
            if (kind == 'u')
                IO_OnKeyUp(key);
            else
                IO_OnKeyDown(key, kind == 'r');
        }
        // The messages reach the frame copy only here, so the checks have to come after the step.
        Step();
        const KeyFrame& f = c.frames[s];
        EXPECT_EQ(IO_KeyDown(65), f.down) << "step " << s;
        EXPECT_EQ(IO_KeyPressed(65), f.pressed) << "step " << s;
        EXPECT_EQ(IO_KeyReleased(65), f.released) << "step " << s;
        EXPECT_EQ(IO_GetCurrentKey(), f.current) << "step " << s;
        EXPECT_EQ(IO_GetLastKey(), f.last) << "step " << s;
    }
}

// The case name becomes part of the test's name, so it must be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Keys, KeyTable, testing::ValuesIn(kKeyCases),
                         [](const testing::TestParamInfo<KeyCase>& i) { return std::string(i.param.name); });

TEST_F(InputFixture, KeyboardCheckAnswersNoKeyAndAnyKey)
{
    Step();
    // Key 0 asks whether no key is down and key 1 whether any key is, so the two answers swap once
    // 200 is held.
    EXPECT_TRUE(IO_KeyboardCheck(0));
    EXPECT_FALSE(IO_KeyboardCheck(1));
    IO_OnKeyDown(200, false);
    Step();
    EXPECT_FALSE(IO_KeyboardCheck(0));
    EXPECT_TRUE(IO_KeyboardCheck(1));
    EXPECT_TRUE(IO_KeyboardCheck(200));
    for (int32_t outside : {256, -5, 1000})
        EXPECT_FALSE(IO_KeyboardCheck(outside)) << outside;
}

TEST_F(InputFixture, TypedTextRollsOverAndIgnoresControlCharacters)
{
    IO_OnChar(8); // backspace on an empty text
    IO_OnChar(7); // control character
    Step();
    EXPECT_STREQ(IO_GetKeyboardString(), "");
    // A control character adds nothing to the text but is still recorded as the last character.
    EXPECT_EQ(IO_GetLastChar(), 7u);

    for (int i = 0; i < 1023; ++i)
        IO_OnChar('a' + uint32_t(i % 26));
    Step();
    EXPECT_EQ(std::string(IO_GetKeyboardString()).size(), 1023u);
    // Copied out now, because the next character restarts the text. The final pass has i = 1022,
    // and 1022 % 26 is 8, so this is 'i'.
    const char last = IO_GetKeyboardString()[1022];
    IO_OnChar(0x20AC); // the 1,024th character
    Step();
    // The full text is replaced by its last character and the new one, U+20AC, which takes three
    // bytes in UTF-8. The limit therefore counts characters, not bytes, and the backspace below
    // removes all three bytes at once.
    EXPECT_EQ(std::string(IO_GetKeyboardString()), std::string(1, last) + "\xE2\x82\xAC");
    IO_OnChar(8);
    Step();
    EXPECT_EQ(std::string(IO_GetKeyboardString()), std::string(1, last));
}

TEST_F(InputFixture, SetKeyboardStringKeepsAtMost1024Characters)
{
    IO_SetKeyboardString(std::string(2000, 'x').c_str());
    EXPECT_EQ(std::string(IO_GetKeyboardString()).size(), 1024u);
    IO_OnChar('y'); // the pending copy has the set text: it rolls over
    Step();
    EXPECT_EQ(std::string(IO_GetKeyboardString()), "xy");
    // A null text empties the string, and like the call above it shows without a step.
    IO_SetKeyboardString(nullptr);
    EXPECT_STREQ(IO_GetKeyboardString(), "");
}

TEST_F(InputFixture, KeyMapsRecordTheMappedKeyAndDropKeysOutsideTheTable)
{
    IO_SetKeyMap('A', 'B');
    EXPECT_EQ(IO_GetKeyMap('A'), 'B');
    IO_OnKeyDown('A', false);
    Step();
    EXPECT_TRUE(IO_KeyDown('B'));
    EXPECT_TRUE(IO_KeyPressed('B'));
    EXPECT_FALSE(IO_KeyDown('A'));
    EXPECT_EQ(IO_GetCurrentKey(), 'B');
    EXPECT_EQ(IO_GetLastKey(), 'B');

    // A map to a value without an entry drops the key instead of writing
    // outside the tables.
    for (int32_t bad : {256, -1, 70000})
    {
        IO_SetKeyMap('C', bad);
        IO_OnKeyDown('C', false);
        IO_OnKeyUp('C');
    }
    IO_SetKeyMap(300, 'D'); // no entry for key 300
    EXPECT_EQ(IO_GetKeyMap(300), 300);
    Step();
    // None of the dropped downs of 'C' changed the last key, which is still the mapped 'B' from
    // the first step.
    EXPECT_EQ(IO_GetLastKey(), 'B');
    IO_UnsetKeyMap();
    EXPECT_EQ(IO_GetKeyMap('A'), 'A');
}

TEST_F(InputFixture, ShiftSidesFollowThePhysicalKeys)
{
    // The VK_SHIFT message does not say which side was pressed, so the side comes from the keys
    // held here. The list has to be set before the message and the step that use it.
    g_Held = {VK_LSHIFT};
    IO_OnKeyDown(VK_SHIFT, false);
    Step();
    EXPECT_TRUE(IO_KeyDown(VK_LSHIFT));
    EXPECT_TRUE(IO_KeyPressed(VK_LSHIFT));
    EXPECT_FALSE(IO_KeyDown(VK_RSHIFT));
    Step();
    EXPECT_FALSE(IO_KeyPressed(VK_LSHIFT));
    g_Held.clear();
    IO_OnKeyUp(VK_SHIFT);
    Step();
    EXPECT_FALSE(IO_KeyDown(VK_LSHIFT));
    EXPECT_TRUE(IO_KeyReleased(VK_LSHIFT));
}

TEST_F(InputFixture, MousePressAndReleaseInOneStepIsARelease)
{
    IO_OnMouseDown(1, 10, 20);
    IO_OnMouseUp(1, 10, 20);
    IO_OnMouseDown(2, 10, 20);
    IO_OnMouseUp(2, 10, 20);
    Step();
    for (int32_t b : {1, 2})
    {
        EXPECT_TRUE(IO_MouseButtonReleased(b, 0)) << b;
        // Unlike a key, which shows both press and release in this situation, a button shows the
        // release alone.
        EXPECT_FALSE(IO_MouseButtonPressed(b, 0)) << b;
        EXPECT_FALSE(IO_MouseButtonDown(b, 0)) << b;
    }
    EXPECT_EQ(IO_GetMouseButton(0), 0);
    EXPECT_EQ(IO_GetLastMouseButton(0), 2);
}

TEST_F(InputFixture, HeldLeftButtonIsDeviceZerosTouch)
{
    IO_OnMouseMove(30, 40);
    IO_OnMouseDown(1, 30, 40);
    Step();
    EXPECT_TRUE(IO_MouseButtonDown(1, 0));
    EXPECT_TRUE(IO_MouseButtonPressed(1, 0));
    EXPECT_EQ(g_PointerSlots[0].id, 0);
    EXPECT_EQ(g_PointerSlots[0].state, int32_t(0x80000002u));
    EXPECT_EQ(IO_GetDeviceMouseRawX(0), 30);
    Step();
    EXPECT_TRUE(IO_MouseButtonDown(1, 0));
    EXPECT_FALSE(IO_MouseButtonPressed(1, 0));
    IO_OnMouseUp(1, 30, 40);
    Step();
    EXPECT_FALSE(IO_MouseButtonDown(1, 0));
    EXPECT_TRUE(IO_MouseButtonReleased(1, 0));
}

TEST_F(InputFixture, AnEarlierTouchMakesTheMouseDeviceOne)
{
    Touch(0, 5, 6, true);
    IO_OnMouseMove(50, 60);
    IO_OnMouseDown(1, 50, 60);
    Step();
    EXPECT_TRUE(IO_MouseButtonDown(1, 0)); // the touch
    EXPECT_TRUE(IO_MouseButtonDown(1, 1)); // the mouse
    EXPECT_TRUE(IO_MouseButtonPressed(1, 1));
    EXPECT_EQ(IO_GetDeviceMouseRawX(0), 5);
    EXPECT_EQ(IO_GetDeviceMouseRawX(1), 50);
    EXPECT_EQ(IO_GetDeviceMouseRawY(1), 60);
    // Devices run from 0 to 9; outside them a position reads 0 and a button reads as up.
    for (int32_t outside : {10, -1})
    {
        EXPECT_EQ(IO_GetDeviceMouseRawX(outside), 0);
        EXPECT_FALSE(IO_MouseButtonDown(1, outside));
    }
    Touch(0, 5, 6, false);
    Step();
    EXPECT_TRUE(IO_MouseButtonReleased(1, 0));
    // The held mouse stays device 1 after the touch lifts; it does not move down to the free
    // record 0.
    EXPECT_TRUE(IO_MouseButtonDown(1, 1));
}

// A lone finger in record 0 is device 0's left button; when it lifts, record
// 0 is free and device 0 is the mouse again, but the lift is still a release.
TEST_F(InputFixture, ALoneFingerLiftingIsAReleaseOfDeviceZero)
{
    Touch(0, 5, 6, true);
    Step();
    EXPECT_TRUE(IO_MouseButtonPressed(1, 0));
    Step();
    EXPECT_TRUE(IO_MouseButtonDown(1, 0));
    Touch(0, 5, 6, false);
    Step();
    EXPECT_FALSE(IO_MouseButtonDown(1, 0));
    EXPECT_TRUE(IO_MouseButtonReleased(1, 0));
    // The release lasts a single step.
    Step();
    EXPECT_FALSE(IO_MouseButtonReleased(1, 0));
    // The mouse has device 0 again.
    IO_OnMouseDown(1, 30, 40);
    Step();
    EXPECT_TRUE(IO_MouseButtonPressed(1, 0));
}

TEST_F(InputFixture, LockedMouseGivesNoDeltaForTenSteps)
{
    IO_OnMouseMove(100, 100);
    Step();
    Window_SetMouseLocked(true);
    for (int i = 0; i < 10; ++i)
    {
        IO_OnMouseMove(400 + i, 300);
        Step();
        EXPECT_EQ(Window_GetMouseDeltaX(), 0) << i;
        EXPECT_EQ(Window_GetMouseDeltaY(), 0) << i;
    }
    // While locked, the delta is measured from the point the pointer is warped to: 330 - 320 and
    // 250 - 240 are both 10.
    IO_OnMouseMove(330, 250);
    Step();
    EXPECT_EQ(Window_GetMouseDeltaX(), 10);
    EXPECT_EQ(Window_GetMouseDeltaY(), 10);
    ASSERT_FALSE(g_Warps.empty());
    EXPECT_EQ(g_Warps.back(), std::make_pair(320, 240));

    Window_SetMouseLocked(false);
    IO_OnMouseMove(335, 250);
    Step();
    // Unlocked, the delta is measured from the previous step's position again: 335 - 330 is 5, and
    // y has not changed.
    EXPECT_EQ(Window_GetMouseDeltaX(), 5);
    EXPECT_EQ(Window_GetMouseDeltaY(), 0);
}

TEST_F(InputFixture, ClearsForgetTheirPartOnly)
{
    IO_OnKeyDown('A', false);
    IO_OnKeyDown('B', false);
    IO_OnChar('a');
    IO_OnMouseDown(2, 0, 0);
    Step();
    // The clear shows in the frame at once, without a step.
    IO_ClearKey('A');
    EXPECT_FALSE(IO_KeyDown('A'));
    EXPECT_TRUE(IO_KeyDown('B'));
    Step(); // the pending copy was cleared too
    EXPECT_FALSE(IO_KeyDown('A'));
    IO_Clear();
    EXPECT_FALSE(IO_KeyDown('B'));
    EXPECT_STREQ(IO_GetKeyboardString(), "");
    EXPECT_FALSE(IO_MouseButtonDown(2, 0));
    // A key or button left in the pending copy would come back with this step.
    Step();
    EXPECT_FALSE(IO_KeyDown('B'));
    EXPECT_FALSE(IO_MouseButtonDown(2, 0));
}

TEST_F(InputFixture, SettersKeepToTheirRanges)
{
    IO_SetCurrentKey(300);
    // 300 lies outside the key range, so the call leaves the current key at 0.
    EXPECT_EQ(IO_GetCurrentKey(), 0);
    IO_SetCurrentKey(13);
    EXPECT_EQ(IO_GetCurrentKey(), 13);
    IO_SetLastChar(-24); // 0xE8 as a signed byte
    EXPECT_EQ(int32_t(IO_GetLastChar()), -24);
    // Button 6 and device 10 are each just out of range, so both calls are ignored; device 9 below
    // is the last valid one.
    IO_SetMouseButton(6, 0);
    IO_SetMouseButton(3, 10);
    EXPECT_EQ(IO_GetMouseButton(0), 0);
    IO_SetMouseButton(3, 9);
    EXPECT_EQ(IO_GetMouseButton(9), 3);
}
} // namespace
