/*
 * Drives the object model through a live collector: members are set, found and released,
 * prototypes searched, freed plain objects taken up again, weak references cleared, and roots
 * added and dropped. Objects come from the fixture's NewStruct already rooted, and Unroot followed
 * by GC_CollectAll ends their life. String reference counts show who still holds a value, and a
 * watching weak reference shows whether an object is still alive. Where a test depends on what the
 * recycle list holds, stress collection is switched off around the Alloc and then put back.
 */
#include "Files/Base/GCRootScope.h"
#include "Files/Base/ObjectModel.h"
#include "Files/Base/RootHold.h"
#include "Files/Variable/Variable.h"

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "GCTestSupport.h"

namespace
{
// FindMember takes a name, but FindProperty, FindSlotInMap and the map's own Find take the numeric
// id, which this supplies.
int32_t Id(const char* name)
{
    return Variable_GetSlot(name);
}

// Has the signature of a native getter: the answer goes into result and the other parameters are
// ignored. A 42 read from a property therefore shows that the getter ran, since nothing stores
// that number.
void ReturnFortyTwo(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    result = RValue(42.0);
}
} // namespace

using ObjectModelTest = GCFixture;

TEST_F(ObjectModelTest, MembersAreSetAndReleasedThroughTheMap)
{
    KXObjectBase* s = NewStruct();
    s->SetMemberReal("x", 2.5, RVALUE_FLAGS_LITERAL);
    s->SetMemberString("name", "orvane", 6);
    s->SetMemberBool("flag", true, 0);
    // The low 32 bits of 1LL << 40 are zero, so a value narrowed to int32 on the way would read
    // back as 0.
    s->SetMemberInt64("big", 1LL << 40, 0);

    RValue* x = s->FindMember("x");
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->Kind(), VALUE_REAL);
    EXPECT_EQ(x->val, 2.5);
    EXPECT_EQ(x->flags, RVALUE_FLAGS_LITERAL);
    EXPECT_STREQ(RValue_StringOrEmpty(s->FindMember("name")), "orvane");
    EXPECT_EQ(s->FindMember("name")->flags, 6u);
    EXPECT_EQ(s->FindMember("flag")->Kind(), VALUE_BOOL);
    EXPECT_EQ(s->FindMember("big")->v64, 1LL << 40);

    // Overwriting a string member releases the old string.
    RValue keep = *s->FindMember("name");
    // Copying an RValue shares the string and adds a reference. The two holders are the member's
    // slot and keep; once the slot is overwritten, keep is the last one.
    EXPECT_EQ(keep.pString->m_refCount, 2);
    s->SetMemberReal("name", 1, 0);
    EXPECT_EQ(keep.pString->m_refCount, 1);

    // A member set from its own value survives the release of the old value.
    s->SetMemberString("self", "again", 0);
    // The source is the very slot being written, and that slot is the string's one holder. If the
    // old value were let go before the new one was referenced, the count would fall from 1 to 0
    // and the text would be gone before it was stored.
    s->SetMemberRValue("self", s->FindMember("self"), 0);
    EXPECT_STREQ(RValue_StringOrEmpty(s->FindMember("self")), "again");
}

TEST_F(ObjectModelTest, AMemberSetFromAValueTakesOneReferenceAndGivesBackTheOldOne)
{
    KXObjectBase* s = NewStruct();
    RValue first, second;
    RValue_SetString(&first, "first");
    RValue_SetString(&second, "second");
    s->SetMemberRValue("t", &first, RVALUE_FLAGS_LITERAL);
    EXPECT_EQ(first.pString->m_refCount, 2);
    EXPECT_EQ(s->FindMember("t")->flags, RVALUE_FLAGS_LITERAL);
    s->SetMemberRValue("t", &second, 0);
    EXPECT_EQ(first.pString->m_refCount, 1);
    EXPECT_EQ(second.pString->m_refCount, 2);
    // The flags are replaced along with the value, not merged: the literal flags of the first set
    // leave no trace.
    EXPECT_EQ(s->FindMember("t")->flags, 0u);
    // The value copied from another member stays when that member is overwritten.
    s->SetMemberRValue("u", s->FindMember("t"), 0);
    s->SetMemberReal("t", 1, 0);
    // Trace for second: 2 while the local and t hold it, 3 once u has copied it, and 2 again when
    // t becomes a number.
    EXPECT_EQ(second.pString->m_refCount, 2);
    EXPECT_STREQ(RValue_StringOrEmpty(s->FindMember("u")), "second");
}

