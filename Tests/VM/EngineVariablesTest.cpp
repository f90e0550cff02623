// The engine's built-in variables as registered at start-up: their ids, and
// what their getters and setters do through the variable access paths.

#include "Files/Base/GameClock.h"
#include "Files/Base/GC.h"
#include "Files/Base/ObjectModel.h"
#include "Files/Base/ScriptError.h"
#include "Files/Code/Code.h"
#include "Files/Code/Function.h"
#include "Files/Object/Event.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Object.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run.h"
#include "Files/Runner/Header.h"
#include "Files/Variable/Conversions.h"
#include "Files/Variable/Variable.h"
#include "Files/Variable/Variable_Builtins.h"
#include "Files/Variable/Variable_Registrars.h"
#include "Orvane.h"
#include "Runner/ConsoleCapture.h"
#include "VM/VMTestRun.h"
#include "Support/OtherEventObject.h"
#include "VM/VMTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{
// The fixture makes obj_player before any other object, so it holds index 0; the instances in
// these tests are created with it and object_index must read back as this number.
constexpr int32_t PLAYER = 0;

// Other events 6 (no more lives) and 9 (no more health) count their runs.
int g_NoMoreLives = 0, g_NoMoreHealth = 0;
// Runs as compiled event code. The tests keep one instance of obj_player in the room while they
// count, so one crossing to no lives adds exactly one here.
void NoMoreLives(CInstance*, CInstance*)
{
    ++g_NoMoreLives;
}
void NoMoreHealth(CInstance*, CInstance*)
{
    ++g_NoMoreHealth;
}
// The position in this table matters: SetUp ties other event 6 to entry 0 and other event 9 to
// entry 1, and sets the entry count to 2 by hand. Adding or moving a row means changing those
// places too.
CompiledFunctionEntry g_Code[] = {
    {"gml_Object_obj_player_Other_6", reinterpret_cast<void (*)()>(&NoMoreLives), nullptr},
    {"gml_Object_obj_player_Other_9", reinterpret_cast<void (*)()>(&NoMoreHealth), nullptr},
};

// Gives the text of the script error that f raises, or an empty string when f returns normally, so
// one comparison covers both whether an error came and what it says. Exceptions of other types
// pass through and fail the test.
std::string RaisedBy(auto&& f)
{
    try
    {
        f();
    }
    catch (const ScriptErrorRaised& e)
    {
        return e.what();
    }
    return "";
}

// Looks the id up by name on each call, so the tests depend on the names and only the id table
// test depends on the numbers. A miss is reported with the name but does not end the test.
int32_t Id(const char* name)
{
    int32_t id = Variable_FindBuiltin(name);
    EXPECT_GE(id, 0) << name;
    return id;
}

// For a value that is not a real the result is NaN. NaN equals nothing, so the caller's own
// comparison fails as well and a wrong kind cannot pass as a number.
double Num(const RValue& v)
{
    EXPECT_EQ(v.Kind(), VALUE_REAL);
    return v.Kind() == VALUE_REAL ? v.val : NAN;
}

// Reads and writes of global built-ins as compiled code and the byte-code
// machine's built-in scope make them.
RValue ReadGlobal(const char* name, int32_t index = ARRAY_INDEX_NONE)
{
    // The null self works only because the tests read global built-ins here; an instance built-in
    // is refused without an instance and has to go through the fixture's Read.
    RValue out;
    EXPECT_TRUE(Variable_GetBuiltin(nullptr, Id(name), index, &out)) << name;
    return out;
}
double GlobalNum(const char* name, int32_t index = ARRAY_INDEX_NONE)
{
    return Num(ReadGlobal(name, index));
}
std::string GlobalText(const char* name)
{
    RValue v = ReadGlobal(name);
    EXPECT_EQ(v.Kind(), VALUE_STRING) << name;
    // The text is copied into the returned std::string while v still holds it; a bare pointer
    // would outlive its owner.
    return RValue_StringOrEmpty(&v);
}
// Calls the registered setter directly, without the target handling of Variable_SetValue, and
// returns what the setter reports. The value is taken by copy, so the setter is given the address
// of a private RValue and not the caller's.
bool WriteGlobal(const char* name, RValue value, int32_t index = ARRAY_INDEX_NONE)
{
    const BuiltinVariableEntry& e = g_BuiltinVariables[Id(name)];
    EXPECT_TRUE(e.setter) << name;
    // Without a setter the result is false and no call is made, so the failed expectation above is
    // the only effect.
    return e.setter && e.setter(nullptr, index, &value);
}

RValue Text(const char* text)
{
    RValue v;
    RValue_SetString(&v, text);
    return v;
}

