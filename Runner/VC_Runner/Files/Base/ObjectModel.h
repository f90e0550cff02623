#pragma once
#include "Files/Base/RValue.h"
#include "Platform/CHashMap.h"

#include <cstdint>

// The script object model: the base of every collected object, its members
// (inline slots and the property map), prototypes, weak references, the
// collected classes of the runtime core, pooled plain objects and native
// classes. Objects are made by their constructors or KXObjectBase::Alloc and
// are destroyed only by the collector.

class KXObjectBase;
class CWeakRef;
class CInstance;
struct GCThreadContext;

using PropertyMap = PropertyMapOf<RValue>;

// A struct's member map (m_yyvarsMap) with the first value slots its
// members take, in one block: the map keeps its first entries in its own
// record, so a member read of a small struct finds the map's size, the
// member's entry and its value close together, not in three blocks apart.
// Members past these take slots from the value-slot pool. A slot here is
// the block's: it goes with the map, and is never handed to the pool.
struct MemberBlock : PropertyMap
{
    static constexpr int32_t kSlots = 6;
    MemberBlock() : PropertyMap(8) {}
    RValue* Slots() { return reinterpret_cast<RValue*>(m_slotBytes); }
    bool Owns(const RValue* slot) const
    {
        const uintptr_t at = reinterpret_cast<uintptr_t>(slot), first = reinterpret_cast<uintptr_t>(m_slotBytes);
        return at - first < sizeof(m_slotBytes);
    }
    // A free slot of the block, unset kind, or null when all are taken.
    RValue* TakeSlot(uint32_t kind);
    // Gives a slot (Owns) back, its value already released.
    void GiveBack(const RValue* slot) { m_inUse &= ~(1u << uint32_t(slot - Slots())); }
    // Every slot free again (the map cleared for another life).
    void GiveBackAll() { m_inUse = 0; }

  private:
    uint32_t m_inUse = 0; // bit i: slot i holds a member
    // Raw bytes: the slots' values are the members', released by the object.
    alignas(16) unsigned char m_slotBytes[kSlots * sizeof(RValue)];
};
// A pool element of its own (the pools' sizes are powers of two).
static_assert(sizeof(MemberBlock) == 256);
// The root container's objects, each with why it is there: bit 0 while the
// object's owner has put it in (GC_AddToRootContainer), and the count of holds
// above it (GC_HoldRoot), kRootHold apiece.
using ObjectSet = CHashMap<KXObjectBase*, uint32_t, PointerKeyTraits>;
constexpr uint32_t kRootMember = 1;
constexpr uint32_t kRootHold = 2;

using GetOwnPropertyFn = void (*)(KXObjectBase* object, RValue* result, const char* name);
using DeletePropertyFn = void (*)(KXObjectBase* object, RValue* result, const char* name, bool strict);
using DefineOwnPropertyFn = int (*)(KXObjectBase* object, const char* name, RValue* value, bool throwFlag);
using TRoutine = void (*)(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);

enum ObjectKind : int32_t
{
    OBJECT_KIND_PLAIN = 0,
    OBJECT_KIND_CINSTANCE = 1,
    OBJECT_KIND_PROPERTY_OBJECT = 2,
    OBJECT_KIND_SCRIPTREF = 3,
    OBJECT_KIND_ACCESSOR = 4,
    OBJECT_KIND_ARRAY = 5,
    OBJECT_KIND_WEAKREF = 6,
    OBJECT_KIND_CONTAINER = 7,
    OBJECT_KIND_SEQUENCE = 8,
    OBJECT_KIND_SEQUENCE_INSTANCE = 9,
    OBJECT_KIND_TRACK = 10,
    OBJECT_KIND_ANIMCURVE = 11,
    OBJECT_KIND_ANIMCURVE_CHANNEL = 12,
    OBJECT_KIND_ANIMCURVE_POINT = 13,
    OBJECT_KIND_KEYFRAME_STORE = 14,
    OBJECT_KIND_KEYFRAME = 15,
    OBJECT_KIND_TRACK_KEY = 16,
    OBJECT_KIND_EVAL_NODE = 18,
    OBJECT_KIND_NINESLICE = 20,
    OBJECT_KIND_FILTER_HOST = 21,
    OBJECT_KIND_EFFECT_INSTANCE = 22,
    OBJECT_KIND_SKELETON_SKIN = 23,
    OBJECT_KIND_AUDIO_BUS = 26,
    OBJECT_KIND_AUDIO_EFFECT = 27,
    OBJECT_KIND_STRUCT_CONSTRUCTED = 29,
    OBJECT_KIND_COUNT = 30,
};

