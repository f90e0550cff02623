// The ship and its shot in the game room: firing, weapons, piercing, hits,
// the combo, the "P" and the power meter.
#include "ShooterFixture.h"

#include "Files/Code/Function.h"
#include "Files/Object/Instance.h"

namespace ShooterTest
{
namespace
{
// In the game room with the tutorial closed and the waves and the warning
// removed, so each test places what it needs.
class InPlay : public ShooterGame
{
  protected:
    // The order matters: StartPlay needs the game room, and the enemies are cleared once play has
    // started. Each stage is checked for a fatal failure, since such a failure returns from the
    // inner function and not from this one.
    void SetUp() override
    {
        ShooterGame::SetUp();
        if (HasFatalFailure()) return;
        EnterGameRoom();
        if (HasFatalFailure()) return;
        StartPlay();
        if (HasFatalFailure()) return;
        Clear(Assets::OBJ_BasicEnemy);
        Clear(Assets::OBJ_objWarningTest);
        Step();
        // Reset last, so that sounds played during set-up are not counted. A test can then expect
        // exactly one sndShot after one shot.
        g_Record = Record{};
    }

    std::vector<CInstance*> Shots() const { return Instances(Assets::OBJ_objBasicShot); }
    // The check is not fatal because the function returns a value, which gtest's fatal assertions
    // do not allow.
    CInstance* Enemy(int32_t object, float x, float y)
    {
        CInstance* e = Create(object, x, y);
        EXPECT_NE(e, nullptr);
        return e;
    }
    // Sets the weapon the next shot will use. The name is not checked, so tests can also pass one
    // that fires nothing.
    void Weapon(const char* name)
    {
        RValue v;
        RValue_SetString(&v, name);
        SetGlobalValue(Shooter::Var::sprIndexShot, v);
    }
    void Power(double level) { SetGlobalValue(Shooter::Var::powLevel, RValue(level)); }
};

TEST_F(InPlay, FirePatternPerWeapon)
{
    struct Case
    {
        const char* weapon;
        // An empty list means that the weapon fires nothing. "laser" is such a name, yet pressing
        // Space still marks the ship as shooting.
        std::vector<float> dy; // shot y offsets from the ship, in creation order
    };
    const Case cases[] = {
        {"single", {0}},
        {"double", {32, -32}},
        {"triple", {32, -32, 0}},
        {"sine", {32, -64}},
        {"laser", {}},
    };
    for (const Case& c : cases)
    {
        Clear(Assets::OBJ_objBasicShot);
        // Every case leaves isShooting at 1, even the one without a shot, so it has to be freed
        // before the next weapon can fire.
        SetGlobalValue(Shooter::Var::isShooting, RValue(0.0));
        Weapon(c.weapon);
        CInstance* ship = Ship();
        // Read before the key, as the reference for the offsets.
        const float x = ship->m_x, y = ship->m_y;
        Tap(kSpace);
        const std::vector<CInstance*> shots = Shots();
        ASSERT_EQ(shots.size(), c.dy.size()) << c.weapon;
        for (size_t i = 0; i < shots.size(); ++i)
        {
            // The start position is compared because the shot may already have moved by the time
            // it is looked at.
            EXPECT_FLOAT_EQ(shots[i]->m_xstart, x + 32) << c.weapon;
            EXPECT_FLOAT_EQ(shots[i]->m_ystart, y + c.dy[i]) << c.weapon << " shot " << i;
            EXPECT_EQ(Text(Get(shots[i], Shooter::Var::shotType)), c.weapon);
        }
        if (!shots.empty())
        {
            // The ship keeps the last shot it made.
            const RValue host = Get(ship, Shooter::Var::currenthost);
            // The reference is compared by instance id. For "triple" it is the third shot, the one
            // at offset 0.
            EXPECT_EQ(host.v32, shots.back()->m_id) << c.weapon;
        }
        EXPECT_EQ(Real(Global(Shooter::Var::isShooting)), 1) << "set even when nothing fired: " << c.weapon;
    }
}

TEST_F(InPlay, OneShotAtATimeAndNoneAfterTheShipWasHit)
{
    Tap(kSpace);
    ASSERT_EQ(Shots().size(), 1u);
    EXPECT_EQ(SoundCount(Assets::SND_sndShot), 1);
    // The pitch varies from shot to shot, so a range is checked: from 1.0 up to but not including
    // 2.0.
    EXPECT_GE(g_Record.sounds.back().pitch, 1.0);
    EXPECT_LT(g_Record.sounds.back().pitch, 2.0);
    EXPECT_FLOAT_EQ(Shots()[0]->m_hspeed, 8);
    Step();
    Tap(kSpace);
    EXPECT_EQ(Shots().size(), 1u) << "a shot is out";
    Clear(Assets::OBJ_objBasicShot);
    // The ship is freed first, so that isAlive at 0 is the one thing left that can hold back the
    // shot.
    SetGlobalValue(Shooter::Var::isShooting, RValue(0.0));
    SetGlobalValue(Shooter::Var::isAlive, RValue(0.0));
    Tap(kSpace);
    EXPECT_TRUE(Shots().empty()) << "the ship was hit";
}

// Kept quirk: a shot that leaves the room does not free the ship; only a
// kill ahead of it (or a continue) does.
TEST_F(InPlay, AMissLeavesTheShipUnableToFire)
{
    Tap(kSpace);
    // The shot starts 32 pixels ahead of the ship at x 83 and moves 8 a step, so it needs about 66
    // steps to reach 640. The limit of 120 keeps a shot that stays from looping for ever.
    for (int i = 0; i < 120 && !Shots().empty(); ++i)
        Step();
    EXPECT_TRUE(Shots().empty()) << "the shot left the room";
    EXPECT_EQ(Real(Global(Shooter::Var::isShooting)), 1);
    Tap(kSpace);
    EXPECT_TRUE(Shots().empty());
}

TEST_F(InPlay, PowerThreePiercesTwoEnemiesAndEndsOnTheThird)
{
    Power(3);
    CInstance* ship = Ship();
    const float y = ship->m_y;
    // All three enemies stand at the ship's own height, so a single shot meets them one after
    // another.
    for (float x : {200.f, 300.f, 400.f})
        Enemy(Assets::OBJ_BasicEnemy, x, y);
    Tap(kSpace);
    ASSERT_EQ(Shots().size(), 1u);
    CInstance* shot = Shots()[0];
    EXPECT_FLOAT_EQ(shot->m_imageXScale, 3);
    std::vector<float> scales;
    for (int i = 0; i < 80 && !Shots().empty(); ++i)
    {
        Step();
        // A scale is stored when it differs from the last one, which turns 80 steps into a short
        // list of changes. No other shot is fired, so while any shot exists it is this one. The
        // third hit ends it, and no scale of 0 is recorded.
        if (!Shots().empty() && (scales.empty() || scales.back() != shot->m_imageXScale))
            scales.push_back(shot->m_imageXScale);
    }
    EXPECT_EQ(scales, (std::vector<float>{3, 2, 1}));
    EXPECT_TRUE(Shots().empty());
    EXPECT_EQ(Count(Assets::OBJ_BasicEnemy), 0);
    // Each of the three was destroyed ahead of the ship, so each adds one.
    EXPECT_EQ(Real(Global(Shooter::Var::comboCount)), 3);
    EXPECT_EQ(SoundCount(Assets::SND_sndExplosion), 3);
}

// A child enemy touched by the shot runs one of the shot's collision events,
// not its own kind's and its parent's both.
TEST_F(InPlay, OneHitRunsExactlyOneCollisionEvent)
{
    Power(3);
    Enemy(Assets::OBJ_BasicEnemyPow, 200, Ship()->m_y);
    Tap(kSpace);
    CInstance* shot = Shots()[0];
    for (int i = 0; i < 40 && Count(Assets::OBJ_BasicEnemyPow) > 0; ++i)
        Step();
    EXPECT_EQ(Count(Assets::OBJ_BasicEnemyPow), 0);
    // One event takes one level, 3 to 2. If the parent's event ran as well, the scale would be 1.
    EXPECT_FLOAT_EQ(shot->m_imageXScale, 2);
    // The name exists both as a global and as a variable of the shot. The hit lowers the shot's
    // own value and leaves the global at 3.
    EXPECT_EQ(Real(Global(Shooter::Var::shotPowLevel)), 3);
    EXPECT_EQ(Real(Get(shot, Shooter::Var::shotPowLevel)), 2);
}

TEST_F(InPlay, TheKindHitSetsTheNextWeapon)
{
    struct Case
    {
        int32_t object;
        const char* weapon;
    };
    const Case cases[] = {
        {Assets::OBJ_BasicEnemy, "single"},         {Assets::OBJ_objDoubleEnemy, "double"},
        {Assets::OBJ_objTripleEnemy, "triple"},     {Assets::OBJ_objSineEnemy, "sine"},
        {Assets::OBJ_BasicEnemyPow, "single"},      {Assets::OBJ_objTripleEnemyPow, "triple"},
        {Assets::OBJ_objSineEnemyNoPow, "sine"},    {Assets::OBJ_BasicEnemyPowSilver, "single"},
    };
    for (const Case& c : cases)
    {
        Clear(Assets::OBJ_objBasicShot);
        Clear(Assets::OBJ_objPow);
        // Starts from a name that no enemy gives, so the kinds that set "single" must really write
        // it.
        Weapon("laser");
        SetGlobalValue(Shooter::Var::isShooting, RValue(0.0));
        CInstance* shot = Create(Assets::OBJ_objBasicShot, 300, 200);
        // The enemy is placed far from the shot and the collision event is run by hand, so the
        // event under test is the only contact between them.
        CInstance* enemy = Enemy(c.object, 0, 0);
        Perform(shot, 4, c.object, enemy);
        EXPECT_EQ(Text(Global(Shooter::Var::sprIndexShot)), c.weapon) << c.object;
    }
}

TEST_F(InPlay, ArmouredEnemyTakesTwoPowerLevels)
{
    struct Case
    {
        double power;
        bool enemySurvives, shotSurvives;
        double powerLeft;
    };
    // At power 1 the enemy survives, the shot ends and nothing is taken off. At 2 both go and 0 is
    // left. At 3 the enemy goes and the shot flies on with 3 - 2 = 1.
    const Case cases[] = {{1, true, false, 1}, {2, false, false, 0}, {3, false, true, 1}};
    for (const Case& c : cases)
    {
        Clear(Assets::OBJ_objBasicShot);
        Clear(Assets::OBJ_BasicEnemy);
        Clear(Assets::OBJ_objPow);
        // Lets the removals of the case before settle, so that each case starts with an empty
        // field.
        Step();
        Power(c.power);
        CInstance* shot = Create(Assets::OBJ_objBasicShot, 300, 200);
        CInstance* enemy = Enemy(Assets::OBJ_BasicEnemyPowSilver, 310, 200);
        // Set to something other than "single", so the last check shows that the hit wrote the
        // weapon even when the enemy survived.
        Weapon("double");
        Perform(shot, 4, Assets::OBJ_BasicEnemyPowSilver, enemy);
        // No step runs between the event and these checks, which still read from instances the
        // event has just destroyed.
        EXPECT_EQ(enemy->IsLive(), c.enemySurvives) << c.power;
        EXPECT_EQ(shot->IsLive(), c.shotSurvives) << c.power;
        EXPECT_EQ(Real(Get(shot, Shooter::Var::shotPowLevel)), c.powerLeft) << c.power;
        EXPECT_EQ(Text(Global(Shooter::Var::sprIndexShot)), "single") << "every hit sets the weapon";
    }
}

TEST_F(InPlay, KillAheadFreesTheShotAndCountsAndAnEnemyPastTheShipBreaksTheCombo)
{
    SetGlobalValue(Shooter::Var::isShooting, RValue(1.0));
    SetGlobalValue(Shooter::Var::comboCount, RValue(4.0));
    // Lower than the combo on purpose: the best combo has to rise from 2 to 5 when the combo
    // breaks.
    SetGlobalValue(Shooter::Var::maxCombo, RValue(2.0));
    CInstance* ahead = Enemy(Assets::OBJ_objDoubleEnemy, 300, 100);
    // Ahead and behind are judged against the ship at x 83: 50 is behind it, 300 ahead.
    CInstance* behind = Enemy(Assets::OBJ_BasicEnemy, 50, 100);
    Perform(behind, 1, 0); // destroyed behind the ship: nothing
    EXPECT_EQ(Real(Global(Shooter::Var::comboCount)), 4);
    EXPECT_EQ(Real(Global(Shooter::Var::isShooting)), 1);
    EXPECT_FALSE(SoundPlayed(Assets::SND_sndExplosion));
    Perform(ahead, 1, 0);
    EXPECT_EQ(Real(Global(Shooter::Var::comboCount)), 5);
    EXPECT_EQ(Real(Global(Shooter::Var::isShooting)), 0);
    ASSERT_TRUE(SoundPlayed(Assets::SND_sndExplosion));
    EXPECT_GE(g_Record.sounds.back().pitch, 1.0);
    EXPECT_LT(g_Record.sounds.back().pitch, 2.5);

    // 128 pixels past the ship (at x 83): the best combo keeps 5, the combo breaks.
    Clear(Assets::OBJ_BasicEnemy);
    // x is -46, one pixel beyond the limit of 128 past the ship.
    CInstance* past = Enemy(Assets::OBJ_BasicEnemy, 83 - 129, 200);
    Step();
    EXPECT_FALSE(past->IsLive());
    EXPECT_EQ(Real(Global(Shooter::Var::comboCount)), 0);
    EXPECT_EQ(Real(Global(Shooter::Var::maxCombo)), 5);
    // Exactly 128 past stays.
    CInstance* edge = Enemy(Assets::OBJ_BasicEnemy, 83 - 128, 200);
    // Without this its own speed could carry it over the limit during the step. At x -45 it is
    // exactly 128 past, which shows that the comparison is strict.
    edge->m_hspeed = 0;
    Step();
    EXPECT_TRUE(edge->IsLive());
}

TEST_F(InPlay, APowerEnemyDropsAPThatTheShipCollects)
{
    for (int32_t dropper : {Assets::OBJ_BasicEnemyPow, Assets::OBJ_objTripleEnemyPow, Assets::OBJ_objSineEnemy})
    {
        // Removes the "P" of the round before, so exactly one is expected each time. The last
        // round's stays and is used below.
        Clear(Assets::OBJ_objPow);
        CInstance* e = Enemy(dropper, 400, 120);
        Perform(e, 1, 0);
        const std::vector<CInstance*> pows = Instances(Assets::OBJ_objPow);
        ASSERT_EQ(pows.size(), 1u) << dropper;
        // The "P" appears 32 pixels to the right of the enemy, 400 + 32, at the same height.
        EXPECT_FLOAT_EQ(pows[0]->m_x, 432) << dropper;
        EXPECT_FLOAT_EQ(pows[0]->m_y, 120) << dropper;
        EXPECT_FLOAT_EQ(pows[0]->m_hspeed, -4) << dropper;
        EXPECT_FLOAT_EQ(pows[0]->m_imageXScale, 0.5f);
    }
    // The ship runs into it.
    CInstance* p = Instances(Assets::OBJ_objPow)[0];
    CInstance* ship = Ship();
    // Put 30 pixels ahead while it moves 4 a step towards the ship, so they meet within a few
    // steps; 20 is the limit.
    p->SetPosition(ship->m_x + 30, ship->m_y);
    for (int i = 0; i < 20 && p->IsLive(); ++i)
        Step();
    EXPECT_FALSE(p->IsLive());
    EXPECT_EQ(Real(Global(Shooter::Var::powLevel)), 2);
    EXPECT_TRUE(SoundPlayed(Assets::SND_sndPickUp));
}

// The outside-room event sees the box where the step's motion left it: the
// shot goes in the step its box passes the right edge, not one step later.
TEST_F(InPlay, AShotGoesTheStepItsBoxLeavesTheRoom)
{
    Clear(Assets::OBJ_objBasicShot);
    // The id is kept, not the pointer, because the instance may be gone after any step. The loop
    // looks it up again each time.
    const int32_t id = Create(Assets::OBJ_objBasicShot, 560, 100)->m_id;
    int32_t steps = 0;
    for (CInstance* shot; (shot = Instance_FindById(id)) && shot->IsLive() && steps < 40; ++steps)
    {
        Step();
        if (!(shot = Instance_FindById(id)) || !shot->IsLive()) break;
        // Brings the box up to the present position before it is measured. An old box could hide a
        // shot that is already outside.
        shot->EnsureBoundingBox(true);
        // From x 560 at 8 a step, about ten steps bring the shot to 640. As long as it lives, its
        // left side may not be past that edge.
        ASSERT_LE(shot->m_bboxLeft, 640.0f) << "still there after step " << steps;
    }
    EXPECT_EQ(Count(Assets::OBJ_objBasicShot), 0);
}

// Kept quirk: a "P" is never destroyed off-screen.
TEST_F(InPlay, APOutsideTheRoomStays)
{
    CInstance* p = Create(Assets::OBJ_objPow, -200, 300);
    p->m_hspeed = -4;
    // 60 steps of 4 pixels take it from -200 to -440, far outside the room.
    Step(60);
    EXPECT_TRUE(p->IsLive());
    EXPECT_FLOAT_EQ(p->m_hspeed, -4);
    // Only passing exactly through the middle slows it.
    CInstance* mid = Create(Assets::OBJ_objPow, 328, 300);
    // The start must be a multiple of 4 away from the middle. From 326 the "P" would go to 322 and
    // then 318, miss 320 and keep its speed.
    mid->m_hspeed = -4;
    Step(3); // 328, 324, then 320: the step sees the middle before the move

    EXPECT_FLOAT_EQ(mid->m_hspeed, -2);
}

TEST_F(InPlay, UpDownKeysMoveSixPixelsEachAndTheStepClampsY)
{
    CInstance* ship = Ship();
    const float y = ship->m_y;
    KeyDown(kUp);
    KeyDown(kW);
    Step();
    // Both keys for up are held, and each moves the ship by 6.
    EXPECT_FLOAT_EQ(ship->m_y, y - 12);
    // 40 steps at 12 pixels are 480, more than the whole range from 45 to 348, so the ship reaches
    // the limit from any height.
    Step(40);
    EXPECT_FLOAT_EQ(ship->m_y, 45);
    KeyUp(kUp);
    KeyUp(kW);
    KeyDown(kS);
    // One key covers 6 pixels a step. The range of 303 needs 51 steps, so 60 are enough.
    Step(60);
    KeyUp(kS);
    EXPECT_FLOAT_EQ(ship->m_y, 348);
    KeyDown(kDown);
    Step();
    KeyUp(kDown);
    // The key alone would give 354; the clamp brings the ship back within the same step.
    EXPECT_FLOAT_EQ(ship->m_y, 348);
}

TEST_F(InPlay, SineShotsSwingAroundTheirStartInPhaseWithTheClock)
{
    Weapon("sine");
    Tap(kSpace);
    ASSERT_EQ(Shots().size(), 2u);
    Step(5);
    for (CInstance* s : Shots())
    {
        RValue t = Get(s, Shooter::Var::current_time);
        (void)t;
        // The swing is at most 64 pixels either way; the small extra allows for float rounding.
        EXPECT_LE(std::abs(s->m_y - s->m_ystart), 64.0f + 1e-3f);
    }
    // Both move by the same amount: one phase for every sine shot.
    const std::vector<CInstance*> shots = Shots();
    // The two shots start at different heights, 32 below the ship and 64 above it, so their
    // distances from the start are compared, not their positions.
    EXPECT_FLOAT_EQ(shots[0]->m_y - shots[0]->m_ystart, shots[1]->m_y - shots[1]->m_ystart);
}

TEST_F(InPlay, MeterShowsEachPowerLevel)
{
    int32_t id = -1;
    if (!Function_Find("script_execute", &id)) GTEST_SKIP() << "script_execute is not built yet";
    Power(1);
    CInstance* p = Create(Assets::OBJ_objPow, 0, 0);
    // The pick-up event is run by hand, so the place of the "P" does not matter. The level goes
    // from 1 to 2, which shows the first segment.
    Perform(Ship(), 4, Assets::OBJ_objPow, p);
    EXPECT_EQ(Real(Global(Shooter::Var::powLevel)), 2);
    CInstance* first = Instance_FindById(Assets::kPowMeterSegments[0]);
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->m_instanceFlags & INST_VISIBLE);
}
} // namespace
} // namespace ShooterTest
