#include "Files/Base/GC.h"
#include "Files/Variable/Variable.h"

#include "GCTestSupport.h"
#include "Platform/Timing.h"

#include <atomic>

namespace
{
// A clock that moves one millisecond per reading: every marking slice runs
// out of budget at its first clock check.
std::atomic<int64_t> g_fakeNow{0};
int64_t FakeNow()
{
    return g_fakeNow.fetch_add(1000) + 1000;
}

struct SlowClock
{
    SlowClock()
    {
        Timing_SetSource({FakeNow, nullptr});
        Timing_Init();
    }
    ~SlowClock()
    {
        Timing_SetSource({});
        Timing_Init();
    }
};

struct NoStress
{
    bool was = GC_GetStressMode();
    NoStress() { GC_SetStressMode(false); }
    ~NoStress() { GC_SetStressMode(was); }
};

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

TEST_F(GCTest, YoungObjectStoredIntoAnOldOneDuringACycleSurvives)
{
    NoStress noStress;
    GC_CollectAll();
    g_GC.nextGeneration = 0;

    // Enough reachable objects that marking takes several slices.
    RValue fill;
    RValue_SetArray(&fill, Array_Create());
    SetGlobal("fill", fill.pArray->m_pHolder);
    for (int i = 0; i < 3000; ++i)
    {
        RValue item;
        item.pObj = KXObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN, false);
        item.kind = VALUE_OBJECT;
        Array_SetElement(&fill, &item, nullptr, i);
    }
    // Never rooted: rooting would remember them, and remembered objects are roots.
    KXObjectBase* young = KXObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN, false);
    KXObjectBase* control = KXObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN, false);
    CWeakRef* wYoung = Watch(young);
    CWeakRef* wControl = Watch(control);

    {
        SlowClock slow;
        GC_Collect(-1);
        ASSERT_TRUE(g_GC.cycleInProgress);
        ASSERT_EQ(g_GC.collectedGeneration, 0);
        ASSERT_GE(young->m_slot, g_GC.rangeStart);
        ASSERT_LT(young->m_slot, g_GC.rangeEnd);

        // The global object was scanned long ago (it is older than the cycle's generation).
        SetGlobal("late", young);
        for (int step = 0; step < 10000 && g_GC.cycleInProgress; ++step)
            GC_Collect(-1);
        ASSERT_FALSE(g_GC.cycleInProgress);
    }
    EXPECT_TRUE(Alive(wYoung));
    EXPECT_TRUE(TableHolds(young));
    EXPECT_FALSE(Alive(wControl));
}

