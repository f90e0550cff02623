#include "Files/Base/ObjectModel.h"
#include "Files/Base/ObjectRuntime.h"
#include "Files/Shader/EffectsManager.h"
#include "Files/TimeLine/Sequence.h"
#include "Files/Variable/Variable.h"

#include "GCTestSupport.h"

namespace
{
void ReturnFortyTwo(RValue& result, CInstance*, CInstance*, int, RValue*)
{
    result = RValue(42.0);
}

const NativeClassMember kMembers[] = {
    {"answer", ReturnFortyTwo, nullptr},
    {"reply", ReturnFortyTwo, nullptr},
    {"response", ReturnFortyTwo, nullptr},
};

double Answer(KXObjectBase* object)
{
    return object->FindProperty(Variable_GetSlot("answer"))->val;
}

struct StressOn
{
    bool was = GC_GetStressMode();
    StressOn() { GC_SetStressMode(true); }
    ~StressOn() { GC_SetStressMode(was); }
};

class CollectorReset : public GCFixture
{
  protected:
    // As the runner ends one game and the next one loads in the same process.
    void EndGameAndLoadNext()
    {
        m_rooted.clear(); // the old root container goes with the game
        GC_Reset();
        GC_CollectAll();
        GC_ResetGenerations();
        ObjectModel_CreateGlobal();
    }
};
} // namespace

TEST_F(CollectorReset, PrototypesMadeOnFirstUseAreMadeAgainByTheNextGame)
{
    static KXObjectBase* nativePrototype = nullptr;
    nativePrototype = nullptr;
    JS_GetStructPrototype();
    KXObjectBase::SetupNativeClass(NewStruct(), &nativePrototype, "Thing", "ThingPrototype", kMembers, 1);
    ASSERT_NE(nativePrototype, nullptr);

    EndGameAndLoadNext();
    EXPECT_EQ(nativePrototype, nullptr);

    // What the next game is given lives as long as that game.
    KXObjectBase* structPrototype = JS_GetStructPrototype();
    CWeakRef* structWatch = Watch(structPrototype);
    KXObjectBase* thing = NewStruct();
    KXObjectBase::SetupNativeClass(thing, &nativePrototype, "Thing", "ThingPrototype", kMembers, 1);
    CWeakRef* nativeWatch = Watch(nativePrototype);
    GC_CollectAll();
    EXPECT_EQ(structWatch->m_pWeakRef, structPrototype);
    EXPECT_EQ(nativeWatch->m_pWeakRef, nativePrototype);
    EXPECT_EQ(thing->m_prototype, nativePrototype);
    EXPECT_EQ(Answer(thing), 42.0);
}

// The shutdown collection runs once the root container has gone: a curve that
// dies in it leaves its channels and their points to the same sweep, which
// frees each of them once (the collector thread frees the sweep's batch as a
// whole, where a channel the curve had deleted was read again).
TEST_F(CollectorReset, ACurveDyingInTheShutdownCollectionLeavesItsPartsToTheSweep)
{
    GC_StartThread();
    CAnimCurve* curve = AnimCurve_Alloc();
    ASSERT_NE(curve, nullptr);
    for (int c = 0; c < 2; ++c)
    {
        auto* channel = new CAnimCurveChannel();
        curve->m_channels.push_back(channel);
        GC_WriteBarrier(curve, channel);
        for (int p = 0; p < 2; ++p)
        {
            auto* point = new CCurvePoint();
            channel->m_points.push_back(point);
            GC_WriteBarrier(channel, point);
        }
    }
    const int32_t before = g_GCObjectTable.count;
    EndGameAndLoadNext();
    EXPECT_LE(g_GCObjectTable.count, before - 7) << "the curve, its two channels and four points are gone";
    GC_StopThread();
}

TEST_F(CollectorReset, NativeClassSetUpWithoutARootContainerKeepsItsOwnPrototypeUnderStress)
{
    static KXObjectBase* prototype = nullptr;
    prototype = nullptr;
    KXObjectBase* thing = NewStruct();
    {
        // As before a game's global object exists: no container can hold a
        // shared prototype.
        GCObjectContainer* container = g_pRootContainer;
        g_pRootContainer = nullptr;
        StressOn stress;
        KXObjectBase::SetupNativeClass(thing, &prototype, "Thing", "ThingPrototype", kMembers, 3);
        g_pRootContainer = container;
    }
    EXPECT_EQ(prototype, nullptr);
    ASSERT_NE(thing->m_prototype, nullptr);
    CWeakRef* watch = Watch(thing->m_prototype);
    GC_CollectAll();
    EXPECT_EQ(watch->m_pWeakRef, thing->m_prototype);
    EXPECT_STREQ(thing->m_prototype->m_class, "ThingPrototype");
    EXPECT_EQ(Answer(thing), 42.0);
}

namespace
{
int g_Disposed = 0;

void CountDispose(RValue&, CInstance*, CInstance*, int, RValue*)
{
    ++g_Disposed;
}
} // namespace

using CollectorSweep = GCFixture;

TEST_F(CollectorSweep, DisposeFoundThroughAPrototypeThatDiesInTheSameSweepIsCalled)
{
    if (GC_ThreadRunning()) GTEST_SKIP() << "the collector thread frees without calling dispose";
    g_Disposed = 0;
    constexpr int kPairs = 8;
    {
        // Half of the prototypes are made before their structs, half after,
        // so that the sweep meets some prototypes first whatever the slots.
        for (int i = 0; i < kPairs; ++i)
        {
            KXObjectBase* first = NewStruct();
            KXObjectBase* second = NewStruct();
            for (KXObjectBase* o : {first, second})
            {
                RValue v;
                v.kind = VALUE_OBJECT;
                v.pObj = o;
                JS_InitGenericStruct(&v);
            }
            KXObjectBase* prototype = i % 2 ? first : second;
            KXObjectBase* object = i % 2 ? second : first;
            GCOwnerScope keep(prototype);
            prototype->SetMemberObject("dispose", JS_CreateFunctionObject(CountDispose, 0, false), 0);
            object->SetPrototype(prototype);
            Unroot(first);
            Unroot(second);
        }
    }
    GC_CollectAll();
    EXPECT_EQ(g_Disposed, 2 * kPairs); // each prototype holds its own "dispose" too
}

TEST_F(CollectorReset, FilterHostsOfTheNextGameGetALivePrototypeUnderStress)
{
    StressOn stress;
    auto* first = new FilterHost(nullptr, nullptr);
    Root(first);
    KXObjectBase* old = first->m_prototype;
    ASSERT_NE(old, nullptr);

    EndGameAndLoadNext();
    auto* host = new FilterHost(nullptr, nullptr);
    Root(host);
    ASSERT_NE(host->m_prototype, nullptr);
    CWeakRef* watch = Watch(host->m_prototype);
    GC_CollectAll();
    EXPECT_EQ(watch->m_pWeakRef, host->m_prototype);
    EXPECT_STREQ(host->m_prototype->m_class, "FilterHostPrototype");
    EXPECT_NE(host->FindMember("layer_begin"), nullptr);
}
