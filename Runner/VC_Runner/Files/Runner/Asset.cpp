/*
 * Finds an asset by name across the game's tables and gives the name of an asset back from its
 * index and kind. The look-up asks one finder per table in a fixed order and stops at the first
 * hit; Asset_GetRefByName wraps that result as a reference with the kind in its type. Nothing is
 * cached, so each call searches the tables as they are at that moment.
 */
#include "Files/Runner/Asset.h"

#include "Files/Background/Background.h"
#include "Files/Font/Font.h"
#include "Files/Object/Object.h"
#include "Files/Particle/Particle_Main.h"
#include "Files/Particle/Particle_Structs.h"
#include "Files/Path/Path.h"
#include "Files/Room/Room_Main.h"
#include "Files/Runner/Header.h"
#include "Files/Script/Script.h"
#include "Files/Shader/Shader.h"
#include "Files/Sound/Audio_Engine.h"
#include "Files/Sprite/Sprite.h"
#include "Files/TimeLine/Sequence.h"
#include "Files/TimeLine/TimeLine.h"
#include "Files/TimeLine/TimeLine_Init.h"
#include "Files/Variable/Conversions.h"

#include <cstring>

namespace
{
// From major version 2 on, a hit in the background table is reported as tiles.
bool NewGeneration()
{
    return g_Header.major >= 2;
}

int32_t FindParticleSystem(const char* name)
{
    for (size_t i = 0; i < g_ParticleSystemAssets.size(); ++i)
    {
        // Empty slots and unnamed systems are passed over but still count, so the result is the
        // slot's own index.
        const ParticleSystemAsset* a = g_ParticleSystemAssets[i];
        if (a && a->name && std::strcmp(a->name, name) == 0)
            return int32_t(i);
    }
    return -1;
}

int32_t FindScript(const char* name)
{
    const int32_t id = Script_FindByName(name);
    if (id < 0)
        return -1;
    // Brings both forms of a script number to one: 5 becomes SCRIPT_ID_BASE + 5, and a number
    // already at or above the base stays as it is.
    return id >= SCRIPT_ID_BASE ? id : id + SCRIPT_ID_BASE;
}
} // namespace

int32_t Asset_FindByName(const char* name, int32_t* kind)
{
    if (!name)
        return -1;
    struct Step
    {
        int32_t kind;
        int32_t (*find)(const char*);
    };
    // The order settles which asset wins when two kinds share a name: an object is found before a
    // sprite. A finder added here must return a negative number for no match.
    const Step steps[] = {
        {ASSET_OBJECT, Object_Find},
        {ASSET_SPRITE, Sprite_Find},
        {ASSET_SOUND, Audio_FindSoundByName},
        {NewGeneration() ? ASSET_TILES : ASSET_BACKGROUND, Background_Find},
        {ASSET_PATH, Path_Find},
        {ASSET_FONT, Font_Find},
        {ASSET_TIMELINE, TimeLine_FindIndex},
        {ASSET_SCRIPT, FindScript},
        {ASSET_ROOM, Room_FindByName},
        {ASSET_SHADER, Shader_FindByName},
        {ASSET_SEQUENCE, Sequence_FindIndex},
        {ASSET_ANIMCURVE, AnimCurve_FindIndex},
        {ASSET_PARTICLESYSTEM, FindParticleSystem},
    };
    for (const Step& s : steps)
    {
        const int32_t index = s.find(name);
        if (index >= 0)
        {
            *kind = s.kind;
            return index;
        }
    }
    return -1;
}

bool Asset_GetRefByName(const char* name, RValue* out)
{
    // Overwrites out without releasing it, so the caller must first free a counted value held
    // there.
    out->val = -1.0;
    out->flags = 0;
    out->kind = VALUE_REAL;
    int32_t kind = -1;
    const int32_t index = Asset_FindByName(name, &kind);
    if (index < 0)
        return false;
    // The kind lands in the low byte: a room, kind 3, gives the type 0x1000003.
    RValue_SetRef(out, index, ASSET_REF_BASE + kind);
    return true;
}

const char* Asset_GetName(int32_t index, int32_t kind)
{
    // Existence is tested before the name is fetched, so a stale index gives null.
    switch (kind)
    {
    case ASSET_OBJECT:
        return Object_Exists(uint32_t(index)) ? Object_GetName(uint32_t(index)) : nullptr;
    case ASSET_SPRITE:
        return Sprite_Exists(index) ? Sprite_GetName(index) : nullptr;
    case ASSET_SOUND:
        return Audio_SoundExists(index) ? Audio_GetSoundName(index) : nullptr;
    case ASSET_ROOM:
        return Room_Exists(index) ? Room_GetName(index) : nullptr;
    // Both kinds read the same table, so either one names the asset in any game version.
    case ASSET_BACKGROUND:
    case ASSET_TILES:
        return Background_Exists(index) ? Background_GetName(index) : nullptr;
    case ASSET_PATH:
        return Path_Exists(index) ? Path_GetName(index) : nullptr;
    case ASSET_SCRIPT:
        return Script_Exists(index) ? Script_GetName(index) : nullptr;
    case ASSET_FONT:
        return Font_Exists(index) ? Font_GetName(index) : nullptr;
    case ASSET_TIMELINE:
        return TimeLine_Exists(index) ? TimeLine_GetName(index) : nullptr;
    case ASSET_SHADER:
        return Shader_Exists(index) ? Shader_GetName(index) : nullptr;
    case ASSET_SEQUENCE:
        return Sequence_Exists(index) ? Sequence_GetName(index) : nullptr;
    case ASSET_ANIMCURVE:
        return AnimCurve_Exists(index) ? AnimCurve_GetName(index) : nullptr;
    case ASSET_PARTICLESYSTEM:
        // The test for a negative index has to come first: cast to size_t, -1 would be a huge
        // number. The name itself can be null.
        return index >= 0 && size_t(index) < g_ParticleSystemAssets.size() && g_ParticleSystemAssets[size_t(index)]
                   ? g_ParticleSystemAssets[size_t(index)]->name
                   : nullptr;
    default:
        return nullptr;
    }
}
