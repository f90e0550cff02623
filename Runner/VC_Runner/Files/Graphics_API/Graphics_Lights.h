#pragma once
#include <cstdint>

// The script side of the light table: what draw_light_get reads and game
// shaders receive as uniforms. The device side is g_Lights (Graphics.h),
// from which the lit built-in program's constant block is built.
struct ScriptLight
{
    float enabled = 0.0f;
    uint32_t type = 0; // 0 directional, 1 point
    float direction[4] = {};
    float posRange[4] = {};
    float colour[4] = {};
};
extern ScriptLight g_ScriptLights[8];
extern uint32_t g_ScriptAmbient; // as the script gave it
extern bool g_ScriptLighting;

// The light built-ins, in their family's order.
void Lights_RegisterFunctions();
