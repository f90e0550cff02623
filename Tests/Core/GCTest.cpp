#include "Files/Base/GC.h"
#include "Files/Code/Function.h"
#include "Files/Code/InternalBuiltins.h"
#include "Files/Shader/EffectsManager.h"
#include "Files/Variable/Variable.h"

#include "GCTestSupport.h"
#include "Platform/Timing.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

namespace
{
int g_disposeCalls = 0;
KXObjectBase* g_disposeSelf = nullptr;
void CountDispose(RValue&, CInstance* self, CInstance*, int, RValue*)
{
    ++g_disposeCalls;
    g_disposeSelf = reinterpret_cast<KXObjectBase*>(self);
}

bool TableHolds(KXObjectBase* o)
{
    return o->m_slot >= 0 && o->m_slot < g_GCObjectTable.capacity && g_GCObjectTable.objects[o->m_slot] == o;
}

bool InProtectedRange(const KXObjectBase* o)
{
    return o->m_slot >= g_GC.rangeStart && o->m_slot < g_GC.rangeEnd;
}

KXObjectBase* NewPlain()
{
    return KXObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN, false);
}

void Store(RValue* array, int32_t index, KXObjectBase* o)
{
    RValue value;
    value.pObj = o;
    value.kind = VALUE_OBJECT;
    Array_SetElement(array, &value, nullptr, index);
}

void StoreReal(RValue* array, int32_t index)
{
    RValue value;
    value.val = 0;
    value.kind = VALUE_REAL;
    Array_SetElement(array, &value, nullptr, index);
}

// Steps until the old collection has finished (bounded, so a fault fails
// rather than hangs).
void FinishOldCollection()
{
    for (int step = 0; step < 100000 && g_GC.cycleInProgress; ++step)
        GC_Collect(-1);
    ASSERT_FALSE(g_GC.cycleInProgress);
}
} // namespace

class GCTest : public GCFixture
{
  protected:
    void TearDown() override
    {
        for (const char* name : m_globals)
            g_pGlobal->SetMemberReal(name, 0, 0);
        GCFixture::TearDown();
    }
    // Stores an object in a member of the global object (generation 4).
    void SetGlobal(const char* name, KXObjectBase* o)
    {
        g_pGlobal->SetMemberObject(name, o, 0);
        m_globals.push_back(name);
    }
    std::vector<const char*> m_globals;
};

TEST_F(GCTest, FullCollectionFreesTheUnreachableAndKeepsTheReachable)
{
    KXObjectBase* kept = NewStruct();
    KXObjectBase* nested = NewStruct();
    KXObjectBase* dropped = NewStruct();
    CWeakRef* wKept = Watch(kept);
    CWeakRef* wNested = Watch(nested);
    CWeakRef* wDropped = Watch(dropped);
    kept->SetMemberObject("child", nested, 0);
    SetGlobal("kept", kept);
    Unroot(kept);
    Unroot(nested);
    Unroot(dropped);

    GC_CollectAll();
    EXPECT_TRUE(Alive(wKept));
    EXPECT_TRUE(Alive(wNested));
    EXPECT_FALSE(Alive(wDropped));
    EXPECT_TRUE(TableHolds(kept));
    EXPECT_TRUE(TableHolds(nested));
    EXPECT_EQ(dropped->m_slot, -1);

    // Dropping the only reference frees the pair.
    g_pGlobal->SetMemberReal("kept", 0, 0);
    GC_CollectAll();
    EXPECT_FALSE(Alive(wKept));
    EXPECT_FALSE(Alive(wNested));
}

TEST_F(GCTest, TheObjectTableGrownPastAMegabyteKeepsItsObjectsAndHandsOutNewEntriesInOrder)
{
    // A full collection before each of these would say nothing more here.
    const bool stress = GC_GetStressMode();
    GC_SetStressMode(false);
    // Enough that the table's arrays grow by moving pages (a megabyte and
    // more), several times.
    const int32_t count = std::max(g_GCObjectTable.capacity, 200000) * 2;
    std::vector<KXObjectBase*> objects;
    int32_t outOfOrder = 0, lost = 0;
    for (int32_t i = 0; i < count; ++i)
    {
        const bool full = g_GCObjectTable.count == g_GCObjectTable.capacity;
        const int32_t capacity = g_GCObjectTable.capacity;
        KXObjectBase* o = NewPlain();
        // The first entry past a full table is the lowest new one.
        if (full && o->m_slot != capacity) ++outOfOrder;
        objects.push_back(o);
    }
    for (KXObjectBase* o : objects)
        lost += !TableHolds(o);
    EXPECT_EQ(outOfOrder, 0);
    EXPECT_EQ(lost, 0);
    // New entries are empty: every object of the table is counted.
    int32_t held = 0;
    for (int32_t s = 0; s < g_GCObjectTable.capacity; ++s)
        held += g_GCObjectTable.objects[s] != nullptr;
    EXPECT_EQ(held, g_GCObjectTable.count);
    GC_CollectAll();
    GC_SetStressMode(stress);
}

