// The link record: the name tables the engine resolves while it loads the
// data file, and the code table whose order is the data file's code indices.
#include "Compiled.h"

#include <iterator>

// The compiled functions in code-table order: kind (S script, E event), name.
#define SHOOTER_CODE_TABLE(X)                                                                                  \
    X(S, tsl_GlobalScript_updatePowLevel)                                                                      \
    X(S, tsl_Script_updatePowLevel)                                                                            \
    X(S, tsl_GlobalScript_scr_sine)                                                                            \
    X(S, tsl_Script_sine_wave)                                                                                 \
    X(S, tsl_Script_sine_between)                                                                              \
    X(E, tsl_Object_BasicEnemy_Create_0)                                                                       \
    X(E, tsl_Object_BasicEnemy_Destroy_0)                                                                      \
    X(E, tsl_Object_BasicEnemy_Step_0)                                                                         \
    X(E, tsl_Object_objPowMeterOP_Create_0)                                                                    \
    X(E, tsl_Object_objPowMeterOP_Other_7)                                                                     \
    X(E, tsl_Object_objSineEnemyNoPow_Step_0)                                                                  \
    X(E, tsl_Object_objPowMeterActive_Create_0)                                                                \
    X(E, tsl_Object_objPowMeterActive_Other_7)                                                                 \
    X(E, tsl_Object_objWarningTest_Create_0)                                                                   \
    X(E, tsl_Object_objWarningTest_Destroy_0)                                                                  \
    X(E, tsl_Object_objWarningTest_Alarm_0)                                                                    \
    X(E, tsl_Object_objWarningTest_Alarm_1)                                                                    \
    X(E, tsl_Object_objWarningTest_Step_0)                                                                     \
    X(E, tsl_Object_objWarningTest_Draw_73)                                                                    \
    X(E, tsl_Object_objExplosion_Create_0)                                                                     \
    X(E, tsl_Object_objEnding_Create_0)                                                                        \
    X(E, tsl_Object_objEnding_Alarm_0)                                                                         \
    X(E, tsl_Object_objEnding_Alarm_1)                                                                         \
    X(E, tsl_Object_objEnding_Draw_73)                                                                         \
    X(E, tsl_Object_objPow_Create_0)                                                                           \
    X(E, tsl_Object_objPow_Step_0)                                                                             \
    X(E, tsl_Object_objTripleEnemyPow_Destroy_0)                                                               \
    X(E, tsl_Object_BasicEnemyPowSilver_Destroy_0)                                                             \
    X(E, tsl_Object_objPlane_Create_0)                                                                         \
    X(E, tsl_Object_objBasicShot_Create_0)                                                                     \
    X(E, tsl_Object_objBasicShot_Step_0)                                                                       \
    X(E, tsl_Object_objBasicShot_Collision_BasicEnemy)                                                         \
    X(E, tsl_Object_objBasicShot_Collision_objDoubleEnemy)                                                     \
    X(E, tsl_Object_objBasicShot_Collision_objTripleEnemy)                                                     \
    X(E, tsl_Object_objBasicShot_Collision_objSineEnemy)                                                       \
    X(E, tsl_Object_objBasicShot_Collision_BasicEnemyPow)                                                      \
    X(E, tsl_Object_objBasicShot_Collision_objTripleEnemyPow)                                                  \
    X(E, tsl_Object_objBasicShot_Collision_BasicEnemyPowSilver)                                                \
    X(E, tsl_Object_objBasicShot_Collision_objSineEnemyNoPow)                                                  \
    X(E, tsl_Object_objBasicShot_Collision_objBoss)                                                            \
    X(E, tsl_Object_objBasicShot_Other_0)                                                                      \
    X(E, tsl_Object_objBasicShot_PreCreate_0)                                                                  \
    X(E, tsl_Object_objShip_Create_0)                                                                          \
    X(E, tsl_Object_objShip_Step_0)                                                                            \
    X(E, tsl_Object_objShip_Collision_BasicEnemy)                                                              \
    X(E, tsl_Object_objShip_Collision_objPow)                                                                  \
    X(E, tsl_Object_objShip_Keyboard_38)                                                                       \
    X(E, tsl_Object_objShip_Keyboard_40)                                                                       \
    X(E, tsl_Object_objShip_Keyboard_83)                                                                       \
    X(E, tsl_Object_objShip_Keyboard_87)                                                                       \
    X(E, tsl_Object_objShip_KeyPress_32)                                                                       \
    X(E, tsl_Object_objSineEnemy_Destroy_0)                                                                    \
    X(E, tsl_Object_objSineEnemy_Step_0)                                                                       \
    X(E, tsl_Object_objGameController_Create_0)                                                                \
    X(E, tsl_Object_objGameController_Step_0)                                                                  \
    X(E, tsl_Object_objGameController_Draw_73)                                                                 \
    X(E, tsl_Object_objGameController_KeyPress_27)                                                             \
    X(E, tsl_Object_objGameController_KeyPress_1)                                                              \
    X(E, tsl_Object_objTutorial_Create_0)                                                                      \
    X(E, tsl_Object_objTutorial_Alarm_0)                                                                       \
    X(E, tsl_Object_objTutorial_Draw_73)                                                                       \
    X(E, tsl_Object_objTutorial_KeyPress_1)                                                                    \
    X(E, tsl_Object_objPowMeter_Create_0)                                                                      \
    X(E, tsl_Object_BasicEnemyPow_Destroy_0)                                                                   \
    X(E, tsl_Object_objBoss_Create_0)                                                                          \
    X(E, tsl_Object_objBoss_Alarm_0)                                                                           \
    X(E, tsl_Object_objBoss_Alarm_1)                                                                           \
    X(E, tsl_Object_objBoss_Alarm_2)                                                                           \
    X(E, tsl_Object_objBoss_Alarm_3)                                                                           \
    X(E, tsl_Object_objBossDestroyed_Create_0)                                                                 \
    X(E, tsl_Object_objBossDestroyed_Alarm_0)                                                                  \
    X(E, tsl_Object_objBossDestroyed_Alarm_1)                                                                  \
    X(E, tsl_Object_objBossDestroyed_Alarm_2)                                                                  \
    X(E, tsl_Object_objBossDestroyed_Alarm_3)                                                                  \
    X(E, tsl_Object_objBossDestroyed_Alarm_4)                                                                  \
    X(E, tsl_Object_objBossDestroyed_Alarm_5)                                                                  \
    X(E, tsl_Object_objStoryController_Create_0)                                                               \
    X(E, tsl_Object_objStoryController_Alarm_0)                                                                \
    X(E, tsl_Object_objStoryController_Alarm_1)                                                                \
    X(E, tsl_Object_objStoryController_Draw_73)                                                                \
    X(E, tsl_Object_objStoryController_KeyPress_13)                                                            \
    X(E, tsl_Object_objStoryController_KeyPress_27)                                                            \
    X(E, tsl_Object_objStoryController_KeyPress_1)