// Runs the real registrars over one room with one instance of obj_player. Nearly everything the
// engine keeps here is global, so TearDown must put back what SetUp or a test changed, also after
// an ASSERT has ended a test early.
class EngineVariables : public testing::Test
{
  protected:
    void SetUp() override
    {
        g_Header.newByteCode = true;
        // The instance registrar runs first. Its count becomes the border between the two groups,
        // and the ids of the global built-ins start right after it.
        Variable_InitBuiltins(&Variable_RegisterInstanceBuiltins, &Variable_RegisterGlobalBuiltins);
        VMTest_ResetNames(0, 0);
        Variable_Global_Init();
        Win32_InitGlobals();
        g_pCompiledFunctions = g_Code;
        g_CompiledFunctionCount = 2;
        g_NoMoreLives = g_NoMoreHealth = 0;
        // A pending quit left by an earlier test would make a write to room do nothing, so the
        // state starts as none.
        PendingRoom = PENDING_ROOM_NONE;

        // The pairs are event number and index into g_Code. The object has to exist before the
        // instance of it is added below.
        TestObject_WithOtherEvents("obj_player", {{6, 0}, {9, 1}});
        Room_SetLastInstanceId(100000);
        Room_SetCurrent(&m_room);
        // The room becomes current before the instance is added, and it owns the instance; m_inst
        // is only a borrowed pointer.
        m_inst = m_room.AddNewInstance(0, 0, PLAYER);
    }
    void TearDown() override
    {
        for (KXObjectBase* o : m_rooted)
            GC_RemoveFromRootContainer(o);
        // The room is detached before it is emptied, and it is emptied before the objects go,
        // because its instances are of obj_player.
        Room_SetCurrent(nullptr);
        m_room.Clear();
        Object_FreeAll();
        g_pCompiledFunctions = nullptr;
        g_CompiledFunctionCount = 0;
        // A test may have pointed these at an array on its own stack, which is gone by now.
        g_VMArgs = nullptr;
        g_VMArgCount = 0;
        // RoomSpeed turns this on, and one of its ASSERTs can return before it is turned off
        // again.
        g_Header.newGeneration = false;
        PendingRoom = PENDING_ROOM_NONE;
        Variable_Free();
        VMTest_ResetNames(0, 0);
    }

    // Instance variables through an instance-id target, as scripts reach them.
    RValue Read(const char* name, int32_t index = ARRAY_INDEX_NONE)
    {
        // The target is the instance's id as a plain real, so the look-up from id to instance is
        // exercised along with the getter.
        RValue target(double(m_inst->m_id)), out;
        EXPECT_TRUE(Variable_GetValue(&target, Id(name), index, &out, false, false)) << name;
        return out;
    }
    double ReadNum(const char* name, int32_t index = ARRAY_INDEX_NONE) { return Num(Read(name, index)); }
    // Unlike Read, this leaves success to the caller, because some tests write read-only variables
    // and expect an error to be raised from here.
    bool Write(const char* name, RValue value, int32_t index = ARRAY_INDEX_NONE)
    {
        RValue target(double(m_inst->m_id));
        return Variable_SetValue(&target, Id(name), index, &value);
    }

    CRoom m_room;
    CInstance* m_inst = nullptr;
    // Structs a test added to the collector's root container. TearDown removes them again;
    // otherwise they would stay rooted for the rest of the run.
    std::vector<KXObjectBase*> m_rooted;
};

TEST_F(EngineVariables, RegistrationOrderFixesTheIds)
{
    // Instance built-ins first, then the global ones; compiled code and data
    // files carry these numbers.
    const std::pair<const char*, int32_t> ids[] = {
        {"x", 0},
        {"gravity_direction", 12},
        {"alarm", 16},
        {"depth", 21},
        {"bbox_bottom", 25},
        {"image_blend", 38},
        {"path_index", 41},
        {"timeline_loop", 52},
        {"phy_rotation", 55},
        {"phy_col_normal_y", 82},
        {"layer", 86},
        {"drawn_by_sequence", 89},
        {"argument_relative", 90},
        {"argument", 91},
        {"argument0", 92},
        {"argument15", 107},
        {"argument_count", 108},
        {"infinity", 114},
        {"room", 115},
        {"transition_steps", 119},
        {"score", 120},
        {"program_directory", 130},
        {"instance_count", 131},
        {"room_speed", 136},
        {"background_color", 138},
        {"background_colour", 140},
        {"background_alpha", 156},
        {"view_enabled", 157},
        {"view_camera", 175},
        {"mouse_x", 176},
        {"keyboard_string", 183},
        {"caption_health", 190},
        {"current_second", 200},
        {"error_last", 206},
        {"audio_bus_main", 209},
        // Then the platform's, rollback's and live-wallpaper mode's read-only variables.
        {"os_type", 210},
        {"browser_height", 215},
        {"rollback_current_frame", 216},
        {"rollback_api_server", 221},
        {"wallpaper_config", 222},
        {"wallpaper_subscription_data", 223},
    };
    for (auto [name, id] : ids)
        EXPECT_EQ(Variable_FindBuiltin(name), id) << name;
    // 90 instance built-ins take ids 0 to 89, so drawn_by_sequence is the last of them and
    // argument_relative, at 90, the first global one. With 224 in total the highest id is 223.
    EXPECT_EQ(g_InstanceBuiltinCount, 90);
    EXPECT_EQ(g_BuiltinVariableCount, 224);
    // argumentN is the id of argument0 plus N, as in 92 + 15 = 107 for argument15, which holds
    // only while the sixteen are registered in one unbroken run. The array form sits just before
    // them at 91.
    EXPECT_EQ(Variable_ArgumentId(0), 92);
    EXPECT_EQ(Variable_ArgumentArrayId(), 91);
}

