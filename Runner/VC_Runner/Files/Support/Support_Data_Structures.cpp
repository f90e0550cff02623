#include "Files/Support/Support_Data_Structures.h"

#include "Files/Base/CRC32.h"
#include "Files/Base/Console.h"
#include "Files/Base/GC.h"
#include "Files/Base/Random.h"
#include "Files/Code/Error.h"
#include "Files/Code/Function.h"
#include "Files/Run/Run_Event.h"
#include "Files/Support/DS_Values.h"
#include "Files/Variable/Conversions.h"
#include "Platform/Mutex.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <new>

double g_DSPrecision = 0.00000001;
bool g_DSChecks = true;

DSTable<CDS_Map> g_DSMaps;
DSTable<CDS_List> g_DSLists;
DSTable<CDS_Grid> g_DSGrids;
DSTable<CDS_Priority> g_DSPriorities;
DSTable<CDS_Queue> g_DSQueues;
DSTable<CDS_Stack> g_DSStacks;

namespace
{
// Nested destruction: one counter for both kinds and the last stamp of each.
uint32_t g_VisitCounter = 1;
uint32_t g_LastMapStamp = 1;
uint32_t g_LastListStamp = 1;

bool Collectable(const RValue* v)
{
    const uint32_t k = v->Kind();
    return k == VALUE_ARRAY || k == VALUE_OBJECT || k == VALUE_ACCESSOR;
}

KXObjectBase* ObjectOf(const RValue* v)
{
    switch (v->Kind())
    {
    case VALUE_ARRAY: return v->pArray ? v->pArray->m_pHolder : nullptr;
    case VALUE_OBJECT:
    case VALUE_ACCESSOR: return v->pObj;
    default: return nullptr;
    }
}
} // namespace

template <typename T> int32_t DSTable<T>::Alloc()
{
    for (int32_t i = firstFree; i < length; ++i)
        if (!slots[i])
        {
            firstFree = i + 1;
            return i;
        }
    firstFree = length + 1;
    if (length >= capacity)
    {
        // Doubling: a burst of creations (one map per received packet) must
        // not copy the whole table every sixteen of them.
        const int32_t grown = capacity < 16 ? 16 : (capacity > INT32_MAX / 2 ? INT32_MAX : capacity * 2);
        auto** bigger = new T*[size_t(grown)]();
        if (slots) std::memcpy(bigger, slots, sizeof(T*) * size_t(capacity));
        delete[] slots;
        slots = bigger;
        capacity = grown;
    }
    return length++;
}
template struct DSTable<CDS_Map>;
template struct DSTable<CDS_List>;
template struct DSTable<CDS_Grid>;
template struct DSTable<CDS_Priority>;
template struct DSTable<CDS_Queue>;
template struct DSTable<CDS_Stack>;

Mutex& DS_GetMutex()
{
    // Made once even when the first users are on different threads.
    static Mutex* mutex = new Mutex("DsMutex");
    return *mutex;
}

// ---------------------------------------------------------------------------
// Values and the proxy.

DS_GCProxy::DS_GCProxy(int32_t proxyKind, void* structure)
    : GCProxy("DS_GCProxy", true), m_proxyKind(proxyKind), m_pStructure(structure)
{
}

bool DS_GCProxy::Mark(uint32_t* liveBits, int64_t sizeBits)
{
    if (!KXObjectBase::Mark(liveBits, sizeBits)) return false;
    if (!m_pStructure) return true;
    switch (m_proxyKind)
    {
    case DS_KIND_MAP: static_cast<CDS_Map*>(m_pStructure)->MarkValues(this); break;
    case DS_KIND_LIST: static_cast<CDS_List*>(m_pStructure)->MarkValues(this); break;
    case DS_KIND_STACK: static_cast<CDS_Stack*>(m_pStructure)->MarkValues(this); break;
    case DS_KIND_QUEUE: static_cast<CDS_Queue*>(m_pStructure)->MarkValues(this); break;
    case DS_KIND_GRID: static_cast<CDS_Grid*>(m_pStructure)->MarkValues(this); break;
    case DS_KIND_PRIORITY: static_cast<CDS_Priority*>(m_pStructure)->MarkValues(this); break;
    default: break;
    }
    return true;
}

void DS_DetachProxy(DS_GCProxy*& proxy)
{
    if (!proxy) return;
    proxy->m_proxyKind = -1;
    proxy->m_pStructure = nullptr;
    GC_RemoveFromRootContainer(proxy);
    proxy = nullptr;
}

void DS_EnsureProxy(DS_GCProxy*& proxy, int32_t proxyKind, void* structure, const RValue* a, const RValue* b)
{
    if (proxy) return;
    const bool needA = a && Collectable(a);
    const bool needB = b && Collectable(b);
    if (!needA && !needB) return;
    // The values may be held only by the caller: keep them alive while the
    // proxy registers (a registration may run a collection).
    int32_t pushed = 0;
    for (const RValue* v : {needA ? a : nullptr, needB ? b : nullptr})
        if (KXObjectBase* o = v ? ObjectOf(v) : nullptr)
        {
            GC_PushOwner(o);
            ++pushed;
        }
    proxy = new DS_GCProxy(proxyKind, structure);
    GC_PopOwner(pushed);
}

