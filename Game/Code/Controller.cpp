// The game controller (set-up, thruster, heads-up display, restart, continue
// and the full-screen toggle), the tutorial and the story screen.
#include "Compiled.h"

#include "Files/Font/Text.h"
#include "Files/IO/IO_Input.h"
#include "Files/Run/Command_Instance.h"
#include "Files/Run/Command_Room.h"

namespace Shooter
{
namespace
{
// These values are built once at start-up and stay const, so the events below can pass them on
// freely. What changes between events lives in the engine instead: globals such as isAlive,
// isShooting and comboCount, the alarms, and instance variables. The create events fill the
// globals that the step, alarm and draw events read, and the key events then switch isAlive or arm
// alarms. Call takes a plain RValue pointer, so a constant is first copied into a local argument
// before a built-in receives it.
const RValue kZero{0.0};
const RValue kOne{1.0};
const RValue kTwo{2.0};
const RValue kFive{5.0};
const RValue kEight{8.0};
const RValue kNine{9.0};
const RValue kTen{10.0};
const RValue k1_25{1.25};
const RValue k1_5{1.5};
const RValue k0_75{0.75};
const RValue k16{16.0};
const RValue k30{30.0};
const RValue k32{32.0};
const RValue k60{60.0};
const RValue k64{64.0};
const RValue k75{75.0};
const RValue k83{83.0};
const RValue k96{96.0};
const RValue k174{174.0};
const RValue k220{220.0};
const RValue k228{228.0};
const RValue kMinus1{-1.0};
const RValue kMinus4{-4.0};

const RValue kEnemy = ObjectRef(Assets::OBJ_BasicEnemy);
const RValue kWarning = ObjectRef(Assets::OBJ_objWarningTest);
const RValue kPow = ObjectRef(Assets::OBJ_objPow);
const RValue kShot = ObjectRef(Assets::OBJ_objBasicShot);
const RValue kShip = ObjectRef(Assets::OBJ_objShip);
const RValue kSndGameStart = SoundRef(Assets::SND_sndGameStart);
const RValue kSndConfirm = SoundRef(Assets::SND_sndConfirm);
const RValue kGameRoom = RoomRef(Assets::ROOM_rmGame);

const RValue kCreate_Instances = ConstText("Instances");
const RValue kCreate_single = ConstText("single");
const RValue kContinue_single = ConstText("single");
const RValue kHud_Weapon = ConstText("Weapon: ");
const RValue kHud_none = ConstText("none");
const RValue kHud_Pow = ConstText("Pow:");
const RValue kHud_empty = ConstText("");
const RValue kHud_Combo = ConstText("Combo: ");
const RValue kHud_MaxCombo = ConstText("Max combo: ");
const RValue kHud_GameOver = ConstText("GAME OVER ");
const RValue kHud_Continue = ConstText("\nENTER/SPACE TO CONTINUE\nESC to RESTART");
const RValue kTutorial_Line1 = ConstText("You have only 1 shot available at a time\n");
const RValue kTutorial_Line2 = ConstText("Destroy 1 enemy to shoot again.\n");
const RValue kTutorial_Line3 = ConstText("Diff. enemies will grant you a diff type of weapon\n");
const RValue kTutorial_Line4 = ConstText("Destroy them consecutively to accumulate combo count\n");
const RValue kTutorial_Line5 = ConstText("Green enemies will drop a \"P\"\n");
const RValue kTutorial_Line6 = ConstText("Collect \"P\" to power up your shoot\n");
const RValue kTutorial_empty = ConstText("");
const RValue kTutorial_Prompt = ConstText("Press Enter/Space to start");
const RValue kStory_Part1 = ConstText("Year 40xx\nEarth is facing last battle against\nan alien invasion.\n");
const RValue kStory_Part2 = ConstText("Powered by Dark Matter energy,\n3G Ship is our last hope.\n");
const RValue kStory_Part3 =
    ConstText("Scientists develop a weapon system capable\nof destroy alien ships and cause a \ndisturbance within "
              "in the dark matter nearby field\nto recharge itself,however\n");
const RValue kStory_Part4 = ConstText(
    "the weapon system is still in development\nso the 3G Ship is only able\nto perform 1 shoot at a time...");
const RValue kStory_Prompt = ConstText("Press Enter - Press \"F\" for FullScreen");

constexpr int32_t kKeyEnter = 13;
constexpr int32_t kKeySpace = 32;
constexpr int32_t kKeyF = 70;

// string(value)
RValue String(CInstance* self, CInstance* other, const RValue& value)
{
    // Call wants a writable argument, so the const input is copied first.
    RValue arg = value;
    return Call(Fn::string, self, other, 1, &arg);
}

// left + right, the left part passed through string() first.
RValue Join(CInstance* self, CInstance* other, const RValue& left, const RValue& right)
{
    // Only the left part is converted. The right part is appended as it stands, which is why
    // callers run numbers such as comboCount through String before passing them here.
    RValue text = String(self, other, left);
    text += right;
    return text;
}

// hspeed of every instance of the object, when it has any.
void SetSpeedIfAny(CInstance* self, CInstance* other, const RValue& object, const RValue& speed)
{
    // SetOf through an object writes to all of its instances, so one call sets a whole enemy kind.
    // The existence test skips the write when there is none.
    if (Exists(self, other, object)) SetOf(object, Var::hspeed, speed);
}

// "F" held: clear Enter, centre the window and flip full screen.
void FullScreenToggle(CInstance* self, CInstance* other)
{
    // The test asks whether F is down, not whether F caused the event, so pressing another key
    // while F is held flips the mode again.
    if (!IO_KeyboardCheck(kKeyF)) return;
    // Enter is cleared before the caller goes on. In the controller's any-key event StartKeyHeld
    // runs after this, so an Enter held together with F does not also continue the game; Space is
    // not cleared.
    RValue enter{double(kKeyEnter)};
    Call(Fn::keyboard_clear, self, other, 1, &enter);
    Call(Fn::window_center, self, other);
    // The new mode is the negation of the window's present state, read at this moment, so no flag
    // has to be kept in step with the window.
    const bool full = CallBool(Fn::window_get_fullscreen, self, other, 0, nullptr);
    RValue flag = BoolValue(!full);
    Call(Fn::window_set_fullscreen, self, other, 1, &flag);
}

bool StartKeyHeld()
{
    return IO_KeyboardCheck(kKeySpace) || IO_KeyboardCheck(kKeyEnter);
}

// x = room_width / divisor
RValue RoomPart(CInstance* self, CInstance* other, const VariableRefEntry& size, const RValue& divisor)
{
    // The size is copied before it is divided, so the room variable itself is untouched. A
    // room_width of 640 with kTwo gives 320; room_height works the same way.
    RValue v = GetSelf(self, other, size);
    v /= divisor;
    return v;
}
} // namespace

// Game controller -----------------------------------------------------------------

void tsl_Object_objGameController_Create_0(CInstance* self, CInstance* other)
{
    Frame frame("tsl_Object_objGameController_Create_0");
    // One array serves all the calls that follow. From the shape call on, slot 0 holds the
    // particle type and only the slots from 1 up are refilled; the count given to Call decides how
    // many are read, so leftovers beyond it do no harm.
    RValue args[6];
    args[0] = kCreate_Instances;
    args[1] = kZero;
    // Create must store the system and the type before Step_0 runs, because that event reads both
    // globals without testing them.
    SetGlobal(Var::particleShip, Call(Fn::part_system_create_layer, self, other, 2, args));
    frame.Line(1);
    SetGlobal(Var::ParticleTypeTruster, Call(Fn::part_type_create, self, other));
    const RValue type = GetGlobal(Var::ParticleTypeTruster);
    frame.Line(2);
    args[0] = type;
    args[1] = kTwo;
    Call(Fn::part_type_shape, self, other, 2, args);
    frame.Line(3);
    args[1] = RValue(0.1);
    args[2] = RValue(0.2);
    args[3] = kZero;
    args[4] = kZero;
    Call(Fn::part_type_size, self, other, 5, args);
    frame.Line(4);
    // Only the two angles are replaced. Slots 3 and 4 still hold the zeros set for the size call,
    // so reordering these calls means filling them again.
    args[1] = RValue(170.0);
    args[2] = RValue(225.0);
    Call(Fn::part_type_direction, self, other, 5, args);
    frame.Line(5);
    // A particle lives 5 to 15 steps. With ten made in each step, no more than about 150 thruster
    // particles exist at once, so raising either number raises the drawing load.
    args[1] = kFive;
    args[2] = RValue(15.0);
    Call(Fn::part_type_life, self, other, 3, args);
    frame.Line(6);
    // A pull of 0.5 per step towards 180 degrees, which is left, so the exhaust trails behind a
    // ship that faces right.
    args[1] = RValue(0.5);
    args[2] = RValue(180.0);
    Call(Fn::part_type_gravity, self, other, 3, args);
    frame.Line(7);
    args[1] = RValue(170.0);
    args[2] = RValue(225.0);
    args[3] = kZero;
    args[4] = kZero;
    args[5] = kZero;
    Call(Fn::part_type_orientation, self, other, 6, args);
    frame.Line(8);
    // Colours as 64-bit integers, red in the low byte.
    auto colour = [](int64_t r, int64_t g, int64_t b)
    {
        // Shifts bind tighter than the bitwise or, so each part lands in its own byte: 20, 211,
        // 255 gives 20 + 54016 + 16711680 = 16765716. Each part must stay within 0 to 255 or it
        // spills into its neighbour. The payload and the kind are set by hand, and both are needed
        // for a valid integer value.
        RValue c;
        c.v64 = r | g << 8 | b << 16;
        c.kind = VALUE_INT64;
        return c;
    };
    // The three colours follow a particle's life: light blue at birth, yellow half-way, red at the
    // end.
    args[1] = colour(20, 211, 255);
    args[2] = colour(255, 222, 35);
    args[3] = colour(255, 32, 12);
    Call(Fn::part_type_colour3, self, other, 4, args);
    frame.Line(9);
    PlaySound(self, other, kSndGameStart, kZero, kZero, kOne, kUndefined, kOne);
    frame.Line(10);
    SetGlobal(Var::sprIndexShot, kCreate_single);
    frame.Line(11);
    SetGlobal(Var::comboCount, kZero);
    frame.Line(12);
    // This copies the zero just stored, so comboCount has to be set first.
    SetGlobal(Var::maxCombo, GetGlobal(Var::comboCount));
}

// The thruster: ten particles at the ship every step, alive or not.
void tsl_Object_objGameController_Step_0(CInstance* self, CInstance* other)
{
    Frame frame("tsl_Object_objGameController_Step_0");
    // Braced initialisers are evaluated left to right and match the built-in's order: system, x,
    // y, type, number. The position is read afresh each step, which keeps the exhaust attached to
    // the moving ship.
    RValue args[5] = {GetGlobal(Var::particleShip), GetOf(kShip, Var::x, self, other),
                      GetOf(kShip, Var::y, self, other), GetGlobal(Var::ParticleTypeTruster), kTen};
    Call(Fn::part_particles_create, self, other, 5, args);
}

// Draws the status line along the top and, once isAlive is 0, the game-over text in the middle of
// the room. It sets no text alignment itself, so its positions depend on the alignment in force,
// which the tutorial's draw event changes to centre and top.
void tsl_Object_objGameController_Draw_73(CInstance* self, CInstance* other)
{
    Frame frame("tsl_Object_objGameController_Draw_73");
    // The weapon name is shown only while the ship may fire. With a shot out the line reads
    // "none", though sprIndexShot keeps its value.
    const RValue weapon = Eq(GetGlobal(Var::isShooting), kZero)
                              ? Join(self, other, kHud_Weapon, String(self, other, GetGlobal(Var::sprIndexShot)))
                              : Join(self, other, kHud_Weapon, kHud_none);
    DrawText(self, other, k96, kEight, weapon, k1_25, k1_25);
    frame.Line(4);
    DrawText(self, other, k220, kEight, Join(self, other, kHud_Pow, kHud_empty), k1_25, k1_25);
    frame.Line(5);
    // The combo columns are placed from the room's middle, so they follow its width: at 640 they
    // stand at 320 + 64 = 384 and 320 + 228 = 548.
    RValue x = RoomPart(self, other, Var::room_width, kTwo);
    x += k64;
    DrawText(self, other, x, kEight,
             Join(self, other, kHud_Combo, String(self, other, GetGlobal(Var::comboCount))), k1_25, k1_25);
    frame.Line(6);
    // Computed again from the room, because the addition above has already moved x.
    x = RoomPart(self, other, Var::room_width, kTwo);
    x += k228;
    DrawText(self, other, x, kEight,
             Join(self, other, kHud_MaxCombo, String(self, other, GetGlobal(Var::maxCombo))), k1_25, k1_25);
    frame.Line(8);
    if (!Eq(GetGlobal(Var::isAlive), kZero)) return;
    frame.Line(10);
    const RValue cx = RoomPart(self, other, Var::room_width, kTwo);
    const RValue cy = RoomPart(self, other, Var::room_height, kTwo);
    DrawText(self, other, cx, cy, kHud_GameOver, kTwo, kTwo);
    frame.Line(11);
    // Drawn at the same point as the line before. The text begins with a line break, and that
    // alone keeps it below "GAME OVER".
    DrawText(self, other, cx, cy, kHud_Continue, k1_5, k1_5);
}

// Escape restarts at once, with no test of isAlive, so it works in the middle of play as well as
// after a game over.
void tsl_Object_objGameController_KeyPress_27(CInstance*, CInstance*)
{
    Frame frame("tsl_Object_objGameController_KeyPress_27");
    Game_Restart();
}

// Any key: "F" toggles full screen; Space or Enter after a game over continues.
void tsl_Object_objGameController_KeyPress_1(CInstance* self, CInstance* other)
{
    Frame frame("tsl_Object_objGameController_KeyPress_1");
    FullScreenToggle(self, other);
    frame.Line(6);
    // The tutorial's key event tests for isAlive 1 with the same keys. This one acts only on 0, so
    // during normal play Space and Enter pass through without moving the ship.
    if (!Eq(GetGlobal(Var::isAlive), kZero) || !StartKeyHeld()) return;
    frame.Line(8);
    SetOf(kShip, Var::x, k83);
    SetOf(kShip, Var::y, k174);
    frame.Line(10);
    // Four pixels a step to the left is the normal pace, and 8 to the right is the shot's. The
    // tutorial's key event repeats these numbers, so change them in both places.
    SetSpeedIfAny(self, other, kEnemy, kMinus4);
    SetSpeedIfAny(self, other, kPow, kMinus4);
    SetSpeedIfAny(self, other, kWarning, kMinus4);
    frame.Line(13);
    SetSpeedIfAny(self, other, kShot, kEight);
    frame.Line(14);
    // Called without an existence test, unlike the speeds above: instance_exists does not count
    // deactivated instances, so a test would skip the very boss that needs waking.
    Instance_Activate(self, other, Assets::OBJ_objBoss);
    frame.Line(15);
    // Setting isAlive to 1 closes the guard above, so the next key press does not reset the ship
    // again. The weapon falls back to "single" and the shot is free, while comboCount and maxCombo
    // are left as they were.
    SetGlobal(Var::isAlive, kOne);
    SetGlobal(Var::sprIndexShot, kContinue_single);
    SetGlobal(Var::isShooting, kZero);
}

// Tutorial ----------------------------------------------------------------------

void tsl_Object_objTutorial_Create_0(CInstance* self, CInstance* other)
{
    Frame frame("tsl_Object_objTutorial_Create_0");
    SetGlobal(Var::ShowTutorial, kOne);
    SetGlobal(Var::CloseTutorialKey, kOne);
    frame.Line(2);
    // The first wait is 60 steps and the later ones 30, so the prompt stays up for 60 steps before
    // it begins to blink.
    AlarmSet(self, other, kZero, k60);
    frame.Line(3);
    // This stops only the instances that exist now; one created later takes its speed from its own
    // create event or its creator.
    SetSpeedIfAny(self, other, kEnemy, kZero);
    SetSpeedIfAny(self, other, kPow, kZero);
    SetSpeedIfAny(self, other, kWarning, kZero);
    SetSpeedIfAny(self, other, kShot, kZero);
}

void tsl_Object_objTutorial_Alarm_0(CInstance* self, CInstance* other)
{
    Frame frame("tsl_Object_objTutorial_Alarm_0");
    RValue blink = GetGlobal(Var::CloseTutorialKey);
    // The sign flip alternates 1 and -1, and the draw event shows the prompt only at 1. The start
    // value must be one of these two: from 0 it would never change.
    blink *= kMinus1;
    SetGlobal(Var::CloseTutorialKey, blink);
    frame.Line(1);
    // An alarm fires once, so it is armed again here to keep the blinking going.
    AlarmSet(self, other, kZero, k30);
}

void tsl_Object_objTutorial_Draw_73(CInstance* self, CInstance* other)
{
    Frame frame("tsl_Object_objTutorial_Draw_73");
    if (!Eq(GetGlobal(Var::ShowTutorial), kOne)) return;
    frame.Line(1);
    // Centre and top: the engine's text state, in force for all later text.
    Text_SetHAlign(1);
    Text_SetVAlign(0);
    frame.Line(3);
    // The lines are gathered in a copy, so the constant stays intact for the next draw. Each part
    // ends with its own line break, so the list order is the screen order.
    RValue lines = kTutorial_Line1;
    for (const RValue* line : {&kTutorial_Line2, &kTutorial_Line3, &kTutorial_Line4, &kTutorial_Line5,
                               &kTutorial_Line6})
        lines += *line;
    // The block is placed relative to the instance's own y: with y 10 in a room 360 high it is
    // drawn at 10 + 180 + 8 = 198.
    RValue y = GetSelf(self, other, Var::y);
    y += RoomPart(self, other, Var::room_height, kTwo);
    y += kEight;
    DrawText(self, other, RoomPart(self, other, Var::room_width, kTwo), y,
             Join(self, other, lines, kTutorial_empty), k1_25, k1_25);
    frame.Line(5);
    if (Eq(GetGlobal(Var::CloseTutorialKey), kOne))
        DrawText(self, other, RoomPart(self, other, Var::room_width, kTwo),
                 RoomPart(self, other, Var::room_height, kFive), kTutorial_Prompt, kTwo, kTwo);
}

// Space or Enter while alive: everything moves and the tutorial goes.
void tsl_Object_objTutorial_KeyPress_1(CInstance* self, CInstance* other)
{
    Frame frame("tsl_Object_objTutorial_KeyPress_1");
    if (!Eq(GetGlobal(Var::isAlive), kOne) || !StartKeyHeld()) return;
    frame.Line(2);
    SetSpeedIfAny(self, other, kEnemy, kMinus4);
    SetSpeedIfAny(self, other, kPow, kMinus4);
    SetSpeedIfAny(self, other, kWarning, kMinus4);
    frame.Line(5);
    SetSpeedIfAny(self, other, kShot, kEight);
    frame.Line(6);
    // With no target Destroy takes self, so the drawing and the blink alarm end with this
    // instance. ShowTutorial is not changed here.
    Destroy(self, other);
}

// Story -------------------------------------------------------------------------

void tsl_Object_objStoryController_Create_0(CInstance* self, CInstance* other)
{
    Frame frame("tsl_Object_objStoryController_Create_0");
    SetGlobal(Var::pressEnterTimer, kOne);
    frame.Line(1);
    // The blink works as in the tutorial: Alarm_0 flips the sign every 30 steps and the draw event
    // shows the prompt at 1.
    AlarmSet(self, other, kZero, k30);
}

void tsl_Object_objStoryController_Alarm_0(CInstance* self, CInstance* other)
{
    Frame frame("tsl_Object_objStoryController_Alarm_0");
    RValue blink = GetGlobal(Var::pressEnterTimer);
    blink *= kMinus1;
    SetGlobal(Var::pressEnterTimer, blink);
    frame.Line(1);
    AlarmSet(self, other, kZero, k30);
}

void tsl_Object_objStoryController_Alarm_1(CInstance* self, CInstance* other)
{
    Frame frame("tsl_Object_objStoryController_Alarm_1");
    // A value of -1 switches an alarm off. Both are stopped so that neither the blink nor a second
    // room change can fire after this.
    AlarmSet(self, other, kZero, kMinus1);
    AlarmSet(self, other, kOne, kMinus1);
    frame.Line(2);
    RValue room = kGameRoom;
    Call(Fn::room_goto, self, other, 1, &room);
}

void tsl_Object_objStoryController_Draw_73(CInstance* self, CInstance* other)
{
    Frame frame("tsl_Object_objStoryController_Draw_73");
    // The four parts are joined in three calls, with slot 0 carrying the text so far and slot 1
    // the next part. Both slots are refilled before each call.
    RValue args[2] = {kStory_Part1, kStory_Part2};
    RValue story = Call(Fn::string_concat, self, other, 2, args);
    args[0] = story;
    args[1] = kStory_Part3;
    story = Call(Fn::string_concat, self, other, 2, args);
    args[0] = story;
    args[1] = kStory_Part4;
    story = Call(Fn::string_concat, self, other, 2, args);
    DrawText(self, other, RoomPart(self, other, Var::room_width, kNine), k16, story, k1_25, k1_25);
    frame.Line(1);
    if (!Eq(GetGlobal(Var::pressEnterTimer), kOne)) return;
    RValue y = GetSelf(self, other, Var::room_height);
    y -= k32;
    DrawText(self, other, RoomPart(self, other, Var::room_width, kFive), y, kStory_Prompt, k1_25, k1_25);
}

// Enter: the confirmation and a 75-step delay before the game room; a
// further Enter starts the delay again.
void tsl_Object_objStoryController_KeyPress_13(CInstance* self, CInstance* other)
{
    Frame frame("tsl_Object_objStoryController_KeyPress_13");
    PlaySound(self, other, kSndConfirm, kZero, kZero, k0_75, kUndefined, kOne);
    frame.Line(1);
    // Alarm_0 goes on running during the wait, so the prompt keeps blinking until Alarm_1 stops
    // both and changes the room.
    AlarmSet(self, other, kOne, k75);
}

// Escape ends the program here, whereas in the game room the controller restarts on the same key.
void tsl_Object_objStoryController_KeyPress_27(CInstance*, CInstance*)
{
    Frame frame("tsl_Object_objStoryController_KeyPress_27");
    Game_End(0, nullptr);
}

void tsl_Object_objStoryController_KeyPress_1(CInstance* self, CInstance* other)
{
    Frame frame("tsl_Object_objStoryController_KeyPress_1");
    FullScreenToggle(self, other);
}
} // namespace Shooter
