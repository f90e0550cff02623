#pragma once
// Data structures: ds_map, ds_list, ds_grid, ds_priority, ds_queue and
// ds_stack, held by index in one table per kind.
//
// What stays true:
//  - a handle is a slot of its kind's table; a destroyed structure leaves a
//    null slot that the next creation of that kind takes, and tables never
//    shrink;
//  - every value stored in a structure is a counted copy made under the
//    structure's collector proxy as owner, and the proxy (in the root
//    container) marks every value the structure holds;
//  - "DsMutex" (re-entrant) is held around the map table and every map
//    operation, list creation, the clearing and destruction of lists and maps
//    (which destroys the structures they own through nesting marks) and
//    ds_exists; grids, priority queues, queues and stacks are main-thread only.
#include "Files/Base/ObjectModel.h"
#include "Files/Base/RValue.h"

#include <cstdint>
#include <string>
#include <vector>

class Mutex;
class CDS_Map;
class CDS_List;
class CDS_Grid;
class CDS_Priority;
class CDS_Queue;
class CDS_Stack;

// Nesting marks in the kind word of values inside lists and maps: the value
// is the index of a ds_map (bit 31) or ds_list (bit 30) that the container owns.
constexpr uint32_t DS_MARK_MAP = 0x80000000u;
constexpr uint32_t DS_MARK_LIST = 0x40000000u;

// ds_exists type numbers, which are also the proxy kinds.
enum DSKind : int32_t
{
    DS_KIND_MAP = 1,
    DS_KIND_LIST = 2,
    DS_KIND_STACK = 3,
    DS_KIND_QUEUE = 4,
    DS_KIND_GRID = 5,
    DS_KIND_PRIORITY = 6,
};

// The comparison tolerance of every value comparison inside a structure.
extern double g_DSPrecision;
// Release mode off: ds_grid_get/ds_grid_set check bounds and the grid
// minimum/maximum warn about mixed kinds.
extern bool g_DSChecks;

// ---------------------------------------------------------------------------
// The collector object that keeps a structure's collectable values alive.

class DS_GCProxy : public GCProxy
{
  public:
    DS_GCProxy(int32_t proxyKind, void* structure);
    bool Mark(uint32_t* liveBits, int64_t sizeBits) override;

    int32_t m_proxyKind; // DSKind, or -1 once detached
    void* m_pStructure;
};

// Forgets a structure's proxy: the collector reclaims it later.
void DS_DetachProxy(DS_GCProxy*& proxy);
// Stores a counted copy of value into slot (releasing the old content),
// creating the proxy first when the value is collectable.
void DS_StoreCounted(DS_GCProxy*& proxy, int32_t proxyKind, void* structure, RValue* slot, const RValue* value);
inline void DS_StoreValue(DS_GCProxy*& proxy, int32_t proxyKind, void* structure, RValue* slot, const RValue* value)
{
    // Numbers and the other plain kinds are their bits: the common case of
    // every list and map stays a copy.
    if (!RValue_IsRefKind(value->kind) && value->Kind() != VALUE_ACCESSOR)
    {
        if (RValue_IsRefKind(slot->kind)) RValue_Free(slot);
        slot->v64 = value->v64;
        slot->flags = value->flags;
        slot->kind = value->kind;
        return;
    }
    DS_StoreCounted(proxy, proxyKind, structure, slot, value);
}
// ds precision comparison, without the array error.
int DS_Compare(const RValue* a, const RValue* b);
// A copy with the nesting marks cleared, as handed back to scripts.
void DS_CopyOut(RValue* out, const RValue* value);
// The index a marked value names; false for a value that names none.
bool DS_MarkedIndex(const RValue* value, int32_t* index);

// ---------------------------------------------------------------------------
// Lists and maps.

class CDS_List
{
  public:
    CDS_List() = default;
    virtual ~CDS_List();
    CDS_List(const CDS_List&) = delete;
    CDS_List& operator=(const CDS_List&) = delete;

    void Add(const RValue* value);
    void Insert(int32_t position, const RValue* value);
    void Delete(int32_t index);
    // Raises "ds_list_replace :: ..." outside the list.
    void Replace(int32_t index, const RValue* value);
    // Raises "DS_LIST index is negative (%d)\n" for a negative index.
    void Set(int32_t index, const RValue* value, RValue* old);
    int32_t FindIndex(const RValue* value) const;
    RValue* GetValue(int32_t index) const { return index >= 0 && index < m_count ? &m_items[index] : nullptr; }
    int32_t Size() const { return m_count; }
    bool Empty() const { return m_count == 0; }
    void Sort(bool ascending);
    void Shuffle();
    void Copy(const CDS_List* source);
    // Destroys the structures marked in the list, then empties it.
    void Clear();
    void MarkValues(KXObjectBase* owner) const;