void DS_StoreCounted(DS_GCProxy*& proxy, int32_t proxyKind, void* structure, RValue* slot, const RValue* value)
{
    if (!Collectable(value))
    {
        Value_AssignCopy(slot, value);
        return;
    }
    DS_EnsureProxy(proxy, proxyKind, structure, value, nullptr);
    GCOwnerScope owner(proxy);
    Value_AssignCopy(slot, value);
}

void DS_CopyProxy(DS_GCProxy*& proxy, int32_t proxyKind, void* structure, const DS_GCProxy* source)
{
    if (source && !proxy) proxy = new DS_GCProxy(proxyKind, structure);
}

int DS_Compare(const RValue* a, const RValue* b)
{
    return RValue_Compare(a, b, g_DSPrecision, false);
}

void DS_CopyOut(RValue* out, const RValue* value)
{
    Value_AssignCopy(out, value);
    out->kind &= KIND_MASK;
}

RValue* DS_AllocValues(int32_t count)
{
    // All-zero bytes are the real 0.
    void* items = std::calloc(size_t(count > 0 ? count : 1), sizeof(RValue));
    if (!items) throw std::bad_alloc();
    return static_cast<RValue*>(items);
}

bool DS_GrowValues(RValue*& items, int32_t& capacity, int64_t newCapacity)
{
    if (newCapacity <= capacity) return true;
    // Values hold no pointers into themselves, so their bits may move; a
    // large array usually grows in place.
    const uint64_t bytes = sizeof(RValue) * uint64_t(newCapacity);
    void* bigger = newCapacity <= INT32_MAX ? std::realloc(static_cast<void*>(items), size_t(bytes)) : nullptr;
    if (!bigger)
    {
        // A script asking for more than memory holds gets an error, not a crash.
        Error_Raise("Memory allocation failed: Attempting to allocate %llu bytes", static_cast<unsigned long long>(bytes));
        return false;
    }
    items = static_cast<RValue*>(bigger);
    const int32_t old = std::max(capacity, 0);
    std::memset(static_cast<void*>(items + old), 0, sizeof(RValue) * size_t(newCapacity - old));
    capacity = int32_t(newCapacity);
    return true;
}

void DS_FreeValues(RValue*& items, int64_t count)
{
    if (!items) return;
    for (int64_t i = 0; i < count; ++i)
        if (RValue_IsRefKind(items[i].kind)) RValue_Free(&items[i]);
    std::free(static_cast<void*>(items));
    items = nullptr;
}

void DS_MarkValues(const RValue* items, int64_t from, int64_t to, KXObjectBase* owner)
{
    for (int64_t i = from; i < to; ++i)
        GC_MarkValue(&items[i], owner);
}

namespace
{
// Structures reached through marks leave their slots at once and wait here;
// the outermost clear deletes them one after another. A long chain of nested
// structures (a linked list of maps) is then destroyed in a loop, not in one
// nested call per link, which would overflow the stack. Only touched under
// DsMutex.
struct Reached
{
    CDS_Map* map;
    CDS_List* list;
};
std::vector<Reached>& ReachedList()
{
    // Never destroyed: a shutdown that frees the structures late still finds it.
    static auto* reached = new std::vector<Reached>();
    return *reached;
}
int32_t g_ClearDepth = 0;

// One clear's share of a nested destruction.
class NestedDestruction
{
  public:
    NestedDestruction() { ++g_ClearDepth; }
    ~NestedDestruction() { --g_ClearDepth; }
    NestedDestruction(const NestedDestruction&) = delete;
    NestedDestruction& operator=(const NestedDestruction&) = delete;
    // The outermost clear deletes everything reached, and what those reach.
    void Finish()
    {
        if (g_ClearDepth != 1) return;
        std::vector<Reached>& reached = ReachedList();
        while (!reached.empty())
        {
            const Reached r = reached.back();
            reached.pop_back();
            delete r.map;
            delete r.list;
        }
    }
};

// Takes the list or map a marked value owns out of its slot for destruction.
void DS_DestroyMarked(const RValue* value)
{
    const uint32_t marks = value->kind & (DS_MARK_MAP | DS_MARK_LIST);
    int32_t index = -1;
    if (!marks || !DS_MarkedIndex(value, &index)) return;
    if (marks & DS_MARK_MAP)
    {
        CDS_Map* map = g_DSMaps.Get(index);
        if (!map || map->m_visitStamp >= g_LastMapStamp) return;
        g_LastMapStamp = ++g_VisitCounter;
        map->m_visitStamp = g_LastMapStamp;
        // The slot empties first, so a mark met again finds nothing to destroy.
        g_DSMaps.Release(index);
        ReachedList().push_back({map, nullptr});
        return;
    }
    CDS_List* list = g_DSLists.Get(index);
    if (!list || list->m_visitStamp >= g_LastListStamp) return;
    g_LastListStamp = ++g_VisitCounter;
    list->m_visitStamp = g_LastListStamp;
    g_DSLists.Release(index);
    ReachedList().push_back({nullptr, list});
}
} // namespace

