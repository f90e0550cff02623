/*
 * Implements the script functions that query and change asset tags, as a layer over TagManager.
 * Each call first stores a default in result, 0 or an empty array, so that every early return
 * leaves a valid value. It then checks the argument count, finds the asset with AssetArg or the
 * names with Arg_GetStringList as needed, and hands over to TagManager. The name lists borrow the
 * argument texts and are freed by StringList, while the arrays TagManager allocates for the tag
 * searches are freed here with delete[].
 */
#include "Files/Tags/TagManager.h"

#include "Files/Base/Console.h"
#include "Files/Code/ArgAccess.h"
#include "Files/Code/Builtin.h"
#include "Files/Code/Error.h"
#include "Files/Runner/Asset.h"
#include "Files/Variable/Conversions.h"
#include "Platform/MemoryManager.h"

#include <vector>

// The tag built-ins. Each checks its own argument count and returns right
// after raising.

namespace
{
// Releases the old value of result before replacing it. The callers later fill this same array
// through result.pArray.
void SetEmptyArray(RValue& result)
{
    RValue_FreeIfRefCounted(&result);
    RValue_SetArray(&result, Array_Create());
}

// Argument i as a list of texts (borrowed from the argument values); the
// list is freed by the caller with MemoryManager::Free. Null (count 0) after
// the console message for a value of another kind.
const char** Arg_GetStringList(const RValue* args, int32_t i, const char* function, int32_t* count)
{
    *count = 0;
    const RValue& v = args[i];
    if (v.Kind() == VALUE_STRING)
    {
        auto** list = static_cast<const char**>(MemoryManager::Alloc(sizeof(char*), __FILE__, __LINE__, true));
        list[0] = Arg_GetString(args, i);
        *count = 1;
        return list;
    }
    if (v.Kind() != VALUE_ARRAY)
    {
        g_pDebugConsole->Output("%s: parameter %d should be string or array of strings\n", function, i + 1);
        return nullptr;
    }
    RValueArray* array = v.pArray;
    if (!array || !array->m_Array)
    {
        g_pDebugConsole->Output("%s: array parameter %d invalid\n", function, i + 1);
        return nullptr;
    }
    const int32_t n = RValueArray_Length(array);
    // Callers take null as a bad argument, so an array without any strings still yields a list,
    // with count 0.
    auto** list = static_cast<const char**>(
        MemoryManager::Alloc(sizeof(char*) * uint64_t(n > 0 ? n : 1), __FILE__, __LINE__, true));
    for (int32_t k = 0; k < n; ++k)
    {
        const RValue* e = RValueArray_Item(array, k);
        // Elements of other kinds are skipped without a message: an array of "a", 5, "b" gives
        // count 2.
        if (e->Kind() == VALUE_STRING)
            list[(*count)++] = Arg_GetString(array->m_Array, k);
    }
    return list;
}

// Frees the list on every way out of a built-in. It must not be copied, since both copies would
// free the same memory. The texts themselves are borrowed and stay untouched.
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
    // A name settles both index and kind, so a kind argument passed along with it is ignored.
    if (args[0].Kind() == VALUE_STRING)
    {
        *index = Asset_FindByName(Arg_GetString(args, 0), kind);
        return true;
    }
    // Tested before the reference type, so an explicit kind wins over the one a reference carries.
    if (argc > kindArg)
    {
        *index = Arg_GetInt32(args, 0);
        *kind = Arg_GetInt32(args, kindArg);
        return true;
    }
    // The top byte tells asset references from others and the low byte is the kind: a type of
    // ASSET_REF_BASE + 3 gives kind 3.
    if (args[0].Kind() == VALUE_REF && (RValue_RefType(&args[0]) & 0xFF000000) == ASSET_REF_BASE)
    {
        *index = args[0].v32;
        *kind = RValue_RefType(&args[0]) & 0xFF;
        return true;
    }
    Error_Raise("%s() - asset type argument is required", function);
    return false;
}

// A function with a single allowed count passes it as both a and b.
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
    // The names are lent to f for this call only. AddTags copies the ones it enters, so the list
    // can be freed right after.
    SetReal(result, f(index, kind, list.names, list.count) ? 1.0 : 0.0);
}

BUILTIN(F_AssetAddTags)
{
    AssetTagsCall(result, argc, args, "asset_add_tags", TagManager::AddTags);
}

BUILTIN(F_AssetRemoveTags)
{
    AssetTagsCall(result, argc, args, "asset_remove_tags", TagManager::RemoveTags);
}

