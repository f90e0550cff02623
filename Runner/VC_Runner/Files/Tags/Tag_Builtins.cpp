#include "Files/Code/ArgAccess.h"
#include "Files/Code/Error.h"
#include "Files/Code/Function.h"
#include "Files/Function/Function_Resource.h"
#include "Files/Tags/TagManager.h"
#include "Files/Variable/Conversions.h"
#include "Platform/MemoryManager.h"

#include <vector>

// The tag built-ins. Each checks its own argument count and returns right
// after raising.

namespace
{
void SetEmptyArray(RValue& result)
{
    RValue_FreeIfRefCounted(&result);
    RValue_SetArray(&result, Array_Create());
}

struct StringList
{
    const char** names = nullptr;
    int32_t count = 0;
    ~StringList() { MemoryManager::Free(names); }
};

// The asset of argument 0: a name, or an index whose kind is the last
// argument (kindArg). A reference without the kind argument takes the kind
// of its reference type; a plain number without it raises.
bool AssetArg(const RValue* args, int32_t argc, int32_t kindArg, const char* function, int32_t* index, int32_t* kind)
{
    *kind = -1;
    if (args[0].Kind() == VALUE_STRING)
    {
        *index = Asset_FindByName(Arg_GetString(args, 0), kind);
        return true;
    }
    if (argc > kindArg)
    {
        *index = Arg_GetInt32(args, 0);
        *kind = Arg_GetInt32(args, kindArg);
        return true;
    }
    if (args[0].Kind() == VALUE_REF && (RValue_RefType(&args[0]) & 0xFF000000) == ASSET_REF_BASE)
    {
        *index = args[0].v32;
        *kind = RValue_RefType(&args[0]) & 0xFF;
        return true;
    }
    Error_Raise("%s() - asset type argument is required", function);
    return false;
}

bool CountIs(int argc, int a, int b, const char* function)
{
    if (argc == a || argc == b)
        return true;
    Error_Raise("%s() - wrong number of arguments", function);
    return false;
}

// add, remove and the two tests share one shape: asset, tags, [kind].
template <typename F> void AssetTagsCall(RValue& result, int argc, RValue* args, const char* function, F f)
{
    SetReal(result, 0.0);
    if (!CountIs(argc, 2, 3, function))
        return;
    int32_t index = -1, kind = -1;
    if (!AssetArg(args, argc, 2, function, &index, &kind))
        return;
    StringList list;
    list.names = Arg_GetStringList(args, 1, function, &list.count);
    if (!list.names)
        return;
    SetReal(result, f(index, kind, list.names, list.count) ? 1.0 : 0.0);
}

void F_AssetAddTags(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    AssetTagsCall(result, argc, args, "asset_add_tags", TagManager::AddTags);
}

void F_AssetRemoveTags(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    AssetTagsCall(result, argc, args, "asset_remove_tags", TagManager::RemoveTags);
}

void F_AssetHasTags(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    AssetTagsCall(result, argc, args, "asset_has_tag", [](int32_t i, int32_t k, const char** n, int32_t c) {
        return TagManager::HasTags(i, k, n, c, true);
    });
}

void F_AssetHasAnyTag(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    SetReal(result, 0.0);
    if (!CountIs(argc, 2, 3, "asset_has_any_tag"))
        return;
    int32_t index = -1, kind = -1;
    if (!AssetArg(args, argc, 2, "asset_has_any_tag", &index, &kind))
        return;
    StringList list;
    list.names = Arg_GetStringList(args, 1, "asset_has_tag", &list.count);
    if (!list.names)
        return;
    SetReal(result, TagManager::HasTags(index, kind, list.names, list.count, false) ? 1.0 : 0.0);
}

void F_AssetClearTags(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    SetReal(result, 0.0);
    if (!CountIs(argc, 1, 2, "asset_clear_tags"))
        return;
    int32_t index = -1, kind = -1;
    if (!AssetArg(args, argc, 1, "asset_clear_tags", &index, &kind))
        return;
    SetReal(result, TagManager::ClearTags(index, kind) ? 1.0 : 0.0);
}

void F_AssetGetTags(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    SetEmptyArray(result);
    if (!CountIs(argc, 1, 2, "asset_get_tags"))
        return;
    int32_t index = -1, kind = -1;
    if (!AssetArg(args, argc, 1, "asset_get_tags", &index, &kind))
        return;
    const TagList* list = TagManager::GetTags(index, kind);
    if (!list || list->count <= 0)
        return;
    RValueArray* array = result.pArray;
    RValueArray_Resize(array, list->count);
    for (int32_t i = 0; i < list->count; ++i)
        RValue_SetString(RValueArray_Item(array, i), list->ids[i]);
}

void F_TagGetAssets(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    SetEmptyArray(result);
    if (!CountIs(argc, 1, 1, "tag_get_assets"))
        return;
    StringList list;
    list.names = Arg_GetStringList(args, 0, "tag_get_assets", &list.count);
    if (!list.names)
        return;
    int32_t n = 0;
    const char** names = TagManager::GetAssetNamesByTags(list.names, list.count, &n);
    RValueArray* array = result.pArray;
    RValueArray_Resize(array, n);
    for (int32_t i = 0; i < n; ++i)
        RValue_SetString(RValueArray_Item(array, i), names[i]);
    delete[] names;
}

void F_TagGetAssetIds(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
{
    SetEmptyArray(result);
    if (!CountIs(argc, 2, 2, "tag_get_asset_ids"))
        return;
    StringList list;
    list.names = Arg_GetStringList(args, 0, "tag_get_asset_ids", &list.count);
    if (!list.names)
        return;
    const int32_t kind = Arg_GetInt32(args, 1);
    int32_t n = 0;
    int32_t* keys = TagManager::GetAssetKeysByTags(list.names, kind, list.count, &n);
    RValueArray* array = result.pArray;
    RValueArray_Resize(array, n);
    for (int32_t i = 0; i < n; ++i)
    {
        // With kind -1 every reference carries its own asset's kind.
        const int32_t k = kind == -1 ? int32_t(uint32_t(keys[i]) >> 24) : kind;
        RValue_SetRef(RValueArray_Item(array, i), keys[i] & 0xFFFFFF, ASSET_REF_BASE + k);
    }
    delete[] keys;
}
} // namespace

void Tag_RegisterBuiltins()
{
    Function_Add("tag_get_asset_ids", F_TagGetAssetIds, 2, true);
    Function_Add("tag_get_assets", F_TagGetAssets, 1, true);
    Function_Add("asset_get_tags", F_AssetGetTags, 1, true);
    Function_Add("asset_add_tags", F_AssetAddTags, 2, true);
    Function_Add("asset_remove_tags", F_AssetRemoveTags, 2, true);
    Function_Add("asset_has_tags", F_AssetHasTags, 2, true);
    Function_Add("asset_has_any_tag", F_AssetHasAnyTag, 2, true);
    Function_Add("asset_clear_tags", F_AssetClearTags, 1, true);
}