// The index a marked value names, as the integer conversion gives it; false
// for a value it would refuse (text that is not a number, undefined, an
// array) and for a struct. Such a value names no structure and is only
// released: raising here would leave a destruction half done, and in a
// destructor would end the program.
bool DS_MarkedIndex(const RValue* value, int32_t* index)
{
    RValue plain = *value;
    plain.kind &= KIND_MASK;
    switch (plain.kind)
    {
    case VALUE_REAL:
    case VALUE_BOOL:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_PTR:
    case VALUE_REF: *index = RValue_ToInt32(&plain); return true;
    case VALUE_STRING:
    {
        const char* text = plain.pString ? plain.pString->Text() : nullptr;
        if (!text)
        {
            *index = 0;
            return true;
        }
        return String_ParseInt32(text, index);
    }
    default: return false;
    }
}

// ---------------------------------------------------------------------------
// CDS_List

CDS_List::~CDS_List()
{
    Clear();
    DS_FreeValues(m_items, m_capacity);
    m_capacity = 0;
    DS_DetachProxy(m_pProxy);
}

bool CDS_List::GrowTo(int64_t capacity)
{
    return DS_GrowValues(m_items, m_capacity, capacity);
}

void CDS_List::Add(const RValue* value)
{
    if (m_count >= m_capacity && !GrowTo(int64_t(m_capacity) + std::max(m_capacity / 8, 16))) return;
    DS_StoreValue(m_pProxy, DS_KIND_LIST, this, &m_items[m_count], value);
    ++m_count;
}

void CDS_List::Insert(int32_t position, const RValue* value)
{
    if (position < 0 || position > m_count) return;
    if (m_count >= m_capacity && !GrowTo(int64_t(m_count) + 16)) return;
    // The slot past the end holds a plain number, so moving bits over it loses nothing.
    RValue_FreeIfRefCounted(&m_items[m_count]);
    std::memmove(static_cast<void*>(&m_items[position + 1]), &m_items[position],
                 sizeof(RValue) * size_t(m_count - position));
    std::memset(static_cast<void*>(&m_items[position]), 0, sizeof(RValue));
    ++m_count;
    DS_StoreValue(m_pProxy, DS_KIND_LIST, this, &m_items[position], value);
}

void CDS_List::Delete(int32_t index)
{
    if (index < 0 || index >= m_count) return;
    RValue_FreeIfRefCounted(&m_items[index]);
    std::memmove(static_cast<void*>(&m_items[index]), &m_items[index + 1],
                 sizeof(RValue) * size_t(m_count - index - 1));
    std::memset(static_cast<void*>(&m_items[m_count - 1]), 0, sizeof(RValue));
    --m_count;
}

void CDS_List::Replace(int32_t index, const RValue* value)
{
    if (index < 0 || index >= m_count)
    {
        Error_Raise("ds_list_replace :: Trying to access an out-of-bounds index [| %d]", index);
        return;
    }
    DS_StoreValue(m_pProxy, DS_KIND_LIST, this, &m_items[index], value);
}

void CDS_List::Set(int32_t index, const RValue* value, RValue* old)
{
    if (index < 0)
    {
        Error_Raise("DS_LIST index is negative (%d)\n", index);
        return;
    }
    const int64_t count = std::max<int64_t>(m_count, int64_t(index) + 1);
    if (count >= m_capacity && !GrowTo(count + 16)) return;
    m_count = int32_t(count);
    if (old) DS_CopyOut(old, &m_items[index]);
    DS_StoreValue(m_pProxy, DS_KIND_LIST, this, &m_items[index], value);
}

int32_t CDS_List::FindIndex(const RValue* value) const
{
    for (int32_t i = 0; i < m_count; ++i)
        if (DS_Compare(&m_items[i], value) == 0) return i;
    return -1;
}

void CDS_List::Sort(bool ascending)
{
    DS_SortValues(m_items, m_count, [ascending](const RValue* a, const RValue* b) {
        const int c = DS_Compare(a, b);
        return ascending ? c < 0 : c > 0;
    });
}

void CDS_List::Shuffle()
{
    if (m_count <= 0) return;
    for (int64_t n = int64_t(m_count) * 8; n > 0; --n)
    {
        const int32_t a = int32_t(Random_IRandom(m_count));
        const int32_t b = int32_t(Random_IRandom(m_count));
        DS_SwapRaw(&m_items[a], &m_items[b]);
    }
}

