// The player's ship and its shot: one shot at a time, the weapon set by the
// kind of enemy the last shot hit, shots as big as the power level that
// pierce as many enemies.
#include "Compiled.h"

#include "Files/Base/Maths.h"
#include "Files/Base/Random.h"
#include "Files/Object/Event.h"

namespace Shooter
{
namespace
{
const RValue kZero{0.0};
const RValue kOne{1.0};
const RValue kTwo{2.0};
const RValue kSix{6.0};
const RValue kEight{8.0};
const RValue kHalf{0.5};
const RValue kThousand{1000.0};
const RValue k32{32.0};
const RValue k64{64.0};
const RValue kMinus500{-500.0};
const RValue kX608{608.0};
const RValue kY190{190.0};

const RValue kEnemy = ObjectRef(Assets::OBJ_BasicEnemy);
const RValue kWarning = ObjectRef(Assets::OBJ_objWarningTest);
const RValue kPow = ObjectRef(Assets::OBJ_objPow);
const RValue kShot = ObjectRef(Assets::OBJ_objBasicShot);
const RValue kBoss = ObjectRef(Assets::OBJ_objBoss);
const RValue kBossDestroyed = ObjectRef(Assets::OBJ_objBossDestroyed);
const RValue kSndPickUp = SoundRef(Assets::SND_sndPickUp);
const RValue kSndShot = SoundRef(Assets::SND_sndShot);
const RValue kSndExplosion = SoundRef(Assets::SND_sndExplosion);
const RValue kSndBossDestroyed = SoundRef(Assets::SND_sndBossDestroyed);

// The texts, one value per literal of each function.
const RValue kFire_Instances = ConstText("Instances");
const RValue kFire_single = ConstText("single");
const RValue kFire_double = ConstText("double");
const RValue kFire_triple = ConstText("triple");
const RValue kFire_sine = ConstText("sine");
const RValue kPreCreate_single = ConstText("single");
const RValue kStep_sine = ConstText("sine");
const RValue kHitBasic_single = ConstText("single");
const RValue kHitDouble_double = ConstText("double");
const RValue kHitTriple_triple = ConstText("triple");
const RValue kHitSine_sine = ConstText("sine");
const RValue kHitPow_single = ConstText("single");
const RValue kHitTriplePow_triple = ConstText("triple");
const RValue kHitSilver_single = ConstText("single");
const RValue kHitSineNoPow_sine = ConstText("sine");
const RValue kHitBoss_instances = ConstText("instances");

// y = y + step on self.
void MoveY(CInstance* self, CInstance* other, const RValue& step, bool down)
{
    // No range check here: the step may take the ship outside 45 to 348, and Step_0 brings it
    // back.
    RValue y = GetSelf(self, other, Var::y);
    if (down)
        y += step;
    else
        y -= step;
    SetSelf(self, Var::y, y);
}

// One shot at (x + 32, y + dy), kept in the ship's currenthost.
void FireOne(CInstance* self, CInstance* other, const RValue* dy)
{
    // A null dy means the ship's own y. With the ship at (100, 200), a dy of 32 creates the shot
    // at (132, 232). Each call overwrites currenthost, so after a volley it holds just the last
    // shot made.
    RValue x = GetSelf(self, other, Var::x);
    x += k32;
    RValue y = GetSelf(self, other, Var::y);
    if (dy) y += *dy;
    const RValue shot = CreateLayer(self, other, x, y, kFire_Instances, kShot);
    SetSelf(self, Var::currenthost, shot);
}

// The ordinary hit: the shot pierces (power - 1) or ends, the enemy is
// destroyed, and the enemy's kind sets the next weapon.
void OrdinaryHit(Frame& frame, CInstance* self, CInstance* other, const RValue& weapon)
{
    frame.Line(1);
    const RValue me = GetSelf(self, other, Var::id);
    With(me, self, other,
         [&]
         {
             // A shot with power 3 goes on as 2, then as 1, and ends on its third enemy. The scale
             // follows the power, so the shot shrinks with each enemy it passes through.
             RValue power = GetSelf(self, other, Var::shotPowLevel);
             if (Gt(power, kOne))
             {
                 power -= kOne;
                 SetSelf(self, Var::shotPowLevel, power);
                 SetSelf(self, Var::image_yscale, power);
                 SetSelf(self, Var::image_xscale, power);
             }
             else
                 Destroy(self, other);
         });
    frame.Line(9);
    // The lambda captures self and other by reference, so inside it they are the instances With
    // has put there. Capturing by value would destroy the shot here instead of the enemy.
    With(kOtherTarget, self, other, [&] { Destroy(self, other); });
    frame.Line(10);
    // The weapon changes whether or not the shot lived on. The text has to equal one of the cases
    // in KeyPress_32 to fire anything.
    SetGlobal(Var::sprIndexShot, weapon);
}
} // namespace

// Ship -----------------------------------------------------------------------

void tsl_Object_objShip_Create_0(CInstance*, CInstance*)
{
    Frame frame("tsl_Object_objShip_Create_0");
    SetGlobal(Var::isShooting, kZero);
    frame.Line(1);
    SetGlobal(Var::isAlive, kOne);
    frame.Line(2);
    SetGlobal(Var::powLevel, kOne);
}

// y = clamp(y, 45, 348)
void tsl_Object_objShip_Step_0(CInstance* self, CInstance* other)
{
    Frame frame("tsl_Object_objShip_Step_0");
    const RValue y = GetSelf(self, other, Var::y);
    // A value that is already real is read directly; other kinds are converted first. A move from
    // 348 to 354 ends at 348 again, and one from 45 to 39 ends at 45.
    const double value = y.Kind() == VALUE_REAL ? y.val : RValue_ToReal(&y);
    SetSelf(self, Var::y, RValue(Math_Clamp(value, 45.0, 348.0)));
}

void tsl_Object_objShip_Keyboard_38(CInstance* self, CInstance* other)
{
    Frame frame("tsl_Object_objShip_Keyboard_38");
    MoveY(self, other, kSix, false);
}

void tsl_Object_objShip_Keyboard_40(CInstance* self, CInstance* other)
{
    Frame frame("tsl_Object_objShip_Keyboard_40");
    MoveY(self, other, kSix, true);
}

void tsl_Object_objShip_Keyboard_83(CInstance* self, CInstance* other)
{
    Frame frame("tsl_Object_objShip_Keyboard_83");
    MoveY(self, other, kSix, true);
}

void tsl_Object_objShip_Keyboard_87(CInstance* self, CInstance* other)
{
    Frame frame("tsl_Object_objShip_Keyboard_87");
    MoveY(self, other, kSix, false);
}

// Space: fire the current weapon when alive and no shot is out.
void tsl_Object_objShip_KeyPress_32(CInstance* self, CInstance* other)
{
    Frame frame("tsl_Object_objShip_KeyPress_32");
    // isShooting becomes 1 at the end of this handler, so another press does nothing until it is 0
    // again. isAlive has to be tested because an enemy hit moves the ship away without destroying
    // it.
    if (!Eq(GetGlobal(Var::isAlive), kOne) || !Eq(GetGlobal(Var::isShooting), kZero)) return;
    struct Case
    {
        const RValue* value;
        int number;
    };
    static const Case kCases[] = {{&kFire_single, 1}, {&kFire_double, 2}, {&kFire_triple, 3}, {&kFire_sine, 4}};
    frame.Line(2);
    const RValue weapon = GetGlobal(Var::sprIndexShot);
    int selected = 0;
    for (const Case& c : kCases)
        if (RValue_Compare(&weapon, c.value, g_GMLMathEpsilon, false) == 0)
        {
            selected = c.number;
            break;
        }
    const RValue minus32{-32.0};
    const RValue minus64{-64.0};
    switch (selected)
    {
    case 1:
        frame.Line(4);
        FireOne(self, other, nullptr);
        break;
    case 2:
        // With the ship at y 200 the two shots start at 232 and 168.
        frame.Line(7);
        FireOne(self, other, &k32);
        FireOne(self, other, &minus32);
        break;
    case 3:
        frame.Line(11);
        FireOne(self, other, &k32);
        FireOne(self, other, &minus32);
        FireOne(self, other, nullptr);
        break;
    case 4:
        // Each sine shot swings 64 around its own start. With the ship at y 200 the starts are 232
        // and 136, so the paths cover 168 to 296 and 72 to 200.
        frame.Line(16);
        FireOne(self, other, &k32);
        FireOne(self, other, &minus64);
        break;
    default:
        break;
    }
    frame.Line(20);
    SetGlobal(Var::isShooting, kOne);
}

// An enemy hit the ship: game over until a continue.
void tsl_Object_objShip_Collision_BasicEnemy(CInstance* self, CInstance* other)
{
    Frame frame("tsl_Object_objShip_Collision_BasicEnemy");
    PlaySound(self, other, kSndExplosion, kZero, kZero, kOne, kUndefined, kHalf);
    frame.Line(1);
    // The ship is moved away, not destroyed. Step_0 clamps y back to 45, so it is x at -500 that
    // keeps it out of play.
    SetSelf(self, Var::x, kMinus500);
    SetSelf(self, Var::y, kMinus500);
    frame.Line(2);
    SetGlobal(Var::isAlive, kZero);
    frame.Line(3);
    With(kOtherTarget, self, other, [&] { Destroy(self, other); });
    frame.Line(4);
    // Zeroing hspeed stops the sideways travel of what is left. The Exists tests here and below
    // skip an object that has no instances at the moment.
    if (Exists(self, other, kEnemy)) SetOf(kEnemy, Var::hspeed, kZero);
    frame.Line(5);
    if (Exists(self, other, kPow)) SetOf(kPow, Var::hspeed, kZero);
    frame.Line(6);
    if (Exists(self, other, kWarning)) SetOf(kWarning, Var::hspeed, kZero);
    frame.Line(7);
    if (Exists(self, other, kShot)) Destroy(self, other, &kShot);
    frame.Line(8);
    if (Exists(self, other, kBoss))
    {
        // Deactivating keeps the boss instance and its state but takes it out of processing until
        // it is activated again; destroying it would lose both.
        RValue arg = kBoss;
        Call(Fn::instance_deactivate_object, self, other, 1, &arg);
    }
}

// A "P": one more power level, shown on the meter.
void tsl_Object_objShip_Collision_objPow(CInstance* self, CInstance* other)
{
    Frame frame("tsl_Object_objShip_Collision_objPow");
    // No upper limit is applied. From 8 on, updatePowLevel matches no case and the meter stays as
    // it was, while new shots still take the full level.
    RValue level = GetGlobal(Var::powLevel);
    level += kOne;
    SetGlobal(Var::powLevel, level);
    frame.Line(1);
    // The id is 0 until the engine resolves the function table at load, so this value is built at
    // the call; a file-level constant would have kept the 0. The new level is stored before the
    // call because the script reads it from the global.
    RValue script{double(Fn::updatePowLevel.id)};
    Call(Fn::script_execute, self, other, 1, &script);
    frame.Line(2);
    PlaySound(self, other, kSndPickUp, kZero, kZero, kOne, kUndefined, kOne);
    frame.Line(3);
    With(kOtherTarget, self, other, [&] { Destroy(self, other); });
}

// Shot -----------------------------------------------------------------------

void tsl_Object_objBasicShot_PreCreate_0(CInstance* self, CInstance* other)
{
    Frame frame("tsl_Object_objBasicShot_PreCreate_0");
    // The parent's event runs first so that the two values below win over whatever it sets.
    // Create_0 then replaces both from the globals.
    Event_PerformInherited(self, other);
    frame.Line(1);
    SetSelf(self, Var::shotPowLevel, kOne);
    frame.Line(2);
    SetSelf(self, Var::shotType, kPreCreate_single);
}

void tsl_Object_objBasicShot_Create_0(CInstance* self, CInstance* other)
{
    Frame frame("tsl_Object_objBasicShot_Create_0");
    const RValue me = GetSelf(self, other, Var::id);
    // shotPowLevel exists twice. The instance's copy counts down as the shot hits enemies; the
    // global one, set next, supplies the starting scale and is not changed by hits.
    With(me, self, other, [&] { SetSelf(self, Var::shotPowLevel, GetGlobal(Var::powLevel)); });
    frame.Line(1);
    SetGlobal(Var::shotPowLevel, GetGlobal(Var::powLevel));
    frame.Line(2);
    // The weapon is copied at launch, so a hit that changes sprIndexShot affects the next volley
    // and not the shots already in flight.
    SetSelf(self, Var::shotType, GetGlobal(Var::sprIndexShot));
    frame.Line(3);
    SetSelf(self, Var::image_xscale, GetGlobal(Var::shotPowLevel));
    SetSelf(self, Var::image_yscale, GetGlobal(Var::shotPowLevel));
    frame.Line(4);
    SetSelf(self, Var::hspeed, kEight);
    frame.Line(5);
    PlaySound(self, other, kSndShot, kZero, kZero, kOne, kUndefined, RValue(Math_RandomRange(1, 2)));
}

// Sine shots swing 64 pixels around the y they started at, one cycle a second.
void tsl_Object_objBasicShot_Step_0(CInstance* self, CInstance* other)
{
    Frame frame("tsl_Object_objBasicShot_Step_0");
    if (!Eq(GetSelf(self, other, Var::shotType), kStep_sine)) return;
    frame.Line(1);
    // The arguments are time, period, amplitude and midpoint. current_time is in milliseconds,
    // hence the division by 1000 to suit a period of one second. At 2250 the time is 2.25, the
    // sine is 1, and a shot with ystart 232 is put at 296. The clock is shared, so sine shots
    // swing in phase, and a new one may jump away from ystart on its first step.
    RValue args[4] = {GetSelf(self, other, Var::current_time), kOne, k64, GetSelf(self, other, Var::ystart)};
    args[0] /= kThousand;
    RValue* pass[4] = {&args[0], &args[1], &args[2], &args[3]};
    RValue y;
    tsl_Script_sine_wave(self, other, &y, 4, pass);
    SetSelf(self, Var::y, y);
}

void tsl_Object_objBasicShot_Other_0(CInstance* self, CInstance* other)
{
    Frame frame("tsl_Object_objBasicShot_Other_0");
    Destroy(self, other);
}

void tsl_Object_objBasicShot_Collision_BasicEnemy(CInstance* self, CInstance* other)
{
    // This and the six handlers that follow differ just in the weapon they pass. After a double
    // enemy, for example, the next volley has two shots.
    Frame frame("tsl_Object_objBasicShot_Collision_BasicEnemy");
    OrdinaryHit(frame, self, other, kHitBasic_single);
}

void tsl_Object_objBasicShot_Collision_objDoubleEnemy(CInstance* self, CInstance* other)
{
    Frame frame("tsl_Object_objBasicShot_Collision_objDoubleEnemy");
    OrdinaryHit(frame, self, other, kHitDouble_double);
}

void tsl_Object_objBasicShot_Collision_objTripleEnemy(CInstance* self, CInstance* other)
{
    Frame frame("tsl_Object_objBasicShot_Collision_objTripleEnemy");
    OrdinaryHit(frame, self, other, kHitTriple_triple);
}

void tsl_Object_objBasicShot_Collision_objSineEnemy(CInstance* self, CInstance* other)
{
    Frame frame("tsl_Object_objBasicShot_Collision_objSineEnemy");
    OrdinaryHit(frame, self, other, kHitSine_sine);
}

void tsl_Object_objBasicShot_Collision_BasicEnemyPow(CInstance* self, CInstance* other)
{
    Frame frame("tsl_Object_objBasicShot_Collision_BasicEnemyPow");
    OrdinaryHit(frame, self, other, kHitPow_single);
}

void tsl_Object_objBasicShot_Collision_objTripleEnemyPow(CInstance* self, CInstance* other)
{
    Frame frame("tsl_Object_objBasicShot_Collision_objTripleEnemyPow");
    OrdinaryHit(frame, self, other, kHitTriplePow_triple);
}

void tsl_Object_objBasicShot_Collision_objSineEnemyNoPow(CInstance* self, CInstance* other)
{
    Frame frame("tsl_Object_objBasicShot_Collision_objSineEnemyNoPow");
    OrdinaryHit(frame, self, other, kHitSineNoPow_sine);
}

// The armoured enemy takes two power levels; a weaker shot is spent on it.
void tsl_Object_objBasicShot_Collision_BasicEnemyPowSilver(CInstance* self, CInstance* other)
{
    Frame frame("tsl_Object_objBasicShot_Collision_BasicEnemyPowSilver");
    RValue hit = kZero;
    frame.Line(1);
    const RValue me = GetSelf(self, other, Var::id);
    With(me, self, other,
         [&]
         {
             RValue power = GetSelf(self, other, Var::shotPowLevel);
             // Power 3 leaves a shot of power 1 flying, power 2 drops to 0 and ends the shot, and
             // both destroy the enemy. Power 1 ends the shot and leaves hit at 0, so the enemy
             // stays.
             if (Ge(power, kTwo))
             {
                 power -= kTwo;
                 SetSelf(self, Var::shotPowLevel, power);
                 SetSelf(self, Var::image_yscale, power);
                 SetSelf(self, Var::image_xscale, power);
                 hit = kOne;
                 if (Le(power, kZero)) Destroy(self, other);
             }
             else if (Lt(power, kTwo))
                 Destroy(self, other);
         });
    frame.Line(12);
    if (Eq(hit, kOne)) With(kOtherTarget, self, other, [&] { Destroy(self, other); });
    frame.Line(13);
    // The weapon goes back to single even when the enemy survived.
    SetGlobal(Var::sprIndexShot, kHitSilver_single);
}

// The boss is destroyed: every enemy left goes with it and the ending begins.
void tsl_Object_objBasicShot_Collision_objBoss(CInstance* self, CInstance* other)
{
    Frame frame("tsl_Object_objBasicShot_Collision_objBoss");
    With(kOtherTarget, self, other, [&] { Destroy(self, other); });
    frame.Line(1);
    // Stopping everything has to come first, or it would cut off the sound started next.
    Call(Fn::audio_stop_all, self, other);
    PlaySound(self, other, kSndBossDestroyed, kZero, kZero, kOne, kUndefined, kOne);
    frame.Line(2);
    RValue combo = GetGlobal(Var::comboCount);
    combo += kOne;
    SetGlobal(Var::comboCount, combo);
    frame.Line(3);
    CreateLayer(self, other, kX608, kY190, kHitBoss_instances, kBossDestroyed);
    frame.Line(4);
    if (Exists(self, other, kEnemy)) Destroy(self, other, &kEnemy);
    frame.Line(5);
    // The combo was raised above, so this boss counts: with both values at 9, combo and maximum
    // become 10. An equal or lower combo leaves the maximum alone.
    if (Gt(GetGlobal(Var::comboCount), GetGlobal(Var::maxCombo)))
        SetGlobal(Var::maxCombo, GetGlobal(Var::comboCount));
}
} // namespace Shooter
