// The light built-ins. Each change writes both tables: the script side that
// draw_light_get and game shaders read, and the device side from which the
// lit built-in program's constant block is rebuilt.
#include "Files/Graphics_API/Graphics_Lights.h"

#include "Files/Base/RValue.h"
#include "Files/Code/ArgAccess.h"
#include "Files/Code/Builtin.h"
#include "Files/Code/Error.h"
#include "Files/Code/Function.h"
#include "Files/Graphics_API/Graphics.h"
#include "Files/Graphics_API/Graphics_Init.h"

#include <cmath>

// Keeps eight lights, an ambient colour and a lighting switch for scripts, and mirrors each
// setting to the device side. A define or enable call checks the index, writes the same slot in
// g_ScriptLights and g_Lights, and ends in MarkLightsDirty so that the next draw sees the change.
// The two tables are not copies of each other: directions have opposite signs, and colours are
// floats on one side and a packed word on the other. The getters answer from the script side.
ScriptLight g_ScriptLights[8];
uint32_t g_ScriptAmbient = 0xFFFFFFFF;
bool g_ScriptLighting = false;

namespace
{
bool IndexOk(int32_t i)
{
    if (i >= 0 && i < 8) return true;
    Error_Raise("Light index out of range - must be between 0 and 7 (inclusive)");
    return false;
}

// Unpacks from the low byte up, so 0x0000FF gives {1, 0, 0, 1}. The top byte of the word is
// ignored and the fourth component is fixed at 1.
void SetColour(float out[4], uint32_t colour)
{
    for (int32_t k = 0; k < 3; ++k) out[k] = float((colour >> (8 * k)) & 0xFF) * (1.0f / 255.0f);
    out[3] = 1.0f;
}

void MarkLightsDirty()
{
    // The lights block follows the table at the next draw.
    Graphics_FlushBatch();
    StateManager_MarkAllConstantsDirty();
}

BUILTIN(F_DefineAmbient)
{
    g_ScriptAmbient = Arg_GetUInt32(args, 0);
    // The device word is forced opaque, while g_ScriptAmbient keeps the word as given so that
    // F_GetAmbient returns what the script set.
    g_AmbientColour = g_ScriptAmbient | 0xFF000000u;
    MarkLightsDirty();
}

BUILTIN(F_DefineDirection)
{
    const int32_t i = Arg_GetInt32(args, 0);
    const float dx = Arg_GetFloat(args, 1), dy = Arg_GetFloat(args, 2), dz = Arg_GetFloat(args, 3);
    const uint32_t colour = Arg_GetUInt32(args, 4);
    if (!IndexOk(i)) return;
    const float scale = 1.0f / std::sqrt(dx * dx + dy * dy + dz * dz);
    const float nx = dx * scale, ny = dy * scale, nz = dz * scale;
    ScriptLight& s = g_ScriptLights[i];
    s.type = 0;
    // The script side stores the direction reversed, pointing towards the light, and the device
    // side keeps it as given. An input of (0, 0, 2) has scale 0.5 and is stored as z = -1 here and
    // z = 1 in g_Lights.
    s.direction[0] = -nx;
    s.direction[1] = -ny;
    s.direction[2] = -nz;
    s.direction[3] = 1.0f;
    // Clears what an earlier point light left in this slot. The enabled flag is left alone, so
    // redefining a light does not switch it on or off.
    for (float& v : s.posRange) v = 0.0f;
    SetColour(s.colour, colour);
    GraphicsLight& d = g_Lights[i];
    d.kind = 0;
    d.x = nx;
    d.y = ny;
    d.z = nz;
    d.colour = colour | 0xFF000000u;
    MarkLightsDirty();
}

BUILTIN(F_DefinePoint)
{
    const int32_t i = Arg_GetInt32(args, 0);
    const float x = Arg_GetFloat(args, 1), y = Arg_GetFloat(args, 2), z = Arg_GetFloat(args, 3);
    const float range = Arg_GetFloat(args, 4);
    const uint32_t colour = Arg_GetUInt32(args, 5);
    if (!IndexOk(i)) return;
    ScriptLight& s = g_ScriptLights[i];
    s.type = 1;
    for (float& v : s.direction) v = 0.0f;
    s.posRange[0] = x;
    s.posRange[1] = y;
    s.posRange[2] = z;
    s.posRange[3] = range;
    SetColour(s.colour, colour);
    GraphicsLight& d = g_Lights[i];
    d.kind = 1;
    d.x = x;
    d.y = y;
    d.z = z;
    d.range = range;
    d.colour = colour | 0xFF000000u;
    MarkLightsDirty();
}

BUILTIN(F_Enable)
{
    const int32_t i = Arg_GetInt32(args, 0);
    const bool on = Arg_GetBool(args, 1);
    if (!IndexOk(i)) return;
    g_ScriptLights[i].enabled = on ? 1.0f : 0.0f;
    g_Lights[i].enabled = on;
    MarkLightsDirty();
}

BUILTIN(F_SetLighting)
{
    g_ScriptLighting = Arg_GetBool(args, 0);
    Graphics_SetLighting(g_ScriptLighting);
}

BUILTIN(F_GetLighting)
{
    SetReal(result, g_ScriptLighting ? 1 : 0);
}

BUILTIN(F_GetAmbient)
{
    SetReal(result, g_ScriptAmbient);
}

BUILTIN(F_LightGet)
{
    if (argc != 1)
    {
        Error_Raise("draw_light_get() - wrong number of arguments - should take light index");
        return;
    }
    const int32_t i = Arg_GetInt32(args, 0);
    if (i < 0 || i >= 8)
    {
        Error_Raise("draw_light_get() - light index out of range");
        return;
    }
    const ScriptLight& s = g_ScriptLights[i];
    // Four of the seven values depend on the type: position and range for a point light, the
    // reversed direction and 1 for a directional one.
    const float* v = s.type != 0 ? s.posRange : s.direction;
    uint32_t colour = 0;
    // Packs in the byte order SetColour reads. Its fourth component is 1, so a light defined with
    // colour 0 comes back as 0xFF000000.
    for (int32_t k = 0; k < 4; ++k) colour |= (uint32_t(s.colour[k] * 255.0f) & 0xFF) << (8 * k);
    const double values[7] = {s.enabled, double(s.type), v[0], v[1], v[2], v[3], double(colour)};
    RValueArray* array = Array_Create();
    RValueArray_Resize(array, 7);
    for (int32_t k = 0; k < 7; ++k) RValueArray_Item(array, k)->val = values[k];
    RValue_FreeIfRefCounted(&result);
    RValue_SetArray(&result, array);
}
} // namespace

const BuiltinFunctionEntry kLightBuiltins[] = {
    {"draw_light_define_ambient", F_DefineAmbient, 1},
    {"draw_light_define_direction", F_DefineDirection, 5},
    {"draw_light_define_point", F_DefinePoint, 6},
    {"draw_light_enable", F_Enable, 2},
    {"draw_set_lighting", F_SetLighting, 1},
    {"draw_get_lighting", F_GetLighting, 0},
    {"draw_light_get_ambient", F_GetAmbient, 0},
    {"draw_light_get", F_LightGet, 1},
};

void Lights_RegisterFunctions()
{
    Function_AddTable(kLightBuiltins);
}