// Bits of KXObjectBase::m_flags.
constexpr uint32_t KXFLAG_EXTENSIBLE = 0x1;
constexpr uint32_t KXFLAG_DISPOSED = 0x2;
constexpr uint32_t KXFLAG_CONSTRUCTOR = 0x4;
constexpr uint32_t KXFLAG_QUEUED = 0x10;
constexpr uint32_t KXFLAG_REMEMBERED = 0x20;
// Set by the collector's scan of a plain object whose members refer to no
// collected object and which has no weak references; cleared by every write
// barrier that names the object as container (and by the reset of a reused
// object). Marking takes such an object without reading its members.
constexpr uint32_t KXFLAG_NO_REFS = 0x40;

// The root class: a virtual destructor and the two member lookups.
class CInstanceBase
{
  public:
    virtual ~CInstanceBase() = default;
    virtual RValue* FindProperty(int32_t id) = 0;
    virtual RValue* FindOrAddProperty(int32_t id) = 0;
};

class KXObjectBase : public CInstanceBase
{
  public:
    KXObjectBase(int32_t slotCount = 0, uint32_t newSlotKind = VALUE_UNSET);
    // A plain object is not registered with the collector until Alloc does it.
    ~KXObjectBase() override;
    KXObjectBase(const KXObjectBase&) = delete;
    KXObjectBase& operator=(const KXObjectBase&) = delete;

    // The virtual operations, in order after the destructor.
    RValue* FindProperty(int32_t id) override;
    RValue* FindOrAddProperty(int32_t id) override;
    virtual bool Mark(uint32_t* liveBits, int64_t sizeBits);
    virtual bool MarkOnlyThis(uint32_t* liveBits, int64_t sizeBits);
    virtual bool MarkOnlyChildren(uint32_t* liveBits, int64_t sizeBits);
    virtual void Free(bool freeMap);
    virtual void ThreadFree(bool freeMap, GCThreadContext* context);
    virtual void ClearWeakRefs();
    virtual RValue* GetDisposeMethod();

    // Members. FindSlot and GetSlot are inline: every member read and write
    // of a script goes through them.
    RValue* GetSlot(int32_t id);
    RValue* FindOrAddSlotInMap(int32_t id);
    RValue* FindSlotInMap(int32_t id) const;
    // A member slot the map no longer holds (the member removed): its value
    // released, the slot given back to the block or the pool.
    void ReleaseMemberSlot(RValue* slot);
    // Deletes the member map; every slot is released already.
    void DeleteMap();
    MemberBlock* Members() const { return static_cast<MemberBlock*>(m_yyvarsMap); }
    // The own member id (inline slot or map entry), or null; nothing is made.
    RValue* FindSlot(int32_t id) const;
    RValue* FindOrAddMember(const char* name);
    RValue* FindMember(const char* name);
    bool HasMember(const char* name) const;
    bool IsExtensible() const { return (m_flags & KXFLAG_EXTENSIBLE) != 0; }

    void SetMemberString(const char* name, const char* text, uint32_t flags);
    void SetMemberRValue(const char* name, const RValue* value, uint32_t flags);
    // A struct literal's members from argc name and value pairs, each as
    // SetMemberRValue stores it with the literal's flags, in order.
    void SetLiteralMembers(int32_t argc, const RValue* args);
    void SetMemberInt(const char* name, int64_t value, uint32_t flags);
    void SetMemberReal(const char* name, double value, uint32_t flags);
    void SetMemberObject(const char* name, KXObjectBase* object, uint32_t flags);
    void SetMemberPtr(const char* name, void* pointer, uint32_t flags);
    void SetMemberInt64(const char* name, int64_t value, uint32_t flags);
    void SetMemberBool(const char* name, bool value, uint32_t flags);

