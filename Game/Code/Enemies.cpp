// Enemies, the "P" pick-up and the small effect objects. Every enemy kind
// descends from BasicEnemy: destroyed ahead of the ship it frees the shot and
// counts for the combo; 128 pixels past the ship it breaks the combo.
#include "Compiled.h"

#include "Files/Base/Random.h"
#include "Files/Object/Event.h"

namespace Shooter
{
namespace
{
// Unnamed-namespace constants are private to this source file, so kZero or kShip here can differ
// from those of the controller without a clash. The enemies share their results through globals:
// isShooting, comboCount and maxCombo.
const RValue kZero{0.0};
const RValue kOne{1.0};
const RValue kTwo{2.0};
const RValue kPoint3{0.3};
const RValue kHalf{0.5};
const RValue kThousand{1000.0};
const RValue k32{32.0};
const RValue k64{64.0};
const RValue k99{99.0};
const RValue k128{128.0};
const RValue kMinus2{-2.0};
const RValue kMinus4{-4.0};
const RValue kMinusTenth{-0.1};

const RValue kShip = ObjectRef(Assets::OBJ_objShip);
const RValue kPow = ObjectRef(Assets::OBJ_objPow);
const RValue kSndExplosion = SoundRef(Assets::SND_sndExplosion);

const RValue kTriplePow_Instances = ConstText("Instances");
const RValue kSine_Instances = ConstText("Instances");
const RValue kBasicPow_Instances = ConstText("Instances");

// A "P" 32 pixels right of the destroyed enemy, drifting left like the enemies.
void DropPickUp(CInstance* self, CInstance* other, const RValue& layer)
{
    RValue x = GetSelf(self, other, Var::x);
    x += k32;
    RValue y = GetSelf(self, other, Var::y);
    y += kZero;
    // The "P" runs its own create event inside this call, and that sets hspeed to 0. The speed
    // must therefore be written afterwards, through the returned reference, or the pick-up would
    // stand still.
    const RValue p = CreateLayer(self, other, x, y, layer, kPow);
    SetOf(p, Var::hspeed, kMinus4);
}

// y = sine_wave(current_time / 1000, 1, 64, ystart)
void SineMove(CInstance* self, CInstance* other)
{
    // The clock is in milliseconds, so 2500 becomes 2.5 after the division. Apart from ystart the
    // arguments are the same for every enemy in a step.
    RValue args[4] = {GetSelf(self, other, Var::current_time), kOne, k64, GetSelf(self, other, Var::ystart)};
    args[0] /= kThousand;
    // Scripts take an array of pointers rather than of values, unlike the built-ins reached
    // through Call.
    RValue* pass[4] = {&args[0], &args[1], &args[2], &args[3]};
    RValue y;
    tsl_Script_sine_wave(self, other, &y, 4, pass);
    SetSelf(self, Var::y, y);
}

// A meter segment: a third of its sprite's size, hidden and still.
void SegmentCreate(CInstance* self)
{
    SetSelf(self, Var::image_xscale, kPoint3);
    SetSelf(self, Var::image_yscale, kPoint3);
    SetSelf(self, Var::image_speed, kZero);
    SetSelf(self, Var::visible, kZero);
}
} // namespace

// A new enemy stands still until other code writes its hspeed, as the tutorial's and the
// controller's key events do.
void tsl_Object_BasicEnemy_Create_0(CInstance* self, CInstance*)
{
    Frame frame("tsl_Object_BasicEnemy_Create_0");
    SetSelf(self, Var::hspeed, kZero);
}

// Destroyed ahead of the ship: the explosion, the shot is free, the combo grows.
void tsl_Object_BasicEnemy_Destroy_0(CInstance* self, CInstance* other)
{
    Frame frame("tsl_Object_BasicEnemy_Destroy_0");
    const RValue x = GetSelf(self, other, Var::x);
    const RValue shipX = GetOf(kShip, Var::x, self, other);
    frame.Line(1);
    // The step event also destroys enemies, but only far behind the ship, so this test keeps those
    // from counting as hits. The comparison is strict: at exactly the ship's x nothing is
    // credited.
    if (!Gt(x, shipX)) return;
    frame.Line(2);
    // The random pitch from 1 to 2.5 makes repeated explosions sound different.
    PlaySound(self, other, kSndExplosion, kZero, kZero, kOne, kUndefined, RValue(Math_RandomRange(1, 2.5)));
    frame.Line(3);
    SetGlobal(Var::isShooting, kZero);
    frame.Line(4);
    RValue combo = GetGlobal(Var::comboCount);
    combo += kOne;
    SetGlobal(Var::comboCount, combo);
}

// 128 pixels past the ship: the combo breaks and the enemy goes.
void tsl_Object_BasicEnemy_Step_0(CInstance* self, CInstance* other)
{
    Frame frame("tsl_Object_BasicEnemy_Step_0");
    // With the ship at 83 the limit is 83 - 128 = -45: an enemy at -45 stays, one at -46 is
    // removed.
    RValue limit = GetOf(kShip, Var::x, self, other);
    limit -= k128;
    if (!Lt(GetSelf(self, other, Var::x), limit)) return;
    frame.Line(2);
    // The best combo must be saved before the count is cleared. A count of 7 against a best of 5
    // leaves 7 and 0; in the other order the 7 would be lost.
    if (Gt(GetGlobal(Var::comboCount), GetGlobal(Var::maxCombo)))
        SetGlobal(Var::maxCombo, GetGlobal(Var::comboCount));
    frame.Line(3);
    SetGlobal(Var::comboCount, kZero);
    frame.Line(4);
    Destroy(self, other);
}

// Runs the inherited event and adds nothing, so this kind drops no pick-up.
void tsl_Object_BasicEnemyPowSilver_Destroy_0(CInstance* self, CInstance* other)
{
    Frame frame("tsl_Object_BasicEnemyPowSilver_Destroy_0");
    Event_PerformInherited(self, other);
}

void tsl_Object_objTripleEnemyPow_Destroy_0(CInstance* self, CInstance* other)
{
    Frame frame("tsl_Object_objTripleEnemyPow_Destroy_0");
    // An event defined here replaces the parent's, so scoring happens only through this call. The
    // parent's early return ends just its own event, so the drop below does not depend on its ship
    // test.
    Event_PerformInherited(self, other);
    frame.Line(1);
    DropPickUp(self, other, kTriplePow_Instances);
}

void tsl_Object_objSineEnemy_Destroy_0(CInstance* self, CInstance* other)
{
    Frame frame("tsl_Object_objSineEnemy_Destroy_0");
    Event_PerformInherited(self, other);
    frame.Line(1);
    DropPickUp(self, other, kSine_Instances);
}

void tsl_Object_BasicEnemyPow_Destroy_0(CInstance* self, CInstance* other)
{
    Frame frame("tsl_Object_BasicEnemyPow_Destroy_0");
    Event_PerformInherited(self, other);
    frame.Line(1);
    DropPickUp(self, other, kBasicPow_Instances);
}

void tsl_Object_objSineEnemy_Step_0(CInstance* self, CInstance* other)
{
    Frame frame("tsl_Object_objSineEnemy_Step_0");
    // The inherited step holds the check that removes enemies behind the ship; without this call a
    // sine enemy would never break the combo.
    Event_PerformInherited(self, other);
    frame.Line(1);
    SineMove(self, other);
}

// Moves exactly like objSineEnemy, through the same helper, so a change to SineMove affects both
// kinds.
void tsl_Object_objSineEnemyNoPow_Step_0(CInstance* self, CInstance* other)
{
    Frame frame("tsl_Object_objSineEnemyNoPow_Step_0");
    Event_PerformInherited(self, other);
    frame.Line(1);
    SineMove(self, other);
}

void tsl_Object_objPow_Create_0(CInstance* self, CInstance*)
{
    Frame frame("tsl_Object_objPow_Create_0");
    SetSelf(self, Var::hspeed, kZero);
    frame.Line(1);
    SetSelf(self, Var::image_xscale, kHalf);
    SetSelf(self, Var::image_yscale, kHalf);
}

// Slows to -2 only when it passes exactly through the room's middle.
void tsl_Object_objPow_Step_0(CInstance* self, CInstance* other)
{
    Frame frame("tsl_Object_objPow_Step_0");
    RValue middle = GetSelf(self, other, Var::room_width);
    middle /= kTwo;
    // In a room 640 wide the middle is 320. A "P" dropped at 432 and moving by 4 lands on it after
    // 28 steps and slows; one dropped at 433 goes from 321 to 317 and keeps its speed.
    if (Eq(GetSelf(self, other, Var::x), middle)) SetSelf(self, Var::hspeed, kMinus2);
}

void tsl_Object_objPowMeterOP_Create_0(CInstance* self, CInstance*)
{
    Frame frame("tsl_Object_objPowMeterOP_Create_0");
    SegmentCreate(self);
}

// This is the engine's animation-end event: once other code starts the segment's animation, it
// plays through a single time and stops here.
void tsl_Object_objPowMeterOP_Other_7(CInstance* self, CInstance*)
{
    Frame frame("tsl_Object_objPowMeterOP_Other_7");
    SetSelf(self, Var::image_speed, kZero);
}

void tsl_Object_objPowMeterActive_Create_0(CInstance* self, CInstance*)
{
    Frame frame("tsl_Object_objPowMeterActive_Create_0");
    SegmentCreate(self);
}

void tsl_Object_objPowMeterActive_Other_7(CInstance* self, CInstance*)
{
    Frame frame("tsl_Object_objPowMeterActive_Other_7");
    SetSelf(self, Var::image_speed, kZero);
}

// Same scale and stillness as the segments, but visible is not touched.
void tsl_Object_objPowMeter_Create_0(CInstance* self, CInstance*)
{
    Frame frame("tsl_Object_objPowMeter_Create_0");
    SetSelf(self, Var::image_xscale, kPoint3);
    SetSelf(self, Var::image_yscale, kPoint3);
    SetSelf(self, Var::image_speed, kZero);
}

void tsl_Object_objExplosion_Create_0(CInstance* self, CInstance* other)
{
    Frame frame("tsl_Object_objExplosion_Create_0");
    // Higher depths are drawn earlier, so instances with a depth below 99 appear in front of the
    // explosion.
    SetSelf(self, Var::depth, k99);
    frame.Line(1);
    PlaySound(self, other, kSndExplosion, kZero, kZero, kOne, kUndefined, kOne);
}

void tsl_Object_objPlane_Create_0(CInstance* self, CInstance*)
{
    Frame frame("tsl_Object_objPlane_Create_0");
    // A negative speed moves against the instance's direction: at direction 0 it drifts left, one
    // pixel in ten steps.
    SetSelf(self, Var::speed, kMinusTenth);
}
} // namespace Shooter
