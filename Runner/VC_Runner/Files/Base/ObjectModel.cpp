/*
 * Implements the object that holds game values: its creation, its members, its release and its
 * marking for garbage collection. Members live in an inline array, m_yyvars, for ids below
 * m_nvars, or in a map from id to slot whose first slots lie in the map's own MemberBlock. Stores
 * release the old value and report new object references to the collector through a write barrier.
 * Release runs either directly or with a GCThreadContext, which takes over strings and arrays for
 * the main thread. The derived kinds extend Mark and delete themselves when freed, while a plain
 * object survives Free for reuse.
 */
#include "Files/Base/ObjectModel.h"

#include "Files/Base/GC.h"
#include "Files/Base/GCRootScope.h"
#include "Files/Base/ObjectRuntime.h"
#include "Files/Base/RValue.h"
#include "Files/Code/ArgAccess.h"
#include "Files/Code/Builtin.h"
#include "Files/Code/Code.h"
#include "Files/Run/Run_Main.h"
#include "Files/Variable/Arrays.h"
#include "Files/Variable/Conversions.h"
#include "Files/Base/ScriptError.h"
#include "Files/Variable/Variable.h"

#include <bit>
#include <cstring>
#include <typeinfo>

KXObjectBase* g_pGlobal = nullptr;
uint32_t g_GlobalSlotsEpoch = 0;
uint32_t g_GlobalSlotsGood = 0;
// Keeps its entries alive during collections. Until ObjectModel_CreateGlobal makes it, adding,
// holding and releasing roots does nothing.
GCObjectContainer* g_pRootContainer = nullptr;
KXObjectBase* g_pMethodPrototype = nullptr;
KXObjectBase* g_pObjectPrototype = nullptr;
// Objects waiting for reuse, one list per object kind, linked through m_pNextObject; Alloc takes
// the head.
KXObjectBase* g_RecycledObjects[OBJECT_KIND_COUNT] = {};

// ---------------------------------------------------------------------------
// Construction and registration.

// The hot part of the header is one cache line, and a plain object fills
// its 128-byte pool element and no more.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(offsetof(KXObjectBase, m_capacity) + sizeof(int32_t) <= 64);
#pragma GCC diagnostic pop
static_assert(sizeof(KXObjectBase) == 128);

// Makes no slots and does not register the object. Alloc and the derived constructors call
// Register themselves, once the kind is set.
KXObjectBase::KXObjectBase(int32_t slotCount, uint32_t newSlotKind)
    : m_nvars(slotCount), m_capacity(slotCount), m_GCcreated(g_GC.cycle), m_rvalueInitType(newSlotKind)
{
}

KXObjectBase::~KXObjectBase()
{
    // After Free or ThreadFree little is left to do here, at most an emptied map that
    // ReleaseContents kept.
    DestroyContents();
}

void KXObjectBase::Register()
{
    // The slot is the object's index in the collector's table and the bit that SetLiveBit sets for
    // it. A recycled object comes through here again and gets a new one.
    m_slot = GC_RegisterObject(&g_GCObjectTable, this);
    m_generation = GC_AllocGeneration();
    if (g_GC.enabled)
    {
        m_GCcreated = g_GC.cycle;
        g_GCGenerations[m_generation].TrackSlot(m_slot);
    }
}

namespace
{
void FillInlineKind(RValue* slots, int32_t n, uint32_t kind)
{
    // Overwrites without releasing, so the slots must be raw memory or hold nothing that needs a
    // release.
    for (int32_t i = 0; i < n; ++i)
    {
        slots[i].v64 = 0;
        slots[i].flags = 0;
        slots[i].kind = kind;
    }
}

RValue* NewInlineSlots(int32_t n, uint32_t kind)
{
    // Raw memory, with room for one slot even at count 0. It has to go back through ::operator
    // delete, not delete[].
    auto* slots = static_cast<RValue*>(::operator new(sizeof(RValue) * static_cast<size_t>(n > 0 ? n : 1)));
    FillInlineKind(slots, n, kind);
    return slots;
}

void ReleaseSlotValue(RValue* slot)
{
    // Left undefined, so that a second release of the same slot finds nothing to free.
    RValue_FreeIfRefCounted(slot);
    RValue_SetUndefined(slot);
}
} // namespace