TEST_F(ObjectModelTest, NonExtensibleObjectIgnoresSetters)
{
    KXObjectBase* s = NewStruct();
    // Without this flag the setter adds no new name and raises nothing, so a caller has to look
    // for the member to learn that it was refused.
    s->m_flags &= ~KXFLAG_EXTENSIBLE;
    s->SetMemberReal("frozen", 1, 0);
    EXPECT_FALSE(s->HasMember("frozen"));
}

TEST_F(ObjectModelTest, HasMemberTellsUnsetFromUndefined)
{
    KXObjectBase* s = NewStruct();
    EXPECT_FALSE(s->HasMember("never-named-anywhere"));
    EXPECT_EQ(s->FindMember("never-named-anywhere"), nullptr);
    s->FindOrAddMember("declared"); // created with the kind of new slots: unset
    // Presence is decided by the kind in the slot, not by the slot being there: unset counts as
    // absent, undefined as a value like others.
    EXPECT_FALSE(s->HasMember("declared"));
    RValue undefined;
    s->SetMemberRValue("declared", &undefined, 0);
    EXPECT_TRUE(s->HasMember("declared"));
}

TEST_F(ObjectModelTest, FindPropertyWalksThePrototypeChain)
{
    KXObjectBase* grand = NewStruct();
    KXObjectBase* parent = NewStruct();
    KXObjectBase* child = NewStruct();
    parent->SetPrototype(grand);
    child->SetPrototype(parent);
    grand->SetMemberReal("depth", 2, 0);
    // "shadowed" sits on two levels with different values, 1 on parent and 2 on grand, so the
    // number read tells which level answered. "depth" is on grand alone, two steps up from child.
    parent->SetMemberReal("shadowed", 1, 0);
    grand->SetMemberReal("shadowed", 2, 0);

    EXPECT_EQ(child->FindProperty(Id("depth"))->val, 2.0);
    EXPECT_EQ(child->FindProperty(Id("shadowed"))->val, 1.0);
    // Neither the object nor its prototypes have it: a new own slot, unset.
    RValue* fresh = child->FindProperty(Id("nowhere"));
    // For an absent name FindProperty gives a slot rather than null, and adds it to the object it
    // was asked on, so even a read can change child. FindSlotInMap adds nothing, which is why it
    // can serve as the check on grand.
    EXPECT_EQ(fresh->Kind(), VALUE_UNSET);
    EXPECT_EQ(child->FindSlotInMap(Id("nowhere")), fresh);
    EXPECT_EQ(grand->FindSlotInMap(Id("nowhere")), nullptr);
}

TEST_F(ObjectModelTest, FindPropertyReadsAnAccessorThroughItsGetter)
{
    KXObjectBase* s = NewStruct();
    // The accessor is an ordinary member value to SetMemberObject. FindProperty recognises it and
    // returns what the getter wrote, a real, instead of the accessor object.
    KXObjectBase* accessor = Property_Create(nullptr, ReturnFortyTwo, nullptr);
    s->SetMemberObject("answer", accessor, 0);
    RValue* v = s->FindProperty(Id("answer"));
    EXPECT_EQ(v->Kind(), VALUE_REAL);
    EXPECT_EQ(v->val, 42.0);
}

TEST_F(ObjectModelTest, InlineSlotsAreIndexedByVariableId)
{
    // The first argument is the number of inline slots and the second the kind they start with:
    // ids 0 to 3 have a place in m_yyvars and read undefined at once.
    KXObjectBase* o = Root(KXObjectBase::Alloc(4, VALUE_UNDEFINED, OBJECT_KIND_PLAIN, true));
    ASSERT_NE(o->m_yyvars, nullptr);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(o->GetSlot(i)->Kind(), VALUE_UNDEFINED);
    EXPECT_EQ(o->GetSlot(2), &o->m_yyvars[2]);
    // An id past the inline slots lands in the map instead of outside the array.
    RValue* beyond = o->GetSlot(1000);
    EXPECT_EQ(beyond, o->FindSlotInMap(1000));
}

