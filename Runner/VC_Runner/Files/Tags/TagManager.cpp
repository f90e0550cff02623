/*
 * Keeps track of which tags each asset carries. Names are interned: the name map leads from a text
 * to its one stored string, whose address is the tag's id, so tag lists hold and compare plain
 * pointers. LoadChunk fills the tables from chunk data, AddTags extends them at run time, and the
 * queries first turn the caller's names into ids through ResolveTags. All functions share one set
 * of tables and take no lock. Reset empties them, which ends the life of every TagList and
 * run-time name.
 */
#include "Files/Tags/TagManager.h"

#include "Files/Base/Console.h"
#include "Files/IO/DataReader.h"
#include "Files/Runner/Asset.h"
#include "Files/Runner/LoadGame.h"
#include "Platform/CHashMap.h"

#include <cstring>
#include <vector>

namespace
{
constexpr uint32_t kTagsVersion = 1;

using NameMap = CHashMap<const char*, const char*, StrKeyTraits>;
using AssetMap = CHashMap<int32_t, TagList*, IntKeyTraits>;

// The name map mixes two origins: names from the chunk, stored without a copy, and the copies
// listed in owned, which Reset deletes.
struct Tables
{
    NameMap names{8};
    AssetMap assets{8};
    std::vector<char*> owned; // names entered at run time
};

Tables& T()
{
    static Tables t;
    return t;
}

// Index 5 of kind 2 gives 0x02000005. Only the low 24 bits of the index and the low 8 of the kind
// survive, so -1 would turn into index 0xFFFFFF; ListOf and AddTags turn negative indices away
// first.
int32_t Key(int32_t index, int32_t kind)
{
    return int32_t((uint32_t(index) & 0xFFFFFFu) | (uint32_t(kind) << 24));
}

TagList* ListOf(int32_t index, int32_t kind)
{
    return index < 0 ? nullptr : T().assets.Find(Key(index, kind));
}

// Frees the list and its pointer array but not the names, which other assets may share.
void FreeList(TagList* list)
{
    if (!list)
        return;
    delete[] list->ids;
    delete list;
}

// Turns names into tag ids in place; returns how many ids were written.
int32_t ResolveTags(const char** names, int32_t count, bool enter)
{
    // n never runs ahead of i, so a write only replaces an entry already read. For "a", null, "b"
    // with both names known, the ids fill the first two places and the result is 2.
    int32_t n = 0;
    for (int32_t i = 0; i < count; ++i)
    {
        const char* name = names[i];
        if (!name)
            continue;
        if (const char* const* id = T().names.FindValue(name))
        {
            names[n++] = *id;
            continue;
        }
        // An empty name is never entered here, though one that the chunk listed is still found
        // above.
        if (!enter || !*name)
            continue;
        const size_t length = std::strlen(name);
        // The caller's text may be short-lived, while the id has to last until Reset, so the name
        // is copied.
        char* copy = new char[length + 1];
        std::memcpy(copy, name, length + 1);
        T().owned.push_back(copy);
        T().names.Insert(copy, copy);
        names[n++] = copy;
    }
    return n;
}

// Compares addresses and not text, so id must come from ResolveTags; a caller's own string with
// the same letters would not match.
bool OnList(const TagList* list, const char* id)
{
    for (int32_t i = 0; i < list->count; ++i)
        if (list->ids[i] == id)
            return true;
    return false;
}

bool AnyOnList(const TagList* list, const char* const* ids, int32_t n)
{
    for (int32_t i = 0; i < n; ++i)
        if (OnList(list, ids[i]))
            return true;
    return false;
}

// The resolved copy of a caller's name list.
std::vector<const char*> Resolved(const char** names, int32_t count)
{
    // ResolveTags writes into its array, so it gets a copy. Unknown names are dropped without
    // being entered, so a query never creates a tag.
    std::vector<const char*> ids(names, names + (count > 0 ? count : 0));
    ids.resize(size_t(ResolveTags(ids.data(), int32_t(ids.size()), false)));
    return ids;
}
} // namespace

void TagManager::Reset()
{
    Tables& t = T();
    // The owned strings are deleted last because the name map's keys point to them.
    for (auto& e : t.assets)
        FreeList(e.v);
    t.assets.Clear();
    t.names.Clear();
    for (char* s : t.owned)
        delete[] s;
    t.owned.clear();
}

