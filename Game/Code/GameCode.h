#pragma once
// The shooter's compiled code as the engine sees it: the link record that
// hands the code table, the name tables and the stack-trace head to the
// engine at start-up. The program's GameCode_Link calls Shooter_Link; tests
// hand Shooter_Link to the headless harness.
//
// The name tables below are the one list of what the code names: the
// declarations, the record's tables and every count are made from them, so
// a variable is added by adding its line (and the code that uses it).
#include "Files/Runner/LoadGame.h"
#include "GameAssets.h"

#include <cstdint>

// The game's own variables, in the record's order. The loader registers all
// of them as global names first; each is used as a global or as an instance
// variable of the objects named.
#define SHOOTER_GAME_VARIABLES(X)                                                                            \
    X(CloseTutorialKey)    /* global: the tutorial prompt's blink state */                                   \
    X(comboCount)          /* global: enemies destroyed in a row */                                          \
    X(credits)             /* global: the ending's credits text */                                           \
    X(creditsY)            /* global: the credits' y position */                                             \
    X(currenthost)         /* objShip: the last shot it created */                                           \
    X(isAlive)             /* global: 1 while the ship lives */                                              \
    X(isShooting)          /* global: 1 while the shot is out and the ship may not fire */                   \
    X(maxCombo)            /* global: the best combo of the run */                                           \
    X(particleShip)        /* global: the thruster's particle system */                                      \
    X(ParticleTypeTruster) /* global: the thruster's particle type */                                        \
    X(powLevel)            /* global: the power level */                                                     \
    X(pressEnterTimer)     /* global: the story prompt's blink state */                                      \
    X(pressEscTimer)       /* global: the ending prompt's blink state */                                     \
    X(shotPowLevel)        /* global: the last shot's power; objBasicShot: its remaining power */            \
    X(shotType)            /* objBasicShot: its weapon name */                                               \
    X(showAlarm)           /* global: the warning's blink state */                                           \
    X(ShowTutorial)        /* global: the tutorial is on screen */                                           \
    X(sine_between)        /* global: method bound to the script */                                          \
    X(sine_wave)           /* global: method bound to the script */                                          \
    X(sprIndexShot)        /* global: the next shot's weapon name */                                         \
    X(updatePowLevel)      /* global: method bound to the script */

// The engine's built-in variables the code names, after the game's own.
#define SHOOTER_BUILTIN_VARIABLES(X)                                                                         \
    X(visible)                                                                                               \
    X(image_speed)                                                                                           \
    X(hspeed)                                                                                                \
    X(x)                                                                                                     \
    X(undefined)                                                                                             \
    X(image_xscale)                                                                                          \
    X(image_yscale)                                                                                          \
    X(current_time)                                                                                          \
    X(ystart)                                                                                                \
    X(y)                                                                                                     \
    X(room_width)                                                                                            \
    X(room_height)                                                                                           \
    X(depth)                                                                                                 \
    X(speed)                                                                                                 \
    X(id)

// The functions the code calls by id, in the record's order: X(name) where
// the name is the function's own, N(name, text) where it is not.
#define SHOOTER_FUNCTIONS(X, N)                                                                              \
    X(sin)                                                                                                   \
    X(mean)                                                                                                  \
    X(audio_play_sound)                                                                                      \
    X(instance_create_layer)                                                                                 \
    X(alarm_set)                                                                                             \
    X(audio_stop_all)                                                                                        \
    X(draw_text_transformed)                                                                                 \
    X(instance_deactivate_object)                                                                            \
    X(instance_exists)                                                                                       \
    N(other, "@@Other@@")                                                                                    \
    X(script_execute)                                                                                        \
    N(updatePowLevel, "tsl_Script_updatePowLevel")                                                           \
    X(part_system_create_layer)                                                                              \
    X(part_type_create)                                                                                      \
    X(part_type_shape)                                                                                       \
    X(part_type_size)                                                                                        \
    X(part_type_direction)                                                                                   \
    X(part_type_life)                                                                                        \
    X(part_type_gravity)                                                                                     \
    X(part_type_orientation)                                                                                 \
    X(part_type_colour3)                                                                                     \
    X(part_particles_create)                                                                                 \
    X(string)                                                                                                \
    X(keyboard_clear)                                                                                        \
    X(window_center)                                                                                         \
    X(window_set_fullscreen)                                                                                 \
    X(window_get_fullscreen)                                                                                 \
    X(randomize)                                                                                             \
    X(floor)                                                                                                 \
    X(room_goto)                                                                                             \
    X(string_concat)

namespace Shooter
{
#define SHOOTER_COUNT(...) +1
// The record's global and instance counts are both this: the game's own names.
constexpr int32_t kGameVariableCount = 0 SHOOTER_GAME_VARIABLES(SHOOTER_COUNT);
constexpr int32_t kVariableRefCount = kGameVariableCount + 0 SHOOTER_BUILTIN_VARIABLES(SHOOTER_COUNT);
constexpr int32_t kFunctionRefCount = 0 SHOOTER_FUNCTIONS(SHOOTER_COUNT, SHOOTER_COUNT);
#undef SHOOTER_COUNT
// The code table is the manifest's: its order is the data file's code indices.
constexpr int32_t kCodeCount = Assets::kCodeCount;

// Fills every field of the record (the data file is read from disk).
void Link(CodeLinkRecord* record);

// The code table, for tests that check it against the manifest.
const CompiledFunctionEntry* CodeTable();
} // namespace Shooter