TEST_F(EngineVariables, ASetterIsWhatMakesAVariableWritable)
{
    // The flag is read from the table and no write is made. The rows mix instance and global
    // built-ins, since both registrars set it.
    const std::pair<const char*, bool> rows[] = {
        {"x", true},
        {"id", false},
        {"object_index", false},
        {"bbox_left", false},
        {"image_number", false},
        {"path_index", false},
        {"room_width", true},
        {"room_height", true},
        {"font_texture_page_size", true},
        {"argument_count", false},
        {"debug_mode", false},
        {"in_sequence", false},
        {"sequence_instance", false},
        {"async_load", false},
        {"event_data", false},
        {"room", true},
        {"fps", false},
    };
    for (auto [name, canSet] : rows)
        EXPECT_EQ(g_BuiltinVariables[Id(name)].canSet, canSet) << name;
}

TEST_F(EngineVariables, ReadOnlyInstanceVariablesRefuseWrites)
{
    // The error names the variable and ends in a line break, which is part of the expected text.
    for (const char* name : {"id", "object_index", "bbox_left", "image_number", "path_index", "managed"})
        EXPECT_EQ(RaisedBy([&] { Write(name, RValue(5.0)); }),
                  std::string("unable to set built in variable ") + name + "\n");

    // Ids come back as references, not reals: the type lies in the upper half of the 64-bit value
    // and the id itself in v32.
    RValue id = Read("id");
    EXPECT_EQ(id.Kind(), VALUE_REF);
    EXPECT_EQ(RValue_RefType(&id), REFTYPE_INSTANCE);
    EXPECT_EQ(id.v32, m_inst->m_id);
    RValue object = Read("object_index");
    EXPECT_EQ(RValue_RefType(&object), REFTYPE_OBJECT);
    EXPECT_EQ(object.v32, PLAYER);
}

TEST_F(EngineVariables, InstanceVariablesOfAStructAreItsMembers)
{
    KXObjectBase* s = KXObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN, false);
    // Nothing else the collector knows of refers to the struct, so it is rooted at once, before a
    // later step could start a collection.
    GC_AddToRootContainer(s);
    m_rooted.push_back(s);
    RValue target;
    target.pObj = s;
    target.kind = VALUE_OBJECT;
    RValue seven(7.0), out;
    // The id is that of the built-in x, yet with a struct as target the value lands in a member of
    // the struct. The read must take the same route to find it.
    ASSERT_TRUE(Variable_SetValue(&target, Id("x"), ARRAY_INDEX_NONE, &seven));
    ASSERT_TRUE(Variable_GetValue(&target, Id("x"), ARRAY_INDEX_NONE, &out, false, false));
    EXPECT_EQ(Num(out), 7.0);
    // The instance was created at 0, so a write that had gone to it in place of the struct would
    // show here.
    EXPECT_EQ(m_inst->m_x, 0.0f);
    // Compiled code reads built-ins directly: an instance built-in needs an instance.
    EXPECT_FALSE(Variable_GetBuiltin(reinterpret_cast<CInstance*>(s), Id("x"), ARRAY_INDEX_NONE, &out));
}

TEST_F(EngineVariables, MotionVariablesStayConsistent)
{
    Write("x", RValue(10.0));
    EXPECT_EQ(m_inst->m_x, 10.0f);
    // Moving the instance makes its bounding box stale; the flag is what tells later readers to
    // compute it again.
    EXPECT_TRUE(m_inst->m_instanceFlags & INST_BBOX_DIRTY);

    Write("speed", RValue(4.0));
    // 450 wraps to 450 - 360 = 90, which points up. The y axis grows downwards, so speed 4 becomes
    // vspeed -4. hspeed is compared exactly, so a tiny remainder from the cosine of 90 degrees
    // would fail.
    Write("direction", RValue(450.0));
    EXPECT_EQ(ReadNum("direction"), 90.0);
    EXPECT_EQ(ReadNum("hspeed"), 0.0);
    EXPECT_EQ(ReadNum("vspeed"), -4.0);

    // Writing one component recomputes speed and direction from both: (3, -4) has length 5 and
    // angle atan2(4, 3), about 53.13 degrees.
    Write("hspeed", RValue(3.0));
    EXPECT_EQ(ReadNum("speed"), 5.0);
    EXPECT_NEAR(ReadNum("direction"), 53.1301, 1e-3);

    // The same speed again leaves the components as they are.
    m_inst->m_hspeed = 100;
    // hspeed was changed behind the setter's back, so a setter that recomputed the components from
    // speed and direction would put it back to 3. It stays at 100 because 5 is already the stored
    // speed.
    Write("speed", RValue(5.0));
    EXPECT_EQ(ReadNum("hspeed"), 100.0);

    Write("vspeed", RValue(0.0));
    // With vspeed at 0 the whole motion is hspeed, so -2 means speed 2 to the left and not a
    // negative speed.
    Write("hspeed", RValue(-2.0));
    EXPECT_EQ(ReadNum("direction"), 180.0);
    EXPECT_EQ(ReadNum("speed"), 2.0);
}

