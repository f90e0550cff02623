/*
 * Lets scripts query, prefetch, flush, load and unload textures, one at a time or by group, and
 * logs texture events. In the readiness, prefetch and flush built-ins a string argument names a
 * group and anything else is a texture slot; a group is handled by running the single-slot helper
 * over its textures. Dynamic loads go through g_pTextureLoadManager, which may be null and is
 * tested before use. The level set by texture_debug_messages is shared with the logging functions
 * at the end.
 */
#include "Files/DebugOverlay/DebugOverlay.h"
#include "Files/Base/Console.h"
#include "Files/Base/RValue.h"
#include "Files/Code/ArgAccess.h"
#include "Files/Code/Builtin.h"
#include "Files/Code/Error.h"
#include "Files/Code/Function.h"
#include "Files/Graphics/Draw.h"
#include "Files/Graphics/Draw_Builtins.h"
#include "Files/Graphics/TextureGroup.h"
#include "Files/Graphics/TexturePage.h"
#include "Files/Graphics_API/DeviceTexture.h"
#include "Files/IO/DataReader.h"
#include "Files/Sprite/Sprite.h"

#include <vector>

// Texture and texture-group built-ins: readiness, prefetch and flush of
// textures or whole groups, dynamic group loads, group contents and the
// loading mode; and the texture debug messages.

namespace
{
// At 0 nothing is logged. At 1 flushes and unpacks are logged for textures that belong to a group,
// and above 1 for the others too.
int32_t s_textureDebugLevel = 0;

bool IsString(const RValue& v)
{
    return v.Kind() == VALUE_STRING;
}

// A slot whose own device texture has been made on the device.
bool SlotReady(int32_t id)
{
    const TexturePage* p = Texture_GetSlot(id);
    // A borrowed slot counts as not ready, because the texture it shows is not its own. One such
    // slot therefore makes its whole group answer 0 in texture_is_ready.
    return p && p->inUse && !p->borrowed && p->texture && (p->texture->flags & kTexCreated);
}
} // namespace

void Texture_PrefetchSlot(int32_t id)
{
    const TexturePage* p = Texture_Get(id, false, false, false, true);
    if (p && !p->borrowed && p->texture) Graphics_PrefetchTexture(p->texture);
    // The group status is refreshed even when there was nothing to prefetch.
    Texture_RefreshGroupStatus(id);
}

bool Texture_FlushSlot(int32_t id)
{
    const TexturePage* p = Texture_GetSlot(id);
    // False means there was no texture of this slot's own to flush. Borrowed slots are skipped so
    // that a flush acts only through the slot that owns the texture.
    if (!p || !p->inUse || p->borrowed || !p->texture) return false;
    Graphics_FlushTexture(p->texture);
    return true;
}

