#pragma once
#include "Orvane.h"

#include "Files/Run/Run_Score.h"

// The family registrars, each in its Function_<Family>.cpp, which composes
// the family from its areas' runs.
void File_RegisterFunctions();
void Function_Game_Register();
void Function_Interaction_Register();
void Graphics3D_RegisterFunctions();
void Graphics_RegisterFunctions();
void Math_RegisterBuiltins();
void Misc_RegisterBuiltins();
void Particle_RegisterFunctions();
void Resource_RegisterFunctions();

void Time_RegisterBuiltins();
void DS_RegisterFunctions();
void Audio_RegisterFunctions();
void Physics_RegisterFunctions();
void Gamepad_Register();
void Buffer_RegisterFunctions();
void Network_RegisterFunctions();
void Shader_RegisterFunctions();
void Tolvo_RegisterBuiltins();
void Rollback_RegisterFunctions();

// The built-in families in id order: start-up logs each label and runs its
// registrars in turn, so every built-in's id is its place in this list and in
// its family's registrar (Function_<Family>.cpp), which compiled games bind to.
//
// "HighScore.." registers no built-in: its step reads the high-score table,
// so that the table is loaded once per run before any script can ask for it.
// A built-in that no family orders goes at the end of the last family's
// registrar (Rollback_RegisterFunctions): there it takes the next free id
// and moves none that compiled games have bound.
inline constexpr BuiltinCategory kBuiltinFamilies[] = {
    {"HighScore..", {Score_Load}},
    {"Game..", {Function_Game_Register}},
    {"Math..", {Math_RegisterBuiltins}},
    {"Graphic..", {Graphics_RegisterFunctions}},
    {"Action..", {}},
    {"File..", {File_RegisterFunctions}},
    {"Resource..", {Resource_RegisterFunctions}},
    {"Interaction..", {Function_Interaction_Register}},
    {"3D..", {Graphics3D_RegisterFunctions}},
    {"Particle..", {Particle_RegisterFunctions}},
    {"Misc..", {Misc_RegisterBuiltins}},
    {"Time..", {Time_RegisterBuiltins}},
    {"DS..", {DS_RegisterFunctions}},
    {"Sound..", {Audio_RegisterFunctions}},
    {"Physics..", {Physics_RegisterFunctions}},
    {"Gamepad..", {Gamepad_Register}},
    {"Buffers..", {Buffer_RegisterFunctions}},
    {"Networking..", {Network_RegisterFunctions}},
    {"Shaders..", {Shader_RegisterFunctions}},
    {"Tolvo..", {Tolvo_RegisterBuiltins}},
    {"Multiplayer..", {Rollback_RegisterFunctions}},
};