TEST_F(EngineVariables, FlagsFollowTheirRoundingRules)
{
    // The rows run on one instance and its flags carry over from row to row, so a row checks the
    // value just written and not a fresh default.
    struct Row
    {
        const char* name;
        double value;
        double read;
    };
    // visible, solid and persistent: the float rounded, set when not 0;
    // timeline flags: set when the rounded value is greater than 0.5.
    const Row rows[] = {
        {"solid", 0.4, 0},
        {"solid", 0.6, 1},
        {"solid", 0, 0},
        {"visible", 0.5, 0},
        {"visible", 1.5, 1},
        {"visible", -0.6, 1},
        {"persistent", 0.5, 0},
        {"persistent", 2.5, 1},
        {"persistent", -3, 1},
        {"timeline_running", 0.5, 0},
        {"timeline_running", 0.6, 1},
        {"timeline_running", -1, 0},
        {"timeline_loop", 1.5, 1},
        {"timeline_loop", 0.4, 0},
        {"drawn_by_sequence", 0, 0},
        {"drawn_by_sequence", 1, 1},
    };
    for (const Row& r : rows)
    {
        // Halves round to the even number: 0.5 gives 0 and clears, 1.5 gives 2 and sets. -0.6
        // gives -1, which sets visible as it is not 0, while -1 leaves timeline_running clear as
        // it is not above 0.5.
        ASSERT_TRUE(Write(r.name, RValue(r.value))) << r.name;
        EXPECT_EQ(ReadNum(r.name), r.read) << r.name << " = " << r.value;
    }
    // Any kind is converted.
    ASSERT_TRUE(Write("visible", Text("0")));
    // The last row for visible left it at 1, so the 0 can only come from the converted string.
    EXPECT_EQ(ReadNum("visible"), 0.0);
}

TEST_F(EngineVariables, AlarmsTruncateAndSendStrayIndicesToAlarmZero)
{
    // Values are cut towards zero, 7.9 to 7 and -2.5 to -2, where most integer setters tested here
    // round. Indices 3 and 11 are kept; 20, -1 and no index at all end up at alarm 0.
    const struct
    {
        int32_t writeIndex;
        double value;
        int32_t alarm;
        int32_t expected;
    } rows[] = {
        {3, 7.9, 3, 7}, {11, -2.5, 11, -2}, {20, 5, 0, 5}, {-1, 6, 0, 6}, {ARRAY_INDEX_NONE, 8, 0, 8},
    };
    for (const auto& r : rows)
    {
        ASSERT_TRUE(Write("alarm", RValue(r.value), r.writeIndex));
        EXPECT_EQ(m_inst->m_alarm[r.alarm], r.expected) << r.writeIndex;
        // The read uses the stray index again, so it passes only if getter and setter redirect it
        // to the same alarm.
        EXPECT_EQ(ReadNum("alarm", r.writeIndex), r.expected) << r.writeIndex;
    }
    // An alarm nobody has set reads -1; it also shows that the stray writes did not reach this
    // slot.
    EXPECT_EQ(ReadNum("alarm", 5), -1.0);
}

TEST_F(EngineVariables, ImageVariables)
{
    // A non-zero index set beforehand shows that image_single = -1 restores the speed to 1 and
    // leaves the frame alone.
    m_inst->m_imageIndex = 2;
    Write("image_single", RValue(-1.0));
    EXPECT_EQ(ReadNum("image_speed"), 1.0);
    EXPECT_EQ(ReadNum("image_index"), 2.0);
    EXPECT_EQ(ReadNum("image_single"), -1.0);
    // From 0 up, image_single picks the frame and stops the animation. Reading it gives the frame
    // while the speed is 0 and -1 while the speed is 1.
    Write("image_single", RValue(3.0));
    EXPECT_EQ(ReadNum("image_index"), 3.0);
    EXPECT_EQ(ReadNum("image_speed"), 0.0);
    EXPECT_EQ(ReadNum("image_single"), 3.0);
    Write("image_index", RValue(40.5)); // not wrapped
    EXPECT_EQ(ReadNum("image_index"), 40.5);

    Write("image_blend", RValue(double(0xFF00FF)));
    EXPECT_EQ(ReadNum("image_blend"), double(0xFF00FF));
    EXPECT_FALSE(m_inst->m_instanceFlags & INST_UNTRANSFORMED);
    // White is the neutral blend. The flag can come back because scale, angle and alpha still have
    // their defaults; each setter has to judge the whole set and not just its own value.
    Write("image_blend", RValue(double(0xFFFFFF)));
    EXPECT_TRUE(m_inst->m_instanceFlags & INST_UNTRANSFORMED);
    Write("image_alpha", RValue(0.5));
    EXPECT_FALSE(m_inst->m_instanceFlags & INST_UNTRANSFORMED);

    Write("image_xscale", RValue(2.0));
    EXPECT_EQ(ReadNum("image_xscale"), 2.0);
    // No sprite: no size, and sprite_index -1 is accepted.
    EXPECT_EQ(ReadNum("sprite_width"), 0.0);
    EXPECT_TRUE(Write("sprite_index", RValue(-1.0)));
    RValue sprite = Read("sprite_index");
    EXPECT_EQ(RValue_RefType(&sprite), REFTYPE_SPRITE);
    EXPECT_EQ(sprite.v32, -1);
    // No sprite with index 3 exists in this test, so the write raises an error. Only its presence
    // is checked, not its text.
    EXPECT_NE(RaisedBy([&] { Write("sprite_index", RValue(3.0)); }), "");
}

