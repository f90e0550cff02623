#include "Files/Base/GC.h"

#include "GCTestSupport.h"
#include "Platform/Timing.h"
#include "Support/Wait.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>
#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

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
    const int32_t baseline = shared.pString->m_refCount;
    RValue liveArray;
    RValue_SetArray(&liveArray, Array_Create());
    Root(liveArray.pArray->m_pHolder);
    const int32_t arrayCount = liveArray.pArray->m_refCount;

    for (int round = 0; round < 20; ++round)
    {
        for (int i = 0; i < 200; ++i)
        {
            // A struct whose map shares a string and an array with live data,
            // in the slots that go with its map, and past those (numbers fill
            // them) a string in a slot of the pool.
            KXObjectBase* s = KXObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN, false);
            s->SetMemberRValue("text", &shared, 0);
            s->SetMemberString("own", "own text", 0);
            s->SetMemberRValue("array", &liveArray, 0);
            static const char* const kFill[] = {"fill0", "fill1", "fill2"};
            static_assert(3 + std::size(kFill) == MemberBlock::kSlots);
            for (const char* name : kFill)
                s->SetMemberReal(name, 1.0, 0);
            s->SetMemberRValue("pooled", &shared, 0);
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
        EXPECT_EQ(shared.pString->m_refCount, baseline);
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

// The main thread takes and drops references of a string while the thread
// frees objects that hold it in their own slots: counts are plain integers,
// so the thread's releases must wait for the main thread (under
// ThreadSanitizer a release made on the thread is a race here).
TEST_F(GCThreadTest, StringsOfWhatTheThreadFreesAreReleasedByTheMainThread)
{
    KXObjectBase* live = NewStruct();
    live->SetMemberString("shared", "shared text", 0);
    RValue shared = *live->FindMember("shared");
    const int32_t baseline = shared.pString->m_refCount;
    for (int round = 0; round < 10; ++round)
    {
        for (int i = 0; i < 500; ++i)
        {
            KXObjectBase* inl = KXObjectBase::Alloc(2, VALUE_UNDEFINED, OBJECT_KIND_PLAIN, true);
            Value_AssignCopy(inl->GetSlot(0), &shared);
        }
        GC_Collect(4);
        GC_WakeThread();
        for (int i = 0; i < 20000; ++i)
        {
            RValue copy = shared;
            EXPECT_STREQ(RValue_StringOrEmpty(&copy), "shared text");
        }
        GC_DrainThread();
        EXPECT_EQ(shared.pString->m_refCount, baseline) << "round " << round;
    }
}

namespace
{
bool g_InForkedChild = false;

// True when every other thread of the process is blocked in the kernel, none
// of them inside the allocator: a child forked while one holds an allocator
// lock finds it held for ever (the sanitizers' allocator has no fork hooks),
// and its exit waits on it.
bool OtherThreadsAsleep()
{
    const std::string self = std::to_string(gettid());
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks) return true;
    bool asleep = true;
    while (const dirent* e = readdir(tasks))
    {
        if (e->d_name[0] == '.' || self == e->d_name) continue;
        std::ifstream stat(std::string("/proc/self/task/") + e->d_name + "/stat");
        std::string line;
        std::getline(stat, line);
        const size_t end = line.rfind(')'); // the name may hold spaces and brackets
        if (end != std::string::npos && end + 2 < line.size() && line[end + 2] != 'S')
        {
            asleep = false;
            break;
        }
    }
    closedir(tasks);
    return asleep;
}
} // namespace

#if defined(__SANITIZE_ADDRESS__)
// The leak checker cannot stop the world in a child forked from a process
// with threads, and would hang at its exit: the child's check is turned off.
extern "C" int __lsan_is_turned_off()
{
    return g_InForkedChild ? 1 : 0;
}
#endif

// A child made by fork has none of the collector's threads: stopping them (as
// its exit does) forgets them instead of joining threads it does not have.
TEST_F(GCThreadTest, AForkedChildStopsWithoutTheParentsThreads)
{
    // The threads SetUp started may still be starting, which allocates.
    ASSERT_TRUE(TestWait::Until(OtherThreadsAsleep)) << "the collector's threads never went idle";
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0)
    {
        g_InForkedChild = true;
        alarm(10); // a join that waits for ever ends the child too
        GC_StopThread();
        std::exit(GC_ThreadRunning() ? 2 : 0); // the exit handlers and destructors run too
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(GC_ThreadRunning());
}

TEST_F(GCThreadTest, WeakReferencesClearBeforeTheThreadFrees)
{
    KXObjectBase* target = NewStruct();
    CWeakRef* w = Watch(target);
    Unroot(target);
    GC_CollectAll();
    EXPECT_FALSE(Alive(w));
}

namespace
{
bool InTable(const KXObjectBase* o)
{
    return o->m_slot >= 0 && o->m_slot < g_GCObjectTable.capacity && g_GCObjectTable.objects[o->m_slot] == o;
}
} // namespace