TEST_F(GCTest, ArraysKeepTheirItemsAlive)
{
    KXObjectBase* item = NewStruct();
    CWeakRef* w = Watch(item);
    RValue array;
    RValue_SetArray(&array, Array_Create());
    RValue value;
    value.pObj = item;
    value.kind = VALUE_OBJECT;
    Array_SetElement(&array, &value, nullptr, 3);
    SetGlobal("array", array.pArray->m_pHolder);
    Unroot(item);
    GC_CollectAll();
    EXPECT_TRUE(Alive(w));
    g_pGlobal->SetMemberReal("array", 0, 0);
    GC_CollectAll();
    EXPECT_FALSE(Alive(w));
}

// Native code that fills a new object pushes it as the owner; only its
// locals may hold it, and a collection at an allocation must keep it.
TEST_F(GCTest, ObjectOnTheOwnerStackSurvivesWithWhatItHolds)
{
    KXObjectBase* filling = NewStruct();
    KXObjectBase* child = NewStruct();
    CWeakRef* wFilling = Watch(filling);
    CWeakRef* wChild = Watch(child);
    filling->SetMemberObject("child", child, 0);
    Unroot(filling);
    Unroot(child);
    {
        GCOwnerScope owner(filling);
        GC_CollectAll();
        EXPECT_TRUE(Alive(wFilling));
        EXPECT_TRUE(Alive(wChild));
    }
    GC_CollectAll();
    EXPECT_FALSE(Alive(wFilling));
    EXPECT_FALSE(Alive(wChild));
}

// An old object that the old collection has not reached yet, stored into a
// container that it will not scan again, is queued by the write barrier.
TEST_F(GCTest, OldObjectStoredIntoAScannedContainerDuringAnOldCollectionSurvives)
{
    NoStress noStress;
    // Enough reachable objects that marking takes several slices.
    RValue fill;
    RValue_SetArray(&fill, Array_Create());
    SetGlobal("fill", fill.pArray->m_pHolder);
    for (int i = 0; i < 3000; ++i)
        Store(&fill, i, NewPlain());
    KXObjectBase* late = NewPlain();
    KXObjectBase* control = NewPlain();
    SetGlobal("late", late);
    SetGlobal("control", control);
    CWeakRef* wLate = Watch(late);
    CWeakRef* wControl = Watch(control);
    GC_CollectAll(); // all old now
    ASSERT_GE(late->m_generation, 1);
    g_pGlobal->SetMemberReal("late", 0, 0);
    g_pGlobal->SetMemberReal("control", 0, 0);

    {
        SlowClock slow;
        g_GC.nextGeneration = 3;
        GC_Collect(-1);
        ASSERT_TRUE(g_GC.cycleInProgress);
        ASSERT_EQ(g_GC.phase, GC_PHASE_MARK);
        ASSERT_TRUE(InProtectedRange(late));
        ASSERT_NE(late->m_visited, g_GC.cycle);
        // The global object is older than the collection: never scanned again.
        SetGlobal("late", late);
        FinishOldCollection();
    }
    EXPECT_TRUE(Alive(wLate));
    EXPECT_TRUE(TableHolds(late));
    EXPECT_FALSE(Alive(wControl));
}

// A struct literal made while an old marking runs is live for it without
// being scanned by it: the old values its members take (an array through its
// holder, a struct, beside them a string) live through that collection.
TEST_F(GCTest, AStructLiteralMadeDuringAnOldMarkingKeepsTheOldValuesItsMembersTake)
{
    NoStress noStress;
    int32_t newObject = -1;
    if (!Function_Find("@@NewObject@@", &newObject)) JS_RegisterInternalFunctions();
    ASSERT_TRUE(Function_Find("@@NewObject@@", &newObject));
    RValue fill;
    RValue_SetArray(&fill, Array_Create());
    SetGlobal("fill", fill.pArray->m_pHolder);
    for (int i = 0; i < 3000; ++i)
        Store(&fill, i, NewPlain());
    RValue array;
    RValue_SetArray(&array, Array_Create());
    StoreReal(&array, 0);
    KXObjectBase* holder = array.pArray->m_pHolder;
    KXObjectBase* inner = NewPlain();
    SetGlobal("array", holder);
    SetGlobal("inner", inner);
    CWeakRef* wHolder = Watch(holder);
    CWeakRef* wInner = Watch(inner);
    GC_CollectAll();
    ASSERT_GE(holder->m_generation, 1);
    ASSERT_GE(inner->m_generation, 1);
    g_pGlobal->SetMemberReal("array", 0, 0);
    g_pGlobal->SetMemberReal("inner", 0, 0);

    RValue literal;
    {
        SlowClock slow;
        g_GC.nextGeneration = 3;
        GC_Collect(-1);
        ASSERT_TRUE(g_GC.cycleInProgress);
        ASSERT_EQ(g_GC.phase, GC_PHASE_MARK);
        ASSERT_TRUE(InProtectedRange(holder));
        ASSERT_TRUE(InProtectedRange(inner));
        RValue text;
        RValue_SetString(&text, "text");
        std::vector<RValue> args(6);
        RValue_SetString(&args[0], "a");
        args[1] = array;
        RValue_SetString(&args[2], "o");
        args[3] = ObjectValue(inner);
        RValue_SetString(&args[4], "s");
        args[5] = text;
        Function_CallByIndex(newObject, literal, nullptr, nullptr, 6, args.data());
        ASSERT_EQ(literal.Kind(), VALUE_OBJECT);
        SetGlobal("literal", literal.pObj);
        FinishOldCollection();
    }
    EXPECT_TRUE(Alive(wHolder));
    EXPECT_TRUE(Alive(wInner));
    KXObjectBase* made = literal.pObj;
    ASSERT_TRUE(made->FindMember("a") && made->FindMember("o") && made->FindMember("s"));
    EXPECT_EQ(made->FindMember("a")->pArray, array.pArray);
    EXPECT_EQ(made->FindMember("o")->pObj, inner);
    EXPECT_STREQ(RValue_StringOrEmpty(made->FindMember("s")), "text");
}