TEST_F(EngineVariables, PathAndTimelineReadFixedValuesUntilARecordExists)
{
    RValue path = Read("path_index");
    EXPECT_EQ(path.Kind(), VALUE_REF);
    EXPECT_EQ(RValue_RefType(&path), REFTYPE_PATH);
    EXPECT_EQ(path.v32, -1);
    const std::pair<const char*, double> before[] = {
        {"path_position", 0},   {"path_speed", 0},         {"path_scale", 1},      {"path_endaction", 0},
        {"timeline_index", -1}, {"timeline_position", -1}, {"timeline_speed", -1},
    };
    for (auto [name, value] : before)
        EXPECT_EQ(ReadNum(name), value) << name;
    // The reads above must answer with fixed values and create nothing, so an instance that uses
    // neither path nor timeline carries no record.
    EXPECT_EQ(m_inst->PathTimelineIfAny(), nullptr);

    // The first write creates the record, and from then on reads come from it. That changes
    // variables nobody wrote: path_scale goes from 1 to 0 and timeline_speed from -1 to 1.
    Write("path_speed", RValue(2.0));
    ASSERT_NE(m_inst->PathTimelineIfAny(), nullptr);
    EXPECT_EQ(ReadNum("path_scale"), 0.0); // made by a setter: scale 0
    EXPECT_EQ(ReadNum("timeline_speed"), 1.0);
    // The position is limited to 1, so 2 reads back as 1.
    Write("path_position", RValue(2.0));
    EXPECT_EQ(ReadNum("path_position"), 1.0);
    // Rounded to the even neighbour: 2.5 becomes 2, and 3.5 for timeline_index below becomes 4.
    Write("path_endaction", RValue(2.5));
    EXPECT_EQ(ReadNum("path_endaction"), 2.0);
    Write("timeline_index", RValue(3.5));
    EXPECT_EQ(ReadNum("timeline_index"), 4.0);
}

TEST_F(EngineVariables, DepthAndLayer)
{
    // Depth keeps its fraction, while the layer id below is cut from 7.9 to 7.
    Write("depth", RValue(-10.5));
    EXPECT_EQ(ReadNum("depth"), -10.5);
    EXPECT_EQ(ReadNum("layer"), -1.0);
    Write("layer", RValue(7.9));
    EXPECT_EQ(m_inst->m_layer, 7);
    EXPECT_EQ(ReadNum("layer"), -1.0); // on no layer
}

TEST_F(EngineVariables, PhysicsVariablesWithoutABody)
{
    // Without a body a read quietly gives undefined, but a write raises an error that names the
    // object.
    EXPECT_EQ(Read("phy_mass").Kind(), VALUE_UNDEFINED);
    EXPECT_EQ(Read("phy_collision_x", 0).Kind(), VALUE_UNDEFINED);
    EXPECT_EQ(RaisedBy([&] { Write("phy_rotation", RValue(1.0)); }),
              "Can not set the physics property for object \"obj_player\", as physics have not been enabled "
              "for this object.");
}

TEST_F(EngineVariables, ScoreLivesAndHealth)
{
    // Score is rounded with halves to even, so 3.5 and 2.5 go to 4 and 2, and -1.5 to -2.
    const std::pair<double, double> scores[] = {{3.5, 4}, {2.5, 2}, {-1.5, -2}, {7, 7}};
    for (auto [value, read] : scores)
    {
        ASSERT_TRUE(WriteGlobal("score", RValue(value)));
        EXPECT_EQ(GlobalNum("score"), read) << value;
    }

    // From the initial -1, lives = 0 runs nothing; from 3 it runs "no more lives" once.
    EXPECT_EQ(GlobalNum("lives"), -1.0);
    // The event needs a step from above zero to zero or below. The start value of -1 is not above
    // zero, so nothing runs.
    WriteGlobal("lives", RValue(0.0));
    EXPECT_EQ(g_NoMoreLives, 0);
    WriteGlobal("lives", RValue(3.0));
    WriteGlobal("lives", RValue(0.0));
    EXPECT_EQ(g_NoMoreLives, 1);
    // Already at zero, so writing zero again is no new crossing.
    WriteGlobal("lives", RValue(0.0));
    EXPECT_EQ(g_NoMoreLives, 1);
    WriteGlobal("lives", RValue(1.4)); // 1 ...
    // The rounded values are what is compared: 1.4 is stored as 1 and 0.5 as 0, which makes a
    // second crossing.
    WriteGlobal("lives", RValue(0.5)); // ... to 0
    EXPECT_EQ(g_NoMoreLives, 2);

    EXPECT_EQ(GlobalNum("health"), 100.0);
    // Health follows the same crossing rule from its start value of 100, but keeps its fraction,
    // as the 0.25 below shows.
    WriteGlobal("health", RValue(-5.0));
    EXPECT_EQ(g_NoMoreHealth, 1);
    WriteGlobal("health", RValue(0.25)); // from below zero: nothing
    EXPECT_EQ(GlobalNum("health"), 0.25);
    EXPECT_EQ(g_NoMoreHealth, 1);

    WriteGlobal("show_score", RValue(0.5));
    EXPECT_EQ(GlobalNum("show_score"), 0.0);
    // The write also marks the setting as changed by the game, apart from the value it stores.
    EXPECT_TRUE(g_RunGlobals.showScoreChanged);
    WriteGlobal("show_lives", RValue(0.6));
    EXPECT_EQ(GlobalNum("show_lives"), 1.0);

    RValue caption = ReadGlobal("caption_lives");
    EXPECT_STREQ(RValue_StringOrEmpty(&caption), "Lives: ");
    WriteGlobal("caption_lives", Text("Ships: "));
    caption = ReadGlobal("caption_lives");
    EXPECT_STREQ(RValue_StringOrEmpty(&caption), "Ships: ");
    WriteGlobal("caption_lives", RValue(3.0)); // not a string: kept
    caption = ReadGlobal("caption_lives");
    EXPECT_STREQ(RValue_StringOrEmpty(&caption), "Ships: ");
}