    int32_t m_count = 0;
    int32_t m_capacity = 0;
    RValue* m_items = nullptr;
    uint32_t m_visitStamp = 0;
    DS_GCProxy* m_pProxy = nullptr;

  private:
    // False (with the memory error raised) when the items cannot grow.
    bool GrowTo(int64_t capacity);
};

// A key text that many maps share, held once with its hash known: the maps
// of asynchronous events, made at the rate packets arrive, take a reference
// to it instead of a copy. The text must outlive the key (a literal).
class DSMapKey
{
  public:
    explicit DSMapKey(const char* text);
    const RValue* Key() const { return &m_key; }
    uint32_t Hash() const { return m_hash; }

  private:
    RValue m_key;
    uint32_t m_hash;
};

class CDS_Map
{
  public:
    struct Entry
    {
        Entry* prev;
        Entry* next;
        uint32_t hash;
        RValue key;
        RValue value;
    };
    struct Bucket
    {
        Entry* first;
        Entry* last;
    };

    explicit CDS_Map(int32_t buckets = 256);
    ~CDS_Map();
    CDS_Map(const CDS_Map&) = delete;
    CDS_Map& operator=(const CDS_Map&) = delete;

    static uint32_t Hash(const RValue* key);

    Entry* Find(const RValue* key) const { return Find(key, Hash(key)); }
    Entry* Find(const RValue* key, uint32_t hash) const;
    // False (nothing changed) when the key is present.
    bool Add(const RValue* key, const RValue* value);
    bool Add(const DSMapKey& key, const RValue* value);
    bool AddEntry(const char* key, double number, const char* text);
    // Raises "Illegal key type for ds_map" for other key kinds.
    void Set(const RValue* key, const RValue* value, RValue* result);
    // True when the key was present and its value replaced.
    bool Replace(const RValue* key, const RValue* value);
    void Delete(const RValue* key);
    bool Exists(const RValue* key) const { return Find(key) != nullptr; }
    int32_t Size() const { return m_count; }
    bool Empty() const { return m_count == 0; }
    const RValue* FindFirst() const;
    const RValue* FindLast() const;
    const RValue* FindNext(const RValue* key) const;
    const RValue* FindPrevious(const RValue* key) const;
    void Copy(const CDS_Map* source);
    // Destroys the structures marked in the values, then removes every entry.
    void Clear();
    void MarkValues(KXObjectBase* owner) const;
    // Appends without the duplicate test (the older text layout).
    void AppendRaw(const RValue* key, const RValue* value);

    // Iteration in bucket order, insertion order within a bucket.
    Entry* First() const;
    Entry* Next(const Entry* entry) const;
    Entry* Last() const;
    Entry* Previous(const Entry* entry) const;

    // Every entry is on one list in iteration order (bucket by bucket,
    // insertion order within a bucket), so a bucket's entries are one run of
    // it. Small maps have no bucket array and search the list; past
    // kListOnly entries each bucket records its run, and a bucket counts
    // only while its bit in m_used is set, so the array is never cleared.
    static constexpr int32_t kListOnly = 16;
    Entry* m_head = nullptr;
    Entry* m_tail = nullptr;
    Bucket* m_buckets = nullptr;
    uint64_t* m_used;
    int32_t m_mask;
    int32_t m_count = 0;
    uint32_t m_visitStamp = 0;
    // Taken from one counter when the map is made: tells this map from a
    // later one given the same index.
    const uint64_t m_stamp;
    DS_GCProxy* m_pProxy = nullptr;

  private:
    static constexpr int32_t kInlineUsedWords = 4; // the default 256 buckets
    uint64_t m_usedInline[kInlineUsedWords] = {};
    int32_t m_usedWords;
    bool m_bucketsFailed = false;

    // Entries come from chunks the map owns (4 entries, then twice as many
    // each time, up to 64), and a removed entry waits on m_free for the next
    // add: a map costs a few allocations, not one per entry.
    struct Chunk
    {
        Chunk* next;
        int32_t capacity;
        int32_t used;
        Entry* Entries() { return reinterpret_cast<Entry*>(this + 1); }
    };
    static_assert(sizeof(Chunk) % alignof(Entry) == 0);
    Chunk* m_chunks = nullptr;
    Entry* m_free = nullptr;
    Entry* NewEntry(uint32_t hash);
    void FreeEntry(Entry* entry);