// Reuses a waiting object of the wanted kind, else makes a new one. Either way the object comes
// back registered, extensible and with no members set.
KXObjectBase* KXObjectBase::Alloc(int32_t slotCount, uint32_t newSlotKind, int32_t objectKind,
                                  bool makeInlineSlots)
{
    if (slotCount < 0) slotCount = 0;
    // Keeps the index into g_RecycledObjects in range; an unknown kind becomes a plain object.
    if (objectKind < 0 || objectKind >= OBJECT_KIND_COUNT) objectKind = OBJECT_KIND_PLAIN;
    KXObjectBase* object = g_RecycledObjects[objectKind];
    if (object)
    {
        g_RecycledObjects[objectKind] = object->m_pNextObject;
        if (object->m_pNextObject) object->m_pNextObject->m_pPrevObject = nullptr;
        if (slotCount > object->m_capacity)
        {
            object->m_capacity = slotCount;
            if (makeInlineSlots && object->m_yyvars)
            {
                ::operator delete(object->m_yyvars);
                object->m_yyvars = NewInlineSlots(slotCount, newSlotKind);
            }
        }
        object->m_nvars = slotCount;
        object->m_rvalueInitType = newSlotKind;
        object->m_kind = objectKind;
        object->m_pNextObject = object->m_pPrevObject = nullptr;
        object->m_prototype = nullptr;
        // Hooks that SetupNativeClass gave the object in an earlier life must not answer for the
        // new one.
        object->m_getOwnProperty = nullptr;
        object->m_deleteProperty = nullptr;
        object->m_defineOwnProperty = nullptr;
        // Zero-filled slots would read as the number 0: every kind is set, undefined included.
        if (object->m_yyvars) FillInlineKind(object->m_yyvars, slotCount, newSlotKind);
    }
    else
    {
        object = new KXObjectBase(slotCount, newSlotKind);
        object->m_kind = objectKind;
    }
    // True for a new object and also for a recycled one, whose slots ReleaseContents has freed.
    if (makeInlineSlots && !object->m_yyvars)
    {
        object->m_yyvars = NewInlineSlots(slotCount, newSlotKind);
        object->m_capacity = slotCount;
    }
    // A plain assignment, so that flags such as KXFLAG_DISPOSED and KXFLAG_NO_REFS do not carry
    // over from an earlier life.
    object->m_flags = KXFLAG_EXTENSIBLE;
    // Registered last, when each slot has a valid kind and the collector can walk the object.
    object->Register();
    return object;
}

// ---------------------------------------------------------------------------
// Members.

RValue* MemberBlock::TakeSlot(uint32_t kind)
{
    // One bit per slot, set while in use. With 0b1011 the trailing ones count 2, so slot 2 is
    // taken and the mask becomes 0b1111. A full block gives null and the caller allocates a
    // separate slot. The shift needs kSlots to stay below 32.
    if (m_inUse == (1u << kSlots) - 1) return nullptr;
    const int32_t i = std::countr_one(m_inUse);
    m_inUse |= 1u << i;
    RValue* slot = &Slots()[i];
    slot->v64 = 0;
    slot->flags = 0;
    slot->kind = kind;
    return slot;
}

void KXObjectBase::CreateMap()
{
    m_yyvarsMap = new MemberBlock();
}

void KXObjectBase::DeleteMap()
{
    // Releases no values: the caller must have released them or handed them over first.
    delete Members();
    m_yyvarsMap = nullptr;
}

RValue* KXObjectBase::FindOrAddSlotInMap(int32_t id)
{
    if (!m_yyvarsMap) CreateMap();
    // Null for an id the map cannot hold (its hash would be 0): no member.
    RValue** place = m_yyvarsMap->FindOrInsert(static_cast<uint32_t>(id),
                                               [this]
                                               {
                                                   // The first members take slots inside the block,
                                                   // later ones get a separate slot. Both start with
                                                   // the object's own initial kind.
                                                   if (RValue* own = Members()->TakeSlot(m_rvalueInitType))
                                                       return own;
                                                   RValue* slot = ObjectModel_AllocSlot();
                                                   slot->v64 = 0;
                                                   slot->flags = 0;
                                                   slot->kind = m_rvalueInitType;
                                                   return slot;
                                               });
    return place ? *place : nullptr;
}

void KXObjectBase::ReleaseMemberSlot(RValue* slot)
{
    // A slot of the block is emptied and its bit given back. It must not reach the shared slot
    // pool, since its memory goes away with the block.
    if (m_yyvarsMap && Members()->Owns(slot))
    {
        ReleaseSlotValue(slot);
        Members()->GiveBack(slot);
    }
    else
        ObjectModel_RecycleSlot(slot);
}

RValue* KXObjectBase::FindOrAddMember(const char* name)
{
    return GetSlot(Variable_GetSlot(name));
}

RValue* KXObjectBase::FindMember(const char* name)
{
    int32_t id = Variable_LookupSlot(name);
    return id < 0 ? nullptr : GetSlot(id);
}

bool KXObjectBase::HasMember(const char* name) const
{
    int32_t id = Variable_LookupSlot(name);
    // Looks in the map alone and adds nothing; an entry that exists but was never set counts as
    // missing.
    if (id < 0 || !m_yyvarsMap) return false;
    RValue* slot = m_yyvarsMap->Find(static_cast<uint32_t>(id));
    return slot && slot->Kind() != VALUE_UNSET;
}

// Looks in the object's own map, then along the prototype chain, and at last adds the member. The
// pointer can therefore lead to a prototype's slot or to a scratch value, and writing through it
// does not reliably set this object's member.
RValue* KXObjectBase::FindProperty(int32_t id)
{
    if (!m_yyvarsMap) CreateMap();
    RValue* slot = m_yyvarsMap->Find(static_cast<uint32_t>(id));
    for (KXObjectBase* p = m_prototype; !slot && p; p = p->m_prototype)
        slot = p->FindSlotInMap(id);
    // The member is added to this object, not to a prototype, and holds the initial kind.
    if (!slot) return FindOrAddSlotInMap(id);
    if (slot->Kind() == VALUE_OBJECT && slot->pObj && slot->pObj->m_kind == OBJECT_KIND_ACCESSOR)
    {
        // The getter runs with this object as its owner, even when the accessor was found on a
        // shared prototype. Its result lies in a scratch value, not in the member.
        RValue* result = Scratch_AllocValue();
        Property_Get(slot->pObj, this, result, ARRAY_INDEX_NONE);
        return result;
    }
    return slot;
}