TEST_F(EngineVariables, RoomVariables)
{
    // First and last go by place in the room order, not by number: 4 is first although 2 is
    // smaller. The order is emptied again before real rooms are added.
    g_RoomOrder = {4, 2, 9};
    RValue first = ReadGlobal("room_first"), last = ReadGlobal("room_last");
    EXPECT_EQ(RValue_RefType(&first), REFTYPE_ROOM);
    EXPECT_EQ(first.v32, 4);
    EXPECT_EQ(last.v32, 9);
    g_RoomOrder.clear();

    for (int i = 0; i < 3; ++i)
        Room_Add();
    // Three rooms were added, numbered 0 to 2, so 2 is the highest valid one and 3 is the missing
    // one tried below. The write only records the wish in PendingRoom; m_room stays current, which
    // the checks on its backgrounds and views rely on.
    WriteGlobal("room", RValue(2.0));
    EXPECT_EQ(PendingRoom, 2);
    PendingRoom = PENDING_ROOM_QUIT; // a quitting game does not change rooms
    WriteGlobal("room", RValue(2.0));
    EXPECT_EQ(PendingRoom, PENDING_ROOM_QUIT);
    PendingRoom = PENDING_ROOM_NONE;
    // A room that does not exist is an error, and the game quits.
    EXPECT_EQ(RaisedBy([] { WriteGlobal("room", RValue(3.0)); }), "Unexisting room number: 3");
    EXPECT_EQ(PendingRoom, PENDING_ROOM_QUIT);
    PendingRoom = PENDING_ROOM_NONE;

    {
        // The capture lasts only for this block, so output of the later steps is not caught.
        ConsoleCapture console;
        WriteGlobal("transition_kind", RValue(3.0));
        EXPECT_EQ(console.debug.Text(), "BUG: Room transitions don't function well - setting to 0 - look at "
                                      "Variable_BuiltIn SV_TransitionKind() .\n");
    }
    EXPECT_EQ(GlobalNum("transition_kind"), 0.0);
    // The write is accepted but has no effect: the steps still read 0.
    WriteGlobal("transition_steps", RValue(10.0));
    EXPECT_EQ(GlobalNum("transition_steps"), 0.0);

    WriteGlobal("room_width", RValue(800.5));
    EXPECT_EQ(GlobalNum("room_width"), 800.0);
    WriteGlobal("room_caption", Text("Level 1"));
    EXPECT_EQ(GlobalText("room_caption"), "Level 1");
    // A value that is not a string empties the room caption, whereas caption_lives keeps its old
    // text in that case.
    WriteGlobal("room_caption", RValue(1.0));
    EXPECT_EQ(GlobalText("room_caption"), "");

    // One variable under two names; slots outside 0..7 address slot 0.
    WriteGlobal("background_colour", RValue(255.0));
    EXPECT_EQ(GlobalNum("background_color"), 255.0);
    WriteGlobal("background_x", RValue(5.0), 9);
    EXPECT_EQ(m_room.m_backgrounds[0].x, 5.0f);
    WriteGlobal("background_visible", RValue(0.6), 3);
    EXPECT_EQ(GlobalNum("background_visible", 3), 1.0);
    m_room.m_views[0].viewX = 12;
    EXPECT_EQ(GlobalNum("view_xview", -1), 12.0);
    // Slot 7 is the last one that exists, so it is written itself and not redirected to slot 0.
    WriteGlobal("view_wport", RValue(2.5), 7);
    EXPECT_EQ(m_room.m_views[7].portW, 2);
    WriteGlobal("view_camera", RValue(3.0), 1);
    EXPECT_EQ(GlobalNum("view_camera", 1), 3.0);

    CInstance* second = m_room.AddNewInstance(0, 0, PLAYER);
    EXPECT_EQ(GlobalNum("instance_count"), 2.0);
    // The index follows the order in which the instances were added. An index outside the list, 2
    // or -1 here, reads -4.
    EXPECT_EQ(GlobalNum("instance_id", 0), m_inst->m_id);
    EXPECT_EQ(GlobalNum("instance_id", 1), second->m_id);
    EXPECT_EQ(GlobalNum("instance_id", 2), -4.0);
    EXPECT_EQ(GlobalNum("instance_id", -1), -4.0);
    // Drops the rooms added above; m_room belongs to the fixture and is cleared in TearDown.
    Room_FreeAll();
}

TEST_F(EngineVariables, RoomVariablesWithoutARoom)
{
    Room_SetCurrent(nullptr);
    // The answers without a room differ by variable: most are -1, but background_width and
    // view_camera give 0 and instance_id gives the same -4 as for an index out of range.
    const std::pair<const char*, double> reads[] = {
        {"room_width", -1},   {"instance_count", -1}, {"background_width", 0}, {"view_camera", 0},
        {"view_current", -1}, {"view_xview", -1},     {"background_x", -1},    {"instance_id", -4},
    };
    for (auto [name, value] : reads)
        EXPECT_EQ(GlobalNum(name), value) << name;
    EXPECT_EQ(GlobalText("room_caption"), "");
    // Writes without a room report success, so a script that sets them at such a time goes on
    // without an error.
    for (const char* name : {"room_width", "room_caption", "room_persistent", "background_x", "view_xview",
                             "view_camera", "view_surface_id"})
        EXPECT_TRUE(WriteGlobal(name, RValue(5.0))) << name;
    Room_Add();
    Room_Add();
    // Changing rooms needs no current room, only that the wanted one exists; of the two added, 1
    // is the second.
    WriteGlobal("room", RValue(1.0));
    EXPECT_EQ(PendingRoom, 1);
    Room_FreeAll();
}