// Objects made while an old collection runs may take free entries inside its
// range; the old marking never scans them (they are young, then promoted),
// yet its sweep must leave them alone.
TEST_F(GCTest, ObjectsMadeDuringAnOldCollectionLiveThroughItsSweep)
{
    NoStress noStress;
    GC_CollectAll();
    RValue fill;
    RValue_SetArray(&fill, Array_Create());
    SetGlobal("fill", fill.pArray->m_pHolder);
    for (int i = 0; i < 3000; ++i)
    {
        Store(&fill, i, NewPlain());
        NewPlain(); // garbage in between: free entries among the survivors once swept
    }
    GC_Collect(0); // a young collection: survivors promoted in place, the garbage freed
    ASSERT_GT(g_GCObjectTable.freeCount, 0);

    SlowClock slow;
    g_GC.nextGeneration = 3;
    GC_Collect(-1);
    ASSERT_TRUE(g_GC.cycleInProgress);
    const int32_t capacity = g_GCObjectTable.capacity;
    // Reachable only through a holder made during the collection too.
    RValue made;
    RValue_SetArray(&made, Array_Create());
    SetGlobal("made", made.pArray->m_pHolder);
    std::vector<KXObjectBase*> objects;
    int inside = 0;
    for (int i = 0; i < 500; ++i)
    {
        KXObjectBase* o = NewPlain();
        Store(&made, i, o);
        objects.push_back(o);
        if (InProtectedRange(o)) ++inside;
    }
    EXPECT_GT(inside, 0);
    EXPECT_EQ(g_GCObjectTable.capacity, capacity); // free entries reused, no growth
    FinishOldCollection();
    for (int i = 0; i < 500; ++i)
    {
        KXObjectBase* o = objects[static_cast<size_t>(i)];
        ASSERT_TRUE(TableHolds(o)) << i;
        EXPECT_EQ(o->m_generation, 1);
        EXPECT_EQ(RValueArray_Item(made.pArray, i)->pObj, o);
    }
}

TEST_F(GCTest, DisposeRunsOncePerDeath)
{
    Variable_GetSlot("@@Dispose@@");
    Run_SetGameRunning(true);
    g_disposeCalls = 0;
    KXObjectBase* s = NewStruct();
    auto* method = Root(new CScriptRef());
    method->m_callBuiltin = CountDispose;
    s->SetMemberObject("@@Dispose@@", method, 0);
    CWeakRef* w = Watch(s);
    Unroot(s);
    Unroot(method);

    GC_CollectAll(); // runs the method and abandons the collection
    EXPECT_EQ(g_disposeCalls, 1);
    EXPECT_EQ(g_disposeSelf, s);
    EXPECT_TRUE(Alive(w));
    EXPECT_TRUE(s->m_flags & KXFLAG_DISPOSED);

    GC_CollectAll(); // frees it without a second call
    EXPECT_EQ(g_disposeCalls, 1);
    EXPECT_FALSE(Alive(w));
}

namespace
{
KXObjectBase* g_keeper = nullptr;
// Keeps the dying struct alive from a rooted struct, the first time only.
void KeepingDispose(RValue&, CInstance* self, CInstance*, int, RValue*)
{
    if (++g_disposeCalls == 1) g_keeper->SetMemberObject("kept", reinterpret_cast<KXObjectBase*>(self), 0);
}
} // namespace

