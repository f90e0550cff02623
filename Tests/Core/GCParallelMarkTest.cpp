#include "Files/Base/GC.h"

#include "GCTestSupport.h"

#include <cstdint>

// Old marking shared with helper threads: whatever the helpers take part in,
// a collection keeps exactly what is reachable. Run under ThreadSanitizer
// (build-tsan) this also checks the hand-over between the markers.
namespace
{
struct NoStress
{
    bool was = GC_GetStressMode();
    NoStress() { GC_SetStressMode(false); }
    ~NoStress() { GC_SetStressMode(was); }
};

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

bool TableHolds(KXObjectBase* o)
{
    return o->m_slot >= 0 && o->m_slot < g_GCObjectTable.capacity && g_GCObjectTable.objects[o->m_slot] == o;
}

// One item of the graph and the objects it reaches, one of each way the
// marking finds objects: map members, a nested struct, an array, inline
// slots, and a method (marked by its own class, so by the main thread) whose
// bound struct is found only through it.
struct Item
{
    KXObjectBase* root;
    KXObjectBase* leaf;
    KXObjectBase* listed;
    KXObjectBase* inlined;
    KXObjectBase* bound;
};
constexpr int32_t kObjectsPerItem = 10;

Item MakeItem()
{
    Item it{};
    it.root = NewPlain();
    GCOwnerScope keep(it.root);
    KXObjectBase* child = NewPlain();
    it.root->SetMemberObject("child", child, 0);
    it.leaf = NewPlain();
    child->SetMemberObject("leaf", it.leaf, 0);

    RValue list;
    RValue_SetArray(&list, Array_Create());
    it.root->SetMemberRValue("list", &list, 0);
    it.listed = NewPlain();
    Store(&list, 0, it.listed);
    Store(&list, 1, NewPlain());

    KXObjectBase* slots = KXObjectBase::Alloc(2, VALUE_UNDEFINED, OBJECT_KIND_PLAIN, true);
    it.root->SetMemberObject("slots", slots, 0);
    it.inlined = NewPlain();
    RValue* slot = slots->GetSlot(0);
    slot->pObj = it.inlined;
    slot->kind = VALUE_OBJECT;
    GC_WriteBarrier(slots, it.inlined);

    auto* method = new CScriptRef();
    it.root->SetMemberObject("method", method, 0);
    it.bound = NewPlain();
    method->m_boundSelf.pObj = it.bound;
    method->m_boundSelf.kind = VALUE_OBJECT;
    GC_WriteBarrier(method, it.bound);
    return it;
}
} // namespace

class GCParallelMarkTest : public GCFixture
{
  protected:
    void SetUp() override
    {
        GCFixture::SetUp();
        GC_StartThread();
        // A fixed number of helpers, whatever the machine's default.
        GC_StopMarkHelpers();
        GC_StartMarkHelpers(3);
        ASSERT_EQ(GC_MarkHelperCount(), 3);
        m_targetFrameTime = g_GC.targetFrameTime;
    }
    void TearDown() override
    {
        g_GC.targetFrameTime = m_targetFrameTime;
        if (m_items.pArray) g_pGlobal->SetMemberReal("items", 0, 0);
        GCFixture::TearDown();
        GC_StopThread();
        EXPECT_EQ(GC_MarkHelperCount(), 0);
    }
    // n items in an array held by the global object, settled in the old generations.
    std::vector<Item> MakeItems(int32_t n)
    {
        RValue_SetArray(&m_items, Array_Create());
        g_pGlobal->SetMemberObject("items", m_items.pArray->m_pHolder, 0);
        std::vector<Item> items;
        for (int32_t i = 0; i < n; ++i)
        {
            items.push_back(MakeItem());
            Store(&m_items, i, items.back().root);
        }
        GC_CollectAll();
        GC_CollectAll();
        return items;
    }
    RValue m_items{};
    int64_t m_targetFrameTime = 0;
};

