// The warning before the boss, the boss fight, the boss's destruction
// sequence and the ending with the credits.
#include "Compiled.h"

#include "Files/Base/Random.h"
#include "Files/Run/Command_Instance.h"

namespace Shooter
{
namespace
{
const RValue kZero{0.0};
const RValue kOne{1.0};
const RValue kTwo{2.0};
const RValue kThree{3.0};
const RValue kFour{4.0};
const RValue kFive{5.0};
const RValue kSix{6.0};
const RValue kTen{10.0};
const RValue kHalf{0.5};
const RValue k2_5{2.5};
const RValue k30{30.0};
const RValue k32{32.0};
const RValue k45{45.0};
const RValue k60{60.0};
const RValue k64{64.0};
const RValue k96{96.0};
const RValue k120{120.0};
const RValue k128{128.0};
const RValue k160{160.0};
const RValue k240{240.0};
const RValue k300{300.0};
const RValue k360{360.0};
const RValue k3600{3600.0};
const RValue kMinus1{-1.0};
const RValue kMinus2{-2.0};
const RValue kMinus4{-4.0};
const RValue kMinusTenth{-0.1};
const RValue kX608{608.0};
const RValue kY190{190.0};
// These carry the boolean kind, unlike kZero and kOne, which are plain numbers of the same value.
const RValue kFalse = BoolValue(false);
const RValue kTrue = BoolValue(true);

const RValue kEnemy = ObjectRef(Assets::OBJ_BasicEnemy);
const RValue kSineNoPow = ObjectRef(Assets::OBJ_objSineEnemyNoPow);
const RValue kExplosion = ObjectRef(Assets::OBJ_objExplosion);
const RValue kEnding = ObjectRef(Assets::OBJ_objEnding);
const RValue kEnemyPow = ObjectRef(Assets::OBJ_BasicEnemyPow);
const RValue kBoss = ObjectRef(Assets::OBJ_objBoss);
const RValue kTriple = ObjectRef(Assets::OBJ_objTripleEnemy);
const RValue kDouble = ObjectRef(Assets::OBJ_objDoubleEnemy);
const RValue kSndBossMusic = SoundRef(Assets::SND_sndBossMusic);
const RValue kSndWarning = SoundRef(Assets::SND_sndWarning);

const RValue kWarningDestroy_instances = ConstText("instances");
const RValue kWarningDraw_text = ConstText("[WARNING]");
const RValue kEndingCreate_Credits = ConstText("Credits");
const RValue kEndingCreate_CreditsMusic = ConstText("Credits\nMusic:\n");
const RValue kEndingCreate_Credit0 = ConstText(Assets::kCredits[0]);
const RValue kEndingCreate_Credit1 = ConstText(Assets::kCredits[1]);
const RValue kEndingCreate_BackgroundArt = ConstText("Background Art:\n");
const RValue kEndingCreate_Credit2 = ConstText(Assets::kCredits[2]);
const RValue kEndingCreate_SFX = ConstText("SFX:\n");
const RValue kEndingCreate_Credit3 = ConstText(Assets::kCredits[3]);
const RValue kEndingCreate_Scripts = ConstText("Scripts:\n");
const RValue kEndingCreate_Credit4 = ConstText(Assets::kCredits[4]);
const RValue kEndingCreate_Credit5 = ConstText(Assets::kCredits[5]);
const RValue kEndingCreate_Credit6 = ConstText(Assets::kCredits[6]);
// The ending uses entries 0 to 6 by index; a longer or shorter credits table stops the build here
// until the constants and the Create event are adjusted.
static_assert(std::size(Assets::kCredits) == 7);
const RValue kEndingDraw_Congratulations = ConstText("[CONGRATULATIONS]");
const RValue kEndingDraw_PressEsc = ConstText("Press ESC to restart");
const RValue kBossAlarm1_Instances = ConstText("Instances");
const RValue kBossAlarm2_Instances = ConstText("Instances");
const RValue kBossAlarm3_Instances = ConstText("Instances");
const RValue kDestroyedAlarm0_Instances = ConstText("Instances");
const RValue kDestroyedAlarm1_Instances = ConstText("Instances");
const RValue kDestroyedAlarm2_Instances = ConstText("Instances");
const RValue kDestroyedAlarm3_Instances = ConstText("Instances");
const RValue kDestroyedAlarm4_Instances = ConstText("Instances");
const RValue kDestroyedAlarm4_instances = ConstText("instances");
const RValue kDestroyedAlarm5_Instances = ConstText("Instances");

// An enemy of object at (x + dx, y + dy) on the layer, drifting left at 4.
void Spawn(CInstance* self, CInstance* other, const RValue& object, const RValue* dx, const RValue* dy,
           const RValue& layer)
{
    // A null offset leaves that coordinate exactly as the spawning instance has it.
    RValue x = GetSelf(self, other, Var::x);
    if (dx) x += *dx;
    RValue y = GetSelf(self, other, Var::y);
    if (dy) y += *dy;
    const RValue enemy = CreateLayer(self, other, x, y, layer, object);
    // Set after creation, so it replaces any hspeed the enemy's own Create event chose.
    SetOf(enemy, Var::hspeed, kMinus4);
}

// randomize(); floor(random_range(1, top)).
RValue Roll(CInstance* self, CInstance* other, double top)
{
    Call(Fn::randomize, self, other);
    // The draw is a real number and floor makes it a whole roll: with top 4, a draw of 3.7 becomes
    // 3. The callers' case tables therefore stop one below top.
    RValue r{Math_RandomRange(1, top)};
    return Call(Fn::floor, self, other, 1, &r);
}

// Matches a roll against its case values in table order; 0: no case.
int Select(const RValue& roll, const RValue* const* cases, int count)
{
    // The result is a position counted from 1, not the rolled value: against the table {3, 2, 1} a
    // roll of 3 returns 1 and a roll of 1 returns 3.
    for (int i = 0; i < count; ++i)
        if (RValue_Compare(&roll, cases[i], g_GMLMathEpsilon, false) == 0) return i + 1;
    return 0;
}

// An explosion at (x + dx, y + dy).
void Explode(CInstance* self, CInstance* other, double dx, double dy, const RValue& layer)
{
    // The offsets are added to copies, so the calling instance itself does not move.
    RValue x = GetSelf(self, other, Var::x);
    x += RValue(dx);
    RValue y = GetSelf(self, other, Var::y);
    y += RValue(dy);
    CreateLayer(self, other, x, y, layer, kExplosion);
}

void HalfSize(CInstance* self)
{
    SetSelf(self, Var::image_xscale, kHalf);
    SetSelf(self, Var::image_yscale, kHalf);
}

void Append(const RValue& text)
{
    // Works on a copy of the global, so the longer text has to be stored back.
    RValue credits = GetGlobal(Var::credits);
    credits += text;
    SetGlobal(Var::credits, credits);
}
} // namespace

// Warning -----------------------------------------------------------------------

void tsl_Object_objWarningTest_Create_0(CInstance* self, CInstance*)
{
    Frame frame("tsl_Object_objWarningTest_Create_0");
    // showAlarm has three states: 0 means the warning has not started, 1 shows the text and -1
    // hides it. The Step event starts the warning only from 0.
    SetGlobal(Var::showAlarm, kZero);
    frame.Line(1);
    SetSelf(self, Var::hspeed, kZero);
}

void tsl_Object_objWarningTest_Destroy_0(CInstance* self, CInstance* other)
{
    Frame frame("tsl_Object_objWarningTest_Destroy_0");
    // The boss enters through this event, so destroying the warning object is what starts the
    // fight. The position is fixed and does not depend on where the warning object ended.
    CreateLayer(self, other, kX608, kY190, kWarningDestroy_instances, kBoss);
}

void tsl_Object_objWarningTest_Alarm_0(CInstance* self, CInstance* other)
{
    Frame frame("tsl_Object_objWarningTest_Alarm_0");
    PlaySound(self, other, kSndWarning, kZero, kZero, kOne, kUndefined, kOne);
    frame.Line(1);
    // An alarm fires once and then stays off, so the event rearms itself to repeat the sound every
    // 45 steps.
    AlarmSet(self, other, kZero, k45);
}

void tsl_Object_objWarningTest_Alarm_1(CInstance* self, CInstance* other)
{
    Frame frame("tsl_Object_objWarningTest_Alarm_1");
    RValue blink = GetGlobal(Var::showAlarm);
    // Flipping the sign swaps 1 and -1 and can never return to 0, so blinking does not make the
    // Step event start the warning again.
    blink *= kMinus1;
    SetGlobal(Var::showAlarm, blink);
    frame.Line(1);
    AlarmSet(self, other, kOne, k45);
}

// Entering the room: silence, the alarm, the blink and the crossing; past the
// left edge: the boss music and the boss.
void tsl_Object_objWarningTest_Step_0(CInstance* self, CInstance* other)
{
    Frame frame("tsl_Object_objWarningTest_Step_0");
    // Runs a single time: showAlarm becomes 1 below, and from then on only changes sign.
    if (Le(GetSelf(self, other, Var::x), GetSelf(self, other, Var::room_width)) &&
        Eq(GetGlobal(Var::showAlarm), kZero))
    {
        frame.Line(2);
        // Has to come before the warning sound, which it would otherwise cut off as well.
        Call(Fn::audio_stop_all, self, other);
        frame.Line(3);
        // Both bounds are 1, so the pitch is 1.
        PlaySound(self, other, kSndWarning, kTen, kFalse, kOne, kZero, RValue(Math_RandomRange(1, 1)));
        frame.Line(4);
        // Equal delays make the repeated sound and the first blink fall on the same step, 45 steps
        // from now.
        AlarmSet(self, other, kZero, k45);
        AlarmSet(self, other, kOne, k45);
        frame.Line(6);
        SetGlobal(Var::showAlarm, kOne);
        frame.Line(7);
        // The crossing sets the length of the warning: at 2 pixels a step, 640 pixels take 320
        // steps.
        SetSelf(self, Var::hspeed, kMinus2);
    }
    frame.Line(9);
    if (Le(GetSelf(self, other, Var::x), kZero))
    {
        frame.Line(10);
        // A value of -1 switches an alarm off, so neither the sound nor the blink goes on.
        AlarmSet(self, other, kZero, kMinus1);
        AlarmSet(self, other, kOne, kMinus1);
        frame.Line(12);
        // Calls the engine function directly because only three arguments are passed here, while
        // PlaySound always supplies six.
        RValue args[3] = {kSndBossMusic, kTen, kTrue};
        Call(Fn::audio_play_sound, self, other, 3, args);
        frame.Line(13);
        // Triggers the Destroy event above, which creates the boss.
        Destroy(self, other);
    }
}

void tsl_Object_objWarningTest_Draw_73(CInstance* self, CInstance* other)
{
    Frame frame("tsl_Object_objWarningTest_Draw_73");
    // The text waits until the object is 32 pixels inside the right edge; in a room 640 wide that
    // is x = 608 or less.
    RValue edge = GetSelf(self, other, Var::room_width);
    edge -= k32;
    if (!Le(GetSelf(self, other, Var::x), edge) || !Eq(GetGlobal(Var::showAlarm), kOne)) return;
    frame.Line(1);
    RValue x = GetSelf(self, other, Var::room_width);
    x /= kTwo;
    RValue y = GetSelf(self, other, Var::room_height);
    y /= kThree;
    DrawText(self, other, x, y, kWarningDraw_text, kFour, kFour);
}

// Ending ------------------------------------------------------------------------

void tsl_Object_objEnding_Create_0(CInstance* self, CInstance* other)
{
    Frame frame("tsl_Object_objEnding_Create_0");
    // 1 shows the restart hint and -1 hides it, so the ending opens with the hint visible.
    SetGlobal(Var::pressEscTimer, kOne);
    frame.Line(1);
    SetGlobal(Var::credits, kEndingCreate_Credits);
    SetGlobal(Var::creditsY, k64);
    // Assigns instead of appending, so a second ending starts again from this heading and does not
    // grow the previous text.
    SetGlobal(Var::credits, kEndingCreate_CreditsMusic);
    frame.Line(4);
    // The order is the layout: credits 0 and 1 follow the music heading, 2 the background art, 3
    // the sound effects and 4 to 6 the scripts.
    for (const RValue* text : {&kEndingCreate_Credit0, &kEndingCreate_Credit1, &kEndingCreate_BackgroundArt,
                               &kEndingCreate_Credit2, &kEndingCreate_SFX, &kEndingCreate_Credit3,
                               &kEndingCreate_Scripts, &kEndingCreate_Credit4, &kEndingCreate_Credit5,
                               &kEndingCreate_Credit6})
        Append(*text);
    frame.Line(15);
    AlarmSet(self, other, kZero, k30);
    frame.Line(16);
    // Deactivated instances neither step nor draw, which clears leftover explosions from the
    // ending. Call takes a mutable argument pointer, hence the local copy of the constant.
    RValue arg = kExplosion;
    Call(Fn::instance_deactivate_object, self, other, 1, &arg);
    frame.Line(17);
    if (Exists(self, other, kEnemy))
    {
        arg = kEnemy;
        Call(Fn::instance_deactivate_object, self, other, 1, &arg);
    }
}

void tsl_Object_objEnding_Alarm_0(CInstance* self, CInstance* other)
{
    Frame frame("tsl_Object_objEnding_Alarm_0");
    RValue blink = GetGlobal(Var::pressEscTimer);
    // The same sign flip as the warning blink, here every 30 steps.
    blink *= kMinus1;
    SetGlobal(Var::pressEscTimer, blink);
    frame.Line(1);
    AlarmSet(self, other, kZero, k30);
}

// Scrolls the credits a pixel every 30 steps; nothing arms it first, so the
// credits stay where the Create put them.
void tsl_Object_objEnding_Alarm_1(CInstance* self, CInstance* other)
{
    Frame frame("tsl_Object_objEnding_Alarm_1");
    AlarmSet(self, other, kOne, k30);
    frame.Line(1);
    RValue y = GetGlobal(Var::creditsY);
    y += kOne;
    SetGlobal(Var::creditsY, y);
}

void tsl_Object_objEnding_Draw_73(CInstance* self, CInstance* other)
{
    Frame frame("tsl_Object_objEnding_Draw_73");
    RValue middle = GetSelf(self, other, Var::room_width);
    middle /= kTwo;
    RValue top = GetSelf(self, other, Var::room_height);
    top /= kSix;
    // The division comes first: a room 480 high puts the heading at 480 / 6 - 32 = 48.
    top -= k32;
    DrawText(self, other, middle, top, kEndingDraw_Congratulations, k2_5, k2_5);
    frame.Line(1);
    if (Eq(GetGlobal(Var::pressEscTimer), kOne))
    {
        // A copy, because middle is still needed unshifted for the credits below.
        RValue x = middle;
        x += k96;
        RValue y = GetSelf(self, other, Var::room_height);
        y -= k32;
        DrawText(self, other, x, y, kEndingDraw_PressEsc, kOne, kOne);
    }
    frame.Line(3);
    // Outside the blink test, so the credits stay on screen while the hint flashes.
    DrawText(self, other, middle, GetGlobal(Var::creditsY), GetGlobal(Var::credits), kOne, kOne);
}

// Boss --------------------------------------------------------------------------

void tsl_Object_objBoss_Create_0(CInstance* self, CInstance* other)
{
    Frame frame("tsl_Object_objBoss_Create_0");
    HalfSize(self);
    frame.Line(2);
    // Three clocks start together: the volley first fires after 30 steps, the main attack takes
    // over after 300 and the slow drift begins after 3600. Alarm 2 is left out because Alarm 1
    // arms it.
    AlarmSet(self, other, kZero, k3600);
    AlarmSet(self, other, kOne, k30);
    AlarmSet(self, other, kThree, k300);
}

void tsl_Object_objBoss_Alarm_0(CInstance* self, CInstance* other)
{
    Frame frame("tsl_Object_objBoss_Alarm_0");
    // A tenth of a pixel per step, so the boss needs ten steps to move one pixel left.
    SetSelf(self, Var::hspeed, kMinusTenth);
    frame.Line(1);
    // The drift needs setting only once, so this alarm is kept off.
    AlarmSet(self, other, kZero, kMinus1);
}

// The opening volley, every 30 steps until Alarm 3 stops it.
void tsl_Object_objBoss_Alarm_1(CInstance* self, CInstance* other)
{
    Frame frame("tsl_Object_objBoss_Alarm_1");
    const RValue minus10{-10.0};
    Spawn(self, other, kEnemyPow, nullptr, &minus10, kBossAlarm1_Instances);
    frame.Line(2);
    // Alarm 2 does not rearm itself; each run of this event schedules its next pair of enemies.
    AlarmSet(self, other, kTwo, k30);
    AlarmSet(self, other, kOne, k30);
}

void tsl_Object_objBoss_Alarm_2(CInstance* self, CInstance* other)
{
    Frame frame("tsl_Object_objBoss_Alarm_2");
    const RValue minus64{-64.0};
    // One enemy 64 pixels above the boss and one 64 below, as y grows downward.
    Spawn(self, other, kSineNoPow, nullptr, &minus64, kBossAlarm2_Instances);
    frame.Line(2);
    Spawn(self, other, kSineNoPow, nullptr, &k64, kBossAlarm2_Instances);
}

// The main attack, every 45 steps: two fixed enemies and two rolls for more.
void tsl_Object_objBoss_Alarm_3(CInstance* self, CInstance* other)
{
    Frame frame("tsl_Object_objBoss_Alarm_3");
    // Ends the opening volley. Both have to be cancelled: Alarm 1 would keep rearming itself, and
    // an Alarm 2 already counting down would still release its pair. On later runs they are
    // already off and nothing changes.
    AlarmSet(self, other, kOne, kMinus1);
    AlarmSet(self, other, kTwo, kMinus1);
    AlarmSet(self, other, kThree, k45);
    frame.Line(3);
    const RValue minus10{-10.0};
    const RValue minus128{-128.0};
    // These two enemies come on every run; the rolls below add at most one triple and one sine
    // enemy, so a run creates two to four.
    Spawn(self, other, kDouble, nullptr, &minus10, kBossAlarm3_Instances);
    frame.Line(5);
    Spawn(self, other, kEnemyPow, &k64, nullptr, kBossAlarm3_Instances);

    // Select returns positions in these tables, so reordering the entries changes which case runs
    // below.
    static const RValue* const kThreeTwoOne[] = {&kThree, &kTwo, &kOne};
    static const RValue* const kOneTwo[] = {&kOne, &kTwo};
    frame.Line(8);
    // A roll of 3 puts a triple enemy 128 pixels above the boss, a 2 puts it level with the boss,
    // and a 1 adds none.
    switch (Select(Roll(self, other, 4), kThreeTwoOne, 3))
    {
    case 1: // 3
        frame.Line(10);
        Spawn(self, other, kTriple, nullptr, &minus128, kBossAlarm3_Instances);
        break;
    case 2: // 2
        frame.Line(14);
        Spawn(self, other, kTriple, nullptr, nullptr, kBossAlarm3_Instances);
        break;
    default: // 1, or no case
        break;
    }
    frame.Line(20);
    // A fresh roll, independent of the triple enemy. Position 1 in the table means that a 3 was
    // rolled; otherwise no sine enemy comes.
    if (Select(Roll(self, other, 4), kThreeTwoOne, 3) == 1)
    {
        frame.Line(23);
        // A third roll picks the side: 1 places the enemy 128 pixels above the boss, 2 places it
        // 128 below.
        switch (Select(Roll(self, other, 3), kOneTwo, 2))
        {
        case 1:
            frame.Line(25);
            Spawn(self, other, kSineNoPow, nullptr, &minus128, kBossAlarm3_Instances);
            break;
        case 2:
            frame.Line(29);
            Spawn(self, other, kSineNoPow, nullptr, &k128, kBossAlarm3_Instances);
            break;
        default:
            break;
        }
    }
}

// Boss destroyed ----------------------------------------------------------------

void tsl_Object_objBossDestroyed_Create_0(CInstance* self, CInstance* other)
{
    Frame frame("tsl_Object_objBossDestroyed_Create_0");
    HalfSize(self);
    frame.Line(2);
    // The explosions follow the delays, not the alarm numbers: 0, 1, 2 and 3 at 30, 60, 120 and
    // 160 steps, then 5 at 240 and 4 at 360. Alarm 4 must stay the longest, since it destroys this
    // instance and any alarm still pending with it.
    AlarmSet(self, other, kZero, k30);
    AlarmSet(self, other, kOne, k60);
    AlarmSet(self, other, kTwo, k120);
    AlarmSet(self, other, kThree, k160);
    AlarmSet(self, other, kFour, k360);
    AlarmSet(self, other, kFive, k240);
}

void tsl_Object_objBossDestroyed_Alarm_0(CInstance* self, CInstance* other)
{
    Frame frame("tsl_Object_objBossDestroyed_Alarm_0");
    Explode(self, other, 0, 0, kDestroyedAlarm0_Instances);
}

void tsl_Object_objBossDestroyed_Alarm_1(CInstance* self, CInstance* other)
{
    Frame frame("tsl_Object_objBossDestroyed_Alarm_1");
    // Offsets are relative to the wreck: 16 pixels right and 64 down. Negative values go left and
    // up.
    Explode(self, other, 16, 64, kDestroyedAlarm1_Instances);
}

void tsl_Object_objBossDestroyed_Alarm_2(CInstance* self, CInstance* other)
{
    Frame frame("tsl_Object_objBossDestroyed_Alarm_2");
    Explode(self, other, -8, -80, kDestroyedAlarm2_Instances);
}

void tsl_Object_objBossDestroyed_Alarm_3(CInstance* self, CInstance* other)
{
    Frame frame("tsl_Object_objBossDestroyed_Alarm_3");
    Explode(self, other, 12, 135, kDestroyedAlarm3_Instances);
}

// The last explosion, then the ending at (0, 0) and the sequence ends.
void tsl_Object_objBossDestroyed_Alarm_4(CInstance* self, CInstance* other)
{
    Frame frame("tsl_Object_objBossDestroyed_Alarm_4");
    // Comes before the ending, whose Create event deactivates explosions; one created afterwards
    // would stay active over the credits.
    Explode(self, other, 6, -115, kDestroyedAlarm4_Instances);
    frame.Line(1);
    CreateLayer(self, other, kZero, kZero, kDestroyedAlarm4_instances, kEnding);
    frame.Line(2);
    Destroy(self, other);
}

void tsl_Object_objBossDestroyed_Alarm_5(CInstance* self, CInstance* other)
{
    Frame frame("tsl_Object_objBossDestroyed_Alarm_5");
    // Fires at step 240, before Alarm 4 despite its higher number.
    Explode(self, other, -24, -130, kDestroyedAlarm5_Instances);
}
} // namespace Shooter