// A dispose method that makes its struct reachable again keeps it; the struct
// is disposed again only when it dies again, and then freed.
TEST_F(GCTest, ADisposeMethodThatKeepsItsStructRunsAgainOnlyAtItsNextDeath)
{
    Variable_GetSlot("@@Dispose@@");
    Run_SetGameRunning(true);
    g_disposeCalls = 0;
    g_keeper = NewStruct();
    KXObjectBase* s = NewStruct();
    auto* method = Root(new CScriptRef());
    method->m_callBuiltin = KeepingDispose;
    s->SetMemberObject("@@Dispose@@", method, 0);
    s->SetMemberReal("score", 42, 0);
    CWeakRef* w = Watch(s);
    Unroot(s);
    Unroot(method);

    GC_CollectAll(); // disposed, and kept by the method
    GC_CollectAll(); // reachable: no second call
    GC_CollectAll();
    EXPECT_EQ(g_disposeCalls, 1);
    ASSERT_TRUE(Alive(w));
    EXPECT_FALSE(s->m_flags & KXFLAG_DISPOSED) << "marked alive since its dispose";
    const RValue* score = s->FindMember("score");
    ASSERT_NE(score, nullptr);
    EXPECT_EQ(score->val, 42);

    g_keeper->SetMemberReal("kept", 0, 0);
    GC_CollectAll(); // its second death: disposed again
    EXPECT_EQ(g_disposeCalls, 2);
    GC_CollectAll();
    EXPECT_EQ(g_disposeCalls, 2);
    EXPECT_FALSE(Alive(w));
    g_keeper = nullptr;
}

namespace
{
void ThrowingDispose(RValue&, CInstance*, CInstance*, int, RValue*)
{
    ++g_disposeCalls;
    Error_Raise("dispose failed");
}
} // namespace

TEST_F(GCTest, ADisposeMethodThatThrowsIsNotCalledAgain)
{
    Variable_GetSlot("@@Dispose@@");
    Run_SetGameRunning(true);
    g_disposeCalls = 0;
    KXObjectBase* s = NewStruct();
    auto* method = Root(new CScriptRef());
    method->m_callBuiltin = ThrowingDispose;
    s->SetMemberObject("@@Dispose@@", method, 0);
    CWeakRef* w = Watch(s);
    Unroot(s);
    Unroot(method);

    EXPECT_EQ(RaisedBy([] { GC_CollectAll(); }), "dispose failed");
    EXPECT_EQ(g_disposeCalls, 1);
    EXPECT_FALSE(g_GC.cycleInProgress); // the abandoned cycle does not linger
    GC_CollectAll();
    EXPECT_EQ(g_disposeCalls, 1);
    EXPECT_FALSE(Alive(w));
}

TEST_F(GCTest, WithTheScriptSwitchOffOnlyARequestCollects)
{
    NoStress noStress;
    KXObjectBase* s = NewStruct();
    CWeakRef* w = Watch(s);
    Unroot(s);
    g_GC.scriptEnable = false;
    GC_Collect(-1);
    GC_Collect(-1);
    EXPECT_TRUE(Alive(w));
    g_GC.collectRequest = true; // what gc_collect sets
    g_GC.nextGeneration = 3;
    GC_Collect(-1);
    g_GC.scriptEnable = true;
    EXPECT_EQ(g_GC.lastGenerationCollected, 3);
    EXPECT_FALSE(Alive(w));
    EXPECT_FALSE(g_GC.cycleInProgress);
}

TEST_F(GCTest, SmallCollectionsStayInGenerationZero)
{
    NoStress noStress;
    GC_CollectAll();
    g_GC.nextGeneration = 0;
    for (int frame = 0; frame < 5; ++frame)
    {
        for (int i = 0; i < 20; ++i)
            KXObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN, false);
        GC_Collect(-1);
        ASSERT_FALSE(g_GC.cycleInProgress);
        EXPECT_EQ(g_GC.lastGenerationCollected, 0);
        EXPECT_EQ(g_GC.nextGeneration, 0);
    }
}

TEST_F(GCTest, OlderCollectionsPromoteAndCompact)
{
    NoStress noStress;
    GC_CollectAll();
    std::vector<KXObjectBase*> live;
    RValue holder;
    RValue_SetArray(&holder, Array_Create());
    SetGlobal("live", holder.pArray->m_pHolder);
    for (int i = 0; i < 400; ++i)
    {
        KXObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN, false); // garbage between survivors
        RValue item;
        item.pObj = KXObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN, false);
        item.kind = VALUE_OBJECT;
        live.push_back(item.pObj);
        Array_SetElement(&holder, &item, nullptr, i);
    }
    int32_t highest = 0;
    for (KXObjectBase* o : live)
        highest = std::max(highest, o->m_slot);

    GC_Collect(2);
    ASSERT_FALSE(g_GC.cycleInProgress);
    int32_t newHighest = 0;
    for (KXObjectBase* o : live)
    {
        ASSERT_TRUE(TableHolds(o));
        EXPECT_EQ(o->m_generation, 1);
        EXPECT_GE(g_GCGenerations[1].m_highestSlot, o->m_slot);
        EXPECT_LE(g_GCGenerations[1].m_lowestSlot, o->m_slot);
        newHighest = std::max(newHighest, o->m_slot);
    }
    EXPECT_LT(newHighest, highest);
    EXPECT_EQ(g_GCObjectTable.freeCount, 0);
    // The array's items still refer to the same objects.
    for (int i = 0; i < 400; ++i)
        EXPECT_EQ(RValueArray_Item(holder.pArray, i)->pObj, live[static_cast<size_t>(i)]);
}