    uint32_t BucketOf(const Entry* e) const { return e->hash & uint32_t(m_mask); }
    bool Used(uint32_t bucket) const { return (m_used[bucket >> 6] >> (bucket & 63)) & 1; }
    // The last used bucket at or before `from`; -1 for none.
    int32_t PreviousUsed(int32_t from) const;
    void BuildBuckets();
    void Append(uint32_t hash, const RValue* key, const RValue* value);
    void Unlink(Entry* entry);
    void RemoveAll();
};

// ---------------------------------------------------------------------------
// Grids, priority queues, queues and stacks.

enum DSGridOp : int32_t
{
    DS_GRID_SET = 1,
    DS_GRID_ADD = 2,
    DS_GRID_MULTIPLY = 3,
};

// The cells a region or disk covers, walked x outer and y inner.
struct DSGridArea
{
    int32_t x1, y1, x2, y2;
    bool disk;
    double xm, ym, r;
    bool Covers(int32_t x, int32_t y) const;
};

class CDS_Grid
{
  public:
    CDS_Grid(int32_t width, int32_t height);
    ~CDS_Grid();
    CDS_Grid(const CDS_Grid&) = delete;
    CDS_Grid& operator=(const CDS_Grid&) = delete;

    DSGridArea Region(int32_t x1, int32_t y1, int32_t x2, int32_t y2) const;
    DSGridArea Disk(double xm, double ym, double r) const;
    bool Inside(int32_t x, int32_t y) const { return x >= 0 && y >= 0 && x < m_width && y < m_height; }
    RValue* Cell(int32_t x, int32_t y) const { return &m_cells[int64_t(y) * m_width + x]; }

    void Apply(int32_t op, RValue* cell, const RValue* value);
    // Outside the grid prints the bounds message and changes nothing.
    void SetCell(int32_t gridIndex, int32_t op, int32_t x, int32_t y, const RValue* value);
    void SetArea(int32_t op, const DSGridArea& area, const RValue* value);
    void Clear(const RValue* value);
    void SetSize(int32_t width, int32_t height);
    void Resize(int32_t width, int32_t height);
    void Copy(const CDS_Grid* source);
    void CopyRegion(int32_t op, const CDS_Grid* source, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t xpos,
                    int32_t ypos);
    double GetSum(const DSGridArea& area) const;
    // Mean of the real cells; 0 when there is none. The disk sum counts
    // only real cells too.
    double GetMean(const DSGridArea& area) const;
    double GetRealSum(const DSGridArea& area) const;
    // The first greatest (sign 1) or least (sign -1) cell into result;
    // nothing when the area covers no cell. warning names the built-in.
    void GetBest(const DSGridArea& area, int sign, RValue* result, const char* warning) const;
    // The first covered cell equal to value, or false.
    bool Find(const DSGridArea& area, const RValue* value, int32_t* x, int32_t* y) const;
    void Shuffle();
    void Sort(int32_t column, bool ascending);
    void MarkValues(KXObjectBase* owner) const;

    RValue* m_cells = nullptr;
    int32_t m_width = 0;
    int32_t m_height = 0;
    DS_GCProxy* m_pProxy = nullptr;

  private:
    void FreeCells();
};

class CDS_Priority
{
  public:
    CDS_Priority() = default;
    virtual ~CDS_Priority();
    CDS_Priority(const CDS_Priority&) = delete;
    CDS_Priority& operator=(const CDS_Priority&) = delete;

    void Add(const RValue* value, const RValue* priority);
    void ChangePriority(const RValue* value, const RValue* priority);
    void DeleteValue(const RValue* value);
    // The value of the first pair of greatest (sign 1) or least (-1)
    // priority, removed; real 0 when empty.
    void DeleteBest(int sign, RValue* out);
    RValue* FindBest(int sign) const;
    RValue* FindPriority(const RValue* value) const;
    int32_t Size() const { return m_count; }
    bool Empty() const { return m_count == 0; }
    void Clear();
    void Copy(const CDS_Priority* source);
    void MarkValues(KXObjectBase* owner) const;
    // Exactly count zero pairs (the reader fills them).
    void Allocate(int32_t count);