// A large array's items are marked by the marking helpers alongside the main
// thread. Through a paced old collection every kind of item keeps what it
// reaches, items dropped before it are freed, and an item that the helpers
// have marked keeps what moves into it from an item not reached yet.
TEST_F(GCThreadTest, AnOldMarkingSharedWithTheHelpersKeepsWhatTheItemsReach)
{
    if (GC_MarkerCount() == 0) GTEST_SKIP() << "no marking helpers on this machine";
    NoStress noStress;
    RValue fill;
    RValue_SetArray(&fill, Array_Create());
    g_pGlobal->SetMemberObject("sharedFill", fill.pArray->m_pHolder, 0);
    KXObjectBase* prototype = KXObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN, false);
    std::vector<CWeakRef*> reached{Watch(prototype)}; // live only through the items
    constexpr int kCount = 40000;
    for (int i = 0; i < kCount; ++i)
    {
        RValue item;
        KXObjectBase* s = KXObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN, false);
        s->SetMemberReal("n", i, 0);
        item = ObjectValue(s);
        switch (i % 8)
        {
        case 0: // a struct holding another
        {
            KXObjectBase* held = KXObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN, false);
            s->SetMemberObject("held", held, 0);
            if (i % 800 == 0) reached.push_back(Watch(held));
            break;
        }
        case 1: // the item before, again
            item = fill.pArray->m_Array[i - 1];
            break;
        case 2:
            s->SetPrototype(prototype);
            break;
        case 3:
            item.val = i;
            item.kind = VALUE_REAL;
            break;
        case 4: // an array holding a struct
        {
            RValue array;
            RValue_SetArray(&array, Array_Create());
            Array_SetElement(&array, &item, nullptr, 0);
            if (i % 800 == 4) reached.push_back(Watch(s));
            item = array;
            break;
        }
        default:
            break; // a struct holding a number
        }
        Array_SetElement(&fill, &item, nullptr, i);
    }
    // Targets held by the item near the end for now.
    KXObjectBase* front = fill.pArray->m_Array[2006].pObj;
    KXObjectBase* back = fill.pArray->m_Array[kCount - 2].pObj;
    KXObjectBase* target = KXObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN, false);
    back->SetMemberObject("held", target, 0);
    CWeakRef* targetWatch = Watch(target);
    GC_CollectAll();
    GC_CollectAll();
    // Structs dropped from the array: garbage for the next old collection.
    std::vector<KXObjectBase*> dropped;
    for (int i = 5; i < kCount; i += 400)
    {
        dropped.push_back(fill.pArray->m_Array[i].pObj);
        RValue number;
        number.val = 0;
        number.kind = VALUE_REAL;
        Array_SetElement(&fill, &number, nullptr, i);
    }

    {
        SlowClock slow;
        g_GC.nextGeneration = 3;
        GC_Collect(-1);
        ASSERT_TRUE(g_GC.cycleInProgress);
        for (int step = 0; step < 10000 && front->m_visited != g_GC.cycle; ++step)
            GC_Collect(-1);
        ASSERT_EQ(g_GC.phase, GC_PHASE_MARK);
        ASSERT_EQ(front->m_visited, g_GC.cycle);
        ASSERT_NE(back->m_visited, g_GC.cycle);
        front->SetMemberObject("held", target, 0);
        back->SetMemberReal("held", 0, 0);
        for (int step = 0; step < 100000 && g_GC.cycleInProgress; ++step)
            GC_Collect(-1);
    }
    ASSERT_FALSE(g_GC.cycleInProgress);
    GC_WaitForThread();

    for (int i = 0; i < kCount; ++i)
    {
        const RValue& item = fill.pArray->m_Array[i];
        if (item.Kind() == VALUE_OBJECT)
        {
            EXPECT_TRUE(InTable(item.pObj)) << "item " << i;
        }
        else if (item.Kind() == VALUE_ARRAY)
        {
            EXPECT_TRUE(InTable(item.pArray->m_pHolder)) << "item " << i;
        }
    }
    for (size_t r = 0; r < reached.size(); ++r)
        EXPECT_TRUE(Alive(reached[r])) << "reached " << r;
    EXPECT_TRUE(Alive(targetWatch));
    // The dropped are out of the table (their memory may serve again: only
    // the table is read).
    for (int32_t s = 0; s < g_GCObjectTable.capacity; ++s)
        EXPECT_EQ(std::count(dropped.begin(), dropped.end(), g_GCObjectTable.objects[s]), 0) << "slot " << s;

    g_pGlobal->SetMemberReal("sharedFill", 0, 0);
    GC_CollectAll();
    for (CWeakRef* w : reached)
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