TEST_F(GCTest, OwnerStackPopNeverGoesBelowEmpty)
{
    int32_t base = GC_PopOwner(0);
    GC_PushOwner(g_pGlobal);
    EXPECT_EQ(GC_CurrentOwner(), g_pGlobal);
    EXPECT_EQ(GC_PopOwner(1), base);
    if (base == 0)
    {
        EXPECT_EQ(GC_PopOwner(3), 0);
        EXPECT_EQ(GC_CurrentOwner(), nullptr);
    }
}

TEST_F(GCTest, ObjectsStoredIntoAPartlyMarkedLargeArraySurvive)
{
    NoStress noStress;
    RValue big;
    RValue_SetArray(&big, Array_Create());
    SetGlobal("big", big.pArray->m_pHolder);
    const int n = 20000;
    RValueArray_Resize(big.pArray, n);
    for (int i = 0; i < n; ++i)
        Store(&big, i, NewPlain());
    GC_CollectAll(); // the items are old: the old collection marks them a chunk at a time
    KXObjectBase* moved = RValueArray_Item(big.pArray, n - 1)->pObj;
    CWeakRef* wMoved = Watch(moved);
    CWeakRef* wYoung = nullptr;
    {
        SlowClock slow;
        g_GC.nextGeneration = 3;
        // Step until the array has been stamped but its last items not yet read.
        for (int step = 0; step < 10000 && !(g_GC.cycleInProgress && g_GC.phase == GC_PHASE_MARK &&
                                               big.pArray->m_pHolder->m_visited == g_GC.cycle &&
                                               moved->m_visited != g_GC.cycle);
             ++step)
            GC_Collect(-1);
        ASSERT_TRUE(g_GC.cycleInProgress);
        ASSERT_EQ(g_GC.phase, GC_PHASE_MARK);
        ASSERT_EQ(big.pArray->m_pHolder->m_visited, g_GC.cycle);
        // Into the part already read: a young object, and an unread old item moved there.
        KXObjectBase* young = NewPlain();
        wYoung = Watch(young);
        Store(&big, 0, young);
        Store(&big, 1, moved);
        StoreReal(&big, n - 1);
        FinishOldCollection();
    }
    EXPECT_TRUE(Alive(wYoung));
    EXPECT_TRUE(TableHolds(wYoung->m_pWeakRef));
    EXPECT_TRUE(Alive(wMoved));
    EXPECT_TRUE(TableHolds(moved));
}

TEST_F(GCTest, DeadObjectsLookDeadFromTheEndOfMarkingAndAreFreedOnce)
{
    NoStress noStress;
    RValue old;
    RValue_SetArray(&old, Array_Create());
    SetGlobal("old", old.pArray->m_pHolder);
    std::vector<CWeakRef*> watches;
    for (int i = 0; i < 3000; ++i)
    {
        KXObjectBase* o = NewPlain();
        Store(&old, i, o);
        if (i % 300 == 0) watches.push_back(Watch(o));
    }
    GC_CollectAll();
    g_pGlobal->SetMemberReal("old", 0, 0); // old garbage now

    SlowClock slow;
    g_GC.nextGeneration = 3;
    for (int step = 0; step < 100000 && !(g_GC.cycleInProgress && g_GC.phase == GC_PHASE_SWEEP); ++step)
        GC_Collect(-1);
    ASSERT_TRUE(g_GC.cycleInProgress);
    ASSERT_EQ(g_GC.phase, GC_PHASE_SWEEP);
    // The sweep has not reached all of them, yet no weak reference shows one.
    for (CWeakRef* w : watches)
        EXPECT_FALSE(Alive(w));
    // Objects made while the sweep runs live on.
    KXObjectBase* made = NewStruct();
    CWeakRef* wMade = Watch(made);
    FinishOldCollection();
    EXPECT_TRUE(Alive(wMade));
    EXPECT_TRUE(TableHolds(made));
    // A complete collection afterwards frees nothing twice (the sanitizer builds check the memory).
    GC_CollectAll();
    EXPECT_TRUE(Alive(wMade));
}