TEST_F(GCTest, ObjectsRegisteredDuringACycleStayOutsideTheProtectedRange)
{
    NoStress noStress;
    GC_CollectAll();
    g_GC.nextGeneration = 0;
    RValue fill;
    RValue_SetArray(&fill, Array_Create());
    SetGlobal("fill", fill.pArray->m_pHolder);
    std::vector<KXObjectBase*> dropped;
    for (int i = 0; i < 3000; ++i)
    {
        RValue item;
        item.pObj = KXObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN, false);
        item.kind = VALUE_OBJECT;
        Array_SetElement(&fill, &item, nullptr, i);
        // Garbage in between leaves free slots inside the range once swept.
        KXObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN, false);
    }
    GC_Collect(0); // frees the garbage without compaction: free slots lie among the live ones
    ASSERT_GT(g_GCObjectTable.freeCount, 0);
    g_GC.nextGeneration = 2;

    SlowClock slow;
    GC_Collect(-1);
    ASSERT_TRUE(g_GC.cycleInProgress);
    ASSERT_EQ(g_GC.collectedGeneration, 2);
    std::vector<CWeakRef*> watches;
    for (int i = 0; i < 500; ++i)
    {
        KXObjectBase* o = KXObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN, false);
        EXPECT_TRUE(o->m_slot < g_GC.rangeStart || o->m_slot >= g_GC.rangeEnd) << o->m_slot;
        if (i % 100 == 0) watches.push_back(Watch(o));
    }
    for (int step = 0; step < 10000 && g_GC.cycleInProgress; ++step)
        GC_Collect(-1);
    ASSERT_FALSE(g_GC.cycleInProgress);
    // Outside the range, so not swept by this cycle; compaction kept the table consistent.
    for (CWeakRef* w : watches)
    {
        ASSERT_TRUE(Alive(w));
        EXPECT_TRUE(TableHolds(w->m_pWeakRef));
        EXPECT_TRUE(TableHolds(w));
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

TEST_F(GCTest, YoungObjectStoredIntoAPartlyMarkedLargeArraySurvives)
{
    NoStress noStress;
    GC_CollectAll();
    g_GC.nextGeneration = 0;
    // Young items, so that the array's items are marked a chunk at a time.
    RValue big;
    RValue_SetArray(&big, Array_Create());
    SetGlobal("big", big.pArray->m_pHolder);
    const int n = 20000;
    for (int i = 0; i < n; ++i)
    {
        RValue item;
        item.pObj = KXObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN, false);
        item.kind = VALUE_OBJECT;
        Array_SetElement(&big, &item, nullptr, i);
    }
    KXObjectBase* young = KXObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN, false);
    CWeakRef* wYoung = Watch(young);
    KXObjectBase* moved = RValueArray_Item(big.pArray, n - 1)->pObj;
    CWeakRef* wMoved = Watch(moved);
    {
        SlowClock slow;
        // Step until the array has been stamped but its last items not yet read.
        for (int step = 0; step < 10000 && !(big.pArray->m_pHolder->m_visited == g_GC.cycle && g_GC.cycleInProgress &&
                                               g_GC.phase == GC_PHASE_MARK && moved->m_visited != g_GC.cycle);
             ++step)
            GC_Collect(-1);
        ASSERT_TRUE(g_GC.cycleInProgress);
        ASSERT_EQ(g_GC.phase, GC_PHASE_MARK);
        ASSERT_EQ(big.pArray->m_pHolder->m_visited, g_GC.cycle);
        // Into the part already read, and an unread item moved there too.
        RValue item;
        item.pObj = young;
        item.kind = VALUE_OBJECT;
        Array_SetElement(&big, &item, nullptr, 0);
        item.pObj = moved;
        Array_SetElement(&big, &item, nullptr, 1);
        RValue none;
        none.val = 0;
        none.kind = VALUE_REAL;
        Array_SetElement(&big, &none, nullptr, n - 1);
        for (int step = 0; step < 100000 && g_GC.cycleInProgress; ++step)
            GC_Collect(-1);
        ASSERT_FALSE(g_GC.cycleInProgress);
    }
    EXPECT_TRUE(Alive(wYoung));
    EXPECT_TRUE(TableHolds(young));
    EXPECT_TRUE(Alive(wMoved));
    EXPECT_TRUE(TableHolds(moved));
}

TEST_F(GCTest, DeadObjectsLookDeadFromTheEndOfMarkingAndAreFreedOnce)
{
    NoStress noStress;
    GC_CollectAll();
    g_GC.nextGeneration = 0;
    std::vector<CWeakRef*> watches;
    for (int i = 0; i < 3000; ++i)
    {
        KXObjectBase* dropped = KXObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN, false);
        if (i % 300 == 0) watches.push_back(Watch(dropped));
    }
    SlowClock slow;
    for (int step = 0; step < 100000 && !(g_GC.cycleInProgress && g_GC.phase == GC_PHASE_SWEEP); ++step)
        GC_Collect(-1);
    ASSERT_TRUE(g_GC.cycleInProgress);
    ASSERT_EQ(g_GC.phase, GC_PHASE_SWEEP);
    // The sweep has not reached all of them, yet no weak reference shows one.
    for (CWeakRef* w : watches)
        EXPECT_FALSE(Alive(w));
    // Objects made while the sweep runs stay out of its range and live on.
    KXObjectBase* made = NewStruct();
    CWeakRef* wMade = Watch(made);
    EXPECT_TRUE(made->m_slot < g_GC.rangeStart || made->m_slot >= g_GC.rangeEnd);
    for (int step = 0; step < 100000 && g_GC.cycleInProgress; ++step)
        GC_Collect(-1);
    ASSERT_FALSE(g_GC.cycleInProgress);
    EXPECT_TRUE(Alive(wMade));
    EXPECT_TRUE(TableHolds(made));
    // A complete collection afterwards frees nothing twice (the sanitizer builds check the memory).
    GC_CollectAll();
    EXPECT_TRUE(Alive(wMade));
}
