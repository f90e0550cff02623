// The warning before the boss, the boss's attacks, its destruction and the
// ending with the credits.
#include "ShooterFixture.h"

#include "Files/Font/Text.h"

#include <map>
#include <set>

namespace ShooterTest
{
namespace
{
class Boss : public ShooterGame
{
  protected:
    void SetUp() override
    {
        ShooterGame::SetUp();
        if (HasFatalFailure()) return;
        EnterGameRoom();
        if (HasFatalFailure()) return;
        StartPlay();
        if (HasFatalFailure()) return;
        Clear(Assets::OBJ_BasicEnemy);
        Step();
        g_Record = Record{};
    }

    // The steps (counted from 1 after the call) at which the game made
    // instances of the object, one entry per instance.
    std::vector<int32_t> MadeAt(int32_t object, int32_t from) const
    {
        std::vector<int32_t> out;
        for (const CreateCall& c : g_Record.creates)
            if (c.object == object) out.push_back(c.frame - from);
        return out;
    }
};

TEST_F(Boss, WarningEntersBlinksCrossesAndBringsTheBossAndItsMusic)
{
    CInstance* warning = First(Assets::OBJ_objWarningTest);
    ASSERT_NE(warning, nullptr);
    warning->SetPosition(644, 192); // one step from the room
    Step();
    EXPECT_EQ(g_Record.stopAll, 0);
    Step();
    // The first step inside: silence, the alarm, the blink, the crossing.
    EXPECT_EQ(g_Record.stopAll, 1);
    ASSERT_EQ(g_Record.sounds.size(), 1u);
    EXPECT_EQ(g_Record.sounds[0].sound, Assets::SND_sndWarning);
    EXPECT_EQ(g_Record.sounds[0].priority, 10);
    EXPECT_DOUBLE_EQ(g_Record.sounds[0].pitch, 1);
    EXPECT_EQ(Real(Global(Shooter::Var::showAlarm)), 1);
    EXPECT_FLOAT_EQ(warning->m_hspeed, -2);

    // "[WARNING]" is drawn once the warning is 32 pixels inside, while shown.
    std::vector<double> blink;
    int32_t step = 0, drawnFrom = -1;
    while (warning->IsLive() && step < 400)
    {
        Step();
        ++step;
        blink.push_back(Real(Global(Shooter::Var::showAlarm)));
        if (!warning->IsLive()) break;
        g_Record.texts.clear();
        Perform(warning, Assets::EV_DrawEnd);
        if (drawnFrom < 0 && !g_Record.texts.empty())
        {
            drawnFrom = step;
            EXPECT_EQ(g_Record.texts[0].text, "[WARNING]");
            EXPECT_EQ(g_Record.texts[0].x, 320);
            EXPECT_EQ(g_Record.texts[0].y, 128);
            EXPECT_EQ(g_Record.texts[0].xscale, 4);
            EXPECT_LE(warning->m_x, 608);
        }
    }
    EXPECT_GT(drawnFrom, 0);
    // Blinks every 45 steps; the warning sound is replayed with it.
    EXPECT_EQ(blink[42], 1);
    EXPECT_EQ(blink[44], -1);
    EXPECT_EQ(blink[88], -1);
    EXPECT_EQ(blink[89], 1);
    EXPECT_GE(SoundCount(Assets::SND_sndWarning), 7);
    // Across the room at 2 pixels a step, then the boss music and the boss.
    EXPECT_FALSE(warning->IsLive());
    const SoundCall& music = g_Record.sounds.back();
    EXPECT_EQ(music.sound, Assets::SND_sndBossMusic);
    EXPECT_TRUE(music.loop);
    EXPECT_EQ(music.priority, 10);
    CInstance* boss = First(Assets::OBJ_objBoss);
    ASSERT_NE(boss, nullptr);
    EXPECT_FLOAT_EQ(boss->m_x, 608);
    EXPECT_FLOAT_EQ(boss->m_y, 190);
    EXPECT_FLOAT_EQ(boss->m_imageXScale, 0.5f);
}

// The boss's alarms run through the engine's alarm phase as it is: Alarm 1
// re-arms Alarm 2 at 30 and Alarm 2 is counted after it in the same pass,
// so Alarm 2 fires 29 steps after each Alarm 1 until Alarm 3 stops both.
TEST_F(Boss, AlarmsThirtyThreeHundredAndThirtySixHundred)
{
    Clear(Assets::OBJ_objWarningTest);
    // The ship waits right of the boss: every enemy made is past it at once,
    // so none reaches it and the boss is never paused.
    Ship()->SetPosition(2000, 190);
    CInstance* boss = Create(Assets::OBJ_objBoss, 608, 190);
    const int32_t from = g_Record.frame;
    Step(400);
    const std::vector<int32_t> volley = MadeAt(Assets::OBJ_BasicEnemyPow, from);
    const std::vector<int32_t> pairs = MadeAt(Assets::OBJ_objSineEnemyNoPow, from);
    const std::vector<int32_t> main = MadeAt(Assets::OBJ_objDoubleEnemy, from);
    ASSERT_GE(volley.size(), 10u);
    // Alarm 1: every 30 steps up to and with step 300 (it is counted before Alarm 3).
    std::vector<int32_t> opening;
    for (int32_t s = 30; s <= 300; s += 30)
        opening.push_back(s);
    std::vector<int32_t> openingVolley(volley.begin(), volley.begin() + 10);
    EXPECT_EQ(openingVolley, opening);
    // Alarm 2: a pair 29 steps after each Alarm 1, the last at 299.
    std::vector<int32_t> pairSteps;
    for (int32_t s : pairs)
        if (s < 300) pairSteps.push_back(s);
    std::vector<int32_t> expectedPairs;
    for (int32_t s = 59; s <= 299; s += 30)
    {
        expectedPairs.push_back(s);
        expectedPairs.push_back(s);
    }
    EXPECT_EQ(pairSteps, expectedPairs);
    // Alarm 3: from step 300, every 45 steps.
    EXPECT_EQ(main, (std::vector<int32_t>{300, 345, 390}));
    EXPECT_FLOAT_EQ(boss->m_hspeed, 0);
    Step(3600 - 400 - 1);
    EXPECT_FLOAT_EQ(boss->m_hspeed, 0);
    Step();
    EXPECT_FLOAT_EQ(boss->m_hspeed, -0.1f) << "Alarm 0 at 3600 starts the drift";
}

// A hit on the ship deactivates the boss: its alarms pause together and run
// on from where they stood after the continue.
TEST_F(Boss, AGameOverPausesTheBossAlarmsTogether)
{
    Clear(Assets::OBJ_objWarningTest);
    CInstance* boss = Create(Assets::OBJ_objBoss, 608, 190);
    Ship()->SetPosition(2000, 190);
    Step(10);
    EXPECT_EQ(boss->GetAlarm(0), 3590);
    EXPECT_EQ(boss->GetAlarm(1), 20);
    EXPECT_EQ(boss->GetAlarm(3), 290);
    // The ship is hit (the alarms count once more in that step, before the collision).
    CInstance* ship = Ship();
    ship->SetPosition(83, 174);
    Create(Assets::OBJ_BasicEnemy, 83, 174);
    Step();
    ASSERT_EQ(Real(Global(Shooter::Var::isAlive)), 0);
    const int32_t a0 = boss->GetAlarm(0), a1 = boss->GetAlarm(1), a3 = boss->GetAlarm(3);
    EXPECT_EQ(a0, 3589);
    EXPECT_TRUE(boss->m_instanceFlags & INST_DEACTIVATED);
    Step(40);
    EXPECT_EQ(boss->GetAlarm(0), a0);
    EXPECT_EQ(boss->GetAlarm(1), a1);
    EXPECT_EQ(boss->GetAlarm(3), a3);
    Tap(kSpace);
    Step();
    EXPECT_FALSE(boss->m_instanceFlags & INST_DEACTIVATED);
    EXPECT_EQ(boss->GetAlarm(1) - boss->GetAlarm(3), a1 - a3) << "the same relative timing";
}

TEST_F(Boss, BossKillDestroysEveryEnemyAndStartsTheDestructionSequence)
{
    Clear(Assets::OBJ_objWarningTest);
    CInstance* boss = Create(Assets::OBJ_objBoss, 500, 150);
    for (float x : {300.f, 400.f})
        Create(Assets::OBJ_objDoubleEnemy, x, 60);
    Create(Assets::OBJ_BasicEnemy, 40, 60); // behind the ship: does not count
    SetGlobalValue(Shooter::Var::comboCount, RValue(1.0));
    SetGlobalValue(Shooter::Var::maxCombo, RValue(2.0));
    RValue weapon;
    RValue_SetString(&weapon, "triple");
    SetGlobalValue(Shooter::Var::sprIndexShot, weapon);
    CInstance* shot = Create(Assets::OBJ_objBasicShot, 490, 150);
    g_Record = Record{};
    Perform(shot, 4, Assets::OBJ_objBoss, boss);
    EXPECT_FALSE(boss->IsLive());
    EXPECT_TRUE(shot->IsLive()) << "the shot flies on";
    EXPECT_EQ(g_Record.stopAll, 1);
    ASSERT_FALSE(g_Record.sounds.empty());
    EXPECT_EQ(g_Record.sounds[0].sound, Assets::SND_sndBossDestroyed);
    EXPECT_EQ(Count(Assets::OBJ_BasicEnemy), 0);
    // The boss and the two enemies ahead of the ship; maxCombo after them.
    EXPECT_EQ(Real(Global(Shooter::Var::comboCount)), 4);
    EXPECT_EQ(Real(Global(Shooter::Var::maxCombo)), 4);
    EXPECT_EQ(Text(Global(Shooter::Var::sprIndexShot)), "triple") << "the boss sets no weapon";
    CInstance* sequence = First(Assets::OBJ_objBossDestroyed);
    ASSERT_NE(sequence, nullptr);
    EXPECT_FLOAT_EQ(sequence->m_x, 608) << "made where the boss appeared";
    EXPECT_FLOAT_EQ(sequence->m_y, 190);
}

TEST_F(Boss, DestructionSequenceExplodesSixTimesThenTheEndingFreezesTheScene)
{
    Clear(Assets::OBJ_objWarningTest);
    CInstance* enemy = Create(Assets::OBJ_objDoubleEnemy, 600, 300);
    enemy->m_hspeed = 0;
    Create(Assets::OBJ_objBossDestroyed, 608, 190);
    const int32_t from = g_Record.frame;
    Step(400);
    std::vector<std::pair<int32_t, std::pair<double, double>>> explosions;
    int32_t endingAt = -1;
    for (const CreateCall& c : g_Record.creates)
    {
        if (c.object == Assets::OBJ_objExplosion)
        {
            explosions.push_back({c.frame - from, {c.x - 608, c.y - 190}});
            EXPECT_EQ(c.layer, "Instances");
        }
        if (c.object == Assets::OBJ_objEnding)
        {
            endingAt = c.frame - from;
            EXPECT_EQ(c.layer, "instances");
            EXPECT_EQ(c.x, 0);
            EXPECT_EQ(c.y, 0);
        }
    }
    const std::vector<std::pair<int32_t, std::pair<double, double>>> expected = {
        {30, {0, 0}},       {60, {16, 64}},      {120, {-8, -80}},
        {160, {12, 135}},   {240, {-24, -130}},  {360, {6, -115}},
    };
    EXPECT_EQ(explosions, expected);
    EXPECT_EQ(SoundCount(Assets::SND_sndExplosion), 6);
    EXPECT_EQ(endingAt, 360);
    EXPECT_EQ(Count(Assets::OBJ_objBossDestroyed), 0);
    CInstance* ending = First(Assets::OBJ_objEnding);
    ASSERT_NE(ending, nullptr);
    EXPECT_FLOAT_EQ(ending->m_x, 0);
    EXPECT_FLOAT_EQ(ending->m_y, 0);
    // The ending deactivates the explosions and the enemies left.
    EXPECT_EQ(Count(Assets::OBJ_objExplosion), 0);
    EXPECT_TRUE(enemy->m_instanceFlags & INST_DEACTIVATED);
}

TEST_F(Boss, EndingShowsTheCreditsAndABlinkingPrompt)
{
    CInstance* ending = Create(Assets::OBJ_objEnding, 0, 0);
    const std::string credits = Text(Global(Shooter::Var::credits));
    EXPECT_EQ(credits.rfind("Credits\nMusic:\n", 0), 0u);
    std::string expected = "Credits\nMusic:\n";
    expected += std::string(Assets::kCredits[0]) + Assets::kCredits[1] + "Background Art:\n" + Assets::kCredits[2] +
                "SFX:\n" + Assets::kCredits[3] + "Scripts:\n" + Assets::kCredits[4] + Assets::kCredits[5] +
                Assets::kCredits[6];
    EXPECT_EQ(credits, expected);
    EXPECT_EQ(credits.back(), 's') << "the last line has no line break";
    g_Record.texts.clear();
    Perform(ending, Assets::EV_DrawEnd);
    ASSERT_EQ(g_Record.texts.size(), 3u);
    EXPECT_EQ(g_Record.texts[0].text, "[CONGRATULATIONS]");
    EXPECT_EQ(g_Record.texts[0].y, 384.0 / 6 - 32);
    EXPECT_EQ(g_Record.texts[0].xscale, 2.5);
    EXPECT_EQ(g_Record.texts[1].text, "Press ESC to restart");
    EXPECT_EQ(g_Record.texts[1].x, 416);
    EXPECT_EQ(g_Record.texts[1].y, 352);
    EXPECT_EQ(g_Record.texts[2].text, expected);
    EXPECT_EQ(g_Record.texts[2].y, 64);
    std::vector<double> blink;
    for (int i = 0; i < 200; ++i)
    {
        Step();
        blink.push_back(Real(Global(Shooter::Var::pressEscTimer)));
    }
    EXPECT_EQ(blink[28], 1);
    EXPECT_EQ(blink[30], -1);
    EXPECT_EQ(blink[60], 1);
    // Kept quirk: nothing arms the credits' Alarm 1, so they never scroll.
    EXPECT_EQ(Real(Global(Shooter::Var::creditsY)), 64);
    EXPECT_EQ(ending->GetAlarm(1), -1);
    // Its Alarm 1, when run, scrolls a pixel and re-arms.
    Perform(ending, 2, 1);
    EXPECT_EQ(Real(Global(Shooter::Var::creditsY)), 65);
    EXPECT_EQ(ending->GetAlarm(1), 30);
    Tap(kEsc);
    Step(2);
    EXPECT_EQ(RoomIndex(), 0) << "Esc restarts from the ending";
}
// The credits are drawn centred on the 640-pixel room in the default font:
// every line fits between its edges.
TEST_F(Boss, EveryCreditLineFitsTheRoom)
{
    ASSERT_NE(Text_SelectFont(), nullptr);
    for (const char* credit : Assets::kCredits)
    {
        std::string line = credit;
        if (!line.empty() && line.back() == '\n') line.pop_back();
        ASSERT_EQ(line.find('\n'), std::string::npos) << line;
        const int32_t width = Text_StringWidth(line.c_str(), -1, -1);
        EXPECT_GT(width, 0) << line;
        EXPECT_LE(width, 640) << line;
    }
}

} // namespace
} // namespace ShooterTest