RValue* KXObjectBase::FindOrAddProperty(int32_t id)
{
    return FindOrAddSlotInMap(id);
}

namespace
{
// GetSlot for a store, which often adds the member (a literal's, a setter's):
// past the inline slots the map is probed once, not a find and then an add.
RValue* StoreSlot(KXObjectBase* object, int32_t id)
{
    if (object->m_yyvars && id >= 0 && id < object->m_nvars) return &object->m_yyvars[id];
    return object->FindOrAddSlotInMap(id);
}

// Finds or adds the member and releases its old value; null when the object
// takes no new members or the name cannot be a member.
RValue* PrepareMemberStore(KXObjectBase* object, const char* name)
{
    // An object that is not extensible refuses the store even for a member it already has.
    if (!object->IsExtensible()) return nullptr;
    RValue* slot = StoreSlot(object, Variable_GetSlot(name));
    // The released value's bits stay in the slot, so the caller has to write value, kind and flags
    // at once.
    if (slot) RValue_FreeIfRefCounted(slot);
    return slot;
}
} // namespace

void KXObjectBase::SetMemberString(const char* name, const char* text, uint32_t flags)
{
    // The old value is released before the text is read, so the text must not point into this
    // member's own string.
    if (RValue* slot = PrepareMemberStore(this, name))
    {
        RValue_SetString(slot, text);
        slot->flags = flags;
    }
}

namespace
{
// VM_CopyValue into a member slot of the object, the object the container
// of the barrier as a GCOwnerScope of it would make it; only an array's copy
// reads the scope (its holder's barrier), so the rest skip its push and pop.
inline __attribute__((always_inline)) void CopyIntoMember(KXObjectBase* object, RValue* slot,
                                                          const RValue* value)
{
    switch (value->Kind())
    {
    // Just the pointer is copied, with no count taken; the barrier tells the collector who refers
    // to it now.
    case VALUE_OBJECT:
        slot->kind = value->kind;
        slot->flags = value->flags;
        slot->pObj = value->pObj;
        GC_WriteBarrier(object, value->pObj);
        break;
    case VALUE_ARRAY:
    {
        GCOwnerScope owner(object);
        VM_CopyValue(slot, value);
        break;
    }
    default:
        VM_CopyValue(slot, value);
        break;
    }
}

// SetMemberRValue once the object is known to take members.
inline __attribute__((always_inline)) void StoreMemberValue(KXObjectBase* object, const char* name,
                                                            const RValue* value, uint32_t flags)
{
    RValue* slot = StoreSlot(object, Variable_GetSlot(name));
    if (!slot) return;
    // Storing a member into itself changes only its flags.
    if (slot != value)
    {
        // The new value's reference is taken before the old one goes: the
        // value may be held only by what the slot gives up.
        RValue previous;
        // A raw copy moves the old reference out without counting it. This matters when, for
        // example, the new value is an item of the array that the slot holds: releasing the array
        // first could free the item.
        std::memcpy(static_cast<void*>(&previous), slot, sizeof(RValue));
        CopyIntoMember(object, slot, value);
        RValue_FreeIfRefCounted(&previous);
        // Holds no stale reference when it goes out of scope.
        RValue_SetUndefined(&previous);
    }
    slot->flags = flags;
}
} // namespace

void KXObjectBase::SetMemberRValue(const char* name, const RValue* value, uint32_t flags)
{
    if (IsExtensible()) StoreMemberValue(this, name, value, flags);
}

void KXObjectBase::SetLiteralMembers(int32_t argc, const RValue* args)
{
    // Arguments come in pairs of name and value. With argc 5 two members are stored and args[4] is
    // ignored; a name given twice keeps the later value.
    for (int32_t k = 0; k + 1 < argc; k += 2)
    {
        // A name is a string constant nearly always: its text is read in place.
        const RValue* name = &args[k];
        const char* text = name->Kind() == VALUE_STRING && name->pString && name->pString->m_thing
                               ? name->pString->m_thing
                               : Arg_GetString(args, k);
        if (IsExtensible()) StoreMemberValue(this, text, &args[k + 1], RVALUE_FLAGS_LITERAL);
    }
}

void KXObjectBase::SetMemberInt(const char* name, int64_t value, uint32_t flags)
{
    // Stored as a double, so integers are exact only up to 2^53; SetMemberInt64 keeps all 64 bits.
    SetMemberReal(name, static_cast<double>(value), flags);
}

void KXObjectBase::SetMemberReal(const char* name, double value, uint32_t flags)
{
    if (RValue* slot = PrepareMemberStore(this, name))
    {
        slot->val = value;
        slot->kind = VALUE_REAL;
        slot->flags = flags;
    }
}

void KXObjectBase::SetMemberObject(const char* name, KXObjectBase* object, uint32_t flags)
{
    if (RValue* slot = PrepareMemberStore(this, name))
    {
        slot->pObj = object;
        slot->kind = VALUE_OBJECT;
        slot->flags = flags;
        // Mark passes over objects in generations above the limit of a collection. Without the
        // barrier, a younger object referred to only from such an older one could be missed and
        // freed.
        GC_WriteBarrier(this, object);
    }
}