TEST_F(EngineVariables, RoomSpeed)
{
    // With this set the speed is kept in the game clock and not in the room.
    g_Header.newGeneration = true;
    // 0.4 is refused although it is above zero, while 0.6 is accepted and kept with its fraction.
    EXPECT_EQ(RaisedBy([] { WriteGlobal("room_speed", RValue(0.4)); }),
              "Trying to set the room speed to a value <= 0.");
    ASSERT_TRUE(WriteGlobal("room_speed", RValue(0.6)));
    EXPECT_EQ(g_GameClock.GetFPS(), 0.6);
    EXPECT_EQ(GlobalNum("room_speed"), 0.6);
    ASSERT_TRUE(WriteGlobal("room_speed", RValue(60.0)));
    EXPECT_EQ(GlobalNum("room_speed"), 60.0);

    // Older data files keep the speed in the room, truncated.
    g_Header.newGeneration = false;
    ASSERT_TRUE(WriteGlobal("room_speed", RValue(30.7)));
    EXPECT_EQ(m_room.m_speed, 30);
    // The getter still answers from the clock, so it gives the 60 written earlier and not the 30
    // now stored in the room.
    EXPECT_EQ(GlobalNum("room_speed"), 60.0);
}

TEST_F(EngineVariables, ArgumentsOfTheRunningScript)
{
    RValue args[2] = {RValue(10.0), RValue(20.0)};
    // Stands in for a running script with two arguments. The array is on this test's stack and
    // TearDown drops the pointer.
    g_VMArgs = args;
    g_VMArgCount = 2;
    EXPECT_EQ(GlobalNum("argument_count"), 2.0);
    EXPECT_EQ(GlobalNum("argument1"), 20.0);
    EXPECT_EQ(GlobalNum("argument", 0), 10.0);
    // The two forms differ past the passed arguments: argument2 reads undefined, while argument[2]
    // raises an error.
    EXPECT_EQ(ReadGlobal("argument2").Kind(), VALUE_UNDEFINED);
    EXPECT_EQ(RaisedBy([] { ReadGlobal("argument", 2); }),
              "illegal access of argument, argument is not provided to script");

    WriteGlobal("argument", RValue(5.0), 20); // writes argument 0
    EXPECT_EQ(args[0].val, 5.0);
    WriteGlobal("argument1", RValue(6.0));
    EXPECT_EQ(GlobalNum("argument", 1), 6.0);
    // Past the passed arguments there is nothing to write.
    EXPECT_TRUE(WriteGlobal("argument5", RValue(1.0)));
    // The write to argument5 reported success but stored nothing, and in particular did not extend
    // the argument list.
    EXPECT_EQ(ReadGlobal("argument5").Kind(), VALUE_UNDEFINED);
}

// In byte code the argument built-ins read the running frame's arguments:
// the run's own, a called script's, a run that a built-in starts from that
// script, and the caller's again after the return (over an int32 item too).
namespace
{
// The native function that starts the nested run captures nothing, so this pointer is how it finds
// the code. It refers to a local of the test and is cleared at the test's end.
AssembledCode* g_NestedRun = nullptr;
} // namespace