// A young collection reads only young objects: its roots are the young
// objects that older ones refer to. Survivors move to generation 1 and leave
// generation 0's remembered set, which starts the next frame empty.
TEST_F(GCTest, YoungCollectionsPromoteSurvivorsAndEmptyTheRememberedSet)
{
    NoStress noStress;
    RValue store;
    RValue_SetArray(&store, Array_Create());
    SetGlobal("store", store.pArray->m_pHolder);
    const int oldCount = 2000;
    for (int i = 0; i < oldCount; ++i)
        Store(&store, i, NewPlain());
    GC_CollectAll();

    std::vector<KXObjectBase*> young;
    for (int i = 0; i < 100; ++i)
    {
        young.push_back(NewPlain());
        Store(&store, i, young.back()); // replaces old items: old garbage
        NewPlain();                     // young garbage
    }
    const auto* remembered = g_GCGenerations[0].m_pRemembered;
    ASSERT_GE(remembered->GetCount(), 100);
    const int32_t before = g_GCObjectTable.count;

    GC_Collect(-1);
    ASSERT_FALSE(g_GC.cycleInProgress);
    EXPECT_EQ(g_GC.lastGenerationCollected, 0);
    EXPECT_EQ(remembered->GetCount(), 0);
    EXPECT_GE(g_GCGenerations[0].m_marked, 100);
    EXPECT_LT(g_GCGenerations[0].m_marked, oldCount); // the old items were not read
    EXPECT_EQ(g_GCObjectTable.count, before - 100); // the young garbage, and only it
    for (KXObjectBase* o : young)
    {
        ASSERT_TRUE(TableHolds(o));
        EXPECT_EQ(o->m_generation, 1);
        EXPECT_FALSE(o->m_flags & KXFLAG_REMEMBERED);
    }
    // Promoted objects stored into older ones again are found by old
    // collections through the containers' remembered entries.
    KXObjectBase* again = young.front();
    CWeakRef* w = Watch(again);
    StoreReal(&store, 0);
    Store(&store, oldCount - 1, again);
    GC_Collect(1);
    EXPECT_TRUE(Alive(w));
}

// Without any complete collection, the young collections' promotions start
// old collections, which free old garbage; the table does not keep growing.
TEST_F(GCTest, OldCollectionsStartOnTheirOwnAndFreeOldGarbage)
{
    NoStress noStress;
    KXObjectBase* garbage = NewPlain();
    CWeakRef* w = Watch(garbage);
    SetGlobal("garbage", garbage);
    GC_CollectAll();
    ASSERT_GE(garbage->m_generation, 1);
    g_pGlobal->SetMemberReal("garbage", 0, 0);

    RValue store;
    RValue_SetArray(&store, Array_Create());
    SetGlobal("store", store.pArray->m_pHolder);
    int32_t highest = 0;
    bool sawOld = false;
    for (int frame = 0; frame < 2000 && Alive(w); ++frame)
    {
        for (int i = 0; i < 1000; ++i)
            Store(&store, i, NewPlain()); // promoted next step, garbage the step after
        GC_Collect(-1);
        sawOld = sawOld || g_GC.cycleInProgress;
        highest = std::max(highest, g_GCObjectTable.count);
    }
    EXPECT_TRUE(sawOld);
    EXPECT_FALSE(Alive(w));
    EXPECT_LT(highest, 200000);
}

// Loading switches the collector off while it builds what it loads; the
// stores it makes meanwhile must leave the collector what it needs once it is
// back on: an older container remembers the young object it took.
TEST_F(GCTest, AYoungObjectStoredIntoAnOlderOneWhileTheCollectorIsOffSurvivesTheYoungCollections)
{
    NoStress noStress;
    KXObjectBase* container = NewStruct();
    container->SetMemberReal("n", 1, 0);
    GC_CollectAll();
    ASSERT_GE(container->m_generation, 1);
    KXObjectBase* young = NewStruct();
    CWeakRef* w = Watch(young);
    {
        const bool enabled = g_GC.enabled;
        g_GC.enabled = false;
        container->SetMemberObject("held", young, 0);
        g_GC.enabled = enabled;
    }
    Unroot(young);
    EXPECT_FALSE(container->m_flags & KXFLAG_NO_REFS);
    for (int i = 0; i < 3; ++i)
    {
        GC_Collect(0);
        ASSERT_TRUE(Alive(w));
    }
    EXPECT_EQ(container->FindMember("held")->pObj, young);
}

// An effect holds its parameter struct outside its members: the struct is
// promoted with the effect, so a young collection after the effect is old
// still finds it (the effect took it while both were young, so no container
// remembers it), and with it the array in its member.
TEST_F(GCTest, AnEffectsParameterStructGrowsOldWithTheEffect)
{
    NoStress noStress;
    auto* effect = Root(new EffectInstance);
    KXObjectBase* parameters = NewPlain();
    effect->SetStruct(parameters);
    RValue colour;
    RValue_SetArray(&colour, Array_Create());
    StoreReal(&colour, 0);
    parameters->SetMemberRValue("colour", &colour, 0);
    KXObjectBase* holder = colour.pArray->m_pHolder;
    RValue_Free(&colour);
    CWeakRef* wParameters = Watch(parameters);
    CWeakRef* wHolder = Watch(holder);
    for (int i = 0; i < 3; ++i)
    {
        GC_Collect(0);
        ASSERT_TRUE(Alive(wParameters)) << "young collection " << i;
        ASSERT_TRUE(Alive(wHolder)) << "young collection " << i;
    }
    EXPECT_EQ(parameters->m_generation, effect->m_generation);
    EXPECT_TRUE(TableHolds(parameters));
    EXPECT_EQ(effect->m_pStruct, parameters);
}