void KXObjectBase::SetMemberPtr(const char* name, void* pointer, uint32_t flags)
{
    if (RValue* slot = PrepareMemberStore(this, name))
    {
        // Marking does not follow a raw pointer, so this member keeps nothing alive.
        slot->ptr = pointer;
        slot->kind = VALUE_PTR;
        slot->flags = flags;
    }
}

void KXObjectBase::SetMemberInt64(const char* name, int64_t value, uint32_t flags)
{
    if (RValue* slot = PrepareMemberStore(this, name))
    {
        slot->v64 = value;
        slot->kind = VALUE_INT64;
        slot->flags = flags;
    }
}

void KXObjectBase::SetMemberBool(const char* name, bool value, uint32_t flags)
{
    if (RValue* slot = PrepareMemberStore(this, name))
    {
        // A bool lies in the slot as the real 1.0 or 0.0; the kind alone tells it from a number.
        slot->val = value ? 1.0 : 0.0;
        slot->kind = VALUE_BOOL;
        slot->flags = flags;
    }
}

void KXObjectBase::SetPrototype(KXObjectBase* prototype)
{
    m_prototype = prototype;
    // The prototype is a reference that Mark follows, so it needs the barrier like a member does.
    GC_WriteBarrier(this, prototype);
}

void KXObjectBase::AddWeakRef(CWeakRef* weakRef)
{
    // Sets only the target's side of the link; CWeakRef::SetTarget sets the other. The list has no
    // spare room and is copied for each addition.
    auto** list = new CWeakRef*[m_numWeakRefs + 1];
    if (m_numWeakRefs) std::memcpy(list, m_pWeakRefs, sizeof(CWeakRef*) * m_numWeakRefs);
    list[m_numWeakRefs++] = weakRef;
    delete[] m_pWeakRefs;
    m_pWeakRefs = list;
    // Mark pushes the entries of this list, so a live target keeps its weak reference objects
    // alive.
    GC_WriteBarrier(this, weakRef);
}

// ---------------------------------------------------------------------------
// Release.

void KXObjectBase::ReleaseContents(bool freeMap, GCThreadContext* context)
{
    // The global object is a root: only the main thread ends it.
    if (!context && this == g_pGlobal) ObjectModel_GlobalSlotsMoved();
    if (m_yyvars)
    {
        for (int32_t i = 0; i < m_nvars; ++i)
            ReleaseSlotValue(&m_yyvars[i]);
        ::operator delete(m_yyvars);
        m_yyvars = nullptr;
    }
    // With the capacity at 0 the object's next life sizes its slots anew.
    m_nvars = m_capacity = 0;
    if (!m_yyvarsMap)
    {
        m_prototype = nullptr;
        return;
    }
    MemberBlock* const block = Members();
    for (auto& entry : *block)
    {
        RValue* slot = entry.v;
        // Decides what becomes of the slot's memory: one of the block's own stays in the block, a
        // separate one has to be handed on.
        const bool own = block->Owns(slot);
        uint32_t kind = slot->Kind();
        if (context && (kind == VALUE_STRING || kind == VALUE_ARRAY))
        {
            // Shared with live data: the main thread releases it later (the
            // value alone when the slot goes with the block).
            if (own)
                GC_AddDeferredValue(context, slot);
            else
                GC_AddDeferredRelease(context, slot, 1);
            continue;
        }
        ReleaseSlotValue(slot);
        if (own)
            continue;
        // The shared slot pool is left alone on this path; the slot goes into the context's own
        // list.
        if (context)
            context->recycledSlots.Push(slot);
        else
            ObjectModel_RecycleSlot(slot);
    }
    // With freeMap set a small map is emptied and kept, otherwise it is deleted. The test is on
    // the table's size, not on its number of members, so a pooled object does not hold on to a
    // large table.
    if (freeMap && block->GetSize() <= 8)
    {
        block->Clear(); // kept, empty, for the next life of a pooled object
        block->GiveBackAll();
    }
    else
        DeleteMap();
    m_prototype = nullptr;
}

// The final cleanup from the destructor. It hands nothing to a context and keeps no map, unlike
// ReleaseContents.
void KXObjectBase::DestroyContents()
{
    if (this == g_pGlobal) ObjectModel_GlobalSlotsMoved();
    if (m_yyvarsMap)
    {
        // Each value is released before DeleteMap, because a slot owned by the block disappears
        // with it.
        for (auto& entry : *m_yyvarsMap)
            ReleaseMemberSlot(entry.v);
        DeleteMap();
    }
    if (m_yyvars)
    {
        for (int32_t i = 0; i < m_nvars; ++i)
            ReleaseSlotValue(&m_yyvars[i]);
        ::operator delete(m_yyvars);
        m_yyvars = nullptr;
    }
    m_nvars = m_capacity = 0;
    delete[] m_pWeakRefs;
    m_pWeakRefs = nullptr;
    m_numWeakRefs = 0;
    m_prototype = nullptr;
}