    int32_t m_count = 0;
    int32_t m_capacity = 0;
    RValue* m_values = nullptr;
    RValue* m_priorities = nullptr;
    DS_GCProxy* m_pProxy = nullptr;

  private:
    int32_t BestIndex(int sign) const;
    int32_t IndexOf(const RValue* value) const;
    void RemoveAt(int32_t i);
};

class CDS_Queue
{
  public:
    CDS_Queue() = default;
    virtual ~CDS_Queue();
    CDS_Queue(const CDS_Queue&) = delete;
    CDS_Queue& operator=(const CDS_Queue&) = delete;

    void Enqueue(const RValue* value);
    // False when empty.
    bool Dequeue(RValue* out);
    RValue* Head() const { return m_head < m_tail ? &m_items[m_head] : nullptr; }
    RValue* Tail() const { return m_head < m_tail ? &m_items[m_tail - 1] : nullptr; }
    int32_t Size() const { return m_tail - m_head; }
    bool Empty() const { return m_head == m_tail; }
    void Clear();
    void Copy(const CDS_Queue* source);
    void MarkValues(KXObjectBase* owner) const;
    // A zero array of capacity slots (the reader fills it).
    void Allocate(int32_t capacity);

    int32_t m_tail = 0;
    int32_t m_head = 0;
    int32_t m_capacity = 0;
    RValue* m_items = nullptr;
    DS_GCProxy* m_pProxy = nullptr;
};

class CDS_Stack
{
  public:
    CDS_Stack() = default;
    virtual ~CDS_Stack();
    CDS_Stack(const CDS_Stack&) = delete;
    CDS_Stack& operator=(const CDS_Stack&) = delete;

    void Push(const RValue* value);
    // False when empty.
    bool Pop(RValue* out);
    RValue* Top() const { return m_count > 0 ? &m_items[m_count - 1] : nullptr; }
    int32_t Size() const { return m_count; }
    bool Empty() const { return m_count == 0; }
    void Clear();
    void Copy(const CDS_Stack* source);
    void MarkValues(KXObjectBase* owner) const;
    void Allocate(int32_t count);

    int32_t m_count = 0;
    int32_t m_capacity = 0;
    RValue* m_items = nullptr;
    DS_GCProxy* m_pProxy = nullptr;
};

// ---------------------------------------------------------------------------
// The tables.

template <typename T> struct DSTable
{
    int32_t length = 0;
    int32_t capacity = 0;
    T** slots = nullptr;
    // Every slot below this one is taken, so a burst of creations does not
    // search the whole table each time. Slots are emptied only by Release.
    int32_t firstFree = 0;

    T* Get(int32_t index) const { return index >= 0 && index < length ? slots[index] : nullptr; }
    // The lowest null slot, or a new one at the end (the table doubles).
    int32_t Alloc();
    // Empties the slot (the structure is the caller's to delete).
    void Release(int32_t index)
    {
        slots[index] = nullptr;
        if (index < firstFree) firstFree = index;
    }
};

extern DSTable<CDS_Map> g_DSMaps;
extern DSTable<CDS_List> g_DSLists;
extern DSTable<CDS_Grid> g_DSGrids;
extern DSTable<CDS_Priority> g_DSPriorities;
extern DSTable<CDS_Queue> g_DSQueues;
extern DSTable<CDS_Stack> g_DSStacks;

// "DsMutex", created on first use, never destroyed.
Mutex& DS_GetMutex();

// Destroys a list or map with the structures its marks own and nulls its slot
// (ds_list_destroy / ds_map_destroy). Indices that name none are ignored.
void DS_ListDestroy(int32_t index);
void DS_MapDestroy(int32_t index);

// ---------------------------------------------------------------------------
// Index-based functions for other subsystems.

