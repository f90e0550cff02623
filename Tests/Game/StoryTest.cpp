// The story screen and the way into the game room.
#include "ShooterFixture.h"

#include "Files/IO/IO_Input.h"
#include "Win32/Win32.h"

namespace ShooterTest
{
namespace
{
using Story = ShooterGame;

TEST_F(Story, StartsInTheStoryRoomWithTheNamesResolved)
{
    EXPECT_EQ(RoomIndex(), 0);
    EXPECT_EQ(Count(Assets::OBJ_objStoryController), 1);
    for (FunctionRefEntry* f : {&Shooter::Fn::sin, &Shooter::Fn::audio_play_sound, &Shooter::Fn::string_concat,
                                &Shooter::Fn::room_goto, &Shooter::Fn::other})
        EXPECT_GE(f->id, 0) << f->name;
    EXPECT_GE(Shooter::Fn::updatePowLevel.id, 100000) << "the script's reference names the script";
    EXPECT_GE(Shooter::Var::isAlive.slot, 100000);
    EXPECT_LT(Shooter::Var::x.slot, 10000);
    // The game's own names come first in the table, the engine's built-ins after them.
    CodeLinkRecord r{};
    Shooter::Link(&r);
    for (int32_t i = 0; r.variables[i]; ++i)
        if (i < r.globalCount)
            EXPECT_GE(r.variables[i]->slot, 100000) << r.variables[i]->name;
        else
            EXPECT_LT(r.variables[i]->slot, 10000) << r.variables[i]->name;
    // The global scripts bound their functions as methods.
    EXPECT_EQ(Global(Shooter::Var::sine_wave).Kind(), uint32_t(VALUE_OBJECT));
    EXPECT_EQ(Global(Shooter::Var::updatePowLevel).Kind(), uint32_t(VALUE_OBJECT));
    EXPECT_EQ(Real(Global(Shooter::Var::pressEnterTimer)), 1);
}

TEST_F(Story, EnterWaitsSeventyFiveStepsAndASecondEnterRestartsTheDelay)
{
    Step(2);
    Tap(kEnter);
    EXPECT_EQ(SoundCount(Assets::SND_sndConfirm), 1);
    ASSERT_FALSE(g_Record.sounds.empty());
    EXPECT_DOUBLE_EQ(g_Record.sounds.back().gain, 0.75);
    Step(40);
    Tap(kEnter); // the delay starts again
    EXPECT_EQ(SoundCount(Assets::SND_sndConfirm), 2);
    Step(73);
    EXPECT_EQ(RoomIndex(), 0) << "74 steps after the second Enter";
    Step(2);
    EXPECT_EQ(RoomIndex(), Assets::ROOM_rmGame);
    EXPECT_EQ(Count(Assets::OBJ_objGameController), 1);
    EXPECT_TRUE(SoundPlayed(Assets::SND_sndGameStart));
}

// The very first step of a game already sees a key pressed before it.
TEST_F(Story, EnterBeforeTheFirstStepCounts)
{
    Tap(kEnter);
    EXPECT_EQ(SoundCount(Assets::SND_sndConfirm), 1);
    Step(75);
    EXPECT_EQ(RoomIndex(), Assets::ROOM_rmGame);
}

TEST_F(Story, PromptBlinksEveryThirtyStepsFromTheStart)
{
    std::vector<double> seen;
    for (int i = 0; i < 95; ++i)
    {
        Step();
        seen.push_back(Real(Global(Shooter::Var::pressEnterTimer)));
    }
    // Alarm 0 set at creation fires on steps 30, 60, 90.
    EXPECT_EQ(seen[28], 1);
    EXPECT_EQ(seen[30], -1);
    EXPECT_EQ(seen[58], -1);
    EXPECT_EQ(seen[60], 1);
    EXPECT_EQ(seen[90], -1);
}

TEST_F(Story, DrawsTheStoryAndThePromptWhileShown)
{
    CInstance* story = First(Assets::OBJ_objStoryController);
    ASSERT_NE(story, nullptr);
    Perform(story, Assets::EV_DrawEnd);
    ASSERT_EQ(g_Record.texts.size(), 2u);
    EXPECT_EQ(g_Record.texts[0].text.rfind("Year 40xx\nEarth is facing last battle against\n", 0), 0u);
    EXPECT_NE(g_Record.texts[0].text.find("to perform 1 shoot at a time..."), std::string::npos);
    EXPECT_DOUBLE_EQ(g_Record.texts[0].x, 640.0 / 9);
    EXPECT_EQ(g_Record.texts[0].y, 16);
    EXPECT_EQ(g_Record.texts[1].text, "Press Enter - Press \"F\" for FullScreen");
    EXPECT_EQ(g_Record.texts[1].x, 128);
    EXPECT_EQ(g_Record.texts[1].y, 352);
    SetGlobalValue(Shooter::Var::pressEnterTimer, RValue(-1.0));
    g_Record.texts.clear();
    Perform(story, Assets::EV_DrawEnd);
    EXPECT_EQ(g_Record.texts.size(), 1u);
}

TEST_F(Story, EscEndsTheGame)
{
    Step();
    Tap(kEsc);
    Step(2);
    EXPECT_FALSE(g_GameRunning);
}

// "F" flips full screen both ways and clears Enter; alone it starts no delay.
TEST_F(Story, FTogglesFullScreenAndClearsEnter)
{
    Step();
    Tap(kF);
    EXPECT_TRUE(g_Record.fullScreen);
    EXPECT_EQ(g_Record.windowCentres, 1);
    Tap(kF);
    EXPECT_FALSE(g_Record.fullScreen);
    EXPECT_EQ(g_Record.fullScreenSets, 2);
    Step(100);
    EXPECT_EQ(RoomIndex(), 0) << "F starts no delay";
    // Enter held when F comes: its state is cleared in that step.
    KeyDown(kEnter);
    Step();
    EXPECT_TRUE(IO_KeyDown(kEnter));
    KeyDown(kF);
    Step();
    EXPECT_FALSE(IO_KeyDown(kEnter));
    EXPECT_TRUE(g_Record.fullScreen);
}
} // namespace
} // namespace ShooterTest