namespace
{
KXObjectBase* g_answeredDispose = nullptr;
// A level's own lookup that answers only "dispose" (with g_answeredDispose).
void AnswersDispose(KXObjectBase*, RValue* result, const char* name)
{
    result->kind = VALUE_UNSET;
    if (std::strcmp(name, "dispose") == 0) *result = ObjectValue(g_answeredDispose);
}
} // namespace

// Each dead struct is asked for "dispose" through its whole prototype chain,
// whichever kind of lookup each level takes, young or old.
TEST_F(GCTest, TheDeadFindTheirDisposeOnThemselvesOrAnyLevelOfTheirPrototypes)
{
    if (GC_ThreadRunning()) GTEST_SKIP() << "the collector thread frees without calling dispose";
    NoStress noStress;
    enum class Where
    {
        Own,
        Prototype,
        BehindACustomLookup,
        Nowhere,
        AnArrayInstead // no callable: nothing is called and nothing raised
    };
    struct Case
    {
        const char* name;
        Where where;
        bool old;
    };
    const Case cases[] = {
        {"own, young", Where::Own, false},
        {"prototype, young", Where::Prototype, false},
        {"behind a custom lookup, young", Where::BehindACustomLookup, false},
        {"none, young", Where::Nowhere, false},
        {"own, old", Where::Own, true},
        {"prototype, old", Where::Prototype, true},
        {"behind a custom lookup, old", Where::BehindACustomLookup, true},
        {"an array, young", Where::AnArrayInstead, false},
        {"an array, old", Where::AnArrayInstead, true},
    };
    KXObjectBase* method = Root(JS_CreateFunctionObject(CountDispose, 0, false));
    g_answeredDispose = method;
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        // A young sweep that ran out of time (a slow build, a big heap left
        // by an earlier test) makes what registers before the next step live
        // for it: steps over an almost empty young generation end that first.
        for (int i = 0; i < 3; ++i)
            GC_Collect(0);
        // dead -> first -> second, the two prototypes rooted.
        // The dead one is never rooted: a root would leave it remembered,
        // which keeps it through the next young collection.
        auto generic = [&](bool rooted)
        {
            RValue v = ObjectValue(rooted ? NewStruct() : NewPlain());
            JS_InitGenericStruct(&v);
            return v.pObj;
        };
        KXObjectBase* second = generic(true);
        KXObjectBase* first = generic(true);
        first->SetPrototype(second);
        KXObjectBase* dead = generic(false);
        dead->SetPrototype(first);
        dead->SetMemberReal("n", 1, 0);
        if (k.where == Where::Own) dead->SetMemberObject("dispose", method, 0);
        if (k.where == Where::Prototype) second->SetMemberObject("dispose", method, 0);
        if (k.where == Where::BehindACustomLookup) first->m_getOwnProperty = AnswersDispose;
        if (k.where == Where::AnArrayInstead)
        {
            RValue array;
            RValue_SetArray(&array, Array_Create());
            dead->SetMemberRValue("dispose", &array, 0);
            RValue_Free(&array);
        }
        if (k.old)
        {
            Root(dead);
            GC_CollectAll();
            ASSERT_GE(dead->m_generation, 1);
            Unroot(dead);
        }
        CWeakRef* w = Watch(dead);
        g_disposeCalls = 0;
        g_disposeSelf = nullptr;
        for (int i = 0; i < 4 && Alive(w); ++i)
            k.old ? GC_CollectAll() : GC_Collect(0);
        EXPECT_FALSE(Alive(w));
        const bool called = k.where != Where::Nowhere && k.where != Where::AnArrayInstead;
        EXPECT_EQ(g_disposeCalls, called ? 1 : 0);
        EXPECT_EQ(g_disposeSelf, called ? dead : nullptr);
        Unroot(first);
        Unroot(second);
        GC_CollectAll();
    }
}