void CDS_List::Copy(const CDS_List* source)
{
    // Copying onto itself would release values before reading them.
    if (source == this) return;
    DS_CopyProxy(m_pProxy, DS_KIND_LIST, this, source->m_pProxy);
    if (m_capacity < source->m_capacity && !GrowTo(source->m_capacity)) return;
    for (int32_t i = 0; i < source->m_capacity; ++i)
        DS_StoreValue(m_pProxy, DS_KIND_LIST, this, &m_items[i], &source->m_items[i]);
    for (int32_t i = source->m_capacity; i < m_capacity; ++i)
    {
        RValue_FreeIfRefCounted(&m_items[i]);
        std::memset(static_cast<void*>(&m_items[i]), 0, sizeof(RValue));
    }
    m_count = source->m_count;
}

void CDS_List::Clear()
{
    MutexLock lock(DS_GetMutex());
    NestedDestruction nested;
    // A structure being cleared is never reached again through its own
    // marks (a list marking itself, a cycle of marks).
    m_visitStamp = UINT32_MAX;
    for (int32_t i = 0; i < m_count; ++i)
    {
        RValue* item = &m_items[i];
        if (item->kind & (DS_MARK_MAP | DS_MARK_LIST)) DS_DestroyMarked(item);
        item->kind &= 0xFFFF;
        if (RValue_IsRefKind(item->kind)) RValue_Free(item);
        RValue_SetUndefined(item);
    }
    nested.Finish();
    m_count = 0;
    m_visitStamp = 0;
    DS_DetachProxy(m_pProxy);
}

void CDS_List::MarkValues(KXObjectBase* owner) const
{
    DS_MarkValues(m_items, 0, m_count, owner);
}

// ---------------------------------------------------------------------------
// CDS_Map

namespace
{
std::atomic<uint64_t> g_NextMapStamp{1};
}

CDS_Map::CDS_Map(int32_t buckets) : m_stamp(g_NextMapStamp.fetch_add(1, std::memory_order_relaxed))
{
    if (buckets < 1) buckets = 1;
    m_mask = buckets - 1;
    m_usedWords = int32_t((int64_t(buckets) + 63) / 64);
    m_used = m_usedInline;
}

CDS_Map::~CDS_Map()
{
    Clear();
    while (m_chunks)
    {
        Chunk* next = m_chunks->next;
        ::operator delete(m_chunks);
        m_chunks = next;
    }
    std::free(m_buckets);
    if (m_used != m_usedInline) std::free(m_used);
    DS_DetachProxy(m_pProxy);
}

CDS_Map::Entry* CDS_Map::NewEntry(uint32_t hash)
{
    Entry* slot = m_free;
    if (slot)
        m_free = slot->next;
    else
    {
        if (!m_chunks || m_chunks->used == m_chunks->capacity)
        {
            const int32_t capacity = m_chunks ? std::min(m_chunks->capacity * 2, 64) : 4;
            auto* chunk = static_cast<Chunk*>(::operator new(sizeof(Chunk) + sizeof(Entry) * size_t(capacity)));
            *chunk = {m_chunks, capacity, 0};
            m_chunks = chunk;
        }
        slot = m_chunks->Entries() + m_chunks->used++;
    }
    return new (slot) Entry{nullptr, nullptr, hash, RValue(), RValue()};
}

void CDS_Map::FreeEntry(Entry* entry)
{
    entry->~Entry();
    entry->next = m_free;
    m_free = entry;
}

void CDS_Map::BuildBuckets()
{
    const size_t buckets = size_t(m_mask) + 1;
    auto* array = static_cast<Bucket*>(std::malloc(buckets * sizeof(Bucket)));
    uint64_t* used = m_usedWords <= kInlineUsedWords ? m_usedInline
                                                     : static_cast<uint64_t*>(std::calloc(size_t(m_usedWords), 8));
    if (!array || !used)
    {
        // A bucket count the memory cannot hold: the list alone still finds
        // every key, only more slowly.
        g_pReleaseConsole->Output("Memory allocation failed: Attempting to allocate %llu bytes\n",
                                  static_cast<unsigned long long>(buckets * sizeof(Bucket)));
        std::free(array);
        if (used != m_usedInline) std::free(used);
        m_bucketsFailed = true;
        return;
    }
    m_buckets = array;
    m_used = used;
    for (Entry* e = m_head; e; e = e->next)
    {
        const uint32_t b = BucketOf(e);
        if (!Used(b))
        {
            m_buckets[b].first = e;
            m_used[b >> 6] |= uint64_t(1) << (b & 63);
        }
        m_buckets[b].last = e;
    }
}

int32_t CDS_Map::PreviousUsed(int32_t from) const
{
    if (from < 0) return -1;
    int32_t word = from >> 6;
    uint64_t bits = m_used[word] & (~uint64_t(0) >> (63 - (from & 63)));
    for (;;)
    {
        if (bits) return word * 64 + 63 - std::countl_zero(bits);
        if (--word < 0) return -1;
        bits = m_used[word];
    }
}