// Null for an index that names no map (looked up under DsMutex).
CDS_Map* DS_GetMap(int32_t index);
// Raises "Data structure with index does not exist." for an index that names no list.
CDS_List* DS_GetList(int32_t index);
CDS_Grid* DS_GetGrid(int32_t index);
int32_t DS_AllocMapSlot();
int32_t DS_AllocListSlot();
// A grid of real 0 cells; raises "ds_grid_create :: invalid ds_grid size (%d, %d)"
// and gives -1 for a negative side.
int32_t DS_CreateGrid(int32_t width, int32_t height);
// Stores a new string in cell (x, y) when it lies inside the grid.
void DS_GridSetCell(CDS_Grid* grid, int32_t x, int32_t y, const char* text);
// A new map from count triples (const char* key, double number, const char*
// text or null): the text when given, else the number; a repeated key keeps
// its first value.
int32_t DS_CreateMapFromArgs(int32_t count, ...);
// One entry of a map made from a list built at run time: a real, or a
// string when isString is set.
struct DSMapArg
{
    std::string key;
    bool isString = false;
    double number = 0.0;
    std::string text;
};
// The same from entries gathered at run time (dialog answers, gestures).
int32_t DS_CreateMapFromArgs(const std::vector<DSMapArg>& entries);
int32_t DS_ListCreate();
int32_t DS_MapCreate();
// Puts a map the caller built (with new, seen by no one yet) into a free slot; its index.
int32_t DS_MapStore(CDS_Map* map);
// The stamp of the map an index names now (0 for none), and the destroy
// that acts only while the index still names the map of that stamp: a
// holder of an index (an event's async_load) then leaves alone a map made
// at that index after the one it held was destroyed.
uint64_t DS_MapStamp(int32_t index);
void DS_MapDestroyIfStamp(int32_t index, uint64_t stamp);
// The map of a receiving request's progress event: "id", "status" 1, "url",
// "contentLength" and "sizeDownloaded".
int32_t DS_CreateProgressMap(int32_t id, const char* url, int64_t contentLength, int64_t downloaded);

// The index must name an existing map. True when the key was added.
bool DS_MapAddString(int32_t index, const char* key, const char* text);
bool DS_MapAddReal(int32_t index, const char* key, double value);
bool DS_MapAddInt64(int32_t index, const char* key, int64_t value);
// False when the key is null or the index names no map.
bool DS_MapAddBool(int32_t index, const char* key, bool value);
bool DS_MapAddRealChecked(int32_t index, const char* key, double value);
// The index is checked as a ds_map argument is.
void DS_MapAddValue(int32_t index, const char* key, const RValue* value);
void DS_MapAddList(int32_t index, const char* key, int32_t listIndex);
void DS_ListAddInt64(int32_t index, int64_t value);
void DS_ListAddMap(int32_t listIndex, int32_t mapIndex);
void DS_MapClear(int32_t index);
void DS_ListClear(int32_t index);

// Non-null slots; highest = the highest non-null index or -1; length = table length.
int32_t DS_CountMaps(int32_t* highest, int32_t* length);
int32_t DS_CountLists(int32_t* highest, int32_t* length);
int32_t DS_CountGrids(int32_t* highest, int32_t* length);
int32_t DS_CountPriorities(int32_t* highest, int32_t* length);
int32_t DS_CountQueues(int32_t* highest, int32_t* length);
int32_t DS_CountStacks(int32_t* highest, int32_t* length);
CDS_Grid** DS_GetGridTable(int32_t* length);
CDS_Priority** DS_GetPriorityTable(int32_t* length);
CDS_Queue** DS_GetQueueTable(int32_t* length);
CDS_Stack** DS_GetStackTable(int32_t* length);

// Frees every structure (shutdown, restart, game change) and sets async_load to -1.
void DS_FreeAll();
// The data-structure built-ins, in their family's order.
void DS_RegisterBuiltins();
// Installs the checked (true) or unchecked handlers of ds_grid_get and ds_grid_set,
// and turns the grid queries' mixed-kind warnings on or off with them.
void DS_SetReleaseMode(bool checked);

// ---------------------------------------------------------------------------
// The text form (ds_*_write / ds_*_read): upper-case hex of a little-endian
// byte stream. Readers never read outside their text.

std::string DS_ListWrite(const CDS_List* list);
std::string DS_MapWrite(const CDS_Map* map);
std::string DS_GridWrite(const CDS_Grid* grid);
std::string DS_PriorityWrite(const CDS_Priority* priority);
std::string DS_QueueWrite(const CDS_Queue* queue);
std::string DS_StackWrite(const CDS_Stack* stack);
void DS_ListRead(CDS_List* list, const char* text, bool legacy);
void DS_MapRead(CDS_Map* map, const char* text);
void DS_GridRead(CDS_Grid* grid, const char* text, bool legacy);
void DS_PriorityRead(CDS_Priority* priority, const char* text, bool legacy);
void DS_QueueRead(CDS_Queue* queue, const char* text, bool legacy);
void DS_StackRead(CDS_Stack* stack, const char* text, bool legacy);