void KXObjectBase::Free(bool freeMap)
{
    // Weak references are cut first, so that none leads to an object whose contents are going. The
    // object itself is not deleted here.
    ClearWeakRefs();
    ReleaseContents(freeMap, nullptr);
}

void KXObjectBase::ThreadFree(bool freeMap, GCThreadContext* context)
{
    // Unlike Free, this leaves the weak references alone; clearing them is a separate step.
    ReleaseContents(freeMap, context);
}

void KXObjectBase::ClearWeakRefs()
{
    // The pointers are nulled directly. SetTarget would remove entries from this very list during
    // the walk.
    for (uint32_t i = 0; i < m_numWeakRefs; ++i)
        if (m_pWeakRefs[i]) m_pWeakRefs[i]->m_pWeakRef = nullptr;
    delete[] m_pWeakRefs;
    m_pWeakRefs = nullptr;
    m_numWeakRefs = 0;
}

RValue* KXObjectBase::GetDisposeMethod()
{
    // Null when no id is known for the method name or no game is running. The lookup adds no
    // member and does not follow the prototype chain.
    int32_t id = g_GC.disposeVarId;
    if (id < 0 || !Run_IsGameRunning()) return nullptr;
    RValue* slot = (m_yyvars && id < m_nvars) ? &m_yyvars[id] : FindSlotInMap(id);
    return (slot && slot->Kind() == VALUE_OBJECT) ? slot : nullptr;
}

// ---------------------------------------------------------------------------
// Marking.

namespace
{
inline void SetLiveBit(uint32_t* liveBits, int64_t sizeBits, int32_t slot)
{
    // 32 slots to a word: slot 37 is bit 5 of word 1. A slot outside the bit table is ignored.
    if (slot >= 0 && slot < sizeBits) liveBits[slot >> 5] |= 1u << (slot & 31);
}

inline void MarkOnlyThisIfObject(const RValue* v, uint32_t* liveBits, int64_t sizeBits)
{
    uint32_t k = v->Kind();
    if ((k == VALUE_OBJECT || k == VALUE_ACCESSOR) && v->pObj) v->pObj->MarkOnlyThis(liveBits, sizeBits);
}
} // namespace

bool KXObjectBase::Mark(uint32_t* liveBits, int64_t sizeBits)
{
    // The force flag works once. It is cleared before anything else, so that it lets this object
    // past the generation test but not the next one marked.
    bool forced = g_GC.forceFlag;
    g_GC.forceFlag = false;
    if (!forced && m_generation > g_GC.maxGenerationToMark) return false;
    // Already reached in this cycle. This ends reference loops, and the false result tells a
    // derived Mark to skip its own references as well.
    if (m_visited == g_GC.cycle) return false;
    m_visited = g_GC.cycle;
    ++g_GC.marks;
    m_flags &= ~KXFLAG_DISPOSED;
    SetLiveBit(liveBits, sizeBits, m_slot);

    // References are pushed as further work for the collector instead of being marked by a nested
    // call.
    if (m_prototype) GC_MarkPush(m_prototype, false);
    // Whether a member may refer to a collected object (the kinds that
    // GC_MarkValue follows, null or not).
    constexpr uint32_t kRefKinds = 1u << VALUE_OBJECT | 1u << VALUE_ACCESSOR | 1u << VALUE_ARRAY;
    uint32_t kinds = 0;
    if (m_yyvarsMap)
        for (auto& entry : *m_yyvarsMap)
        {
            const uint32_t k = entry.v->Kind();
            // Collects one bit per kind seen; a shift by 32 or more would be undefined, so larger
            // kinds are left out.
            if (k < 32) kinds |= 1u << k;
            GC_MarkValue(entry.v, this);
        }
    if (m_yyvars)
        for (int32_t i = 0; i < m_nvars; ++i)
        {
            const uint32_t k = m_yyvars[i].Kind();
            if (k < 32) kinds |= 1u << k;
            GC_MarkValue(&m_yyvars[i], this);
        }
    for (uint32_t i = 0; i < m_numWeakRefs; ++i)
        if (m_pWeakRefs[i]) GC_MarkPush(m_pWeakRefs[i], false);
    // Only an object of this very class: derived classes mark more than members.
    if (!(kinds & kRefKinds) && m_numWeakRefs == 0 && typeid(*this) == typeid(KXObjectBase))
        m_flags |= KXFLAG_NO_REFS;
    else
        m_flags &= ~KXFLAG_NO_REFS;
    return true;
}

// Marks the object without following its references. A later Mark in the same cycle then returns
// at once, so its members have to be reached another way, such as by MarkOnlyChildren.
bool KXObjectBase::MarkOnlyThis(uint32_t* liveBits, int64_t sizeBits)
{
    if (m_visited == g_GC.cycle) return false;
    m_visited = g_GC.cycle;
    SetLiveBit(liveBits, sizeBits, m_slot);
    return true;
}

// Goes one level deep: the prototype and the objects held by members are marked, but not what
// those refer to.
bool KXObjectBase::MarkOnlyChildren(uint32_t* liveBits, int64_t sizeBits)
{
    if (m_prototype) m_prototype->MarkOnlyThis(liveBits, sizeBits);
    if (m_yyvarsMap)
        for (auto& entry : *m_yyvarsMap)
            MarkOnlyThisIfObject(entry.v, liveBits, sizeBits);
    if (m_yyvars)
        for (int32_t i = 0; i < m_nvars; ++i)
            MarkOnlyThisIfObject(&m_yyvars[i], liveBits, sizeBits);
    return true;
}