uint32_t CDS_Map::Hash(const RValue* key)
{
    switch (key->Kind())
    {
    case VALUE_STRING: return CRC32_String(key->pString ? key->pString->Text() : nullptr);
    case VALUE_REAL: return CRC32_Buffer(&key->val, 8);
    case VALUE_ARRAY:
    case VALUE_PTR:
    case VALUE_VEC3:
    case VALUE_OBJECT:
    case VALUE_VEC4:
    case VALUE_VEC44:
    case VALUE_ACCESSOR: return CRC32_Buffer(&key->v64, 8);
    case VALUE_UNDEFINED:
    case VALUE_UNSET: return 0;
    default:
    {
        // The number the key stands for, as the conversion gives it; kinds
        // without one (null, iterator) count as 0 instead of raising, so that
        // keys read from damaged text cannot stop the game.
        double d = 0;
        switch (key->Kind())
        {
        case VALUE_INT32:
        case VALUE_REF: d = key->v32; break;
        case VALUE_INT64: d = double(key->v64); break;
        case VALUE_BOOL: d = key->val; break;
        default: break;
        }
        return CRC32_Buffer(&d, 8);
    }
    }
}

namespace
{
inline const char* TextOf(const RValue* v)
{
    return v->pString && v->pString->m_thing ? v->pString->m_thing : "";
}
} // namespace

CDS_Map::Entry* CDS_Map::Find(const RValue* key, uint32_t hash) const
{
    const bool text = key->Kind() == VALUE_STRING;
    const uint32_t b = hash & uint32_t(m_mask);
    Entry* e = m_head;
    if (m_buckets)
    {
        if (!Used(b)) return nullptr;
        e = m_buckets[b].first;
    }
    for (; e; e = e->next)
    {
        if (e->hash != hash)
        {
            if (m_buckets && BucketOf(e) != b) break; // the end of the bucket's run
            continue;
        }
        // Two strings are equal exactly when their bytes are.
        if (text && e->key.Kind() == VALUE_STRING)
        {
            if (std::strcmp(TextOf(&e->key), TextOf(key)) == 0) return e;
            continue;
        }
        if (DS_Compare(&e->key, key) == 0) return e;
    }
    return nullptr;
}

void CDS_Map::Append(uint32_t hash, const RValue* key, const RValue* value)
{
    if (!m_pProxy && (Collectable(key) || Collectable(value))) DS_EnsureProxy(m_pProxy, DS_KIND_MAP, this, key, value);
    Entry* entry = NewEntry(hash);
    if (key->Kind() == VALUE_STRING)
    {
        // A string key is its holder with one more reference.
        entry->key.pString = key->pString;
        entry->key.flags = key->flags;
        entry->key.kind = key->kind;
        if (key->pString) key->pString->Inc();
    }
    else
        DS_StoreValue(m_pProxy, DS_KIND_MAP, this, &entry->key, key);
    DS_StoreValue(m_pProxy, DS_KIND_MAP, this, &entry->value, value);

    // After the last entry of its bucket, or of the nearest used bucket before it.
    const uint32_t b = hash & uint32_t(m_mask);
    Entry* after;
    if (m_buckets)
    {
        if (Used(b))
            after = m_buckets[b].last;
        else
        {
            const int32_t p = PreviousUsed(int32_t(b) - 1);
            after = p < 0 ? nullptr : m_buckets[p].last;
        }
    }
    else
    {
        after = m_tail;
        while (after && BucketOf(after) > b)
            after = after->prev;
    }
    entry->prev = after;
    entry->next = after ? after->next : m_head;
    if (entry->next)
        entry->next->prev = entry;
    else
        m_tail = entry;
    if (after)
        after->next = entry;
    else
        m_head = entry;
    if (m_buckets)
    {
        if (!Used(b))
        {
            m_buckets[b].first = entry;
            m_used[b >> 6] |= uint64_t(1) << (b & 63);
        }
        m_buckets[b].last = entry;
    }
    ++m_count;
    if (!m_buckets && !m_bucketsFailed && m_count > kListOnly) BuildBuckets();
}

void CDS_Map::AppendRaw(const RValue* key, const RValue* value)
{
    Append(Hash(key), key, value);
}

bool CDS_Map::Add(const RValue* key, const RValue* value)
{
    const uint32_t hash = Hash(key);
    if (Find(key, hash)) return false;
    Append(hash, key, value);
    return true;
}

bool CDS_Map::Add(const DSMapKey& key, const RValue* value)
{
    if (Find(key.Key(), key.Hash())) return false;
    Append(key.Hash(), key.Key(), value);
    return true;
}

DSMapKey::DSMapKey(const char* text)
{
    // Constant text with one reference of its own: never freed.
    RValue_SetConstString(&m_key, text);
    m_hash = CDS_Map::Hash(&m_key);
}

bool CDS_Map::AddEntry(const char* key, double number, const char* text)
{
    RValue k;
    RValue_SetString(&k, key);
    RValue v(number);
    if (text) RValue_SetString(&v, text);
    return Add(&k, &v);
}