BUILTIN(F_AssetHasTags)
{
    // HasTags takes a fifth argument, so the lambda fixes it to true, meaning that all tags are
    // required. Array elements that are not strings were dropped earlier and do not count as
    // missing tags.
    AssetTagsCall(result, argc, args, "asset_has_tag", [](int32_t i, int32_t k, const char** n, int32_t c) {
        return TagManager::HasTags(i, k, n, c, true);
    });
}

BUILTIN(F_AssetHasAnyTag)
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
    // The false asks for any one of the tags, so names that are not tags are simply passed over
    // here.
    SetReal(result, TagManager::HasTags(index, kind, list.names, list.count, false) ? 1.0 : 0.0);
}

BUILTIN(F_AssetClearTags)
{
    SetReal(result, 0.0);
    if (!CountIs(argc, 1, 2, "asset_clear_tags"))
        return;
    int32_t index = -1, kind = -1;
    if (!AssetArg(args, argc, 1, "asset_clear_tags", &index, &kind))
        return;
    // A 1 says that the asset has a tag list, not that a tag was actually taken off.
    SetReal(result, TagManager::ClearTags(index, kind) ? 1.0 : 0.0);
}

BUILTIN(F_AssetGetTags)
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
    // Tags come out in the order of the stored list, which a removal can change.
    for (int32_t i = 0; i < list->count; ++i)
        RValue_SetString(RValueArray_Item(array, i), list->ids[i]);
}

BUILTIN(F_TagGetAssets)
{
    SetEmptyArray(result);
    if (!CountIs(argc, 1, 1, "tag_get_assets"))
        return;
    StringList list;
    list.names = Arg_GetStringList(args, 0, "tag_get_assets", &list.count);
    if (!list.names)
        return;
    int32_t n = 0;
    // When none of the texts is a tag, names is null and n is 0: the array stays empty, the loop
    // does not run and delete[] on null does nothing.
    const char** names = TagManager::GetAssetNamesByTags(list.names, list.count, &n);
    RValueArray* array = result.pArray;
    RValueArray_Resize(array, n);
    for (int32_t i = 0; i < n; ++i)
        RValue_SetString(RValueArray_Item(array, i), names[i]);
    delete[] names;
}

BUILTIN(F_TagGetAssetIds)
{
    SetEmptyArray(result);
    if (!CountIs(argc, 2, 2, "tag_get_asset_ids"))
        return;
    StringList list;
    list.names = Arg_GetStringList(args, 0, "tag_get_asset_ids", &list.count);
    if (!list.names)
        return;
    // A kind of -1 asks for assets of every kind; otherwise only keys with exactly this kind
    // match.
    const int32_t kind = Arg_GetInt32(args, 1);
    int32_t n = 0;
    int32_t* keys = TagManager::GetAssetKeysByTags(list.names, kind, list.count, &n);
    RValueArray* array = result.pArray;
    RValueArray_Resize(array, n);
    for (int32_t i = 0; i < n; ++i)
    {
        // With kind -1 every reference carries its own asset's kind.
        const int32_t k = kind == -1 ? int32_t(uint32_t(keys[i]) >> 24) : kind;
        // Splits the key again: 0x02000005 becomes index 5 with the type ASSET_REF_BASE + 2.
        // AssetArg accepts such a reference without a kind argument, so these ids can go straight
        // into the asset functions.
        RValue_SetRef(RValueArray_Item(array, i), keys[i] & 0xFFFFFF, ASSET_REF_BASE + k);
    }
    delete[] keys;
}
// The optional kind argument does not show in this table; the functions settle their allowed
// counts through CountIs, so asset_get_tags takes 1 or 2.
const BuiltinFunctionEntry kTagBuiltins[] = {
    {"tag_get_asset_ids", F_TagGetAssetIds, 2},
    {"tag_get_assets", F_TagGetAssets, 1},
    {"asset_get_tags", F_AssetGetTags, 1},
    {"asset_add_tags", F_AssetAddTags, 2},
    {"asset_remove_tags", F_AssetRemoveTags, 2},
    {"asset_has_tags", F_AssetHasTags, 2},
    {"asset_has_any_tag", F_AssetHasAnyTag, 2},
    {"asset_clear_tags", F_AssetClearTags, 1},
};
} // namespace

void Tag_RegisterBuiltins()
{
    Function_AddTable(kTagBuiltins);
}