// ---------------------------------------------------------------------------
// CScriptRef

CScriptRef::CScriptRef()
{
    // Both values get a valid kind before Register, as Mark reads them from then on.
    RValue_InitUnset(&m_boundSelf);
    RValue_InitUnset(&m_boundThis);
    m_kind = OBJECT_KIND_SCRIPTREF;
    m_prototype = g_pMethodPrototype;
    Register();
}

bool CScriptRef::Mark(uint32_t* liveBits, int64_t sizeBits)
{
    // False means skipped or already marked, so the bound values and the static object are not
    // pushed again.
    if (!KXObjectBase::Mark(liveBits, sizeBits)) return false;
    GC_MarkValue(&m_boundSelf, this);
    GC_MarkValue(&m_boundThis, this);
    if (m_pStaticObject) GC_MarkPush(m_pStaticObject, false);
    return true;
}

void CScriptRef::Free(bool freeMap)
{
    ClearWeakRefs();
    ReleaseContents(freeMap, nullptr);
    // Not kept for reuse like a plain object, and nothing may touch it after this call.
    delete this;
}

void CScriptRef::ThreadFree(bool freeMap, GCThreadContext* context)
{
    ReleaseContents(freeMap, context);
    delete this;
}

// ---------------------------------------------------------------------------
// CWeakRef

namespace
{
// Collections inside a constructor that makes further objects would free the
// half-built object; the stress switch waits for the outermost constructor.
struct StressPause
{
    // Read before the constructor body switches the mode off. A nested pause reads false here and
    // so leaves the mode off when it ends.
    bool was = GC_GetStressMode();
    StressPause() { GC_SetStressMode(false); }
    ~StressPause() { GC_SetStressMode(was); }
};
} // namespace

CWeakRef::CWeakRef()
{
    m_kind = OBJECT_KIND_WEAKREF;
    m_class = "WeakRef";
    Register();
    StressPause pause;
    // An accessor with a getter and no setter: each read of "ref" asks WeakRef_GetRef for the
    // target as it is at that moment.
    KXObjectBase* accessor = Property_Create(nullptr, WeakRef_GetRef, nullptr);
    SetMemberObject("ref", accessor, 0);
}

// Takes this reference off the old target's list and points it at the new one. The new target's
// list is not touched: without AddWeakRef that target cannot null this pointer when it is freed.
void CWeakRef::SetTarget(KXObjectBase* target)
{
    if (KXObjectBase* old = m_pWeakRef)
    {
        for (uint32_t i = 0; i < old->m_numWeakRefs; ++i)
        {
            if (old->m_pWeakRefs[i] == this)
            {
                // The last entry fills the gap, so order is not kept: removing A from A, B, C
                // leaves C, B.
                old->m_pWeakRefs[i] = old->m_pWeakRefs[old->m_numWeakRefs - 1];
                --old->m_numWeakRefs;
                break;
            }
        }
    }
    m_pWeakRef = target;
}

void CWeakRef::ClearWeakRefs()
{
    // Leaves the target's list first, so that the target keeps no pointer to an object about to be
    // deleted.
    SetTarget(nullptr);
    KXObjectBase::ClearWeakRefs();
}

void CWeakRef::Free(bool freeMap)
{
    ClearWeakRefs();
    ReleaseContents(freeMap, nullptr);
    delete this;
}

void CWeakRef::ThreadFree(bool freeMap, GCThreadContext* context)
{
    ReleaseContents(freeMap, context);
    delete this;
}

BUILTIN(WeakRef_GetRef)
{
    // Index ARRAY_INDEX_NONE means a plain read; an index on "ref" is an error.
    if (argc >= 1 && args && static_cast<int32_t>(args[0].v64) != ARRAY_INDEX_NONE)
    {
        Error_Raise("trying to index a property which is not an array");
        return;
    }
    auto* weakRef = reinterpret_cast<CWeakRef*>(self);
    KXObjectBase* target = weakRef ? weakRef->m_pWeakRef : nullptr;
    if (target)
    {
        // The result is an ordinary reference. Once ClearWeakRefs of the target has nulled the
        // pointer, reads give undefined instead.
        result.pObj = target;
        result.flags = 0;
        result.kind = VALUE_OBJECT;
    }
    else
        RValue_SetUndefined(&result);
}

// ---------------------------------------------------------------------------
// GCArrayThing

GCArrayThing::GCArrayThing() : m_pArray(new RValueArray{})
{
    m_kind = OBJECT_KIND_ARRAY;
    Register();
}

GCArrayThing::~GCArrayThing()
{
    if (m_pArray)
    {
        // After ThreadFree the length is 0, so nothing is released twice and just the storage
        // goes.
        for (int32_t i = 0; i < m_pArray->m_Length; ++i)
            RValue_FreeIfRefCounted(&m_pArray->m_Array[i]);
        ::operator delete(m_pArray->m_Array);
        delete m_pArray;
        m_pArray = nullptr;
    }
}