namespace
{
// A clock that moves a microsecond per reading and, at the test thread's
// second reading after it is armed, on by the time the host keeps that
// thread from running (another process took the processor early in the
// step). The collector's threads read the clock too.
std::atomic<int64_t> g_steppedNow{0};
int g_readingsSinceArmed = 0;
std::atomic<std::thread::id> g_steppedThread{};
std::atomic<int64_t> g_hostTakes{0};
int64_t SteppedNow()
{
    if (std::this_thread::get_id() == g_steppedThread && ++g_readingsSinceArmed == 2)
        g_steppedNow.fetch_add(g_hostTakes);
    return g_steppedNow.fetch_add(1) + 1;
}
// kDebtOld old objects in the global "fill", an old collection whose first
// slice stopped at its first check, and survivors in the global "young" that
// the next step promotes, putting the collection in debt
// (EndOldMarkingInDebt clears them).
constexpr int kDebtOld = 32 * 1024;
void StartOldMarkingInDebt(int survivors)
{
    RValue fill;
    RValue_SetArray(&fill, Array_Create());
    g_pGlobal->SetMemberObject("fill", fill.pArray->m_pHolder, 0);
    for (int i = 0; i < kDebtOld; ++i)
        Store(&fill, i, NewPlain());
    RValue young;
    RValue_SetArray(&young, Array_Create());
    g_pGlobal->SetMemberObject("young", young.pArray->m_pHolder, 0);
    GC_CollectAll(); // all old now
    {
        SlowClock slow; // the first slice stops at its first check
        g_GC.nextGeneration = 3;
        GC_Collect(-1);
    }
    ASSERT_TRUE(g_GC.cycleInProgress);
    ASSERT_EQ(g_GC.phase, GC_PHASE_MARK);
    for (int i = 0; i < survivors; ++i)
        Store(&young, i, NewPlain());
}
void EndOldMarkingInDebt()
{
    FinishOldCollection();
    g_pGlobal->SetMemberReal("fill", 0, 0);
    g_pGlobal->SetMemberReal("young", 0, 0);
    GC_CollectAll();
}
// The step's own processor time is the stepped clock less what the host
// took, whatever this machine's real load (a sanitizer build on a busy host
// once spent 5 ms of its own on the young collection and so lost nothing).
int64_t SteppedThreadTime()
{
    return g_steppedNow.load() - (g_readingsSinceArmed >= 2 ? g_hostTakes.load() : 0);
}
} // namespace

// The old collection owes work, so after its young collection a step gives
// it a floor of its own. Time the host took from the step is pause already:
// such a step stops the old marking at its first check instead (the rest of
// the debt waits for the next steps); a step that lost nothing marks on.
TEST_F(GCTest, AStepThatLostItsProcessorToTheHostGivesTheOldCollectionNoFloor)
{
    NoStress noStress;
    struct Case
    {
        int64_t hostTakes; // microseconds
        bool stopsAtFirstCheck;
    };
    for (const Case c : {Case{5000, true}, Case{0, false}})
    {
        SCOPED_TRACE(c.hostTakes);
        // Some array chunks' work of debt (not so many survivors that the heap counts as behind).
        ASSERT_NO_FATAL_FAILURE(StartOldMarkingInDebt(2000));
        const int32_t marksBefore = g_GC.marks;
        g_hostTakes = c.hostTakes;
        Timing_SetSource({SteppedNow, nullptr, SteppedThreadTime});
        Timing_Init();
        g_readingsSinceArmed = 0;
        g_steppedThread = std::this_thread::get_id();
        GC_Collect(-1);
        g_steppedThread = std::thread::id{};
        Timing_SetSource({});
        Timing_Init();
        const int32_t marked = g_GC.marks - marksBefore;
        if (c.stopsAtFirstCheck)
        {
            EXPECT_TRUE(g_GC.cycleInProgress);
            EXPECT_LE(marked, 2 * 1024) << "the old marking went on after the host took the processor";
        }
        else
            EXPECT_GT(marked, 4 * 1024) << "the step's own time was not spent on the old marking";
        EndOldMarkingInDebt();
    }
}

namespace
{
// A clock shared by the test thread's processor time and the wall clock:
// each reading of either moves them on 100 us, and the wall clock a further
// g_hostShare times that (the host runs other programs for that share of
// every moment of the step).
std::atomic<int64_t> g_sharedReadings{0};
std::atomic<int64_t> g_hostShare{0};
int64_t SharedNow()
{
    return (g_sharedReadings.fetch_add(1) + 1) * 100 * (1 + g_hostShare.load());
}
int64_t SharedThreadTime()
{
    return (g_sharedReadings.fetch_add(1) + 1) * 100;
}
} // namespace

// Once the heap has fallen behind, a step's old slice is counted on the main
// thread's own processor clock: a host that runs other programs for half of
// the step takes wall time from it, not the old marking's work, which would
// fall further behind each frame.
TEST_F(GCTest, BehindTheOldMarkingKeepsItsProcessorTimeOnABusyHost)
{
    NoStress noStress;
    int32_t marked[2] = {};
    for (int busy = 0; busy < 2; ++busy)
    {
        SCOPED_TRACE(busy ? "the host takes half" : "quiet");
        // Survivors beyond a third of the old objects: the heap is behind,
        // and the debt is more than a slice can pay.
        ASSERT_NO_FATAL_FAILURE(StartOldMarkingInDebt(kDebtOld * 4 / 10));
        const int32_t marksBefore = g_GC.marks;
        g_hostShare = busy;
        Timing_SetSource({SharedNow, nullptr, SharedThreadTime});
        Timing_Init();
        GC_Collect(-1);
        Timing_SetSource({});
        Timing_Init();
        marked[busy] = g_GC.marks - marksBefore;
        EXPECT_TRUE(g_GC.cycleInProgress) << "the slice paid the whole debt";
        EndOldMarkingInDebt();
    }
    EXPECT_GT(marked[0], 4 * 1024);
    EXPECT_GE(marked[1], marked[0] * 9 / 10) << "the time the host took was counted as the old marking's";
}