    void CreateMap();
    void AddWeakRef(CWeakRef* weakRef);
    // Sets the prototype and records the reference for the collector.
    void SetPrototype(KXObjectBase* prototype);

    static KXObjectBase* Alloc(int32_t slotCount, uint32_t newSlotKind, int32_t objectKind,
                               bool makeInlineSlots);
    static void SetupNativeClass(KXObjectBase* object, KXObjectBase** prototypePlace, const char* className,
                                 const char* prototypeClassName, const struct NativeClassMember* members,
                                 int32_t memberCount);

    void DestroyContents();
    void ReleaseContents(bool freeMap, GCThreadContext* context);

    // Layout. What a member read, a write barrier and the collector's mark
    // look at comes first: with the vtable pointer, the first 64 bytes, one
    // cache line (objects lie at least 64-byte aligned in their pools). A
    // member read of a struct held in another's member touches the struct
    // once, for its kind and generation, and that fetch serves its own
    // member reads next.
    RValue* m_yyvars = nullptr; // inline slots indexed by variable id
    PropertyMap* m_yyvarsMap = nullptr;
    KXObjectBase* m_prototype = nullptr;
    int32_t m_nvars = 0;
    uint32_t m_flags = KXFLAG_EXTENSIBLE;
    int32_t m_kind = OBJECT_KIND_PLAIN;
    int32_t m_generation = 0; // 0 youngest .. 4 oldest
    uint32_t m_visited = 0;   // collector cycle of the last mark
    int32_t m_slot = -1;      // object-table slot, -1 when not registered
    uint32_t m_numWeakRefs = 0;
    int32_t m_capacity = 0;
    // The rest: lists, class, hooks, weak references.
    KXObjectBase* m_pNextObject = nullptr;
    KXObjectBase* m_pPrevObject = nullptr;
    const char* m_class = nullptr;
    GetOwnPropertyFn m_getOwnProperty = nullptr;
    DeletePropertyFn m_deleteProperty = nullptr;
    DefineOwnPropertyFn m_defineOwnProperty = nullptr;
    CWeakRef** m_pWeakRefs = nullptr;
    uint32_t m_GCcreated = 0;                // collector cycle at registration
    uint32_t m_rvalueInitType = VALUE_UNSET; // kind given to member slots made on demand

  protected:
    // Registers a constructed object with the collector (derived constructors).
    void Register();
};

inline RValue* KXObjectBase::FindSlotInMap(int32_t id) const
{
    return m_yyvarsMap ? m_yyvarsMap->Find(static_cast<uint32_t>(id)) : nullptr;
}

inline RValue* KXObjectBase::FindSlot(int32_t id) const
{
    if (m_yyvars && id >= 0 && id < m_nvars) return &m_yyvars[id];
    return FindSlotInMap(id);
}

inline RValue* KXObjectBase::GetSlot(int32_t id)
{
    if (m_yyvars && id >= 0 && id < m_nvars) return &m_yyvars[id];
    if (m_yyvarsMap)
        if (RValue* slot = m_yyvarsMap->Find(static_cast<uint32_t>(id))) return slot;
    return FindOrAddSlotInMap(id);
}

// {member name, getter, setter} of a native class.
struct NativeClassMember
{
    const char* name;
    TRoutine getter;
    TRoutine setter;
};

// A method value: a script, a built-in or a compiled function, with bound values.
class CScriptRef : public KXObjectBase
{
  public:
    using CompiledFn = void (*)(CInstance* self, CInstance* other, RValue* result, int argc, RValue** args);

    CScriptRef();
    bool Mark(uint32_t* liveBits, int64_t sizeBits) override;
    void Free(bool freeMap) override;
    void ThreadFree(bool freeMap, GCThreadContext* context) override;