TEST_F(ObjectModelTest, PlainObjectsAreRecycledPerKind)
{
    KXObjectBase* s = NewStruct();
    // A string member leaves the object with a filled map, so the checks after its reuse can show
    // that the map was emptied.
    s->SetMemberString("text", "t", 0);
    Unroot(s);
    GC_CollectAll();
    ASSERT_GE(ObjectModel_PooledObjectCount(OBJECT_KIND_PLAIN), 1);
    // The entry for this kind is s itself, which is what the next Alloc of the same kind hands
    // out.
    EXPECT_EQ(g_RecycledObjects[OBJECT_KIND_PLAIN], s);
    bool stress = GC_GetStressMode();
    GC_SetStressMode(false); // a stress collection would refill the list first
    KXObjectBase* again = Root(KXObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN, false));
    GC_SetStressMode(stress);
    EXPECT_EQ(again, s);
    ASSERT_NE(again->m_yyvarsMap, nullptr); // its small map is kept for reuse, empty
    EXPECT_EQ(again->m_yyvarsMap->GetCount(), 0);
    EXPECT_EQ(again->m_prototype, nullptr);
    EXPECT_EQ(again->m_flags & ~KXFLAG_REMEMBERED, KXFLAG_EXTENSIBLE); // rooting remembers it
    EXPECT_GE(again->m_slot, 0);
    EXPECT_FALSE(again->HasMember("text"));
}

// The first members take slots that go with the map, the rest slots of the
// pool: through removals, members made again and a pooled object's next
// life, every member keeps a slot of its own, and a removed member's value
// is released.
TEST_F(ObjectModelTest, EveryMemberKeepsASlotOfItsOwn)
{
    // Each member holds its own name as text. Two members on one slot would show up twice: the
    // later text replaces the earlier, and the second insert into seen fails. The final count
    // catches entries left over in the map. A failing ASSERT_NE leaves this lambda, not the test.
    auto expectOwnSlots = [](KXObjectBase* s, const std::vector<std::string>& names)
    {
        std::set<const RValue*> seen;
        for (const std::string& name : names)
        {
            const RValue* slot = s->FindMember(name.c_str());
            ASSERT_NE(slot, nullptr) << name;
            EXPECT_STREQ(RValue_StringOrEmpty(slot), name.c_str());
            EXPECT_TRUE(seen.insert(slot).second) << name << " shares a slot";
        }
        EXPECT_EQ(s->m_yyvarsMap->GetCount(), int32_t(names.size()));
    };
    auto set = [](KXObjectBase* s, const std::string& name) { s->SetMemberString(name.c_str(), name.c_str(), 0); };

    KXObjectBase* s = NewStruct();
    std::vector<std::string> names;
    // Three more members than MemberBlock::kSlots, so that the map's own slots run out and the
    // pool has to supply the rest.
    for (int i = 0; i < MemberBlock::kSlots + 3; ++i)
    {
        names.push_back("m" + std::to_string(i));
        set(s, names.back());
    }
    expectOwnSlots(s, names);
    // Removed as variable_struct_remove removes: one of the map's own slots
    // and one of the pool's.
    for (const char* gone : {"m1", "m7"})
    {
        const uint32_t id = uint32_t(Id(gone));
        RValue* slot = s->m_yyvarsMap->Find(id);
        // This copy keeps the string alive past the removal so its count can still be read: 2 with
        // the slot, 1 once the slot is released.
        RValue kept = *slot;
        ASSERT_EQ(kept.pString->m_refCount, 2);
        // Remove takes the entry out of the map but leaves the slot and its value to
        // ReleaseMemberSlot. The slot pointer has to be fetched beforehand, because the map can no
        // longer find it afterwards.
        s->m_yyvarsMap->Remove(id);
        s->ReleaseMemberSlot(slot);
        EXPECT_EQ(kept.pString->m_refCount, 1) << gone;
        names.erase(std::find(names.begin(), names.end(), gone));
    }
    for (const char* added : {"n0", "n1", "n2"})
    {
        // Two slots were given up and three members come in, so slots that are used again and a
        // further one must all stay distinct.
        names.push_back(added);
        set(s, added);
    }
    expectOwnSlots(s, names);

    Unroot(s);
    GC_CollectAll();
    bool stress = GC_GetStressMode();
    GC_SetStressMode(false); // a stress collection would refill the list first
    KXObjectBase* again = Root(KXObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN, false));
    GC_SetStressMode(stress);
    // None of these names was used in the object's first life, so a count of exactly seven also
    // shows that no old member came along.
    names = {"a0", "a1", "a2", "a3", "a4", "a5", "a6"};
    for (const std::string& name : names)
        set(again, name);
    expectOwnSlots(again, names);
}

