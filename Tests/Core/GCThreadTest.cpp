#include "Files/Base/GC.h"

#include "GCTestSupport.h"

// The collector thread frees dead objects while the main thread goes on; run
// under ThreadSanitizer (build-tsan) this also checks the hand-over.
class GCThreadTest : public GCFixture
{
  protected:
    void SetUp() override
    {
        GCFixture::SetUp();
        GC_StartThread();
        ASSERT_TRUE(GC_ThreadRunning());
    }
    void TearDown() override
    {
        GCFixture::TearDown();
        GC_StopThread();
        EXPECT_FALSE(GC_ThreadRunning());
    }
};

TEST_F(GCThreadTest, FreesDeadObjectsAndHandsSharedValuesBack)
{
    KXObjectBase* live = NewStruct();
    live->SetMemberString("shared", "shared text", 0);
    RValue shared = *live->FindMember("shared");
    const int32_t baseline = shared.pString->m_refCount.load();
    RValue liveArray;
    RValue_SetArray(&liveArray, Array_Create());
    Root(liveArray.pArray->m_pHolder);
    const int32_t arrayCount = liveArray.pArray->m_refCount;

    for (int round = 0; round < 20; ++round)
    {
        for (int i = 0; i < 200; ++i)
        {
            // A struct whose map shares a string and an array with live data.
            KXObjectBase* s = KXObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN, false);
            s->SetMemberRValue("text", &shared, 0);
            s->SetMemberString("own", "own text", 0);
            s->SetMemberRValue("array", &liveArray, 0);
            // Inline slots: released on the thread.
            KXObjectBase* inl = KXObjectBase::Alloc(2, VALUE_UNDEFINED, OBJECT_KIND_PLAIN, true);
            Value_AssignCopy(inl->GetSlot(0), &shared);
            // An array of strings, and a method and a weak reference.
            RValue array;
            RValue_SetArray(&array, Array_Create());
            Array_SetElement(&array, &shared, nullptr, 2);
            new CScriptRef();
            new CWeakRef();
        }
        GC_CollectAll();
        EXPECT_EQ(shared.pString->m_refCount.load(), baseline);
    }
    EXPECT_EQ(liveArray.pArray->m_refCount, arrayCount - 20 * 200);
    if (!GC_GetStressMode()) // under stress each allocation takes the pooled objects straight back
    {
        EXPECT_GE(ObjectModel_PooledObjectCount(OBJECT_KIND_PLAIN), 400);
    }
    EXPECT_GT(ObjectModel_RecycledSlotCount(), 0);
    EXPECT_STREQ(RValue_StringOrEmpty(live->FindMember("shared")), "shared text");

    // A sweep that finds nothing gives the thread no work.
    GC_CollectAll();
    GC_CollectAll();
    EXPECT_EQ(GC_GetCollectionTime(), 0);
}

TEST_F(GCThreadTest, WeakReferencesClearBeforeTheThreadFrees)
{
    KXObjectBase* target = NewStruct();
    CWeakRef* w = Watch(target);
    Unroot(target);
    GC_CollectAll();
    EXPECT_FALSE(Alive(w));
}

TEST(GCStress, CollectsAtEveryAllocation)
{
    if (!g_pGlobal) ObjectModel_CreateGlobal();
    bool was = GC_GetStressMode();
    GC_SetStressMode(true);
    KXObjectBase* target = KXObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN, false);
    auto* w = new CWeakRef(); // this allocation collects the unrooted target
    GC_AddToRootContainer(w);
    w->SetTarget(target);
    EXPECT_EQ(target->m_slot, -1);
    w->SetTarget(nullptr);
    GC_RemoveFromRootContainer(w);
    GC_SetStressMode(was);
}