bool GCArrayThing::Mark(uint32_t* liveBits, int64_t sizeBits)
{
    if (!KXObjectBase::Mark(liveBits, sizeBits)) return false;
    // A chunk at a time, so that a large array spreads over marking slices.
    GC_MarkArrayItems(this, 0);
    return true;
}

void GCArrayThing::Free(bool freeMap)
{
    ClearWeakRefs();
    ReleaseContents(freeMap, nullptr);
    delete this;
}

void GCArrayThing::ThreadFree(bool freeMap, GCThreadContext* context)
{
    ReleaseContents(freeMap, context);
    if (m_pArray)
    {
        for (int32_t i = 0; i < m_pArray->m_Length; ++i)
        {
            RValue* item = &m_pArray->m_Array[i];
            uint32_t kind = item->Kind();
            if (context && (kind == VALUE_STRING || kind == VALUE_ARRAY))
                GC_AddDeferredRelease(context, item, 0);
            else
                ReleaseSlotValue(item);
        }
        // The items stay allocated until the handed-back values are processed.
        m_pArray->m_Length = 0;
    }
    // Values handed to the context still lie in the item storage, so with a context the deletion
    // is queued; without one nothing refers to it any more.
    if (context)
        GC_QueueHolderDelete(context, this);
    else
        delete this;
}

// ---------------------------------------------------------------------------
// GCObjectContainer

GCObjectContainer::GCObjectContainer() : m_pObjects(new ObjectSet(8))
{
    m_kind = OBJECT_KIND_CONTAINER;
    m_class = "@@ObjectContainer@@";
    Register();
}

GCObjectContainer::~GCObjectContainer()
{
    // Frees the set alone; the objects in it belong to the collector.
    delete m_pObjects;
}

bool GCObjectContainer::Mark(uint32_t* liveBits, int64_t sizeBits)
{
    if (!KXObjectBase::Mark(liveBits, sizeBits)) return false;
    // Being in the set is enough to be marked; the entry's value only says what the object is kept
    // for.
    for (auto& entry : *m_pObjects)
        GC_MarkPush(entry.k, false);
    return true;
}

void GCObjectContainer::Free(bool freeMap)
{
    ClearWeakRefs();
    ReleaseContents(freeMap, nullptr);
    delete this;
}

void GCObjectContainer::ThreadFree(bool freeMap, GCThreadContext* context)
{
    ReleaseContents(freeMap, context);
    delete this;
}

GCProxy::GCProxy(const char* className, bool rooted)
{
    m_kind = OBJECT_KIND_CONTAINER;
    m_class = className;
    Register();
    // A rooted proxy stays alive until it is taken out of the root container again.
    if (rooted) GC_AddToRootContainer(this);
}

void GCProxy::Free(bool freeMap)
{
    ClearWeakRefs();
    ReleaseContents(freeMap, nullptr);
    delete this;
}

void GCProxy::ThreadFree(bool freeMap, GCThreadContext* context)
{
    ReleaseContents(freeMap, context);
    delete this;
}

namespace
{
// The object's entry, made empty when it has none; null without a container
// (or for the one key the map cannot store).
uint32_t* RootEntry(KXObjectBase* object)
{
    if (!g_pRootContainer || !object) return nullptr;
    // A new entry starts at 0, which stands for no reason to stay; the caller has to add its flag
    // or hold at once.
    uint32_t* entry = g_pRootContainer->m_pObjects->FindOrInsert(object, [] { return 0u; });
    if (entry) GC_WriteBarrier(g_pRootContainer, object);
    return entry;
}

// Takes away what the object is kept for; the object leaves the set when
// nothing is left, and the set shrinks once it is less than a quarter full.
void DropRoot(KXObjectBase* object, uint32_t what)
{
    if (!g_pRootContainer || !object) return;
    ObjectSet* set = g_pRootContainer->m_pObjects;
    ObjectSet::Entry* e = set->FindEntry(object);
    if (!e) return;
    if (what == kRootHold && e->v < kRootHold) return; // a release with no hold to match
    e->v = what == kRootMember ? e->v & ~kRootMember : e->v - kRootHold;
    if (e->v != 0) return;
    set->RemoveEntry(e);
    if (set->GetSize() > 4 * set->GetCount()) set->Shrink(8);
}
} // namespace

void GC_AddToRootContainer(KXObjectBase* object)
{
    // Membership is a flag: adding an object twice still needs only one removal.
    if (uint32_t* entry = RootEntry(object)) *entry |= kRootMember;
}

void GC_RemoveFromRootContainer(KXObjectBase* object)
{
    DropRoot(object, kRootMember);
}

void GC_HoldRoot(KXObjectBase* object)
{
    // Holds are counted beside the membership flag. An object added once and held twice stays
    // until it has been removed once and released twice.
    if (uint32_t* entry = RootEntry(object)) *entry += kRootHold;
}

void GC_ReleaseRoot(KXObjectBase* object)
{
    DropRoot(object, kRootHold);
}

GCRootScope::GCRootScope(KXObjectBase* object)
{
    if (!g_pRootContainer || !object) return;
    // Remembered only when a hold was really taken, so the destructor does not release one if the
    // container is created during the scope.
    m_object = object;
    GC_HoldRoot(object);
}