namespace
{
BUILTIN(F_TextureDebugMessages)
{
    s_textureDebugLevel = Arg_GetInt32(args, 0);
    SetReal(result, -1);
}

BUILTIN(F_TextureIsReady)
{
    // The 0 set here is also the answer for a group name that isn't found, next to the console
    // message.
    SetReal(result, 0);
    if (!IsString(args[0]))
        return SetReal(result, SlotReady(Arg_GetInt32(args, 0)) ? 1 : 0);
    const char* name = Arg_GetString(args, 0);
    const TextureGroup* g = TextureGroup_FindByName(name, nullptr);
    if (!g)
    {
        g_pDebugConsole->Output("texture_is_ready(): Texture group %s not found\n", name);
        return;
    }
    // The group is ready only if every slot is, so one failing slot decides the answer. A group
    // without textures counts as ready.
    bool ready = true;
    for (int32_t id : g->textures) ready = ready && SlotReady(id);
    SetReal(result, ready ? 1 : 0);
}

BUILTIN(F_TexturePrefetch)
{
    SetReal(result, -1);
    if (!IsString(args[0])) return Texture_PrefetchSlot(Arg_GetInt32(args, 0));
    const char* name = Arg_GetString(args, 0);
    int32_t index = -1;
    const TextureGroup* g = TextureGroup_FindByName(name, &index);
    if (!g)
    {
        g_pDebugConsole->Output("texture_prefetch(): Texture group %s not found\n", name);
        return;
    }
    for (int32_t id : g->textures)
        Texture_PrefetchSlot(id);
    // The loop already refreshes the status slot by slot. This last update works by group index,
    // and for a group without textures it is the only one.
    TextureGroup_UpdateStatus(index);
}

BUILTIN(F_TextureFlush)
{
    SetReal(result, -1);
    if (!IsString(args[0]))
    {
        const int32_t id = Arg_GetInt32(args, 0);
        // A group load waiting for this texture would wait for ever: it goes too.
        if (g_pTextureLoadManager) g_pTextureLoadManager->CancelTexture(id, true);
        Texture_FlushSlot(id);
        return;
    }
    const char* name = Arg_GetString(args, 0);
    int32_t index = -1;
    const TextureGroup* g = TextureGroup_FindByName(name, &index);
    if (!g)
    {
        g_pDebugConsole->Output("texture_flush(): Texture group %s not found\n", name);
        return;
    }
    // The pending load is cancelled before the slots are flushed, for the same reason as with a
    // single texture above.
    if (g_pTextureLoadManager) g_pTextureLoadManager->CancelGroup(index, true);
    for (int32_t id : g->textures)
        Texture_FlushSlot(id);
}

BUILTIN(F_TextureGroupGetNames)
{
    const int32_t n = TextureGroup_GetCount();
    // With no groups, result is left as it came in, and no array is made.
    if (n <= 0) return;
    std::vector<const char*> names;
    for (int32_t i = 0; i < n; ++i)
    {
        const TextureGroup* g = TextureGroup_Get(i);
        // The vector only borrows the name pointers of the groups. A missing name becomes an empty
        // string, so position i in the array still matches group index i.
        names.push_back(g && g->name ? g->name : "");
    }
    Array_FromNumbersOrStrings(result, n, nullptr, names.data());
}

// The four list built-ins: one argument, the group's name.
enum class GroupList
{
    Textures,
    Sprites,
    Fonts,
    Tilesets
};

void GroupListResult(RValue& result, int argc, RValue* args, GroupList which, const char* needsName)
{
    // The text passed in needsName is the whole error message, so the four callers differ only in
    // it and in the list they pick.
    if (argc != 1) return Error_RaiseText(needsName);
    std::vector<double> values;
    if (const TextureGroup* g = TextureGroup_FindByName(Arg_GetString(args, 0), nullptr))
    {
        if (which == GroupList::Textures)
            for (int32_t id : g->textures) values.push_back(id);
        else
        {
            // Textures come from a container of ids, but the other three lists are raw bytes with
            // a separate count. List and count are chosen by the same tests and must stay in step
            // when a kind is added.
            const uint8_t* list = which == GroupList::Sprites ? g->sprites : which == GroupList::Fonts ? g->fonts
                                                                                                       : g->tilesets;
            const int32_t count = which == GroupList::Sprites ? g->spriteCount
                                  : which == GroupList::Fonts ? g->fontCount
                                                              : g->tilesetCount;
            // Entries are 4-byte unsigned numbers loaded through DataReader, so entry 2 starts at
            // byte 8. A null list adds nothing.
            for (int32_t i = 0; list && i < count; ++i) values.push_back(double(DataReader::LoadU32(list + 4 * i)));
        }
    }
    // An unknown group name raises no error here: values stays empty and the script gets an array
    // of length 0.
    Array_FromReals(result, int32_t(values.size()), values.data());
}

BUILTIN(F_TextureGroupGetTextures)
{
    GroupListResult(result, argc, args, GroupList::Textures,
                    "texturegroup_get_textures() - needs the name of the texture group");
}
BUILTIN(F_TextureGroupGetSprites)
{
    GroupListResult(result, argc, args, GroupList::Sprites,
                    "texturegroup_get_sprites() - needs the name of the texture group");
}
BUILTIN(F_TextureGroupGetFonts)
{
    GroupListResult(result, argc, args, GroupList::Fonts,
                    "texturegroup_get_fonts() - needs the name of the texture group");
}
BUILTIN(F_TextureGroupGetTilesets)
{
    GroupListResult(result, argc, args, GroupList::Tilesets,
                    "texturegroup_get_tilesets() - needs the name of the texture group");
}

BUILTIN(F_TextureGroupLoad)
{
    // The result is -1 for failure, and becomes 0 only when the manager accepts the load.
    SetReal(result, -1);
    if (argc < 1 || !IsString(args[0])) return;
    const char* name = Arg_GetString(args, 0);
    int32_t index = -1;
    if (!TextureGroup_FindByName(name, &index))
    {
        g_pDebugConsole->Output("texturegroup_load(): Texture group \"%s\" not found\n", name);
        return;
    }
    // Prefetching is on unless the script passes a second argument that turns it off.
    const bool prefetch = argc >= 2 ? Arg_GetBool(args, 1) : true;
    if (g_pTextureLoadManager &&
        g_pTextureLoadManager->LoadGroup(index, prefetch, g_pTextureLoadManager->implicitLoading))
        SetReal(result, 0);
}

BUILTIN(F_TextureGroupUnload)
{
    SetReal(result, -1);
    if (argc < 1 || !IsString(args[0])) return;
    const char* name = Arg_GetString(args, 0);
    int32_t index = -1;
    if (!TextureGroup_FindByName(name, &index))
    {
        g_pDebugConsole->Output("texturegroup_load(): Texture group %s not found\n", name);
        return;
    }
    // As with loading, 0 means the manager agreed; with no manager the -1 from above stands.
    if (g_pTextureLoadManager && g_pTextureLoadManager->UnloadGroup(index)) SetReal(result, 0);
}

BUILTIN(F_TextureGroupGetStatus)
{
    SetReal(result, -1);
    if (argc < 1 || !IsString(args[0])) return;
    const char* name = Arg_GetString(args, 0);
    int32_t index = -1;
    if (!TextureGroup_FindByName(name, &index))
    {
        g_pDebugConsole->Output("texturegroup_load(): Texture group %s not found\n", name);
        return;
    }
    const int32_t status = TextureGroup_GetStatus(index);
    // Negative values are kept for failure: a bad argument, an unknown group or an undetermined
    // status all answer -1, and a status of 0 or more is passed on unchanged.
    if (status < 0)
    {
        g_pDebugConsole->Output("texturegroup_load(): Texture group %s status can't be determined\n", name);
        return;
    }
    SetReal(result, status);
}

BUILTIN(F_TextureGroupSetMode)
{
    SetReal(result, -1);
    if (argc < 1 || !g_pTextureLoadManager) return;
    TextureLoadManager& m = *g_pTextureLoadManager;
    // The script's flag has the opposite sense: passing true turns implicit loading off.
    // F_TextureGroupLoad hands this setting to LoadGroup, so a change affects later loads.
    m.implicitLoading = !Arg_GetBool(args, 0);
    // The second and third arguments are optional, and leaving one out keeps its current setting.
    if (argc >= 2)
    {
        m.debug = Arg_GetBool(args, 1);
        // Debug on opens the overlay with its texture-group panel; off hides
        // only the panel.
        if (m.debug)
            g_DebugOverlayVisible |= kOverlayOpenBit | kOverlayTextureGroupBit;
        else
            g_DebugOverlayVisible &= ~kOverlayTextureGroupBit;
    }
    if (argc >= 3)
    {
        const int32_t sprite = Arg_GetInt32(args, 2);
        // An id that names no sprite is not stored: the fallback returns to -1, so a stale id
        // can't stay in use.
        if (!Sprite_Exists(sprite))
        {
            g_pDebugConsole->Output("texturegroup_mode: Specified sprite %d does not exist, switching back to "
                                    "default\n",
                                    sprite);
            m.fallbackSprite = -1;
        }
        else
            m.fallbackSprite = sprite;
    }
}

// Load and set_mode are registered with count -1 because they take optional arguments, which is
// why they test argc themselves.
const BuiltinFunctionEntry kTextureGroupBuiltins[] = {
    {"texture_is_ready", F_TextureIsReady, 1},
    {"texture_prefetch", F_TexturePrefetch, 1},
    {"texture_flush", F_TextureFlush, 1},
    {"texturegroup_get_textures", F_TextureGroupGetTextures, 1},
    {"texturegroup_get_sprites", F_TextureGroupGetSprites, 1},
    {"texturegroup_get_fonts", F_TextureGroupGetFonts, 1},
    {"texturegroup_get_tilesets", F_TextureGroupGetTilesets, 1},
    {"texturegroup_get_names", F_TextureGroupGetNames, 0},
    {"texturegroup_load", F_TextureGroupLoad, -1},
    {"texturegroup_unload", F_TextureGroupUnload, 1},
    {"texturegroup_get_status", F_TextureGroupGetStatus, 1},
    {"texturegroup_set_mode", F_TextureGroupSetMode, -1},
    {"texture_debug_messages", F_TextureDebugMessages, 1},
};

void LogTexture(const DeviceTexture* t, const char* withGroup, const char* withoutGroup)
{
    // A slot of -1 means the texture has no slot, so there is no id to print or to look a group up
    // by.
    if (s_textureDebugLevel == 0 || !t || t->slot == -1) return;
    // The two format strings must match these arguments in order: withGroup takes the name, slot,
    // width and height, and withoutGroup the same without the name. A new caller has to keep to
    // this.
    if (const TextureGroup* g = TextureGroup_FindByTexture(t->slot))
        g_pReleaseConsole->Output(withGroup, g->name ? g->name : "", t->slot, int32_t(t->width), int32_t(t->height));
    else if (s_textureDebugLevel > 1)
        g_pReleaseConsole->Output(withoutGroup, t->slot, int32_t(t->width), int32_t(t->height));
}
} // namespace

void Texture_LogFlushed(const DeviceTexture* t)
{
    LogTexture(t, "Texture flushed - Group: \"%s\", Texture ID: %d, Width: %d, Height %d\n",
               "Texture flushed - Group: None, Texture ID: %d, Width: %d, Height %d\n");
}

void Texture_LogLoaded(const char* fileName, uint32_t size)
{
    // The size is printed twice, in decimal and as eight hex digits: 1024 shows as 1024(00000400).
    // This goes to the debug console, while LogTexture writes to the release console.
    if (s_textureDebugLevel > 0)
        g_pDebugConsole->Output("Loaded texture - %s - %d(%08x)\n", fileName, int32_t(size), size);
}

void Texture_LogUnpacked(const DeviceTexture* t)
{
    LogTexture(t, "Texture unpacked - Group: \"%s\", Texture ID: %d, Width: %d, Height %d\n",
               "Texture unpacked - Group: None, Texture ID: %d, Width: %d, Height %d\n");
}

// Registered by the resource family, for major versions 2 and later.
void Texture_RegisterGroupBuiltins()
{
    Function_AddTable(kTextureGroupBuiltins);
}
