// "Resource..": sprites, fonts, texture groups, scripts, paths, timelines,
// objects, rooms, assets, sequences and animation curves, effects and asset
// tags, composed from their areas' runs. Groups that only newer data files
// know are added for major version 2 and later.
#include "Files/Font/Font.h"
#include "Files/Function/Families.h"
#include "Files/Graphics/TextureGroup.h"
#include "Files/Object/Object_Init.h"
#include "Files/Path/Path.h"
#include "Files/Room/Room_Init.h"
#include "Files/Runner/Asset.h"
#include "Files/Runner/Header.h"
#include "Files/Script/Script.h"
#include "Files/Shader/EffectsManager.h"
#include "Files/Sprite/Sprite_Init.h"
#include "Files/Sprite/Sprite_NineSlice.h"
#include "Files/Tags/TagManager.h"
#include "Files/TimeLine/Sequence_Builtins.h"

void Resource_RegisterFunctions()
{
    Sprite_RegisterBuiltins();
    Font_RegisterCacheSizeBuiltin();
    Sprite_RegisterChangeBuiltins();
    if (g_Header.major >= 2) Sprite_RegisterSpeedBuiltins();
    Sprite_RegisterNineSliceBuiltins();
    if (g_Header.major >= 2) Texture_RegisterGroupBuiltins();
    Font_RegisterBuiltins();
    Script_RegisterBuiltins();
    Path_RegisterBuiltins();
    TimeLine_RegisterBuiltins();
    Object_RegisterBuiltins();
    Room_RegisterBuiltins();
    if (g_Header.major >= 2) Room_RegisterViewportBuiltins();
    Room_RegisterEditBuiltins();
    if (g_Header.major >= 2) Room_RegisterCameraBuiltins();
    Asset_RegisterBuiltins();
    if (g_Header.major >= 2)
    {
        Sequence_RegisterBuiltins();
        Effect_RegisterBuiltins();
    }
    Tag_RegisterBuiltins();
}