GCRootScope::~GCRootScope()
{
    if (m_object) GC_ReleaseRoot(m_object);
}

// ---------------------------------------------------------------------------
// Native classes.

void KXObjectBase::SetupNativeClass(KXObjectBase* object, KXObjectBase** prototypePlace,
                                    const char* className, const char* prototypeClassName,
                                    const NativeClassMember* members, int32_t memberCount)
{
    // Gives a native object its class name, its default property hooks and, when a place is
    // passed, a prototype shared through that place. The first call makes the prototype with an
    // accessor per listed member; later calls just attach it.
    object->m_flags |= KXFLAG_EXTENSIBLE;
    object->m_class = className;
    object->m_getOwnProperty = JS_DefaultGetOwnProperty;
    object->m_deleteProperty = JS_DefaultDeleteProperty;
    object->m_defineOwnProperty = JS_DefaultDefineOwnProperty;
    if (!prototypePlace) return;
    if (!*prototypePlace)
    {
        // The object being set up is held by nothing yet while the shared
        // prototype and its accessors are made.
        GCRootScope keepObject(object);
        KXObjectBase* objectPrototype = JS_CreateObjectPrototype();
        KXObjectBase* prototype = Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN, false);
        // Reachable before anything else is allocated, whether or not a root
        // container holds it.
        GCOwnerScope keep(prototype);
        GC_AddToRootContainer(prototype);
        prototype->m_flags |= KXFLAG_EXTENSIBLE;
        prototype->SetPrototype(objectPrototype);
        prototype->m_class = prototypeClassName;
        prototype->m_kind = OBJECT_KIND_STRUCT_CONSTRUCTED;
        prototype->m_getOwnProperty = JS_DefaultGetOwnProperty;
        for (int32_t i = 0; i < memberCount; ++i)
        {
            // A built-in variable's id comes first, so that a member with such a name is found
            // under the id used for the built-in.
            int32_t id = Variable_FindBuiltin(members[i].name);
            if (id < 0)
                id = Variable_GetSlot(members[i].name);
            KXObjectBase* accessor = Property_Create(nullptr, members[i].getter, members[i].setter);
            if (RValue* slot = prototype->GetSlot(id))
            {
                RValue_FreeIfRefCounted(slot);
                slot->pObj = accessor;
                slot->flags = 0;
                slot->kind = VALUE_OBJECT;
                GC_WriteBarrier(prototype, accessor);
            }
        }
        // Shared only while the root container keeps it: without one (no
        // game loaded) the object's own reference is all that holds it.
        if (!g_pRootContainer)
        {
            object->SetPrototype(prototype);
            return;
        }
        *prototypePlace = prototype;
        GC_ForgetAtReset(prototypePlace);
    }
    object->SetPrototype(*prototypePlace);
}

// ---------------------------------------------------------------------------
// Pools and process-wide objects.

void ObjectModel_DeletePooledObjects()
{
    for (auto& head : g_RecycledObjects)
    {
        while (head)
        {
            // Read before the deletion, as the link lies inside the object.
            KXObjectBase* next = head->m_pNextObject;
            delete head;
            head = next;
        }
    }
}

int64_t ObjectModel_PooledObjectCount(int32_t kind)
{
    int64_t n = 0;
    // Walks the whole list; the kind is not checked and must be a valid index.
    for (KXObjectBase* o = g_RecycledObjects[kind]; o; o = o->m_pNextObject)
        ++n;
    return n;
}

void ObjectModel_CreateGlobal()
{
    for (int i = 0; i < GC_GENERATIONS; ++i)
        g_GCGenerations[i].m_rootFilter = i;
    int32_t savedGeneration = g_GC.allocGeneration;
    // The global object, its prototype and the root container are allocated in generation 4; the
    // former setting comes back at the end.
    g_GC.allocGeneration = 4;
    bool stress = GC_GetStressMode();
    // Nothing holds the new objects until they are linked together, so stress collections wait
    // until then.
    GC_SetStressMode(false);
    g_pGlobal = KXObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN, false);
    ObjectModel_GlobalSlotsMoved();
    g_GCGenerations[4].Remember(g_pGlobal);
    g_pGlobal->SetPrototype(JS_CreateObjectPrototype());
    g_pRootContainer = new GCObjectContainer();
    // As a member of the global object the container is reached by marking, and with it everything
    // it keeps.
    g_pGlobal->SetMemberObject("@@ObjectContainer@@", g_pRootContainer, 0);
    GC_SetStressMode(stress);
    g_GC.allocGeneration = savedGeneration;
}

void PointerList_AddUnique(PointerList* list, void* pointer)
{
    for (int32_t i = 0; i < list->count; ++i)
        if (list->items[i] == pointer) return;
    if (list->count >= list->capacity)
    {
        // Capacity goes 0, 1, 2, 4, 8: a fifth pointer added to a full list of four makes room for
        // eight.
        int32_t capacity = list->capacity ? list->capacity * 2 : 1;
        auto** items = new void*[static_cast<size_t>(capacity)];
        if (list->count) std::memcpy(items, list->items, sizeof(void*) * static_cast<size_t>(list->count));
        delete[] list->items;
        list->items = items;
        list->capacity = capacity;
    }
    list->items[list->count++] = pointer;
}