void CDS_Map::Set(const RValue* key, const RValue* value, RValue* result)
{
    switch (key->Kind())
    {
    case VALUE_REAL:
    case VALUE_STRING:
    case VALUE_ARRAY:
    case VALUE_PTR:
    case VALUE_UNDEFINED:
    case VALUE_OBJECT:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_BOOL:
    case VALUE_REF: break;
    default: Error_Raise("Illegal key type for ds_map"); return;
    }
    if (Entry* e = Find(key))
    {
        if (result) DS_CopyOut(result, &e->value);
        DS_StoreValue(m_pProxy, DS_KIND_MAP, this, &e->key, key);
        DS_StoreValue(m_pProxy, DS_KIND_MAP, this, &e->value, value);
        return;
    }
    if (result) DS_CopyOut(result, value);
    Append(Hash(key), key, value);
}

bool CDS_Map::Replace(const RValue* key, const RValue* value)
{
    if (Entry* e = Find(key))
    {
        DS_StoreValue(m_pProxy, DS_KIND_MAP, this, &e->value, value);
        return true;
    }
    Append(Hash(key), key, value);
    return false;
}

void CDS_Map::Unlink(Entry* entry)
{
    if (m_buckets)
    {
        const uint32_t b = BucketOf(entry);
        Bucket& bucket = m_buckets[b];
        if (bucket.first == entry && bucket.last == entry)
            m_used[b >> 6] &= ~(uint64_t(1) << (b & 63));
        else if (bucket.first == entry)
            bucket.first = entry->next;
        else if (bucket.last == entry)
            bucket.last = entry->prev;
    }
    if (entry->prev)
        entry->prev->next = entry->next;
    else
        m_head = entry->next;
    if (entry->next)
        entry->next->prev = entry->prev;
    else
        m_tail = entry->prev;
    if (RValue_IsRefKind(entry->key.kind)) RValue_Free(&entry->key);
    if (RValue_IsRefKind(entry->value.kind)) RValue_Free(&entry->value);
    RValue_SetUndefined(&entry->key);
    RValue_SetUndefined(&entry->value);
    FreeEntry(entry);
    --m_count;
}

void CDS_Map::Delete(const RValue* key)
{
    if (Entry* e = Find(key)) Unlink(e);
}

CDS_Map::Entry* CDS_Map::First() const
{
    return m_head;
}

CDS_Map::Entry* CDS_Map::Next(const Entry* entry) const
{
    return entry->next;
}

CDS_Map::Entry* CDS_Map::Last() const
{
    return m_tail;
}

CDS_Map::Entry* CDS_Map::Previous(const Entry* entry) const
{
    return entry->prev;
}

const RValue* CDS_Map::FindFirst() const
{
    Entry* e = First();
    return e ? &e->key : nullptr;
}

const RValue* CDS_Map::FindLast() const
{
    Entry* e = Last();
    return e ? &e->key : nullptr;
}

const RValue* CDS_Map::FindNext(const RValue* key) const
{
    const uint32_t hash = Hash(key);
    for (Entry* e = First(); e; e = Next(e))
        if (e->hash == hash && DS_Compare(&e->key, key) == 0)
        {
            Entry* n = Next(e);
            return n ? &n->key : nullptr;
        }
    return nullptr;
}

const RValue* CDS_Map::FindPrevious(const RValue* key) const
{
    for (Entry* e = First(); e; e = Next(e))
        if (DS_Compare(&e->key, key) == 0)
        {
            Entry* p = Previous(e);
            return p ? &p->key : nullptr;
        }
    return nullptr;
}

void CDS_Map::RemoveAll()
{
    while (m_head)
        Unlink(m_head);
}

void CDS_Map::Copy(const CDS_Map* source)
{
    RemoveAll();
    if (source == this) return;
    DS_CopyProxy(m_pProxy, DS_KIND_MAP, this, source->m_pProxy);
    for (Entry* e = source->First(); e; e = source->Next(e))
        Append(e->hash, &e->key, &e->value);
}

void CDS_Map::Clear()
{
    MutexLock lock(DS_GetMutex());
    NestedDestruction nested;
    m_visitStamp = UINT32_MAX;
    for (Entry* e = m_count > 0 ? First() : nullptr; e; e = Next(e))
        if (e->value.kind & (DS_MARK_MAP | DS_MARK_LIST)) DS_DestroyMarked(&e->value);
    nested.Finish();
    m_visitStamp = 0;
    RemoveAll();
    DS_DetachProxy(m_pProxy);
}

void CDS_Map::MarkValues(KXObjectBase* owner) const
{
    for (Entry* e = First(); e; e = Next(e))
    {
        GC_MarkValue(&e->key, owner);
        GC_MarkValue(&e->value, owner);
    }
}

// ---------------------------------------------------------------------------
// Destruction and the index-based functions.