// The payload holds the version at 0, the tag count at 4 and the name offsets after it, then a
// count and offsets for the asset entries. Each entry has its key, a tag count and, from byte 8,
// that many name offsets. An unknown version returns true and leaves the tables empty.
bool TagManager::LoadChunk(const uint8_t* payload, uint32_t size, const uint8_t*)
{
    Reset();
    DataReader r = WAD_ChunkReader(payload, size);
    const uint32_t version = r.U32(0);
    if (!r.ok())
        return WAD_ReportDamage("TAGS", "no version");
    if (version != kTagsVersion)
    {
        g_pReleaseConsole->Output("unknown TAGS_VERSION:%d expected:%d\n", int32_t(version), int32_t(kTagsVersion));
        return true;
    }
    // Everything is read and checked before either map changes.
    const DataReader::List tags = r.CountedList(4);
    std::vector<const char*> names;
    for (uint32_t i = 0; r.ok() && i < tags.count; ++i)
    {
        const char* name = r.String(tags[i]);
        if (!name)
            r.Fail();
        names.push_back(name);
    }
    // Skips the version, the tag count and the tag offsets: with 3 tags the second list starts at
    // 8 + 12 = 20.
    const size_t entriesAt = 8 + size_t(tags.count) * 4;
    const DataReader::List entries = r.ok() ? r.CountedList(entriesAt) : DataReader::List{};
    struct Entry
    {
        int32_t key;
        std::vector<const char*> ids;
    };
    std::vector<Entry> read;
    for (uint32_t i = 0; r.ok() && i < entries.count; ++i)
    {
        const uint32_t at = entries[i];
        DataReader head = r.Record(at, 8);
        if (!head.ok())
        {
            // head and body keep their own state, so their failure is passed on to r, which the
            // check after the loop tests.
            r.Fail();
            break;
        }
        const uint32_t n = head.Count(4);
        DataReader body = head.ok() ? r.Record(at + 8, size_t(n) * 4) : DataReader{};
        if (!head.ok() || !body.ok())
        {
            r.Fail();
            break;
        }
        Entry e{int32_t(head.U32(0)), {}};
        for (uint32_t k = 0; k < n && r.ok(); ++k)
        {
            const char* name = r.String(body.U32(size_t(k) * 4));
            if (!name)
                r.Fail();
            e.ids.push_back(name);
        }
        read.push_back(std::move(e));
    }
    if (!r.ok())
        return WAD_ReportDamage("TAGS", "bad tag or asset entry");
    Tables& t = T();
    // The strings go in as they are and must stay valid until Reset. If a text occurs twice, the
    // first address remains the id.
    for (const char* name : names)
        if (!t.names.Contains(name))
            t.names.Insert(name, name);
    for (Entry& e : read)
    {
        // An entry's names are the very strings of the tag list; a name the
        // list does not hold is matched by text so the entry stays usable.
        const int32_t n = ResolveTags(e.ids.data(), int32_t(e.ids.size()), true);
        auto* list = new TagList;
        list->count = list->capacity = n;
        list->ids = new const char*[size_t(n > 0 ? n : 1)];
        if (n > 0)
            std::memcpy(list->ids, e.ids.data(), sizeof(char*) * size_t(n));
        // A later entry for the same asset replaces the earlier one; the two are not merged.
        if (TagList* old = t.assets.Find(e.key))
        {
            t.assets.Remove(e.key);
            FreeList(old);
        }
        t.assets.Insert(e.key, list);
    }
    return true;
}

bool Tags_LoadChunk(const uint8_t* payload, uint32_t size, const uint8_t* base)
{
    return TagManager::LoadChunk(payload, size, base);
}