// A young collection whose step has run out of time leaves the rest of its
// dead in the table: each registration then frees one of them, and the next
// step frees what is left before it marks. The survivors, and the objects
// registered meanwhile (which may take the freed slots), stay whole.
TEST_F(GCThreadTest, AYoungSweepOutOfTimeLeavesItsDeadToRegistrationAndTheNextStep)
{
    NoStress noStress;
    RValue keep;
    RValue_SetArray(&keep, Array_Create());
    g_pGlobal->SetMemberObject("youngKeep", keep.pArray->m_pHolder, 0);
    GC_Collect(-1); // the holder is promoted: what it keeps is young
    auto store = [&](int index, KXObjectBase* o) {
        RValue v = ObjectValue(o);
        Array_SetElement(&keep, &v, nullptr, index);
    };
    constexpr int kDead = 20000, kKept = 500, kMadeMeanwhile = 3000;
    for (int i = 0; i < kDead; ++i)
    {
        KXObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN, false)->SetMemberReal("n", i, 0);
        if (i % (kDead / kKept) == 0) store(i / (kDead / kKept), KXObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN, false));
    }
    const int32_t before = g_GCObjectTable.count;
    {
        SlowClock slow;
        GC_Collect(-1);
    }
    ASSERT_FALSE(g_GC.cycleInProgress);
    const int32_t afterStep = g_GCObjectTable.count;
    EXPECT_GT(afterStep, before - kDead) << "the sweep ran out of time, yet freed every dead object";
    EXPECT_LT(afterStep, before) << "the sweep freed nothing before its first clock check";

    // Each registration frees one dead object, so the table holds as many.
    for (int i = 0; i < kMadeMeanwhile; ++i)
    {
        KXObjectBase* o = KXObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN, false);
        o->SetMemberReal("n", i, 0);
        store(kKept + i, o);
    }
    EXPECT_EQ(g_GCObjectTable.count, afterStep);

    GC_Collect(-1);
    GC_DrainThread();
    const int32_t live = kKept + kMadeMeanwhile;
    EXPECT_EQ(g_GCObjectTable.count, before - kDead + kMadeMeanwhile);
    for (int i = 0; i < live; ++i)
    {
        KXObjectBase* o = keep.pArray->m_Array[i].pObj;
        ASSERT_TRUE(InTable(o)) << "item " << i;
        EXPECT_EQ(o->m_generation, 1) << "item " << i;
        if (i >= kKept)
        {
            EXPECT_EQ(o->FindMember("n")->val, i - kKept) << "item " << i;
        }
    }
    g_pGlobal->SetMemberReal("youngKeep", 0, 0);
}

// On a busy host each wake-up of the collector thread may cost the main
// thread its processor for another program's time slice, so the step that
// hands the thread work does not wake it: the program's first object after
// the step does, or the next step when the program made none.
TEST_F(GCThreadTest, TheThreadIsWokenForItsWorkOnlyOnceTheStepHasEnded)
{
    NoStress noStress;
    // A clock that stands still: the young sweep never runs out of time, so
    // every dead object goes to the thread in its own step.
    struct StillClock
    {
        static int64_t Now() { return 0; }
        StillClock()
        {
            Timing_SetSource({Now, nullptr});
            Timing_Init();
        }
        ~StillClock()
        {
            Timing_SetSource({});
            Timing_Init();
        }
    } still;
    GC_DrainThread();
    auto makeDead = [] {
        for (int i = 0; i < 1000; ++i)
            KXObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN, false)->SetMemberReal("n", i, 0);
    };

    makeDead();
    GC_Collect(-1);
    EXPECT_TRUE(g_GCThreadWakeDue) << "the step woke the thread for its dead itself";
    KXObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN, false);
    EXPECT_FALSE(g_GCThreadWakeDue) << "the first object after the step left the thread asleep";
    EXPECT_TRUE(TestWait::Until([] { return GC_ThreadCaughtUp(); }));

    makeDead();
    GC_Collect(-1);
    ASSERT_TRUE(g_GCThreadWakeDue);
    GC_Collect(-1); // no object made since: this step wakes it, and hands over nothing more
    EXPECT_FALSE(g_GCThreadWakeDue);
    EXPECT_TRUE(TestWait::Until([] { return GC_ThreadCaughtUp(); }));
    GC_DrainThread();
}

namespace
{
struct SlowHelperRound
{
    std::atomic<bool> entered{false};
    std::atomic<bool> done{false};
};
void SlowHelperWork(void* argument, int32_t worker)
{
    auto* round = static_cast<SlowHelperRound*>(argument);
    if (worker == 0)
    {
        // The caller's own part lasts until a helper has joined the round.
        const int64_t until = Timing_GetTime() + 2'000'000;
        while (!round->entered.load() && Timing_GetTime() < until)
        {
        }
        return;
    }
    if (round->entered.exchange(true)) return;
    usleep(100'000); // a helper the machine's load has switched out
    round->done.store(true);
}
} // namespace

// The caller waits for every helper that joined a round, but sleeps through a
// slow one instead of spinning on its processor.
TEST_F(GCThreadTest, TheCallerSleepsWhileASlowMarkingHelperFinishes)
{
    if (GC_MarkerCount() == 0) GTEST_SKIP() << "no marking helpers on this machine";
    SlowHelperRound round;
    const int64_t cpu0 = Timing_GetThreadTime();
    const int64_t waited = GC_RunOnMarkers(SlowHelperWork, &round);
    const int64_t cpu = Timing_GetThreadTime() - cpu0;
    ASSERT_TRUE(round.entered.load()) << "no helper joined the round";
    EXPECT_TRUE(round.done.load());
    EXPECT_GE(waited, 50'000);
    EXPECT_LT(cpu, 20'000) << "the caller spun for " << cpu << " us of its " << waited << " us wait";
}