void DS_ListDestroy(int32_t index)
{
    MutexLock lock(DS_GetMutex());
    CDS_List* list = g_DSLists.Get(index);
    if (!list) return;
    g_DSLists.Release(index);
    delete list;
}

void DS_MapDestroy(int32_t index)
{
    MutexLock lock(DS_GetMutex());
    CDS_Map* map = g_DSMaps.Get(index);
    if (!map) return;
    g_DSMaps.Release(index);
    delete map;
}

uint64_t DS_MapStamp(int32_t index)
{
    MutexLock lock(DS_GetMutex());
    const CDS_Map* map = g_DSMaps.Get(index);
    return map ? map->m_stamp : 0;
}

void DS_MapDestroyIfStamp(int32_t index, uint64_t stamp)
{
    MutexLock lock(DS_GetMutex());
    const CDS_Map* map = g_DSMaps.Get(index);
    if (map && map->m_stamp == stamp) DS_MapDestroy(index);
}

CDS_Map* DS_GetMap(int32_t index)
{
    MutexLock lock(DS_GetMutex());
    return g_DSMaps.Get(index);
}

CDS_List* DS_GetList(int32_t index)
{
    CDS_List* list = g_DSLists.Get(index);
    if (!list) Error_Raise("Data structure with index does not exist.");
    return list;
}

CDS_Grid* DS_GetGrid(int32_t index)
{
    return g_DSGrids.Get(index);
}

int32_t DS_AllocMapSlot()
{
    MutexLock lock(DS_GetMutex());
    return g_DSMaps.Alloc();
}

int32_t DS_AllocListSlot()
{
    return g_DSLists.Alloc();
}

int32_t DS_CreateGrid(int32_t width, int32_t height)
{
    if (width < 0 || height < 0)
    {
        Error_Raise("ds_grid_create :: invalid ds_grid size (%d, %d)", width, height);
        return -1;
    }
    const int32_t index = g_DSGrids.Alloc();
    g_DSGrids.slots[index] = new CDS_Grid(width, height);
    return index;
}

void DS_GridSetCell(CDS_Grid* grid, int32_t x, int32_t y, const char* text)
{
    if (!grid || !grid->Inside(x, y)) return;
    RValue value;
    RValue_SetString(&value, text);
    DS_StoreValue(grid->m_pProxy, DS_KIND_GRID, grid, grid->Cell(x, y), &value);
}

namespace
{
} // namespace

int32_t DS_MapStore(CDS_Map* map)
{
    MutexLock lock(DS_GetMutex());
    const int32_t index = g_DSMaps.Alloc();
    g_DSMaps.slots[index] = map;
    return index;
}

int32_t DS_CreateMapFromArgs(int32_t count, ...)
{
    auto* map = new CDS_Map();
    va_list args;
    va_start(args, count);
    for (int32_t i = 0; i < count; ++i)
    {
        const char* key = va_arg(args, const char*);
        const double number = va_arg(args, double);
        const char* text = va_arg(args, const char*);
        map->AddEntry(key, number, text);
    }
    va_end(args);
    return DS_MapStore(map);
}

int32_t DS_CreateMapFromArgs(const std::vector<DSMapArg>& entries)
{
    auto* map = new CDS_Map();
    for (const DSMapArg& e : entries)
        map->AddEntry(e.key.c_str(), e.number, e.isString ? e.text.c_str() : nullptr);
    return DS_MapStore(map);
}

int32_t DS_MapCreate()
{
    return DS_MapStore(new CDS_Map());
}

int32_t DS_ListCreate()
{
    MutexLock lock(DS_GetMutex());
    const int32_t index = g_DSLists.Alloc();
    g_DSLists.slots[index] = new CDS_List();
    return index;
}

int32_t DS_CreateProgressMap(int32_t id, const char* url, int64_t contentLength, int64_t downloaded)
{
    return DS_CreateMapFromArgs(5, "id", double(id), nullptr, "status", 1.0, nullptr, "url", 0.0, url ? url : "",
                                "contentLength", double(contentLength), nullptr, "sizeDownloaded",
                                double(downloaded), nullptr);
}

namespace
{
bool AddToMap(int32_t index, const char* key, const RValue* value)
{
    MutexLock lock(DS_GetMutex());
    CDS_Map* map = g_DSMaps.Get(index);
    if (!map || !key) return false;
    RValue k;
    RValue_SetString(&k, key);
    return map->Add(&k, value);
}
} // namespace

bool DS_MapAddString(int32_t index, const char* key, const char* text)
{
    RValue v;
    RValue_SetString(&v, text);
    return AddToMap(index, key, &v);
}

bool DS_MapAddReal(int32_t index, const char* key, double value)
{
    RValue v(value);
    return AddToMap(index, key, &v);
}

bool DS_MapAddInt64(int32_t index, const char* key, int64_t value)
{
    RValue v;
    v.v64 = value;
    v.kind = VALUE_INT64;
    return AddToMap(index, key, &v);
}

