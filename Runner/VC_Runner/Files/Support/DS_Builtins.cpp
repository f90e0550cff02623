// The ds built-ins and the registrar of their run: ds_set_precision and
// ds_exists, then the stack, queue, list, map, priority-queue and grid
// families, ds_grid_to_mp_grid last. Every ds_map built-in holds DsMutex for
// its whole run.
#include "Files/Base/Console.h"
#include "Files/Base/GC.h"
#include "Files/Code/ArgAccess.h"
#include "Files/Code/Builtin.h"
#include "Files/Code/Error.h"
#include "Files/Code/Function.h"
#include "Files/Motion/MotionGrid_Init.h"
#include "Files/Support/DS_Secure.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Variable/Conversions.h"
#include "Platform/Mutex.h"

#include <cmath>

namespace
{
// ---------------------------------------------------------------------------
// Arguments and results.

template <typename T> T* Arg(const RValue* args, int i, RefType type, DSTable<T>& table, int32_t* index = nullptr)
{
    // Turns a handle argument into a table index and then into its structure. A null return is the
    // one failure sign the built-ins test; index is filled in either way, so callers may use it
    // only after checking the pointer.
    const int32_t n = Arg_GetResource(args, i, type, table.length, reinterpret_cast<const void* const*>(table.slots),
                                      false, false);
    if (index) *index = n;
    return table.Get(n);
}

// Range check only (the destroy built-ins of lists and maps).
int32_t ArgRange(const RValue* args, int i, RefType type, int32_t length)
{
    // No slot array is passed, so an empty slot is not looked for here; the destroy functions
    // receive the index as it is.
    return Arg_GetResource(args, i, type, length, nullptr, false, false);
}

// Ties the reference type to its table. The two must agree: with a wrong pair, a handle of one
// kind would pick a structure from another kind's table.
CDS_Stack* StackArg(const RValue* a, int i)
{
    return Arg(a, i, REFTYPE_DS_STACK, g_DSStacks);
}
CDS_Queue* QueueArg(const RValue* a, int i)
{
    return Arg(a, i, REFTYPE_DS_QUEUE, g_DSQueues);
}
CDS_List* ListArg(const RValue* a, int i)
{
    return Arg(a, i, REFTYPE_DS_LIST, g_DSLists);
}
CDS_Map* MapArg(const RValue* a, int i)
{
    return Arg(a, i, REFTYPE_DS_MAP, g_DSMaps);
}
CDS_Priority* PriorityArg(const RValue* a, int i)
{
    return Arg(a, i, REFTYPE_DS_PRIORITY, g_DSPriorities);
}
// Also hands out the index, which SetCell takes and the bounds message of ds_grid_get prints.
CDS_Grid* GridArg(const RValue* a, int i, int32_t* index = nullptr)
{
    return Arg(a, i, REFTYPE_DS_GRID, g_DSGrids, index);
}

void SetValue(RValue& result, const RValue* value)
{
    // A null value leaves the result as the caller set it up. Lookups that find nothing therefore
    // return no value of their own and raise no error here.
    if (value) DS_CopyOut(&result, value);
}

bool Legacy(int argc, const RValue* args)
{
    // The flag is optional: a missing third argument, 0 and negative numbers all give false.
    return argc > 2 && Arg_GetInt32(args, 2) > 0;
}

// The table slot takes over the structure, which then lives until Destroy or the family's own
// destroy function frees it.
template <typename T> int32_t Create(DSTable<T>& table, T* structure)
{
    const int32_t index = table.Alloc();
    table.slots[index] = structure;
    return index;
}

template <typename T> void Destroy(DSTable<T>& table, const RValue* args, RefType type)
{
    int32_t index = -1;
    if (!Arg(args, 0, type, table, &index)) return;
    // The pointer is taken out before Release gives up the slot, and the structure is deleted
    // last, so the table never holds a pointer to freed memory. A handle that finds nothing ends
    // the call earlier, which makes a second destroy harmless.
    T* structure = table.slots[index];
    table.Release(index);
    delete structure;
}

// ---------------------------------------------------------------------------
// General.

BUILTIN(F_DsSetPrecision)
{
    // The sign is dropped, so -0.01 sets the same tolerance as 0.01.
    g_DSPrecision = std::fabs(Arg_GetReal(args, 0));
}

template <typename T> bool Exists(const DSTable<T>& table, const RValue* handle, RefType type)
{
    int32_t index;
    if (handle->Kind() == VALUE_REF)
    {
        // A reference of another type is simply absent, even if its index is in use in this table.
        // Plain numbers carry no type and are checked by index alone.
        if (RValue_RefType(handle) != type) return false;
        index = handle->v32;
    }
    else
    {
        const double d = Arg_GetReal(handle, 0);
        // Converting a double outside the int32 range is undefined in C++, so such values are
        // refused first. The negated form also refuses NaN. What passes is truncated: 3.7 asks
        // about index 3.
        if (!(d > -2147483649.0 && d < 2147483648.0)) return false;
        index = int32_t(d);
    }
    return table.Get(index) != nullptr;
}

BUILTIN(F_DsExists)
{
    MutexLock lock(DS_GetMutex());
    bool exists = false;
    // The same index can be live in several tables, so the second argument chooses which one is
    // asked. An unknown kind is not an error and gives false.
    switch (Arg_GetInt32(args, 1))
    {
    case DS_KIND_MAP: exists = Exists(g_DSMaps, &args[0], REFTYPE_DS_MAP); break;
    case DS_KIND_LIST: exists = Exists(g_DSLists, &args[0], REFTYPE_DS_LIST); break;
    case DS_KIND_STACK: exists = Exists(g_DSStacks, &args[0], REFTYPE_DS_STACK); break;
    case DS_KIND_QUEUE: exists = Exists(g_DSQueues, &args[0], REFTYPE_DS_QUEUE); break;
    case DS_KIND_GRID: exists = Exists(g_DSGrids, &args[0], REFTYPE_DS_GRID); break;
    case DS_KIND_PRIORITY: exists = Exists(g_DSPriorities, &args[0], REFTYPE_DS_PRIORITY); break;
    default: break;
    }
    SetBool(result, exists);
}

// ---------------------------------------------------------------------------
// Stacks.

BUILTIN(F_StackCreate)
{
    // The result is a typed reference, which lets the argument helpers and ds_exists refuse a
    // stack handle where another kind is wanted.
    RValue_SetRef(&result, Create(g_DSStacks, new CDS_Stack()), REFTYPE_DS_STACK);
}
BUILTIN(F_StackDestroy)
{
    Destroy(g_DSStacks, args, REFTYPE_DS_STACK);
}
BUILTIN(F_StackClear)
{
    if (CDS_Stack* s = StackArg(args, 0)) s->Clear();
}
BUILTIN(F_StackCopy)
{
    CDS_Stack* d = StackArg(args, 0);
    // The source handle is read only once the destination has been found, so a bad destination
    // leads to one complaint at most. The other copy built-ins follow the same order.
    CDS_Stack* s = d ? StackArg(args, 1) : nullptr;
    if (s) d->Copy(s);
}
BUILTIN(F_StackSize)
{
    // For a handle that finds nothing the result is left untouched, not set to 0; the size and
    // empty built-ins of the other families do the same.
    if (CDS_Stack* s = StackArg(args, 0)) SetReal(result, s->Size());
}
BUILTIN(F_StackEmpty)
{
    if (CDS_Stack* s = StackArg(args, 0)) SetReal(result, s->Empty() ? 1 : 0);
}
BUILTIN(F_StackPush)
{
    // Registered with -1 arguments, so the count is not fixed by the table and has to be checked
    // here before args[0] is read. A call with the handle alone pushes nothing.
    BUILTIN_ARGS_AT_LEAST(1);
    if (CDS_Stack* s = StackArg(args, 0))
        for (int i = 1; i < argc; ++i)
            s->Push(&args[i]);
}
BUILTIN(F_StackPop)
{
    // Pop writes the result itself, because the value leaves the stack. Top only returns a pointer
    // to a value that stays, which SetValue copies.
    if (CDS_Stack* s = StackArg(args, 0)) s->Pop(&result);
}
BUILTIN(F_StackTop)
{
    if (CDS_Stack* s = StackArg(args, 0)) SetValue(result, s->Top());
}
BUILTIN(F_StackWrite)
{
    if (CDS_Stack* s = StackArg(args, 0)) SetText(result, DS_StackWrite(s));
}
BUILTIN(F_StackRead)
{
    if (CDS_Stack* s = StackArg(args, 0)) DS_StackRead(s, Arg_GetString(args, 1), Legacy(argc, args));
}

// ---------------------------------------------------------------------------
// Queues.

BUILTIN(F_QueueCreate)
{
    RValue_SetRef(&result, Create(g_DSQueues, new CDS_Queue()), REFTYPE_DS_QUEUE);
}
BUILTIN(F_QueueDestroy)
{
    Destroy(g_DSQueues, args, REFTYPE_DS_QUEUE);
}
BUILTIN(F_QueueClear)
{
    if (CDS_Queue* q = QueueArg(args, 0)) q->Clear();
}
BUILTIN(F_QueueCopy)
{
    CDS_Queue* d = QueueArg(args, 0);
    CDS_Queue* s = d ? QueueArg(args, 1) : nullptr;
    if (s) d->Copy(s);
}
BUILTIN(F_QueueSize)
{
    if (CDS_Queue* q = QueueArg(args, 0)) SetReal(result, q->Size());
}
BUILTIN(F_QueueEmpty)
{
    if (CDS_Queue* q = QueueArg(args, 0)) SetReal(result, q->Empty() ? 1 : 0);
}
BUILTIN(F_QueueEnqueue)
{
    BUILTIN_ARGS_AT_LEAST(1);
    // Values enter from left to right, so args[1] is dequeued before args[2].
    if (CDS_Queue* q = QueueArg(args, 0))
        for (int i = 1; i < argc; ++i)
            q->Enqueue(&args[i]);
}
BUILTIN(F_QueueDequeue)
{
    if (CDS_Queue* q = QueueArg(args, 0)) q->Dequeue(&result);
}
BUILTIN(F_QueueHead)
{
    // Head and tail look without removing: the value is copied out and the queue keeps its own.
    if (CDS_Queue* q = QueueArg(args, 0)) SetValue(result, q->Head());
}
BUILTIN(F_QueueTail)
{
    if (CDS_Queue* q = QueueArg(args, 0)) SetValue(result, q->Tail());
}
BUILTIN(F_QueueWrite)
{
    if (CDS_Queue* q = QueueArg(args, 0)) SetText(result, DS_QueueWrite(q));
}
BUILTIN(F_QueueRead)
{
    if (CDS_Queue* q = QueueArg(args, 0)) DS_QueueRead(q, Arg_GetString(args, 1), Legacy(argc, args));
}

// ---------------------------------------------------------------------------
// Lists.

BUILTIN(F_ListCreate)
{
    // Unlike the other simple families, lists are made and destroyed through DS_ functions that
    // work on indices, not through the Create and Destroy templates.
    RValue_SetRef(&result, DS_ListCreate(), REFTYPE_DS_LIST);
}
BUILTIN(F_ListDestroy)
{
    // Only the range is checked at this point; whether the slot still holds a list is left to
    // DS_ListDestroy.
    const int32_t index = ArgRange(args, 0, REFTYPE_DS_LIST, g_DSLists.length);
    DS_ListDestroy(index);
}
BUILTIN(F_ListClear)
{
    // Takes the mutex that the map built-ins use, so a list is not emptied while one of them is
    // running on another thread.
    MutexLock lock(DS_GetMutex());
    if (CDS_List* l = ListArg(args, 0)) l->Clear();
}
BUILTIN(F_ListCopy)
{
    CDS_List* d = ListArg(args, 0);
    CDS_List* s = d ? ListArg(args, 1) : nullptr;
    if (s) d->Copy(s);
}
BUILTIN(F_ListSize)
{
    if (CDS_List* l = ListArg(args, 0)) SetReal(result, l->Size());
}
BUILTIN(F_ListEmpty)
{
    if (CDS_List* l = ListArg(args, 0)) SetReal(result, l->Empty() ? 1 : 0);
}
BUILTIN(F_ListAdd)
{
    BUILTIN_ARGS_AT_LEAST(1);
    // The handle is resolved once and the values are then added in argument order, so they keep
    // that order at the end of the list.
    if (CDS_List* l = ListArg(args, 0))
        for (int i = 1; i < argc; ++i)
            l->Add(&args[i]);
}
BUILTIN(F_ListInsert)
{
    if (CDS_List* l = ListArg(args, 0)) l->Insert(Arg_GetInt32(args, 1), &args[2]);
}
BUILTIN(F_ListReplace)
{
    if (CDS_List* l = ListArg(args, 0)) l->Replace(Arg_GetInt32(args, 1), &args[2]);
}
BUILTIN(F_ListDelete)
{
    if (CDS_List* l = ListArg(args, 0)) l->Delete(Arg_GetInt32(args, 1));
}
BUILTIN(F_ListFindIndex)
{
    if (CDS_List* l = ListArg(args, 0)) SetReal(result, l->FindIndex(&args[1]));
}
BUILTIN(F_ListFindValue)
{
    // A position without a value gives null, which leaves the result untouched.
    if (CDS_List* l = ListArg(args, 0)) SetValue(result, l->GetValue(Arg_GetInt32(args, 1)));
}
void ListIsMarked(RValue& result, RValue* args, uint32_t mark)
{
    CDS_List* l = ListArg(args, 0);
    const RValue* item = l ? l->GetValue(Arg_GetInt32(args, 1)) : nullptr;
    // The nesting mark shares the kind field with the value's type, so a bit test is enough. If
    // there is no such list or item the result is left alone, which is not the same as false.
    if (item) SetBool(result, (item->kind & mark) != 0);
}
BUILTIN(F_ListIsMap)
{
    ListIsMarked(result, args, DS_MARK_MAP);
}
BUILTIN(F_ListIsList)
{
    ListIsMarked(result, args, DS_MARK_LIST);
}
void ListMark(RValue& result, RValue* args, uint32_t mark)
{
    CDS_List* l = ListArg(args, 0);
    if (!l) return;
    RValue* item = l->GetValue(Arg_GetInt32(args, 1));
    if (!item)
    {
        // A position without an item answers -1, while a bad list handle, just above, leaves the
        // result untouched.
        SetReal(result, -1);
        return;
    }
    // Changes the stored item in place. The OR keeps the type bits and any mark already there;
    // Marked, used for maps, clears the old mark first.
    item->kind |= mark;
    SetValue(result, item);
}
BUILTIN(F_ListMarkAsList)
{
    ListMark(result, args, DS_MARK_LIST);
}
BUILTIN(F_ListMarkAsMap)
{
    ListMark(result, args, DS_MARK_MAP);
}
BUILTIN(F_ListSort)
{
    if (CDS_List* l = ListArg(args, 0)) l->Sort(Arg_GetBool(args, 1));
}
BUILTIN(F_ListShuffle)
{
    if (CDS_List* l = ListArg(args, 0)) l->Shuffle();
}
BUILTIN(F_ListWrite)
{
    if (CDS_List* l = ListArg(args, 0)) SetText(result, DS_ListWrite(l));
}
BUILTIN(F_ListRead)
{
    if (CDS_List* l = ListArg(args, 0)) DS_ListRead(l, Arg_GetString(args, 1), Legacy(argc, args));
}
BUILTIN(F_ListSet)
{
    // Calls Arg directly and not ListArg because the message below needs the list's index.
    int32_t index = -1;
    CDS_List* l = Arg(args, 0, REFTYPE_DS_LIST, g_DSLists, &index);
    if (!l) return;
    const int32_t position = Arg_GetInt32(args, 1);
    // Negative positions stop here with a message. Positions past the end are passed on, so Set
    // decides what happens to them.
    if (position < 0)
    {
        g_pReleaseConsole->Output("LIST %d index is negative (%d)\n", index, position);
        return;
    }
    l->Set(position, &args[2], nullptr);
}
BUILTIN(F_ListSetPost)
{
    // Gives Set the result to fill in, where the other two forms pass null.
    if (CDS_List* l = ListArg(args, 0)) l->Set(Arg_GetInt32(args, 1), &args[2], &result);
}
BUILTIN(F_ListSetPre)
{
    CDS_List* l = ListArg(args, 0);
    if (!l) return;
    const int32_t position = Arg_GetInt32(args, 1);
    l->Set(position, &args[2], nullptr);
    // Answers with the new value, taken from the argument and not read back from the list. A
    // negative position leaves the result untouched, in line with there being no such item.
    if (position >= 0) SetValue(result, &args[2]);
}

// ---------------------------------------------------------------------------
// Maps (all under DsMutex).

#define MAP_LOCK MutexLock lock(DS_GetMutex())

BUILTIN(F_MapCreate)
{
    MAP_LOCK;
    // The bucket count is optional and defaults to 256.
    const int32_t buckets = argc >= 1 ? Arg_GetInt32(args, 0) : 256;
    RValue_SetRef(&result, Create(g_DSMaps, new CDS_Map(buckets)), REFTYPE_DS_MAP);
}
BUILTIN(F_MapDestroy)
{
    MAP_LOCK;
    // The lock is held through the destruction, so no other map built-in can see the map half
    // taken apart. The index has only been range-checked.
    DS_MapDestroy(ArgRange(args, 0, REFTYPE_DS_MAP, g_DSMaps.length));
}
BUILTIN(F_MapClear)
{
    MAP_LOCK;
    if (CDS_Map* m = MapArg(args, 0)) m->Clear();
}
BUILTIN(F_MapCopy)
{
    MAP_LOCK;
    CDS_Map* d = MapArg(args, 0);
    CDS_Map* s = d ? MapArg(args, 1) : nullptr;
    if (s) d->Copy(s);
}
BUILTIN(F_MapSize)
{
    MAP_LOCK;
    if (CDS_Map* m = MapArg(args, 0)) SetReal(result, m->Size());
}
BUILTIN(F_MapEmpty)
{
    MAP_LOCK;
    if (CDS_Map* m = MapArg(args, 0)) SetReal(result, m->Empty() ? 1 : 0);
}
BUILTIN(F_MapAdd)
{
    MAP_LOCK;
    // Answers 1 or 0 from Add, so a script can tell whether the entry went in. Set, below, reports
    // nothing.
    if (CDS_Map* m = MapArg(args, 0)) SetReal(result, m->Add(&args[1], &args[2]) ? 1 : 0);
}
BUILTIN(F_MapSet)
{
    MAP_LOCK;
    if (CDS_Map* m = MapArg(args, 0)) m->Set(&args[1], &args[2], nullptr);
}
BUILTIN(F_MapSetPre)
{
    MAP_LOCK;
    CDS_Map* m = MapArg(args, 0);
    if (!m) return;
    m->Set(&args[1], &args[2], nullptr);
    // The result is the value just stored, copied from the argument after Set has run. The post
    // form passes the result into Set instead.
    SetValue(result, &args[2]);
}
BUILTIN(F_MapSetPost)
{
    MAP_LOCK;
    if (CDS_Map* m = MapArg(args, 0)) m->Set(&args[1], &args[2], &result);
}
// The third argument with the nesting mark (its top four kind bits cleared).
RValue Marked(const RValue* value, uint32_t mark)
{
    // Works on a local copy, so the script's own argument stays unmarked. Clearing the top four
    // bits first means a value carries one nesting mark at most: a kind of 0x20000005 becomes 5
    // before the new mark is added.
    RValue v = *value;
    v.kind = (v.kind & 0x0FFFFFFFu) | mark;
    return v;
}
BUILTIN(F_MapAddList)
{
    MAP_LOCK;
    CDS_Map* m = MapArg(args, 0);
    // The value must name a live list before it is marked, as a marked value makes the map its
    // owner. If either handle fails, nothing is added and the result stays untouched.
    if (!m || !ListArg(args, 2)) return;
    RValue v = Marked(&args[2], DS_MARK_LIST);
    SetReal(result, m->Add(&args[1], &v) ? 1 : 0);
}
BUILTIN(F_MapAddMap)
{
    MAP_LOCK;
    CDS_Map* m = MapArg(args, 0);
    // Same precondition with a map as the value: both handles must resolve before anything is
    // marked or stored.
    if (!m || !MapArg(args, 2)) return;
    RValue v = Marked(&args[2], DS_MARK_MAP);
    SetReal(result, m->Add(&args[1], &v) ? 1 : 0);
}
BUILTIN(F_MapReplace)
{
    MAP_LOCK;
    if (CDS_Map* m = MapArg(args, 0)) SetReal(result, m->Replace(&args[1], &args[2]) ? 1 : 0);
}
// The index the third argument of a replace names; -1 for a handle of another
// kind, which names no structure of this one whatever its index (marking it
// would make the map own, and later destroy, an unrelated structure).
int32_t ReplaceIndex(RValue* args, RefType type)
{
    if (args[2].Kind() == VALUE_REF && RValue_RefType(&args[2]) != type) return -1;
    // Plain numbers are accepted as indices; only typed references can be refused by kind.
    return Arg_GetInt32(args, 2);
}
BUILTIN(F_MapReplaceList)
{
    MAP_LOCK;
    CDS_Map* m = MapArg(args, 0);
    if (!m) return;
    // An index of -1 from ReplaceIndex ends here too, so a handle of the wrong kind and a
    // destroyed list raise the same error. The return keeps the map unchanged if Error_Raise comes
    // back.
    if (!g_DSLists.Get(ReplaceIndex(args, REFTYPE_DS_LIST)))
    {
        Error_Raise("Invalid list index for value");
        return;
    }
    RValue v = Marked(&args[2], DS_MARK_LIST);
    SetReal(result, m->Replace(&args[1], &v) ? 1 : 0);
}
BUILTIN(F_MapReplaceMap)
{
    MAP_LOCK;
    int32_t index = -1;
    CDS_Map* m = Arg(args, 0, REFTYPE_DS_MAP, g_DSMaps, &index);
    if (!m) return;
    const int32_t inner = ReplaceIndex(args, REFTYPE_DS_MAP);
    // A map marked as its own value would own itself, and destroying it would lead back to the
    // same map. The test compares indices, so it works for plain numbers as well as references,
    // and it comes before the lookup, which this case would pass.
    if (inner == index)
    {
        Error_Raise("Unable to use same map for replace");
        return;
    }
    if (!g_DSMaps.Get(inner))
    {
        Error_Raise("Invalid map index for value");
        return;
    }
    RValue v = Marked(&args[2], DS_MARK_MAP);
    SetReal(result, m->Replace(&args[1], &v) ? 1 : 0);
}
BUILTIN(F_MapDelete)
{
    MAP_LOCK;
    if (CDS_Map* m = MapArg(args, 0)) m->Delete(&args[1]);
}
BUILTIN(F_MapExists)
{
    MAP_LOCK;
    if (CDS_Map* m = MapArg(args, 0)) SetReal(result, m->Exists(&args[1]) ? 1 : 0);
}
// Serves both the keys and the values built-in. With a second argument the entries are appended to
// that array; without one a new array is made. The lock spans the size query and the walk, so the
// two agree.
void MapToArray(RValue& result, int argc, RValue* args, bool keys)
{
    MAP_LOCK;
    CDS_Map* m = MapArg(args, 0);
    if (!m) return;
    RValueArray* array = nullptr;
    if (argc >= 2)
    {
        // Both the type and the pointer are tested, since the array's length is read directly
        // below.
        if (args[1].Kind() != VALUE_ARRAY || !args[1].pArray)
        {
            Error_Raise("expected array got %s\n", RValue_KindName(&args[1]));
            return;
        }
        array = args[1].pArray;
        // The result takes the given array's value, and the entries are then written through the
        // same array pointer, so the caller's array grows.
        Value_AssignCopy(&result, &args[1]);
    }
    else
    {
        // With no array given, an empty map creates nothing and leaves the result untouched. With
        // an array given, an empty map still returns that array.
        if (m->Empty()) return;
        array = Array_Create();
        array->m_Owner = g_CurrentArrayOwner;
        // Whatever the result held is let go before it is overwritten; otherwise its reference
        // would be lost.
        RValue_FreeIfRefCounted(&result);
        RValue_SetArray(&result, array);
    }
    // New entries start after the existing ones: an array of 3 and a map of 2 entries is resized
    // to 5 and filled at 3 and 4. The resize must come before the loop, which writes without a
    // bounds test.
    int32_t at = array->m_Length;
    RValueArray_Resize(array, at + m->Size());
    // Stays in force to the end of the function, so the copies in the loop are made with the
    // array's holder as owner. It comes after RValue_SetArray so that a new array has already been
    // placed in the result.
    GCOwnerScope owner(array->m_pHolder);
    for (CDS_Map::Entry* e = m->First(); e; e = m->Next(e))
        DS_CopyOut(&array->m_Array[at++], keys ? &e->key : &e->value);
}
BUILTIN(F_MapKeysToArray)
{
    BUILTIN_ARGS_AT_LEAST(1);
    MapToArray(result, argc, args, true);
}
BUILTIN(F_MapValuesToArray)
{
    BUILTIN_ARGS_AT_LEAST(1);
    MapToArray(result, argc, args, false);
}
BUILTIN(F_MapFindValue)
{
    MAP_LOCK;
    CDS_Map* m = MapArg(args, 0);
    // A bad handle and a missing key end the same way, with a null entry and an untouched result.
    // Scripts that must tell a missing key apart have ds_map_exists.
    CDS_Map::Entry* e = m ? m->Find(&args[1]) : nullptr;
    if (e) SetValue(result, &e->value);
}
void MapIsMarked(RValue& result, RValue* args, uint32_t mark)
{
    MAP_LOCK;
    CDS_Map* m = MapArg(args, 0);
    CDS_Map::Entry* e = m ? m->Find(&args[1]) : nullptr;
    // As for lists, the mark sits in the kind bits of the stored value. A missing key leaves the
    // result alone and does not set it to false.
    if (e) SetBool(result, (e->value.kind & mark) != 0);
}
BUILTIN(F_MapIsMap)
{
    MapIsMarked(result, args, DS_MARK_MAP);
}
BUILTIN(F_MapIsList)
{
    MapIsMarked(result, args, DS_MARK_LIST);
}
BUILTIN(F_MapFindPrevious)
{
    MAP_LOCK;
    // The neighbour is returned as a pointer, null when there is none, so a walk past either end
    // leaves the result untouched.
    if (CDS_Map* m = MapArg(args, 0)) SetValue(result, m->FindPrevious(&args[1]));
}
BUILTIN(F_MapFindNext)
{
    MAP_LOCK;
    if (CDS_Map* m = MapArg(args, 0)) SetValue(result, m->FindNext(&args[1]));
}
BUILTIN(F_MapFindFirst)
{
    MAP_LOCK;
    if (CDS_Map* m = MapArg(args, 0)) SetValue(result, m->FindFirst());
}
BUILTIN(F_MapFindLast)
{
    MAP_LOCK;
    if (CDS_Map* m = MapArg(args, 0)) SetValue(result, m->FindLast());
}
BUILTIN(F_MapWrite)
{
    MAP_LOCK;
    if (CDS_Map* m = MapArg(args, 0)) SetText(result, DS_MapWrite(m));
}
BUILTIN(F_MapRead)
{
    MAP_LOCK;
    CDS_Map* m = MapArg(args, 0);
    if (!m) return;
    const char* text = Arg_GetString(args, 1);
    if (argc > 2) (void)Arg_GetInt32(args, 2); // read and not used
    DS_MapRead(m, text);
}
BUILTIN(F_MapSecureSave)
{
    MAP_LOCK;
    int32_t index = -1;
    // The pointer is tested but not kept: the save function takes the index. A handle without a
    // live map returns before the file name is read.
    if (!Arg(args, 0, REFTYPE_DS_MAP, g_DSMaps, &index)) return;
    DS_SecureSave(index, Arg_GetString(args, 1));
    // Set after the save without looking at its outcome, so 0 does not tell a script that the save
    // succeeded.
    SetReal(result, 0);
}
BUILTIN(F_MapSecureLoad)
{
    const int32_t map = DS_SecureLoad(Arg_GetString(args, 0));
    // Failure is the plain number -1 and success a typed map reference, so a script can tell them
    // apart by comparing with -1.
    if (map == DS_SECURE_REFUSED)
        SetReal(result, -1);
    else
        RValue_SetRef(&result, map, REFTYPE_DS_MAP);
}
BUILTIN(F_MapSecureLoadBuffer)
{
    // A handle of another kind names no buffer: the load is refused as for a missing one.
    const int32_t map = DS_SecureLoadBuffer(Arg_GetRefIndex(args, 0, REFTYPE_BUFFER, true));
    if (map == DS_SECURE_REFUSED)
        SetReal(result, -1);
    else
        RValue_SetRef(&result, map, REFTYPE_DS_MAP);
}
BUILTIN(F_MapSecureSaveBuffer)
{
    MAP_LOCK;
    int32_t index = -1;
    if (!Arg(args, 0, REFTYPE_DS_MAP, g_DSMaps, &index)) return;
    // The map is checked first, so with two bad arguments only the map's failure matters. The type
    // test after this call repeats the check because a wrong reference may not end the call here.
    const int32_t buffer = Arg_GetRefIndex(args, 1, REFTYPE_BUFFER, false);
    // After the type error (where it does not end the call) nothing is written.
    if (args[1].Kind() == VALUE_REF && RValue_RefType(&args[1]) != REFTYPE_BUFFER) return;
    // Unlike ds_map_secure_save, the save's own result is passed back to the script.
    SetReal(result, DS_SecureSaveBuffer(index, buffer));
}

// ---------------------------------------------------------------------------
// Priority queues.

BUILTIN(F_PriorityCreate)
{
    RValue_SetRef(&result, Create(g_DSPriorities, new CDS_Priority()), REFTYPE_DS_PRIORITY);
}
BUILTIN(F_PriorityDestroy)
{
    Destroy(g_DSPriorities, args, REFTYPE_DS_PRIORITY);
}
BUILTIN(F_PriorityClear)
{
    if (CDS_Priority* p = PriorityArg(args, 0)) p->Clear();
}
BUILTIN(F_PriorityCopy)
{
    CDS_Priority* d = PriorityArg(args, 0);
    CDS_Priority* s = d ? PriorityArg(args, 1) : nullptr;
    if (s) d->Copy(s);
}
BUILTIN(F_PrioritySize)
{
    if (CDS_Priority* p = PriorityArg(args, 0)) SetReal(result, p->Size());
}
BUILTIN(F_PriorityEmpty)
{
    if (CDS_Priority* p = PriorityArg(args, 0)) SetReal(result, p->Empty() ? 1 : 0);
}
BUILTIN(F_PriorityAdd)
{
    if (CDS_Priority* p = PriorityArg(args, 0)) p->Add(&args[1], &args[2]);
}
BUILTIN(F_PriorityChangePriority)
{
    if (CDS_Priority* p = PriorityArg(args, 0)) p->ChangePriority(&args[1], &args[2]);
}
BUILTIN(F_PriorityFindPriority)
{
    if (CDS_Priority* p = PriorityArg(args, 0)) SetValue(result, p->FindPriority(&args[1]));
}
BUILTIN(F_PriorityDeleteValue)
{
    if (CDS_Priority* p = PriorityArg(args, 0)) p->DeleteValue(&args[1]);
}
BUILTIN(F_PriorityDeleteMin)
{
    // The sign selects the end of the order: -1 the lowest priority, 1 the highest. DeleteBest
    // removes the entry and fills in the result; FindBest leaves it in place and returns a pointer
    // to copy from.
    if (CDS_Priority* p = PriorityArg(args, 0)) p->DeleteBest(-1, &result);
}
BUILTIN(F_PriorityFindMin)
{
    if (CDS_Priority* p = PriorityArg(args, 0)) SetValue(result, p->FindBest(-1));
}
BUILTIN(F_PriorityDeleteMax)
{
    if (CDS_Priority* p = PriorityArg(args, 0)) p->DeleteBest(1, &result);
}
BUILTIN(F_PriorityFindMax)
{
    if (CDS_Priority* p = PriorityArg(args, 0)) SetValue(result, p->FindBest(1));
}
BUILTIN(F_PriorityWrite)
{
    if (CDS_Priority* p = PriorityArg(args, 0)) SetText(result, DS_PriorityWrite(p));
}
BUILTIN(F_PriorityRead)
{
    CDS_Priority* p = PriorityArg(args, 0);
    // The optional third argument is read as a boolean here, not through Legacy, so it follows the
    // rules of Arg_GetBool and not the test for an integer above 0.
    if (p) DS_PriorityRead(p, Arg_GetString(args, 1), argc > 2 && Arg_GetBool(args, 2));
}

// ---------------------------------------------------------------------------
// Grids.

BUILTIN(F_GridCreate)
{
    const int32_t index = DS_CreateGrid(Arg_GetInt32(args, 0), Arg_GetInt32(args, 1));
    // A negative index means no grid was made. Then no reference is set, so a script does not
    // receive a handle to a grid that is not there.
    if (index >= 0) RValue_SetRef(&result, index, REFTYPE_DS_GRID);
}
BUILTIN(F_GridDestroy)
{
    Destroy(g_DSGrids, args, REFTYPE_DS_GRID);
}
BUILTIN(F_GridCopy)
{
    CDS_Grid* d = GridArg(args, 0);
    CDS_Grid* s = d ? GridArg(args, 1) : nullptr;
    if (s) d->Copy(s);
}
BUILTIN(F_GridResize)
{
    if (CDS_Grid* g = GridArg(args, 0)) g->Resize(Arg_GetInt32(args, 1), Arg_GetInt32(args, 2));
}
BUILTIN(F_GridWidth)
{
    if (CDS_Grid* g = GridArg(args, 0)) SetReal(result, g->m_width);
}
BUILTIN(F_GridHeight)
{
    if (CDS_Grid* g = GridArg(args, 0)) SetReal(result, g->m_height);
}
BUILTIN(F_GridClear)
{
    if (CDS_Grid* g = GridArg(args, 0)) g->Clear(&args[1]);
}
// Shared by the single-cell set, add and multiply, which differ only in op. Arguments 1 and 2 give
// the cell and argument 3 the value; the index goes along for SetCell.
void GridCell(RValue* args, int32_t op)
{
    int32_t index = -1;
    if (CDS_Grid* g = GridArg(args, 0, &index))
        g->SetCell(index, op, Arg_GetInt32(args, 1), Arg_GetInt32(args, 2), &args[3]);
}
BUILTIN(F_GridSetChecked)
{
    GridCell(args, DS_GRID_SET);
}
// Release mode drops the message, never the bounds test: a cell outside the
// grid would be a write outside its memory.
BUILTIN(F_GridSetUnchecked)
{
    CDS_Grid* g = GridArg(args, 0);
    if (!g) return;
    const int32_t x = Arg_GetInt32(args, 1), y = Arg_GetInt32(args, 2);
    // Cell is only asked for after Inside has accepted the position. Apply is the step that set,
    // add and multiply have in common, here without SetCell around it.
    if (g->Inside(x, y)) g->Apply(DS_GRID_SET, g->Cell(x, y), &args[3]);
}
BUILTIN(F_GridSetPre)
{
    int32_t index = -1;
    CDS_Grid* g = GridArg(args, 0, &index);
    if (!g) return;
    const int32_t x = Arg_GetInt32(args, 1), y = Arg_GetInt32(args, 2);
    // Tested before the write so that the result is set only for a real cell, while SetCell is
    // still called for a bad position and can deal with it.
    const bool inside = g->Inside(x, y);
    g->SetCell(index, DS_GRID_SET, x, y, &args[3]);
    if (inside) SetValue(result, &args[3]);
}
BUILTIN(F_GridSetPost)
{
    int32_t index = -1;
    CDS_Grid* g = GridArg(args, 0, &index);
    if (!g) return;
    const int32_t x = Arg_GetInt32(args, 1), y = Arg_GetInt32(args, 2);
    // The old value has to be copied out before SetCell replaces it. Swapping these two lines
    // would return the new value, which is what the pre form does.
    if (g->Inside(x, y)) SetValue(result, g->Cell(x, y));
    g->SetCell(index, DS_GRID_SET, x, y, &args[3]);
}
BUILTIN(F_GridAdd)
{
    GridCell(args, DS_GRID_ADD);
}
BUILTIN(F_GridMultiply)
{
    GridCell(args, DS_GRID_MULTIPLY);
}
// Uses arguments 1 to 4, so a value that goes with a region is argument 5. Region turns them into
// an area of this particular grid.
DSGridArea RegionArgs(const CDS_Grid* g, RValue* args)
{
    return g->Region(Arg_GetInt32(args, 1), Arg_GetInt32(args, 2), Arg_GetInt32(args, 3), Arg_GetInt32(args, 4));
}
// Uses arguments 1 to 3 as reals, which keeps fractions that a region's integers would lose. A
// value that goes with a disk is argument 4.
DSGridArea DiskArgs(const CDS_Grid* g, RValue* args)
{
    return g->Disk(Arg_GetReal(args, 1), Arg_GetReal(args, 2), Arg_GetReal(args, 3));
}
void GridRegion(RValue* args, int32_t op)
{
    // The area is worked out only after the grid is found, since it is computed by the grid
    // itself. SetArea treats regions and disks alike once they are a DSGridArea.
    if (CDS_Grid* g = GridArg(args, 0)) g->SetArea(op, RegionArgs(g, args), &args[5]);
}
void GridDisk(RValue* args, int32_t op)
{
    if (CDS_Grid* g = GridArg(args, 0)) g->SetArea(op, DiskArgs(g, args), &args[4]);
}
void GridGridRegion(RValue* args, int32_t op)
{
    CDS_Grid* g = GridArg(args, 0);
    // Argument 0 is the grid that is changed and argument 1 the one read from. Testing s alone is
    // enough, because it is null whenever g is.
    CDS_Grid* s = g ? GridArg(args, 1) : nullptr;
    if (!s) return;
    g->CopyRegion(op, s, Arg_GetInt32(args, 2), Arg_GetInt32(args, 3), Arg_GetInt32(args, 4), Arg_GetInt32(args, 5),
                  Arg_GetInt32(args, 6), Arg_GetInt32(args, 7));
}
BUILTIN(F_GridSetRegion)
{
    GridRegion(args, DS_GRID_SET);
}
BUILTIN(F_GridAddRegion)
{
    GridRegion(args, DS_GRID_ADD);
}
BUILTIN(F_GridMultiplyRegion)
{
    GridRegion(args, DS_GRID_MULTIPLY);
}
BUILTIN(F_GridSetDisk)
{
    GridDisk(args, DS_GRID_SET);
}
BUILTIN(F_GridAddDisk)
{
    GridDisk(args, DS_GRID_ADD);
}
BUILTIN(F_GridMultiplyDisk)
{
    GridDisk(args, DS_GRID_MULTIPLY);
}
BUILTIN(F_GridSetGridRegion)
{
    GridGridRegion(args, DS_GRID_SET);
}
BUILTIN(F_GridAddGridRegion)
{
    GridGridRegion(args, DS_GRID_ADD);
}
BUILTIN(F_GridMultiplyGridRegion)
{
    GridGridRegion(args, DS_GRID_MULTIPLY);
}
BUILTIN(F_GridGetChecked)
{
    int32_t index = -1;
    CDS_Grid* g = GridArg(args, 0, &index);
    if (!g) return;
    const int32_t x = Arg_GetInt32(args, 1), y = Arg_GetInt32(args, 2);
    // Reading outside the grid prints the position and size and leaves the result untouched.
    // DS_SetReleaseMode can swap this handler for the silent one below.
    if (!g->Inside(x, y))
    {
        g_pReleaseConsole->Output("Grid %d, index out of bounds writing [%d,%d] - size is [%d,%d]\n", index, x, y,
                                  g->m_width, g->m_height);
        return;
    }
    SetValue(result, g->Cell(x, y));
}
// As ds_grid_set in release mode: no message, but still no read outside the grid.
BUILTIN(F_GridGetUnchecked)
{
    CDS_Grid* g = GridArg(args, 0);
    if (!g) return;
    const int32_t x = Arg_GetInt32(args, 1), y = Arg_GetInt32(args, 2);
    if (g->Inside(x, y)) SetValue(result, g->Cell(x, y));
}
BUILTIN(F_GridGetSum)
{
    // Region sums use GetSum and disk sums GetRealSum, so a change to one does not reach the
    // other. The means, by contrast, share GetMean.
    if (CDS_Grid* g = GridArg(args, 0)) SetReal(result, g->GetSum(RegionArgs(g, args)));
}
BUILTIN(F_GridGetMax)
{
    // 1 asks for the largest value and -1 for the smallest, as with the priority queue. The text
    // argument is the function name handed on for messages.
    if (CDS_Grid* g = GridArg(args, 0)) g->GetBest(RegionArgs(g, args), 1, &result, "ds_grid_get_max");
}
BUILTIN(F_GridGetMin)
{
    if (CDS_Grid* g = GridArg(args, 0)) g->GetBest(RegionArgs(g, args), -1, &result, "ds_grid_get_min");
}
BUILTIN(F_GridGetMean)
{
    if (CDS_Grid* g = GridArg(args, 0)) SetReal(result, g->GetMean(RegionArgs(g, args)));
}
BUILTIN(F_GridGetDiskSum)
{
    if (CDS_Grid* g = GridArg(args, 0)) SetReal(result, g->GetRealSum(DiskArgs(g, args)));
}
BUILTIN(F_GridGetDiskMax)
{
    if (CDS_Grid* g = GridArg(args, 0)) g->GetBest(DiskArgs(g, args), 1, &result, "ds_grid_get_max");
}
BUILTIN(F_GridGetDiskMin)
{
    if (CDS_Grid* g = GridArg(args, 0)) g->GetBest(DiskArgs(g, args), -1, &result, "ds_grid_get_disk_min");
}
BUILTIN(F_GridGetDiskMean)
{
    if (CDS_Grid* g = GridArg(args, 0)) SetReal(result, g->GetMean(DiskArgs(g, args)));
}
// 0 exists, 1 x, 2 y.
void GridFind(RValue& result, RValue* args, bool disk, int what)
{
    CDS_Grid* g = GridArg(args, 0);
    if (!g) return;
    const DSGridArea area = disk ? DiskArgs(g, args) : RegionArgs(g, args);
    // Both start at -1, so if Find reports nothing and leaves them alone, the x and y forms answer
    // -1, which is no valid cell.
    int32_t x = -1, y = -1;
    const bool found = g->Find(area, &args[disk ? 4 : 5], &x, &y);
    // One search serves three questions: whether the value exists (1 or 0), its column, or its
    // row. A script asking for x and then y therefore runs the search twice.
    SetReal(result, what == 0 ? (found ? 1 : 0) : what == 1 ? x : y);
}
BUILTIN(F_GridValueExists)
{
    GridFind(result, args, false, 0);
}
BUILTIN(F_GridValueX)
{
    GridFind(result, args, false, 1);
}
BUILTIN(F_GridValueY)
{
    GridFind(result, args, false, 2);
}
BUILTIN(F_GridValueDiskExists)
{
    GridFind(result, args, true, 0);
}
BUILTIN(F_GridValueDiskX)
{
    GridFind(result, args, true, 1);
}
BUILTIN(F_GridValueDiskY)
{
    GridFind(result, args, true, 2);
}
BUILTIN(F_GridShuffle)
{
    if (CDS_Grid* g = GridArg(args, 0)) g->Shuffle();
}
BUILTIN(F_GridWrite)
{
    if (CDS_Grid* g = GridArg(args, 0)) SetText(result, DS_GridWrite(g));
}
BUILTIN(F_GridRead)
{
    if (CDS_Grid* g = GridArg(args, 0)) DS_GridRead(g, Arg_GetString(args, 1), Legacy(argc, args));
}
BUILTIN(F_GridSort)
{
    if (CDS_Grid* g = GridArg(args, 0)) g->Sort(Arg_GetInt32(args, 1), Arg_GetBool(args, 2));
}
BUILTIN(F_GridToMpGrid)
{
    BUILTIN_ARGS_AT_LEAST(2);
    // Both grids are passed on as plain truncated indices, without GridArg, so finding the
    // structures is left to MotionGrid_FromDsGrid.
    const auto grid = int32_t(Arg_GetReal(args, 0));
    const auto motionGrid = int32_t(Arg_GetReal(args, 1));
    // The callback is optional and null when not given. self and other are supplied by the BUILTIN
    // signature and are the context in which the callable is resolved.
    RValue* callable = argc > 2 ? Arg_GetCallable(args, 2, self, other) : nullptr;
    MotionGrid_FromDsGrid(grid, motionGrid, callable);
}

// Registration order is part of the function ids that compiled code binds.
const BuiltinFunctionEntry kFunctions[] = {
    {"ds_set_precision", F_DsSetPrecision, 1},
    {"ds_exists", F_DsExists, 2},

    {"ds_stack_create", F_StackCreate, 0},
    {"ds_stack_destroy", F_StackDestroy, 1},
    {"ds_stack_clear", F_StackClear, 1},
    {"ds_stack_copy", F_StackCopy, 2},
    {"ds_stack_size", F_StackSize, 1},
    {"ds_stack_empty", F_StackEmpty, 1},
    {"ds_stack_push", F_StackPush, -1},
    {"ds_stack_pop", F_StackPop, 1},
    {"ds_stack_top", F_StackTop, 1},
    {"ds_stack_write", F_StackWrite, 1},
    {"ds_stack_read", F_StackRead, 2},

    {"ds_queue_create", F_QueueCreate, 0},
    {"ds_queue_destroy", F_QueueDestroy, 1},
    {"ds_queue_clear", F_QueueClear, 1},
    {"ds_queue_copy", F_QueueCopy, 2},
    {"ds_queue_size", F_QueueSize, 1},
    {"ds_queue_empty", F_QueueEmpty, 1},
    {"ds_queue_enqueue", F_QueueEnqueue, -1},
    {"ds_queue_dequeue", F_QueueDequeue, 1},
    {"ds_queue_head", F_QueueHead, 1},
    {"ds_queue_tail", F_QueueTail, 1},
    {"ds_queue_write", F_QueueWrite, 1},
    {"ds_queue_read", F_QueueRead, 2},

    {"ds_list_create", F_ListCreate, 0},
    {"ds_list_destroy", F_ListDestroy, 1},
    {"ds_list_clear", F_ListClear, 1},
    {"ds_list_copy", F_ListCopy, 2},
    {"ds_list_size", F_ListSize, 1},
    {"ds_list_empty", F_ListEmpty, 1},
    {"ds_list_add", F_ListAdd, -1},
    {"ds_list_insert", F_ListInsert, 3},
    {"ds_list_replace", F_ListReplace, 3},
    {"ds_list_delete", F_ListDelete, 2},
    {"ds_list_find_index", F_ListFindIndex, 2},
    {"ds_list_find_value", F_ListFindValue, 2},
    {"ds_list_is_map", F_ListIsMap, 2},
    {"ds_list_is_list", F_ListIsList, 2},
    {"ds_list_mark_as_list", F_ListMarkAsList, 2},
    {"ds_list_mark_as_map", F_ListMarkAsMap, 2},
    {"ds_list_sort", F_ListSort, 2},
    {"ds_list_shuffle", F_ListShuffle, 1},
    {"ds_list_write", F_ListWrite, 1},
    {"ds_list_read", F_ListRead, 2},
    {"ds_list_set", F_ListSet, 3},
    {"ds_list_set_post", F_ListSetPost, 3},
    {"ds_list_set_pre", F_ListSetPre, 3},

    {"ds_map_create", F_MapCreate, 0},
    {"ds_map_destroy", F_MapDestroy, 1},
    {"ds_map_clear", F_MapClear, 1},
    {"ds_map_copy", F_MapCopy, 2},
    {"ds_map_size", F_MapSize, 1},
    {"ds_map_empty", F_MapEmpty, 1},
    {"ds_map_add", F_MapAdd, 3},
    {"ds_map_set", F_MapSet, 3},
    {"ds_map_set_pre", F_MapSetPre, 3},
    {"ds_map_set_post", F_MapSetPost, 3},
    {"ds_map_add_list", F_MapAddList, 3},
    {"ds_map_add_map", F_MapAddMap, 3},
    {"ds_map_replace", F_MapReplace, 3},
    {"ds_map_replace_list", F_MapReplaceList, 3},
    {"ds_map_replace_map", F_MapReplaceMap, 3},
    {"ds_map_delete", F_MapDelete, 2},
    {"ds_map_exists", F_MapExists, 2},
    {"ds_map_keys_to_array", F_MapKeysToArray, -1},
    {"ds_map_values_to_array", F_MapValuesToArray, -1},
    {"ds_map_find_value", F_MapFindValue, 2},
    {"ds_map_is_map", F_MapIsMap, 2},
    {"ds_map_is_list", F_MapIsList, 2},
    {"ds_map_find_previous", F_MapFindPrevious, 2},
    {"ds_map_find_next", F_MapFindNext, 2},
    {"ds_map_find_first", F_MapFindFirst, 1},
    {"ds_map_find_last", F_MapFindLast, 1},
    {"ds_map_write", F_MapWrite, 1},
    {"ds_map_read", F_MapRead, 2},
    {"ds_map_secure_save", F_MapSecureSave, 2},
    {"ds_map_secure_load", F_MapSecureLoad, 1},
    {"ds_map_secure_load_buffer", F_MapSecureLoadBuffer, 1},
    {"ds_map_secure_save_buffer", F_MapSecureSaveBuffer, 2},

    {"ds_priority_create", F_PriorityCreate, 0},
    {"ds_priority_destroy", F_PriorityDestroy, 1},
    {"ds_priority_clear", F_PriorityClear, 1},
    {"ds_priority_copy", F_PriorityCopy, 2},
    {"ds_priority_size", F_PrioritySize, 1},
    {"ds_priority_empty", F_PriorityEmpty, 1},
    {"ds_priority_add", F_PriorityAdd, 3},
    {"ds_priority_change_priority", F_PriorityChangePriority, 3},
    {"ds_priority_find_priority", F_PriorityFindPriority, 2},
    {"ds_priority_delete_value", F_PriorityDeleteValue, 2},
    {"ds_priority_delete_min", F_PriorityDeleteMin, 1},
    {"ds_priority_find_min", F_PriorityFindMin, 1},
    {"ds_priority_delete_max", F_PriorityDeleteMax, 1},
    {"ds_priority_find_max", F_PriorityFindMax, 1},
    {"ds_priority_write", F_PriorityWrite, 1},
    {"ds_priority_read", F_PriorityRead, 2},

    {"ds_grid_create", F_GridCreate, 2},
    {"ds_grid_destroy", F_GridDestroy, 1},
    {"ds_grid_copy", F_GridCopy, 2},
    {"ds_grid_resize", F_GridResize, 3},
    {"ds_grid_width", F_GridWidth, 1},
    {"ds_grid_height", F_GridHeight, 1},
    {"ds_grid_clear", F_GridClear, 2},
    {"ds_grid_set", F_GridSetChecked, 4},
    {"ds_grid_set_pre", F_GridSetPre, 4},
    {"ds_grid_set_post", F_GridSetPost, 4},
    {"ds_grid_add", F_GridAdd, 4},
    {"ds_grid_multiply", F_GridMultiply, 4},
    {"ds_grid_set_region", F_GridSetRegion, 6},
    {"ds_grid_add_region", F_GridAddRegion, 6},
    {"ds_grid_multiply_region", F_GridMultiplyRegion, 6},
    {"ds_grid_set_disk", F_GridSetDisk, 5},
    {"ds_grid_add_disk", F_GridAddDisk, 5},
    {"ds_grid_multiply_disk", F_GridMultiplyDisk, 5},
    {"ds_grid_set_grid_region", F_GridSetGridRegion, 8},
    {"ds_grid_add_grid_region", F_GridAddGridRegion, 8},
    {"ds_grid_multiply_grid_region", F_GridMultiplyGridRegion, 8},
    {"ds_grid_get", F_GridGetChecked, 3},
    {"ds_grid_get_sum", F_GridGetSum, 5},
    {"ds_grid_get_max", F_GridGetMax, 5},
    {"ds_grid_get_min", F_GridGetMin, 5},
    {"ds_grid_get_mean", F_GridGetMean, 5},
    {"ds_grid_get_disk_sum", F_GridGetDiskSum, 4},
    {"ds_grid_get_disk_max", F_GridGetDiskMax, 4},
    {"ds_grid_get_disk_min", F_GridGetDiskMin, 4},
    {"ds_grid_get_disk_mean", F_GridGetDiskMean, 4},
    {"ds_grid_value_exists", F_GridValueExists, 6},
    {"ds_grid_value_x", F_GridValueX, 6},
    {"ds_grid_value_y", F_GridValueY, 6},
    {"ds_grid_value_disk_exists", F_GridValueDiskExists, 5},
    {"ds_grid_value_disk_x", F_GridValueDiskX, 5},
    {"ds_grid_value_disk_y", F_GridValueDiskY, 5},
    {"ds_grid_shuffle", F_GridShuffle, 1},
    {"ds_grid_write", F_GridWrite, 1},
    {"ds_grid_read", F_GridRead, 2},
    {"ds_grid_sort", F_GridSort, 3},
    {"ds_grid_to_mp_grid", F_GridToMpGrid, -1},
};
// Pins the length of the table, so adding or dropping an entry cannot pass unnoticed. Ids depend
// on position: an entry inserted in the middle would shift all that follow it, even though this
// count could simply be raised.
static_assert(sizeof kFunctions / sizeof kFunctions[0] == 137);
} // namespace

// Has to run before DS_SetReleaseMode, which looks up two of these functions by name. The table
// starts with the checked grid handlers.
void DS_RegisterBuiltins()
{
    Function_AddTable(kFunctions);
}

// Despite the function's name, true turns the checks on and false selects the silent handlers. It
// may be called repeatedly, since each call sets both handlers and the flag outright.
void DS_SetReleaseMode(bool checked)
{
    // The grid handlers and the grid minimum/maximum warnings go together.
    g_DSChecks = checked;
    // Only plain set and get have two versions; the pre, post, add and multiply forms keep one
    // handler in both modes. The replacements must take the same arguments as the originals, as
    // scripts go on calling them under the same names.
    Function_Replace("ds_grid_set", checked ? F_GridSetChecked : F_GridSetUnchecked);
    Function_Replace("ds_grid_get", checked ? F_GridGetChecked : F_GridGetUnchecked);
}