TEST_F(EngineVariables, ArgumentsOfTheRunningScriptInByteCode)
{
    using namespace bc;
    const int32_t count = Id("argument_count");
    // The nested run: return argument_count + argument1.
    ByteCodeAssembler nested;
    // The nested run is given no arguments of its own and sees those of the script that started
    // it: count 3 plus argument1, which is 2, makes 5.
    nested.PushBuiltin(count).PushBuiltin(Id("argument1")).Bin(ADD, V, V).Ret(V);
    AssembledCode nestedCode(nested.Finish(), "gml_Nested");
    g_NestedRun = &nestedCode;
    int32_t runNested = -1;
    // Looked up first so that running the test again in one process does not add the function
    // twice.
    if (!Function_Find("vmtest_run_nested", &runNested))
    {
        Function_Add(
            "vmtest_run_nested",
            [](RValue& result, CInstance*, CInstance*, int, RValue*)
            { Code_Execute(nullptr, nullptr, g_NestedRun->code, result, 0); },
            0, false);
        Function_Find("vmtest_run_nested", &runNested);
    }
    // script 0 (a, b, c): argument_count * 100 + argument2 + argument0 + the nested run's
    ByteCodeAssembler callee;
    callee.PushBuiltin(count).PushI(100).Bin(MUL, I, V).PushBuiltin(Id("argument2")).Bin(ADD, V, V);
    callee.PushBuiltin(Id("argument0")).Bin(ADD, V, V).Call(runNested, 0).Bin(ADD, V, V).Ret(V);
    AssembledScripts scripts;
    scripts.Load({{callee.Finish(), 3}});
    // Called with (1, 2, 4): 300 for the count, 4 for argument2, 1 for argument0 and 5 from the
    // nested run, 310 together. The factor 100 makes a wrong count stand out from a wrong
    // argument.
    const double fromCallee = 3 * 100 + 4 + 1 + (3 + 2);
    struct Case
    {
        const char* what;
        bool overInt32; // the int32 1 under the call's arguments
        double expected;
    };
    const Case cases[] = {
        {"a plain call", false, 2 + fromCallee + 20},
        {"a call over an int32 item", true, 1 + 2 + fromCallee + 20},
    };
    for (const Case& c : cases)
    {
        // argument_count + script0(1, 2, 4) + argument1
        ByteCodeAssembler a;
        // This item stays on the stack below the call for its whole length and is added in only at
        // the end. It differs in type from the variables above it, so restoring the caller's frame
        // has to cope with mixed items.
        if (c.overInt32) a.PushI(1);
        a.PushBuiltin(count);
        // Arguments are pushed last first, so 4, 2, 1 arrive as argument0 = 1, argument1 = 2 and
        // argument2 = 4. The number 100000 calls script 0.
        a.PushD(4).Conv(D, V).PushD(2).Conv(D, V).PushD(1).Conv(D, V).Call(100000, 3).Bin(ADD, V, V);
        // Read after the return, this must be the caller's 20 again; the callee's argument1 would
        // give 2. The plain case thus ends at 2 + 310 + 20 = 332 and the other at 333.
        a.PushBuiltin(Id("argument1")).Bin(ADD, V, V);
        if (c.overInt32) a.Bin(ADD, V, I);
        a.Ret(V);
        std::vector<RValue> args{RValue(10.0), RValue(20.0)};
        VMRun r = VMTest_Run(a, &args);
        ASSERT_FALSE(r.Failed()) << c.what << ": " << r.error;
        EXPECT_EQ(r.value.val, c.expected) << c.what;
        // Past the run the arguments are what they were before it.
        EXPECT_EQ(g_VMArgCount, 0) << c.what;
    }
    g_NestedRun = nullptr;
}

TEST_F(EngineVariables, Constants)
{
    const double nan = GlobalNum("NaN");
    EXPECT_TRUE(std::isnan(nan));
    RValue n = ReadGlobal("NaN");
    // isnan accepts many bit patterns; this pins the exact one, the positive quiet NaN.
    EXPECT_EQ(uint64_t(n.v64), 0x7FF8000000000000ull);
    EXPECT_GT(GlobalNum("infinity"), 1e308);
    EXPECT_TRUE(std::isinf(GlobalNum("infinity")));
    EXPECT_EQ(ReadGlobal("undefined").Kind(), VALUE_UNDEFINED);
    RValue p = ReadGlobal("pointer_null");
    EXPECT_EQ(p.Kind(), VALUE_PTR);
    EXPECT_EQ(p.ptr, nullptr);
    p = ReadGlobal("pointer_invalid");
    EXPECT_EQ(p.Kind(), VALUE_PTR);
    EXPECT_EQ(reinterpret_cast<intptr_t>(p.ptr), -1);

    // The header field is the reverse of the variable: 0 there reads as debug_mode 1.
    g_Header.debugOff = 0;
    EXPECT_EQ(GlobalNum("debug_mode"), 1.0);
    g_Header.debugOff = 1;
    EXPECT_EQ(GlobalNum("debug_mode"), 0.0);

    // Kept so that it can be written back at the end. The fixture does not reset this setting, and
    // the check for 1024 would fail on a second run in the same process.
    const RValue pageSize = ReadGlobal("font_texture_page_size");
    EXPECT_EQ(pageSize.v64, 1024); // until a game sets it
    WriteGlobal("font_texture_page_size", RValue(512.0));
    RValue size = ReadGlobal("font_texture_page_size");
    EXPECT_EQ(size.Kind(), VALUE_INT64);
    EXPECT_EQ(size.v64, 512);
    WriteGlobal("font_texture_page_size", RValue(double(pageSize.v64)));

    RValue surface = ReadGlobal("application_surface");
    EXPECT_EQ(RValue_RefType(&surface), REFTYPE_SURFACE);
}

TEST_F(EngineVariables, ErrorStateAndEvent)
{
    // Here 0.5 already counts as true, unlike show_score, where 0.5 reads back as 0.
    WriteGlobal("error_occurred", RValue(0.5));
    EXPECT_EQ(GlobalNum("error_occurred"), 1.0);
    WriteGlobal("error_occurred", RValue(0.4));
    EXPECT_EQ(GlobalNum("error_occurred"), 0.0);
    WriteGlobal("error_last", Text("oops"));
    EXPECT_EQ(GlobalText("error_last"), "oops");
    WriteGlobal("error_last", Text(""));
    EXPECT_EQ(GlobalNum("event_action"), 0.0);
}

TEST(EngineVariableText, DirectoriesEndInASeparator)
{
    // A separator is added only where the path does not end in one. A closing backslash counts
    // too, so the last row gets no slash, and an empty path becomes a lone slash.
    const std::pair<const char*, const char*> rows[] = {
        {"", "/"},
        {"/games/x", "/games/x/"},
        {"/games/x/", "/games/x/"},
        {"c:\\games\\", "c:\\games\\"},
    };
    for (auto [path, text] : rows)
    {
        RValue out;
        Variable_ReturnDirectory(&out, path);
        EXPECT_STREQ(RValue_StringOrEmpty(&out), text) << path;
    }
}
} // namespace