TEST_F(GCParallelMarkTest, ACompleteCollectionKeepsExactlyTheReachable)
{
    NoStress noStress;
    const int32_t n = 6000; // several array chunks and many packets
    std::vector<Item> items = MakeItems(n);
    std::vector<std::pair<CWeakRef*, bool>> watched; // {reference, kept}
    for (int32_t i = 0; i < n; i += 97)
        for (int32_t k = i; k < i + 2 && k < n; ++k)
        {
            const Item& it = items[static_cast<size_t>(k)];
            for (KXObjectBase* o : {it.root, it.leaf, it.listed, it.inlined, it.bound})
                watched.emplace_back(Watch(o), k % 2 == 0);
        }
    GC_CollectAll();
    const int32_t before = g_GCObjectTable.count;
    for (int32_t i = 1; i < n; i += 2)
        StoreReal(&m_items, i);

    const int64_t helperMarks = GC_HelperMarks();
    GC_CollectAll();
    EXPECT_EQ(g_GCObjectTable.count, before - (n / 2) * kObjectsPerItem);
    for (const auto& [w, kept] : watched)
    {
        EXPECT_EQ(Alive(w), kept);
        if (kept)
        {
            EXPECT_TRUE(TableHolds(w->m_pWeakRef));
        }
    }
    // The helpers took part (on a busy machine perhaps only in a later collection).
    for (int i = 0; i < 50 && GC_HelperMarks() == helperMarks; ++i)
        GC_CollectAll();
    EXPECT_GT(GC_HelperMarks(), helperMarks);
    EXPECT_EQ(g_GCObjectTable.count, before - (n / 2) * kObjectsPerItem);
}

TEST_F(GCParallelMarkTest, WhatScriptsStoreBetweenSlicesOfASharedMarkingSurvives)
{
    NoStress noStress;
    const int32_t n = 20000;
    std::vector<Item> items = MakeItems(n);
    KXObjectBase* holder = m_items.pArray->m_pHolder;
    // Slices stop at their first look at the clock.
    g_GC.targetFrameTime = 1;
    g_GC.nextGeneration = 3;
    for (int step = 0; step < 10000 && !(g_GC.cycleInProgress && g_GC.phase == GC_PHASE_MARK &&
                                           holder->m_visited == g_GC.cycle);
         ++step)
        GC_Collect(-1);
    ASSERT_TRUE(g_GC.cycleInProgress);
    ASSERT_EQ(g_GC.phase, GC_PHASE_MARK);

    // An item that no marker has scanned yet moves to the front, its place
    // is cleared, and a young item takes another place.
    int32_t unread = -1;
    for (int32_t i = n - 1; i >= 2 && unread < 0; --i)
        if (items[static_cast<size_t>(i)].root->m_visited != g_GC.cycle) unread = i;
    ASSERT_GE(unread, 2);
    const Item moved = items[static_cast<size_t>(unread)];
    CWeakRef* wMoved = Watch(moved.leaf);
    CWeakRef* wMovedBound = Watch(moved.bound);
    Store(&m_items, 0, moved.root);
    StoreReal(&m_items, unread);
    const Item young = MakeItem();
    CWeakRef* wYoung = Watch(young.leaf);
    CWeakRef* wYoungBound = Watch(young.bound);
    Store(&m_items, 1, young.root);

    for (int step = 0; step < 100000 && g_GC.cycleInProgress; ++step)
        GC_Collect(-1);
    ASSERT_FALSE(g_GC.cycleInProgress);
    for (CWeakRef* w : {wMoved, wMovedBound, wYoung, wYoungBound})
    {
        EXPECT_TRUE(Alive(w));
        EXPECT_TRUE(TableHolds(w->m_pWeakRef));
    }
    EXPECT_TRUE(TableHolds(moved.root));
    EXPECT_TRUE(TableHolds(young.root));
}

TEST_F(GCParallelMarkTest, WithTheMultithreadedCollectorOffTheMainThreadMarksAlone)
{
    NoStress noStress;
    std::vector<Item> items = MakeItems(3000);
    const bool requested = g_GC.requestedMultithreaded;
    g_GC.requestedMultithreaded = false;
    GC_CollectAll(); // the switch takes effect at the end of a marking
    const int64_t helperMarks = GC_HelperMarks();
    CWeakRef* w = Watch(items[2999].bound);
    StoreReal(&m_items, 2999);
    GC_CollectAll();
    EXPECT_EQ(GC_HelperMarks(), helperMarks);
    EXPECT_FALSE(Alive(w));
    g_GC.requestedMultithreaded = requested;
    GC_CollectAll();
}
