#pragma once
#include "Orvane.h"

#include "Files/Buffer/Buffer_Init.h"
#include "Files/Function/Function_Init.h"
#include "Files/Graphics/Draw_Init.h"
#include "Files/Graphics_API/Graphics_Init.h"
#include "Files/IO/IO_Init.h"
#include "Files/IO/LoadSaveFOpen.h"
#include "Files/Networking/Network_Init.h"
#include "Files/Object/Object_Init.h"
#include "Files/Particle/Particle_Init.h"
#include "Files/Physics/Physics_Init.h"
#include "Files/Room/Room_Init.h"
#include "Files/Run/Run_Score.h"
#include "Files/Sound/Audio_Init.h"
#include "Files/Sprite/Sprite_Init.h"
#include "Files/Support/Support_Data_Structures.h"
#include "multiplayer/Rollback_Init.h"
#include "wallpaper/Wallpaper.h"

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