TEST_F(ObjectModelTest, WeakReferenceReadsUndefinedAfterItsTargetDies)
{
    KXObjectBase* target = NewStruct();
    CWeakRef* w = Watch(target);
    EXPECT_TRUE(Alive(w));
    RValue* ref = w->FindProperty(Id("ref"));
    EXPECT_EQ(ref->pObj, target);

    Unroot(target);
    GC_CollectAll();
    EXPECT_FALSE(Alive(w));
    // The weak reference outlives its target and can still be read; it gives undefined instead of
    // a pointer to memory that may already serve another object.
    EXPECT_EQ(w->FindProperty(Id("ref"))->Kind(), VALUE_UNDEFINED);
}

TEST_F(ObjectModelTest, RetargetingLeavesTheOldTargetsList)
{
    KXObjectBase* a = NewStruct();
    KXObjectBase* b = NewStruct();
    CWeakRef* w = Watch(a);
    CWeakRef* other = Watch(a);
    ASSERT_EQ(a->m_numWeakRefs, 2u);
    // Retargeting takes two calls: SetTarget points w at b, and AddWeakRef enters w in b's list.
    // After both, w must be gone from a's list, or the death of a would clear a reference that now
    // belongs to b.
    w->SetTarget(b);
    b->AddWeakRef(w);
    ASSERT_EQ(a->m_numWeakRefs, 1u);
    // The list is kept packed: with one entry left it has to sit at index 0, whichever entry was
    // taken out.
    EXPECT_EQ(a->m_pWeakRefs[0], other);
    EXPECT_EQ(b->m_numWeakRefs, 1u);
    // a dies: only the reference still on its list is cleared.
    Unroot(a);
    GC_CollectAll();
    EXPECT_FALSE(Alive(other));
    EXPECT_TRUE(Alive(w));
}

TEST_F(ObjectModelTest, WeakReferenceRefusesAnIndex)
{
    CWeakRef* w = Watch(NewStruct());
    RValue result;
    RValue index;
    index.v64 = 3;
    index.kind = VALUE_INT64;
    // Natives receive self as a CInstance pointer, hence the cast of the weak reference. The
    // argument count of 1 is what makes this a read with an index.
    EXPECT_EQ(RaisedBy([&] { WeakRef_GetRef(result, reinterpret_cast<CInstance*>(w), nullptr, 1, &index); }),
              "trying to index a property which is not an array");
}

TEST_F(ObjectModelTest, RootContainerShrinksWhenMostlyEmpty)
{
    ObjectSet* set = g_pRootContainer->m_pObjects;
    std::vector<KXObjectBase*> many;
    for (int i = 0; i < 200; ++i)
        many.push_back(NewStruct());
    int32_t grown = set->GetSize();
    // 256 is the first power of two with room for the 200 roots added here.
    EXPECT_GE(grown, 256);
    for (KXObjectBase* o : many)
        Unroot(o);
    EXPECT_LT(set->GetSize(), grown);
    EXPECT_GE(set->GetSize(), 8);
    // At most four places for each root. Taking the count as at least 2 lets a nearly empty set
    // stay at the minimum of 8, which is 4 * 2; with 10 roots left the bound would be 40.
    EXPECT_LE(set->GetSize(), 4 * std::max(set->GetCount(), 2));
}