    void* m_callScript = nullptr; // the script (CScript)
    TRoutine m_callBuiltin = nullptr;
    CompiledFn m_callCompiled = nullptr;
    RValue m_boundSelf;
    RValue m_boundThis;
    KXObjectBase* m_pStaticObject = nullptr;
    TRoutine m_hasInstance = nullptr;
    TRoutine m_construct = nullptr;
    const char* m_tag = nullptr; // the function's name, when it has one
};

class CWeakRef : public KXObjectBase
{
  public:
    CWeakRef();
    void Free(bool freeMap) override;
    void ThreadFree(bool freeMap, GCThreadContext* context) override;
    void ClearWeakRefs() override;

    // Leaves the previous target's list and points at the new target; the
    // caller registers it on the new target with AddWeakRef.
    void SetTarget(KXObjectBase* target);

    KXObjectBase* m_pWeakRef = nullptr;
};

// The collected holder of one array record.
class GCArrayThing : public KXObjectBase
{
  public:
    GCArrayThing();
    ~GCArrayThing() override;
    bool Mark(uint32_t* liveBits, int64_t sizeBits) override;
    void Free(bool freeMap) override;
    void ThreadFree(bool freeMap, GCThreadContext* context) override;

    RValueArray* m_pArray;
};

// A set of objects kept alive by the container (the root container is one).
class GCObjectContainer : public KXObjectBase
{
  public:
    GCObjectContainer();
    ~GCObjectContainer() override;
    bool Mark(uint32_t* liveBits, int64_t sizeBits) override;
    void Free(bool freeMap) override;
    void ThreadFree(bool freeMap, GCThreadContext* context) override;

    ObjectSet* m_pObjects;
};

// The collector's view of an engine structure that holds collectable values:
// the structure keeps a pointer to its proxy, and the proxy's Mark marks what
// the structure holds. A rooted proxy lives until its owner lets go of it.
class GCProxy : public KXObjectBase
{
  public:
    GCProxy(const char* className, bool rooted);
    void Free(bool freeMap) override;
    void ThreadFree(bool freeMap, GCThreadContext* context) override;
};

// Process-wide state.
extern KXObjectBase* g_pGlobal; // the global object
// Moves on whenever a member slot of the global object may go (a member
// removed, its contents released, a new global object): whoever keeps
// global slots found earlier finds them again after a change.
extern uint32_t g_GlobalSlotsEpoch;
// How many entries of the VM's global slots table hold good: none from each
// move of the epoch until the VM starts the table afresh (one compare for
// its readers).
extern uint32_t g_GlobalSlotsGood;
inline void ObjectModel_GlobalSlotsMoved()
{
    ++g_GlobalSlotsEpoch;
    g_GlobalSlotsGood = 0;
}
extern GCObjectContainer* g_pRootContainer;
extern KXObjectBase* g_pMethodPrototype; // the shared "[[Method]]" prototype
extern KXObjectBase* g_pObjectPrototype; // the "Object" prototype
extern KXObjectBase* g_RecycledObjects[OBJECT_KIND_COUNT];

// Two kinds of holder keep an object in the root container, and neither takes
// away what the other keeps. Its owner puts it in and takes it out: a mark,
// set once however often it is added, cleared by one removal. A hold is for
// code that keeps someone else's object for a while (a queued call, an
// exception in flight, a result being built): holds nest, each is released
// once. The object leaves when it has neither.
void GC_AddToRootContainer(KXObjectBase* object);
void GC_RemoveFromRootContainer(KXObjectBase* object);
void GC_HoldRoot(KXObjectBase* object);
void GC_ReleaseRoot(KXObjectBase* object);
void WeakRef_GetRef(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void ObjectModel_DeletePooledObjects();
int64_t ObjectModel_PooledObjectCount(int32_t kind);

// Creates the global object and the root container (generation 4) when the
// game data has been loaded.
void ObjectModel_CreateGlobal();

struct PointerList
{
    void** items;
    int32_t capacity;
    int32_t count;
};
void PointerList_AddUnique(PointerList* list, void* pointer);