bool DS_MapAddBool(int32_t index, const char* key, bool value)
{
    if (!key || !DS_GetMap(index)) return false;
    RValue v(value ? 1.0 : 0.0);
    v.kind = VALUE_BOOL;
    AddToMap(index, key, &v);
    return true;
}

bool DS_MapAddRealChecked(int32_t index, const char* key, double value)
{
    if (!key || !DS_GetMap(index)) return false;
    RValue v(value);
    AddToMap(index, key, &v);
    return true;
}

void DS_MapAddValue(int32_t index, const char* key, const RValue* value)
{
    MutexLock lock(DS_GetMutex());
    if (!g_DSMaps.Get(index))
    {
        Error_Raise("%s argument %d invalid reference to (%s) - requested %d max is %d",
                    Function_GetName(g_pCurrentBuiltin), 1, "ds_map", index, g_DSMaps.length);
        return;
    }
    AddToMap(index, key, value);
}

void DS_MapAddList(int32_t index, const char* key, int32_t listIndex)
{
    MutexLock lock(DS_GetMutex());
    if (!g_DSMaps.Get(index) || !g_DSLists.Get(listIndex)) return;
    RValue v(static_cast<double>(listIndex));
    v.kind |= DS_MARK_LIST;
    AddToMap(index, key, &v);
}

void DS_ListAddInt64(int32_t index, int64_t value)
{
    CDS_List* list = DS_GetList(index);
    if (!list) return;
    RValue v;
    v.v64 = value;
    v.kind = VALUE_INT64;
    list->Add(&v);
}

void DS_ListAddMap(int32_t listIndex, int32_t mapIndex)
{
    MutexLock lock(DS_GetMutex());
    CDS_List* list = g_DSLists.Get(listIndex);
    if (!list) return;
    RValue v(static_cast<double>(mapIndex));
    list->Add(&v);
    list->m_items[list->m_count - 1].kind |= DS_MARK_MAP;
}

void DS_MapClear(int32_t index)
{
    MutexLock lock(DS_GetMutex());
    if (CDS_Map* map = g_DSMaps.Get(index)) map->Clear();
}

void DS_ListClear(int32_t index)
{
    MutexLock lock(DS_GetMutex());
    if (CDS_List* list = g_DSLists.Get(index)) list->Clear();
}

namespace
{
template <typename T> int32_t CountTable(const DSTable<T>& table, int32_t* highest, int32_t* length)
{
    int32_t count = 0;
    int32_t top = -1;
    for (int32_t i = 0; i < table.length; ++i)
        if (table.slots[i])
        {
            ++count;
            top = i;
        }
    if (highest) *highest = top;
    if (length) *length = table.length;
    return count;
}
} // namespace

int32_t DS_CountMaps(int32_t* highest, int32_t* length)
{
    MutexLock lock(DS_GetMutex());
    return CountTable(g_DSMaps, highest, length);
}
int32_t DS_CountLists(int32_t* highest, int32_t* length)
{
    return CountTable(g_DSLists, highest, length);
}
int32_t DS_CountGrids(int32_t* highest, int32_t* length)
{
    return CountTable(g_DSGrids, highest, length);
}
int32_t DS_CountPriorities(int32_t* highest, int32_t* length)
{
    return CountTable(g_DSPriorities, highest, length);
}
int32_t DS_CountQueues(int32_t* highest, int32_t* length)
{
    return CountTable(g_DSQueues, highest, length);
}
int32_t DS_CountStacks(int32_t* highest, int32_t* length)
{
    return CountTable(g_DSStacks, highest, length);
}

CDS_Grid** DS_GetGridTable(int32_t* length)
{
    *length = g_DSGrids.length;
    return g_DSGrids.slots;
}
CDS_Priority** DS_GetPriorityTable(int32_t* length)
{
    *length = g_DSPriorities.length;
    return g_DSPriorities.slots;
}
CDS_Queue** DS_GetQueueTable(int32_t* length)
{
    *length = g_DSQueues.length;
    return g_DSQueues.slots;
}
CDS_Stack** DS_GetStackTable(int32_t* length)
{
    *length = g_DSStacks.length;
    return g_DSStacks.slots;
}

namespace
{
template <typename T> void DeleteAll(DSTable<T>& table)
{
    for (int32_t i = 0; i < table.length; ++i)
    {
        T* s = table.slots[i];
        table.Release(i);
        delete s;
    }
}
} // namespace

void DS_FreeAll()
{
    MutexLock lock(DS_GetMutex());
    for (int32_t i = 0; i < g_DSMaps.length; ++i)
        DS_MapDestroy(i);
    for (int32_t i = 0; i < g_DSLists.length; ++i)
        DS_ListDestroy(i);
    DeleteAll(g_DSStacks);
    DeleteAll(g_DSQueues);
    DeleteAll(g_DSGrids);
    DeleteAll(g_DSPriorities);
    g_AsyncLoad = -1;
}