bool TagManager::AddTags(int32_t index, int32_t kind, const char** names, int32_t count)
{
    if (index < 0)
        return false;
    TagList* list = ListOf(index, kind);
    if (!list)
    {
        list = new TagList;
        T().assets.Insert(Key(index, kind), list);
    }
    std::vector<const char*> ids(names, names + (count > 0 ? count : 0));
    const int32_t n = ResolveTags(ids.data(), int32_t(ids.size()), true);
    // Makes room as if all n ids were new, so the loop below needs no capacity check. A full list
    // of 3 given 2 tags, one already present, ends with capacity 5 and count 4.
    if (list->capacity < list->count + n)
    {
        const int32_t capacity = list->count + n;
        auto** grown = new const char*[size_t(capacity > 0 ? capacity : 1)];
        if (list->count > 0)
            std::memcpy(grown, list->ids, sizeof(char*) * size_t(list->count));
        delete[] list->ids;
        list->ids = grown;
        list->capacity = capacity;
    }
    bool grew = false;
    // Testing against the growing list also drops a name repeated within the same call.
    for (int32_t i = 0; i < n; ++i)
        if (ids[size_t(i)] && !OnList(list, ids[size_t(i)]))
        {
            list->ids[list->count++] = ids[size_t(i)];
            grew = true;
        }
    return grew;
}

bool TagManager::RemoveTags(int32_t index, int32_t kind, const char** names, int32_t count)
{
    TagList* list = ListOf(index, kind);
    if (!list)
        return false;
    const std::vector<const char*> ids = Resolved(names, count);
    if (ids.empty())
        return false;
    bool removed = false;
    for (const char* id : ids)
        for (int32_t i = 0; i < list->count; ++i)
            if (list->ids[i] == id)
            {
                // The last id fills the gap, so order is not kept: taking b from a, b, c, d leaves
                // a, d, c.
                list->ids[i] = list->ids[--list->count];
                removed = true;
                break;
            }
    return removed;
}

// True means the asset has a list, even one that was already empty. The storage is kept for later
// additions.
bool TagManager::ClearTags(int32_t index, int32_t kind)
{
    TagList* list = ListOf(index, kind);
    if (!list)
        return false;
    list->count = 0;
    return true;
}

// With no names given, the test for all is true for an asset that has a list, while the test for
// any is false.
bool TagManager::HasTags(int32_t index, int32_t kind, const char** names, int32_t count, bool all)
{
    const TagList* list = ListOf(index, kind);
    if (!list)
        return false;
    const std::vector<const char*> ids = Resolved(names, count);
    if (all)
    {
        if (int32_t(ids.size()) != count)
            return false; // an unknown name is a missing tag
        for (const char* id : ids)
            if (!OnList(list, id))
                return false;
        return true;
    }
    return AnyOnList(list, ids.data(), int32_t(ids.size()));
}

// Points to the live list: AddTags and RemoveTags change it in place, and Reset deletes it.
const TagList* TagManager::GetTags(int32_t index, int32_t kind)
{
    return ListOf(index, kind);
}

int32_t* TagManager::GetAssetKeysByTags(const char** names, int32_t kind, int32_t count, int32_t* n)
{
    *n = 0;
    const std::vector<const char*> ids = Resolved(names, count);
    if (ids.empty())
        return nullptr;
    std::vector<int32_t> keys;
    for (auto& e : T().assets)
    {
        // A kind of 128 or more makes the key negative; the unsigned shift still gives that kind
        // back.
        const int32_t k = int32_t(uint32_t(e.k) >> 24);
        if ((kind == -1 || k == kind) && AnyOnList(e.v, ids.data(), int32_t(ids.size())))
            keys.push_back(e.k);
    }
    // Known tags that no asset carries give an array with n at 0, which sets them apart from the
    // null for unknown names.
    auto* out = new int32_t[keys.size() + 1];
    if (!keys.empty())
        std::memcpy(out, keys.data(), keys.size() * sizeof(int32_t));
    *n = int32_t(keys.size());
    return out;
}

const char** TagManager::GetAssetNamesByTags(const char** names, int32_t count, int32_t* n)
{
    int32_t found = 0;
    int32_t* keys = GetAssetKeysByTags(names, -1, count, &found);
    *n = 0;
    if (!keys)
        return nullptr;
    auto** out = new const char*[size_t(found) + 1];
    for (int32_t i = 0; i < found; ++i)
    {
        const int32_t index = keys[i] & 0xFFFFFF;
        const int32_t kind = int32_t(uint32_t(keys[i]) >> 24);
        // Assets without a name are left out, so n can be smaller than the number of keys. The
        // texts are not copied, and the caller frees only the array.
        if (const char* name = Asset_GetName(index, kind))
            out[(*n)++] = name;
    }
    delete[] keys;
    return out;
}