TEST_F(ObjectModelTest, RootHoldersNeverTakeAwayEachOthersRoots)
{
    // The object's owner, a held value (a queued call's argument, an exception
    // in flight) and a scope around a result being built each root one object
    // in turn; it stays in the root container until the last of them lets go.
    enum Step
    {
        OWNER_ADDS,
        OWNER_REMOVES,
        HOLDS,
        RELEASES,
        SCOPE_OPENS,
        SCOPE_CLOSES
    };
    struct Case
    {
        const char* name;
        std::vector<std::pair<Step, bool>> steps; // each with: rooted after it
    };
    // Holds are counted, the owner's root is not: two HOLDS need two RELEASES, while two
    // OWNER_ADDS are undone by one OWNER_REMOVES. A release with no hold behind it is ignored; it
    // neither takes the owner's root nor cancels a later hold.
    const Case cases[] = {
        {"the owner roots it while it is held",
         {{HOLDS, true}, {OWNER_ADDS, true}, {RELEASES, true}, {OWNER_REMOVES, false}}},
        {"a hold outlasts the owner's root",
         {{OWNER_ADDS, true}, {HOLDS, true}, {OWNER_REMOVES, true}, {RELEASES, false}}},
        {"holds nest", {{HOLDS, true}, {HOLDS, true}, {RELEASES, true}, {RELEASES, false}}},
        {"a scope inside a hold", {{HOLDS, true}, {SCOPE_OPENS, true}, {RELEASES, true}, {SCOPE_CLOSES, false}}},
        {"a hold inside a scope", {{SCOPE_OPENS, true}, {HOLDS, true}, {SCOPE_CLOSES, true}, {RELEASES, false}}},
        {"the owner roots it inside a scope",
         {{SCOPE_OPENS, true}, {OWNER_ADDS, true}, {SCOPE_CLOSES, true}, {OWNER_REMOVES, false}}},
        {"the owner adding twice is one root", {{OWNER_ADDS, true}, {OWNER_ADDS, true}, {OWNER_REMOVES, false}}},
        {"a release without a hold leaves the owner's root",
         {{OWNER_ADDS, true}, {RELEASES, true}, {HOLDS, true}, {OWNER_REMOVES, true}, {RELEASES, false}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Allocated directly because NewStruct would root the object, and the steps must start
        // from one without a root.
        KXObjectBase* o = KXObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN, false);
        CWeakRef* alive = nullptr;
        {
            // Nothing else roots o yet, and making the weak reference allocates, which may start a
            // collection. The scope closes before the first step so that its own root does not
            // blur the results.
            GCOwnerScope keep(o);
            alive = Watch(o);
        }
        RValue held;
        held.pObj = o;
        held.flags = 0;
        held.kind = VALUE_OBJECT;
        // The optional lets the scope open and close at steps of the table instead of with a C++
        // block: emplace runs its constructor, reset its destructor.
        std::optional<GCRootScope> scope;
        for (size_t i = 0; i < c.steps.size(); ++i)
        {
            switch (c.steps[i].first)
            {
            case OWNER_ADDS: GC_AddToRootContainer(o); break;
            case OWNER_REMOVES: GC_RemoveFromRootContainer(o); break;
            case HOLDS: Root_HoldValue(held); break;
            case RELEASES: Root_ReleaseValue(held); break;
            case SCOPE_OPENS: scope.emplace(o); break;
            case SCOPE_CLOSES: scope.reset(); break;
            }
            EXPECT_EQ(g_pRootContainer->m_pObjects->Contains(o), c.steps[i].second) << "after step " << i;
        }
        GC_CollectAll();
        // Every row ends unrooted, so the object must be dead by now; a root left behind by
        // mistake would keep it alive.
        EXPECT_EQ(Alive(alive), c.steps.back().second);
    }
}

TEST_F(ObjectModelTest, NativeClassSharesOnePrototypeOfAccessors)
{
    static KXObjectBase* prototype = nullptr;
    // A static keeps its value when the test is repeated in one process. Clearing it makes the
    // first SetupNativeClass call create the prototype and the second share it.
    prototype = nullptr;
    const NativeClassMember members[] = {{"answer", ReturnFortyTwo, nullptr}};
    KXObjectBase* a = NewStruct();
    KXObjectBase::SetupNativeClass(a, &prototype, "Thing", "ThingPrototype", members, 1);
    KXObjectBase* b = NewStruct();
    KXObjectBase::SetupNativeClass(b, &prototype, "Thing", "ThingPrototype", members, 1);
    ASSERT_NE(prototype, nullptr);
    EXPECT_EQ(a->m_prototype, prototype);
    EXPECT_EQ(b->m_prototype, prototype);
    EXPECT_EQ(prototype->m_kind, OBJECT_KIND_STRUCT_CONSTRUCTED);
    EXPECT_STREQ(prototype->m_class, "ThingPrototype");
    EXPECT_STREQ(a->m_class, "Thing");
    // The struct has no "answer" of its own: the lookup goes to the shared prototype, finds the
    // accessor and runs its getter.
    EXPECT_EQ(a->FindProperty(Id("answer"))->val, 42.0);
    // The prototype lives in the root container for the rest of the game.
    GC_CollectAll();
    EXPECT_GE(prototype->m_slot, 0);
    EXPECT_TRUE(g_pRootContainer->m_pObjects->Contains(prototype));
}

TEST(PointerList, AddsEachPointerOnceAndDoubles)
{
    PointerList list{nullptr, 0, 0};
    // Only the addresses matter, so the integers need no values.
    int a, b, c;
    PointerList_AddUnique(&list, &a);
    PointerList_AddUnique(&list, &b);
    PointerList_AddUnique(&list, &a);
    PointerList_AddUnique(&list, &c);
    // Four calls but three entries, as the second &a finds itself in the list. The capacity of 4
    // is the power of two that holds them.
    EXPECT_EQ(list.count, 3);
    EXPECT_EQ(list.capacity, 4);
    // The list does not free its array, so whoever made the list has to, with the array form of
    // delete.
    delete[] list.items;
}