namespace Shooter
{
#define SHOOTER_DECLARE_S(name) void name(CInstance* self, CInstance* other, RValue* result, int argc, RValue** args);
#define SHOOTER_DECLARE_E(name) void name(CInstance* self, CInstance* other);
#define SHOOTER_DECLARE(kind, name) SHOOTER_DECLARE_##kind(name)
SHOOTER_CODE_TABLE(SHOOTER_DECLARE)

namespace Var
{
VariableRefEntry CloseTutorialKey{"CloseTutorialKey", -1}, comboCount{"comboCount", -1}, credits{"credits", -1},
    creditsY{"creditsY", -1}, currenthost{"currenthost", -1}, isAlive{"isAlive", -1},
    isShooting{"isShooting", -1}, maxCombo{"maxCombo", -1}, particleShip{"particleShip", -1},
    ParticleTypeTruster{"ParticleTypeTruster", -1}, powLevel{"powLevel", -1},
    pressEnterTimer{"pressEnterTimer", -1}, pressEscTimer{"pressEscTimer", -1},
    shotPowLevel{"shotPowLevel", -1}, shotType{"shotType", -1}, showAlarm{"showAlarm", -1},
    ShowTutorial{"ShowTutorial", -1}, sine_between{"sine_between", -1}, sine_wave{"sine_wave", -1},
    sprIndexShot{"sprIndexShot", -1}, updatePowLevel{"updatePowLevel", -1};
VariableRefEntry visible{"visible", -1}, image_speed{"image_speed", -1}, hspeed{"hspeed", -1}, x{"x", -1},
    undefined{"undefined", -1}, image_xscale{"image_xscale", -1}, image_yscale{"image_yscale", -1},
    current_time{"current_time", -1}, ystart{"ystart", -1}, y{"y", -1}, room_width{"room_width", -1},
    room_height{"room_height", -1}, depth{"depth", -1}, speed{"speed", -1}, id{"id", -1};
} // namespace Var

namespace Fn
{
FunctionRefEntry sin{"sin", 0}, mean{"mean", 0}, audio_play_sound{"audio_play_sound", 0},
    instance_create_layer{"instance_create_layer", 0}, alarm_set{"alarm_set", 0},
    audio_stop_all{"audio_stop_all", 0}, draw_text_transformed{"draw_text_transformed", 0},
    instance_deactivate_object{"instance_deactivate_object", 0}, instance_exists{"instance_exists", 0},
    other{"@@Other@@", 0}, script_execute{"script_execute", 0}, updatePowLevel{"tsl_Script_updatePowLevel", 0},
    part_system_create_layer{"part_system_create_layer", 0}, part_type_create{"part_type_create", 0},
    part_type_shape{"part_type_shape", 0}, part_type_size{"part_type_size", 0},
    part_type_direction{"part_type_direction", 0}, part_type_life{"part_type_life", 0},
    part_type_gravity{"part_type_gravity", 0}, part_type_orientation{"part_type_orientation", 0},
    part_type_colour3{"part_type_colour3", 0}, part_particles_create{"part_particles_create", 0},
    string{"string", 0}, keyboard_clear{"keyboard_clear", 0}, window_center{"window_center", 0},
    window_set_fullscreen{"window_set_fullscreen", 0}, window_get_fullscreen{"window_get_fullscreen", 0},
    randomize{"randomize", 0}, floor{"floor", 0}, room_goto{"room_goto", 0}, string_concat{"string_concat", 0};
} // namespace Fn

namespace
{
VariableRefEntry* g_VariableRefs[] = {
    &Var::CloseTutorialKey, &Var::comboCount,    &Var::credits,      &Var::creditsY,
    &Var::currenthost,      &Var::isAlive,       &Var::isShooting,   &Var::maxCombo,
    &Var::particleShip,     &Var::ParticleTypeTruster, &Var::powLevel, &Var::pressEnterTimer,
    &Var::pressEscTimer,    &Var::shotPowLevel,  &Var::shotType,     &Var::showAlarm,
    &Var::ShowTutorial,     &Var::sine_between,  &Var::sine_wave,    &Var::sprIndexShot,
    &Var::updatePowLevel,
    &Var::visible,          &Var::image_speed,   &Var::hspeed,       &Var::x,
    &Var::undefined,        &Var::image_xscale,  &Var::image_yscale, &Var::current_time,
    &Var::ystart,           &Var::y,             &Var::room_width,   &Var::room_height,
    &Var::depth,            &Var::speed,         &Var::id,
    nullptr};
static_assert(std::size(g_VariableRefs) == kVariableRefCount + 1);

FunctionRefEntry* g_FunctionRefs[] = {
    &Fn::sin, &Fn::mean, &Fn::audio_play_sound, &Fn::instance_create_layer, &Fn::alarm_set, &Fn::audio_stop_all,
    &Fn::draw_text_transformed, &Fn::instance_deactivate_object, &Fn::instance_exists, &Fn::other,
    &Fn::script_execute, &Fn::updatePowLevel, &Fn::part_system_create_layer, &Fn::part_type_create,
    &Fn::part_type_shape, &Fn::part_type_size, &Fn::part_type_direction, &Fn::part_type_life,
    &Fn::part_type_gravity, &Fn::part_type_orientation, &Fn::part_type_colour3, &Fn::part_particles_create,
    &Fn::string, &Fn::keyboard_clear, &Fn::window_center, &Fn::window_set_fullscreen,
    &Fn::window_get_fullscreen, &Fn::randomize, &Fn::floor, &Fn::room_goto, &Fn::string_concat,
    nullptr};
static_assert(std::size(g_FunctionRefs) == kFunctionRefCount + 1);

// Each function's own reference: its name and, as stored, 100000 + its index.
#define SHOOTER_OWN_REF(kind, name) FunctionRefEntry{#name, 0},
FunctionRefEntry g_OwnRefs[] = {SHOOTER_CODE_TABLE(SHOOTER_OWN_REF)};
static_assert(std::size(g_OwnRefs) == kCodeCount);

#define SHOOTER_ENTRY(kind, name) CompiledFunctionEntry{#name, reinterpret_cast<void (*)()>(&name), nullptr},
CompiledFunctionEntry g_CodeTable[] = {SHOOTER_CODE_TABLE(SHOOTER_ENTRY)};
static_assert(std::size(g_CodeTable) == kCodeCount);

// Every code index the game names is a number in the data file; the ones the
// code must agree on are checked here as well as by the tests.
static_assert(std::size(Assets::kPowMeterSegments) == 6);
static_assert(Assets::kPowMeterSegments[0] == 100022 && Assets::kPowMeterSegments[5] == 100027);
static_assert(Assets::OBJ_BasicEnemy == 0 && Assets::OBJ_objWarningTest == 4 && Assets::OBJ_objExplosion == 5 &&
              Assets::OBJ_objEnding == 6 && Assets::OBJ_objPow == 7 && Assets::OBJ_objBasicShot == 12 &&
              Assets::OBJ_objShip == 14 && Assets::OBJ_objBoss == 21 && Assets::OBJ_objBossDestroyed == 22);
static_assert(Assets::ROOM_rmGame == 2);

struct TablesInit
{
    TablesInit()
    {
        for (int32_t i = 0; i < kCodeCount; ++i)
        {
            g_OwnRefs[i].id = 100000 + i;
            g_CodeTable[i].ref = &g_OwnRefs[i];
        }
    }
} g_TablesInit;
} // namespace

void Link(CodeLinkRecord* record)
{
    record->data = nullptr;
    record->dataSize = 45077922; // not read while data is null
    record->globalCount = kGlobalVariableCount;
    record->instanceCount = kInstanceVariableCount;
    record->functionCount = kCodeCount;
    record->variables = g_VariableRefs;
    record->functions = g_FunctionRefs;
    record->code = g_CodeTable;
    record->stackHead = &g_pStackTrace;
}

const CompiledFunctionEntry* CodeTable()
{
    return g_CodeTable;
}
} // namespace Shooter
