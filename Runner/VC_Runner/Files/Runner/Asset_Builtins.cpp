/*
 * Gives scripts three functions: one turns a name into an asset reference, one tells the kind of a
 * name or reference, and one lists the assets of a kind. The first two rest on Asset_FindByName;
 * the list gathers plain ids through CollectIds, sorts them and wraps each as a reference.
 * Asset_RegisterBuiltins must have run before scripts can call them.
 */
#include "Files/Runner/Asset.h"

#include "Files/Background/Background.h"
#include "Files/Base/ObjectModel.h"
#include "Files/Code/ArgAccess.h"
#include "Files/Code/Builtin.h"
#include "Files/Font/Font.h"
#include "Files/Object/Object.h"
#include "Files/Particle/Particle_Main.h"
#include "Files/Particle/Particle_Structs.h"
#include "Files/Path/Path.h"
#include "Files/Room/Room_Main.h"
#include "Files/Script/Script.h"
#include "Files/Shader/Shader.h"
#include "Files/Sound/Audio_Engine.h"
#include "Files/Sprite/Sprite.h"
#include "Files/TimeLine/Sequence.h"
#include "Files/TimeLine/TimeLine.h"
#include "Files/TimeLine/TimeLine_Init.h"

#include <algorithm>
#include <vector>

// asset_get_index, asset_get_type and asset_get_ids: the name look-up and
// the ids of every asset of a kind, as asset references.

namespace
{
// Expects an empty list: most kinds append to it, but the sounds replace it whole.
void CollectIds(int32_t kind, std::vector<int32_t>& ids)
{
    switch (kind)
    {
    case ASSET_OBJECT:
        Object_GetAssetIds(ids);
        break;
    case ASSET_SPRITE:
        Sprite_GetAssetIds(ids);
        break;
    case ASSET_SOUND:
        ids = Audio_ListSounds();
        break;
    case ASSET_ROOM:
        Room_CollectIds(ids);
        break;
    case ASSET_BACKGROUND:
    case ASSET_TILES:
        Background_ListIds(ids);
        break;
    case ASSET_PATH:
        Path_GetAssetIds(ids);
        break;
    case ASSET_SCRIPT:
        // Listed with the base added, the same form in which Asset_FindByName returns a script.
        for (int32_t i = 0; i < Script_GetCount(); ++i)
            ids.push_back(SCRIPT_ID_BASE + i);
        break;
    case ASSET_FONT:
        // The table can have gaps, so each index is tested, and the ids need not be consecutive.
        for (int32_t i = 0; i < Font_Count(); ++i)
            if (Font_Exists(i))
                ids.push_back(i);
        break;
    case ASSET_TIMELINE:
        TimeLine_GetIds(ids);
        break;
    case ASSET_SHADER:
        for (int32_t i = 0; i < Shader_Count(); ++i)
            if (Shader_Exists(i))
                ids.push_back(i);
        break;
    case ASSET_SEQUENCE:
        Sequence_GetIds(ids);
        break;
    case ASSET_ANIMCURVE:
        AnimCurve_GetIds(ids);
        break;
    case ASSET_PARTICLESYSTEM:
        // The slot index is the id; empty slots are left out.
        for (size_t i = 0; i < g_ParticleSystemAssets.size(); ++i)
            if (g_ParticleSystemAssets[i])
                ids.push_back(int32_t(i));
        break;
    default:
        break;
    }
}

BUILTIN(F_AssetGetIndex)
{
    // Released first, because Asset_GetRefByName writes over the value without freeing it.
    RValue_FreeIfRefCounted(&result);
    Asset_GetRefByName(Arg_GetString(args, 0), &result);
}

BUILTIN(F_AssetGetType)
{
    // The answer for an unknown name, and also for a reference that is not to an asset.
    SetReal(result, -1.0);
    if (args[0].Kind() == VALUE_REF)
    {
        const int32_t type = RValue_RefType(&args[0]);
        // The high byte marks an asset reference and the low byte holds its kind: 0x1000003 passes
        // the test and gives 3, a room.
        if ((type & 0xFF000000) == ASSET_REF_BASE)
            SetReal(result, double(type & 0xFF));
        // A reference is never looked up by name, even when its type did not match.
        return;
    }
    int32_t kind = -1;
    if (Asset_FindByName(Arg_GetString(args, 0), &kind) >= 0)
        SetReal(result, double(kind));
}

BUILTIN(F_AssetGetIds)
{
    const int32_t kind = Arg_GetInt32(args, 0);
    std::vector<int32_t> ids;
    // A kind outside the range leaves the list empty, so the script gets an empty array and no
    // error.
    if (kind >= 0 && kind < ASSET_KIND_COUNT)
        CollectIds(kind, ids);
    // In index order: the object table lists its definitions in map slot
    // order, which differs once a game has more objects than the map slots.
    std::sort(ids.begin(), ids.end());
    RValueArray* array = Array_Create();
    // Sized in full before the loop, which then fills the items in place.
    RValueArray_Resize(array, int32_t(ids.size()));
    for (size_t i = 0; i < ids.size(); ++i)
        RValue_SetRef(RValueArray_Item(array, int32_t(i)), ids[i], ASSET_REF_BASE + kind);
    // The old result is let go only once the new array is complete.
    RValue_FreeIfRefCounted(&result);
    RValue_SetArray(&result, array);
}
const BuiltinFunctionEntry kAssetBuiltins[] = {
    {"asset_get_index", F_AssetGetIndex, 1},
    {"asset_get_type", F_AssetGetType, 1},
    {"asset_get_ids", F_AssetGetIds, 1},
};
} // namespace

void Asset_RegisterBuiltins()
{
    Function_AddTable(kAssetBuiltins);
}
