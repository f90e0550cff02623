// The game room's controller and tutorial: set-up, the heads-up display,
// game over and continue, restart, and the tutorial's hold on the scene.
#include "ShooterFixture.h"

#include "Files/Font/Text.h"
#include "Files/IO/IO_Input.h"

namespace ShooterTest
{
namespace
{
// Each test begins in the game room with the tutorial still up, so the waves stand still. A test
// that needs them moving calls StartPlay itself.
class GameRoom : public ShooterGame
{
  protected:
    void SetUp() override
    {
        ShooterGame::SetUp();
        // A fatal assertion inside the base SetUp leaves just that function, so the failure has to
        // be asked for here. Without this line the room change would run on a game that was not
        // set up.
        if (HasFatalFailure()) return;
        EnterGameRoom();
    }

    // The controller's draw-end texts, in drawing order.
    std::vector<std::string> Hud()
    {
        // Clearing first means that after Hud() the record holds the texts of this one draw. The
        // tests rely on that: g_Record.texts[i] gives the position and scale of the string
        // returned at index i.
        g_Record.texts.clear();
        Perform(First(Assets::OBJ_objGameController), Assets::EV_DrawEnd);
        std::vector<std::string> out;
        for (const TextCall& t : g_Record.texts)
            out.push_back(t.text);
        return out;
    }
};

TEST_F(GameRoom, ControllerSetsUpTheRunAndTheTutorialHoldsTheScene)
{
    EXPECT_EQ(Text(Global(Shooter::Var::sprIndexShot)), "single");
    EXPECT_EQ(Real(Global(Shooter::Var::comboCount)), 0);
    EXPECT_EQ(Real(Global(Shooter::Var::maxCombo)), 0);
    EXPECT_EQ(Real(Global(Shooter::Var::isAlive)), 1);
    EXPECT_EQ(Real(Global(Shooter::Var::powLevel)), 1);
    EXPECT_TRUE(SoundPlayed(Assets::SND_sndGameStart));
    EXPECT_NE(Global(Shooter::Var::particleShip).Kind(), uint32_t(VALUE_UNSET));
    EXPECT_EQ(Count(Assets::OBJ_objTutorial), 1);
    const std::vector<CInstance*> enemies = Instances(Assets::OBJ_BasicEnemy);
    ASSERT_FALSE(enemies.empty());
    const float x = enemies[0]->m_x;
    // Once released, an enemy moves at -4 a step (checked further down), so 30 steps would carry
    // it 120 pixels if the tutorial did not hold it.
    Step(30);
    EXPECT_FLOAT_EQ(enemies[0]->m_x, x) << "the tutorial holds the enemies";
    for (CInstance* e : enemies)
        EXPECT_FLOAT_EQ(e->m_hspeed, 0);
    // Meter segments start hidden at three tenths of their size.
    for (int32_t id : Assets::kPowMeterSegments)
    {
        CInstance* s = Instance_FindById(id);
        ASSERT_NE(s, nullptr) << id;
        EXPECT_FALSE(s->m_instanceFlags & INST_VISIBLE);
        EXPECT_FLOAT_EQ(s->m_imageXScale, 0.3f);
        EXPECT_FLOAT_EQ(s->m_imageSpeed, 0);
    }
}

// The game's texts are constant strings shared by reference: a variable
// given one holds the same text, marked constant, not a copy.
TEST_F(GameRoom, TextsAreSharedConstantStrings)
{
    const RValue weapon = Global(Shooter::Var::sprIndexShot);
    ASSERT_EQ(weapon.Kind(), uint32_t(VALUE_STRING));
    // Fatal, because the next line follows the pointer.
    ASSERT_NE(weapon.pString, nullptr);
    EXPECT_TRUE(weapon.pString->IsConst());
    EXPECT_EQ(Text(weapon), "single");
    // The HUD's empty text is a string of length 0: "Pow:" joined with it.
    StartPlay();
    g_Record.texts.clear();
    Perform(First(Assets::OBJ_objGameController), Assets::EV_DrawEnd);
    ASSERT_GE(g_Record.texts.size(), 2u);
    EXPECT_EQ(g_Record.texts[1].text, "Pow:");
}

TEST_F(GameRoom, TutorialPromptBlinksAndOnlySpaceOrEnterWhileAliveCloseIt)
{
    CInstance* tutorial = First(Assets::OBJ_objTutorial);
    ASSERT_NE(tutorial, nullptr);
    std::vector<double> seen;
    for (int i = 0; i < 95; ++i)
    {
        // The value is read before the step, so seen[i] is the key prompt's state after i steps of
        // this loop.
        seen.push_back(Real(Global(Shooter::Var::CloseTutorialKey)));
        Step();
    }
    // The samples stand around the changes instead of on them: one flip falls between reads 58 and
    // 61, the flip back somewhere between 61 and 92. The exact step of a flip is left open.
    EXPECT_EQ(seen[58], 1);
    EXPECT_EQ(seen[61], -1);
    EXPECT_EQ(seen[92], 1);
    Tap('A');
    EXPECT_TRUE(tutorial->IsLive()) << "other keys leave it up";
    // Any value but 1 (0 would let the controller continue first, which
    // makes it 1 before the tutorial's own key event runs).
    SetGlobalValue(Shooter::Var::isAlive, RValue(2.0));
    Tap(kEnter);
    EXPECT_TRUE(tutorial->IsLive()) << "only while isAlive is 1";
    SetGlobalValue(Shooter::Var::isAlive, RValue(1.0));
    Tap(kEnter);
    Step();
    EXPECT_FALSE(tutorial->IsLive());
    for (CInstance* e : Instances(Assets::OBJ_BasicEnemy))
        EXPECT_FLOAT_EQ(e->m_hspeed, -4);
    // The warning is released with the same speed as the enemies, so it keeps its distance behind
    // them.
    EXPECT_FLOAT_EQ(First(Assets::OBJ_objWarningTest)->m_hspeed, -4);
}

TEST_F(GameRoom, TutorialDrawsCentredTextAndSetsTheAlignmentForLaterText)
{
    // Both alignments start at values other than the ones expected below (1 and 0). The last two
    // checks can therefore pass only if the draw event itself sets them and leaves them set.
    Text_SetHAlign(0);
    Text_SetVAlign(2);
    g_Record.texts.clear();
    Perform(First(Assets::OBJ_objTutorial), Assets::EV_DrawEnd);
    ASSERT_EQ(g_Record.texts.size(), 2u);
    EXPECT_EQ(g_Record.texts[0].text, "You have only 1 shot available at a time\nDestroy 1 enemy to shoot again.\n"
                                      "Diff. enemies will grant you a diff type of weapon\nDestroy them consecutively "
                                      "to accumulate combo count\nGreen enemies will drop a \"P\"\nCollect \"P\" to "
                                      "power up your shoot\n");
    EXPECT_EQ(g_Record.texts[0].x, 320);
    // 192 is half of the 384 that the prompt's y is taken from: the long text sits at 200, the
    // prompt at 384 / 5 = 76.8.
    EXPECT_EQ(g_Record.texts[0].y, 0 + 192 + 8);
    EXPECT_EQ(g_Record.texts[1].text, "Press Enter/Space to start");
    EXPECT_DOUBLE_EQ(g_Record.texts[1].y, 384.0 / 5);
    EXPECT_EQ(Text_GetHAlign(), 1);
    EXPECT_EQ(Text_GetVAlign(), 0);
}

TEST_F(GameRoom, HudShowsWeaponPowerComboAndBestCombo)
{
    StartPlay();
    // With no enemies about, nothing can change the combo or hit the ship between the two draws.
    Clear(Assets::OBJ_BasicEnemy);
    // The whole list is compared, so an extra text, such as the two of the game over, would fail
    // here too.
    EXPECT_EQ(Hud(), (std::vector<std::string>{"Weapon: single", "Pow:", "Combo: 0", "Max combo: 0"}));
    EXPECT_EQ(g_Record.texts[0].x, 96);
    EXPECT_EQ(g_Record.texts[2].x, 384);
    EXPECT_EQ(g_Record.texts[3].x, 548);
    EXPECT_DOUBLE_EQ(g_Record.texts[0].xscale, 1.25);
    Tap(kSpace);
    EXPECT_EQ(Hud()[0], "Weapon: none") << "while a shot is out";
    // The globals are written directly while the fired shot is still out. Setting isShooting back
    // to 0 is what turns "none" into a weapon name again, and the name comes from sprIndexShot at
    // the time of the draw.
    SetGlobalValue(Shooter::Var::comboCount, RValue(12.0));
    SetGlobalValue(Shooter::Var::isShooting, RValue(0.0));
    RValue weapon;
    RValue_SetString(&weapon, "triple");
    SetGlobalValue(Shooter::Var::sprIndexShot, weapon);
    const std::vector<std::string> hud = Hud();
    EXPECT_EQ(hud[0], "Weapon: triple");
    EXPECT_EQ(hud[2], "Combo: 12");
}

TEST_F(GameRoom, AnEnemyHittingTheShipIsGameOverUntilSpaceOrEnterContinues)
{
    StartPlay();
    Clear(Assets::OBJ_BasicEnemy);
    CInstance* ship = Ship();
    // A shot must be out before the hit. Otherwise the later checks that isShooting falls to 0 and
    // that the shot is removed would hold without anything having happened.
    Tap(kSpace);
    ASSERT_EQ(Count(Assets::OBJ_objBasicShot), 1);
    CInstance* boss = Create(Assets::OBJ_objBoss, 608, 190);
    // A moving enemy and a moving "P", both well away from the ship, show that the hit stops them
    // and that the continue gives them their speed back.
    CInstance* other = Create(Assets::OBJ_objDoubleEnemy, 500, 100);
    other->m_hspeed = -4;
    CInstance* pow = Create(Assets::OBJ_objPow, 400, 100);
    pow->m_hspeed = -4;
    SetGlobalValue(Shooter::Var::comboCount, RValue(2.0));
    CInstance* hitter = Create(Assets::OBJ_BasicEnemy, ship->m_x, ship->m_y);
    g_Record.sounds.clear();
    // One step is enough: the hitter was placed exactly on the ship, so the collision is found at
    // once.
    Step();
    EXPECT_FALSE(hitter->IsLive());
    // The ship is parked outside the room, not destroyed. The pointer stays good for the rest of
    // the test, and the continue can move the same instance back.
    EXPECT_FLOAT_EQ(ship->m_x, -500);
    EXPECT_FLOAT_EQ(ship->m_y, -500);
    EXPECT_EQ(Real(Global(Shooter::Var::isAlive)), 0);
    // Kept quirk: the ship is already away when the enemy goes, so it counts
    // as a kill ahead: the shot is free and the combo grows.
    EXPECT_EQ(Real(Global(Shooter::Var::isShooting)), 0);
    // The combo was set to 2, and the hitter's own end adds one.
    EXPECT_EQ(Real(Global(Shooter::Var::comboCount)), 3);
    ASSERT_GE(g_Record.sounds.size(), 1u);
    // An ordinary kill plays this sound at a pitch of 1.0 or more (see ShipTest), so 0.5 marks the
    // ship's own explosion. It has to come first; further sounds may follow it.
    EXPECT_EQ(g_Record.sounds[0].sound, Assets::SND_sndExplosion);
    EXPECT_DOUBLE_EQ(g_Record.sounds[0].pitch, 0.5);
    EXPECT_FLOAT_EQ(other->m_hspeed, 0);
    EXPECT_FLOAT_EQ(pow->m_hspeed, 0);
    EXPECT_EQ(Count(Assets::OBJ_objBasicShot), 0);
    // The boss is handled differently from the others: it is deactivated as a whole, where they
    // lose their speed.
    EXPECT_TRUE(boss->m_instanceFlags & INST_DEACTIVATED);
    const std::vector<std::string> hud = Hud();
    // Four lines of the normal display and two of the game over. The size is fatal because indices
    // 4 and 5 are read next.
    ASSERT_EQ(hud.size(), 6u);
    EXPECT_EQ(hud[4], "GAME OVER ");
    EXPECT_EQ(hud[5], "\nENTER/SPACE TO CONTINUE\nESC to RESTART");
    EXPECT_EQ(g_Record.texts[4].x, 320);
    EXPECT_EQ(g_Record.texts[4].y, 192);

    Tap('A');
    EXPECT_EQ(Real(Global(Shooter::Var::isAlive)), 0) << "only Space or Enter continue";
    // Set during the game over to a value above the combo of 3, so that a continue which reset or
    // recomputed the best combo would show.
    SetGlobalValue(Shooter::Var::maxCombo, RValue(7.0));
    Tap(kSpace);
    EXPECT_EQ(Real(Global(Shooter::Var::isAlive)), 1);
    EXPECT_FLOAT_EQ(ship->m_x, 83);
    EXPECT_FLOAT_EQ(ship->m_y, 174);
    EXPECT_FLOAT_EQ(other->m_hspeed, -4);
    EXPECT_FLOAT_EQ(pow->m_hspeed, -4);
    EXPECT_EQ(Text(Global(Shooter::Var::sprIndexShot)), "single");
    EXPECT_EQ(Real(Global(Shooter::Var::comboCount)), 3) << "the combo stays";
    EXPECT_EQ(Real(Global(Shooter::Var::maxCombo)), 7);
    // The boss's flag is read one step after the key, unlike the ship, speeds and weapon above.
    Step();
    EXPECT_FALSE(boss->m_instanceFlags & INST_DEACTIVATED);
    EXPECT_EQ(Hud().size(), 4u) << "the game-over texts go with the continue";
}

TEST_F(GameRoom, EscRestartsTheGameFromTheStory)
{
    StartPlay();
    Tap(kEsc);
    Step(2);
    // Room 0 is the story and the game room is 2, as the manifest test checks, so this shows a
    // real change of room.
    EXPECT_EQ(RoomIndex(), 0);
    EXPECT_EQ(Count(Assets::OBJ_objStoryController), 1);
}

TEST_F(GameRoom, FTogglesFullScreenWithoutContinuing)
{
    // In the game-over state a key that continues would set isAlive to 1, which is how the test
    // tells that F is not such a key.
    SetGlobalValue(Shooter::Var::isAlive, RValue(0.0));
    Tap(kF);
    EXPECT_TRUE(g_Record.fullScreen);
    EXPECT_EQ(Real(Global(Shooter::Var::isAlive)), 0);
    Tap(kF);
    EXPECT_FALSE(g_Record.fullScreen);
}

TEST_F(GameRoom, TheWavesReachTheWarningWithContinuesOnTheWay)
{
    StartPlay();
    int32_t continues = 0;
    // Count is tested before First is followed, so a vanished warning ends the loop without a null
    // pointer being read. The limit of 3000 steps turns a stuck run into a failed check below: at
    // 4 pixels a step it allows 12,000 pixels of travel.
    for (int i = 0; i < 3000 && Count(Assets::OBJ_objWarningTest) > 0 &&
                    First(Assets::OBJ_objWarningTest)->m_x > 640;
         ++i)
    {
        if (Real(Global(Shooter::Var::isAlive)) == 0)
        {
            // A game over stops the enemies' movement, so without the continue the warning would
            // not get to the room's edge at 640.
            Tap(kSpace);
            ++continues;
        }
        Step();
    }
    ASSERT_EQ(Count(Assets::OBJ_objWarningTest), 1);
    EXPECT_LE(First(Assets::OBJ_objWarningTest)->m_x, 640);
    EXPECT_GT(continues, 0) << "an idle ship is hit on the way";
}
} // namespace
} // namespace ShooterTest
